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
  uint32_t raw_pointer_shift = 0;      // added to the resource section's PointerToRawData
  uint32_t raw_size_cut = 0;           // taken off its SizeOfRawData, not its VirtualSize
  uint32_t pad_sections = 0;           // more sections, which map nothing
};

// A PE32 image with one resource section (and, if asked, a data section).
Bytes BuildImage(const ImageShape& shape);

// An image made to cost work: `section_count` section headers, the resource
// section last among them, and a root directory of `entry_count` numbered entries
// (1, 2, 3...) that all lead back to the root. Padded to at least `min_size`.
Bytes BuildCostlyImage(uint32_t section_count, uint32_t entry_count, size_t min_size);

// A chain root -> versions -> languages in which each directory has
// `entry_count` numbered entries and the one the walk looks for comes last: an
// honest-looking structure that still asks for a long walk. The resource section
// is the last of `section_count`.
Bytes BuildLongWalkImage(uint32_t section_count, uint32_t entry_count);

}  // namespace torvane::test
