// Hand-made PE images for the cases a real toolchain will not produce.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace torvane::test {

using Bytes = std::vector<uint8_t>;

void PutU16(Bytes& b, size_t at, uint16_t v);
void PutU32(Bytes& b, size_t at, uint32_t v);

struct VersionBlockShape {
  uint32_t ms = 0x00010002;  // 1.2
  uint32_t ls = 0x00030004;  // 3.4
  std::u16string key = u"VS_VERSION_INFO";
  uint16_t value_length = 52;
  uint32_t signature = 0xFEEF04BD;
};

// VS_VERSIONINFO with the fixed block and nothing after it.
Bytes VersionBlock(const VersionBlockShape& shape);

struct ImageShape {
  std::vector<std::pair<uint16_t, Bytes>> languages;  // language id, version block
  bool data_in_other_section = false;  // the version block in a section of its own
  uint32_t data_size_cut = 0;          // bytes taken off each data entry's size
  bool type_points_to_root = false;    // the RT_VERSION entry leads back to the root
  uint16_t language_count_forged = 0;  // a language count far beyond the entries
};

// A PE32 image with one resource section (and, if asked, a data section).
Bytes BuildImage(const ImageShape& shape);

}  // namespace torvane::test
