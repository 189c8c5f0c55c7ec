// What the load check keeps of one image from its inspection to the check: the
// libraries it imports with their functions, its ordinals, its .NET references;
// and a library's exported names, read when the check needs them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/deps/load_check.h"
#include "core/pe/byte_source.h"
#include "core/pe/pe_headers.h"
#include "core/scan/inspect.h"

namespace torvane {

// Compact, immutable once made, and shared by hard links to one file. What
// every image needs and nothing more: a library's exported names are read only
// when the check looks a function up in it (ExportNames).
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
  // Beside each of `functions`, its name's NameHash (0 for an ordinal): made by
  // the reader threads, so that the check, which looks each one up after the
  // scan on one thread, does not hash them there.
  std::vector<uint32_t> hashes;
  uint32_t ordinal_base = 0;
  uint32_t ordinal_count = 0;
  // Damage found without reading the exported names; ExportNames finds the rest.
  uint8_t damage = 0;
  // The file as it was read, set by the reader's caller: its exported names
  // are read later, and only from the same file.
  FileStamp stamp;

  std::string_view Name(uint32_t offset) const;
  bool ExportsOrdinal(uint32_t ordinal) const;
  bool operator==(const ImageDeps&) const = default;
};

// The hash an exported name is filed under, and an imported one looked up by.
uint32_t NameHash(std::string_view name);

// A library's exported names (forwarded ones too), read when the check first
// looks a function up in it, in a table of their hashes: an image looks up
// each function it imports by name, most of them in a few large libraries.
class ExportNames {
 public:
  // A zero-ended name with its NameHash made before: measured only where the
  // hash matches.
  bool Has(const char* name, uint32_t hash) const;
  // A name that could not be read: the export directory is damaged.
  bool Damaged() const { return damaged_; }
  size_t size() const { return names_.size(); }

 private:
  friend class ExportNamesBuilder;
  struct Span {
    uint32_t at = 0;
    uint32_t size = 0;
  };
  std::string_view View(Span span) const { return {text_.data() + span.at, span.size}; }
  std::string text_;         // every name, one after another
  std::vector<Span> names_;  // into text_ (offsets: a move keeps them)
  // Open addressing, at most half full: 1 + an index into names_ (0 for
  // none) and its name's hash, which settles nearly every other name met.
  struct Slot {
    uint32_t index = 0;
    uint32_t hash = 0;
  };
  std::vector<Slot> slots_;
  bool damaged_ = false;
};

ExportNames ReadExportNames(ByteSource& source, const PeHeaders& headers);

// Reads an image's import and delay-load import directories, its export
// directory's range of ordinals and, for a .NET image, its assembly references,
// through `source`. With `names`, the exported names too, as ReadExportNames
// reads them: the two directories lie close together in most libraries, and
// one read of the file then brings both.
ImageDeps ReadImageDeps(ByteSource& source, const PeHeaders& headers, bool dotnet,
                        ExportNames* names = nullptr);

}  // namespace torvane
