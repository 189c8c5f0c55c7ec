// Reads the file version from the version resource of a PE image.
//
// The walk follows what the system does for an image opened as data: the
// resource directory comes from the optional header, every RVA is mapped through
// the section table on its own (resource data may sit in another section than the
// directory), and only the fixed block at the start of VS_VERSIONINFO is read.
#include "core/pe/version_info.h"

namespace torvane {
namespace {

constexpr uint32_t kVersionType = 16;  // RT_VERSION
constexpr uint32_t kVersionId = 1;
constexpr uint32_t kSubdirectoryFlag = 0x80000000u;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BDu;
constexpr uint32_t kFixedInfoSize = 52;
// Real images have a few dozen resource types and a handful of languages; one
// budget for all directories of the walk keeps forged counts from costing a long
// one. Together with the section limit it bounds the work per file.
constexpr uint32_t kMaxEntriesPerImage = 4096;
constexpr uint32_t kMaxKeyChars = 64;

constexpr uint16_t kLangNeutral = 0x0000;
constexpr uint16_t kLangChineseSimplified = 0x0804;
constexpr uint16_t kLangEnglishUs = 0x0409;

uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// The resource tree as the walk reads it: RVAs from the resource root, mapped by
// the image's sections, and one budget of entries for the whole walk.
class ResourceWalk {
 public:
  ResourceWalk(ByteSource& source, const PeHeaders& headers)
      : source_(source),
        sections_(headers.sections),
        root_(headers.DataDirectory[kResourceDirectory].VirtualAddress) {}

  uint64_t root() const { return root_; }

  bool Read(uint64_t rva, std::span<uint8_t> out) { return sections_.ReadRva(source_, rva, out); }
  bool ReadU16(uint64_t rva, uint16_t& value) { return sections_.ReadRvaU16(source_, rva, value); }
  bool ReadU32(uint64_t rva, uint32_t& value) { return sections_.ReadRvaU32(source_, rva, value); }

  // Takes one entry from the walk's budget; false once it is spent.
  bool SpendEntry() {
    if (entries_left_ == 0) return false;
    --entries_left_;
    return true;
  }

 private:
  ByteSource& source_;
  const SectionMap& sections_;
  uint64_t root_;
  uint32_t entries_left_ = kMaxEntriesPerImage;
};

struct DirectoryEntry {
  uint32_t id;
  uint32_t target;  // offset from the resource root, with kSubdirectoryFlag for a directory
};

// Calls `visit` for the entries named by number, in order, until it returns true.
template <typename Visit>
bool VisitIdEntries(ResourceWalk& walk, uint32_t directory_offset, Visit visit) {
  const uint64_t directory = walk.root() + directory_offset;
  uint16_t named = 0, numbered = 0;
  if (!walk.ReadU16(directory + 12, named) || !walk.ReadU16(directory + 14, numbered)) {
    return false;
  }
  // Named entries come first; only the numbered ones after them can match.
  for (uint32_t i = 0; i < numbered; ++i) {
    if (!walk.SpendEntry()) return false;
    const uint64_t entry = directory + 16 + (uint64_t{named} + i) * 8;
    uint8_t raw[8];
    if (!walk.Read(entry, raw)) return false;
    const uint32_t name = LoadU32(raw, 0);
    const uint32_t target = LoadU32(raw, 4);
    if ((name & kSubdirectoryFlag) != 0) continue;
    if (visit(DirectoryEntry{name, target})) return true;
  }
  return false;
}

std::optional<uint32_t> FindSubdirectory(ResourceWalk& walk, uint32_t offset, uint32_t id) {
  std::optional<uint32_t> found;
  VisitIdEntries(walk, offset, [&](const DirectoryEntry& e) {
    if (e.id != id) return false;
    if ((e.target & kSubdirectoryFlag) != 0) found = e.target & ~kSubdirectoryFlag;
    return true;
  });
  return found;
}

// The data entry of the preferred language: neutral, Chinese (Simplified), U.S.
// English, else the first one listed.
std::optional<uint32_t> ChooseLanguage(ResourceWalk& walk, uint32_t offset) {
  std::optional<uint32_t> first, chinese, english, neutral;
  VisitIdEntries(walk, offset, [&](const DirectoryEntry& e) {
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
  return ReadFileVersion(source, ReadPeHeaders(source));
}

std::optional<FileVersion> ReadFileVersion(ByteSource& source, const PeHeaders& headers) {
  // An image the loader would refuse, or one whose sections cannot be mapped,
  // holds no version.
  if (!headers.Complete()) return std::nullopt;
  ResourceWalk walk(source, headers);
  if (walk.root() == 0) return std::nullopt;

  // Each directory is walked at most once: one that leads back to a directory
  // already seen holds no version.
  const auto versions = FindSubdirectory(walk, 0, kVersionType);
  if (!versions || *versions == 0) return std::nullopt;
  const auto languages = FindSubdirectory(walk, *versions, kVersionId);
  if (!languages || *languages == 0 || *languages == *versions) return std::nullopt;
  const auto data_entry = ChooseLanguage(walk, *languages);
  if (!data_entry) return std::nullopt;

  uint32_t data_rva = 0, data_size = 0;
  if (!walk.ReadU32(walk.root() + *data_entry, data_rva) ||
      !walk.ReadU32(walk.root() + *data_entry + 4, data_size)) {
    return std::nullopt;
  }

  // VS_VERSIONINFO: wLength, wValueLength, wType, a zero-ended UTF-16 key, then
  // the value on the next 32-bit boundary from the block's start.
  uint16_t value_length = 0;
  if (data_size < 6 || !walk.ReadU16(data_rva + 2, value_length)) return std::nullopt;
  uint64_t key_end = 6;
  for (uint32_t i = 0;; ++i) {
    uint16_t c = 0;
    if (i == kMaxKeyChars || key_end + 2 > data_size || !walk.ReadU16(data_rva + key_end, c)) {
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
  if (!walk.ReadU32(data_rva + value, signature) || signature != kFixedInfoSignature ||
      !walk.ReadU32(data_rva + value + 8, version.ms) ||
      !walk.ReadU32(data_rva + value + 12, version.ls)) {
    return std::nullopt;
  }
  return version;
}

}  // namespace torvane
