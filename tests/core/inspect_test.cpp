// InspectFile on real mingw-w64 images and on the odd files a folder can hold.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/io/unique_fd.h"
#include "core/scan/inspect.h"
#include "core/scan/scan_engine.h"
#include "core/text/detail_texts.h"
#include "pe_builder.h"
#include "temp_dir.h"

namespace torvane {
namespace {

using test::TempDir;

TEST(InspectFile, RealImages) {
  const struct {
    const char* name;
    const char* kind;
    const char* version;
  } cases[] = {
      {"app32.exe", "32位", "3.2.100.111"},
      {"lib64.dll", "64位", "10.0.19041.65535"},
      {"noversion.exe", "64位", ""},
      {"languages.dll", "32位", "2.0.0.2"},  // Chinese (Simplified) before U.S. English
      {"languages_neutral.dll", "32位", "7.7.7.7"},
      {"languages_others.dll", "64位", "4.0.0.4"},  // neither: the first listed
      {"named.dll", "64位", "6.0.0.6"},  // named types and names stepped over, not read as numbers
  };
  for (const auto& c : cases) {
    const FileRow row = InspectFile(TORVANE_IMAGES, c.name);
    EXPECT_EQ(row.name, c.name);
    EXPECT_EQ(row.kind, c.kind) << c.name;
    EXPECT_EQ(row.version, c.version) << c.name;
    struct stat st {};
    ASSERT_EQ(stat((std::string(TORVANE_IMAGES) + "/" + c.name).c_str(), &st), 0);
    EXPECT_EQ(row.size, SizeCellText(static_cast<uint64_t>(st.st_size))) << c.name;
    EXPECT_EQ(row.modified, FileTimeToText(BreakUtc(st.st_mtim.tv_sec))) << c.name;
  }
}

TEST(InspectFile, NameDecidesWhatIsAskedFor) {
  TempDir dir;
  const auto image = std::filesystem::path(TORVANE_IMAGES) / "app32.exe";
  for (const char* name : {"APP.EXE", "app.exe.bak", "exe", "ab"}) {
    std::filesystem::copy_file(image, dir / name);
  }
  EXPECT_EQ(InspectFile(dir.path(), "APP.EXE").version, "3.2.100.111");
  for (const char* name : {"app.exe.bak", "exe", "ab"}) {
    const FileRow row = InspectFile(dir.path(), name);
    EXPECT_EQ(row.kind, "") << name;
    EXPECT_EQ(row.version, "") << name;
    EXPECT_NE(row.size, "") << name;
  }
}

TEST(InspectFile, OddContents) {
  TempDir dir;
  std::vector<uint8_t> text(3000, 'x');
  const uint8_t pattern[] = {'P', 'E', 0, 0, 'd'};
  std::copy(std::begin(pattern), std::end(pattern), text.begin() + 500);
  dir.Write("notes.dll", text);
  dir.Write("empty.exe");
  std::vector<uint8_t> compact(512, 0);
  compact[0] = 'M', compact[1] = 'Z', compact[0x3C] = 64;
  std::copy(std::begin(pattern), std::end(pattern), compact.begin() + 64);
  dir.Write("compact.exe", compact);
  dir.Write("handmade.dll", test::BuildImage({.languages = {{0, test::VersionBlock({})}}}));

  const struct {
    const char* name;
    const char* kind;
    const char* version;
    const char* size;
  } cases[] = {
      {"notes.dll", "64位", "", "2.93 KB (3000)"},  // not an image, but the bytes say so
      {"empty.exe", "未知", "", "0 B (0)"},
      {"compact.exe", "未知", "", "512 B (512)"},  // signature before offset 100
      {"handmade.dll", "32位", "1.2.3.4", nullptr},
  };
  for (const auto& c : cases) {
    const FileRow row = InspectFile(dir.path(), c.name);
    EXPECT_EQ(row.kind, c.kind) << c.name;
    EXPECT_EQ(row.version, c.version) << c.name;
    if (c.size) EXPECT_EQ(row.size, c.size) << c.name;
  }
}

// The odd entries a folder can hold: a pipe, links that dangle, loop or lead to
// a device, a socket (bound while this lives) and an image no one may read.
class OddEntries {
 public:
  explicit OddEntries(const TempDir& dir) {
    EXPECT_EQ(mkfifo((dir / "pipe.exe").c_str(), 0600), 0);
    EXPECT_EQ(symlink("nowhere", (dir / "dangling.dll").c_str()), 0);
    EXPECT_EQ(symlink("loop.dll", (dir / "loop.dll").c_str()), 0);
    EXPECT_EQ(symlink("/dev/zero", (dir / "device.dll").c_str()), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = dir / "socket.dll";
    EXPECT_LT(socket_path.size(), sizeof address.sun_path);
    std::copy_n(socket_path.begin(), std::min(socket_path.size(), sizeof address.sun_path - 1),
                address.sun_path);
    EXPECT_EQ(bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::filesystem::copy_file(std::filesystem::path(TORVANE_IMAGES) / "lib64.dll", dir / "locked.dll");
    chmod((dir / "locked.dll").c_str(), 0);
  }

 private:
  UniqueFd socket_{socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
};

TEST(InspectFile, SpecialFilesGiveRowsWithoutBlocking) {
  TempDir dir;
  const OddEntries odd(dir);

  for (const char* name : {"pipe.exe", "dangling.dll", "loop.dll", "socket.dll", "missing.exe",
                           "device.dll"}) {
    const FileRow row = InspectFile(dir.path(), name);
    EXPECT_EQ(row.name, name);
    EXPECT_EQ(row.kind, "未知") << name;
    EXPECT_EQ(row.version, "") << name;
  }
  EXPECT_EQ(InspectFile(dir.path(), "pipe.exe").size, "0 B (0)");  // looked at, not opened
  EXPECT_EQ(InspectFile(dir.path(), "missing.exe").size, "");

  // Without the right to read, times and size still show; root reads it anyway.
  const FileRow locked = InspectFile(dir.path(), "locked.dll");
  EXPECT_NE(locked.size, "");
  EXPECT_EQ(locked.kind, geteuid() == 0 ? "64位" : "未知");
}

TEST(InspectFile, NameThatIsNotUtf8) {
  TempDir dir;
  const std::string name = "\xff\xfe\x80name.dll";
  std::filesystem::copy_file(std::filesystem::path(TORVANE_IMAGES) / "lib64.dll", dir / name);
  const FileRow row = InspectFile(dir.path(), name);
  EXPECT_EQ(row.name, name);
  EXPECT_EQ(row.version, "10.0.19041.65535");
}

TEST(InspectFile, TimesWindowsCannotShowStayEmpty) {
  // tmpfs keeps any 64-bit time; most disk file systems clamp it.
  std::string pattern = "/dev/shm/torvane-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const std::string path = pattern + "/far.dll";
  close(open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {{1000000000000, ""}, {-20000000000, ""}, {0, "1970-01-01 08:00:00"}};
  for (const auto& c : cases) {
    const timespec times[2] = {{c.seconds, 0}, {c.seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const FileRow row = InspectFile(pattern, "far.dll");
    EXPECT_EQ(row.modified, c.text) << c.seconds;
    // The value stays for output that has room for any time.
    EXPECT_TRUE(row.has_modified) << c.seconds;
    EXPECT_EQ(row.modified_seconds, c.seconds);
  }
  unlink(path.c_str());
  rmdir(pattern.c_str());
}

TEST(InspectFile, SparseFileBeyondFourGiB) {
  TempDir dir;
  dir.Write("huge.dll");
  ASSERT_EQ(truncate((dir / "huge.dll").c_str(), 5ll << 30), 0);
  const FileRow row = InspectFile(dir.path(), "huge.dll");
  EXPECT_EQ(row.size, "5.000 GB (5368709120)");
  EXPECT_TRUE(row.has_size);
  EXPECT_EQ(row.size_bytes, 5ull << 30);
  EXPECT_EQ(row.kind, "未知");
}

// The row carries the header parse beside the byte search, from the same open;
// files not named .exe or .dll are not parsed, however they look inside.
TEST(InspectFile, MachineDetails) {
  const struct {
    const char* name;
    const char* kind;
    const char* machine;
    const char* dotnet;
    bool dll;
    const char* text;
  } cases[] = {
      {"x86_console.exe", "32位", "x86", "", false, "x86 · PE32 · 控制台"},
      {"x64.dll", "64位", "x64", "", true, "x64 · PE32+ · DLL"},
      {"arm64.dll", "64位", "arm64", "", true, "ARM64 · PE32+ · DLL"},
      {"arm64_console.exe", "64位", "arm64", "", false, "ARM64 · PE32+ · 控制台"},
      {"chpe_x64.dll", "64位", "arm64ec", "", true, "ARM64EC · PE32+ · DLL"},
      {"net_anycpu.exe", "32位", "x86", "anycpu", false, ".NET AnyCPU · 可在64位进程运行 · 控制台"},
      {"net_x86.exe", "32位", "x86", "x86", false, ".NET x86 · 仅32位进程 · 控制台"},
      {"efi_x64.efi", "", "", "", false, ""},
  };
  for (const auto& c : cases) {
    const FileRow row = InspectFile(TORVANE_MACHINE_IMAGES, c.name);
    EXPECT_EQ(row.kind, c.kind) << c.name;
    EXPECT_EQ(MachineName(row.details), c.machine) << c.name;
    EXPECT_EQ(DotNetName(row.details.dotnet), c.dotnet) << c.name;
    EXPECT_EQ(row.details.is_dll, c.dll) << c.name;
    EXPECT_EQ(DetailsText(row), c.text) << c.name;
    struct stat st {};
    ASSERT_EQ(stat((std::string(TORVANE_MACHINE_IMAGES) + "/" + c.name).c_str(), &st), 0);
    EXPECT_TRUE(row.has_size && row.has_modified) << c.name;
    EXPECT_EQ(row.size_bytes, static_cast<uint64_t>(st.st_size)) << c.name;
    EXPECT_EQ(row.modified_seconds, st.st_mtim.tv_sec) << c.name;
  }
}

}  // namespace
}  // namespace torvane

namespace torvane {
namespace {

// The product path: the engine's readers run InspectFileAt on what the listing
// saw as regular files, without a look first. A file swapped since for a pipe, a
// device, a socket or nothing is looked at through its own descriptor, never
// read, and never holds up the scan.
TEST(InspectFileAt, FilesSwappedForSpecialOnesAfterTheListing) {
  TempDir dir;
  const std::vector<std::string> names = {"dangling.dll", "device.dll", "locked.dll", "loop.dll",
                                          "missing.exe", "pipe.exe", "socket.dll"};
  const OddEntries odd(dir);

  ScanEngine engine(dir.path(), UniqueFd(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                    names);
  for (const std::string& name : names) {
    const ScanEngine::Step step = engine.Next({}, std::chrono::seconds(10));
    if (step.status == ScanEngine::Status::kWaiting) {
      ADD_FAILURE() << name << " holds up the scan";
      // A reader blocked opening the pipe goes on once a writer comes.
      close(open((dir / "pipe.exe").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      break;
    }
    EXPECT_EQ(step.row.name, name);
    EXPECT_EQ(step.row.kind, name == "locked.dll" && geteuid() == 0 ? "64位" : "未知") << name;
    EXPECT_EQ(step.row.version, name == "locked.dll" && geteuid() == 0 ? "10.0.19041.65535" : "")
        << name;
    if (name == "pipe.exe" || name == "device.dll") {
      EXPECT_EQ(step.row.size, "0 B (0)") << name;  // its own descriptor looked at
    }
  }
}

TEST(InspectFileAt, SaysWhyARowIsIncomplete) {
  test::TempDir dir;
  dir.Write("plain.dll", "x");
  const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  EXPECT_EQ(InspectFileAt(folder, "plain.dll").problem, "");
  const FileRow gone = InspectFileAt(folder, "gone.dll");
  EXPECT_EQ(gone.problem, "cannot open: No such file or directory");
  EXPECT_EQ(gone.kind, "未知");
  EXPECT_EQ(InspectFileAt(folder, "gone.txt").problem, "cannot read times: No such file or directory");
  // A folder that could not be opened leaves every row with its name alone.
  EXPECT_EQ(InspectFileAt(-1, "plain.dll").name, "plain.dll");
  close(folder);
}

}  // namespace
}  // namespace torvane
