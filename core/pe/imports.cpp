// The libraries an image imports and the functions it takes from each.
#include "core/pe/imports.h"

#include <array>


namespace torvane {
namespace {

// IMAGE_IMPORT_DESCRIPTOR
constexpr uint32_t kImportDescriptorSize = 20;
constexpr uint32_t kOriginalFirstThunkAt = 0;
constexpr uint32_t kNameAt = 12;
constexpr uint32_t kFirstThunkAt = 16;

// IMAGE_DELAYLOAD_DESCRIPTOR
constexpr uint32_t kDelayDescriptorSize = 32;
constexpr uint32_t kDelayAttributesAt = 0;
constexpr uint32_t kDelayDllNameAt = 4;
constexpr uint32_t kDelayNameTableAt = 16;
constexpr uint32_t kDelayRvaBased = 1;  // dlattrRva: the fields are RVAs, not addresses

// IMAGE_IMPORT_BY_NAME: the hint, then the name.
constexpr uint32_t kHintSize = 2;

class Reader {
 public:
  Reader(RvaWindow& window, const PeHeaders& headers, ImportSink& sink)
      : headers_(headers), sink_(sink), window_(window) {}

  DirectoryRead Imports() {
    const DataDirectoryEntry& directory = headers_.DataDirectory[kImportDirectory];
    if (directory.VirtualAddress == 0) return DirectoryRead::kAbsent;
    // The loader walks the descriptors to the empty one and does not go by Size.
    for (uint32_t i = 0;; ++i) {
      if (i == kMaxImportedLibraries) return DirectoryRead::kDamaged;
      std::array<uint8_t, kImportDescriptorSize> d;
      if (!window_.Read(uint64_t{directory.VirtualAddress} + uint64_t{i} * d.size(), d)) {
        return DirectoryRead::kDamaged;
      }
      const uint32_t name = LoadU32(d, kNameAt);
      const uint32_t first_thunk = LoadU32(d, kFirstThunkAt);
      if (name == 0 || first_thunk == 0) return DirectoryRead::kWhole;
      // Bound images keep addresses in FirstThunk; the names stay in the
      // original thunks, when the linker wrote them.
      const uint32_t original = LoadU32(d, kOriginalFirstThunkAt);
      if (!Library(name, original != 0 ? original : first_thunk, false)) return DirectoryRead::kDamaged;
    }
  }

  DirectoryRead DelayImports() {
    const DataDirectoryEntry& directory = headers_.DataDirectory[kDelayImportDirectory];
    if (directory.VirtualAddress == 0) return DirectoryRead::kAbsent;
    for (uint32_t i = 0;; ++i) {
      if (i == kMaxImportedLibraries) return DirectoryRead::kDamaged;
      std::array<uint8_t, kDelayDescriptorSize> d;
      if (!window_.Read(uint64_t{directory.VirtualAddress} + uint64_t{i} * d.size(), d)) {
        return DirectoryRead::kDamaged;
      }
      const uint32_t attributes = LoadU32(d, kDelayAttributesAt);
      uint64_t name = LoadU32(d, kDelayDllNameAt);
      uint64_t names = LoadU32(d, kDelayNameTableAt);
      if (name == 0) return DirectoryRead::kWhole;
      // The first form of the table, from before dlattrRva, held virtual addresses.
      if ((attributes & kDelayRvaBased) == 0) {
        if (name < headers_.ImageBase || names < headers_.ImageBase) return DirectoryRead::kDamaged;
        name -= headers_.ImageBase;
        names = names == 0 ? 0 : names - headers_.ImageBase;
      }
      if (!Library(name, names, true)) return DirectoryRead::kDamaged;
    }
  }

 private:
  // One library and its thunks; false where the directory is damaged.
  bool Library(uint64_t name_rva, uint64_t thunks, bool delay_load) {
    const auto library = window_.Name(name_rva, kMaxLibraryName);
    if (!library) return false;
    sink_.Library(*library, delay_load);
    if (thunks == 0) return true;  // a delay-load entry without its name table
    const bool plus = headers_.IsPe32Plus();
    const uint32_t width = plus ? 8 : 4;
    const uint64_t ordinal_flag = plus ? uint64_t{1} << 63 : uint64_t{1} << 31;
    for (uint64_t at = thunks;; at += width) {
      if (functions_ == kMaxImportedFunctions) return false;
      uint64_t thunk = 0;
      if (plus) {
        if (!window_.ReadU64(at, thunk)) return false;
      } else {
        uint32_t thunk32 = 0;
        if (!window_.ReadU32(at, thunk32)) return false;
        thunk = thunk32;
      }
      if (thunk == 0) return true;
      ++functions_;
      if ((thunk & ordinal_flag) != 0) {
        sink_.ByOrdinal(static_cast<uint16_t>(thunk));
        continue;
      }
      // A name's RVA takes the low 31 bits; the bits above must be clear.
      if (thunk > 0x7FFFFFFF) return false;
      const auto name = window_.Name(thunk + kHintSize, kMaxSymbolName);
      if (!name) return false;
      sink_.ByName(*name);
    }
  }

  const PeHeaders& headers_;
  ImportSink& sink_;
  RvaWindow& window_;
  uint32_t functions_ = 0;
};

}  // namespace

ImportsRead ReadImports(ByteSource& source, const PeHeaders& headers, ImportSink& sink) {
  RvaWindow window(source, headers.sections);
  return ReadImports(window, headers, sink);
}

ImportsRead ReadImports(RvaWindow& window, const PeHeaders& headers, ImportSink& sink) {
  ImportsRead read;
  if (!headers.Complete()) return read;
  Reader reader(window, headers, sink);
  read.imports = reader.Imports();
  read.delay_imports = reader.DelayImports();
  return read;
}

}  // namespace torvane
