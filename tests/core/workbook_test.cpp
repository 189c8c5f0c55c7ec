// The workbook's cell texts and the values read back from the table's texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/export/export_workbook.h"
#include "core/export/export_text.h"
#include "core/export/kept_rows.h"
#include "core/io/atomic_write_testing.h"
#include "core/scan/scan.h"
#include "temp_dir.h"

namespace torvane {
namespace {

TEST(Workbook, TextsAreValidUtf8ForXml) {
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"Chinese and emoji stay", "中文😀.dll", "中文😀.dll"},
      {"tab and line breaks shown as escapes", "a\tb\r\nc", "a<U+0009>b<U+000D><U+000A>c"},
      {"a direction override shown, not obeyed", "rtl\u202Elld.exe", "rtl<U+202E>lld.exe"},
      {"a line separator shown", "new\u2028line.dll", "new<U+2028>line.dll"},
      {"bytes that are not UTF-8", "bad\xff\xfe.dll", "bad\uFFFD\uFFFD.dll"},
      {"a sequence cut short", "x\xe6\x96", "x\uFFFD\uFFFD"},
      {"an overlong form", "\xc0\xaf", "\uFFFD\uFFFD"},
      {"a surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"control characters XML forbids", std::string("a\x01" "b\x1f", 4), "a<U+0001>b<U+001F>"},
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

// A spreadsheet reads the cell's 16 digits back and cuts the time to its second:
// that must give the second of the table's text, never the one before.
TEST(Workbook, TimesReadBackAsTheirExactSecond) {
  using Days = std::chrono::sys_days;
  using namespace std::chrono;
  int checked = 0;
  for (const auto date : {1900y / March / 1, 1935y / June / 17, 1970y / January / 1,
                          1999y / December / 31, 2026y / December / 15, 9999y / December / 31}) {
    const year_month_day ymd{Days{date}};
    for (int second = 0; second < 86400; ++second) {
      const DateTime t{static_cast<int>(ymd.year()), static_cast<int>(unsigned(ymd.month())),
                       static_cast<int>(unsigned(ymd.day())), second / 3600, second / 60 % 60,
                       second % 60};
      const auto value = WorkbookTimeValue(t);
      ASSERT_TRUE(value) << FormatDateTime(t);
      char text[40];
      std::snprintf(text, sizeof text, "%.16G", *value);
      const double stored = std::strtod(text, nullptr);
      const double days = std::floor(stored);
      const double seconds = (stored - days) * 86400;
      const int64_t day_count = (Days{date} - Days{1899y / December / 30}).count();
      ASSERT_EQ(static_cast<int64_t>(days), day_count) << FormatDateTime(t);
      ASSERT_EQ(static_cast<int>(seconds), second) << FormatDateTime(t) << " stored as " << text;
      ASSERT_LT(seconds - second, 0.001) << FormatDateTime(t);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 6 * 86400);
  // The first day all spreadsheets count alike, and the days they do not.
  EXPECT_EQ(WorkbookTimeValue({1900, 3, 1, 0, 0, 0}), 61.0);
  EXPECT_FALSE(WorkbookTimeValue({1900, 2, 28, 23, 59, 59}));
  EXPECT_FALSE(WorkbookTimeValue({1900, 1, 1, 8, 0, 0}));
  EXPECT_FALSE(WorkbookTimeValue({2026, 2, 30, 0, 0, 0}));
}

// Every call into the workbook library is checked: a text the format cannot
// hold fails the export with the library's words and writes nothing.
TEST(Workbook, ALibraryFailureFailsTheExport) {
  test::TempDir dir;
  ResultTable table;
  table.SetUpForScan(1);
  std::string cells[] = {"1", "a.dll", "32位", "", "", "", "1 B (1)"};
  table.SetRowCells(1, cells);
  const std::string path = dir / "book.xlsx";
  const std::string folder(40000, 'a');  // a cell holds 32,767 characters at most
  try {
    WriteWorkbook(path, table, folder, DateTime{});
    ADD_FAILURE() << "written";
  } catch (const ExportError& error) {
    EXPECT_EQ(error.path(), path);
    EXPECT_NE(std::string(error.what()).find("Cannot build the workbook: "), std::string::npos)
        << error.what();
    EXPECT_FALSE(error.reason().empty());
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The library writes straight into the export's temporary, unnamed or named;
// nothing else is left beside the workbook.
TEST(Workbook, WrittenThroughEitherTemporary) {
  for (const bool named : {false, true}) {
    testing::UseNamedTemporaries(named);
    test::TempDir dir;
    ResultTable table;
    table.SetUpForScan(1);
    std::string cells[] = {"1", "a.dll", "32位", "", "", "", "1 B (1)"};
    table.SetRowCells(1, cells);
    WriteWorkbook(dir / "book.xlsx", table, "/data", DateTime{});
    std::ifstream in(dir / "book.xlsx", std::ios::binary);
    std::string head(2, '\0');
    in.read(head.data(), 2);
    EXPECT_EQ(head, "PK") << named;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << named;
  }
  testing::UseNamedTemporaries(false);
}

// A stop during the build ends it; the file is for the caller to drop, and
// nothing stands at the path.
TEST(Workbook, AStopEndsTheBuild) {
  test::TempDir dir;
  ResultTable table;
  table.SetUpForScan(3);
  for (int row = 1; row <= 3; ++row) {
    std::string cells[] = {std::to_string(row), "a.dll", "32位", "", "", "", "1 B (1)"};
    table.SetRowCells(row, cells);
  }
  AtomicFile file;
  ASSERT_EQ(file.Open(dir / "book.xlsx", Overwrite::kNo), 0);
  StopToken stop;
  EXPECT_TRUE(BuildWorkbookInto(file, dir / "book.xlsx", TableRows(table), "/data", DateTime{}, &stop));
  stop.Request();
  EXPECT_FALSE(BuildWorkbookInto(file, dir / "book.xlsx", TableRows(table), "/data", DateTime{}, &stop));
  EXPECT_FALSE(std::filesystem::exists(dir / "book.xlsx"));
}

// The rows the command line keeps for its workbook read back as the table the
// same scan fills: names sharing folders, times a spreadsheet cannot show,
// missing values, sizes beyond 4 GiB.
TEST(KeptRows, ReadBackAsTheTableOfTheSameRows) {
  const auto file = [](std::string name, std::string kind, std::string version,
                       std::optional<int64_t> created, std::optional<int64_t> modified,
                       std::optional<uint64_t> size) {
    FileRow row;
    row.name = std::move(name);
    row.kind = std::move(kind);
    row.version = std::move(version);
    if (created) {
      row.has_created = true;
      row.created_seconds = *created;
      row.created = FileTimeCellText(*created);
    }
    if (modified) {
      row.has_modified = true;
      row.modified_seconds = *modified;
      row.modified = FileTimeCellText(*modified);
    }
    if (size) {
      row.has_size = true;
      row.size_bytes = *size;
      row.size = SizeCellText(*size);
    }
    if (!row.kind.empty()) row.details.format = ImageFormat::kPe32;
    return row;
  };
  const std::string deep(255, 'd');
  std::vector<FileRow> rows = {
      file("top.dll", "32位", "1.2.3.4", 0, 1781234567, 15360),
      file("a/b/x.dll", "64位", "", std::nullopt, -11644473601, 0),
      file("a/b/y.exe", "未知", "65535.65535.65535.65535", -1, INT64_MAX, UINT64_MAX),
      file("a/c.txt", "", "", 253402300800, 1, 5368709120),
      file(deep + "/" + deep + "/z.dll", "64位", "10.0.0.1", 1, 2, 3),
      file(deep + "/q.dll", "32位", "", std::nullopt, std::nullopt, std::nullopt),
      file("", "", "", 1, 1, 1),
      file("b\xff\tname.dll", "32位", "1.0.0.0", 5, 5, 5),
      file("made.dll", "64位", "1.0.0.0", 5, 5, 5),
  };
  // Who made it and how: after the details, on the same line.
  auto identity = std::make_shared<ImageIdentity>();
  identity->texts = VersionTexts{.company_name = "托文工作室", .product_name = "Torvane"};
  identity->hardening.has_optional_header = true;
  identity->hardening.dll_characteristics = kDllDynamicBase | kDllNxCompat;
  rows.back().identity = identity;
  KeptRows kept;
  ResultTable table;
  table.SetUpForScan(static_cast<int>(rows.size()));
  std::vector<std::string> details(rows.size() + 1);
  int number = 1;
  for (const FileRow& row : rows) {
    kept.Add(row);
    details[static_cast<size_t>(number)] = DetailsText(row);
    if (row.identity) details[static_cast<size_t>(number)] += "；" + IdentityText(*row.identity, "；");
    FileRow copy = row;
    auto cells = RowCells(number, std::move(copy));
    table.SetRowCells(number++, cells);
  }
  table.SetCell(0, 7, "7");  // the row of the empty name still counts
  using Visited = std::vector<std::pair<std::array<std::string, 7>, std::string>>;
  const auto visit_all = [](const WorkbookRows& source) {
    Visited visited;
    source.ForEach([&](const std::array<std::string, 7>& cells, const std::string& text) {
      visited.emplace_back(cells, text);
      return true;
    });
    return visited;
  };
  const Visited want = visit_all(TableRows(table, details));
  ASSERT_EQ(want.size(), rows.size());
  EXPECT_EQ(visit_all(kept), want);
  EXPECT_EQ(visit_all(kept), want);  // and again: the writer reads twice
  EXPECT_EQ(want.back().second, DetailsText(rows.back()) + "；公司：托文工作室；产品：Torvane；防护：ASLR · DEP");
  EXPECT_EQ(kept.Count(), rows.size());
  // The deep folder is held once, not once per file in it.
  EXPECT_LT(kept.HeldBytes(), 2 * deep.size() + 400);
}

}  // namespace
}  // namespace torvane
