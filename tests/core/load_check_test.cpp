// The load check over folders of real images built by mingw-w64, LLVM and Mono:
// each case copies the images it needs under the names their importers ask for.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/deps/load_check.h"
#include "core/deps/machine_rules.h"
#include "core/io/unique_fd.h"
#include "core/scan/folder_listing.h"
#include "core/scan/scan.h"
#include "core/pe/pe_headers.h"
#include "pe_builder.h"
#include "temp_dir.h"
#include "test_images.h"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const std::string kParts = TORVANE_DEPS_IMAGES;

// The scan's surroundings: every .exe and .dll selected, and a stop requested
// once `stop_after` entries are through (never, for -1).
class ListedHost final : public ScanHost {
 public:
  explicit ListedHost(int stop_after = -1) : stop_after_(stop_after) {}
  Switches CurrentSwitches() override { return {}; }
  void SetProgress(int done, int) override {
    if (stop_after_ >= 0 && done >= stop_after_) stop.Request();
  }
  StopToken stop;

 private:
  int stop_after_;
};

struct Checked {
  std::unique_ptr<LoadCheck> check;
  bool stopped = false;
};

// Scans `names` of `folder` with the check, as a front end does, and resolves;
// `between` runs after the scan, before the check.
void ScanAndResolve(LoadCheck& check, const std::string& folder, std::vector<std::string> names,
                    ListedHost& host, ScanOptions options = {}, const std::function<void()>& between = {},
                    Inspector inspector = {}) {
  options.inspector = inspector ? std::move(inspector) : check.MakeInspector();
  ScanRun run(ScanList{folder, UniqueFd(), std::move(names)}, host, [](int, FileRow&&) {},
              std::move(options), {}, &host.stop);
  run.Pump();
  if (between) between();
  check.Resolve(host.stop.Requested());
}

// Scans `folder` (its subfolders too with `recursive`) with the check.
Checked CheckFolder(const std::string& folder, LoadCheckOptions options = {}, bool recursive = false) {
  options.folder = folder;
  Checked checked;
  checked.check = std::make_unique<LoadCheck>(options);
  FolderListing listing;
  ScanOptions scan_options;
  if (recursive) {
    const UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    listing = ListTreeAt(fd.get(), false, [](const std::string&) {});
    scan_options.tree = std::move(listing.tree);
  } else {
    listing = ListFolder(folder);
  }
  ListedHost host;
  ScanAndResolve(*checked.check, folder, std::move(listing.names), host, std::move(scan_options));
  checked.stopped = host.stop.Requested();
  return checked;
}

void Place(const std::string& folder, const std::string& name, const std::string& part) {
  fs::create_directories(fs::path(folder + "/" + name).parent_path());
  fs::copy_file(kParts + "/" + part, folder + "/" + name);
}

// One import of `row` by name: linkers of different versions lay out a program's
// import descriptors in different orders.
ImportResolution ImportNamed(const LoadCheck& check, std::string_view row, std::string_view name) {
  for (ImportResolution& import : check.Imports(row)) {
    if (import.name == name) return import;
  }
  ADD_FAILURE() << row << " does not import " << name;
  return {};
}

std::string ImportLineOf(const LoadCheck& check, std::string_view row, std::string_view name) {
  for (std::string& line : check.ImportLines(row)) {
    if (line.starts_with(std::string(name) + "：")) return line;
  }
  ADD_FAILURE() << row << " has no import line for " << name;
  return {};
}

struct Placed {
  std::string name;  // in the case's folder
  std::string part;  // the built image it is a copy of
};

struct Case {
  const char* title;
  std::vector<Placed> files;
  const char* row;
  const char* attribute;  // the 属性 text the row gets
};

const Case kCases[] = {
    {"x64 program beside its x64 library", {{"app.exe", "x64_app.exe"}, {"util.dll", "x64_util.dll"}},
     "app.exe", ""},
    {"x86 program beside its x86 library", {{"app.exe", "x86_app.exe"}, {"util.dll", "x86_util.dll"}},
     "app.exe", ""},
    {"x64 program beside an x86 library", {{"app.exe", "x64_app.exe"}, {"util.dll", "x86_util.dll"}},
     "app.exe", "util.dll 是32位 x86，应为 x64"},
    {"x86 program beside an x64 library", {{"app.exe", "x86_app.exe"}, {"util.dll", "x64_util.dll"}},
     "app.exe", "util.dll 是64位 x64，应为 x86"},
    {"library missing", {{"app.exe", "x64_app.exe"}}, "app.exe", "缺少 util.dll"},
    {"library rebuilt without one export",
     {{"app.exe", "x64_app.exe"}, {"util.dll", "x64_util_nomul.dll"}}, "app.exe",
     "util.dll 中找不到 util_mul"},
    {"import by ordinal within the range",
     {{"ordinal.exe", "x64_ordinal.exe"}, {"util.dll", "x64_util.dll"}}, "ordinal.exe", ""},
    {"import by ordinal past a shorter range",
     {{"ordinal.exe", "x64_ordinal.exe"}, {"util.dll", "x64_util_short.dll"}}, "ordinal.exe",
     "util.dll 中找不到序号 7"},
    {"delay-loaded library present", {{"delay.exe", "x64_delay.exe"}, {"util.dll", "x64_util.dll"}},
     "delay.exe", ""},
    {"delay-loaded library missing", {{"delay.exe", "x64_delay.exe"}}, "delay.exe",
     "缺少 util.dll（延迟加载）"},
    {"delay-loaded library of the other machine",
     {{"delay.exe", "x64_delay.exe"}, {"util.dll", "x86_util.dll"}}, "delay.exe",
     "util.dll 是32位 x86，应为 x64（延迟加载）"},
    {"chain a → b whole",
     {{"chain.exe", "x64_chain.exe"}, {"chain_a.dll", "x64_chain_a.dll"}, {"chain_b.dll", "x64_chain_b.dll"}},
     "chain.exe", ""},
    {"chain a → b missing: the program", {{"chain.exe", "x64_chain.exe"}, {"chain_a.dll", "x64_chain_a.dll"}},
     "chain.exe", "缺少 chain_b.dll（chain_a.dll 需要）"},
    {"chain a → b missing: the library", {{"chain.exe", "x64_chain.exe"}, {"chain_a.dll", "x64_chain_a.dll"}},
     "chain_a.dll", "缺少 chain_b.dll"},
    {"chain a → b of the other machine",
     {{"chain.exe", "x64_chain.exe"}, {"chain_a.dll", "x64_chain_a.dll"}, {"chain_b.dll", "x86_util.dll"}},
     "chain.exe", "chain_b.dll 是32位 x86，应为 x64（chain_a.dll 需要）"},
    {"cycle whole",
     {{"cycle.exe", "x64_cycle.exe"}, {"cycle_one.dll", "x64_cycle_one.dll"},
      {"cycle_two.dll", "x64_cycle_two.dll"}},
     "cycle.exe", ""},
    {"cycle whole: a library in it", {{"cycle_one.dll", "x64_cycle_one.dll"}, {"cycle_two.dll", "x64_cycle_two.dll"}},
     "cycle_two.dll", ""},
    {"cycle broken by a library without the function it needs",
     {{"cycle.exe", "x64_cycle.exe"}, {"cycle_one.dll", "x64_cycle_one.dll"}, {"cycle_two.dll", "x64_util.dll"}},
     "cycle.exe", "cycle_two.dll 中找不到 two_add（cycle_one.dll 需要）"},
    {"cycle missing its second library", {{"cycle.exe", "x64_cycle.exe"}, {"cycle_one.dll", "x64_cycle_one.dll"}},
     "cycle_one.dll", "缺少 cycle_two.dll"},
    {"names differ in case on disk", {{"app.exe", "x64_app.exe"}, {"UTIL.DLL", "x64_util.dll"}}, "app.exe", ""},
    {"API-set import", {{"apiset.exe", "x64_apiset.exe"}}, "apiset.exe", ""},
    {"known DLL never taken from the program's folder",
     {{"app.exe", "x64_app.exe"}, {"util.dll", "x64_util.dll"}, {"KERNEL32.DLL", "x86_util.dll"}}, "app.exe", ""},
    {"not an image under a library's name", {{"app.exe", "x64_app.exe"}, {"util.dll", "program.c"}},
     "app.exe", "util.dll 不是有效的映像"},
    {"x64 C++ program with the x64 runtime",
     {{"cpp.exe", "x64_cpp.exe"}, {"libstdc++-6.dll", "x64_libstdc++-6.dll"},
      {"libgcc_s_seh-1.dll", "x64_libgcc_s_seh-1.dll"}},
     "cpp.exe", ""},
    {"x64 C++ program with the i686 runtime",
     {{"cpp.exe", "x64_cpp.exe"}, {"libstdc++-6.dll", "x86_libstdc++-6.dll"},
      {"libgcc_s_dw2-1.dll", "x86_libgcc_s_dw2-1.dll"}},
     "cpp.exe", "缺少 libgcc_s_seh-1.dll；libstdc++-6.dll 是32位 x86，应为 x64"},
    {"x64 libstdc++ beside the i686 libgcc",
     {{"cpp.exe", "x64_cpp.exe"}, {"libstdc++-6.dll", "x64_libstdc++-6.dll"},
      {"libgcc_s_dw2-1.dll", "x86_libgcc_s_dw2-1.dll"}},
     "cpp.exe", "缺少 libgcc_s_seh-1.dll；缺少 libgcc_s_seh-1.dll（libstdc++-6.dll 需要）"},
    {"i686 runtime alone: it loads in a 32-bit process",
     {{"libstdc++-6.dll", "x86_libstdc++-6.dll"}, {"libgcc_s_dw2-1.dll", "x86_libgcc_s_dw2-1.dll"}},
     "libstdc++-6.dll", ""},
    {"ARM64EC library for an x64 program: a note",
     {{"armec.exe", "x64_armec.exe"}, {"chpe.dll", "x64_chpe.dll"}}, "armec.exe",
     "chpe.dll 是 ARM64EC，仅在 ARM 版 Windows 上加载"},
    {".NET program with its AnyCPU library",
     {{"net_program.exe", "net_program.exe"}, {"NetLib.dll", "netany/NetLib.dll"}}, "net_program.exe", ""},
    {".NET program with an x86-only library",
     {{"net_program.exe", "net_program.exe"}, {"NetLib.dll", "netx86/NetLib.dll"}}, "net_program.exe",
     "程序集 NetLib 是32位 x86，应为 x64"},
    {".NET program without its library", {{"net_program.exe", "net_program.exe"}}, "net_program.exe",
     "缺少程序集 NetLib"},
    {".NET reference to a native library", {{"net_program.exe", "net_program.exe"}, {"NetLib.dll", "x64_util.dll"}},
     "net_program.exe", "NetLib 不是 .NET 程序集"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.title; }

class LoadCheckCase : public ::testing::TestWithParam<Case> {};

TEST_P(LoadCheckCase, AttributeText) {
  const Case& c = GetParam();
  TempDir dir;
  for (const Placed& file : c.files) {
    if (file.part == "program.c") {
      dir.Write(file.name, "int main(void) { return 0; }\n");
    } else {
      Place(dir.path(), file.name, file.part);
    }
  }
  const Checked checked = CheckFolder(dir.path());
  EXPECT_EQ(checked.check->AttributeText(c.row), c.attribute);
  const LoadResult result = checked.check->Result(c.row);
  EXPECT_TRUE(result.checked);
  EXPECT_FALSE(result.incomplete);
}

INSTANTIATE_TEST_SUITE_P(Images, LoadCheckCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.title; *p != 0; ++p) {
                             const auto c = static_cast<unsigned char>(*p);
                             name += std::isalnum(c) ? static_cast<char>(c) : '_';
                           }
                           return name;
                         });

// The problem as data, and its English line for the command line.
TEST(LoadCheck, ProblemsAsData) {
  TempDir dir;
  Place(dir.path(), "chain.exe", "x64_chain.exe");
  Place(dir.path(), "chain_a.dll", "x64_chain_a.dll");
  const Checked checked = CheckFolder(dir.path());
  const LoadResult result = checked.check->Result("chain.exe");
  ASSERT_EQ(result.problems.size(), 1u);
  const LoadProblem& problem = result.problems[0];
  EXPECT_EQ(problem.kind, ProblemKind::kMissing);
  EXPECT_EQ(problem.library, "chain_b.dll");
  EXPECT_EQ(problem.via, std::vector<std::string>{"chain_a.dll"});
  EXPECT_TRUE(result.HasFailure());
  EXPECT_EQ(ProblemLine(problem), "chain_b.dll missing, needed by chain_a.dll");

  EXPECT_EQ(checked.check->Imports("chain.exe").size(), 3u);
  EXPECT_EQ(ImportNamed(*checked.check, "chain.exe", "KERNEL32.dll").found, Found::kKnownDll);
  const ImportResolution chain_a = ImportNamed(*checked.check, "chain.exe", "chain_a.dll");
  EXPECT_EQ(chain_a.found, Found::kOwnFolder);
  EXPECT_EQ(chain_a.machine, Machine::kX64);
  EXPECT_EQ(ImportLineOf(*checked.check, "chain.exe", "chain_a.dll"), "chain_a.dll：本文件夹，x64");
  const LoadCheckSummary summary = checked.check->Summary();
  EXPECT_EQ(summary.images, 2u);
  EXPECT_EQ(summary.images_with_failures, 2u);
}

TEST(LoadCheck, EnglishLines) {
  TempDir dir;
  Place(dir.path(), "cpp.exe", "x64_cpp.exe");
  Place(dir.path(), "libstdc++-6.dll", "x86_libstdc++-6.dll");
  const LoadResult result = CheckFolder(dir.path()).check->Result("cpp.exe");
  ASSERT_EQ(result.problems.size(), 2u);
  EXPECT_EQ(ProblemLine(result.problems[0]), "libgcc_s_seh-1.dll missing");
  EXPECT_EQ(ProblemLine(result.problems[1]), "libstdc++-6.dll is 32-bit x86, not x64");
}

// A prefix-shaped tree: drive_c/windows/system32 (and syswow64) above the scanned
// folder hold what the programs need, and only there.
TEST(LoadCheck, WinePrefixAboveTheFolder) {
  TempDir dir;
  const std::string prefix = dir / "prefix";
  Place(prefix, "drive_c/windows/system32/sysonly.dll", "x64_sysonly.dll");
  Place(prefix, "drive_c/windows/syswow64/sysonly.dll", "x86_sysonly.dll");
  Place(prefix, "drive_c/Program Files/App/sys64.exe", "x64_sys.exe");
  Place(prefix, "drive_c/Program Files/App/sys32.exe", "x86_sys.exe");
  const Checked checked = CheckFolder(prefix + "/drive_c/Program Files/App");
  EXPECT_EQ(checked.check->AttributeText("sys64.exe"), "");
  EXPECT_EQ(checked.check->AttributeText("sys32.exe"), "");
  const ImportResolution sysonly = ImportNamed(*checked.check, "sys32.exe", "sysonly.dll");
  EXPECT_EQ(sysonly.found, Found::kSystemFolder);
  EXPECT_EQ(sysonly.path, prefix + "/drive_c/windows/syswow64/sysonly.dll");

  // The same folder elsewhere: nothing supplies the library.
  Place(dir.path(), "bare/sys64.exe", "x64_sys.exe");
  EXPECT_EQ(CheckFolder(dir / "bare").check->AttributeText("sys64.exe"), "缺少 sysonly.dll");
}

// --system: a mounted Windows folder spells its system folders in mixed case;
// a program's own folder comes before it.
TEST(LoadCheck, SystemFolderGiven) {
  TempDir dir;
  Place(dir.path(), "Windows/System32/sysonly.dll", "x86_sysonly.dll");
  Place(dir.path(), "Windows/SysWOW64/sysonly.dll", "x64_sysonly.dll");
  Place(dir.path(), "app/sys64.exe", "x64_sys.exe");
  LoadCheckOptions options;
  options.system_folder = dir / "Windows";
  EXPECT_EQ(CheckFolder(dir / "app", options).check->AttributeText("sys64.exe"),
            "sysonly.dll 是32位 x86，应为 x64");
  Place(dir.path(), "app/sysonly.dll", "x64_sysonly.dll");
  EXPECT_EQ(CheckFolder(dir / "app", options).check->AttributeText("sys64.exe"), "");
}

// --search folders come after the program's own, in the order given: the first
// that has the library decides, even with the wrong machine.
TEST(LoadCheck, SearchFoldersInOrder) {
  TempDir dir;
  Place(dir.path(), "app/app.exe", "x64_app.exe");
  Place(dir.path(), "x86/util.dll", "x86_util.dll");
  Place(dir.path(), "x64/util.dll", "x64_util.dll");
  LoadCheckOptions options;
  options.search_folders = {dir / "x64", dir / "x86"};
  const Checked found = CheckFolder(dir / "app", options);
  EXPECT_EQ(found.check->AttributeText("app.exe"), "");
  const ImportResolution util = ImportNamed(*found.check, "app.exe", "util.dll");
  EXPECT_EQ(util.path, dir / "x64/util.dll");
  EXPECT_EQ(util.found, Found::kSearchFolder);
  options.search_folders = {dir / "x86", dir / "x64"};
  EXPECT_EQ(CheckFolder(dir / "app", options).check->AttributeText("app.exe"), "util.dll 是32位 x86，应为 x64");
}

// With --recursive each image is resolved against its own folder.
TEST(LoadCheck, EachImageInItsOwnFolder) {
  TempDir dir;
  Place(dir.path(), "a/app.exe", "x64_app.exe");
  Place(dir.path(), "a/util.dll", "x64_util.dll");
  Place(dir.path(), "b/app.exe", "x64_app.exe");
  Place(dir.path(), "util.dll", "x64_util.dll");
  const Checked checked = CheckFolder(dir.path(), {}, true);
  EXPECT_EQ(checked.check->AttributeText("a/app.exe"), "");
  EXPECT_EQ(checked.check->AttributeText("b/app.exe"), "缺少 util.dll");
  EXPECT_EQ(ImportNamed(*checked.check, "a/app.exe", "util.dll").path, "a/util.dll");
}

// A library the switches leave out, or named .drv, is still read for the check.
TEST(LoadCheck, LibraryOutsideTheSelection) {
  TempDir dir;
  Place(dir.path(), "app.exe", "x64_app.exe");
  Place(dir.path(), "util.dll", "x86_util.dll");
  LoadCheckOptions options;
  options.folder = dir.path();
  LoadCheck check(options);
  ListedHost host;
  ScanAndResolve(check, dir.path(), {"app.exe"}, host);
  EXPECT_EQ(check.AttributeText("app.exe"), "util.dll 是32位 x86，应为 x64");
  EXPECT_EQ(check.Summary().libraries_read, 1u);
}

// A hard link to an image already read is not read again, and its row is
// checked all the same.
TEST(LoadCheck, HardLinksReadOnce) {
  TempDir dir;
  Place(dir.path(), "app.exe", "x64_app.exe");
  fs::create_hard_link(dir / "app.exe", dir / "linked.exe");
  Place(dir.path(), "util.dll", "x86_util.dll");
  const Checked checked = CheckFolder(dir.path());
  EXPECT_EQ(checked.check->AttributeText("app.exe"), "util.dll 是32位 x86，应为 x64");
  EXPECT_EQ(checked.check->AttributeText("linked.exe"), "util.dll 是32位 x86，应为 x64");
  EXPECT_EQ(checked.check->Imports("linked.exe").size(), 3u);
}

// A stopped scan reads nothing more: what the scan read is checked, the rest
// is marked as not checked.
TEST(LoadCheck, StoppedScanMarksTheRest) {
  TempDir dir;
  Place(dir.path(), "app.exe", "x64_app.exe");
  Place(dir.path(), "util.dll", "x86_util.dll");
  LoadCheckOptions options;
  options.folder = dir.path();
  LoadCheck check(options);
  ListedHost host(1);
  ScanOptions scan_options;
  // One reader, one entry ahead: the library is never read.
  scan_options.threads = 1;
  scan_options.read_ahead = 1;
  ScanAndResolve(check, dir.path(), {"app.exe", "util.dll"}, host, std::move(scan_options));
  ASSERT_TRUE(host.stop.Requested());
  const LoadResult app = check.Result("app.exe");
  EXPECT_TRUE(app.checked);
  EXPECT_TRUE(app.incomplete);
  EXPECT_FALSE(app.HasFailure());
  EXPECT_EQ(check.AttributeText("app.exe"), "util.dll 未检查（已停止）");
  EXPECT_EQ(check.Summary().libraries_read, 0u);
}

// A library that does not answer: the scan gives up on it, and its reader's
// answer, however late, changes nothing. The check neither takes it nor reads
// the file again: its importer cannot load what cannot be read.
TEST(LoadCheck, LibraryGivenUpOnStaysUnreadable) {
  TempDir dir;
  Place(dir.path(), "app.exe", "x64_app.exe");
  Place(dir.path(), "util.dll", "x64_util.dll");
  LoadCheckOptions options;
  options.folder = dir.path();
  LoadCheck check(options);
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool answered = false;  // the held inspection has returned
  };
  const auto gate = std::make_shared<Gate>();
  ScanOptions scan_options;
  scan_options.patience = std::chrono::milliseconds(100);
  scan_options.on_given_up = check.MakeGiveUp();
  scan_options.inspector = [gate, inspect = check.MakeInspector()](int fd, const std::string& name,
                                                                   std::string_view below) {
    if (name != "util.dll") return inspect(fd, name, below);
    {
      std::unique_lock lock(gate->mutex);
      gate->changed.wait(lock, [&] { return gate->open; });
    }
    FileRow row = inspect(fd, name, below);
    const std::lock_guard lock(gate->mutex);
    gate->answered = true;
    gate->changed.notify_all();
    return row;
  };
  ListedHost host;
  std::vector<FileRow> rows;
  ScanRun run(ScanList{dir.path(), UniqueFd(), {"app.exe", "util.dll"}}, host,
              [&rows](int, FileRow&& row) { rows.push_back(std::move(row)); }, std::move(scan_options));
  run.Pump();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].unanswered, FileRow::Unanswered::kPatience);
  {
    // The answer comes after all, before the check is resolved.
    std::unique_lock lock(gate->mutex);
    gate->open = true;
    gate->changed.notify_all();
    gate->changed.wait(lock, [&] { return gate->answered; });
  }
  check.Resolve(false);
  EXPECT_FALSE(check.Result("util.dll").checked);
  EXPECT_EQ(check.AttributeText("app.exe"), "util.dll 无法读取");
  EXPECT_EQ(check.Summary().libraries_read, 0u);
}

// Wine's own 64-bit library folder: hundreds of images that import each other
// all load, the known DLLs taken from a system32 made of links to the same files.
TEST(LoadCheck, WineLibraryFolderLoads) {
  const std::string wine = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
  if (!fs::is_directory(wine)) GTEST_SKIP() << "Wine's libraries are not installed";
  TempDir dir;
  fs::create_directories(dir / "windows/system32");
  for (const auto& entry : fs::directory_iterator(wine)) {
    fs::create_symlink(entry.path(), dir / ("windows/system32/" + entry.path().filename().string()));
  }
  LoadCheckOptions options;
  options.system_folder = dir / "windows";
  const Checked checked = CheckFolder(wine, options);
  const LoadCheckSummary summary = checked.check->Summary();
  EXPECT_GT(summary.images, 500u);
  EXPECT_GT(summary.imports, 2000u);
  EXPECT_EQ(summary.imports_resolved, summary.imports);
  EXPECT_EQ(summary.problems, 0u);
  EXPECT_EQ(checked.check->AttributeText("advapi32.dll"), "");
}

// A library whose import directory is damaged after its first entry: its own row
// says so, and so does its importer's, which cannot load it.
TEST(LoadCheck, DamagedLibrary) {
  std::vector<uint8_t> bytes = test::ReadFileBytes(kParts + "/x64_util.dll");
  MemorySource source(bytes);
  const PeHeaders headers = ReadPeHeaders(source);
  const uint32_t imports = headers.DataDirectory[kImportDirectory].VirtualAddress;
  uint64_t offset = 0;
  for (const SectionHeader& section : headers.sections.Sections()) {
    if (imports >= section.VirtualAddress && imports < section.VirtualAddress + section.SizeOfRawData) {
      offset = section.PointerToRawData + (imports - section.VirtualAddress);
    }
  }
  ASSERT_NE(offset, 0u);
  test::PutU32(bytes, offset + 20 + 12, 0x7FFF0000);  // the second library's name
  TempDir dir;
  Place(dir.path(), "app.exe", "x64_app.exe");
  dir.Write("util.dll", bytes);
  const Checked checked = CheckFolder(dir.path());
  EXPECT_EQ(checked.check->AttributeText("util.dll"), "导入表已损坏");
  EXPECT_EQ(checked.check->AttributeText("app.exe"), "util.dll 的导入表已损坏");
  EXPECT_EQ(ProblemLine(checked.check->Result("app.exe").problems.at(0)), "util.dll: import directory damaged");
}

// A library the scan reads before any image that imports functions from it has
// its exported names read by the check, after the scan: a library that is no
// longer the file the scan read cannot vouch for them.
// A library read before any image wanted its names: the reader of its first
// importer reads them again, and Resolve does where that reader could not. Either
// way the names come from the file the scan read, or the import says it changed.
TEST(LoadCheck, LibraryChangedAfterItWasRead) {
  struct Change {
    const char* title;
    void (*make)(const std::string& folder, const std::string& library, const std::string& aside);
    const char* attribute;
    const char* line;
  };
  const Change changes[] = {
      {"replaced by a rebuild",
       [](const std::string& folder, const std::string& library, const std::string& aside) {
         // Kept aside, so that the new file cannot get its inode number.
         fs::rename(folder + "/" + library, aside);
         Place(folder, library, "x64_util.dll");
       },
       "util.dll 在扫描后已更改", "util.dll changed since the scan"},
      {"removed: the folder is looked at as the check finds it",
       [](const std::string& folder, const std::string& library, const std::string&) {
         fs::remove(folder + "/" + library);
       },
       "缺少 util.dll", "util.dll missing"},
  };
  for (const Change& change : changes) {
    // After the scan: named on disk in another case than the import's, which
    // only Resolve matches; during the scan, between the library and the program.
    for (const bool during_scan : {false, true}) {
      SCOPED_TRACE(std::string(change.title) + (during_scan ? ", during the scan" : ", after the scan"));
      TempDir dir;
      const std::string folder = dir / "app";
      const std::string library = during_scan ? "util.dll" : "Util.dll";
      Place(folder, "app.exe", "x64_app.exe");
      Place(folder, library, "x64_util_nomul.dll");
      LoadCheckOptions options;
      options.folder = folder;
      LoadCheck check(options);
      ListedHost host;
      ScanOptions scan_options;
      scan_options.threads = 1;  // the library first
      const auto make = [&] { change.make(folder, library, dir / "aside.dll"); };
      Inspector inspector;
      if (during_scan) {
        inspector = [inner = check.MakeInspector(), &make](int folder_fd, const std::string& file,
                                                           std::string_view below) {
          if (file == "app.exe") make();
          return inner(folder_fd, file, below);
        };
      }
      ScanAndResolve(check, folder, {library, "app.exe"}, host, std::move(scan_options),
                     during_scan ? std::function<void()>() : make, std::move(inspector));
      EXPECT_EQ(check.AttributeText("app.exe"), change.attribute);
      const LoadResult result = check.Result("app.exe");
      ASSERT_EQ(result.problems.size(), 1u);
      EXPECT_TRUE(result.HasFailure());
      EXPECT_EQ(ProblemLine(result.problems[0]), change.line);
    }
  }
}

// The names of a library read before its importer are read again by the
// importer's reader: the check then answers for the file the scan read, as the
// table does, even when it is replaced before the check.
TEST(LoadCheck, NamesOfALibraryReadFirstComeFromTheScan) {
  TempDir dir;
  const std::string folder = dir / "app";
  Place(folder, "app.exe", "x64_app.exe");
  Place(folder, "util.dll", "x64_util_nomul.dll");
  LoadCheckOptions options;
  options.folder = folder;
  LoadCheck check(options);
  ListedHost host;
  ScanOptions scan_options;
  scan_options.threads = 1;
  ScanAndResolve(check, folder, {"util.dll", "app.exe"}, host, std::move(scan_options), [&] {
    fs::rename(folder + "/util.dll", dir / "aside.dll");
    Place(folder, "util.dll", "x64_util.dll");
  });
  EXPECT_EQ(check.AttributeText("app.exe"), "util.dll 中找不到 util_mul");
}

// util.dll with its second exported name's pointer leading outside the image.
std::vector<uint8_t> UtilWithNameOutside() {
  std::vector<uint8_t> bytes = test::ReadFileBytes(kParts + "/x64_util.dll");
  MemorySource source(bytes);
  const PeHeaders headers = ReadPeHeaders(source);
  uint32_t names = 0;
  const uint32_t directory = headers.DataDirectory[kExportDirectory].VirtualAddress;
  EXPECT_TRUE(headers.sections.ReadRvaU32(source, directory + 32, names));  // AddressOfNames
  const auto second = headers.sections.FileOffset(uint64_t{names} + 4, 4);
  EXPECT_TRUE(second.has_value());
  if (second) test::PutU32(bytes, *second, 0x7FFF0000);
  return bytes;
}

// An export table whose second name lies outside the image: the check, which
// reads the names only for an importer, finds what came before the damage and
// tells the library's own row of it.
TEST(LoadCheck, ExportNamesDamaged) {
  const std::vector<uint8_t> bytes = UtilWithNameOutside();
  TempDir dir;
  Place(dir.path(), "app.exe", "x64_app.exe");
  dir.Write("util.dll", bytes);
  const Checked checked = CheckFolder(dir.path());
  EXPECT_EQ(checked.check->AttributeText("app.exe"), "util.dll 中找不到 util_mul");
  EXPECT_EQ(checked.check->AttributeText("util.dll"), "导出表已损坏");
}

// A library's exported names are read by the reader that has it open when an
// image read before asked for them (in the same read as its imports), else by
// the check after the scan: either way the importer and the library get the
// same texts.
TEST(LoadCheck, ExportNamesReadEitherWay) {
  struct Library {
    const char* title;
    std::vector<uint8_t> bytes;
    const char* app;
    const char* util;
  };
  const Library libraries[] = {
      {"every function there", test::ReadFileBytes(kParts + "/x64_util.dll"), "", ""},
      {"rebuilt without one", test::ReadFileBytes(kParts + "/x64_util_nomul.dll"), "util.dll 中找不到 util_mul", ""},
      {"a name outside the image", UtilWithNameOutside(), "util.dll 中找不到 util_mul", "导出表已损坏"},
  };
  const std::vector<std::string> orders[] = {{"app.exe", "util.dll"}, {"util.dll", "app.exe"}};
  for (const Library& library : libraries) {
    for (const std::vector<std::string>& order : orders) {
      SCOPED_TRACE(std::string(library.title) + ", " + order[0] + " read first");
      TempDir dir;
      Place(dir.path(), "app.exe", "x64_app.exe");
      dir.Write("util.dll", library.bytes);
      LoadCheckOptions options;
      options.folder = dir.path();
      LoadCheck check(options);
      ListedHost host;
      ScanOptions scan_options;
      scan_options.threads = 1;
      ScanAndResolve(check, dir.path(), order, host, std::move(scan_options));
      EXPECT_EQ(check.AttributeText("app.exe"), library.app);
      EXPECT_EQ(check.AttributeText("util.dll"), library.util);
    }
  }
}

// The loader's rules for machines, as a table.
TEST(MachineRules, NativeFit) {
  struct Row {
    Machine importer, library;
    MachineFit fit;
  };
  const Row rows[] = {
      {Machine::kX86, Machine::kX86, MachineFit::kLoads},
      {Machine::kX86, Machine::kX64, MachineFit::kWrong},
      {Machine::kX64, Machine::kX64, MachineFit::kLoads},
      {Machine::kX64, Machine::kX86, MachineFit::kWrong},
      {Machine::kX64, Machine::kArm64, MachineFit::kWrong},
      {Machine::kX64, Machine::kArm64EC, MachineFit::kArmOnly},
      {Machine::kX64, Machine::kArm64X, MachineFit::kArmOnly},
      {Machine::kArm64, Machine::kArm64, MachineFit::kLoads},
      {Machine::kArm64, Machine::kArm64X, MachineFit::kLoads},
      {Machine::kArm64, Machine::kX64, MachineFit::kWrong},
      {Machine::kArm64, Machine::kArm64EC, MachineFit::kWrong},
      {Machine::kArm64EC, Machine::kX64, MachineFit::kLoads},
      {Machine::kArm64EC, Machine::kArm64EC, MachineFit::kLoads},
      {Machine::kArm64EC, Machine::kArm64X, MachineFit::kLoads},
      {Machine::kArm64EC, Machine::kArm64, MachineFit::kWrong},
      {Machine::kArm, Machine::kArm, MachineFit::kLoads},
      {Machine::kArm, Machine::kX86, MachineFit::kWrong},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(NativeFit({row.importer, 0}, {row.library, 0}), row.fit)
        << MachineShown({row.importer, 0}) << " importing " << MachineShown({row.library, 0});
  }
  EXPECT_EQ(NativeFit({Machine::kOther, 0x01C2}, {Machine::kOther, 0x01C2}), MachineFit::kLoads);
  EXPECT_EQ(NativeFit({Machine::kOther, 0x01C2}, {Machine::kOther, 0x0166}), MachineFit::kWrong);
}

TEST(MachineRules, DotNetProcesses) {
  EXPECT_EQ(DotNetProcesses(DotNet::kAnyCpu, false), kProcessX64);
  EXPECT_EQ(DotNetProcesses(DotNet::kAnyCpu32BitPreferred, false), kProcessX86);
  EXPECT_EQ(DotNetProcesses(DotNet::kAnyCpu32BitPreferred, true) & kProcessX64, kProcessX64);
  EXPECT_EQ(DotNetProcesses(DotNet::kX86, true), kProcessX86);
  EXPECT_EQ(DotNetProcesses(DotNet::kNone, true), 0);
}

}  // namespace
}  // namespace torvane
