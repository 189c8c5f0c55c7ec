// Maps the relative virtual addresses of a PE image to bytes of its file.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/pe/byte_source.h"

namespace torvane {

// The section table as the loader lays the image out, read once and capped: an
// image with more sections than the loader accepts is refused, so a forged count
// of 65535 costs nothing.
class SectionMap {
 public:
  static constexpr uint32_t kMaxSections = 96;

  struct Layout {
    uint64_t table_offset = 0;  // file offset of the first section header
    uint32_t section_count = 0;
    uint32_t section_alignment = 0;
    uint32_t file_alignment = 0;
    uint32_t headers_size = 0;
  };

  // False when the table is too long or not wholly inside the file.
  bool Load(ByteSource& source, const Layout& layout);

  // Reads `out.size()` bytes at an RVA. All of them must come from the file:
  // bytes that only exist as the zero-filled tail of a mapped section fail.
  bool ReadRva(ByteSource& source, uint64_t rva, std::span<uint8_t> out) const;
  bool ReadRvaU16(ByteSource& source, uint64_t rva, uint16_t& value) const;
  bool ReadRvaU32(ByteSource& source, uint64_t rva, uint32_t& value) const;
  bool ReadRvaU64(ByteSource& source, uint64_t rva, uint64_t& value) const;

 private:
  struct Section {
    uint32_t virtual_address = 0;
    uint32_t virtual_size = 0;
    uint32_t raw_size = 0;
    uint32_t raw_pointer = 0;
  };
  std::array<Section, kMaxSections> sections_{};
  uint32_t count_ = 0;
  uint32_t section_alignment_ = 0;
  uint32_t file_alignment_ = 0;
  uint32_t headers_size_ = 0;
};

}  // namespace torvane
