// The import, delay-load import, export and AssemblyRef readers: on real images
// as the toolchains write them, and on hand-made damage only bytes can show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/deps/image_deps.h"
#include "core/pe/assembly_refs.h"
#include "core/pe/exports.h"
#include "core/pe/imports.h"
#include "pe_builder.h"
#include "test_images.h"

namespace torvane {
namespace {

using test::Bytes;
using test::BuildSectionImage;
using test::kSectionRva;
using test::PutU16;
using test::PutU32;

const std::string kParts = TORVANE_DEPS_IMAGES;

// Everything the readers tell, as text: "util.dll: util_add #7", "*delay.dll: f";
// a library's first four functions by name.
struct Told final : ImportSink, ExportSink, AssemblyRefSink {
  std::vector<std::string> libraries;
  size_t functions = 0;
  size_t in_library = 0;
  std::vector<std::string> exports;
  uint32_t base = 0, count = 0;

  void Library(std::string_view name, bool delay_load) override {
    libraries.push_back((delay_load ? "*" : "") + std::string(name) + ":");
    in_library = 0;
  }
  void ByName(std::string_view name) override {
    ++functions;
    if (in_library++ < 4) libraries.back() += " " + std::string(name);
  }
  void ByOrdinal(uint16_t ordinal) override {
    ++functions;
    if (in_library++ < 4) libraries.back() += " #" + std::to_string(ordinal);
  }
  void Ordinals(uint32_t first, uint32_t number) override {
    base = first;
    count = number;
  }
  void Name(std::string_view name) override { exports.emplace_back(name); }
  void Reference(std::string_view name, std::span<const uint8_t> key, bool full_key) override {
    std::string text(name);
    text += full_key ? " key" : key.empty() ? "" : " token";
    libraries.push_back(text);
  }
};

struct Read {
  ImportsRead imports;
  DirectoryRead exports = DirectoryRead::kAbsent;
  DirectoryRead export_range = DirectoryRead::kAbsent;  // without the names
  DirectoryRead references = DirectoryRead::kAbsent;
  Told told;
};

Read ReadAll(const Bytes& bytes) {
  MemorySource source(bytes);
  const PeHeaders headers = ReadPeHeaders(source);
  Read read;
  read.imports = ReadImports(source, headers, read.told);
  read.exports = ReadExports(source, headers, read.told);
  Told range;
  RvaWindow window(source, headers.sections);
  read.export_range = ReadExportRange(window, headers, range);
  read.references = ReadAssemblyRefs(source, headers, read.told);
  return read;
}

Read ReadPart(const std::string& part) { return ReadAll(test::ReadFileBytes(kParts + "/" + part)); }

// What was told of one library: linkers of different versions lay out the
// import descriptors in different orders.
std::string LibraryLine(const Read& read, const std::string& library) {
  for (const std::string& line : read.told.libraries) {
    if (line.starts_with(library + ":")) return line;
  }
  return "(" + library + " not imported)";
}

TEST(DirectoryReaders, RealImports) {
  const Read app = ReadPart("x64_app.exe");
  EXPECT_EQ(app.imports.imports, DirectoryRead::kWhole);
  EXPECT_EQ(app.imports.delay_imports, DirectoryRead::kAbsent);
  EXPECT_EQ(app.told.libraries.size(), 3u);
  EXPECT_EQ(LibraryLine(app, "util.dll"), "util.dll: util_add util_mul");
  EXPECT_EQ(LibraryLine(ReadPart("x86_app.exe"), "util.dll"), "util.dll: util_add util_mul");
  EXPECT_EQ(LibraryLine(ReadPart("x64_ordinal.exe"), "util.dll"), "util.dll: #7");
  const Read delay = ReadPart("x64_delay.exe");
  EXPECT_EQ(delay.imports.imports, DirectoryRead::kAbsent);
  EXPECT_EQ(delay.imports.delay_imports, DirectoryRead::kWhole);
  EXPECT_EQ(delay.told.libraries, std::vector<std::string>{"*util.dll: util_add"});
}

TEST(DirectoryReaders, RealExports) {
  const Read util = ReadPart("x64_util.dll");
  EXPECT_EQ(util.exports, DirectoryRead::kWhole);
  EXPECT_EQ(util.export_range, DirectoryRead::kWhole);
  EXPECT_EQ(util.told.base, 1u);
  EXPECT_EQ(util.told.count, 7u);
  EXPECT_EQ(util.told.exports, (std::vector<std::string>{"util_add", "util_mul", "util_sub"}));
  EXPECT_EQ(ReadPart("x86_util.dll").told.exports.size(), 3u);
  EXPECT_EQ(ReadPart("x64_app.exe").exports, DirectoryRead::kAbsent);
}

TEST(DirectoryReaders, RealAssemblyReferences) {
  const Read program = ReadPart("net_program.exe");
  EXPECT_EQ(program.references, DirectoryRead::kWhole);
  // The native import of the runtime's loader, then the references in the table's order.
  EXPECT_EQ(program.told.libraries,
            (std::vector<std::string>{"mscoree.dll: _CorExeMain", "NetLib", "mscorlib token"}));
  EXPECT_EQ(ReadPart("x64_app.exe").references, DirectoryRead::kAbsent);
}

// Hand-made directories. The section's layout: descriptors or the export
// directory at 0, library names at 0x100, thunks at 0x200, function names at 0x400.
constexpr uint32_t kNames = 0x100, kThunks = 0x200, kHintNames = 0x400;

void PutText(Bytes& b, size_t at, const std::string& text) {
  if (b.size() < at + text.size() + 1) b.resize(at + text.size() + 1);
  std::copy(text.begin(), text.end(), b.begin() + static_cast<long>(at));
  b[at + text.size()] = 0;
}

// One import descriptor at `at` for the library named at kNames, thunks at kThunks.
void PutDescriptor(Bytes& b, size_t at) {
  PutU32(b, at, kSectionRva + kThunks);       // OriginalFirstThunk
  PutU32(b, at + 12, kSectionRva + kNames);   // Name
  PutU32(b, at + 16, kSectionRva + kThunks);  // FirstThunk
}

// An image whose import directory holds one library with function `f`, ended properly.
Bytes OneImport() {
  Bytes s(0x800);
  PutDescriptor(s, 0);
  PutText(s, kNames, "a.dll");
  PutU32(s, kThunks, kSectionRva + kHintNames);
  PutText(s, kHintNames + 2, "f");
  return s;
}

struct DamageCase {
  const char* title;
  Bytes (*image)();
  DirectoryRead imports;
  DirectoryRead exports;
  std::vector<std::string> libraries;
  size_t functions;
  size_t exported;
};

const DamageCase kDamage[] = {
    {"whole", [] { return BuildSectionImage(OneImport(), {{1, kSectionRva, 40}}); },
     DirectoryRead::kWhole, DirectoryRead::kAbsent, {"a.dll: f"}, 1, 0},
    {"descriptors run off the section",
     [] {
       Bytes s = OneImport();
       s.resize(kHintNames + 4);
       // The one descriptor moved to the end: no room for the empty one after it.
       Bytes t(s.size() + 20);
       std::copy(s.begin(), s.end(), t.begin());
       PutDescriptor(t, s.size());
       return BuildSectionImage(t, {{1, kSectionRva + static_cast<uint32_t>(s.size()), 20}});
     },
     DirectoryRead::kDamaged, DirectoryRead::kAbsent, {"a.dll: f"}, 1, 0},
    {"second library's name outside the image",
     [] {
       Bytes s = OneImport();
       PutDescriptor(s, 20);
       PutU32(s, 20 + 12, 0x7FFF0000);
       return BuildSectionImage(s, {{1, kSectionRva, 60}});
     },
     DirectoryRead::kDamaged, DirectoryRead::kAbsent, {"a.dll: f"}, 1, 0},
    {"function name outside the image",
     [] {
       Bytes s = OneImport();
       PutU32(s, kThunks + 4, 0x7FFF0000);
       return BuildSectionImage(s, {{1, kSectionRva, 40}});
     },
     DirectoryRead::kDamaged, DirectoryRead::kAbsent, {"a.dll: f"}, 1, 0},
    {"function name without an end",
     [] {
       Bytes s = OneImport();
       s.resize(kHintNames + 2 + 5000);
       std::fill(s.begin() + kHintNames + 2, s.end(), 'A');
       return BuildSectionImage(s, {{1, kSectionRva, 40}});
     },
     DirectoryRead::kDamaged, DirectoryRead::kAbsent, {"a.dll:"}, 0, 0},
    {"thunks without end: capped",
     [] {
       Bytes s = OneImport();
       s.resize(kThunks + 70000 * 4 + 4);
       for (uint32_t i = 0; i < 70000; ++i) PutU32(s, kThunks + 4 * i, 0x80000000u | (i & 0xFFFF));
       return BuildSectionImage(s, {{1, kSectionRva, 40}});
     },
     DirectoryRead::kDamaged, DirectoryRead::kAbsent, {"a.dll: #0 #1 #2 #3"}, kMaxImportedFunctions, 0},
    {"delay-load descriptor of the first form below the image base",
     [] {
       Bytes s(0x800);
       PutU32(s, 0, 0);        // Attributes: addresses, not RVAs
       PutU32(s, 4, 0x1000);   // DllName: below ImageBase
       PutU32(s, 16, 0x2000);  // ImportNameTable
       return BuildSectionImage(s, {{13, kSectionRva, 64}});
     },
     DirectoryRead::kAbsent, DirectoryRead::kAbsent, {}, 0, 0},
    {"exports: a forged name count",
     [] {
       Bytes s(0x800);
       PutU32(s, 16, 1);               // Base
       PutU32(s, 20, 3);               // NumberOfFunctions
       PutU32(s, 24, 0xFFFFFFFF);      // NumberOfNames
       PutU32(s, 32, kSectionRva + 0x7F4);  // AddressOfNames: three, then the section ends
       for (uint32_t i = 0; i < 3; ++i) {
         PutU32(s, 0x7F4 + 4 * i, kSectionRva + kNames + 8 * i);
         PutText(s, kNames + 8 * i, "e" + std::to_string(i));
       }
       return BuildSectionImage(s, {{0, kSectionRva, 40}});
     },
     DirectoryRead::kAbsent, DirectoryRead::kDamaged, {}, 0, 0},
    {"exports: a forged ordinal count",
     [] {
       Bytes s(0x800);
       PutU32(s, 16, 1);
       PutU32(s, 20, 0xFFFFFFFF);
       return BuildSectionImage(s, {{0, kSectionRva, 40}});
     },
     DirectoryRead::kAbsent, DirectoryRead::kDamaged, {}, 0, 0},
    {"exports: the directory outside the image",
     [] { return BuildSectionImage(Bytes(0x800), {{0, 0x7FFF0000, 40}}); },
     DirectoryRead::kAbsent, DirectoryRead::kDamaged, {}, 0, 0},
    {"exports: the table of names runs out of the image",
     [] {
       Bytes s(0x800);
       PutU32(s, 20, 3);
       PutU32(s, 24, 300);                   // within the cap, but only three fit
       PutU32(s, 32, kSectionRva + 0x7F4);
       for (uint32_t i = 0; i < 3; ++i) {
         PutU32(s, 0x7F4 + 4 * i, kSectionRva + kNames + 8 * i);
         PutText(s, kNames + 8 * i, "e" + std::to_string(i));
       }
       return BuildSectionImage(s, {{0, kSectionRva, 40}});
     },
     DirectoryRead::kAbsent, DirectoryRead::kDamaged, {}, 0, 0},
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.title; }

class Damage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damage, GivesWhatCameBefore) {
  const DamageCase& c = GetParam();
  const Read read = ReadAll(c.image());
  EXPECT_EQ(read.imports.imports, c.imports);
  EXPECT_EQ(read.exports, c.exports);
  // Each case's damage lies before the names: found without reading them too.
  EXPECT_EQ(read.export_range, c.exports);
  EXPECT_EQ(read.told.libraries, c.libraries);
  EXPECT_EQ(read.told.functions, c.functions);
}

INSTANTIATE_TEST_SUITE_P(HandMade, Damage, ::testing::ValuesIn(kDamage),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                           std::string name;
                           for (const char* p = info.param.title; *p != 0; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

TEST(DirectoryReaders, DamageDetails) {
  // The delay-load case above: absent imports, damaged delay-load directory.
  Bytes s(0x800);
  PutU32(s, 4, 0x1000);
  const Read delay = ReadAll(BuildSectionImage(s, {{13, kSectionRva, 64}}));
  EXPECT_EQ(delay.imports.delay_imports, DirectoryRead::kDamaged);
  // A forged name count gives the names that could be read, and the range stays.
  const Read forged = ReadAll(kDamage[7].image());
  EXPECT_EQ(forged.told.exports, (std::vector<std::string>{"e0", "e1", "e2"}));
  EXPECT_EQ(forged.told.count, 3u);
  EXPECT_EQ(ReadAll(kDamage[8].image()).told.count, 65536u);
}

// The metadata's root and streams, damaged: the reader stops, marked.
// Two sections that map the same RVAs: the first in the table gives their
// bytes, as a lookup of each RVA finds them, whichever section a reader looked
// in last. Here the export directory lies in the second only, and the import
// directory where both map it, each with a library of its own.
TEST(DirectoryReaders, OverlappingSectionsMapAsTheTableSays) {
  Bytes first(0x1000);
  PutU32(first, 0x100, 0x1200);  // OriginalFirstThunk
  PutU32(first, 0x10C, 0x1180);  // Name
  PutU32(first, 0x110, 0x1200);  // FirstThunk
  PutU32(first, 0x200, 0x1300);  // the thunk: a name's hint at 0x1300
  first[0x302] = 'F';
  Bytes second = first;
  const std::string good = "good.dll", bad = "bad.dll";
  std::copy(good.begin(), good.end(), first.begin() + 0x180);
  std::copy(bad.begin(), bad.end(), second.begin() + 0x180);
  second.resize(0x2000);
  PutU32(second, 0x1800 + 20, 1);       // NumberOfFunctions
  PutU32(second, 0x1800 + 24, 1);       // NumberOfNames
  PutU32(second, 0x1800 + 28, 0x2840);  // AddressOfFunctions
  PutU32(second, 0x1800 + 32, 0x2844);  // AddressOfNames
  PutU32(second, 0x1800 + 36, 0x2848);  // AddressOfNameOrdinals
  PutU32(second, 0x1844, 0x2850);
  second[0x1850] = 'x';
  Bytes image = BuildSectionImage(first, {{0, 0x2800, 0x60}, {1, 0x1100, 40}});
  // The second section header, after the first, and its bytes at the end.
  const uint32_t table = 0x80 + 24 + 224;
  PutU16(image, 0x80 + 6, 2);
  PutU32(image, table + 40 + 8, 0x2000);   // VirtualSize: 0x1000 to 0x3000
  PutU32(image, table + 40 + 12, 0x1000);  // VirtualAddress
  PutU32(image, table + 40 + 16, 0x2000);  // SizeOfRawData
  PutU32(image, table + 40 + 20, static_cast<uint32_t>(image.size()));
  PutU32(image, 0x80 + 24 + 56, 0x3000);   // SizeOfImage
  image.insert(image.end(), second.begin(), second.end());

  MemorySource source(image);
  const PeHeaders headers = ReadPeHeaders(source);
  ASSERT_TRUE(headers.Complete());
  for (const bool names : {false, true}) {
    SCOPED_TRACE(names ? "with the exported names" : "without them");
    ExportNames exported;
    const ImageDeps deps = ReadImageDeps(source, headers, false, names ? &exported : nullptr);
    ASSERT_EQ(deps.libraries.size(), 1u);
    EXPECT_EQ(deps.Name(deps.libraries[0].name), good);
    EXPECT_EQ(deps.ordinal_count, 1u);
    EXPECT_EQ(deps.damage, 0);
    if (names) EXPECT_EQ(exported.size(), 1u);
  }
}

TEST(DirectoryReaders, DamagedMetadata) {
  Bytes bytes = test::ReadFileBytes(kParts + "/net_program.exe");
  MemorySource source(bytes);
  const PeHeaders headers = ReadPeHeaders(source);
  uint32_t root = 0;
  ASSERT_TRUE(headers.sections.ReadRvaU32(source, headers.DataDirectory[kClrDirectory].VirtualAddress + 8, root));
  // The root's file offset: the section that holds it, found by hand.
  uint64_t offset = 0;
  for (const SectionHeader& section : headers.sections.Sections()) {
    if (root >= section.VirtualAddress && root < section.VirtualAddress + section.SizeOfRawData) {
      offset = section.PointerToRawData + (root - section.VirtualAddress);
    }
  }
  ASSERT_NE(offset, 0u);
  ASSERT_EQ(bytes[offset], 'B');
  Bytes signature = bytes;
  signature[offset] = 'X';
  EXPECT_EQ(ReadAll(signature).references, DirectoryRead::kDamaged);
  Bytes version = bytes;
  PutU32(version, offset + 12, 0x10000);  // a version string longer than any
  EXPECT_EQ(ReadAll(version).references, DirectoryRead::kDamaged);
}

}  // namespace
}  // namespace torvane
