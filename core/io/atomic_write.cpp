// Writing a whole file in one step: complete under its name, or not there at all.
#include "core/io/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

#include "core/io/atomic_write_testing.h"
#include "core/io/paths.h"
#include "core/io/unique_fd.h"

namespace torvane {
namespace {

std::atomic<bool> g_named_temporaries{false};
std::atomic<int> g_close_failure{0};

// A name for a named temporary: its length does not depend on the target's, so
// any target name the folder takes works.
std::string TemporaryName() {
  static std::random_device random;
  char name[40];
  std::snprintf(name, sizeof name, ".torvane-%08x%08x.tmp", random(), random());
  return name;
}

// Links an unnamed O_TMPFILE file into the folder under a name; EEXIST when the
// name is taken, for linkat never replaces.
int LinkUnnamed(int fd, int folder, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

}  // namespace

// A new file's contents, complete on disk, not yet under the target's name.
class AtomicFile::Temporary {
 public:
  explicit Temporary(UniqueFd folder) : folder_owned_(std::move(folder)), folder_(folder_owned_.get()) {}
  ~Temporary() {
    if (!name_.empty()) unlinkat(folder_, name_.c_str(), 0);
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  // An unnamed file where the file system and /proc allow it, so that a write
  // killed before its end leaves nothing; else an exclusive new name. Returns an
  // errno value.
  int Create() {
    if (!g_named_temporaries && access("/proc/self/fd", X_OK) == 0) {
      fd_.Reset(openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
      if (fd_.valid()) return 0;
      // Only a file system without O_TMPFILE is a reason to go on.
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
      const std::string name = TemporaryName();
      fd_.Reset(openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                       0666));
      if (fd_.valid()) {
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
    return 0;
  }

  int WriteAt(uint64_t offset, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = pwrite(fd_.get(), bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EIO;
      done += static_cast<size_t>(n);
    }
    return 0;
  }

  // Some file systems report a failed write only at flush or close.
  int Flush() {
    if (fsync(fd_.get()) != 0 && errno != EINVAL) return errno;
    return 0;
  }

  int folder() const { return folder_; }
  int fd() const { return fd_.get(); }
  const std::string& named() const { return name_; }

  // The replaced file's permission bits and, where allowed, its owner and group.
  // The owner first: changing it clears set-id bits that the mode then restores.
  void TakeOver(const struct stat& old) {
    if (fchown(fd_.get(), old.st_uid, old.st_gid) != 0) {
      (void)fchown(fd_.get(), static_cast<uid_t>(-1), old.st_gid);
    }
    (void)fchmod(fd_.get(), old.st_mode & 07777);
  }

  // Gives an unnamed file a temporary name of its own, the last thing that needs
  // its descriptor; then closes it. Returns an errno value.
  int NameAndClose() {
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
    const int error = fd_.Close();
    if (const int planted = g_close_failure.exchange(0)) return planted;
    return error;
  }

  // Puts the closed file under `name`: over whatever stands there, or with
  // Overwrite::kNo never over anything. Returns an errno value.
  int Place(const std::string& name, Overwrite overwrite) {
    if (overwrite == Overwrite::kYes) {
      if (renameat(folder_, name_.c_str(), folder_, name.c_str()) != 0) return errno;
      name_.clear();
      return 0;
    }
    if (renameat2(folder_, name_.c_str(), folder_, name.c_str(), RENAME_NOREPLACE) == 0) {
      name_.clear();
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without RENAME_NOREPLACE: a hard link never replaces either.
    if (linkat(folder_, name_.c_str(), folder_, name.c_str(), 0) != 0) return errno;
    return 0;  // the destructor removes the temporary name
  }

 private:
  UniqueFd folder_owned_;
  int folder_;
  UniqueFd fd_;
  std::string name_;  // empty while the file has no name of its own
};

namespace testing {
void UseNamedTemporaries(bool named) { g_named_temporaries = named; }
void FailNextClose(int error) { g_close_failure = error; }
}  // namespace testing

AtomicFile::AtomicFile() = default;
AtomicFile::~AtomicFile() = default;

int AtomicFile::Open(const std::string& path, Overwrite overwrite) {
  temporary_.reset();
  overwrite_ = overwrite;
  if (NamesNoFile(path) || IsFolder(path)) return EISDIR;
  std::string target;
  bool dangling = false;
  if (const int error = FinalTarget(path, target, dangling)) return error;
  // A link to a missing file counts as a file: without consent nothing is
  // written through it, for the name it leads to may be anywhere.
  if (dangling && overwrite == Overwrite::kNo) return EEXIST;
  if (NamesNoFile(target)) return EISDIR;
  name_ = BaseOf(target);
  folder_path_ = FolderOf(target);

  UniqueFd folder(open(FolderOf(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return errno;
  auto temporary = std::make_unique<Temporary>(std::move(folder));
  if (const int error = temporary->Create()) return error;
  temporary_ = std::move(temporary);
  return 0;
}

int AtomicFile::Append(std::string_view bytes) {
  return temporary_ ? temporary_->Write(bytes) : EBADF;
}

int AtomicFile::WriteAt(uint64_t offset, std::string_view bytes) {
  return temporary_ ? temporary_->WriteAt(offset, bytes) : EBADF;
}

std::string AtomicFile::WritablePath() const {
  if (!temporary_) return {};
  // Without /proc the temporary has a name of its own in the target's folder.
  if (temporary_->named().empty()) return "/proc/self/fd/" + std::to_string(temporary_->fd());
  return folder_path_ + "/" + temporary_->named();
}

int AtomicFile::Commit() {
  if (!temporary_) return EBADF;
  const std::unique_ptr<Temporary> temporary = std::move(temporary_);
  if (const int error = temporary->Flush()) return error;
  if (overwrite_ == Overwrite::kYes) {
    struct stat old {};
    if (fstatat(temporary->folder(), name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(old.st_mode)) return EISDIR;
      if (S_ISREG(old.st_mode)) temporary->TakeOver(old);
    }
  }
  if (const int error = temporary->NameAndClose()) return error;
  return temporary->Place(name_, overwrite_);
}

int WriteFileAtomically(const std::string& path, std::string_view bytes, Overwrite overwrite) {
  AtomicFile file;
  if (const int error = file.Open(path, overwrite)) return error;
  if (const int error = file.Append(bytes)) return error;
  return file.Commit();
}

}  // namespace torvane
