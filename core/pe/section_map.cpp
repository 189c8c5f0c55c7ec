// Maps the relative virtual addresses of a PE image to bytes of its file.
#include "core/pe/section_map.h"

namespace torvane {
namespace {

// Load copies the section table out of the file and notes whether mapped ranges collide; after a
// failed load the map lists no sections. FileOffset and StretchAt turn an RVA into a file position
// by the same rules: the first section in table order that contains it wins, and the headers are
// tried last. The ReadRva functions go through FileOffset, so an RVA range not backed by file
// bytes fails before the source is read.
constexpr uint64_t kSectionHeaderSize = 40;

// Rounds up to a multiple: 0x1234 with alignment 0x1000 gives 0x2000. Zero alignment would divide
// by zero, so the value is then kept.
uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

}  // namespace

bool SectionMap::Load(ByteSource& source, const Layout& layout) {
  count_ = 0;
  // Must come before the span below is cut: `table` has room for kMaxSections headers only.
  if (TooMany(layout.section_count)) return false;
  std::array<uint8_t, kMaxSections * kSectionHeaderSize> table;
  const auto bytes = std::span(table).first(layout.section_count * kSectionHeaderSize);
  if (!source.ReadAt(layout.table_offset, bytes)) return false;
  for (uint32_t i = 0; i < layout.section_count; ++i) {
    const auto raw = std::span<const uint8_t>(bytes).subspan(i * kSectionHeaderSize);
    SectionHeader& s = sections_[i];
    for (size_t j = 0; j < s.Name.size(); ++j) s.Name[j] = static_cast<char>(raw[j]);
    s.VirtualSize = LoadU32(raw, 8);
    s.VirtualAddress = LoadU32(raw, 12);
    s.SizeOfRawData = LoadU32(raw, 16);
    s.PointerToRawData = LoadU32(raw, 20);
    s.PointerToRelocations = LoadU32(raw, 24);
    s.PointerToLinenumbers = LoadU32(raw, 28);
    s.NumberOfRelocations = LoadU16(raw, 32);
    s.NumberOfLinenumbers = LoadU16(raw, 34);
    s.Characteristics = LoadU32(raw, 36);
  }
  count_ = layout.section_count;
  section_alignment_ = layout.section_alignment;
  file_alignment_ = layout.file_alignment;
  headers_size_ = layout.headers_size;
  overlapping_ = false;
  for (uint32_t i = 0; i < count_ && !overlapping_; ++i) {
    const uint64_t start = sections_[i].VirtualAddress;
    const uint64_t end = start + Mapped(sections_[i]);
    // A section that starts inside the headers counts as overlapping too.
    overlapping_ = start < headers_size_;
    for (uint32_t j = i + 1; j < count_ && !overlapping_; ++j) {
      const uint64_t other = sections_[j].VirtualAddress;
      // Ends are exclusive: 0x1000 to 0x2000 and a section starting at 0x2000 do not overlap.
      overlapping_ = other < end && start < other + Mapped(sections_[j]);
    }
  }
  return true;
}

uint64_t SectionMap::Mapped(const SectionHeader& s) const {
  return AlignUp(s.VirtualSize != 0 ? s.VirtualSize : s.SizeOfRawData, section_alignment_);
}

std::optional<uint64_t> SectionMap::FileOffset(uint64_t rva, uint64_t count) const {
  for (const SectionHeader& s : Sections()) {
    const uint64_t mapped =
        AlignUp(s.VirtualSize != 0 ? s.VirtualSize : s.SizeOfRawData, section_alignment_);
    if (rva < s.VirtualAddress || rva - s.VirtualAddress >= mapped) continue;
    const uint64_t delta = rva - s.VirtualAddress;
    // The loader reads sections from the sector below their stated start.
    const uint64_t raw_start =
        file_alignment_ >= 0x200 ? (s.PointerToRawData & ~uint64_t{0x1FF}) : s.PointerToRawData;
    // Subtracting avoids overflow with a huge count. With 0x200 raw bytes and delta 0x1F0, count
    // 0x10 passes and 0x11 fails; later sections are not tried.
    if (delta > s.SizeOfRawData || count > s.SizeOfRawData - delta) return std::nullopt;
    return raw_start + delta;
  }
  // Below every section the image is its headers, mapped as they stand.
  if (rva < headers_size_ && count <= headers_size_ - rva) return rva;
  return std::nullopt;
}

std::optional<SectionMap::Stretch> SectionMap::StretchAt(uint64_t rva) const {
  for (const SectionHeader& s : Sections()) {
    const uint64_t mapped =
        AlignUp(s.VirtualSize != 0 ? s.VirtualSize : s.SizeOfRawData, section_alignment_);
    if (rva < s.VirtualAddress || rva - s.VirtualAddress >= mapped) continue;
    const uint64_t raw_start =
        file_alignment_ >= 0x200 ? (s.PointerToRawData & ~uint64_t{0x1FF}) : s.PointerToRawData;
    // An RVA in the zero-filled tail still gets a stretch, as `mapped` covers it; Holds then
    // refuses it by `size`.
    return Stretch{s.VirtualAddress, s.SizeOfRawData, mapped, raw_start};
  }
  if (rva < headers_size_) return Stretch{0, headers_size_, headers_size_, 0};
  return std::nullopt;
}

bool SectionMap::ReadRva(ByteSource& source, uint64_t rva, std::span<uint8_t> out) const {
  const auto offset = FileOffset(rva, out.size());
  return offset && source.ReadAt(*offset, out);
}

// `value` is left unchanged on failure.
bool SectionMap::ReadRvaU16(ByteSource& source, uint64_t rva, uint16_t& value) const {
  uint8_t b[2];
  if (!ReadRva(source, rva, b)) return false;
  value = LoadU16(b, 0);
  return true;
}

bool SectionMap::ReadRvaU32(ByteSource& source, uint64_t rva, uint32_t& value) const {
  uint8_t b[4];
  if (!ReadRva(source, rva, b)) return false;
  value = LoadU32(b, 0);
  return true;
}

// All eight bytes must come from one section or the headers; a value straddling two sections
// fails.
bool SectionMap::ReadRvaU64(ByteSource& source, uint64_t rva, uint64_t& value) const {
  uint8_t b[8];
  if (!ReadRva(source, rva, b)) return false;
  value = LoadU64(b, 0);
  return true;
}

}  // namespace torvane
