// Reads the file version from the version resource of a PE image.
//
// The walk follows what the system does for an image opened as data: the
// resource directory comes from the optional header, every RVA is mapped through
// the section table on its own (resource data may sit in another section than the
// directory), and only the fixed block at the start of VS_VERSIONINFO is read.
#include "core/pe/version_info.h"

#include <algorithm>
#include <vector>

namespace torvane {
namespace {

constexpr uint16_t kDosMagic = 0x5A4D;     // "MZ"
constexpr uint32_t kPeSignature = 0x4550;  // "PE\0\0"
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint32_t kVersionType = 16;  // RT_VERSION
constexpr uint32_t kVersionId = 1;
constexpr uint32_t kSubdirectoryFlag = 0x80000000u;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BDu;
constexpr uint32_t kFixedInfoSize = 52;
// The Windows loader refuses an image with more sections than this; a forged count
// of 65535 would otherwise make every RVA lookup a long walk.
constexpr uint16_t kMaxSections = 96;
// Real images have a few dozen resource types and a handful of languages; one
// budget for all directories of the walk keeps forged counts from costing a long
// one. Together with the section limit it bounds the work per file.
constexpr uint32_t kMaxEntriesPerImage = 4096;
constexpr uint32_t kMaxKeyChars = 64;

constexpr uint16_t kLangNeutral = 0x0000;
constexpr uint16_t kLangChineseSimplified = 0x0804;
constexpr uint16_t kLangEnglishUs = 0x0409;

struct Section {
  uint32_t virtual_address;
  uint32_t virtual_size;
  uint32_t raw_size;
  uint32_t raw_pointer;
};

uint32_t LoadU32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

class Image {
 public:
  explicit Image(ByteSource& source) : source_(source) {}

  bool Load(uint32_t& resource_rva) {
    uint16_t magic = 0;
    uint32_t pe_offset = 0, signature = 0;
    if (!source_.ReadU16(0, magic) || magic != kDosMagic) return false;
    if (!source_.ReadU32(0x3C, pe_offset)) return false;
    if (!source_.ReadU32(pe_offset, signature) || signature != kPeSignature) return false;

    const uint64_t file_header = uint64_t{pe_offset} + 4;
    uint16_t section_count = 0, optional_size = 0, optional_magic = 0;
    if (!source_.ReadU16(file_header + 2, section_count) || section_count > kMaxSections) {
      return false;
    }
    if (!source_.ReadU16(file_header + 16, optional_size)) return false;
    const uint64_t optional = file_header + 20;
    if (!source_.ReadU16(optional, optional_magic)) return false;

    uint64_t directory_count_at = 0;
    if (optional_magic == kPe32Magic) {
      directory_count_at = 92;
    } else if (optional_magic == kPe32PlusMagic) {
      directory_count_at = 108;
    } else {
      return false;
    }
    const uint64_t resource_entry_at = directory_count_at + 4 + kResourceDirectoryIndex * 8;
    uint32_t directory_count = 0;
    if (resource_entry_at + 8 > optional_size) return false;
    if (!source_.ReadU32(optional + directory_count_at, directory_count)) return false;
    if (directory_count <= kResourceDirectoryIndex) return false;
    if (!source_.ReadU32(optional + resource_entry_at, resource_rva) || resource_rva == 0) {
      return false;
    }
    if (!source_.ReadU32(optional + 32, section_alignment_) ||
        !source_.ReadU32(optional + 36, file_alignment_) ||
        !source_.ReadU32(optional + 60, headers_size_)) {
      return false;
    }

    const uint64_t table = optional + optional_size;
    sections_.reserve(section_count);
    for (uint32_t i = 0; i < section_count; ++i) {
      uint8_t raw[40];
      if (!source_.ReadAt(table + uint64_t{i} * 40, raw)) return false;
      sections_.push_back(
          Section{LoadU32(raw + 12), LoadU32(raw + 8), LoadU32(raw + 16), LoadU32(raw + 20)});
    }
    return true;
  }

  // Reads `out.size()` bytes at an RVA, all of which must come from the file:
  // bytes that only exist as the zero-filled tail of a mapped section fail.
  bool ReadRva(uint64_t rva, std::span<uint8_t> out) {
    const uint64_t count = out.size();
    for (const Section& s : sections_) {
      const uint64_t mapped = AlignUp(s.virtual_size != 0 ? s.virtual_size : s.raw_size,
                                      section_alignment_);
      if (rva < s.virtual_address || rva - s.virtual_address >= mapped) continue;
      const uint64_t delta = rva - s.virtual_address;
      // The loader reads sections from the sector below their stated start.
      const uint64_t raw_start = file_alignment_ >= 0x200 ? (s.raw_pointer & ~uint64_t{0x1FF})
                                                          : s.raw_pointer;
      if (delta > s.raw_size || count > s.raw_size - delta) return false;
      return source_.ReadAt(raw_start + delta, out);
    }
    // Below every section the image is its headers, mapped as they stand.
    if (rva < headers_size_ && count <= headers_size_ - rva) return source_.ReadAt(rva, out);
    return false;
  }

  // Takes one entry from the walk's budget; false once it is spent.
  bool SpendEntry() {
    if (entries_left_ == 0) return false;
    --entries_left_;
    return true;
  }

  bool ReadRvaU16(uint64_t rva, uint16_t& value) {
    uint8_t b[2];
    if (!ReadRva(rva, b)) return false;
    value = static_cast<uint16_t>(b[0] | b[1] << 8);
    return true;
  }

  bool ReadRvaU32(uint64_t rva, uint32_t& value) {
    uint8_t b[4];
    if (!ReadRva(rva, b)) return false;
    value = LoadU32(b);
    return true;
  }

 private:
  ByteSource& source_;
  uint32_t section_alignment_ = 0;
  uint32_t file_alignment_ = 0;
  uint32_t headers_size_ = 0;
  std::vector<Section> sections_;
  uint32_t entries_left_ = kMaxEntriesPerImage;
};

struct DirectoryEntry {
  uint32_t id;
  uint32_t target;  // offset from the resource root, with kSubdirectoryFlag for a directory
};

// Calls `visit` for the entries named by number, in order, until it returns true.
template <typename Visit>
bool VisitIdEntries(Image& image, uint64_t root_rva, uint32_t directory_offset, Visit visit) {
  const uint64_t directory = root_rva + directory_offset;
  uint16_t named = 0, numbered = 0;
  if (!image.ReadRvaU16(directory + 12, named) || !image.ReadRvaU16(directory + 14, numbered)) {
    return false;
  }
  // Named entries come first; only the numbered ones after them can match.
  for (uint32_t i = 0; i < numbered; ++i) {
    if (!image.SpendEntry()) return false;
    const uint64_t entry = directory + 16 + (uint64_t{named} + i) * 8;
    uint8_t raw[8];
    if (!image.ReadRva(entry, raw)) return false;
    const uint32_t name = LoadU32(raw);
    const uint32_t target = LoadU32(raw + 4);
    if ((name & kSubdirectoryFlag) != 0) continue;
    if (visit(DirectoryEntry{name, target})) return true;
  }
  return false;
}

std::optional<uint32_t> FindSubdirectory(Image& image, uint64_t root_rva, uint32_t offset,
                                         uint32_t id) {
  std::optional<uint32_t> found;
  VisitIdEntries(image, root_rva, offset, [&](const DirectoryEntry& e) {
    if (e.id != id) return false;
    if ((e.target & kSubdirectoryFlag) != 0) found = e.target & ~kSubdirectoryFlag;
    return true;
  });
  return found;
}

// The data entry of the preferred language: neutral, Chinese (Simplified), U.S.
// English, else the first one listed.
std::optional<uint32_t> ChooseLanguage(Image& image, uint64_t root_rva, uint32_t offset) {
  std::optional<uint32_t> first, chinese, english, neutral;
  VisitIdEntries(image, root_rva, offset, [&](const DirectoryEntry& e) {
    if ((e.target & kSubdirectoryFlag) != 0) return false;
    if (!first) first = e.target;
    if (e.id == kLangNeutral) neutral = e.target;
    if (e.id == kLangChineseSimplified && !chinese) chinese = e.target;
    if (e.id == kLangEnglishUs && !english) english = e.target;
    return neutral.has_value();
  });
  if (neutral) return neutral;
  if (chinese) return chinese;
  if (english) return english;
  return first;
}

}  // namespace

std::optional<FileVersion> ReadFileVersion(ByteSource& source) {
  Image image(source);
  uint32_t root = 0;
  if (!image.Load(root)) return std::nullopt;

  // Each directory is walked at most once: one that leads back to a directory
  // already seen holds no version.
  const auto versions = FindSubdirectory(image, root, 0, kVersionType);
  if (!versions || *versions == 0) return std::nullopt;
  const auto languages = FindSubdirectory(image, root, *versions, kVersionId);
  if (!languages || *languages == 0 || *languages == *versions) return std::nullopt;
  const auto data_entry = ChooseLanguage(image, root, *languages);
  if (!data_entry) return std::nullopt;

  uint32_t data_rva = 0, data_size = 0;
  if (!image.ReadRvaU32(root + *data_entry, data_rva) ||
      !image.ReadRvaU32(root + *data_entry + 4, data_size)) {
    return std::nullopt;
  }

  // VS_VERSIONINFO: wLength, wValueLength, wType, a zero-ended UTF-16 key, then
  // the value on the next 32-bit boundary from the block's start.
  uint16_t value_length = 0;
  if (data_size < 6 || !image.ReadRvaU16(data_rva + 2, value_length)) return std::nullopt;
  uint64_t key_end = 6;
  for (uint32_t i = 0;; ++i) {
    uint16_t c = 0;
    if (i == kMaxKeyChars || key_end + 2 > data_size || !image.ReadRvaU16(data_rva + key_end, c)) {
      return std::nullopt;
    }
    key_end += 2;
    if (c == 0) break;
  }
  const uint64_t value = AlignUp(key_end, 4);
  // A value too short for the fixed block, or without its signature, holds no
  // version; reading past it would show whatever bytes follow.
  if (value_length < kFixedInfoSize || value + kFixedInfoSize > data_size) return std::nullopt;
  uint32_t signature = 0;
  FileVersion version;
  if (!image.ReadRvaU32(data_rva + value, signature) || signature != kFixedInfoSignature ||
      !image.ReadRvaU32(data_rva + value + 8, version.ms) ||
      !image.ReadRvaU32(data_rva + value + 12, version.ls)) {
    return std::nullopt;
  }
  return version;
}

}  // namespace torvane
