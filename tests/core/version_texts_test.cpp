// The version resource's texts on images built by windres, and on the same
// resource cut short and forged.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "core/pe/version_info.h"
#include "pe_builder.h"
#include "test_images.h"

namespace torvane {
namespace {

using test::Bytes;

std::optional<VersionTexts> TextsOf(const Bytes& bytes) {
  MemorySource source(bytes);
  return ReadVersionTexts(source, ReadPeHeaders(source));
}

const Bytes& TextsImage() {
  static const Bytes image = test::ReadFileBytes(std::string(TORVANE_HARDENING_IMAGES) + "/texts.dll");
  return image;
}

TEST(VersionTexts, RealImages) {
  // The translation table names the Chinese table, the second of two.
  const auto texts = TextsOf(TextsImage());
  ASSERT_TRUE(texts.has_value());
  EXPECT_EQ(texts->company_name, "托文工作室");
  EXPECT_EQ(texts->file_description, "Texts test library");
  EXPECT_EQ(texts->product_name, "Torvane 🚀 suite");
  EXPECT_EQ(texts->product_version, "1.2-beta");
  EXPECT_EQ(texts->original_filename, "Texts.DLL");
  EXPECT_EQ(texts->internal_name, "texts");
  EXPECT_EQ(texts->legal_copyright, "© 2026 Test");

  const auto one_table = TextsOf(test::ReadFileBytes(std::string(TORVANE_IMAGES) + "/lib64.dll"));
  ASSERT_TRUE(one_table.has_value());
  EXPECT_EQ(one_table->file_description, "Torvane test image");
  EXPECT_EQ(one_table->company_name, "");

  EXPECT_FALSE(TextsOf(test::ReadFileBytes(std::string(TORVANE_IMAGES) + "/noversion.exe")).has_value());
}

TEST(VersionTexts, KeysAsWindowsMatchesThem) {
  const auto texts = TextsOf(test::ReadFileBytes(std::string(TORVANE_HARDENING_IMAGES) + "/keys.dll"));
  ASSERT_TRUE(texts.has_value());
  EXPECT_EQ(texts->company_name, "Lower Case Ltd");
  EXPECT_EQ(texts->product_name, "Upper Case Suite");
  // The first FileDescription is empty, and Windows gives that one.
  EXPECT_EQ(texts->file_description, "");
}

// Where the resource lies in the file: its data is what the cases below cut and forge.
size_t ResourceOffset(const Bytes& image) {
  MemorySource source(image);
  const PeHeaders headers = ReadPeHeaders(source);
  return static_cast<size_t>(
      headers.sections.FileOffset(headers.DataDirectory[kResourceDirectory].VirtualAddress, 1).value_or(0));
}

// Cut anywhere in the resource section, the image gives no texts or some of
// them, never bytes from past the cut.
TEST(VersionTexts, EveryTruncationIsSafe) {
  const Bytes& image = TextsImage();
  const size_t resources = ResourceOffset(image);
  ASSERT_NE(resources, 0u);
  for (size_t size = resources; size < std::min(image.size(), resources + 4096); ++size) {
    const Bytes cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size));
    const auto texts = TextsOf(cut);
    if (texts) EXPECT_NE(texts->company_name, "Wrong Table Ltd") << size;
  }
}

// Every 16-bit word of the resource set to values a forger would choose: no
// read past the resource, no endless walk, texts no longer than the cap.
TEST(VersionTexts, ForgedLengths) {
  const Bytes& image = TextsImage();
  const size_t resources = ResourceOffset(image);
  ASSERT_NE(resources, 0u);
  for (size_t at = resources; at + 2 <= std::min(image.size(), resources + 2048); at += 2) {
    for (const uint16_t value : {uint16_t{0}, uint16_t{1}, uint16_t{6}, uint16_t{0xFFFF}}) {
      Bytes forged = image;
      test::PutU16(forged, at, value);
      const auto texts = TextsOf(forged);
      if (texts) EXPECT_LE(texts->product_name.size(), 4u * 1024) << at;
    }
  }
}

TEST(VersionTexts, RenamedFromOriginal) {
  const struct {
    const char* name;
    const char* original;
    bool renamed;
  } cases[] = {
      {"texts.dll", "Texts.DLL", false},
      {"sub/Texts.dll", "texts.dll", false},
      {"kernel32.dll.mui", "kernel32.dll", false},
      {"kernel32.dll", "kernel32.dll.mui", false},
      {"svch0st.exe", "svchost.exe", true},
      {"invoice.pdf.exe", "setup.exe", true},
      {"anything.dll", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RenamedFromOriginal(c.name, c.original), c.renamed) << c.name << " / " << c.original;
  }
}

}  // namespace
}  // namespace torvane
