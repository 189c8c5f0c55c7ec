// Questions about paths that the export asks before and while it writes.
#include "core/io/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace torvane {

// A trailing slash ends the folder part, so "a/b/" gives "a/b", and an empty path gives "." as a
// bare name does.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // The root keeps its slash: cutting "/x" before it would leave an empty path.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool NamesNoFile(const std::string& path) {
  const std::string base = BaseOf(path);
  return base.empty() || base == "." || base == "..";
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  return !S_ISLNK(st.st_mode) || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

namespace {

// fs.protected_symlinks: in a sticky folder that everyone may write to, a link
// is followed only by its owner or when it belongs to the folder's owner. The
// kernel applies it to root as well; it compares the file-system user, which is
// the effective one here.
bool MayFollow(const std::string& link, const struct stat& link_st) {
  // When the folder cannot be looked up, the rule cannot be checked, and the link is refused.
  struct stat folder {};
  if (stat(FolderOf(link).c_str(), &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || link_st.st_uid == geteuid() || link_st.st_uid == folder.st_uid;
}

}  // namespace

std::string RefusedLinkReason(const std::string& link) {
  return "Permission denied: " + link +
         " is a link made by another user in a folder that everyone may write to, and is not "
         "followed";
}

// Goes one link at a time, so that each passes MayFollow before it is read. Only the last part of
// the path is resolved here; links among the folders above it are left to the kernel's own lookup.
int FinalTarget(const std::string& path, std::string& target, bool& dangling,
                std::string* refused) {
  constexpr int kMaxLinks = 40;  // as the kernel allows in one lookup
  target = path;
  dangling = false;
  // Forty links can be followed, with what they lead to looked up at hop 40; a forty-first gives
  // ELOOP.
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      // At hop 0 the path itself is missing, which is just a new file; later, a link led to the
      // missing name.
      dangling = hop > 0;
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) return 0;
    if (!MayFollow(target, st)) {
      if (refused != nullptr) *refused = target;
      return EACCES;
    }
    std::string next(4096, '\0');
    const ssize_t n = readlink(target.c_str(), next.data(), next.size());
    if (n < 0) return errno;
    // readlink cuts a long target without an error, so a full buffer may hold only part of it.
    if (static_cast<size_t>(n) == next.size()) return ENAMETOOLONG;
    next.resize(static_cast<size_t>(n));
    // A relative link starts from its own folder: "../c" read from "/a/b/link" becomes
    // "/a/b/../c".
    target = next.front() == '/' ? next : FolderOf(target) + "/" + next;
  }
  return ELOOP;
}

int CheckCanCreate(const std::string& path, std::string* reason) {
  std::string target;
  bool dangling = false;
  std::string refused;
  if (const int error = FinalTarget(path, target, dangling, &refused)) {
    if (reason != nullptr && !refused.empty()) *reason = RefusedLinkReason(refused);
    return error;
  }
  const std::string folder = FolderOf(target);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // A new name needs both write and search permission on the folder. AT_EACCESS tests the
  // effective user, as an open does, not the real one.
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

std::optional<std::string> AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> cwd(4096);
  // ERANGE means only that the buffer is too small, so it is doubled until the folder fits.
  while (getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return std::nullopt;
    cwd.resize(cwd.size() * 2);
  }
  std::string folder = cwd.data();
  if (path == ".") return folder;
  if (folder.back() != '/') folder += '/';
  return folder + path;
}

}  // namespace torvane
