// What the load check keeps of one image from its inspection to the check: the
// libraries it imports with their functions, its exports, its .NET references.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/deps/load_check.h"
#include "core/pe/byte_source.h"
#include "core/pe/pe_headers.h"

namespace torvane {

// Compact, immutable once made, and shared by identical images (copies of one
// runtime library in many folders keep one record).
struct ImageDeps {
  // Directories found damaged; what could be read of them is kept.
  static constexpr uint8_t kImportsDamaged = 1;
  static constexpr uint8_t kDelayImportsDamaged = 2;
  static constexpr uint8_t kExportsDamaged = 4;
  static constexpr uint8_t kMetadataDamaged = 8;
  // A function imported by ordinal: the bit, with the ordinal below it.
  static constexpr uint32_t kByOrdinal = 0x80000000u;

  struct Library {
    uint32_t name = 0;   // offset of its name in `names`
    uint32_t first = 0;  // its functions: functions[first, first + count)
    uint32_t count = 0;
    ImportKind kind = ImportKind::kStatic;
    bool framework = false;  // an assembly reference signed with a .NET framework key
    bool operator==(const Library&) const = default;
  };

  std::string names;  // every name, each ended by a zero
  std::vector<Library> libraries;  // imports, delay-load imports, assembly references
  std::vector<uint32_t> functions;  // kByOrdinal | ordinal, or a name's offset in `names`
  // ExportHash of each exported name, in the table's order: sorted only for the
  // libraries the check looks functions up in (ExportSet), as most are not.
  std::vector<uint32_t> exports;
  uint32_t ordinal_base = 0;
  uint32_t ordinal_count = 0;
  uint8_t damage = 0;

  std::string_view Name(uint32_t offset) const;
  bool ExportsOrdinal(uint32_t ordinal) const;
  bool operator==(const ImageDeps&) const = default;
  // Over everything above, for finding an identical record to share.
  uint64_t Hash() const;
  // Heap bytes it holds, for the memory figures.
  size_t HeapBytes() const;
};

// Exported names are kept as 32-bit hashes: a library's export table costs four
// bytes a name. Two names that differ yet share a hash would hide one missing
// function among a few thousand, one chance in a million or so.
uint32_t ExportHash(std::string_view name);

// A library's exported names, sorted for looking up.
class ExportSet {
 public:
  explicit ExportSet(const ImageDeps& deps);
  bool Has(std::string_view name) const;
  size_t HeapBytes() const { return hashes_.capacity() * sizeof(uint32_t); }

 private:
  std::vector<uint32_t> hashes_;
};

// Reads an image's import and delay-load import directories, its export
// directory and, for a .NET image, its assembly references, through `source`.
ImageDeps ReadImageDeps(ByteSource& source, const PeHeaders& headers, bool dotnet);

}  // namespace torvane
