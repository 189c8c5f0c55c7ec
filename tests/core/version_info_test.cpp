// The version reader on hand-made images: what a toolchain will not produce.
#include <gtest/gtest.h>

#include "core/pe/version_info.h"
#include "pe_builder.h"

namespace torvane {
namespace {

using test::BuildImage;
using test::Bytes;
using test::ImageShape;
using test::VersionBlock;
using test::VersionBlockShape;

std::string Read(const Bytes& image) {
  MemorySource source(image);
  const auto version = ReadFileVersion(source);
  if (!version) return "none";
  return std::to_string(version->ms >> 16) + "." + std::to_string(version->ms & 0xFFFF) + "." +
         std::to_string(version->ls >> 16) + "." + std::to_string(version->ls & 0xFFFF);
}

ImageShape OneLanguage(const VersionBlockShape& block) {
  ImageShape shape;
  shape.languages.push_back({0x0409, VersionBlock(block)});
  return shape;
}

TEST(ReadFileVersion, HandMadeImages) {
  ImageShape other_section = OneLanguage({});
  other_section.data_in_other_section = true;
  ImageShape cut = OneLanguage({});
  cut.data_size_cut = 4;
  ImageShape loop = OneLanguage({});
  loop.type_points_to_root = true;
  ImageShape forged = OneLanguage({});
  forged.language_count_forged = 65535;
  ImageShape inside_sector = OneLanguage({});
  inside_sector.raw_pointer_shift = 0x10;
  ImageShape raw_short = OneLanguage({});
  raw_short.raw_size_cut = 40;
  ImageShape most_sections = OneLanguage({});
  most_sections.pad_sections = 95;
  ImageShape too_many_sections = OneLanguage({});
  too_many_sections.pad_sections = 96;
  ImageShape languages;
  languages.languages = {{0x0407, VersionBlock({.ms = 0x40000})},
                         {0x0409, VersionBlock({.ms = 0x10000})},
                         {0x0804, VersionBlock({.ms = 0x20000})}};

  const struct {
    const char* name;
    Bytes image;
    const char* version;
  } cases[] = {
      {"plain", BuildImage(OneLanguage({})), "1.2.3.4"},
      {"data in another section than the directory", BuildImage(other_section), "1.2.3.4"},
      // A key of 14 characters ends at byte 36, already on a 32-bit boundary.
      {"odd key length", BuildImage(OneLanguage({.key = u"VS_VERSION_INF"})), "1.2.3.4"},
      {"key of 16 characters", BuildImage(OneLanguage({.key = u"VS_VERSION_INFOX"})), "1.2.3.4"},
      {"value too short", BuildImage(OneLanguage({.value_length = 48})), "none"},
      {"no value", BuildImage(OneLanguage({.value_length = 0})), "none"},
      {"wrong signature", BuildImage(OneLanguage({.signature = 0xFEEF04BC})), "none"},
      {"data entry too small for the fixed block", BuildImage(cut), "none"},
      {"directory leading back to the root", BuildImage(loop), "none"},
      // Garbage read as languages may pass for a neutral one; what counts is no overrun.
      {"language count far beyond the file", BuildImage(forged), "none"},
      {"Chinese preferred over English and German", BuildImage(languages), "2.0.3.4"},
      // The section is read from the sector below its stated start, as the loader does.
      {"section start inside a sector", BuildImage(inside_sector), "1.2.3.4"},
      // Bytes past SizeOfRawData exist in the file but are zeros in the mapped image.
      {"fixed block beyond SizeOfRawData", BuildImage(raw_short), "none"},
      {"no resource at all", Bytes(64, 0), "none"},
      // The loader's limit is 96 sections: an image at the limit still has its version.
      {"96 sections", BuildImage(most_sections), "1.2.3.4"},
      {"97 sections", BuildImage(too_many_sections), "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.image), c.version) << c.name;
}

TEST(ReadFileVersion, DamagedHeadersAreRefused) {
  const Bytes good = BuildImage(OneLanguage({}));
  const struct {
    const char* name;
    size_t at;
    int width;
    uint32_t value;
  } damages[] = {
      {"PE offset far beyond the file", 0x3C, 4, 0xFFFFFFF0},
      {"PE offset at the last bytes", 0x3C, 4, static_cast<uint32_t>(good.size() - 2)},
      {"optional header of unknown kind", 0x80 + 24, 2, 0x0107},
      {"too few data directories", 0x80 + 24 + 92, 4, 2},
      {"optional header too short for the directory", 0x80 + 20, 2, 100},
      {"65535 sections", 0x80 + 6, 2, 0xFFFF},
      {"section data beyond the file", 0x80 + 24 + 224 + 20, 4, 0x7FFFFFFF},
      {"section data at the end of the offsets", 0x80 + 24 + 224 + 20, 4, 0xFFFFFE00},
      {"resource RVA in no section", 0x80 + 24 + 96 + 16, 4, 0x9000},
      {"resource RVA at the top of the address space", 0x80 + 24 + 96 + 16, 4, 0xFFFFFFF8},
  };
  for (const auto& d : damages) {
    Bytes image = good;
    if (d.width == 2) {
      test::PutU16(image, d.at, static_cast<uint16_t>(d.value));
    } else {
      test::PutU32(image, d.at, d.value);
    }
    EXPECT_EQ(Read(image), "none") << d.name;
  }
}

// Counts the reads the version reader asks for: its work per file follows them.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(const Bytes& bytes) : inner_(bytes) {}
  uint64_t Size() const override { return inner_.Size(); }
  bool ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    ++reads;
    return inner_.ReadAt(offset, out);
  }
  int reads = 0;

 private:
  MemorySource inner_;
};

TEST(ReadFileVersion, CostlyImagesEndEarly) {
  const struct {
    const char* name;
    Bytes image;
    int max_reads;
  } cases[] = {
      // 1 MB of section headers: refused once their count is read.
      {"25000 sections, directories back to the root",
       test::BuildCostlyImage(25000, 4000, 1 << 20), 10},
      {"97 sections, one more than the loader takes", test::BuildCostlyImage(97, 4000, 0), 10},
      // The walk stops where the type leads back to the root, before the 4000 entries.
      {"96 sections, directories back to the root", test::BuildCostlyImage(96, 4000, 0), 140},
      // One budget of entries for the whole walk, not one per directory.
      {"96 sections, three directories of 4000 entries", test::BuildLongWalkImage(96, 4000), 4300},
  };
  for (const auto& c : cases) {
    CountingSource source(c.image);
    EXPECT_FALSE(ReadFileVersion(source).has_value()) << c.name;
    EXPECT_LE(source.reads, c.max_reads) << c.name;
  }
}

TEST(ReadFileVersion, EveryTruncationIsSafe) {
  const Bytes image = BuildImage(OneLanguage({}));
  // The image ends with the fixed block; its version words end 36 bytes before.
  const size_t needed = image.size() - 36;
  for (size_t size = 0; size < image.size(); ++size) {
    const Bytes cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_EQ(Read(cut), size < needed ? "none" : "1.2.3.4") << size;
  }
}

}  // namespace
}  // namespace torvane
