// What the load check keeps of one image from its inspection to the check.
#include "core/deps/image_deps.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>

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

// A word at a time, then mixed as MurmurHash3's finaliser does: names are
// hashed by the hundred thousand on the readers' threads.
uint64_t HashBytes(uint64_t hash, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  constexpr uint64_t kOdd = 0x9E3779B97F4A7C15ULL;
  hash ^= size * kOdd;
  for (; size >= 8; size -= 8, bytes += 8) {
    uint64_t word;
    std::memcpy(&word, bytes, 8);
    hash = std::rotl(hash ^ word, 29) * kOdd;
  }
  uint64_t tail = 0;
  if (size != 0) std::memcpy(&tail, bytes, size);
  hash = std::rotl(hash ^ tail, 29) * kOdd;
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ULL;
  return hash ^ hash >> 33;
}
constexpr uint64_t kHashStart = 0xcbf29ce484222325ULL;

class Builder final : public ImportSink, public ExportSink, public AssemblyRefSink {
 public:
  explicit Builder(ImageDeps& deps) : deps_(deps) {}

  void Library(std::string_view name, bool delay_load) override {
    Add(name, delay_load ? ImportKind::kDelayLoad : ImportKind::kStatic, false);
  }
  void ByName(std::string_view name) override {
    deps_.functions.push_back(Text(name));
    ++deps_.libraries.back().count;
  }
  void ByOrdinal(uint16_t ordinal) override {
    deps_.functions.push_back(ImageDeps::kByOrdinal | ordinal);
    ++deps_.libraries.back().count;
  }
  void Ordinals(uint32_t base, uint32_t count) override {
    deps_.ordinal_base = base;
    deps_.ordinal_count = count;
    // Most names have an ordinal of their own: room for them in one go.
    deps_.exports.reserve(count);
  }
  void Name(std::string_view name) override { deps_.exports.push_back(ExportHash(name)); }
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

}  // namespace

uint32_t ExportHash(std::string_view name) {
  const uint64_t hash = HashBytes(kHashStart, name.data(), name.size());
  return static_cast<uint32_t>(hash ^ hash >> 32);
}

std::string_view ImageDeps::Name(uint32_t offset) const {
  if (offset >= names.size()) return {};
  return std::string_view(names.data() + offset);
}

ExportSet::ExportSet(const ImageDeps& deps) : hashes_(deps.exports) {
  std::sort(hashes_.begin(), hashes_.end());
}

bool ExportSet::Has(std::string_view name) const {
  return std::binary_search(hashes_.begin(), hashes_.end(), ExportHash(name));
}

bool ImageDeps::ExportsOrdinal(uint32_t ordinal) const {
  return ordinal >= ordinal_base && ordinal - ordinal_base < ordinal_count;
}

uint64_t ImageDeps::Hash() const {
  uint64_t hash = HashBytes(kHashStart, names.data(), names.size());
  for (const Library& library : libraries) {
    const uint32_t fields[] = {library.name, library.first, library.count,
                               static_cast<uint32_t>(library.kind), library.framework ? 1u : 0u};
    hash = HashBytes(hash, fields, sizeof fields);
  }
  hash = HashBytes(hash, functions.data(), functions.size() * sizeof(uint32_t));
  hash = HashBytes(hash, exports.data(), exports.size() * sizeof(uint32_t));
  const uint32_t tail[] = {ordinal_base, ordinal_count, damage};
  return HashBytes(hash, tail, sizeof tail);
}

size_t ImageDeps::HeapBytes() const {
  return names.capacity() + libraries.capacity() * sizeof(Library) +
         (functions.capacity() + exports.capacity()) * sizeof(uint32_t);
}

ImageDeps ReadImageDeps(ByteSource& source, const PeHeaders& headers, bool dotnet) {
  ImageDeps deps;
  if (!headers.Complete()) return deps;
  Builder builder(deps);
  // One window for both directories: where they lie near each other (most
  // images), one read of the file brings both, as far as the export table's
  // stated size and a first stretch of the import table's names reach.
  RvaWindow window(source, headers.sections);
  uint64_t low = UINT64_MAX, high = 0;
  for (const size_t index : {kImportDirectory, kExportDirectory}) {
    const DataDirectoryEntry& entry = headers.DataDirectory[index];
    const auto offset = entry.VirtualAddress == 0 ? std::nullopt : headers.sections.FileOffset(entry.VirtualAddress, 1);
    if (!offset) continue;
    low = std::min(low, *offset);
    high = std::max(high, *offset + (index == kExportDirectory ? uint64_t{entry.Size} : RvaWindow::kFirstRead));
  }
  if (high > low) window.Hold(low, static_cast<size_t>(std::min<uint64_t>(high - low, RvaWindow::kWindow)));
  const ImportsRead imports = ReadImports(window, headers, builder);
  if (imports.imports == DirectoryRead::kDamaged) deps.damage |= ImageDeps::kImportsDamaged;
  if (imports.delay_imports == DirectoryRead::kDamaged) deps.damage |= ImageDeps::kDelayImportsDamaged;
  if (ReadExports(window, headers, builder) == DirectoryRead::kDamaged) {
    deps.damage |= ImageDeps::kExportsDamaged;
  }
  if (dotnet && ReadAssemblyRefs(source, headers, builder) == DirectoryRead::kDamaged) {
    deps.damage |= ImageDeps::kMetadataDamaged;
  }
  // Kept for the whole scan: no spare capacity.
  deps.names.shrink_to_fit();
  deps.libraries.shrink_to_fit();
  deps.functions.shrink_to_fit();
  // Spare room left by the reservation above is worth giving back only when large.
  if (deps.exports.capacity() > deps.exports.size() + deps.exports.size() / 4 + 16) deps.exports.shrink_to_fit();
  return deps;
}

}  // namespace torvane
