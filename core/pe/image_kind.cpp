// Tells a 32-bit from a 64-bit executable image by a byte search.
#include "core/pe/image_kind.h"

namespace torvane {

std::string_view ScanImageKind(std::span<const uint8_t> bytes) {
  constexpr size_t kFirst = 100;
  constexpr size_t kLast = 2042;
  for (size_t p = kFirst; p <= kLast && p + 5 <= bytes.size(); ++p) {
    if (bytes[p] != 'P' || bytes[p + 1] != 'E' || bytes[p + 2] != 0 || bytes[p + 3] != 0) continue;
    if (bytes[p + 4] == 0x4C) return kKind32;
    if (bytes[p + 4] == 0x64) return kKind64;
  }
  return kKindUnknown;
}

}  // namespace torvane
