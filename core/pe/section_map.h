// Maps the relative virtual addresses of a PE image to bytes of its file.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/pe/byte_source.h"

namespace torvane {

// IMAGE_SECTION_HEADER, copied out of the table.
struct SectionHeader {
  std::array<char, 8> Name{};  // not zero-ended when all eight are used
  uint32_t VirtualSize = 0;
  uint32_t VirtualAddress = 0;
  uint32_t SizeOfRawData = 0;
  uint32_t PointerToRawData = 0;
  uint32_t PointerToRelocations = 0;
  uint32_t PointerToLinenumbers = 0;
  uint16_t NumberOfRelocations = 0;
  uint16_t NumberOfLinenumbers = 0;
  uint32_t Characteristics = 0;
};

// The section table as the loader lays the image out, read once and capped: an
// image with more sections than the loader accepts is refused, so a forged count
// of 65535 costs nothing.
class SectionMap {
 public:
  // The Windows loader refuses an image with more sections than this.
  static constexpr uint32_t kMaxSections = 96;
  static constexpr bool TooMany(uint32_t section_count) { return section_count > kMaxSections; }

  struct Layout {
    uint64_t table_offset = 0;  // file offset of the first section header
    uint32_t section_count = 0;
    uint32_t section_alignment = 0;
    uint32_t file_alignment = 0;
    uint32_t headers_size = 0;
  };

  // False when the table is too long or not wholly inside the file.
  bool Load(ByteSource& source, const Layout& layout);

  std::span<const SectionHeader> Sections() const { return std::span(sections_).first(count_); }

  // Reads `out.size()` bytes at an RVA. All of them must come from the file:
  // bytes that only exist as the zero-filled tail of a mapped section fail.
  bool ReadRva(ByteSource& source, uint64_t rva, std::span<uint8_t> out) const;
  bool ReadRvaU16(ByteSource& source, uint64_t rva, uint16_t& value) const;
  bool ReadRvaU32(ByteSource& source, uint64_t rva, uint32_t& value) const;
  bool ReadRvaU64(ByteSource& source, uint64_t rva, uint64_t& value) const;

 private:
  std::array<SectionHeader, kMaxSections> sections_{};
  uint32_t count_ = 0;
  uint32_t section_alignment_ = 0;
  uint32_t file_alignment_ = 0;
  uint32_t headers_size_ = 0;
};

}  // namespace torvane
