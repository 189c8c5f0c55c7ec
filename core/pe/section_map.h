// Maps the relative virtual addresses of a PE image to bytes of its file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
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

  // Where `count` bytes at an RVA lie in the file, when they all come from it.
  std::optional<uint64_t> FileOffset(uint64_t rva, uint64_t count) const;

  // The stretch of RVAs around `rva` whose bytes come from the file in one
  // piece (the part of a section its raw data covers, or the headers), and
  // where it starts in the file: lets a reader of many small pieces map them
  // without a look through the table each time.
  struct Stretch {
    uint64_t rva = 0;
    uint64_t size = 0;    // from the file
    uint64_t mapped = 0;  // the RVAs it is found for: its section's mapped size
    uint64_t offset = 0;
    // Whether StretchAt finds this stretch for `at`, where sections do not overlap.
    bool Contains(uint64_t at) const { return at >= rva && at - rva < mapped; }
    bool Holds(uint64_t at, uint64_t count) const {
      return at >= rva && at - rva <= size && count <= size - (at - rva);
    }
  };
  std::optional<Stretch> StretchAt(uint64_t rva) const;
  // Whether two sections, or a section and the headers, map the same RVAs:
  // the first in the table then wins, whichever stretch a reader looked at last.
  bool Overlapping() const { return overlapping_; }

  // Reads `out.size()` bytes at an RVA. All of them must come from the file:
  // bytes that only exist as the zero-filled tail of a mapped section fail.
  bool ReadRva(ByteSource& source, uint64_t rva, std::span<uint8_t> out) const;
  bool ReadRvaU16(ByteSource& source, uint64_t rva, uint16_t& value) const;
  bool ReadRvaU32(ByteSource& source, uint64_t rva, uint32_t& value) const;
  bool ReadRvaU64(ByteSource& source, uint64_t rva, uint64_t& value) const;

 private:
  uint64_t Mapped(const SectionHeader& s) const;

  std::array<SectionHeader, kMaxSections> sections_{};
  uint32_t count_ = 0;
  uint32_t section_alignment_ = 0;
  uint32_t file_alignment_ = 0;
  uint32_t headers_size_ = 0;
  bool overlapping_ = false;
};

}  // namespace torvane
