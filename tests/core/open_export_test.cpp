// The open step's choice of program, with stand-ins for the desktop's tools on PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "core/export/export_text.h"
#include "core/export/open_export.h"
#include "core/export/export_write.h"
#include "temp_dir.h"

namespace torvane {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// PATH holds only the stand-ins of one case for the test's span.
class StandIns {
 public:
  StandIns() : old_path_(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "") {
    setenv("PATH", bin_.path().c_str(), 1);
  }
  ~StandIns() { setenv("PATH", old_path_.c_str(), 1); }
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;

  // A program that records its argv, one argument a line, then runs `tail`.
  void Add(const std::string& name, const std::string& tail = "exit 0") {
    const std::string path = bin_ / name;
    std::ofstream(path) << "#!/bin/sh\n"
                        << "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done >>'"
                        << log_.path() << "/" << name << "'\n"
                        << tail << "\n";
    chmod(path.c_str(), 0755);
  }
  // argv of the program's last run, the program's own name first.
  std::vector<std::string> Log(const std::string& name) const {
    std::ifstream in(log_ / name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (!lines.empty()) lines[0] = lines[0].substr(lines[0].rfind('/') + 1);
    return lines;
  }
  const TempDir& bin() const { return bin_; }

 private:
  std::string old_path_;
  TempDir bin_, log_;
};

std::string Basename(const std::string& path) { return path.substr(path.rfind('/') + 1); }

const std::string kOffice = "--infilter=" + std::string(kTextImportFilter);

TEST(OpenExport, TheProgramFollowsTheDesktopsHandler) {
  const struct {
    const char* name;
    const char* handler;  // xdg-mime's answer; nullptr: no xdg-mime at all
    std::vector<std::string> installed;
    ExportFormat format;
    std::vector<std::string> command;  // program name, then the arguments
  } cases[] = {
      {"LibreOffice Calc is the handler", "libreoffice-calc.desktop", {"soffice", "xdg-open"},
       ExportFormat::kText, {"soffice", "--calc", kOffice, "/d/a.xls"}},
      {"upstream build's desktop file", "libreoffice7.4-calc.desktop", {"soffice", "xdg-open"},
       ExportFormat::kText, {"soffice", "--calc", kOffice, "/d/a.xls"}},
      {"only the libreoffice name installed", "libreoffice-calc.desktop",
       {"libreoffice", "xdg-open"}, ExportFormat::kText,
       {"libreoffice", "--calc", kOffice, "/d/a.xls"}},
      {"another handler", "gnumeric.desktop", {"soffice", "xdg-open"}, ExportFormat::kText,
       {"xdg-open", "/d/a.xls"}},
      {"no handler, LibreOffice installed", "", {"soffice", "xdg-open"}, ExportFormat::kText,
       {"soffice", "--calc", kOffice, "/d/a.xls"}},
      {"no xdg-mime, LibreOffice installed", nullptr, {"soffice", "xdg-open"},
       ExportFormat::kText, {"soffice", "--calc", kOffice, "/d/a.xls"}},
      {"no handler, no LibreOffice", "", {"xdg-open"}, ExportFormat::kText,
       {"xdg-open", "/d/a.xls"}},
      {"Calc the handler but not on PATH", "org.libreoffice.LibreOffice.calc.desktop",
       {"xdg-open"}, ExportFormat::kText, {"xdg-open", "/d/a.xls"}},
      {"the workbook always through xdg-open", "libreoffice-calc.desktop",
       {"soffice", "xdg-open"}, ExportFormat::kWorkbook, {"xdg-open", "/d/a.xlsx"}},
  };
  for (const auto& c : cases) {
    StandIns stand_ins;
    if (c.handler != nullptr) stand_ins.Add("xdg-mime", std::string("echo ") + c.handler);
    for (const auto& program : c.installed) stand_ins.Add(program);
    const std::string file = c.format == ExportFormat::kText ? "/d/a.xls" : "/d/a.xlsx";
    std::vector<std::string> command = OpenerCommand(file, c.format);
    ASSERT_FALSE(command.empty()) << c.name;
    command[0] = Basename(command[0]);
    EXPECT_EQ(command, c.command) << c.name;
    if (c.handler != nullptr && c.format == ExportFormat::kText) {
      EXPECT_EQ(stand_ins.Log("xdg-mime"),
                (std::vector<std::string>{"xdg-mime", "query", "default", "application/vnd.ms-excel"}))
          << c.name;
    }
  }
}

TEST(OpenExport, StartsTheChosenProgramWithTheFile) {
  StandIns stand_ins;
  stand_ins.Add("xdg-mime", "echo libreoffice-calc.desktop");
  stand_ins.Add("soffice");
  TempDir dir;
  EXPECT_EQ(OpenExports({{"a b.xls", ExportFormat::kText}}),
            (std::vector<std::optional<std::string>>{std::nullopt}));
  // A relative path goes out absolute, so it can never pass for an option.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(stand_ins.Log("soffice"),
            (std::vector<std::string>{"soffice", "--calc", kOffice, std::string(cwd) + "/a b.xls"}));
}

TEST(OpenExport, AHandlerQueryThatHangsIsGivenUp) {
  StandIns stand_ins;
  stand_ins.Add("xdg-mime", "/bin/sleep 30");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(XlsHandler(300ms), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// What the command line reports, and that a running opener is neither waited
// for nor left a zombie.
TEST(StartOpener, ReportsFailuresWithinTheWatch) {
  const struct {
    const char* name;
    const char* tail;  // nullptr: no such program
    std::optional<std::string> problem;
  } cases[] = {
      {"opens and returns", "exit 0", std::nullopt},
      {"no such program", nullptr, "cannot run xdg-open: No such file or directory"},
      {"no program for the type", "exit 3",
       "xdg-open failed with exit status 3 (no program is set up to open it)"},
      {"killed", "kill -9 $$", "xdg-open was ended by signal 9"},
      {"still running at the end of the watch", "/bin/sleep 2", std::nullopt},
  };
  for (const auto& c : cases) {
    StandIns stand_ins;
    if (c.tail != nullptr) stand_ins.Add("xdg-open", c.tail);
    EXPECT_EQ(StartOpener({"xdg-open", "/d/a.xlsx"}, 500ms), c.problem) << c.name;
  }
}

// The command line's open step takes the documented two seconds at most in all:
// the handler query and every opener's watch share them.
TEST(OpenExports, OneSpanForTheQueryAndEveryOpener) {
  const struct {
    const char* name;
    const char* query;   // xdg-mime's tail
    const char* opener;  // the tail of xdg-open and soffice
    std::optional<std::string> problem;  // for each of the two files
  } cases[] = {
      {"everything hangs", "/bin/sleep 30", "/bin/sleep 30", std::nullopt},
      {"the query hangs, the openers fail", "/bin/sleep 30", "exit 4",
       "xdg-open failed with exit status 4 (the program could not open it)"},
      {"the openers fail at once", "echo gnumeric.desktop", "exit 4",
       "xdg-open failed with exit status 4 (the program could not open it)"},
  };
  for (const auto& c : cases) {
    StandIns stand_ins;
    stand_ins.Add("xdg-mime", c.query);
    stand_ins.Add("xdg-open", c.opener);
    const auto start = std::chrono::steady_clock::now();
    const auto problems = OpenExports({{"/d/a.xls", ExportFormat::kText},
                                       {"/d/a.xlsx", ExportFormat::kWorkbook}},
                                      2000ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3000ms) << c.name;
    EXPECT_EQ(problems, (std::vector<std::optional<std::string>>{c.problem, c.problem})) << c.name;
  }
}

bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state follows the command name in brackets: Z for a zombie.
  const size_t close = line.rfind(')');
  return close != std::string::npos && line.substr(close + 2, 1) != "Z";
}

bool Gone(pid_t pid) { return access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0; }

TEST(StartOpener, AnOpenerThatOutlivesTheWatchIsReapedLater) {
  StandIns stand_ins;
  TempDir dir;
  const std::string go = dir / "go";
  // Writes its own id, then waits until the test lets it end.
  stand_ins.Add("xdg-open", "echo $$ >'" + dir / "pid" + "'; while [ ! -e '" + go +
                                "' ]; do /bin/sleep 0.05; done");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(StartOpener({"xdg-open", "/d/a.xls"}, 200ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  pid_t pid = 0;
  for (int i = 0; i < 200 && pid == 0; ++i) {
    std::ifstream(dir / "pid") >> pid;
    if (pid == 0) std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(pid, 0);
  EXPECT_TRUE(Running(pid));
  std::ofstream(go).put('x');
  for (int i = 0; i < 200 && !Gone(pid); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(Gone(pid)) << "still there, as a zombie: " << !Running(pid);
}

// With Gnumeric the desktop's handler for ".xls", which cannot be told the text
// file's encoding, Gnumeric is started on a workbook copy of it, named as such in
// a private folder; without Gnumeric on PATH the copy goes to xdg-open. A text
// file that cannot be read back goes to xdg-open as it is, and leaves nothing.
TEST(OpenExport, GnumericIsShownAConvertedCopy) {
  const struct {
    const char* name;
    bool gnumeric_installed;
    bool file_written;
    const char* program;  // started on the copy, or on the text file when none was made
  } cases[] = {
      {"Gnumeric on PATH", true, true, "gnumeric"},
      {"Gnumeric not on PATH", false, true, "xdg-open"},
      {"no text file to convert", true, false, "xdg-open"},
  };
  for (const auto& c : cases) {
    TempDir dir, runtime;
    // The copies go into this case's own runtime folder for its span.
    struct RuntimeFolder {
      explicit RuntimeFolder(const std::string& path) {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved = old;
        setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
      }
      ~RuntimeFolder() {
        if (saved) {
          setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
        } else {
          unsetenv("XDG_RUNTIME_DIR");
        }
      }
      std::optional<std::string> saved;
    } runtime_folder(runtime.path());
    const std::string xls = dir / "文件信息_2026-12-15.xls";
    if (c.file_written) {
      ResultTable table;
      table.SetUpForScan(1);
      std::string cells[] = {"1", "=1+1.dll", "64位", "", "2026-12-15 09:05:07", "", "1 B (1)"};
      table.SetRowCells(1, cells);
      WriteFileReplacing(xls, ToGb18030(BuildExportText(table, "/d", {2026, 12, 15, 9, 5, 7})));
    }
    std::vector<std::string> copies;
    {
      StandIns stand_ins;
      stand_ins.Add("xdg-mime", "echo gnumeric.desktop");
      stand_ins.Add("xdg-open");
      if (c.gnumeric_installed) stand_ins.Add("gnumeric");
      EXPECT_EQ(OpenExports({{xls, ExportFormat::kText}}),
                (std::vector<std::optional<std::string>>{std::nullopt}))
          << c.name;
      const std::vector<std::string> argv = stand_ins.Log(c.program);
      ASSERT_EQ(argv.size(), 2u) << c.name;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(runtime.path())) {
        if (entry.is_regular_file()) copies.push_back(entry.path());
      }
      if (!c.file_written) {
        EXPECT_EQ(argv[1], xls) << c.name;
        EXPECT_TRUE(std::filesystem::is_empty(runtime.path())) << c.name;
        continue;
      }
      ASSERT_EQ(copies.size(), 1u) << c.name;
      EXPECT_EQ(argv[1], copies[0]) << c.name;
    }
    EXPECT_EQ(Basename(copies[0]), "文件信息_2026-12-15（转换的副本）.xlsx") << c.name;
    struct stat folder {};
    ASSERT_EQ(stat(std::filesystem::path(copies[0]).parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u) << c.name;
  }
}

TEST(OpenExport, LibreOfficeCalcNames) {
  for (const char* name : {"libreoffice-calc.desktop", "libreoffice7.4-calc.desktop",
                           "org.libreoffice.LibreOffice.calc.desktop"}) {
    EXPECT_TRUE(IsLibreOfficeCalc(name)) << name;
  }
  for (const char* name : {"gnumeric.desktop", "libreoffice-writer.desktop", "calc.desktop", ""}) {
    EXPECT_FALSE(IsLibreOfficeCalc(name)) << name;
  }
}

}  // namespace
}  // namespace torvane
