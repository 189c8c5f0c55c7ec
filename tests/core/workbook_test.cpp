// The workbook's cell texts and the values read back from the table's texts.
#include <gtest/gtest.h>

#include "core/export/export_workbook.h"

namespace torvane {
namespace {

TEST(Workbook, TextsAreValidUtf8ForXml) {
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"Chinese and emoji stay", "中文😀.dll", "中文😀.dll"},
      {"tab and line breaks become blanks", "a\tb\r\nc", "a b  c"},
      {"bytes that are not UTF-8", "bad\xff\xfe.dll", "bad\uFFFD\uFFFD.dll"},
      {"a sequence cut short", "x\xe6\x96", "x\uFFFD\uFFFD"},
      {"an overlong form", "\xc0\xaf", "\uFFFD\uFFFD"},
      {"a surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"control characters XML forbids", std::string("a\x01" "b\x1f", 4), "a\uFFFDb\uFFFD"},
      {"U+FFFF", "\xef\xbf\xbf", "\uFFFD"},
      {"formula-like text is kept as it is", "=1+1.dll", "=1+1.dll"},
  };
  for (const auto& c : cases) EXPECT_EQ(WorkbookText(c.in), c.out) << c.name;
}

TEST(Workbook, TimesReadBackFromTheirText) {
  const auto t = ParseTimeText("2026-02-28 04:00:09");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->year, 2026);
  EXPECT_EQ(t->month, 2);
  EXPECT_EQ(t->day, 28);
  EXPECT_EQ(t->hour, 4);
  EXPECT_EQ(t->minute, 0);
  EXPECT_EQ(t->second, 9);
  for (const char* text : {"", "2026-02-28", "2026-02-28 4:00:09", "2026-13-01 00:00:00",
                           "1601-01-01 08:00:00", "2026-02-28 04:00:09 ", "２026-02-28 04:00:09"}) {
    EXPECT_FALSE(ParseTimeText(text)) << text;
  }
}

TEST(Workbook, ByteCountsReadBackFromTheSizeText) {
  const struct {
    const char* text;
    std::optional<uint64_t> count;
  } cases[] = {
      {"0 B (0)", 0},
      {"15.00 KB (15360)", 15360},
      {"4.000 GB (4294967295)", 4294967295u},
      {"16.000 GB (17179869184)", 17179869184u},
      {"", std::nullopt},
      {"15.00 KB", std::nullopt},
      {"()", std::nullopt},
      {"x (12a)", std::nullopt},
      {"x (99999999999999999999)", std::nullopt},  // beyond 64 bits
  };
  for (const auto& c : cases) EXPECT_EQ(ParseByteCount(c.text), c.count) << c.text;
}

}  // namespace
}  // namespace torvane
