// The folders of a walked tree, each held once, and its files opened relative to their own folder.
#include "core/scan/folder_tree.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace torvane {

UniqueFd OpenSubfolder(int parent_fd, const std::string& name) {
  return UniqueFd(openat(parent_fd, name.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
}

FolderTree::FolderTree(UniqueFd start) {
  struct stat st {};
  const bool known = start.valid() && fstat(start.get(), &st) == 0;
  folders_.push_back({kStart, {}, known ? st.st_dev : 0, known ? st.st_ino : 0, 0});
  start_ = std::make_shared<const UniqueFd>(std::move(start));
  // The readers hold a few folders open at a time, and a deep folder's
  // ancestors are opened on the way to it; a quarter of the process's
  // descriptors leaves the rest to the files themselves.
  rlimit limit{};
  const rlim_t soft = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  cache_limit_ = static_cast<size_t>(std::clamp<rlim_t>(soft / 4, 8, 128));
}

uint32_t FolderTree::Add(uint32_t parent, std::string name, dev_t device, ino_t inode,
                         size_t first_entry) {
  folders_.push_back({parent, std::move(name), device, inode, first_entry});
  return static_cast<uint32_t>(folders_.size() - 1);
}

uint32_t FolderTree::FolderOf(size_t entry) const {
  // Folders are added as the walk enters them and list their files at once, so
  // their first entries only grow; an empty folder shares its first entry with
  // the next, which then owns it.
  const auto after = std::upper_bound(
      folders_.begin(), folders_.end(), entry,
      [](size_t value, const Folder& folder) { return value < folder.first_entry; });
  return static_cast<uint32_t>(std::max<ptrdiff_t>(after - folders_.begin() - 1, 0));
}

std::string FolderTree::Path(uint32_t folder) const {
  std::vector<uint32_t> chain;
  for (uint32_t at = folder; at != kStart && at < folders_.size(); at = folders_[at].parent) {
    chain.push_back(at);
  }
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    path += folders_[*it].name;
    path += '/';
  }
  return path;
}

FolderTree::Held FolderTree::Cached(uint32_t folder) {
  if (folder == kStart) return start_;
  const std::lock_guard lock(mutex_);
  const auto it = cached_.find(folder);
  if (it == cached_.end()) return nullptr;
  recent_.splice(recent_.begin(), recent_, it->second);
  return it->second->second;
}

void FolderTree::Keep(uint32_t folder, const Held& fd) {
  const std::lock_guard lock(mutex_);
  if (cached_.count(folder) != 0) return;
  recent_.emplace_front(folder, fd);
  cached_[folder] = recent_.begin();
  while (recent_.size() > cache_limit_) {
    // A reader still using the folder keeps it open until it is done.
    cached_.erase(recent_.back().first);
    recent_.pop_back();
  }
}

std::string FolderTree::Problem(int error) {
  // A link, a file or another folder where the walk saw this one.
  if (error == ESTALE || error == ELOOP || error == ENOTDIR) {
    return "its folder was replaced since it was listed";
  }
  return std::string("cannot open its folder: ") + std::strerror(error);
}

FolderTree::Opened FolderTree::Open(uint32_t folder) {
  if (folder >= folders_.size()) return {nullptr, ENOENT};
  // Up the chain to the nearest folder still open, then down again one step at
  // a time. The opens happen outside the lock: a slow mount holds up only the
  // readers that need it.
  std::vector<uint32_t> down;
  Held at = Cached(folder);
  for (uint32_t step = folder; at == nullptr; at = Cached(step)) {
    down.push_back(step);
    step = folders_[step].parent;
  }
  if (!at->valid()) return {nullptr, EBADF};
  for (auto it = down.rbegin(); it != down.rend(); ++it) {
    const Folder& entry = folders_[*it];
    UniqueFd fd = OpenSubfolder(at->get(), entry.name);
    if (!fd.valid()) return {nullptr, errno};
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return {nullptr, errno};
    // Another folder moved into its place since the walk: not the one listed.
    if (st.st_dev != entry.device || st.st_ino != entry.inode) return {nullptr, ESTALE};
    at = std::make_shared<const UniqueFd>(std::move(fd));
    Keep(*it, at);
  }
  return {at, 0};
}

}  // namespace torvane
