// Hand-made PE images for the cases a real toolchain will not produce.
#include "pe_builder.h"

#include <algorithm>

namespace torvane::test {
namespace {

constexpr uint32_t kPeOffset = 0x80;
constexpr uint32_t kOptionalSize = 224;
// The signature takes 4 bytes and the file header 20, so the table starts at 0x80 + 24 + 224 =
// 0x178, right behind the optional header.
constexpr uint32_t kSectionTable = kPeOffset + 24 + kOptionalSize;
// The resource section must end by RVA 0x3000 and file offset 0x2400: BuildImage resizes the file
// to kDataRaw before appending the data, which would cut off anything longer.
constexpr uint32_t kDataRva = 0x3000, kDataRaw = 0x2400;

void Align4(Bytes& b) {
  while (b.size() % 4 != 0) b.push_back(0);
}

// Where the headers end and the resource section starts, for a section table of
// `section_count` entries: a small table leaves the usual 0x400 bytes of headers
// and the resource section at 0x1000.
struct Layout {
  uint32_t section_count;
  uint32_t headers_size;
  uint32_t rsrc_rva;
};

// Rounds the table's end up to the file alignment, then that up to the section alignment. One
// section ends at 0x1A0 and gets the minimums; 17 end at 0x420 and need 0x600 bytes of headers; 94
// end at 0x1028, so the headers take 0x1200 and the resources move to RVA 0x2000.
Layout LayoutFor(uint32_t section_count) {
  const uint32_t table_end = kSectionTable + 40 * section_count;
  const uint32_t headers = std::max(0x400u, (table_end + 0x1FF) & ~0x1FFu);
  return {section_count, headers, std::max(0x1000u, (headers + 0xFFF) & ~0xFFFu)};
}

// The one header writer: MZ, the PE32 file and optional headers, the resource
// directory entry; the section headers are the caller's.
Bytes Headers(const Layout& layout, uint32_t rsrc_size) {
  // Zero-filled at full size, so whatever is not written below reads as zero and PutSection can
  // index straight into the table.
  Bytes image(layout.headers_size);
  image[0] = 'M';
  image[1] = 'Z';
  PutU32(image, 0x3C, kPeOffset);
  PutU32(image, kPeOffset, 0x4550);
  PutU16(image, kPeOffset + 4, 0x014C);
  PutU16(image, kPeOffset + 6, static_cast<uint16_t>(layout.section_count));
  PutU16(image, kPeOffset + 20, kOptionalSize);
  const uint32_t optional = kPeOffset + 24;
  PutU16(image, optional, 0x10B);
  PutU32(image, optional + 32, 0x1000);  // SectionAlignment
  PutU32(image, optional + 36, 0x200);   // FileAlignment
  PutU32(image, optional + 60, layout.headers_size);
  PutU32(image, optional + 92, 16);      // NumberOfRvaAndSizes
  PutU32(image, optional + 96 + 16, layout.rsrc_rva);
  PutU32(image, optional + 96 + 20, rsrc_size);
  return image;
}

// The name must fit the field's eight bytes, since its length is not checked.
void PutSection(Bytes& image, uint32_t index, const char* name, uint32_t rva, uint32_t raw,
                uint32_t size) {
  const size_t at = kSectionTable + static_cast<size_t>(index) * 40;
  for (int i = 0; name[i] != 0; ++i) image[at + static_cast<size_t>(i)] = static_cast<uint8_t>(name[i]);
  PutU32(image, at + 8, size);   // VirtualSize
  PutU32(image, at + 12, rva);   // VirtualAddress
  PutU32(image, at + 16, size);  // SizeOfRawData
  PutU32(image, at + 20, raw);   // PointerToRawData
}

// Sections `first` on that lie far above everything else, with nothing in the
// file: they count against the loader's limit and never match an RVA.
void PutPadSections(Bytes& image, uint32_t first, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    PutSection(image, first + i, ".pad", 0x40000000u + 0x1000u * i, 0, 0x1000);
    // Undoes the raw size PutSection has just set equal to the virtual size, which stays 0x1000.
    PutU32(image, kSectionTable + 40 * (first + i) + 16, 0);  // SizeOfRawData
  }
}

}  // namespace

// Little-endian. Writing past the end grows the buffer with zeros, so callers can append at
// b.size() or leave gaps.
void PutU16(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(Bytes& b, size_t at, uint32_t v) {
  PutU16(b, at, static_cast<uint16_t>(v));
  PutU16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// The default 15-character key ends at 6 + 30 + 2 = 38, so the fixed block starts at 40 and the
// whole is 92 bytes long.
Bytes VersionBlock(const VersionBlockShape& shape) {
  Bytes b(6);
  for (char16_t c : shape.key) PutU16(b, b.size(), c);
  PutU16(b, b.size(), 0);
  Align4(b);
  const size_t value = b.size();
  b.resize(value + 52);
  PutU32(b, value, shape.signature);
  PutU32(b, value + 4, 0x00010000);
  PutU32(b, value + 8, shape.ms);
  PutU32(b, value + 12, shape.ls);
  // The total length is known only now, so it is patched in last; the value length is whatever the
  // shape claims, even if it is not 52.
  PutU16(b, 0, static_cast<uint16_t>(b.size()));
  PutU16(b, 2, shape.value_length);
  return b;
}

Bytes BuildImage(const ImageShape& shape) {
  const uint32_t own_sections = shape.data_in_other_section ? 2 : 1;
  const Layout layout = LayoutFor(own_sections + shape.pad_sections);
  // Resource section: root -> type 16 -> name 1 -> languages -> data entries.
  const auto n = static_cast<uint32_t>(shape.languages.size());
  Bytes rsrc;
  auto directory = [&rsrc](uint32_t at, uint16_t count) {
    PutU16(rsrc, at + 14, count);
  };
  directory(0, 1);
  PutU32(rsrc, 16, 16);
  // The high bit marks a subdirectory, and offsets count from the start of the resource section.
  // Offset 0 therefore makes a loop through the root.
  PutU32(rsrc, 20, 0x80000000u | (shape.type_points_to_root ? 0 : 24));
  directory(24, 1);
  PutU32(rsrc, 40, 1);
  PutU32(rsrc, 44, 0x80000000u | 48);
  directory(48, shape.language_count_forged != 0 ? shape.language_count_forged : static_cast<uint16_t>(n));
  // For one language the entry is at 64, its data entry at 80 and the block at 96; for two, the
  // data entries start at 88 and the blocks at 120.
  const uint32_t entries = 72 + 8 * n;
  Bytes data;
  for (uint32_t i = 0; i < n; ++i) {
    const auto& [language, block] = shape.languages[i];
    PutU32(rsrc, 64 + 8 * i, language);
    PutU32(rsrc, 68 + 8 * i, entries + 16 * i);
  }
  const uint32_t data_start = shape.data_in_other_section ? 0 : entries + 16 * n;
  for (uint32_t i = 0; i < n; ++i) {
    const Bytes& block = shape.languages[i].second;
    const auto offset = static_cast<uint32_t>(data_start + data.size());
    const uint32_t base = shape.data_in_other_section ? kDataRva : layout.rsrc_rva;
    // Unlike the directory offsets, a data entry holds an RVA, so the base of the section holding
    // the block is added.
    PutU32(rsrc, entries + 16 * i, base + offset);
    PutU32(rsrc, entries + 16 * i + 4, static_cast<uint32_t>(block.size()) - shape.data_size_cut);
    data.insert(data.end(), block.begin(), block.end());
    Align4(data);
  }
  if (!shape.data_in_other_section) {
    // Also zero-fills the last data entry's final eight bytes, which the loop does not write.
    rsrc.resize(data_start);
    rsrc.insert(rsrc.end(), data.begin(), data.end());
  }

  Bytes image = Headers(layout, static_cast<uint32_t>(rsrc.size()));
  const uint32_t rsrc_raw = layout.headers_size;
  PutSection(image, 0, ".rsrc", layout.rsrc_rva, rsrc_raw, static_cast<uint32_t>(rsrc.size()));
  // These two writes replace what PutSection stored for section 0. The bytes themselves still go
  // to rsrc_raw, so only the header lies.
  PutU32(image, kSectionTable + 16, static_cast<uint32_t>(rsrc.size()) - shape.raw_size_cut);
  PutU32(image, kSectionTable + 20, rsrc_raw + shape.raw_pointer_shift);
  PutPadSections(image, own_sections, shape.pad_sections);
  image.insert(image.end(), rsrc.begin(), rsrc.end());
  if (shape.data_in_other_section) {
    PutSection(image, 1, ".rdata", kDataRva, kDataRaw, static_cast<uint32_t>(data.size()));
    image.resize(kDataRaw);
    image.insert(image.end(), data.begin(), data.end());
  }
  return image;
}

namespace {

// `section_count` sections whose last one maps `rsrc`; the others lie far above
// it and never match.
Bytes ImageAround(uint32_t section_count, const Bytes& rsrc) {
  // Needs at least one section, as section_count - 1 is unsigned.
  const Layout layout = LayoutFor(section_count);
  Bytes image = Headers(layout, static_cast<uint32_t>(rsrc.size()));
  PutPadSections(image, 0, section_count - 1);
  PutSection(image, section_count - 1, ".rsrc", layout.rsrc_rva, layout.headers_size,
             static_cast<uint32_t>(rsrc.size()));
  image.insert(image.end(), rsrc.begin(), rsrc.end());
  return image;
}

}  // namespace

// Every entry is a subdirectory at offset 0, the root itself, so each descent meets the same full
// list again. The count field has 16 bits, so entry_count must stay below 65536. The padding
// follows the resource bytes and belongs to no section.
Bytes BuildCostlyImage(uint32_t section_count, uint32_t entry_count, size_t min_size) {
  Bytes rsrc(16);
  PutU16(rsrc, 14, static_cast<uint16_t>(entry_count));
  for (uint32_t i = 0; i < entry_count; ++i) {
    PutU32(rsrc, 16 + 8 * i, i + 1);
    PutU32(rsrc, 20 + 8 * i, 0x80000000u);
  }
  Bytes image = ImageAround(section_count, rsrc);
  if (image.size() < min_size) image.resize(min_size);
  return image;
}

Bytes BuildLongWalkImage(uint32_t section_count, uint32_t entry_count) {
  const uint32_t directory_size = 16 + 8 * entry_count;
  Bytes rsrc;
  // The ids on the path, type 16 and then name 1. The others start at 1000 and cannot match
  // either.
  const uint32_t wanted[] = {16, 1};
  for (uint32_t level = 0; level < 3; ++level) {
    const uint32_t at = level * directory_size;
    PutU16(rsrc, at + 14, static_cast<uint16_t>(entry_count));
    for (uint32_t i = 0; i < entry_count; ++i) {
      const bool last = i + 1 == entry_count;
      // Languages lead to subdirectories, which the walk skips, so none is chosen.
      const uint32_t id = level < 2 && last ? wanted[level] : 1000 + i;
      // The last entry of the first two levels leads to the next directory; the rest lead back to
      // their own. With three entries a directory takes 40 bytes, so the root's last entry points
      // to 40 and that one's to 80.
      const uint32_t target = level < 2 && last ? 0x80000000u | (at + directory_size)
                                                 : 0x80000000u | at;
      PutU32(rsrc, at + 16 + 8 * i, id);
      PutU32(rsrc, at + 20 + 8 * i, target);
    }
  }
  return ImageAround(section_count, rsrc);
}

}  // namespace torvane::test
