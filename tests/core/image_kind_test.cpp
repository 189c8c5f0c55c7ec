// The byte search that tells 32-bit from 64-bit images.
#include <gtest/gtest.h>

#include <vector>

#include "core/pe/image_kind.h"

namespace torvane {
namespace {

// Zero-filled buffer with the signature and the low machine byte at `at`; the zeros keep the rest
// from matching by chance.
std::vector<uint8_t> WithPattern(size_t size, size_t at, uint8_t machine_low) {
  std::vector<uint8_t> bytes(size, 0);
  const uint8_t pattern[] = {'P', 'E', 0, 0, machine_low};
  // Bytes past `size` are dropped, not written: size 132 with `at` 128 keeps the four signature
  // bytes and loses the machine byte at 132.
  for (size_t i = 0; i < 5 && at + i < size; ++i) bytes[at + i] = pattern[i];
  return bytes;
}

// Matches count from offset 100 to 2042. At 2043 the five bytes still fit, ending at 2047, yet the
// result is unknown.
TEST(ScanImageKind, Cases) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string_view kind;
  } cases[] = {
      {"i386 at 128", WithPattern(2048, 128, 0x4C), kKind32},
      {"amd64 at 128", WithPattern(2048, 128, 0x64), kKind64},
      {"arm64 shares the low byte 0x64", WithPattern(2048, 128, 0x64), kKind64},
      {"ia64 machine 0x0200", WithPattern(2048, 128, 0x00), kKindUnknown},
      {"signature at 64, before the searched range", WithPattern(2048, 64, 0x4C), kKindUnknown},
      {"signature at 99", WithPattern(2048, 99, 0x4C), kKindUnknown},
      {"signature at 100", WithPattern(2048, 100, 0x64), kKind64},
      {"signature at 2042, the last place", WithPattern(2048, 2042, 0x4C), kKind32},
      {"signature at 2043", WithPattern(2048, 2043, 0x4C), kKindUnknown},
      {"short file holds the whole pattern", WithPattern(133, 128, 0x4C), kKind32},
      {"short file cuts the machine byte off", WithPattern(132, 128, 0x4C), kKindUnknown},
      {"empty", {}, kKindUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(ScanImageKind(c.bytes), c.kind) << c.name;
}

TEST(ScanImageKind, FirstDecidingMatchWins) {
  // A signature followed by another byte does not stop the search.
  auto bytes = WithPattern(2048, 120, 0x00);
  // Offsets 302 and 303 are already zero from the fill, which completes the signature; the same
  // holds at 402 and 403.
  bytes[300] = 'P', bytes[301] = 'E', bytes[304] = 0x64;
  bytes[400] = 'P', bytes[401] = 'E', bytes[404] = 0x4C;
  EXPECT_EQ(ScanImageKind(bytes), kKind64);
}

TEST(ScanImageKind, LooksOnlyAtTheFirst2048Bytes) {
  // The buffer is 4096 bytes, so the pattern at 2100 is whole and only its position hides it.
  EXPECT_EQ(ScanImageKind(WithPattern(4096, 2100, 0x4C)), kKindUnknown);
}

}  // namespace
}  // namespace torvane
