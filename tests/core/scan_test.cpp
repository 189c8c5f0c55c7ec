// The scan run against a scripted file list, and the folder listing it reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "core/io/batch_open.h"
#include "core/io/unique_fd.h"
#include "core/scan/folder_listing.h"
#include "core/scan/folder_tree.h"
#include "core/scan/scan.h"
#include "core/scan/unchecked.h"
#include "temp_dir.h"

namespace torvane {
namespace {

using test::OpenDescriptors;
using test::TempDir;

class ScriptedHost : public ScanHost {
 public:
  Switches switches;
  std::vector<std::string> progress;
  std::function<void(int)> after_entry;  // called with the number of the entry just done

  Switches CurrentSwitches() override { return switches; }
  void SetProgress(int done, int total) override {
    progress.push_back(std::to_string(done) + "/" + std::to_string(total));
    if (after_entry) after_entry(done);
  }
};

ScanList ListOf(const std::string& folder, std::vector<std::string> names) {
  return ScanList{folder, UniqueFd(), std::move(names)};
}

std::vector<std::string> Column(const ResultTable& table, int col) {
  std::vector<std::string> texts;
  for (int r = 1; r < table.RowCount(); ++r) texts.push_back(table.Cell(col, r));
  return texts;
}

using Names = std::vector<std::string>;

// A listing's names as paths below the start ("sub/x.dll").
Names PathsOf(const FolderListing& listing) {
  Names paths;
  for (size_t i = 0; i < listing.names.size(); ++i) {
    paths.push_back(listing.tree ? listing.tree->Path(listing.tree->FolderOf(i)) + listing.names[i]
                                 : listing.names[i]);
  }
  return paths;
}

TEST(RunScan, SwitchesSelectByEnding) {
  TempDir dir;
  const Names names = {"a.dll", "B.DLL", "c.exe", "readme.txt", "SETUP.EXE"};
  for (const auto& n : names) dir.Write(n, "x");
  const struct {
    bool dll, exe, other;
    Names rows;
  } cases[] = {
      {true, true, false, {"a.dll", "B.DLL", "c.exe", "SETUP.EXE", "", ""}},
      {true, false, false, {"a.dll", "B.DLL", "", "", "", ""}},
      {false, true, false, {"c.exe", "SETUP.EXE", "", "", "", ""}},
      {false, false, true, {"readme.txt", "", "", "", "", ""}},
      {true, true, true, {"a.dll", "B.DLL", "c.exe", "readme.txt", "SETUP.EXE", ""}},
      {false, false, false, {"", "", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    ScriptedHost host;
    host.switches = {c.dll, c.exe, c.other};
    ResultTable table;
    RunScan(ListOf(dir.path(), names), host, table);
    EXPECT_EQ(Column(table, 1), c.rows) << c.dll << c.exe << c.other;
    EXPECT_EQ(host.progress.back(), "5/5");
  }
}

TEST(RunScan, RowsAreNumberedAndComplete) {
  TempDir dir;
  dir.Write("notes.txt", "hello");
  dir.Write("tool.exe", "");
  ScriptedHost host;
  host.switches.other = true;
  ResultTable table;
  RunScan(ListOf(dir.path(), {"notes.txt", "tool.exe"}), host, table);
  EXPECT_EQ(Column(table, 0), (Names{"1", "2", ""}));
  EXPECT_EQ(Column(table, 2), (Names{"", "未知", ""}));  // only images get a kind
  EXPECT_EQ(Column(table, 6), (Names{"5 B (5)", "0 B (0)", ""}));
  EXPECT_NE(table.Cell(5, 1), "");
  EXPECT_EQ(Column(table, 7), (Names{"", "", ""}));
  EXPECT_EQ(host.progress, (Names{"1/2", "2/2"}));
}

TEST(RunScan, StopDuringAnEntryEndsBeforeTheNext) {
  TempDir dir;
  // The stop comes while entry 5 of 20 is inspected; whether the entry after it
  // is selected or not, it is never begun.
  const struct {
    const char* name;
    const char* even_ending;  // of entries 2, 4, 6...; the odd ones are .dll
    std::vector<std::string> rows;
  } cases[] = {
      {"next entry left out", ".txt", {"f1.dll", "f3.dll", "f5.dll", ""}},
      {"next entry selected", ".dll", {"f1.dll", "f2.dll", "f3.dll", "f4.dll", "f5.dll", ""}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    for (int i = 1; i <= 20; ++i) names.push_back("f" + std::to_string(i) + (i % 2 ? ".dll" : c.even_ending));
    ScriptedHost host;
    StopToken stop;
    stop.Request();  // a request made before the scan is dropped by it
    host.after_entry = [&stop](int done) {
      if (done == 5) stop.Request();
    };
    ResultTable table;
    RunScan(ListOf(dir.path(), names), host, table, {}, &stop);
    EXPECT_EQ(host.progress.back(), "5/20") << c.name;
    const auto column = Column(table, 1);
    EXPECT_EQ(std::vector<std::string>(column.begin(), column.begin() + static_cast<long>(c.rows.size())),
              c.rows)
        << c.name;
    EXPECT_EQ(table.RowCount(), 22) << c.name;
  }
}

// The command line's Ctrl-C may come while the run is being set up (a long
// listing); the run must not drop it.
TEST(ScanRun, AStopRequestedBeforeTheRunStillCounts) {
  TempDir dir;
  for (const char* name : {"a.dll", "b.dll"}) dir.Write(name, "x");
  ScriptedHost host;
  StopToken stop;
  stop.Request();
  int rows = 0;
  ScanRun run(ListOf(dir.path(), {"a.dll", "b.dll"}), host, [&rows](int, FileRow&&) { ++rows; },
              {}, {}, &stop);
  EXPECT_EQ(run.Pump(), ScanRun::Pumped::kFinished);
  EXPECT_EQ(rows, 0);
  EXPECT_TRUE(stop.Requested());
}

TEST(RunScan, SwitchToggledMidScanCountsFromTheNextEntry) {
  TempDir dir;
  ScriptedHost host;
  host.after_entry = [&host](int done) {
    if (done == 2) host.switches.dll = false;
  };
  ResultTable table;
  RunScan(ListOf(dir.path(), {"1.dll", "2.dll", "3.dll", "4.dll"}), host, table);
  EXPECT_EQ(Column(table, 1), (Names{"1.dll", "2.dll", "", "", ""}));
}

TEST(RunScan, EmptyFolderKeepsTheLabel) {
  ScriptedHost host;
  ResultTable table;
  RunScan(ListOf("/nonexistent", {}), host, table);
  EXPECT_EQ(table.RowCount(), 2);
  EXPECT_TRUE(host.progress.empty());
}

TEST(RunScan, FilesThatChangeUnderTheScanStillGetRows) {
  TempDir dir;
  for (const char* n : {"gone.dll", "piped.dll", "last.dll"}) dir.Write(n, "x");
  ScriptedHost host;
  ScanList list = ListOf(dir.path(), ListFolder(dir.path()).names);
  unlink((dir / "gone.dll").c_str());
  unlink((dir / "piped.dll").c_str());
  mkfifo((dir / "piped.dll").c_str(), 0600);
  ResultTable table;
  RunScan(std::move(list), host, table);
  EXPECT_EQ(Column(table, 1), (Names{"gone.dll", "last.dll", "piped.dll", ""}));
  EXPECT_EQ(Column(table, 2), (Names{"未知", "未知", "未知", ""}));
}

// Files opened in batches (where the kernel allows it) and one by one give the
// same rows, for real images read with their identity, for files gone or
// swapped for a pipe since the listing, and for files switched off after their
// run was opened; no descriptor is left open either way.
TEST(RunScan, FilesOpenedInBatchesGiveTheSameRows) {
  TempDir changed;
  for (const char* n : {"gone.dll", "piped.dll", "last.dll"}) changed.Write(n, "x");
  const Names changed_names = ListFolder(changed.path()).names;
  unlink((changed / "gone.dll").c_str());
  unlink((changed / "piped.dll").c_str());
  mkfifo((changed / "piped.dll").c_str(), 0600);
  TempDir many;
  Names many_names;
  for (int i = 0; i < 200; ++i) {
    many_names.push_back(std::to_string(i) + (i % 2 == 0 ? ".dll" : ".exe"));
    many.Write(many_names.back(), "MZ" + std::string(static_cast<size_t>(i), 'x'));  // sizes tell them apart
  }
  const struct {
    const char* name;
    std::string folder;
    Names names;
    bool exe_off_after_10;
  } cases[] = {
      {"real images", TORVANE_IMAGES, ListFolder(TORVANE_IMAGES).names, false},
      {"changed since the listing", changed.path(), changed_names, false},
      {".exe switched off mid-scan", many.path(), many_names, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::string>> tables;
    for (const bool batched : {true, false}) {
      testing::DisableBatchOpen(!batched);
      const int before = OpenDescriptors();
      ScriptedHost host;
      if (c.exe_off_after_10) {
        host.after_entry = [&host](int done) {
          if (done == 10) host.switches.exe = false;
        };
      }
      ResultTable table;
      ScanOptions options;
      IdentityRequest identity;
      identity.read = true;
      options.inspector = IdentityInspector(identity);
      options.threads = 2;
      RunScan(ListOf(c.folder, c.names), host, table, options);
      std::vector<std::string> cells;
      for (int r = 1; r < table.RowCount(); ++r) {
        for (int col = 1; col <= 7; ++col) cells.push_back(table.Cell(col, r));
      }
      tables.push_back(cells);
      EXPECT_EQ(OpenDescriptors(), before) << (batched ? "batched" : "one by one");
    }
    testing::DisableBatchOpen(false);
    EXPECT_EQ(tables[0], tables[1]);
  }
}

TEST(ListFolder, ListsWhatTheFileListShows) {
  TempDir dir;
  for (const char* n : {"b.dll", "A.exe", "c.TXT", ".hidden.dll", "tab\tname.dll", "\xff.dll"}) {
    dir.Write(n, "x");
  }
  std::filesystem::create_directory(dir / "sub.dll");
  mkfifo((dir / "pipe.dll").c_str(), 0600);
  symlink("b.dll", (dir / "link.dll").c_str());
  symlink("nowhere", (dir / "dangling.dll").c_str());
  symlink("sub.dll", (dir / "dirlink.dll").c_str());
  const FolderListing listing = ListFolder(dir.path());
  EXPECT_FALSE(listing.error);
  EXPECT_EQ(listing.names,
            (Names{"A.exe", "b.dll", "c.TXT", "link.dll", "tab\tname.dll", "\xff.dll"}));
}

TEST(ListFolder, SortedAsTheComparisonOrdersThem) {
  // Case ties, prefixes, bytes past ASCII and names longer than a short string
  // holds: the one-fold sort agrees with the comparison the grid sorts by.
  Names names = {"b.dll", "B.dll", "a.DLL", "A.dll", "ab", "AB", "a", "A", "_x.dll", "[x].dll",
                 "\xff.dll", "\xc3\xa9.dll", "Z.exe", "z.exe", "", "zz", "a-very-long-library-name-past-sso.dll",
                 "A-VERY-long-library-name-past-sso.dll", "a-very-long-library-name-past-ss.dll"};
  Names expected = names;
  std::sort(expected.begin(), expected.end(), LessIgnoringCase);
  SortIgnoringCase(names);
  EXPECT_EQ(names, expected);
}

TEST(ListFolder, FolderThatCannotBeRead) {
  EXPECT_TRUE(ListFolder("/nonexistent/folder").error);
  EXPECT_TRUE(ListFolder("/etc/hostname").error);
  EXPECT_EQ(NormalizeFolder("/usr/lib//"), "/usr/lib");
  EXPECT_EQ(NormalizeFolder("/"), "/");
}

// A hostile tree cannot make the walk take all memory or descriptors: past each
// cap it stops with one warning and keeps what it listed.
TEST(ListTree, CapsStopTheWalkWithAWarning) {
  TempDir dir;
  std::string deep;
  for (const char* level : {"a", "b", "c", "d"}) {
    deep += std::string(deep.empty() ? "" : "/") + level;
    std::filesystem::create_directory(dir / deep);
    dir.Write(deep + "/f.dll", "x");
  }
  dir.Write("top.dll", "x");
  const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const struct {
    const char* name;
    TreeLimits limits;
    Names names;
    const char* warning;
  } cases[] = {
      {"none reached", {}, {"top.dll", "a/f.dll", "a/b/f.dll", "a/b/c/f.dll", "a/b/c/d/f.dll"}, ""},
      {"depth", {.max_depth = 2}, {"top.dll", "a/f.dll", "a/b/f.dll"},
       "a/b/c: more than 2 folders deep; left out"},
      {"files", {.max_names = 3}, {"top.dll", "a/f.dll", "a/b/f.dll"},
       "more than 3 files; the rest are left out"},
      {"folders", {.max_folders = 2}, {"top.dll", "a/f.dll"},
       "more than 2 folders; the rest are left out"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> warnings;
    const FolderListing listing =
        ListTreeAt(fd, false, [&](const std::string& w) { warnings.push_back(w); }, c.limits);
    EXPECT_FALSE(listing.error) << c.name;
    EXPECT_EQ(PathsOf(listing), c.names) << c.name;
    EXPECT_EQ(warnings, *c.warning == '\0' ? Names{} : Names{c.warning}) << c.name;
    // What the walk did not list stays known after it.
    EXPECT_EQ(listing.unlisted, warnings) << c.name;
  }
  close(fd);
}

// A stop during the walk ends it at the next folder, with what it had.
TEST(ListTree, AStopEndsTheWalk) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a/b");
  dir.Write("top.dll", "x");
  dir.Write("a/b/deep.dll", "x");
  const UniqueFd fd(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  StopToken stop;
  stop.Request();
  const FolderListing listing = ListTreeAt(fd.get(), false, [](const std::string&) {}, {}, &stop);
  EXPECT_EQ(PathsOf(listing), Names{"top.dll"});
}

// What a gate must not pass: folders the walk could not list and images whose
// bytes were never read; an image read in full, of whatever kind, was seen.
TEST(Unchecked, CountsWhatWasNotSeen) {
  const auto row = [](std::string kind, std::string problem) {
    FileRow r;
    r.kind = std::move(kind);
    r.problem = std::move(problem);
    return r;
  };
  const struct {
    const char* name;
    FileRow row;
    bool unread;
  } cases[] = {
      {"image read", row("32位", ""), false},
      {"image read, not an image inside", row("未知", ""), false},
      {"image that could not be opened", row("未知", "cannot open: Permission denied"), true},
      {"image whose folder was replaced", row("未知", "its folder was replaced since it was listed"), true},
      {"other file whose times could not be read", row("", "cannot read times: Permission denied"), false},
  };
  for (const auto& c : cases) {
    Unchecked unchecked;
    unchecked.AddRow(c.row);
    EXPECT_EQ(unchecked.Any(), c.unread) << c.name;
  }
  Unchecked unchecked;
  unchecked.AddUnlisted({"locked: Permission denied"});
  unchecked.AddRow(row("未知", "cannot open: Too many open files"));
  unchecked.AddRow(row("未知", "cannot open: Too many open files"));
  EXPECT_EQ(unchecked.Summary(), "1 folder or part of the tree not listed, 2 files not read");
}

// Each file is held by its own name and its folder, which is held once however
// many files it has.
TEST(ListTree, FoldersAreHeldOnce) {
  TempDir dir;
  const std::string deep(200, 'd');
  std::filesystem::create_directories(dir / (deep + "/" + deep));
  for (int i = 0; i < 50; ++i) dir.Write(deep + "/" + deep + "/f" + std::to_string(i) + ".dll", "x");
  std::filesystem::create_directory(dir / "empty");
  dir.Write("top.dll", "x");
  const UniqueFd fd(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const FolderListing listing = ListTreeAt(fd.get(), false, [](const std::string&) {});
  ASSERT_EQ(listing.names.size(), 51u);
  EXPECT_EQ(listing.tree->FolderCount(), 4u);  // the start, both deep ones, the empty one
  size_t held = 0;
  for (const std::string& name : listing.names) held += name.size();
  EXPECT_LT(held, 51u * 8);
  EXPECT_EQ(PathsOf(listing)[0], "top.dll");
  EXPECT_EQ(PathsOf(listing)[1], deep + "/" + deep + "/f0.dll");
}

// The rows of a recursive scan, as the command line makes them.
std::vector<FileRow> ScanTree(const std::string& path, const std::function<void()>& after_walk = {}) {
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  FolderListing listing = ListTreeAt(fd.get(), false, [](const std::string&) {});
  if (after_walk) after_walk();
  ScanOptions options;
  options.threads = 4;
  options.tree = listing.tree;
  ScanEngine engine(path, UniqueFd(), std::move(listing.names), std::move(options));
  std::vector<FileRow> rows;
  for (;;) {
    ScanEngine::Step step = engine.Next(Switches{true, true, true});
    if (step.status == ScanEngine::Status::kDone) break;
    if (step.status == ScanEngine::Status::kRow) rows.push_back(std::move(step.row));
  }
  return rows;
}

// Paths of a deep tree pass the system's limit on a path (4,096 bytes); every
// file is still read, as each is opened from its own folder.
TEST(ScanTree, FilesDeeperThanAPathCanReachAreRead) {
  TempDir dir;
  const std::string image = std::string(TORVANE_IMAGES) + "/app32.exe";
  const std::string level(255, 'L');
  UniqueFd at(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string relative;
  for (int depth = 0; depth < 20; ++depth) {
    // Made level by level from the folder above: the path itself is too long to use.
    ASSERT_EQ(mkdirat(at.get(), level.c_str(), 0755), 0);
    at.Reset(openat(at.get(), level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at.valid());
    relative += level + "/";
    const UniqueFd out(openat(at.get(), "deep.exe", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const std::string bytes = [&] {
      std::ifstream in(image, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    ASSERT_EQ(write(out.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  ASSERT_GT(relative.size(), 4096u);
  const std::vector<FileRow> rows = ScanTree(dir.path());
  ASSERT_EQ(rows.size(), 20u);
  for (const FileRow& row : rows) {
    EXPECT_EQ(row.kind, "32位") << row.name.size() << ": " << row.problem;
    EXPECT_EQ(row.version, "3.2.100.111");
    EXPECT_EQ(row.problem, "");
  }
  EXPECT_EQ(rows.back().name, relative + "deep.exe");
}

// A folder on the path swapped after the walk, for a link or for another
// folder: the file behind it is not read under the listed name.
TEST(ScanTree, AFolderSwappedAfterTheWalkIsNotFollowed) {
  const std::string images = TORVANE_IMAGES;
  const struct {
    const char* name;
    bool link;  // else another folder put in its place
    const char* problem;
  } cases[] = {
      {"a link put in place of a folder", true, "its folder was replaced since it was listed"},
      {"another folder put in its place", false, "its folder was replaced since it was listed"},
  };
  for (const auto& c : cases) {
    TempDir dir, outside;
    std::filesystem::create_directories(dir / "a/b");
    std::filesystem::copy_file(images + "/app32.exe", dir / "a/b/x.dll");
    std::filesystem::create_directories(outside / "b");
    std::filesystem::copy_file(images + "/lib64.dll", outside / "b/x.dll");
    const std::vector<FileRow> rows = ScanTree(dir.path(), [&] {
      std::filesystem::rename(dir / "a", dir / "a.old");
      if (c.link) {
        std::filesystem::create_directory_symlink(outside.path(), dir / "a");
      } else {
        std::filesystem::create_directories(dir / "a/b");
        std::filesystem::copy_file(images + "/lib64.dll", dir / "a/b/x.dll");
      }
    });
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0].name, "a/b/x.dll") << c.name;
    EXPECT_NE(rows[0].kind, "64位") << c.name << ": the file outside the tree was read";
    EXPECT_EQ(rows[0].problem, c.problem) << c.name;
  }
}

}  // namespace
}  // namespace torvane
