// Reads the file version and the version texts from the version resource of a PE image.
//
// The walk follows what the system does for an image opened as data: the
// resource directory comes from the optional header, every RVA is mapped through
// the section table on its own (resource data may sit in another section than the
// directory). The version needs only the fixed block at the start of
// VS_VERSIONINFO; the texts, its string tables after it.
#include "core/pe/version_info.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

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

// Where version resource 1 of the preferred language lies: its RVA and size.
struct VersionData {
  uint32_t rva = 0;
  uint32_t size = 0;
};

std::optional<VersionData> FindVersionData(ResourceWalk& walk) {
  if (walk.root() == 0) return std::nullopt;
  // Each directory is walked at most once: one that leads back to a directory
  // already seen holds no version.
  const auto versions = FindSubdirectory(walk, 0, kVersionType);
  if (!versions || *versions == 0) return std::nullopt;
  const auto languages = FindSubdirectory(walk, *versions, kVersionId);
  if (!languages || *languages == 0 || *languages == *versions) return std::nullopt;
  const auto data_entry = ChooseLanguage(walk, *languages);
  if (!data_entry) return std::nullopt;
  VersionData data;
  if (!walk.ReadU32(walk.root() + *data_entry, data.rva) ||
      !walk.ReadU32(walk.root() + *data_entry + 4, data.size)) {
    return std::nullopt;
  }
  return data;
}

// The string tables are read from a copy of the whole resource, up to this size:
// real ones take a few KiB.
constexpr uint32_t kMaxVersionResource = 64 * 1024;
constexpr size_t kMaxTextChars = 1024;
// Blocks nest three deep below VS_VERSIONINFO (StringFileInfo, a table, a
// string); a forged resource may claim more.
constexpr int kMaxBlockDepth = 4;

// One block of the resource: wLength, wValueLength, wType, a zero-ended UTF-16
// key, its value on the next 32-bit boundary and its children on the one after.
struct Block {
  size_t begin = 0;
  size_t end = 0;  // begin + wLength, within the parent
  uint16_t value_length = 0;
  uint16_t type = 0;
  std::u16string key;
  size_t value = 0;     // offset of the value
  size_t children = 0;  // offset of the first child
};

uint16_t U16At(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

std::optional<Block> ReadBlock(const std::vector<uint8_t>& bytes, size_t begin, size_t limit) {
  if (begin + 6 > limit) return std::nullopt;
  Block block;
  block.begin = begin;
  const uint16_t length = U16At(bytes, begin);
  if (length < 6 || begin + length > limit) return std::nullopt;
  block.end = begin + length;
  block.value_length = U16At(bytes, begin + 2);
  block.type = U16At(bytes, begin + 4);
  size_t at = begin + 6;
  for (;;) {
    if (at + 2 > block.end || block.key.size() > kMaxKeyChars) return std::nullopt;
    const uint16_t c = U16At(bytes, at);
    at += 2;
    if (c == 0) break;
    block.key.push_back(static_cast<char16_t>(c));
  }
  block.value = begin + AlignUp(at - begin, 4);
  // A text value's length counts characters, a binary one's bytes.
  const size_t value_bytes = block.type == 1 ? size_t{block.value_length} * 2 : block.value_length;
  block.children = std::min(block.end, begin + AlignUp(block.value - begin + value_bytes, 4));
  return block;
}

// Calls `visit` for each child block of `parent`.
template <typename Visit>
void VisitChildren(const std::vector<uint8_t>& bytes, const Block& parent, Visit visit) {
  size_t at = parent.children;
  while (at < parent.end) {
    const auto child = ReadBlock(bytes, at, parent.end);
    if (!child) return;
    visit(*child);
    at = child->begin + AlignUp(child->end - child->begin, 4);
  }
}

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A string's value: UTF-16 up to its zero, the block's end or the cap; a
// surrogate without its pair becomes U+FFFD.
std::string TextValue(const std::vector<uint8_t>& bytes, const Block& block) {
  std::string text;
  size_t chars = 0;
  for (size_t at = block.value; at + 2 <= block.end && chars < kMaxTextChars; at += 2, ++chars) {
    const uint32_t c = U16At(bytes, at);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && at + 4 <= block.end) {
      const uint32_t low = U16At(bytes, at + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        AppendUtf8(text, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        at += 2;
        continue;
      }
    }
    AppendUtf8(text, c >= 0xD800 && c < 0xE000 ? 0xFFFD : c);
  }
  return text;
}

// "040904b0": a translation's language and code page as a table's key.
std::u16string TableKey(uint16_t language, uint16_t code_page) {
  constexpr char kHex[] = "0123456789abcdef";
  std::u16string key;
  for (const uint16_t part : {language, code_page}) {
    for (int shift = 12; shift >= 0; shift -= 4) key.push_back(static_cast<char16_t>(kHex[part >> shift & 0xF]));
  }
  return key;
}

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  const auto lower = [](char16_t c) { return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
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
  const auto data = FindVersionData(walk);
  if (!data) return std::nullopt;
  const uint32_t data_rva = data->rva, data_size = data->size;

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


std::optional<VersionTexts> ReadVersionTexts(ByteSource& source, const PeHeaders& headers) {
  if (!headers.Complete()) return std::nullopt;
  ResourceWalk walk(source, headers);
  const auto data = FindVersionData(walk);
  if (!data || data->size < 6) return std::nullopt;
  std::vector<uint8_t> bytes(std::min(data->size, kMaxVersionResource));
  if (!walk.Read(data->rva, bytes)) return std::nullopt;
  const auto root = ReadBlock(bytes, 0, bytes.size());
  if (!root) return std::nullopt;

  // The translation table's first entry names the table to read.
  std::optional<std::u16string> wanted;
  std::optional<Block> first_table, wanted_table;
  VisitChildren(bytes, *root, [&](const Block& info) {
    if (info.key == u"VarFileInfo") {
      VisitChildren(bytes, info, [&](const Block& var) {
        if (var.key == u"Translation" && !wanted && var.value_length >= 4 && var.value + 4 <= var.end) {
          wanted = TableKey(U16At(bytes, var.value), U16At(bytes, var.value + 2));
        }
      });
    }
  });
  VisitChildren(bytes, *root, [&](const Block& info) {
    if (info.key != u"StringFileInfo") return;
    VisitChildren(bytes, info, [&](const Block& table) {
      if (!first_table) first_table = table;
      if (wanted && !wanted_table && SameIgnoringCase(table.key, *wanted)) wanted_table = table;
    });
  });
  const std::optional<Block>& table = wanted_table ? wanted_table : first_table;
  if (!table) return std::nullopt;

  VersionTexts texts;
  const std::pair<std::u16string_view, std::string VersionTexts::*> fields[] = {
      {u"CompanyName", &VersionTexts::company_name},
      {u"FileDescription", &VersionTexts::file_description},
      {u"ProductName", &VersionTexts::product_name},
      {u"ProductVersion", &VersionTexts::product_version},
      {u"OriginalFilename", &VersionTexts::original_filename},
      {u"InternalName", &VersionTexts::internal_name},
      {u"LegalCopyright", &VersionTexts::legal_copyright},
  };
  // As Windows' VerQueryValue finds a value: its name in any case, and the first
  // of a repeated name even when that one is empty.
  bool found[std::size(fields)] = {};
  VisitChildren(bytes, *table, [&](const Block& string) {
    for (size_t i = 0; i < std::size(fields); ++i) {
      if (found[i] || !SameIgnoringCase(string.key, fields[i].first)) continue;
      found[i] = true;
      texts.*fields[i].second = TextValue(bytes, string);
    }
  });
  return texts;
}

bool RenamedFromOriginal(std::string_view name, std::string_view original) {
  if (original.empty()) return false;
  const auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  };
  std::string file = lower(name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1));
  std::string built = lower(original);
  // A resource library (kernel32.dll.mui) names the library it serves.
  for (std::string* text : {&file, &built}) {
    if (text->ends_with(".mui")) text->resize(text->size() - 4);
  }
  return file != built;
}

}  // namespace torvane
