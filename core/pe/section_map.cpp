// Maps the relative virtual addresses of a PE image to bytes of its file.
#include "core/pe/section_map.h"

namespace torvane {
namespace {

constexpr uint64_t kSectionHeaderSize = 40;

uint32_t U32At(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

}  // namespace

bool SectionMap::Load(ByteSource& source, const Layout& layout) {
  count_ = 0;
  if (layout.section_count > kMaxSections) return false;
  std::array<uint8_t, kMaxSections * kSectionHeaderSize> table;
  const auto bytes = std::span(table).first(layout.section_count * kSectionHeaderSize);
  if (!source.ReadAt(layout.table_offset, bytes)) return false;
  for (uint32_t i = 0; i < layout.section_count; ++i) {
    const auto header = std::span<const uint8_t>(bytes).subspan(i * kSectionHeaderSize);
    sections_[i] = Section{U32At(header, 12), U32At(header, 8), U32At(header, 16), U32At(header, 20)};
  }
  count_ = layout.section_count;
  section_alignment_ = layout.section_alignment;
  file_alignment_ = layout.file_alignment;
  headers_size_ = layout.headers_size;
  return true;
}

bool SectionMap::ReadRva(ByteSource& source, uint64_t rva, std::span<uint8_t> out) const {
  const uint64_t count = out.size();
  for (uint32_t i = 0; i < count_; ++i) {
    const Section& s = sections_[i];
    const uint64_t mapped =
        AlignUp(s.virtual_size != 0 ? s.virtual_size : s.raw_size, section_alignment_);
    if (rva < s.virtual_address || rva - s.virtual_address >= mapped) continue;
    const uint64_t delta = rva - s.virtual_address;
    // The loader reads sections from the sector below their stated start.
    const uint64_t raw_start =
        file_alignment_ >= 0x200 ? (s.raw_pointer & ~uint64_t{0x1FF}) : s.raw_pointer;
    if (delta > s.raw_size || count > s.raw_size - delta) return false;
    return source.ReadAt(raw_start + delta, out);
  }
  // Below every section the image is its headers, mapped as they stand.
  if (rva < headers_size_ && count <= headers_size_ - rva) return source.ReadAt(rva, out);
  return false;
}

bool SectionMap::ReadRvaU16(ByteSource& source, uint64_t rva, uint16_t& value) const {
  uint8_t b[2];
  if (!ReadRva(source, rva, b)) return false;
  value = static_cast<uint16_t>(b[0] | b[1] << 8);
  return true;
}

bool SectionMap::ReadRvaU32(ByteSource& source, uint64_t rva, uint32_t& value) const {
  uint8_t b[4];
  if (!ReadRva(source, rva, b)) return false;
  value = U32At(b, 0);
  return true;
}

bool SectionMap::ReadRvaU64(ByteSource& source, uint64_t rva, uint64_t& value) const {
  uint8_t b[8];
  if (!ReadRva(source, rva, b)) return false;
  value = U32At(b, 0) | uint64_t{U32At(b, 4)} << 32;
  return true;
}

}  // namespace torvane
