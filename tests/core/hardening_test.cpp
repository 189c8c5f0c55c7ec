// Build protections, link time stamps and program database paths of images
// linked by GNU ld and LLVM's linker with each protection on and off.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "core/pe/hardening.h"
#include "pe_builder.h"
#include "test_images.h"

namespace torvane {
namespace {

using test::Bytes;
using test::PutU32;

const std::string kImages = TORVANE_HARDENING_IMAGES;

Hardening HardeningOf(const Bytes& bytes) {
  MemorySource source(bytes);
  return ReadHardening(source, ReadPeHeaders(source));
}

struct Case {
  const char* image;
  bool aslr, high_entropy_va, nx, guard_cf;
  SafeSeh safe_seh;
  bool reproducible;
  const char* pdb_path;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.image; }

class HardeningCase : public ::testing::TestWithParam<Case> {};

TEST_P(HardeningCase, ReadFromTheHeaders) {
  const Case& c = GetParam();
  const Hardening h = HardeningOf(test::ReadFileBytes(kImages + "/" + c.image));
  EXPECT_TRUE(h.has_optional_header);
  EXPECT_EQ(h.Aslr(), c.aslr);
  EXPECT_EQ(h.HighEntropyVa(), c.high_entropy_va);
  EXPECT_EQ(h.Nx(), c.nx);
  EXPECT_EQ(h.GuardCf(), c.guard_cf);
  EXPECT_EQ(h.safe_seh, c.safe_seh);
  EXPECT_EQ(h.reproducible, c.reproducible);
  EXPECT_EQ(h.pdb_path, c.pdb_path);
}

INSTANTIATE_TEST_SUITE_P(
    Images, HardeningCase,
    ::testing::Values(
        // GNU ld 2.40 asks for ASLR, high-entropy ASLR (64-bit) and DEP by default.
        Case{"x64_default.exe", true, true, true, false, SafeSeh::kNotApplicable, false, ""},
        Case{"x64_plain.exe", false, false, false, false, SafeSeh::kNotApplicable, false, ""},
        // It writes no handler table: an x86 image with handlers and no SafeSEH.
        Case{"x86_default.exe", true, false, true, false, SafeSeh::kAbsent, false, ""},
        Case{"x86_noseh.exe", true, false, true, false, SafeSeh::kNoHandlers, false, ""},
        Case{"x86_safeseh.exe", true, false, true, false, SafeSeh::kTable, false, ""},
        Case{"x64_cfg.dll", true, true, true, true, SafeSeh::kNotApplicable, false, "C:\\build\\cfg.pdb"},
        Case{"x64_repro.dll", true, true, true, false, SafeSeh::kNotApplicable, true, ""}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name = info.param.image;
      for (char& c : name) {
        if (c == '.') c = '_';
      }
      return name;
    });

// A plain link stamps the time of the link: the fixtures were linked by this
// build, so no earlier than the toolchains here and no later than now.
TEST(Hardening, LinkTimeStamps) {
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  constexpr uint32_t k2023 = 1672531200;  // 2023-01-01, before either linker's release here
  for (const char* image : {"x64_default.exe", "x86_default.exe", "x64_cfg.dll"}) {
    const uint32_t stamp = HardeningOf(test::ReadFileBytes(kImages + "/" + image)).time_date_stamp;
    EXPECT_GE(stamp, k2023) << image;
    EXPECT_LE(stamp, now + 60) << image;
  }
}

// The debug directory as a hostile image writes it: a table of four billion
// entries, a record past the end, a path without its end. Nothing is read past
// the file or the caps, and what cannot be read is left empty.
TEST(Hardening, DamagedDebugDirectory) {
  const Bytes image = test::ReadFileBytes(kImages + "/x64_cfg.dll");
  MemorySource source(image);
  const PeHeaders headers = ReadPeHeaders(source);
  const DataDirectoryEntry debug = headers.DataDirectory[kDebugDirectory];
  ASSERT_NE(debug.VirtualAddress, 0u);
  const auto table = headers.sections.FileOffset(debug.VirtualAddress, 28);
  ASSERT_TRUE(table.has_value());
  const size_t directory_entry = headers.e_lfanew + 24 + 112 + 6 * 8;  // PE32+: DataDirectory[6]

  Bytes huge = image;
  PutU32(huge, directory_entry + 4, 0xFFFFFFF0u);
  EXPECT_EQ(HardeningOf(huge).pdb_path, "C:\\build\\cfg.pdb");

  Bytes past_end = image;
  PutU32(past_end, static_cast<size_t>(*table) + 24, static_cast<uint32_t>(image.size()) - 8);
  EXPECT_EQ(HardeningOf(past_end).pdb_path, "");

  // A record that says it is four gigabytes long, with no zero after its path:
  // the path is cut at the cap.
  const uint32_t record = LoadU32(image, static_cast<size_t>(*table) + 24);
  const std::string path = "C:\\build\\cfg.pdb";
  Bytes endless = image;
  PutU32(endless, static_cast<size_t>(*table) + 16, 0xFFFFFFFFu);
  ASSERT_LT(*table, record);
  for (size_t at = record + 24 + path.size(); at < endless.size() && at < record + 2048; ++at) endless[at] = 'x';
  const std::string cut = HardeningOf(endless).pdb_path;
  EXPECT_EQ(cut.substr(0, path.size() + 1), path + "x");
  EXPECT_LE(cut.size(), 1024u);
}

}  // namespace
}  // namespace torvane
