// The one header parse: every field against GNU objdump's reading of the same
// real images, and each kind of damage with what it leaves readable.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iomanip>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/pe/pe_headers.h"
#include "pe_builder.h"
#include "test_images.h"

namespace torvane {
namespace {

using test::Bytes;
using test::PutU16;
using test::PutU32;
using test::PeOffsetOf;
using test::Run;

// The source ends with this call, while the tests go on reading the returned headers.
PeHeaders HeadersOf(const Bytes& bytes) {
  MemorySource source(bytes);
  return ReadPeHeaders(source);
}

// What objdump -p prints, line by line: the words after the first, keyed by the
// first ("Entry" lines by "Entry N").
using ObjdumpFields = std::map<std::string, std::vector<std::string>>;

// Splits on white space, so a "Magic 020b (PE32+)" line gives the key "Magic" with two words.
// Lines of fewer than two words are dropped. Errors are discarded, so an image objdump cannot read
// yields few or no fields, which the caller takes as a reason to skip it.
ObjdumpFields ReadObjdumpFields(const std::string& path) {
  ObjdumpFields fields;
  std::istringstream lines(Run(std::string(TORVANE_OBJDUMP) + " -p '" + path + "' 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    if (words.size() < 2) continue;
    std::string key = words[0];
    words.erase(words.begin());
    if (key == "Entry") {
      key += " " + words[0];
      words.erase(words.begin());
    }
    // The first line with a given key wins, so later parts of the dump that begin with the same
    // word cannot replace a header field.
    fields.try_emplace(key, std::move(words));
  }
  return fields;
}

struct ObjdumpSection {
  std::string name;
  uint64_t vma = 0;
  uint64_t file_offset = 0;
};

// A section's line holds index, name, size, VMA, LMA and file offset, in that order. The column
// titles also have six words or more, but "Idx" is not a number; the flag lines under each section
// fail on one of the two tests.
std::vector<ObjdumpSection> ObjdumpSections(const std::string& path) {
  std::vector<ObjdumpSection> sections;
  std::istringstream lines(Run(std::string(TORVANE_OBJDUMP) + " -h '" + path + "' 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string index, name, size, vma, lma, offset;
    if (!(words >> index >> name >> size >> vma >> lma >> offset)) continue;
    if (index.find_first_not_of("0123456789") != std::string::npos) continue;
    // The numbers are hexadecimal without a prefix, hence the explicit base.
    sections.push_back({name, std::stoull(vma, nullptr, 16), std::stoull(offset, nullptr, 16)});
  }
  return sections;
}

// Every x86 and x64 image the tests build, as objdump reads them: the headers'
// every field, the data directories and the section table.
TEST(ReadPeHeaders, AgreesWithObjdump) {
  int compared = 0;
  for (const char* folder : {TORVANE_IMAGES, TORVANE_MACHINE_IMAGES}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string path = entry.path().string();
      const std::string ending = entry.path().extension().string();
      if (ending != ".exe" && ending != ".dll" && ending != ".efi") continue;  // not the objects
      const ObjdumpFields fields = ReadObjdumpFields(path);
      if (!fields.count("Magic")) continue;  // ARM and ARM64: not a format this objdump knows
      SCOPED_TRACE(path);
      const PeHeaders h = HeadersOf(test::ReadFileBytes(path));
      ASSERT_EQ(h.problem, PeProblem::kNone);
      // A missing field reads as "?", which no formatted number equals, so it fails the comparison
      // instead of passing unnoticed.
      const auto word = [&](const std::string& key, size_t i = 0) {
        const auto it = fields.find(key);
        return it != fields.end() && i < it->second.size() ? it->second[i] : std::string("?");
      };
      // The width is a minimum: 0x20b at width 4 gives "020b", while a value too large for the
      // width comes out longer and so differs.
      const auto as_hex = [](uint64_t value, size_t width) {
        std::ostringstream out;
        out << std::hex << std::setw(static_cast<int>(width)) << std::setfill('0') << value;
        return out.str();
      };
      // objdump pads hex fields to their own width and prints versions in decimal.
      const auto expect_hex = [&](const char* key, uint64_t value) {
        EXPECT_EQ(as_hex(value, word(key).size()), word(key)) << key;
      };
      const auto expect_decimal = [&](const char* key, uint64_t value) {
        EXPECT_EQ(std::to_string(value), word(key)) << key;
      };
      // This field is printed with a prefix and without padding, unlike those that go through
      // expect_hex.
      EXPECT_EQ("0x" + as_hex(h.Characteristics, 1), word("Characteristics"));
      expect_hex("Magic", h.Magic);
      expect_decimal("MajorLinkerVersion", h.MajorLinkerVersion);
      expect_decimal("MinorLinkerVersion", h.MinorLinkerVersion);
      expect_hex("SizeOfCode", h.SizeOfCode);
      expect_hex("SizeOfInitializedData", h.SizeOfInitializedData);
      expect_hex("SizeOfUninitializedData", h.SizeOfUninitializedData);
      expect_hex("AddressOfEntryPoint", h.AddressOfEntryPoint);
      expect_hex("BaseOfCode", h.BaseOfCode);
      // PE32+ has no BaseOfData; its ImageBase takes up that space.
      if (!h.IsPe32Plus()) expect_hex("BaseOfData", h.BaseOfData);
      expect_hex("ImageBase", h.ImageBase);
      expect_hex("SectionAlignment", h.SectionAlignment);
      expect_hex("FileAlignment", h.FileAlignment);
      expect_decimal("MajorOSystemVersion", h.MajorOperatingSystemVersion);
      expect_decimal("MinorOSystemVersion", h.MinorOperatingSystemVersion);
      expect_decimal("MajorImageVersion", h.MajorImageVersion);
      expect_decimal("MinorImageVersion", h.MinorImageVersion);
      expect_decimal("MajorSubsystemVersion", h.MajorSubsystemVersion);
      expect_decimal("MinorSubsystemVersion", h.MinorSubsystemVersion);
      expect_hex("Win32Version", h.Win32VersionValue);
      expect_hex("SizeOfImage", h.SizeOfImage);
      expect_hex("SizeOfHeaders", h.SizeOfHeaders);
      expect_hex("CheckSum", h.CheckSum);
      expect_hex("Subsystem", h.Subsystem);
      expect_hex("DllCharacteristics", h.DllCharacteristics);
      expect_hex("SizeOfStackReserve", h.SizeOfStackReserve);
      expect_hex("SizeOfStackCommit", h.SizeOfStackCommit);
      expect_hex("SizeOfHeapReserve", h.SizeOfHeapReserve);
      expect_hex("SizeOfHeapCommit", h.SizeOfHeapCommit);
      expect_hex("LoaderFlags", h.LoaderFlags);
      expect_hex("NumberOfRvaAndSizes", h.NumberOfRvaAndSizes);
      for (size_t i = 0; i < kDataDirectoryCount; ++i) {
        // Directory numbers are hexadecimal too, so the eleventh is "Entry a".
        const std::string key = "Entry " + as_hex(i, 1);
        EXPECT_EQ(as_hex(h.DataDirectory[i].VirtualAddress, word(key, 0).size()), word(key, 0)) << key;
        EXPECT_EQ(as_hex(h.DataDirectory[i].Size, word(key, 1).size()), word(key, 1)) << key;
      }
      const auto sections = ObjdumpSections(path);
      // Has to stop the test on a mismatch, because the loop below indexes both lists by the same
      // number.
      ASSERT_EQ(h.sections.Sections().size(), sections.size());
      EXPECT_EQ(h.NumberOfSections, sections.size());
      for (size_t i = 0; i < sections.size(); ++i) {
        const SectionHeader& s = h.sections.Sections()[i];
        // A name of exactly eight characters fills the field and has no terminator, so the length
        // is bounded by the field's size.
        const std::string name(s.Name.data(), strnlen(s.Name.data(), s.Name.size()));
        EXPECT_EQ(name, sections[i].name.substr(0, 8));
        // objdump shows absolute addresses, whereas the header holds an RVA.
        EXPECT_EQ(h.ImageBase + s.VirtualAddress, sections[i].vma) << name;
        EXPECT_EQ(s.PointerToRawData, sections[i].file_offset) << name;
      }
      ++compared;
    }
  }
  // The mingw-w64, Mono and LLVM x64 images: 7 + 16.
  EXPECT_GE(compared, 20);
}

// Each damage stops the parse where the loader would, and leaves what was read
// before it; the fields after it stay zero.
TEST(ReadPeHeaders, DamageKeepsWhatCameBefore) {
  using Edit = void (*)(Bytes&);
  // A PE32 image is needed: the offsets edited below, such as 92 for NumberOfRvaAndSizes, are
  // those of the 32-bit optional header.
  const Bytes x86 = test::ReadFileBytes(std::string(TORVANE_MACHINE_IMAGES) + "/x86_console.exe");
  ASSERT_FALSE(x86.empty());
  const PeHeaders whole = HeadersOf(x86);
  const uint32_t pe = whole.e_lfanew;
  const size_t optional = pe + 24;
  // Each row does one kind of damage, and the rows go roughly in parse order. The sizes sit on the
  // edges: e_lfanew fills 0x3C to 0x3F, so 0x3E bytes cut it; 19 bytes are one short of a file
  // header; 97 sections are one over the limit. 96 sections pass that limit, but their 3840 bytes
  // of table cannot fit in a file of 2048.
  const struct {
    const char* name;
    // A plain function pointer, so the edits cannot capture and find the PE offset again from the
    // bytes they are given.
    Edit edit;
    PeProblem problem;
    // False for the cut file header although Machine is its first field: that header is read whole
    // or not at all.
    bool machine;    // Machine still read
    // Subsystem occupies bytes 68 and 69 of the optional header, so a file that ends after 70 of
    // them still yields it.
    bool subsystem;  // Subsystem still read
  } cases[] = {
      {"not MZ", [](Bytes& b) { b[0] = 'Z'; }, PeProblem::kNoDosHeader, false, false},
      {"too short for e_lfanew", [](Bytes& b) { b.resize(0x3E); }, PeProblem::kNoNewHeader, false,
       false},
      {"e_lfanew past the end", [](Bytes& b) { PutU32(b, 0x3C, 0xFFFFFFFC); },
       PeProblem::kNoPeSignature, false, false},
      {"cut inside the file header", [](Bytes& b) { b.resize(PeOffsetOf(b) + 4 + 19); },
       PeProblem::kFileHeaderCut, false, false},
      {"SizeOfOptionalHeader 0", [](Bytes& b) { PutU16(b, PeOffsetOf(b) + 20, 0); },
       PeProblem::kNoOptionalHeader, true, false},
      {"unknown magic", [](Bytes& b) { PutU16(b, PeOffsetOf(b) + 24, 0x107); },
       PeProblem::kUnknownMagic, true, false},
      {"optional header of 62 bytes", [](Bytes& b) { PutU16(b, PeOffsetOf(b) + 20, 62); },
       PeProblem::kOptionalHeaderShort, true, false},
      {"file ends inside the optional header", [](Bytes& b) { b.resize(PeOffsetOf(b) + 24 + 70); },
       PeProblem::kSectionTableCut, true, true},
      {"97 sections", [](Bytes& b) { PutU16(b, PeOffsetOf(b) + 6, 97); },
       PeProblem::kTooManySections, true, true},
      {"section table past the end",
       [](Bytes& b) { PutU16(b, PeOffsetOf(b) + 6, 96); b.resize(2048); },
       PeProblem::kSectionTableCut, true, true},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so damage does not add up.
    Bytes bytes = x86;
    c.edit(bytes);
    const PeHeaders h = HeadersOf(bytes);
    EXPECT_EQ(h.problem, c.problem) << c.name;
    EXPECT_EQ(h.Machine, c.machine ? whole.Machine : 0) << c.name;
    EXPECT_EQ(h.Subsystem, c.subsystem ? whole.Subsystem : 0) << c.name;
    // Holds even where the start of the table is still in the file: a table that does not fit is
    // not given in part.
    EXPECT_TRUE(h.sections.Sections().empty()) << c.name;
  }
  // A header too short for all sixteen directories has those it holds.
  Bytes short_header = x86;
  // Four bytes before the optional header lies SizeOfOptionalHeader. 96 + 3 * 8 = 120 leaves room
  // for directories 0 to 2. By the format the section table follows the stated size, so it moves
  // too, and only the directories are checked here.
  PutU16(short_header, optional - 4, 96 + 3 * 8);
  const PeHeaders h = HeadersOf(short_header);
  // The stored count is reported as it stands, not lowered to what fits.
  EXPECT_EQ(h.NumberOfRvaAndSizes, 16u);
  EXPECT_EQ(h.DataDirectory[kImportDirectory], whole.DataDirectory[kImportDirectory]);
  // Directory 3 would start at byte 120, the first one outside the shortened header.
  EXPECT_EQ(h.DataDirectory[kExceptionDirectory], DataDirectoryEntry{});
  EXPECT_EQ(h.DataDirectory[kIatDirectory], DataDirectoryEntry{});
  // Entries past NumberOfRvaAndSizes are not there, whatever the bytes hold.
  Bytes few = x86;
  // With a count of 2 only directories 0 and 1 remain: import is number 1 and stays, the IAT is
  // number 12 and goes.
  PutU32(few, optional + 92, 2);
  EXPECT_EQ(HeadersOf(few).DataDirectory[kImportDirectory], whole.DataDirectory[kImportDirectory]);
  EXPECT_EQ(HeadersOf(few).DataDirectory[kIatDirectory], DataDirectoryEntry{});
  // The undamaged image must have an IAT entry, or the two checks for an empty one would prove
  // nothing.
  EXPECT_NE(whole.DataDirectory[kIatDirectory], DataDirectoryEntry{});
}

}  // namespace
}  // namespace torvane
