// What the load check keeps of one image from its inspection to the check.
#include "core/deps/image_deps.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include "core/pe/assembly_refs.h"
#include "core/pe/exports.h"
#include "core/pe/imports.h"

namespace torvane {
namespace {

// Public key tokens of the .NET framework's own assemblies (mscorlib, System.*,
// WPF, ASP.NET, .NET Core's and .NET Standard's). A reference signed with one of
// them that is not beside the program is the runtime's to provide.
constexpr std::array<std::array<uint8_t, 8>, 5> kFrameworkTokens = {{
    {0xb7, 0x7a, 0x5c, 0x56, 0x19, 0x34, 0xe0, 0x89},  // ECMA
    {0xb0, 0x3f, 0x5f, 0x7f, 0x11, 0xd5, 0x0a, 0x3a},  // Microsoft
    {0x31, 0xbf, 0x38, 0x56, 0xad, 0x36, 0x4e, 0x35},  // Microsoft shared
    {0xcc, 0x7b, 0x13, 0xff, 0xcd, 0x2d, 0xdd, 0x51},  // .NET Core and .NET Standard
    {0x7c, 0xec, 0x85, 0xd7, 0xbe, 0xa7, 0x79, 0x8e},  // System.Private.CoreLib
}};

class Builder final : public ImportSink, public ExportSink, public AssemblyRefSink {
 public:
  explicit Builder(ImageDeps& deps) : deps_(deps) {}

  void Library(std::string_view name, bool delay_load) override {
    Add(name, delay_load ? ImportKind::kDelayLoad : ImportKind::kStatic, false);
  }
  void ByName(std::string_view name) override {
    deps_.functions.push_back(Text(name));
    deps_.hashes.push_back(NameHash(name));
    ++deps_.libraries.back().count;
  }
  void ByOrdinal(uint16_t ordinal) override {
    deps_.functions.push_back(ImageDeps::kByOrdinal | ordinal);
    deps_.hashes.push_back(0);
    ++deps_.libraries.back().count;
  }
  void Ordinals(uint32_t base, uint32_t count) override {
    deps_.ordinal_base = base;
    deps_.ordinal_count = count;
  }
  void Name(std::string_view) override {}  // not asked for: ReadExportRange tells none
  void Reference(std::string_view name, std::span<const uint8_t> key_or_token, bool full_key) override {
    bool framework = false;
    if (!full_key && key_or_token.size() == 8) {
      for (const auto& token : kFrameworkTokens) {
        framework = framework || std::equal(token.begin(), token.end(), key_or_token.begin());
      }
    }
    Add(name, ImportKind::kAssembly, framework);
  }

 private:
  void Add(std::string_view name, ImportKind kind, bool framework) {
    deps_.libraries.push_back({Text(name), static_cast<uint32_t>(deps_.functions.size()), 0, kind, framework});
  }
  uint32_t Text(std::string_view text) {
    const auto at = static_cast<uint32_t>(deps_.names.size());
    deps_.names.append(text);
    deps_.names.push_back('\0');
    return at;
  }
  ImageDeps& deps_;
};

// IMAGE_EXPORT_DIRECTORY's fixed part, all ReadExportRange reads of it.
constexpr uint64_t kExportFixedPart = 40;
// The room a reader thread keeps between two images for making one's record.
constexpr size_t kScratchKept = size_t{1} << 20;
// The most room made for a library's exported names before they are read.
constexpr size_t kMostTextReserved = size_t{1} << 20;
// How much farther a first read goes to bring the export directory along: less
// than one more read of the file costs.
constexpr uint64_t kNearExports = 16384;

}  // namespace

uint32_t NameHash(std::string_view name) {
  return static_cast<uint32_t>(std::hash<std::string_view>{}(name));
}

std::string_view ImageDeps::Name(uint32_t offset) const {
  if (offset >= names.size()) return {};
  return std::string_view(names.data() + offset);
}

bool ImageDeps::ExportsOrdinal(uint32_t ordinal) const {
  return ordinal >= ordinal_base && ordinal - ordinal_base < ordinal_count;
}

// Export tables list their names sorted, as the loader looks them up by
// halves: most need no sort here.
class ExportNamesBuilder final : public ExportSink {
 public:
  // Room for the names at once, as far as the directory's stated size
  // reaches: a large table's names grown a doubling at a time were copied
  // over and over, into fresh pages each time (a millisecond for a C++
  // runtime's 3,000 names). The size may stretch over other data: what is
  // left over goes once the names are in (Done).
  explicit ExportNamesBuilder(uint32_t directory_size) {
    names_.text_.reserve(std::min<size_t>(directory_size, kMostTextReserved));
  }
  void Ordinals(uint32_t, uint32_t count) override {
    names_.names_.reserve(std::min<uint32_t>(count, kMaxExportedNames));
  }
  void Name(std::string_view name) override {
    names_.names_.push_back({static_cast<uint32_t>(names_.text_.size()), static_cast<uint32_t>(name.size())});
    names_.text_.append(name);
  }
  ExportNames Done(DirectoryRead read) {
    names_.damaged_ = read == DirectoryRead::kDamaged;
    // The names are kept for the whole check.
    if (names_.text_.capacity() > 2 * names_.text_.size() + RvaWindow::kFirstRead) names_.text_.shrink_to_fit();
    const size_t size = std::bit_ceil(names_.names_.size() * 2 + 1);
    names_.slots_.assign(size, ExportNames::Slot{});
    for (uint32_t i = 0; i < names_.names_.size(); ++i) {
      const uint32_t hash = NameHash(names_.View(names_.names_[i]));
      size_t slot = hash & (size - 1);
      while (names_.slots_[slot].index != 0) slot = (slot + 1) & (size - 1);
      names_.slots_[slot] = {i + 1, hash};
    }
    return std::move(names_);
  }

 private:
  ExportNames names_;
};

bool ExportNames::Has(const char* name, uint32_t hash) const {
  if (slots_.empty()) return false;
  const size_t mask = slots_.size() - 1;
  for (size_t slot = hash & mask; slots_[slot].index != 0; slot = (slot + 1) & mask) {
    if (slots_[slot].hash != hash) continue;
    // strncmp stops at the name's zero: a shorter name is never read past.
    const Span span = names_[slots_[slot].index - 1];
    if (std::strncmp(name, text_.data() + span.at, span.size) == 0 && name[span.size] == '\0') return true;
  }
  return false;
}

namespace {

// Names through a window that may hold them already.
ExportNames ReadNames(RvaWindow& window, const PeHeaders& headers) {
  ExportNamesBuilder builder(headers.DataDirectory[kExportDirectory].Size);
  return builder.Done(ReadExports(window, headers, builder));
}

// A stretch of the file, [begin, end); none when empty.
struct Bytes {
  uint64_t begin = 0;
  uint64_t end = 0;
  explicit operator bool() const { return end > begin; }
};

// Where the export directory lies in the file, and as far as its stated size
// reaches: the directory, its table of names and the names lie together, and
// one read of them brings most.
Bytes ExportBytes(const PeHeaders& headers, uint64_t at_least) {
  const DataDirectoryEntry& directory = headers.DataDirectory[kExportDirectory];
  if (!headers.Complete() || directory.VirtualAddress == 0) return {};
  const auto offset = headers.sections.FileOffset(directory.VirtualAddress, at_least);
  if (!offset) return {};
  return {*offset, *offset + std::max<uint64_t>(at_least, directory.Size)};
}

// Reads the stretch into a window now, from the 4 KiB boundary below its
// beginning and no farther than a window reaches.
void Hold(RvaWindow& window, Bytes bytes) {
  const uint64_t start = bytes.begin & ~uint64_t{0xFFF};
  window.Hold(bytes.begin, static_cast<size_t>(std::min<uint64_t>(bytes.end - start, RvaWindow::kWindow)));
}

// Some linkers stretch the export directory's stated size over other data
// (Wine's: 80 KiB for 126 names): its tables and names are read as far as its
// counts say they reach, with this much for each name.
constexpr uint64_t kNameBytesGuess = 32;

// The export directory's tables and names in one window, read from its fixed
// part's counts; the window may hold only its beginning so far.
void HoldExportNames(RvaWindow& window, const PeHeaders& headers) {
  const Bytes bytes = ExportBytes(headers, kExportFixedPart);
  std::array<uint8_t, kExportFixedPart> d;
  if (!bytes || !window.Read(headers.DataDirectory[kExportDirectory].VirtualAddress, d)) return;
  const uint64_t names = LoadU32(d, 24);
  uint64_t end = bytes.begin + kExportFixedPart;
  const auto reach = [&](size_t at, uint64_t entry_size) {
    const uint64_t count = at == 28 ? LoadU32(d, 20) : names;
    if (const auto offset = headers.sections.FileOffset(LoadU32(d, at), 1)) {
      end = std::max(end, *offset + count * entry_size);
    }
  };
  reach(28, 4);  // the addresses of the functions
  reach(32, 4);  // the names' addresses
  reach(36, 2);  // their ordinals
  end = std::min(end + names * kNameBytesGuess, bytes.end);
  window.HoldAll(bytes.begin, static_cast<size_t>(std::min<uint64_t>(end - bytes.begin, RvaWindow::kWindow)));
}

}  // namespace

ExportNames ReadExportNames(ByteSource& source, const PeHeaders& headers) {
  RvaWindow window(source, headers.sections);
  if (Bytes bytes = ExportBytes(headers, kExportFixedPart)) {
    bytes.end = std::min(bytes.end, bytes.begin + RvaWindow::kFirstRead);
    Hold(window, bytes);
    HoldExportNames(window, headers);
  }
  return ReadNames(window, headers);
}

ImageDeps ReadImageDeps(ByteSource& source, const PeHeaders& headers, bool dotnet, ExportNames* names) {
  if (!headers.Complete()) {
    if (names != nullptr) *names = ReadExportNames(source, headers);
    return {};
  }
  // Made in the reader thread's own record, whose room stays from one image
  // to the next, and copied out at its size: growing each image's tables a
  // name at a time cost more allocations than anything else read here.
  thread_local ImageDeps deps;
  deps.names.clear();
  deps.libraries.clear();
  deps.functions.clear();
  deps.hashes.clear();
  deps.ordinal_base = 0;
  deps.ordinal_count = 0;
  deps.damage = 0;
  deps.stamp = {};
  Builder builder(deps);
  // The import table, its thunks and names lie together, in a section of
  // their own (.idata) or at the end of another (.rdata): a first read runs to
  // that section's end, kFirstRead at most. The export directory comes with
  // it where it lies near (its fixed part, or all of it when its names are
  // read too), else in a read of its own.
  RvaWindow window(source, headers.sections);
  Bytes import_bytes;
  const uint32_t import_rva = headers.DataDirectory[kImportDirectory].VirtualAddress;
  if (const auto stretch = import_rva == 0 ? std::nullopt : headers.sections.StretchAt(import_rva)) {
    const uint64_t into = import_rva - stretch->rva;
    const uint64_t begin = stretch->offset + into;
    import_bytes = {begin, begin + std::min<uint64_t>(stretch->size - into, RvaWindow::kFirstRead)};
  }
  // With the names, their first stretch: the fixed part tells how far they reach.
  Bytes export_bytes = ExportBytes(headers, kExportFixedPart);
  if (export_bytes) {
    export_bytes.end = std::min(export_bytes.end, export_bytes.begin + (names != nullptr ? RvaWindow::kFirstRead
                                                                                      : kExportFixedPart));
  }
  if (import_bytes && export_bytes) {
    const Bytes both{std::min(import_bytes.begin, export_bytes.begin), std::max(import_bytes.end, export_bytes.end)};
    const bool near = names != nullptr
                          ? both.end - (both.begin & ~uint64_t{0xFFF}) <= RvaWindow::kWindow
                          : both.end - both.begin <= import_bytes.end - import_bytes.begin + kNearExports;
    if (near) {
      import_bytes = both;
      export_bytes = {};
    }
  }
  // The exports' window last: the import walk, reading on, replaces it first.
  // With the names, the imports' last: the names' window, where it is read
  // again to reach farther, takes the place of the exports' first stretch.
  if (names != nullptr) {
    if (export_bytes) Hold(window, export_bytes);
    HoldExportNames(window, headers);
    if (import_bytes) Hold(window, import_bytes);
  } else {
    if (import_bytes) Hold(window, import_bytes);
    if (export_bytes) Hold(window, export_bytes);
  }
  if (ReadExportRange(window, headers, builder) == DirectoryRead::kDamaged) {
    deps.damage |= ImageDeps::kExportsDamaged;
  }
  if (names != nullptr) *names = ReadNames(window, headers);
  const ImportsRead imports = ReadImports(window, headers, builder);
  if (imports.imports == DirectoryRead::kDamaged) deps.damage |= ImageDeps::kImportsDamaged;
  if (imports.delay_imports == DirectoryRead::kDamaged) deps.damage |= ImageDeps::kDelayImportsDamaged;
  if (dotnet && ReadAssemblyRefs(source, headers, builder) == DirectoryRead::kDamaged) {
    deps.damage |= ImageDeps::kMetadataDamaged;
  }
  // Kept for the whole scan: a copy, which has no spare capacity.
  ImageDeps kept(deps);
  // The room of a rare large image is not held on to.
  if (deps.names.capacity() + deps.functions.capacity() * 2 * sizeof(uint32_t) > kScratchKept) deps = {};
  return kept;
}

}  // namespace torvane
