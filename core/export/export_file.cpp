// The export file: the result table as tab-separated GB18030 text under two header lines.
#include "core/export/export_file.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <utility>

#include "core/export/export_file_testing.h"
#include "core/export/export_workbook.h"
#include "core/scan/name_ending.h"

namespace torvane {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

std::string FormatDate(const LocalTime& t) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buffer;
}


// Every export error is made here: the path and the system's reason.
ExportError CannotCreate(const std::string& path, int error) {
  return ExportError(path, error);
}

[[noreturn]] void ThrowCannotCreate(const std::string& path, int error) {
  if (error == EEXIST) throw ExportTargetExists(CannotCreate(path, error));
  throw CannotCreate(path, error);
}

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { Reset(-1); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  // Closes now and reports what close reports: some file systems tell of a
  // failed write only there.
  int Close() {
    const int result = close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name that is no file of its own: "d/" or "." or "..".
bool NamesNoFile(const std::string& path) {
  const std::string base = BaseOf(path);
  return base.empty() || base == "." || base == "..";
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Where a write to the path lands: symbolic links followed, as far as they lead,
// to the path of a file or of nothing. `dangling` tells that a link led nowhere.
// Returns an errno value on failure, 0 on success.
int FinalTarget(const std::string& path, std::string& target, bool& dangling) {
  constexpr int kMaxLinks = 40;  // as the kernel allows in one lookup
  target = path;
  dangling = false;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      dangling = hop > 0;
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) return 0;
    std::string next(4096, '\0');
    const ssize_t n = readlink(target.c_str(), next.data(), next.size());
    if (n < 0) return errno;
    if (static_cast<size_t>(n) == next.size()) return ENAMETOOLONG;
    next.resize(static_cast<size_t>(n));
    target = next.front() == '/' ? next : FolderOf(target) + "/" + next;
  }
  return ELOOP;
}

// A name for a named temporary: its length does not depend on the target's, so
// any target name the folder takes works.
std::string TemporaryName() {
  static std::random_device random;
  char name[40];
  std::snprintf(name, sizeof name, ".torvane-%08x%08x.tmp", random(), random());
  return name;
}

std::atomic<bool> g_named_temporaries{false};

// Links an unnamed O_TMPFILE file into the folder under a name; EEXIST when the
// name is taken, for linkat never replaces.
int LinkUnnamed(int fd, int folder, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

// A new file's contents, complete on disk, not yet under the target's name.
class Temporary {
 public:
  explicit Temporary(int folder) : folder_(folder) {}
  ~Temporary() {
    if (!name_.empty()) unlinkat(folder_, name_.c_str(), 0);
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  // An unnamed file where the file system and /proc allow it, so that a killed
  // run leaves nothing; else an exclusive new name. Returns an errno value.
  int Create() {
    if (!g_named_temporaries && access("/proc/self/fd", X_OK) == 0) {
      fd_.Reset(openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
      if (fd_.get() >= 0) return 0;
      // Only a file system without O_TMPFILE is a reason to go on.
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
      const std::string name = TemporaryName();
      fd_.Reset(openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                       0666));
      if (fd_.get() >= 0) {
        name_ = name;
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EBUSY;
  }

  int Write(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd_.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EIO;
      done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at flush or close.
    if (fsync(fd_.get()) != 0 && errno != EINVAL) return errno;
    return 0;
  }

  // The replaced file's permission bits and, where allowed, its owner and group.
  // The owner first: changing it clears set-id bits that the mode then restores.
  void TakeOver(const struct stat& old) {
    if (fchown(fd_.get(), old.st_uid, old.st_gid) != 0) {
      (void)fchown(fd_.get(), static_cast<uid_t>(-1), old.st_gid);
    }
    (void)fchmod(fd_.get(), old.st_mode & 07777);
  }

  // Puts the file under `name`, never over anything that stands there.
  int PlaceNew(const std::string& name) {
    if (name_.empty()) return LinkUnnamed(fd_.get(), folder_, name);
    if (renameat2(folder_, name_.c_str(), folder_, name.c_str(), RENAME_NOREPLACE) == 0) {
      name_.clear();
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without RENAME_NOREPLACE: a hard link never replaces either.
    if (linkat(folder_, name_.c_str(), folder_, name.c_str(), 0) != 0) return errno;
    return 0;  // the destructor removes the temporary name
  }

  // Puts the file under `name` over whatever stands there, in one step.
  int PlaceOver(const std::string& name) {
    if (name_.empty()) {
      // An unnamed file can only be linked to a free name, and renamed from there.
      for (int attempt = 0; attempt < 16 && name_.empty(); ++attempt) {
        const std::string temporary = TemporaryName();
        const int error = LinkUnnamed(fd_.get(), folder_, temporary);
        if (error == 0) {
          name_ = temporary;
        } else if (error != EEXIST) {
          return error;
        }
      }
      if (name_.empty()) return EBUSY;
    }
    if (renameat(folder_, name_.c_str(), folder_, name.c_str()) != 0) return errno;
    name_.clear();
    return 0;
  }

  int Close() { return fd_.Close(); }

 private:
  int folder_;
  UniqueFd fd_;
  std::string name_;  // empty while the file has no name of its own
};

class Converter {
 public:
  Converter() : cd_(iconv_open("GB18030", "UTF-8")) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

ExportError::ExportError(std::string path, int error)
    : std::runtime_error("Cannot create file \"" + path + "\". " + std::strerror(error)),
      path_(std::move(path)),
      error_(error) {}

ExportError::ExportError(std::string path, int error, const std::string& reason)
    : std::runtime_error(path.empty() ? reason : "Cannot create file \"" + path + "\". " + reason),
      path_(std::move(path)),
      error_(error),
      reason_(reason) {}

// Linux allows tabs and line breaks in names; written as they stand they would
// split a row or shift its fields.
void AppendCellText(std::string& out, std::string_view text) {
  for (char c : text) out += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
}

std::string FormatDateTime(const LocalTime& t) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return buffer;
}

LocalTime NowLocal() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string ExportPresetName(const LocalTime& today) {
  return "文件信息_" + FormatDate(today) + ".xls";
}

std::string WithXlsEnding(std::string path) {
  if (NameEnding(path) != ".xls") path += ".xls";
  return path;
}

std::string WithXlsxEnding(std::string path) {
  std::string ending = path.substr(path.size() < 5 ? 0 : path.size() - 5);
  for (char& c : ending) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (ending != ".xlsx") path += ".xlsx";
  return path;
}

std::string OverwriteQuestion(std::string_view path) {
  return "文件名：" + std::string(path) + "，已存在，要覆盖它吧？";
}

std::string BuildExportText(const ResultTable& table, std::string_view folder,
                            const LocalTime& now) {
  std::string out;
  out += "所在目录：";
  AppendCellText(out, folder);
  out += kLineEnd;
  out += "导出时间：" + FormatDateTime(now);
  out += kLineEnd;
  out += kLineEnd;
  for (int row = 0; row < table.RowCount(); ++row) {
    for (int col = 1; col < table.ColCount(); ++col) {
      AppendCellText(out, table.Cell(col, row));
      out += '\t';
    }
    out += kLineEnd;
  }
  out += kLineEnd;
  return out;
}

std::string ToGb18030(std::string_view utf8) {
  Converter converter;
  if (converter.get() == reinterpret_cast<iconv_t>(-1)) {
    throw ExportError(std::string("No GB18030 converter: ") + std::strerror(errno));
  }
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 2);
  char buffer[4096];
  // iconv takes a non-const input pointer but does not write through it.
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  while (in_left > 0) {
    char* dst = buffer;
    size_t dst_left = sizeof buffer;
    const size_t result = iconv(converter.get(), &in, &in_left, &dst, &dst_left);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    if (result != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: a byte that starts no valid UTF-8 sequence here.
    out += '?';
    ++in;
    --in_left;
  }
  return out;
}

namespace testing {
void UseNamedTemporaries(bool named) { g_named_temporaries = named; }
}  // namespace testing

bool FileExists(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  return !S_ISLNK(st.st_mode) || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

std::optional<ExportError> CheckExportTarget(const std::string& chosen, EndingRule ending) {
  if (NamesNoFile(chosen) || IsFolder(chosen)) return CannotCreate(chosen, EISDIR);
  const std::string path = ending(chosen);
  if (IsFolder(path)) return CannotCreate(path, EISDIR);
  std::string target;
  bool dangling = false;
  if (const int error = FinalTarget(path, target, dangling)) return CannotCreate(path, error);
  const std::string folder = FolderOf(target);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) return CannotCreate(path, errno);
  if (!S_ISDIR(st.st_mode)) return CannotCreate(path, ENOTDIR);
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return CannotCreate(path, errno);
  }
  return std::nullopt;
}

void WriteFileReplacing(const std::string& path, std::string_view bytes, Overwrite overwrite) {
  if (NamesNoFile(path) || IsFolder(path)) ThrowCannotCreate(path, EISDIR);
  std::string target;
  bool dangling = false;
  if (const int error = FinalTarget(path, target, dangling)) ThrowCannotCreate(path, error);
  // A link to a missing file counts as a file: without consent nothing is
  // written through it, for the name it leads to may be anywhere.
  if (dangling && overwrite == Overwrite::kNo) ThrowCannotCreate(path, EEXIST);
  const std::string name = BaseOf(target);
  if (NamesNoFile(target)) ThrowCannotCreate(path, EISDIR);

  const UniqueFd folder(open(FolderOf(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) ThrowCannotCreate(path, errno);
  Temporary temporary(folder.get());
  if (const int error = temporary.Create()) ThrowCannotCreate(path, error);
  if (const int error = temporary.Write(bytes)) ThrowCannotCreate(path, error);

  int error = 0;
  if (overwrite == Overwrite::kNo) {
    error = temporary.PlaceNew(name);
  } else {
    struct stat old {};
    if (fstatat(folder.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(old.st_mode)) ThrowCannotCreate(path, EISDIR);
      if (S_ISREG(old.st_mode)) temporary.TakeOver(old);
    }
    error = temporary.PlaceOver(name);
  }
  if (error != 0) ThrowCannotCreate(path, error);
  if (temporary.Close() != 0) ThrowCannotCreate(path, errno);
}

std::optional<std::string> ExportTable(const ResultTable& table, std::string_view folder,
                                       ExportUi& ui) {
  const auto chosen = ui.AskSavePath(ExportPresetName(ui.Now()), kExportFilters);
  if (!chosen) return std::nullopt;
  const bool workbook = chosen->filter == kWorkbookFilter;
  if (auto problem = CheckExportTarget(chosen->path, workbook ? WithXlsxEnding : WithXlsEnding)) {
    throw *problem;
  }
  const std::string path = workbook ? WithXlsxEnding(chosen->path) : WithXlsEnding(chosen->path);
  Overwrite overwrite = Overwrite::kNo;
  if (FileExists(path)) {
    if (!ui.AskOverwrite(OverwriteQuestion(path), kOverwriteCaption)) return std::nullopt;
    overwrite = Overwrite::kYes;
  }
  const auto write = [&](Overwrite how) {
    if (workbook) {
      WriteWorkbook(path, table, folder, ui.Now(), how);
    } else {
      WriteFileReplacing(path, ToGb18030(BuildExportText(table, folder, ui.Now())), how);
    }
  };
  try {
    write(overwrite);
  } catch (const ExportTargetExists&) {
    // A file appeared at the path after it was looked at: ask now, as before.
    if (!ui.AskOverwrite(OverwriteQuestion(path), kOverwriteCaption)) return std::nullopt;
    write(Overwrite::kYes);
  }
  ui.OpenWithDesktop(path, workbook ? ExportFormat::kWorkbook : ExportFormat::kText);
  return path;
}

}  // namespace torvane
