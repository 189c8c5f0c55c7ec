// The export file's bytes, the ".xls" rule, the dialogs' order, and failed writes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/export/export_file.h"
#include "core/io/atomic_write_testing.h"
#include "core/export/export_rows.h"
#include "core/scan/scan.h"
#include "temp_dir.h"

namespace torvane {
namespace {

using test::TempDir;

// Takes blank-separated hex numbers until the stream fails, at the end of the text or at a token
// that is not hex, and keeps one byte of each: "ce bb" gives the two bytes 0xCE 0xBB. A mistyped
// token cuts the result short without an error of its own.
std::string Hex(const char* hex) {
  std::string bytes;
  std::istringstream in(hex);
  unsigned value;
  while (in >> std::hex >> value) bytes += static_cast<char>(value);
  return bytes;
}

// Binary mode keeps "\r\n" and the encoded names as they are on disk. A file that cannot be opened
// reads as an empty string, so a missing export shows up as a mismatch against the expected bytes.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fixed clock, so whole files can be compared byte for byte. The one-digit hour, minute and
// second also show the zero padding: 9, 5, 7 is written as 09:05:07.
const LocalTime kNow{2026, 12, 15, 9, 5, 7};

// Fills one row and spells out the file around it. The first cell, the row number, is not
// exported. A tab inside a cell becomes one space and "\r\n" becomes two, because either would
// otherwise split the row into extra columns or lines.
TEST(ExportFile, BytesOfAScannedTable) {
  ResultTable table;
  table.SetUpForScan(1);
  std::string cells[] = {"1", "a\tb.dll", "32位", "1.2.3.4", "2026-12-15 08:00:00", "x\r\ny", "0 B (0)"};
  table.SetRowCells(1, cells);

  // The Chinese text is given as GB18030 bytes rather than passed through ToGb18030, so an encoder
  // mistake cannot appear on both sides and cancel out. Seven column names each end in a tab. The
  // scanned row fills six of those columns and leaves the seventh empty, hence its two closing
  // tabs; the row after it has no cells set and is seven tabs.
  const std::string expected =
      Hex("cb f9 d4 da c4 bf c2 bc a3 ba") + "/data/" + Hex("b2 e2 ca d4") + "\r\n" +  // 所在目录：…测试
      Hex("b5 bc b3 f6 ca b1 bc e4 a3 ba") + "2026-12-15 09:05:07\r\n" +              // 导出时间：
      "\r\n" +
      Hex("ce c4 bc fe c3 fb 09 c0 e0 d0 cd 09 b0 e6 b1 be 09 b4 b4 bd a8 ca b1 bc e4 09 "
          "d0 de b8 c4 ca b1 bc e4 09 b3 a4 b6 c8 09 ca f4 d0 d4 09") + "\r\n" +
      "a b.dll\t32" + Hex("ce bb") + "\t1.2.3.4\t2026-12-15 08:00:00\tx  y\t0 B (0)\t\t\r\n" +
      "\t\t\t\t\t\t\t\r\n" +
      "\r\n";
  EXPECT_EQ(ToGb18030(BuildExportText(table, "/data/测试", kNow)), expected);
}

// Produces the same export in two ways, streamed row by row into an AtomicFile and built whole
// from a ResultTable, and compares the bytes. A change to the layout of one has to be made in the
// other too.
TEST(ExportRows, SameBytesAsTheTableOfTheSameScan) {
  // Rows that arrive one by one, some entries left out, names that need encoding
  // and blanking, and enough rows to cross the encoder's slices.
  std::vector<FileRow> rows;
  for (int i = 0; i < 3000; ++i) {
    rows.push_back({"名\t" + std::to_string(i) + (i % 3 ? ".dll" : ".exe"), i % 2 ? "32位" : "64位",
                    "1.2.3." + std::to_string(i), "2026-12-15 08:00:00", "", "1.50 KB (1536)", ""});
  }
  // With 3000 entries each one has a row. With 4500 the last 1500 get none, so the streamed file
  // must also end in the same empty rows that the table keeps for them.
  for (const int entries : {3000, 4500}) {
    ResultTable table;
    table.SetUpForScan(entries);
    TempDir dir;
    AtomicFile file;
    ASSERT_EQ(file.Open(dir / "streamed.xls", Overwrite::kNo), 0);
    ExportRows streamed(entries, "/data/测试", file);
    int number = 1;
    // Each row is copied out of the list because it is moved into RowCells below and the list is
    // needed again for the second entry count. Add has to come before that move. Row numbers start
    // at 1, as SetRowCells expects.
    for (FileRow row : rows) {
      streamed.Add(row);
      auto cells = RowCells(number, std::move(row));
      table.SetRowCells(number++, cells);
    }
    // The export time is first handed over here, after the rows, although its line stands near the
    // top of the file. Finish comes before Commit, which is what makes the file appear at its
    // path.
    ASSERT_EQ(streamed.Finish(kNow), 0);
    // Nothing is at the path before the file is committed.
    EXPECT_FALSE(std::filesystem::exists(dir / "streamed.xls"));
    ASSERT_EQ(file.Commit(), 0);
    EXPECT_EQ(Slurp(dir / "streamed.xls"), ToGb18030(BuildExportText(table, "/data/测试", kNow)))
        << entries;
  }
}

// A table that was never set up for a scan has no line of column names, and its rows have four
// tabs instead of seven. The expected text is plain UTF-8, since BuildExportText leaves the
// encoding to ToGb18030.
TEST(ExportFile, BeforeAnyScan) {
  std::string rows;
  for (int i = 0; i < 5; ++i) rows += "\t\t\t\t\r\n";  // the initial five rows, columns 1 to 4
  EXPECT_EQ(BuildExportText(ResultTable(), "/", kNow),
            "所在目录：/\r\n导出时间：2026-12-15 09:05:07\r\n\r\n" + rows + "\r\n");
}

TEST(ExportFile, NamesOutsideGbk) {
  // U+1F600 lies above U+FFFF, so it takes the four-byte form counted from 90 30 81 30. Its offset
  // from U+10000 is 62976 = 4*12600 + 9*1260 + 123*10 + 6, which gives 0x90+4, 0x30+9, 0x81+123,
  // 0x30+6.
  EXPECT_EQ(ToGb18030("😀.dll"), Hex("94 39 fc 36") + ".dll");
  // Each byte that is not part of a complete UTF-8 character becomes one "?", so the two bytes of
  // the unfinished three-byte character at the end give two. The literal is split because "\xfeb"
  // would be read as a single, longer escape.
  EXPECT_EQ(ToGb18030("a\xff\xfe" "b\xe6\x96"), "a??b??");  // not UTF-8, and cut short
  EXPECT_EQ(ToGb18030(""), "");
}

// The ending is matched without regard to case and left as typed. Any other ending is kept and
// ".xls" added after it, so "r.xlsx" becomes "r.xlsx.xls", and a file called just "xls" has no dot
// and gets the ending too.
TEST(ExportFile, XlsEnding) {
  const struct {
    const char* chosen;
    const char* path;
  } cases[] = {
      {"/d/report", "/d/report.xls"},       {"/d/report.XLS", "/d/report.XLS"},
      {"/d/report.txt", "/d/report.txt.xls"}, {"/d/ab", "/d/ab.xls"},
      {"/d/xls", "/d/xls.xls"},             {"/d/r.xlsx", "/d/r.xlsx.xls"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithXlsEnding(c.chosen), c.path);
  EXPECT_EQ(ExportPresetName(kNow), "文件信息_2026-12-15.xls");
  EXPECT_EQ(OverwriteQuestion("/d/a.xls"), "文件名：/d/a.xls，已存在，要覆盖它吧？");
}

// Stands in for the dialogs: it returns preset answers and records what ExportTable asked and
// opened. The counters and lists are not reset, so each case makes its own instance.
class ScriptedUi : public ExportUi {
 public:
  // No value means the user cancelled the save dialog.
  std::optional<std::string> answer;
  // Position in the list of filters passed to AskSavePath; 0 is the ".xls" one.
  size_t filter = 0;
  bool overwrite = true;
  std::string preset;
  std::vector<std::string> questions, opened;
  std::vector<ExportFormat> formats;

  std::optional<SaveChoice> AskSavePath(const std::string& preset_name,
                                        std::span<const FileFilter> filters) override {
    preset = preset_name;
    EXPECT_EQ(filters.size(), 3u);
    if (!answer) return std::nullopt;
    return SaveChoice{*answer, filter};
  }
  bool AskOverwrite(const std::string& question, std::string_view caption) override {
    EXPECT_EQ(caption, "注意");
    questions.push_back(question);
    return overwrite;
  }
  void OpenWithDesktop(const std::string& path, ExportFormat format) override {
    opened.push_back(path);
    formats.push_back(format);
  }
  LocalTime Now() override {
    // The second call comes after the overwrite question, before the write.
    if (++now_calls == 2 && before_write) before_write();
    return kNow;
  }
  // Lets a test change the folder between the overwrite question and the write. It hangs on the
  // number of Now calls, so an extra call earlier in ExportTable would run it too soon. Left
  // empty, it is skipped.
  std::function<void()> before_write;
  int now_calls = 0;
};

// The cases share one folder and run in order: "exists.xls" is replaced by the third and must
// survive the cancelled fourth. The last one chooses "plain", which exists, but the path checked
// is "plain.xls", which does not. So no question is asked, and the refusal prepared in the script
// is not used.
TEST(ExportTable, DialogsDecideWhatIsWritten) {
  TempDir dir;
  dir.Write("exists.xls", "old");
  dir.Write("plain", "old");
  const ResultTable table;
  const struct {
    const char* name;
    std::optional<std::string> chosen;
    bool overwrite;
    bool asked;
    std::optional<std::string> written;
  } cases[] = {
      {"cancel in the dialog", std::nullopt, true, false, std::nullopt},
      {"new file", dir / "new", true, false, dir / "new.xls"},
      {"existing file, OK", dir / "exists", true, true, dir / "exists.xls"},
      {"existing file, Cancel", dir / "exists.xls", false, true, std::nullopt},
      {"only the final path counts", dir / "plain", false, false, dir / "plain.xls"},
  };
  for (const auto& c : cases) {
    ScriptedUi ui;
    ui.answer = c.chosen;
    ui.overwrite = c.overwrite;
    EXPECT_EQ(ExportTable(table, "/data", ui), c.written) << c.name;
    EXPECT_EQ(ui.preset, "文件信息_2026-12-15.xls");
    EXPECT_EQ(ui.questions.size(), c.asked ? 1u : 0u) << c.name;
    EXPECT_EQ(ui.opened.size(), c.written ? 1u : 0u) << c.name;
    // Ten bytes are the five two-byte characters that open the folder line, enough to tell an
    // export from the "old" contents.
    if (c.written) EXPECT_EQ(Slurp(*c.written).substr(0, 10), Hex("cb f9 d4 da c4 bf c2 bc a3 ba"));
  }
  EXPECT_EQ(Slurp(dir / "plain"), "old");
  // Still the export written by the third case, so the cancelled fourth left the file alone.
  EXPECT_EQ(Slurp(dir / "exists.xls"), ToGb18030(BuildExportText(table, "/data", kNow)));
}

// The chosen names already end in ".xls", so the path in the message can be compared with the
// choice directly. The script agrees to overwriting by default, so the folder case fails in the
// write and not through a cancel.
TEST(ExportTable, FailedWritesRaiseAndOpenNothing) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.xls");
  const struct {
    const char* name;
    std::string chosen;
  } cases[] = {
      {"missing folder", dir / "no/such/folder/out.xls"},
      {"path names a folder", dir / "folder.xls"},
      {"read-only file system", "/proc/out.xls"},
  };
  for (const auto& c : cases) {
    ScriptedUi ui;
    ui.answer = c.chosen;
    try {
      ExportTable(ResultTable(), "/", ui);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ExportError& e) {
      EXPECT_NE(std::string(e.what()).find(c.chosen), std::string::npos) << e.what();
    }
    EXPECT_TRUE(ui.opened.empty()) << c.name;
  }
  // The one entry is the folder made above; a temporary left by a failed write would raise the
  // count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ExportTable, AnEarlierFileSurvivesAFailedWrite) {
  TempDir dir;
  dir.Write("keep.xls", "earlier");
  // A file size limit makes the write itself fail, as a full disk would.
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  // Passing the size limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write fail with an error code that can become an ExportError.
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Just the soft limit is lowered, to 16 bytes against the 1000 to be written. The hard limit
  // stays, so an ordinary user can raise the soft one again.
  small.rlim_cur = 16;
  setrlimit(RLIMIT_FSIZE, &small);
  EXPECT_THROW(WriteFileReplacing(dir / "keep.xls", std::string(1000, 'x')), ExportError);
  // The limit holds for the whole process, so it is lifted before anything else is written, and
  // before the signal gets its old handler back.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(Slurp(dir / "keep.xls"), "earlier");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// The same rule as for ".xls", applied to the longer ending: "report.xls" does not count as
// finished and becomes "report.xls.xlsx".
TEST(ExportFile, XlsxEndingAndFilters) {
  const struct {
    const char* chosen;
    const char* path;
  } cases[] = {
      {"/d/report", "/d/report.xlsx"},      {"/d/report.XLSX", "/d/report.XLSX"},
      {"/d/report.xls", "/d/report.xls.xlsx"}, {"/d/x", "/d/x.xlsx"},
      {"/d/xlsx", "/d/xlsx.xlsx"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithXlsxEnding(c.chosen), c.path);
  // Fatal on a mismatch, because the lines below index into the array.
  ASSERT_EQ(std::size(kExportFilters), 3u);
  EXPECT_EQ(kExportFilters[0].label, "电子表格 (*.xls)");
  EXPECT_EQ(kExportFilters[1].label, "全部文件 (*.*)");
  EXPECT_EQ(kExportFilters[kWorkbookFilter].label, "Excel 工作簿 (*.xlsx)");
}

// The filter decides the ending and the format; the text file's choices are as before.
TEST(ExportTable, TheFilterChoosesTextFileOrWorkbook) {
  TempDir dir;
  dir.Write("old.xlsx", "old");
  const struct {
    const char* name;
    std::string chosen;
    size_t filter;
    bool asked;
    std::string written;
    ExportFormat format;
  } cases[] = {
      {"spreadsheet filter", dir / "a.xlsx", 0, false, dir / "a.xlsx.xls", ExportFormat::kText},
      {"all files", dir / "b", 1, false, dir / "b.xls", ExportFormat::kText},
      {"workbook", dir / "c", kWorkbookFilter, false, dir / "c.xlsx", ExportFormat::kWorkbook},
      {"workbook, name ends in .XLSX", dir / "d.XLSX", kWorkbookFilter, false, dir / "d.XLSX",
       ExportFormat::kWorkbook},
      {"workbook over an existing one", dir / "old", kWorkbookFilter, true, dir / "old.xlsx",
       ExportFormat::kWorkbook},
  };
  for (const auto& c : cases) {
    ScriptedUi ui;
    ui.answer = c.chosen;
    ui.filter = c.filter;
    EXPECT_EQ(ExportTable(ResultTable(), "/data", ui), c.written) << c.name;
    EXPECT_EQ(ui.questions.size(), c.asked ? 1u : 0u) << c.name;
    ASSERT_EQ(ui.formats.size(), 1u) << c.name;
    EXPECT_EQ(ui.formats[0], c.format) << c.name;
    // A zip archive starts with "PK"; the text file with the folder line.
    const std::string head = Slurp(c.written).substr(0, 2);
    // Compares two yes/no answers, so it fails both when a workbook lacks the mark and when a text
    // file has it.
    EXPECT_EQ(head == "PK", c.format == ExportFormat::kWorkbook) << c.name;
  }
}

// Each front end words the failure itself from the path and the reason.
TEST(ExportTable, FailuresCarryPathAndReason) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.xlsx");
  const struct {
    const char* name;
    std::string chosen;
    size_t filter;
    int error;
  } cases[] = {
      {"text file, missing folder", dir / "no/out.xls", 0, ENOENT},
      {"workbook, missing folder", dir / "no/out.xlsx", kWorkbookFilter, ENOENT},
      {"workbook, path names a folder", dir / "folder.xlsx", kWorkbookFilter, EISDIR},
  };
  for (const auto& c : cases) {
    ScriptedUi ui;
    ui.answer = c.chosen;
    ui.filter = c.filter;
    try {
      ExportTable(ResultTable(), "/", ui);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ExportError& e) {
      // The choices already carry the ending their filter asks for, so the path in the error
      // equals the choice unchanged.
      EXPECT_EQ(e.path(), c.chosen) << c.name;
      EXPECT_EQ(e.error(), c.error) << c.name << ": " << e.what();
      EXPECT_EQ(std::string(e.what()),
                "Cannot create file \"" + c.chosen + "\". " + std::strerror(c.error));
    }
    EXPECT_TRUE(ui.opened.empty()) << c.name;
  }
}

}  // namespace
}  // namespace torvane

namespace torvane {
namespace {

// Counts files, folders and links directly inside the folder, hidden ones included and without
// following links. That is how leftover temporaries are noticed.
int Entries(const std::string& folder) {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// Gives the link's stored text, one hop and unresolved. It throws if the path is no longer a link,
// so it also catches a write that put a plain file in the link's place.
std::string Target(const std::string& link) {
  return std::filesystem::read_symlink(link).string();
}

// Each write way: an unnamed temporary (O_TMPFILE), and the named one a file
// system without O_TMPFILE gets.
class WriteFileReplacingTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { testing::UseNamedTemporaries(GetParam()); }
  // The switch outlasts a single test, so it is set back even after a failure; otherwise later
  // tests would run with named temporaries.
  void TearDown() override { testing::UseNamedTemporaries(false); }
};

TEST_P(WriteFileReplacingTest, NewAndExistingFiles) {
  TempDir dir;
  dir.Write("old.xls", "old");
  std::filesystem::create_directory(dir / "folder");
  // A temporary named after the target plus a suffix would be too long here, so the named way must
  // build its name differently.
  const std::string longest(255, 'n');  // the longest name a folder takes
  // The order matters for "old.xls": first it must be kept, then replaced.
  const struct {
    const char* name;
    std::string path;
    Overwrite overwrite;
    std::string expected;  // the file's bytes afterwards
    bool exists_error;
  } cases[] = {
      {"new file", dir / "new.xls", Overwrite::kNo, "new", false},
      {"new file, replace allowed", dir / "new2.xls", Overwrite::kYes, "new", false},
      {"name of 255 bytes", dir / longest, Overwrite::kNo, "new", false},
      {"existing file kept", dir / "old.xls", Overwrite::kNo, "old", true},
      {"existing file replaced", dir / "old.xls", Overwrite::kYes, "new", false},
  };
  for (const auto& c : cases) {
    bool exists_error = false;
    try {
      WriteFileReplacing(c.path, "new", c.overwrite);
    } catch (const ExportTargetExists& e) {
      exists_error = true;
      EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
    } catch (const ExportError& e) {
      ADD_FAILURE() << c.name << ": " << e.what();
    }
    EXPECT_EQ(exists_error, c.exists_error) << c.name;
    EXPECT_EQ(Slurp(c.path), c.expected) << c.name;
  }
  // No temporary file is left beside them.
  EXPECT_EQ(Entries(dir.path()), 5);
}

// Each mode differs from the 0644 that a plainly created file gets under umask 022, so a match
// shows the mode was carried over. Owner and group are checked as root, since giving a file away
// needs that right.
TEST_P(WriteFileReplacingTest, ReplacingKeepsModeAndOwner) {
  // The set-id and sticky bits are kept like the rest: a replaced helper keeps
  // what its owner gave it.
  for (const mode_t mode : {0600, 04755, 02750, 01644, 07700}) {
    TempDir dir;
    dir.Write("kept.xls", "old");
    ASSERT_EQ(chmod((dir / "kept.xls").c_str(), mode), 0);
    const bool root = geteuid() == 0;
    if (root) ASSERT_EQ(chown((dir / "kept.xls").c_str(), 4321, 8765), 0);
    if (root) ASSERT_EQ(chmod((dir / "kept.xls").c_str(), mode), 0);  // chown cleared set-id bits
    const mode_t old_umask = umask(022);
    WriteFileReplacing(dir / "kept.xls", "new", Overwrite::kYes);
    umask(old_umask);
    struct stat st {};
    ASSERT_EQ(stat((dir / "kept.xls").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    if (root) {
      EXPECT_EQ(st.st_uid, 4321u);
      EXPECT_EQ(st.st_gid, 8765u);
    }
    EXPECT_EQ(Slurp(dir / "kept.xls"), "new");
  }
}

// A close that reports a failed write (as a network file system does) ends the
// write before the earlier file is touched.
TEST_P(WriteFileReplacingTest, AFailedCloseKeepsTheEarlierFile) {
  TempDir dir;
  dir.Write("keep.xls", "earlier");
  for (const Overwrite overwrite : {Overwrite::kYes, Overwrite::kNo}) {
    // Replacing is tried on the existing file, and writing without replacing on a name still free,
    // so both ways of putting the file in place meet the failed close.
    const std::string path = dir / (overwrite == Overwrite::kYes ? "keep.xls" : "new.xls");
    testing::FailNextClose(EIO);
    try {
      WriteFileReplacing(path, "new", overwrite);
      ADD_FAILURE() << path << ": no error";
    } catch (const ExportError& e) {
      EXPECT_EQ(e.error(), EIO) << e.what();
    }
  }
  // Clears the prepared failure in case no close used it up, so it cannot reach a later test.
  testing::FailNextClose(0);
  EXPECT_EQ(Slurp(dir / "keep.xls"), "earlier");
  EXPECT_EQ(Entries(dir.path()), 1);  // neither the new file nor a temporary
}

// In a shared folder (sticky, writable by everyone, as /tmp) a link is followed
// only where the kernel would let this user's own open follow it: the link is
// the user's, or the folder owner's. Another user's link there would otherwise
// have the export written over any file the user may write. The other user
// needs a second uid, so this runs as root (the rule holds for root too).
TEST_P(WriteFileReplacingTest, LinksInSharedFoldersFollowTheKernelsRule) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a link owned by another user";
  constexpr uid_t kOther = 65534;  // nobody
  const struct {
    const char* name;
    // A link is refused when the folder is both sticky and writable by everyone and the link
    // belongs neither to the user nor to the folder's owner. First case: 01777, folder owner 0,
    // link owner 65534, so it is refused. With 01755 others cannot write there, and the same link
    // is followed.
    mode_t folder_mode;
    uid_t folder_owner, link_owner;
    bool followed;
  } cases[] = {
      {"another user's link in a sticky folder everyone may write", 01777, 0, kOther, false},
      {"our own link there", 01777, 0, 0, true},
      {"the folder owner's link there", 01777, kOther, kOther, true},
      {"another user's link, folder not sticky", 0777, 0, kOther, true},
      {"another user's link, sticky folder only its owner writes", 01755, 0, kOther, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::filesystem::create_directory(dir / "shared");
    // Set separately because the mode given at creation is cut down by the umask.
    ASSERT_EQ(chmod((dir / "shared").c_str(), c.folder_mode), 0);
    ASSERT_EQ(chown((dir / "shared").c_str(), c.folder_owner, c.folder_owner), 0);
    dir.Write("victim", "secret");
    ASSERT_EQ(chmod((dir / "victim").c_str(), 0600), 0);
    ASSERT_EQ(symlink("../victim", (dir / "shared/report.xls").c_str()), 0);
    // lchown changes the link itself; chown would follow it and give away "victim" instead.
    ASSERT_EQ(lchown((dir / "shared/report.xls").c_str(), c.link_owner, c.link_owner), 0);
    // And one hop further: our own link in a plain folder leading to it.
    ASSERT_EQ(symlink("shared/report.xls", (dir / "mine.xls").c_str()), 0);

    for (const char* path : {"shared/report.xls", "mine.xls"}) {
      int error = 0;
      std::string what;
      try {
        WriteFileReplacing(dir / path, "export", Overwrite::kYes);
      } catch (const ExportError& e) {
        error = e.error();
        what = e.what();
      }
      EXPECT_EQ(Slurp(dir / "victim"), c.followed ? "export" : "secret") << c.name << ", " << path;
      EXPECT_EQ(error, c.followed ? 0 : EACCES) << c.name << ", " << path << ": " << what;
      if (!c.followed) {
        // Said before any work, in words that name the link.
        const auto problem = CheckExportTarget(dir / path);
        ASSERT_TRUE(problem) << c.name;
        // The link named is the one that was refused, even when the export was asked for through
        // "mine.xls".
        EXPECT_NE(std::string(problem->what()).find("shared/report.xls is a link made by another user"),
                  std::string::npos)
            << problem->what();
      }
      // Puts the old text back, so the second path is judged on its own write.
      if (c.followed) dir.Write("victim", "secret");
    }
    EXPECT_EQ(Target(dir / "shared/report.xls"), "../victim") << c.name;
  }
}

// "chain.xls" leads to "link.xls" and that to "real/report.xls". The write must land in the last
// one and leave both links as links, with their text unchanged.
TEST_P(WriteFileReplacingTest, SymbolicLinksAreFollowed) {
  TempDir dir;
  std::filesystem::create_directory(dir / "real");
  dir.Write("real/report.xls", "old");
  ASSERT_EQ(symlink("real/report.xls", (dir / "link.xls").c_str()), 0);
  ASSERT_EQ(symlink("link.xls", (dir / "chain.xls").c_str()), 0);
  ASSERT_EQ(symlink("real/missing.xls", (dir / "dangling.xls").c_str()), 0);

  WriteFileReplacing(dir / "chain.xls", "new", Overwrite::kYes);
  EXPECT_EQ(Slurp(dir / "real/report.xls"), "new");
  EXPECT_EQ(Target(dir / "chain.xls"), "link.xls");
  EXPECT_EQ(Target(dir / "link.xls"), "real/report.xls");
  EXPECT_THROW(WriteFileReplacing(dir / "link.xls", "newer", Overwrite::kNo), ExportTargetExists);
  EXPECT_EQ(Slurp(dir / "real/report.xls"), "new");

  // A link to a missing file: never written through unasked; asked, the file it
  // names is made.
  EXPECT_THROW(WriteFileReplacing(dir / "dangling.xls", "new", Overwrite::kNo), ExportTargetExists);
  EXPECT_FALSE(std::filesystem::exists(dir / "real/missing.xls"));
  WriteFileReplacing(dir / "dangling.xls", "new", Overwrite::kYes);
  EXPECT_EQ(Slurp(dir / "real/missing.xls"), "new");
  EXPECT_EQ(Target(dir / "dangling.xls"), "real/missing.xls");
  // The folder "real" and the three links. Both folders are counted because a temporary could be
  // left beside the link or beside the real file.
  EXPECT_EQ(Entries(dir.path()), 4);
  EXPECT_EQ(Entries(dir / "real"), 2);
}

// A folder is refused whether or not replacing is allowed, also when reached through a link or
// named as the test folder itself.
TEST_P(WriteFileReplacingTest, FoldersAreRefused) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.xls");
  ASSERT_EQ(symlink("folder.xls", (dir / "to_folder.xls").c_str()), 0);
  for (const std::string& path : {dir / "folder.xls", dir / "to_folder.xls", dir / "", dir / "."}) {
    for (const Overwrite overwrite : {Overwrite::kNo, Overwrite::kYes}) {
      try {
        WriteFileReplacing(path, "new", overwrite);
        ADD_FAILURE() << path << ": no error";
      } catch (const ExportError& e) {
        EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos) << e.what();
      }
    }
  }
  EXPECT_EQ(Entries(dir.path()), 2);
  EXPECT_EQ(Entries(dir / "folder.xls"), 0);
}

// Runs each test above twice, with the way of writing as the last part of its name.
INSTANTIATE_TEST_SUITE_P(Temporaries, WriteFileReplacingTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Named" : "Unnamed"; });

// Both the chosen path and the path with its ending added are checked: "sub" is refused although
// "sub.xls" would be free, and "taken" because "taken.xls" is a folder. An existing file is no
// error here, since overwriting is asked about later.
TEST(CheckExportTarget, BeforeTheScan) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_directory(dir / "taken.xls");
  dir.Write("plain", "x");
  const struct {
    const char* name;
    std::string chosen;
    const char* error;  // nullptr: fine
  } cases[] = {
      {"new file", dir / "sub/report", nullptr},
      {"existing file", dir / "plain", nullptr},
      {"ends with a slash", dir / "sub/", "Is a directory"},
      {"the folder itself", dir / ".", "Is a directory"},
      {"the folder above", dir / "sub/..", "Is a directory"},
      {"an existing folder", dir / "sub", "Is a directory"},
      {"a folder once .xls is added", dir / "taken", "Is a directory"},
      {"missing folder", dir / "no/such/report.xls", "No such file or directory"},
      {"a file as the folder", dir / "plain/report.xls", "Not a directory"},
      // Refused even to root; the reason depends on who asks.
      {"a folder no one may write", "/proc/self/report.xls", "\"/proc/self/report.xls\""},
  };
  for (const auto& c : cases) {
    const auto error = CheckExportTarget(c.chosen);
    if (c.error == nullptr) {
      // The text after << is evaluated only when the check fails, that is when there is an error
      // to read.
      EXPECT_FALSE(error.has_value()) << c.name << ": " << error->what();
    } else if (!error) {
      ADD_FAILURE() << c.name << ": no error";
    } else {
      EXPECT_NE(std::string(error->what()).find(c.error), std::string::npos)
          << c.name << ": " << error->what();
    }
  }
  // Just what was set up above: the check itself creates nothing.
  EXPECT_EQ(Entries(dir.path()), 3);
}

// The path is free when it is chosen, and the file appears right before the write. The single
// question therefore comes from the write finding it there. Cancel must leave "meanwhile" in
// place, and OK must replace it with the export.
TEST(ExportTable, AFileThatAppearsMeanwhileIsNotReplacedUnasked) {
  TempDir dir;
  const ResultTable table;
  for (const bool ok : {false, true}) {
    const std::string path = dir / (ok ? "ok.xls" : "cancel.xls");
    ScriptedUi ui;
    ui.answer = path;
    ui.overwrite = ok;
    ui.before_write = [&] { dir.Write(ok ? "ok.xls" : "cancel.xls", "meanwhile"); };
    const auto written = ExportTable(table, "/data", ui);
    EXPECT_EQ(ui.questions.size(), 1u) << ok;
    EXPECT_EQ(written.has_value(), ok);
    EXPECT_EQ(ui.opened.size(), ok ? 1u : 0u);
    EXPECT_EQ(Slurp(path), ok ? ToGb18030(BuildExportText(table, "/data", kNow)) : "meanwhile");
  }
}

// A test for existence that follows links would report this path as free. It must still lead to a
// question, and cancelling must not create the file the link names.
TEST(ExportTable, ALinkToNothingIsAskedAbout) {
  TempDir dir;
  ASSERT_EQ(symlink("missing.xls", (dir / "link.xls").c_str()), 0);
  ScriptedUi ui;
  ui.answer = dir / "link.xls";
  ui.overwrite = false;
  EXPECT_EQ(ExportTable(ResultTable(), "/data", ui), std::nullopt);
  EXPECT_EQ(ui.questions.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.xls"));
}

}  // namespace
}  // namespace torvane
