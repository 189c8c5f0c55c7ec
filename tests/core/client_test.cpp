// The exports as users meet them: LibreOffice and Gnumeric read them back, cell by cell.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <iconv.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "core/export/export_file.h"
#include "core/export/export_workbook_testing.h"
#include "core/export/export_workbook.h"
#include "core/scan/inspect.h"
#include "core/export/open_export.h"
#include "temp_dir.h"

extern char** environ;

namespace torvane {
namespace {

using test::TempDir;

// Names that spreadsheets like to reinterpret, and bytes that are not UTF-8.
// The workbook format reads "_xHHHH_" in a text as the character HHHH.
const std::string kNames[] = {
    "中文程序.exe", "😀.dll", "a,b.dll", "a;b.dll",  "\"引号.dll", "\"q\"",  "say\"hi\".dll",
    "=1+1.dll",     "00123",  "3-4",     "1e5",      " lead.dll",   "bad\xff\xfe.dll",
    "a_x000D_b.dll", "a_x0009_b.dll", "a_x005F_b.dll", "a_xD83D_b.dll", "_x00e9__X0041_.dll",
};

// Runs a program to its end with its output discarded; its exit status.
int RunToEnd(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Cell {
  std::string text;
  bool quoted = false;  // LibreOffice quotes text cells only, so this tells text from values
};
using Sheet = std::vector<std::vector<Cell>>;

// Tab-separated lines; with `quoted`, a field in double quotes has its doubled
// quotes undone. Names hold no tabs or line breaks, so a tab always ends a field.
Sheet ReadTabbed(const std::string& path, bool quoted = true) {
  std::ifstream in(path, std::ios::binary);
  Sheet sheet;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<Cell> row;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) {
      Cell cell;
      if (quoted && field.size() >= 2 && field.front() == '"' && field.back() == '"') {
        cell.quoted = true;
        for (size_t i = 1; i + 1 < field.size(); ++i) {
          cell.text += field[i];
          if (field[i] == '"') ++i;
        }
      } else {
        cell.text = field;
      }
      row.push_back(cell);
    }
    sheet.push_back(row);
  }
  return sheet;
}

std::string FromGb18030(const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-8", "GB18030");
  std::string out(bytes.size() * 4, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  iconv(cd, &in, &in_left, &dst, &dst_left);
  iconv_close(cd);
  out.resize(out.size() - dst_left);
  return out;
}

const Cell& At(const Sheet& sheet, size_t row, size_t col) {
  static const Cell kEmpty;
  if (row >= sheet.size() || col >= sheet[row].size()) return kEmpty;
  return sheet[row][col];
}

class RealClients : public ::testing::Test {
 protected:
  // One LibreOffice profile for all conversions: its first start is the slow one.
  static void SetUpTestSuite() { profile_ = new TempDir; }
  static void TearDownTestSuite() {
    delete profile_;
    profile_ = nullptr;
  }

  void SetUp() override {
    if (FindOnPath("soffice").empty() || FindOnPath("ssconvert").empty()) {
      // Some faults only these programs show: where the run asks for them (make
      // test and CI do), a missing one fails the test rather than skip it.
      const char* required = std::getenv("TORVANE_REQUIRE_CLIENTS");
      if (required != nullptr && *required != '\0' && std::string_view(required) != "0") {
        FAIL() << "LibreOffice or Gnumeric is not installed (scripts/install-deps.sh), "
                  "and TORVANE_REQUIRE_CLIENTS asks for both";
      }
      GTEST_SKIP() << "LibreOffice or Gnumeric is not installed (scripts/install-deps.sh)";
    }
    const std::string image = std::string(TORVANE_IMAGES) + "/app32.exe";
    for (const auto& name : kNames) std::filesystem::copy_file(image, files_ / name);
    table_.SetUpForScan(static_cast<int>(std::size(kNames)));
    int row = 1;
    for (const auto& name : kNames) {
      const FileRow r = InspectFile(files_.path(), name);
      std::string cells[] = {std::to_string(row), r.name,     r.kind, r.version,
                             r.created,           r.modified, r.size};
      table_.SetRowCells(row++, cells);
    }
  }

  // Converts with LibreOffice into out/, text cells quoted and values bare.
  void LibreOffice(const std::string& file, const std::string& infilter) {
    std::vector<std::string> argv = {"soffice", "-env:UserInstallation=file://" + *profile_ / "profile",
                                     "--headless", "--norestore"};
    if (!infilter.empty()) argv.push_back("--infilter=" + infilter);
    // Tab, double quote, UTF-8, from line 1; quote every text cell; numbers as
    // numbers; cells as shown.
    for (const char* arg : {"--convert-to", "csv:Text - txt - csv (StarCalc):9,34,76,1,,0,true,true,true",
                            "--outdir"}) {
      argv.emplace_back(arg);
    }
    argv.push_back(work_ / "out");
    argv.push_back(file);
    ASSERT_EQ(RunToEnd(argv), 0);
  }

  static TempDir* profile_;
  TempDir files_, work_;
  ResultTable table_;
  const LocalTime now_{2026, 12, 15, 9, 5, 7};
};

TempDir* RealClients::profile_ = nullptr;

TEST_F(RealClients, LibreOfficeReadsTheTextFileWithTheOpenStepsImport) {
  const std::string xls = work_ / "export.xls";
  WriteFileReplacing(xls, ToGb18030(BuildExportText(table_, files_.path(), now_)));
  LibreOffice(xls, std::string(kTextImportFilter));
  const Sheet sheet = ReadTabbed(work_ / "out/export.csv");

  EXPECT_EQ(At(sheet, 0, 0).text, "所在目录：" + files_.path());
  EXPECT_EQ(At(sheet, 1, 0).text, "导出时间：2026-12-15 09:05:07");
  int compared = 0;
  for (int row = 0; row < table_.RowCount(); ++row) {
    for (int col = 1; col < table_.ColCount(); ++col) {
      // The file's text read back: "?" for each byte that was not UTF-8.
      const std::string want = FromGb18030(ToGb18030(table_.Cell(col, row)));
      const Cell& got = At(sheet, static_cast<size_t>(row + 3), static_cast<size_t>(col - 1));
      EXPECT_EQ(got.text, want) << "row " << row << " column " << col;
      // Every column imported as text: nothing became a number, date or formula.
      if (!want.empty()) EXPECT_TRUE(got.quoted) << want;
      ++compared;
    }
  }
  RecordProperty("cells_compared", compared);
}

// The workbook in both programs: texts as text cells, times as date-time cells
// showing the table's text, the byte count as a number.
TEST_F(RealClients, LibreOfficeAndGnumericReadTheWorkbook) {
  const std::string xlsx = work_ / "export.xlsx";
  WriteWorkbook(xlsx, table_, files_.path(), now_);
  LibreOffice(xlsx, "");
  const Sheet office = ReadTabbed(work_ / "out/export.csv");
  // Gnumeric writes cells as their formats show them, tab-separated, unquoted.
  ASSERT_EQ(RunToEnd({"ssconvert", "--export-type=Gnumeric_stf:stf_assistant",
                 "-O", "separator=\"\t\" format=preserve quoting-mode=never eol=unix charset=UTF-8",
                 xlsx, work_ / "gnumeric.txt"}),
            0);
  const Sheet gnumeric = ReadTabbed(work_ / "gnumeric.txt", false);

  const auto expect_row = [&](size_t row, const std::vector<std::string>& texts) {
    for (size_t col = 0; col < texts.size(); ++col) {
      EXPECT_EQ(At(office, row, col).text, texts[col]) << "LibreOffice row " << row;
      EXPECT_EQ(At(gnumeric, row, col).text, texts[col]) << "Gnumeric row " << row;
    }
  };
  expect_row(0, {"所在目录：" + files_.path()});
  expect_row(1, {"导出时间：2026-12-15 09:05:07"});
  expect_row(3, {"文件名", "类型", "版本", "创建时间", "修改时间", "长度", "属性", "字节数"});

  int compared = 0;
  for (int row = 1; row <= static_cast<int>(std::size(kNames)); ++row) {
    const size_t out = static_cast<size_t>(row + 3);
    for (int col = 1; col <= 7; ++col) {
      const std::string want = WorkbookText(table_.Cell(col, row));
      const bool time = col == 4 || col == 5;
      const size_t at = static_cast<size_t>(col - 1);
      EXPECT_EQ(At(office, out, at).text, want) << "LibreOffice row " << row << " column " << col;
      EXPECT_EQ(At(gnumeric, out, at).text, want) << "Gnumeric row " << row << " column " << col;
      // Quoted by LibreOffice means a text cell; the times are bare date-time values.
      if (!want.empty()) EXPECT_EQ(At(office, out, at).quoted, !time) << want;
      compared += 2;
    }
    const std::string bytes = std::to_string(*ParseByteCount(table_.Cell(6, row)));
    EXPECT_EQ(At(office, out, 7).text, bytes);
    EXPECT_FALSE(At(office, out, 7).quoted);
    EXPECT_EQ(At(gnumeric, out, 7).text, bytes);
    compared += 2;
  }
  // One row per scanned file: the table's empty last row is not written.
  EXPECT_EQ(At(office, 4 + std::size(kNames), 0).text, "");
  RecordProperty("cells_compared", compared);
}

// A name's direction controls and line breaks reach the reader as the window
// shows them: "rtl\u202Elld.exe" must not read as a library in the sheet either.
TEST_F(RealClients, LibreOfficeShowsTheWorkbooksNamesAsTheyAre) {
  const struct {
    std::string name, shown;
  } names[] = {{"rtl\u202Elld.exe", "rtl<U+202E>lld.exe"},
               {"new\nline.dll", "new<U+000A>line.dll"},
               {"a\u2067b\u2069\u200F.dll", "a<U+2067>b<U+2069><U+200F>.dll"}};
  ResultTable table;
  table.SetUpForScan(static_cast<int>(std::size(names)));
  for (int row = 1; row <= static_cast<int>(std::size(names)); ++row) {
    std::string cells[] = {std::to_string(row), names[row - 1].name, "32位"};
    table.SetRowCells(row, cells);
  }
  const std::string xlsx = work_ / "names.xlsx";
  WriteWorkbook(xlsx, table, files_.path() + "/d\u202Eir", now_);
  LibreOffice(xlsx, "");
  const Sheet office = ReadTabbed(work_ / "out/names.csv");
  EXPECT_EQ(At(office, 0, 0).text, "所在目录：" + files_.path() + "/d<U+202E>ir");
  for (size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(At(office, 4 + i, 0).text, names[i].shown);
    EXPECT_TRUE(At(office, 4 + i, 0).quoted);
  }
}

// What Gnumeric is given for the text file (the desktop's handler for ".xls"):
// its workbook copy, which Gnumeric reads back as the text file's texts, Chinese
// included, every name as written and the times as the table shows them.
TEST_F(RealClients, GnumericReadsTheTextFilesConvertedCopy) {
  const std::string xls = work_ / "export.xls";
  WriteFileReplacing(xls, ToGb18030(BuildExportText(table_, files_.path(), now_)));
  const std::optional<std::string> copy = ConvertedCopy(xls);
  ASSERT_TRUE(copy);
  ASSERT_EQ(RunToEnd({"ssconvert", "--export-type=Gnumeric_stf:stf_assistant",
                 "-O", "separator=\"\t\" format=preserve quoting-mode=never eol=unix charset=UTF-8",
                 *copy, work_ / "copy.txt"}),
            0);
  std::filesystem::remove_all(std::filesystem::path(*copy).parent_path());
  const Sheet sheet = ReadTabbed(work_ / "copy.txt", false);
  EXPECT_EQ(At(sheet, 0, 0).text, "所在目录：" + files_.path());
  EXPECT_EQ(At(sheet, 1, 0).text, "导出时间：2026-12-15 09:05:07");
  int compared = 0;
  for (int row = 0; row <= static_cast<int>(std::size(kNames)); ++row) {
    for (int col = 1; col <= 7; ++col) {
      // The text file's text: "?" for each byte that was not UTF-8.
      const std::string want = FromGb18030(ToGb18030(table_.Cell(col, row)));
      EXPECT_EQ(At(sheet, static_cast<size_t>(row + 3), static_cast<size_t>(col - 1)).text, want)
          << "row " << row << " column " << col;
      ++compared;
    }
  }
  // Only the scanned files: the table's empty last row is not a row of the copy.
  EXPECT_EQ(At(sheet, 4 + std::size(kNames), 0).text, "");
  RecordProperty("cells_compared", compared);
}

// The machine details beside the table become a text column after 字节数; a row
// past the end of the details has none.
TEST_F(RealClients, LibreOfficeReadsTheWorkbooksDetailsColumn) {
  const std::string xlsx = work_ / "details.xlsx";
  const std::vector<std::string> details = {"", "x64 · PE32+ · DLL",
                                            ".NET AnyCPU · 可在64位进程运行 · 控制台"};
  WriteWorkbook(xlsx, table_, files_.path(), now_, Overwrite::kYes, details);
  LibreOffice(xlsx, "");
  const Sheet office = ReadTabbed(work_ / "out/details.csv");
  EXPECT_EQ(At(office, 3, 7).text, "字节数");
  EXPECT_EQ(At(office, 3, 8).text, "详细信息");
  EXPECT_EQ(At(office, 4, 8).text, details[1]);
  EXPECT_TRUE(At(office, 4, 8).quoted);
  EXPECT_EQ(At(office, 5, 8).text, details[2]);
  EXPECT_EQ(At(office, 6, 8).text, "");
  EXPECT_EQ(At(office, 4, 0).text, WorkbookText(table_.Cell(1, 1)));
}

// The workbook as Gnumeric saves it in its own XML.
std::string GnumericXml(const std::string& xlsx, const std::string& gnumeric) {
  if (RunToEnd({"ssconvert", xlsx, gnumeric}) != 0) return {};
  std::string xml;
  gzFile in = gzopen(gnumeric.c_str(), "rb");
  if (in == nullptr) return {};
  char buffer[65536];
  for (int n; (n = gzread(in, buffer, sizeof buffer)) > 0;) xml.append(buffer, static_cast<size_t>(n));
  gzclose(in);
  return xml;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The sheet's layout as Gnumeric saves it in its own XML.
TEST_F(RealClients, WorkbookHeaderIsBoldFrozenAndFiltered) {
  const std::string xlsx = work_ / "export.xlsx";
  WriteWorkbook(xlsx, table_, files_.path(), now_);
  const std::string xml = GnumericXml(xlsx, work_ / "export.gnumeric");
  ASSERT_FALSE(xml.empty());

  EXPECT_NE(xml.find("<gnm:Name>文件信息</gnm:Name>"), std::string::npos);
  EXPECT_NE(xml.find("<gnm:FreezePanes FrozenTopLeft=\"A1\" UnfrozenTopLeft=\"A5\"/>"),
            std::string::npos);
  const std::string area = "A4:H" + std::to_string(4 + std::size(kNames));
  EXPECT_NE(xml.find("<gnm:Filter Area=\"" + area + "\"/>"), std::string::npos) << area;
  EXPECT_NE(xml.find("Bold=\"1\""), std::string::npos);
  // Widths follow the texts: the names' column is the widest, 类型's narrow.
  const auto width = [&](int col) {
    const std::string start = "<gnm:ColInfo No=\"" + std::to_string(col) + "\" Unit=\"";
    const size_t at = xml.find(start);
    return at == std::string::npos ? 0.0 : std::stod(xml.substr(at + start.size()));
  };
  EXPECT_GT(width(0), width(1));
  EXPECT_GT(width(3), width(1));  // a date-time is wider than "32位"
  // Gnumeric draws DejaVu Sans for the workbook's Calibri: "2026-12-15 16:10:35"
  // takes about 115 points of it at 11 points, which with the cell's margins shows
  // whole in 125, and as "#########" in the 114 the column once had.
  EXPECT_GE(width(3), 125.0);
}

// Past the rows a sheet holds, the files go on in a second sheet and a third,
// each with the lines above its files, a frozen header and its own filter;
// none is lost. (A few files a sheet here; the format's limit is the same code.)
TEST_F(RealClients, FilesBeyondASheetGoOnInTheNext) {
  ResultTable table;
  const int files = 10;
  table.SetUpForScan(files);
  for (int row = 1; row <= files; ++row) {
    std::string cells[] = {std::to_string(row), "f" + std::to_string(row) + ".dll", "32位", "",
                           "2026-12-15 09:05:07", "", "1 B (1)"};
    table.SetRowCells(row, cells);
  }
  testing::SetFilesPerSheet(4);
  const std::string xlsx = work_ / "long.xlsx";
  WriteWorkbook(xlsx, table, "/data", now_);
  testing::SetFilesPerSheet(0);

  const std::string xml = GnumericXml(xlsx, work_ / "long.gnumeric");
  ASSERT_FALSE(xml.empty());
  for (const char* name : {"<gnm:Name>文件信息</gnm:Name>", "<gnm:Name>文件信息 (2)</gnm:Name>",
                           "<gnm:Name>文件信息 (3)</gnm:Name>"}) {
    EXPECT_EQ(Occurrences(xml, name), 1u) << name;
  }
  EXPECT_EQ(Occurrences(xml, "<gnm:Name>文件信息 (4)</gnm:Name>"), 0u);
  EXPECT_EQ(Occurrences(xml, "<gnm:FreezePanes FrozenTopLeft=\"A1\" UnfrozenTopLeft=\"A5\"/>"), 3u);
  EXPECT_EQ(Occurrences(xml, "<gnm:Filter Area=\"A4:H8\"/>"), 2u);
  EXPECT_EQ(Occurrences(xml, "<gnm:Filter Area=\"A4:H6\"/>"), 1u);

  // Each sheet as Gnumeric shows it: the head, then its share of the files.
  ASSERT_EQ(RunToEnd({"ssconvert", "-S", "--export-type=Gnumeric_stf:stf_assistant", "-O",
                      "separator=\"\t\" format=preserve quoting-mode=never eol=unix charset=UTF-8",
                      xlsx, work_ / "long.%n.txt"}),
            0);
  int next = 1;
  for (int sheet = 0; sheet < 3; ++sheet) {
    const Sheet text = ReadTabbed(work_ / ("long." + std::to_string(sheet) + ".txt"), false);
    EXPECT_EQ(At(text, 0, 0).text, "所在目录：/data") << sheet;
    EXPECT_EQ(At(text, 1, 0).text, "导出时间：2026-12-15 09:05:07") << sheet;
    EXPECT_EQ(At(text, 3, 0).text, "文件名") << sheet;
    for (size_t row = 4; row < text.size() && !At(text, row, 0).text.empty(); ++row) {
      EXPECT_EQ(At(text, row, 0).text, "f" + std::to_string(next) + ".dll") << sheet;
      EXPECT_EQ(At(text, row, 3).text, "2026-12-15 09:05:07") << sheet;
      ++next;
    }
  }
  EXPECT_EQ(next, files + 1);
}

// Times show their own second in both programs, the first days of 1900
// included (a text there: LibreOffice and the others count those days apart).
TEST_F(RealClients, WorkbookTimesShowTheirExactSecond) {
  std::vector<std::string> times = {"1900-01-01 08:00:00", "1900-01-01 00:00:00",
                                    "1900-02-28 23:59:59", "1900-03-01 00:00:00",
                                    "1970-01-01 08:00:00", "1999-12-31 23:59:59",
                                    "2038-01-19 11:14:08", "9999-12-31 23:59:59"};
  // And a spread of others: every day of the year turns up, every second of the day.
  for (int i = 0; i < 600; ++i) {
    const int64_t seconds = -2203891200 + static_cast<int64_t>(i) * 7'358'137;  // from 1900-02-28 on
    times.push_back(FileTimeCellText(seconds));
  }
  ResultTable table;
  table.SetUpForScan(static_cast<int>(times.size()));
  for (size_t i = 0; i < times.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    std::string cells[] = {std::to_string(row), "t" + std::to_string(row), "", "", times[i],
                           times[i], ""};
    table.SetRowCells(row, cells);
  }
  const std::string xlsx = work_ / "times.xlsx";
  WriteWorkbook(xlsx, table, "/data", now_);
  LibreOffice(xlsx, "");
  const Sheet office = ReadTabbed(work_ / "out/times.csv");
  ASSERT_EQ(RunToEnd({"ssconvert", "--export-type=Gnumeric_stf:stf_assistant", "-O",
                      "separator=\"\t\" format=preserve quoting-mode=never eol=unix charset=UTF-8",
                      xlsx, work_ / "times.txt"}),
            0);
  const Sheet gnumeric = ReadTabbed(work_ / "times.txt", false);
  int wrong_office = 0, wrong_gnumeric = 0;
  for (size_t i = 0; i < times.size(); ++i) {
    for (size_t col : {3u, 4u}) {
      if (At(office, i + 4, col).text != times[i]) {
        if (++wrong_office <= 5) ADD_FAILURE() << "LibreOffice: " << At(office, i + 4, col).text << " for " << times[i];
      }
      if (At(gnumeric, i + 4, col).text != times[i]) {
        if (++wrong_gnumeric <= 5) ADD_FAILURE() << "Gnumeric: " << At(gnumeric, i + 4, col).text << " for " << times[i];
      }
    }
  }
  EXPECT_EQ(wrong_office, 0);
  EXPECT_EQ(wrong_gnumeric, 0);
  // A time is a date-time cell from 1900-03-01 on, a text before.
  EXPECT_TRUE(At(office, 4, 3).quoted);
  EXPECT_FALSE(At(office, 7, 3).quoted);
  RecordProperty("times_compared", static_cast<int>(times.size()) * 2);
}

}  // namespace
}  // namespace torvane
