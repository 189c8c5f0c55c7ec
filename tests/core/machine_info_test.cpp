// Machine details on images built by mingw-w64, LLVM and Mono, on the few cases
// no toolchain here writes, and on damaged headers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/pe/image_kind.h"
#include "core/pe/machine_info.h"
#include "pe_builder.h"

namespace torvane {
namespace {

using test::Bytes;
using test::PutU16;
using test::PutU32;

// A file that cannot be opened yields an empty result rather than an error, so callers check for
// emptiness before they index into the bytes.
Bytes ReadImage(const char* name) {
  std::ifstream in(std::filesystem::path(TORVANE_MACHINE_IMAGES) / name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

MachineDetails DetailsOf(const Bytes& bytes) {
  MemorySource source(bytes);
  return ReadMachineDetails(source);
}

// Assembles the little-endian offset of the PE header from the four bytes at 0x3C. There is no
// bounds check: the image needs at least 64 bytes, and the field must still hold its real value,
// so helpers built on this run before any edit to it.
uint32_t PeOffset(const Bytes& b) {
  return static_cast<uint32_t>(b[0x3C] | b[0x3D] << 8 | b[0x3E] << 16 | b[0x3F] << 24);
}

// The header fields the damaged and the hand-edited cases change.
size_t MachineAt(const Bytes& b) { return PeOffset(b) + 4; }
// The 4-byte signature and the 2-byte machine field come first, which puts the section count at 6.
size_t SectionCountAt(const Bytes& b) { return PeOffset(b) + 6; }
// The optional header follows the 4-byte signature and the 20-byte file header, hence 24.
size_t OptionalAt(const Bytes& b) { return PeOffset(b) + 24; }
// The position depends on the magic, 0x020B stored low byte first for PE32+. Its four stack and
// heap sizes are 8 bytes wide instead of 4, so the directory count moves from 92 to 92 + 16 = 108.
size_t DirectoryCountAt(const Bytes& b) {
  const bool plus = b[OptionalAt(b)] == 0x0B && b[OptionalAt(b) + 1] == 0x02;
  return OptionalAt(b) + (plus ? 108 : 92);
}

// The top byte is widened to unsigned before its shift, because a value of 0x80 or more shifted by
// 24 would not fit a signed int. The other three bytes reach at most 0xFFFFFF and need no such
// care.
uint32_t U32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

// The section header that holds a PE32 image's CLR header, and the CLR header's
// file offset: where the .NET cases below edit.
struct ClrPlace {
  // File offset of the 40-byte section header, kept so that a test can change the section's raw
  // size or read its raw data pointer.
  size_t section_header;
  size_t header;
};
// Turns the CLR directory's address into a file offset by way of the section table. With an
// address of 0x2008, a section at 0x2000 and its raw data at file offset 0x200, the result is
// 0x200 + 8 = 0x208. It reads the directory at the PE32 position, so it must not be used on a
// PE32+ image.
ClrPlace FindClr(const Bytes& b) {
  // In PE32 the data directories start at 96 and take 8 bytes each, so entry 14, the CLR header,
  // is at 96 + 112 = 208.
  const uint32_t rva = U32(b, OptionalAt(b) + 96 + 14 * 8);
  // The section table starts where the optional header ends by its own stated size, so that size
  // is read from the file header and not assumed.
  const size_t optional_size = static_cast<size_t>(b[PeOffset(b) + 20] | b[PeOffset(b) + 21] << 8);
  // Only the low byte of the count is read, which is enough for images with up to 255 sections.
  const size_t sections = b[SectionCountAt(b)];
  for (size_t i = 0; i < sections; ++i) {
    const size_t header = OptionalAt(b) + optional_size + i * 40;
    const uint32_t va = U32(b, header + 12), raw_size = U32(b, header + 16);
    // The lower bound is tested first, so the unsigned subtraction cannot wrap. The raw size sets
    // the upper bound because the header must have bytes in the file to be edited.
    if (rva >= va && rva - va < raw_size) return {header, U32(b, header + 20) + (rva - va)};
  }
  // This marks the test as failed but does not stop it. The zeros only give the caller something
  // to return with, not a usable place.
  ADD_FAILURE() << "no CLR header";
  return {0, 0};
}

// One row of wanted results. An empty string is itself an expectation: that name must come out
// empty, as the .NET name does for native images.
struct Expected {
  const char* format;
  const char* machine;
  const char* subsystem;
  const char* dotnet;
  bool dll;
  // The full display line. For a DLL it ends in "DLL" in place of the subsystem, so the subsystem
  // field above is checked separately.
  const char* text;
};

// Uses non-fatal checks throughout, so one wrong field does not hide the others, and each message
// carries the case name.
void ExpectDetails(const MachineDetails& d, const Expected& e, const std::string& name) {
  EXPECT_EQ(FormatName(d.format), e.format) << name;
  EXPECT_EQ(MachineName(d), e.machine) << name;
  EXPECT_EQ(SubsystemName(d.subsystem), e.subsystem) << name;
  EXPECT_EQ(DotNetName(d.dotnet), e.dotnet) << name;
  EXPECT_EQ(d.is_dll, e.dll) << name;
  EXPECT_EQ(MachineDetailsText(d), e.text) << name;
}

// An AnyCPU image has the same format and machine as a plain x86 one, PE32 and x86, so only the
// .NET field and the text tell them apart.
TEST(MachineDetails, ToolchainImages) {
  const struct {
    const char* name;
    Expected expected;
  } cases[] = {
      {"x86_console.exe", {"PE32", "x86", "console", "", false, "x86 · PE32 · 控制台"}},
      {"x86_gui.exe", {"PE32", "x86", "gui", "", false, "x86 · PE32 · 图形界面"}},
      {"x86.dll", {"PE32", "x86", "console", "", true, "x86 · PE32 · DLL"}},
      {"x64_console.exe", {"PE32+", "x64", "console", "", false, "x64 · PE32+ · 控制台"}},
      {"x64_gui.exe", {"PE32+", "x64", "gui", "", false, "x64 · PE32+ · 图形界面"}},
      {"x64.dll", {"PE32+", "x64", "console", "", true, "x64 · PE32+ · DLL"}},
      {"arm64_console.exe", {"PE32+", "arm64", "console", "", false, "ARM64 · PE32+ · 控制台"}},
      {"arm64.dll", {"PE32+", "arm64", "gui", "", true, "ARM64 · PE32+ · DLL"}},
      {"arm_console.exe", {"PE32", "arm", "console", "", false, "ARM · PE32 · 控制台"}},
      {"efi_x64.efi",
       {"PE32+", "x64", "efi-application", "", false, "x64 · PE32+ · EFI 应用"}},
      // A load configuration alone, without the CHPE pointer, changes nothing.
      {"loadcfg_x64.dll", {"PE32+", "x64", "gui", "", true, "x64 · PE32+ · DLL"}},
      {"chpe_x64.dll", {"PE32+", "arm64ec", "gui", "", true, "ARM64EC · PE32+ · DLL"}},
      {"chpe_arm64.dll", {"PE32+", "arm64x", "gui", "", true, "ARM64X · PE32+ · DLL"}},
      {"net_anycpu.exe",
       {"PE32", "x86", "console", "anycpu", false, ".NET AnyCPU · 可在64位进程运行 · 控制台"}},
      {"net_anycpu.dll",
       {"PE32", "x86", "console", "anycpu", true, ".NET AnyCPU · 可在64位进程运行 · DLL"}},
      {"net_anycpu_gui.exe",
       {"PE32", "x86", "gui", "anycpu", false, ".NET AnyCPU · 可在64位进程运行 · 图形界面"}},
      {"net_anycpu32.exe",
       {"PE32", "x86", "console", "anycpu-32bit-preferred", false,
        ".NET AnyCPU 32位优先 · 以32位进程运行 · 控制台"}},
      {"net_x86.exe",
       {"PE32", "x86", "console", "x86", false, ".NET x86 · 仅32位进程 · 控制台"}},
      {"net_x64.exe", {"PE32+", "x64", "console", "x64", false, ".NET x64 · 控制台"}},
      {"net_arm.exe", {"PE32", "arm", "console", "arm", false, ".NET ARM · 控制台"}},
      {"net_itanium.exe", {"PE32+", "ia64", "console", "ia64", false, ".NET IA-64 · 控制台"}},
  };
  for (const auto& c : cases) {
    const Bytes bytes = ReadImage(c.name);
    // Stops the test when an image is missing. Without this, the empty bytes would be read as a
    // non-executable and show up as a string of misleading mismatches.
    ASSERT_FALSE(bytes.empty()) << c.name;
    ExpectDetails(DetailsOf(bytes), c.expected, c.name);
  }
}

// What no toolchain here writes: real images with one header field changed.
TEST(MachineDetails, EditedMachines) {
  // The .NET rows keep the CLR header of their base image, so the .NET name has to follow the new
  // machine value. An unnamed machine appears as lower-case hex in the machine name and upper-case
  // hex in the text.
  const struct {
    const char* name;
    const char* base;
    uint16_t machine;
    Expected expected;
  } cases[] = {
      {"native IA-64", "x64_console.exe", 0x0200,
       {"PE32+", "ia64", "console", "", false, "IA-64 · PE32+ · 控制台"}},
      {"ARM without Thumb-2", "x86_console.exe", 0x01C2,
       {"PE32", "0x01c2", "console", "", false, "机器 0x01C2 · PE32 · 控制台"}},
      {".NET ARM64", "net_x64.exe", 0xAA64,
       {"PE32+", "arm64", "console", "arm64", false, ".NET ARM64 · 控制台"}},
      {".NET on an odd machine", "net_x64.exe", 0xFD1D,
       {"PE32+", "0xfd1d", "console", "other", false, ".NET 机器 0xFD1D · 控制台"}},
  };
  for (const auto& c : cases) {
    Bytes bytes = ReadImage(c.base);
    ASSERT_FALSE(bytes.empty()) << c.name;
    PutU16(bytes, MachineAt(bytes), c.machine);
    ExpectDetails(DetailsOf(bytes), c.expected, c.name);
  }
}

// The CLR header's flags as no compiler here combines them: 32BITPREFERRED
// counts only together with 32BITREQUIRED, and without ILONLY the image is mixed.
TEST(MachineDetails, EditedClrFlags) {
  const struct {
    const char* name;
    // Replaces the whole flags field, so nothing of the base image's flags remains. Bit 0x1 is
    // ILONLY, 0x2 is 32BITREQUIRED and 0x20000 is 32BITPREFERRED; 0x20003 therefore sets all
    // three.
    uint32_t flags;
    const char* dotnet;
  } cases[] = {
      {"IL only", 0x00001, "anycpu"},
      {"IL only, 32-bit preferred alone", 0x20001, "anycpu"},
      {"IL only, 32-bit required", 0x00003, "x86"},
      {"IL only, required and preferred", 0x20003, "anycpu-32bit-preferred"},
      {"mixed, 32-bit preferred", 0x20000, "x86"},
  };
  for (const auto& c : cases) {
    Bytes bytes = ReadImage("net_anycpu.exe");
    ASSERT_FALSE(bytes.empty()) << c.name;
    // The flags follow the CLR header's 4-byte size, two 2-byte version numbers and the 8-byte
    // metadata directory: 4 + 4 + 8 = 16.
    PutU32(bytes, FindClr(bytes).header + 16, c.flags);
    EXPECT_EQ(DotNetName(DetailsOf(bytes).dotnet), c.dotnet) << c.name;
  }
}

// Headers before PE: no toolchain here writes DOS, NE, LE or LX programs.
Bytes OldImage(uint32_t new_header, const char* signature, uint16_t ne_flags = 0) {
  // Builds a zeroed 128-byte image with the MZ mark and the pointer at 0x3C. A null signature
  // leaves it at that, which makes a plain DOS program.
  Bytes b(0x80, 0);
  b[0] = 'M';
  b[1] = 'Z';
  PutU32(b, 0x3C, new_header);
  // The block needs 16 bytes to cover the signature and the flags at 0x0C. A header at 0x40 ends
  // at 0x50 and fits into 0x80; one at 0x10000 would be written outside the buffer.
  if (signature != nullptr && new_header + 0x10 <= b.size()) {
    b[new_header] = static_cast<uint8_t>(signature[0]);
    b[new_header + 1] = static_cast<uint8_t>(signature[1]);
    // In an NE header the flags lie at 0x0C, and 0x8000 there marks a library. The LE and LX cases
    // leave it at zero.
    PutU16(b, new_header + 0x0C, ne_flags);
  }
  return b;
}

TEST(MachineDetails, OlderFormats) {
  const struct {
    const char* name;
    Bytes bytes;
    Expected expected;
  } cases[] = {
      {"DOS program", OldImage(0, nullptr), {"MZ", "", "", "", false, "DOS"}},
      {"DOS program, pointer past the end", OldImage(0x10000, nullptr),
       {"MZ", "", "", "", false, "DOS"}},
      {"16-bit program", OldImage(0x40, "NE"), {"NE", "", "", "", false, "16位 · NE"}},
      {"16-bit library", OldImage(0x40, "NE", 0x8000), {"NE", "", "", "", true, "16位 · NE · DLL"}},
      {"VxD", OldImage(0x40, "LE"), {"LE", "", "", "", false, "LE"}},
      {"OS/2 program", OldImage(0x40, "LX"), {"LX", "", "", "", false, "LX"}},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, {"", "", "", "", false, "非可执行映像"}},
      {"empty", Bytes{}, {"", "", "", "", false, "非可执行映像"}},
  };
  // No check for empty bytes here: the images are built in memory, and the empty one is a case of
  // its own.
  for (const auto& c : cases) ExpectDetails(DetailsOf(c.bytes), c.expected, c.name);
}

// Each edit breaks one thing in a good image, and the expected row shows how much is still
// reported. The far pointer 0xFFFFFFFC is chosen close to the 32-bit limit: adding the 4-byte
// signature to it in 32 bits gives 0. The directory cases sit on either side of an index: 14
// directories are entries 0 to 13, so entry 14 needs a count of 15.
TEST(MachineDetails, DamagedHeaders) {
  using Edit = void (*)(Bytes&);
  const struct {
    const char* name;
    const char* base;
    // The lambdas capture nothing, so they convert to this plain function pointer. They locate
    // fields from the bytes they are given.
    Edit edit;
    Expected expected;
  } cases[] = {
      {"pointer to the new header far out", "x64_console.exe",
       [](Bytes& b) { PutU32(b, 0x3C, 0xFFFFFFFC); }, {"MZ", "", "", "", false, "DOS"}},
      {"file ends inside the file header", "x64_console.exe",
       [](Bytes& b) { b.resize(PeOffset(b) + 10); }, {"MZ", "", "", "", false, "DOS"}},
      {"no optional header", "x64_console.exe",
       [](Bytes& b) { PutU16(b, PeOffset(b) + 20, 0); }, {"PE", "x64", "", "", false, "x64 · PE"}},
      {"unknown optional header", "x64_console.exe",
       [](Bytes& b) { PutU16(b, OptionalAt(b), 0x107); }, {"PE", "x64", "", "", false, "x64 · PE"}},
      // More sections than the loader takes: the CLR header is not looked for,
      // though the file is long enough to hold the whole table.
      {"97 sections", "net_anycpu.exe",
       [](Bytes& b) {
         PutU16(b, SectionCountAt(b), 97);
         // 97 headers of 40 bytes take 3880 bytes, well within this length, so the count alone is
         // what rules the table out.
         b.resize(16384);
       },
       {"PE32", "x86", "console", "", false, "x86 · PE32 · 控制台"}},
      {"96 sections", "net_anycpu.exe",
       [](Bytes& b) {
         // The highest count still accepted. The entries beyond the real sections are just
         // whatever bytes follow the table, and the CLR header must be found all the same.
         PutU16(b, SectionCountAt(b), 96);
         b.resize(16384);
       },
       {"PE32", "x86", "console", "anycpu", false, ".NET AnyCPU · 可在64位进程运行 · 控制台"}},
      {"65535 sections", "chpe_x64.dll", [](Bytes& b) { PutU16(b, SectionCountAt(b), 0xFFFF); },
       {"PE32+", "x64", "gui", "", true, "x64 · PE32+ · DLL"}},
      // A mixed assembly holds x86 code, whatever else the flags say.
      {"mixed assembly", "net_anycpu.exe",
       [](Bytes& b) { PutU32(b, FindClr(b).header + 16, 0); },
       {"PE32", "x86", "console", "x86", false, ".NET x86 · 仅32位进程 · 控制台"}},
      // The CLR header lies where the section has no bytes in the file.
      {"CLR header past the section's file bytes", "net_anycpu.exe",
       [](Bytes& b) {
         // Looked up before the edit, since afterwards the section no longer covers the CLR header
         // and the search would fail.
         const ClrPlace clr = FindClr(b);
         // Shrinks the raw size to the distance between the section's start and the CLR header.
         // With the header at 0x208 and raw data at 0x200 the size becomes 8, covering offsets 0
         // to 7, so the header begins exactly one byte too late.
         PutU32(b, clr.section_header + 16,
                static_cast<uint32_t>(clr.header - U32(b, clr.section_header + 20)));
       },
       {"PE32", "x86", "console", "", false, "x86 · PE32 · 控制台"}},
      // Data directories the header does not count are not there.
      {"14 directories: no CLR header", "net_anycpu.exe",
       [](Bytes& b) { PutU32(b, DirectoryCountAt(b), 14); },
       {"PE32", "x86", "console", "", false, "x86 · PE32 · 控制台"}},
      {"15 directories: CLR header", "net_anycpu.exe",
       [](Bytes& b) { PutU32(b, DirectoryCountAt(b), 15); },
       {"PE32", "x86", "console", "anycpu", false, ".NET AnyCPU · 可在64位进程运行 · 控制台"}},
      {"10 directories: no load configuration", "chpe_arm64.dll",
       [](Bytes& b) { PutU32(b, DirectoryCountAt(b), 10); },
       {"PE32+", "arm64", "gui", "", true, "ARM64 · PE32+ · DLL"}},
      // A CHPE pointer that lies outside the image marks nothing.
      {"CHPE pointer beyond the image", "chpe_x64.dll",
       [](Bytes& b) { PutU32(b, OptionalAt(b) + 56, 0x1000); },
       {"PE32+", "x64", "gui", "", true, "x64 · PE32+ · DLL"}},
  };
  for (const auto& c : cases) {
    Bytes bytes = ReadImage(c.base);
    ASSERT_FALSE(bytes.empty()) << c.name;
    // Works on a copy read anew for each case, so edits do not add up.
    c.edit(bytes);
    ExpectDetails(DetailsOf(bytes), c.expected, c.name);
  }
}

// Every cut of a real image is read without a fault (the sanitizer build checks
// the reads) and never claims a machine or a .NET flavour the image does not have.
TEST(MachineDetails, EveryTruncation) {
  const struct {
    const char* name;
    // The machine named by the file header alone. A cut can keep that header and lose the load
    // configuration, so the ARM64EC image may then be reported as x64.
    Machine header_machine;
  } cases[] = {{"chpe_x64.dll", Machine::kX64}, {"net_anycpu.exe", Machine::kX86}};
  for (const auto& c : cases) {
    const Bytes whole = ReadImage(c.name);
    ASSERT_FALSE(whole.empty()) << c.name;
    const MachineDetails full = DetailsOf(whole);
    // Starts at zero bytes and stops one short of the whole image, which was read above as the
    // reference.
    for (size_t size = 0; size < whole.size(); ++size) {
      // Each cut gets a buffer of its own. A view into the whole image would let a read past the
      // cut land in valid memory, where the sanitizer could not see it.
      const MachineDetails cut =
          DetailsOf(Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(size)));
      EXPECT_TRUE(cut.machine == Machine::kNone || cut.machine == c.header_machine ||
                  cut.machine == full.machine)
          << c.name << " cut at " << size;
      // A cut may lose the .NET flavour but not turn it into another one, such as x86 for AnyCPU.
      EXPECT_TRUE(cut.dotnet == DotNet::kNone || cut.dotnet == full.dotnet)
          << c.name << " cut at " << size;
    }
  }
}

TEST(Expectation, Parse) {
  EXPECT_EQ(ParseExpectation("32"), Expectation::k32);
  EXPECT_EQ(ParseExpectation("64"), Expectation::k64);
  EXPECT_EQ(ParseExpectation("x86"), Expectation::kX86);
  EXPECT_EQ(ParseExpectation("x64"), Expectation::kX64);
  EXPECT_EQ(ParseExpectation("arm64"), Expectation::kArm64);
  // Only the exact spelling counts: other case, other names for a machine, a suffix or a trailing
  // space are all refused.
  for (const char* text : {"", "X64", "amd64", "arm", "32位", "64 "}) {
    EXPECT_EQ(ParseExpectation(text), std::nullopt) << text;
  }
}

TEST(Expectation, Matches) {
  // Y: the file passes `--expect`; the columns are 32, 64, x86, x64, arm64.
  const struct {
    const char* name;
    // One character for each column, in the order of the array below; "Y.Y.." passes 32 and x86
    // only. A new column needs a character in every row.
    const char* matches;
  } cases[] = {
      {"x86_console.exe", "Y.Y.."},
      {"x64.dll", ".Y.Y."},
      {"arm64.dll", ".Y..Y"},      // 64位 by the byte search, not x64
      {"chpe_arm64.dll", ".Y..Y"}, // ARM64X loads in ARM64 processes
      {"chpe_x64.dll", ".Y..."},   // ARM64EC loads in neither x64 nor ARM64 processes
      {"arm_console.exe", "....."},
      {"net_anycpu.exe", "YYYYY"},
      {"net_anycpu.dll", "YYYYY"},
      {"net_anycpu32.exe", "Y.Y.."},
      {"net_x86.exe", "Y.Y.."},
      {"net_x64.exe", ".Y.Y."},
      {"net_itanium.exe", "....."},
  };
  const Expectation columns[] = {Expectation::k32, Expectation::k64, Expectation::kX86,
                                 Expectation::kX64, Expectation::kArm64};
  for (const auto& c : cases) {
    const Bytes bytes = ReadImage(c.name);
    ASSERT_FALSE(bytes.empty()) << c.name;
    // The byte search sees only the start of the file. The length is capped at the file's size
    // because taking more elements than a span holds is undefined.
    const std::string_view kind =
        ScanImageKind(std::span(bytes).first(std::min(bytes.size(), kHeaderBytes)));
    const MachineDetails details = DetailsOf(bytes);
    for (size_t i = 0; i < std::size(columns); ++i) {
      // Takes both readings of the file, the byte search's kind and the parsed details.
      EXPECT_EQ(MatchesExpectation(columns[i], kind, details), c.matches[i] == 'Y')
          << c.name << " column " << i;
    }
  }
  // Whatever the machine, a file the byte search cannot place is neither 32 nor 64.
  EXPECT_FALSE(MatchesExpectation(Expectation::k32, kKindUnknown, MachineDetails{}));
  EXPECT_FALSE(MatchesExpectation(Expectation::k64, kKindUnknown, MachineDetails{}));
}

}  // namespace
}  // namespace torvane
