// The folders of a walked tree, each held once, and its files opened relative to their own folder.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/io/unique_fd.h"

namespace torvane {

// Opens the subfolder `name` of the open folder as a walk may: the name itself
// is never followed as a link (a folder swapped for a link since it was listed
// is refused), nor opened as anything but a folder.
UniqueFd OpenSubfolder(int parent_fd, const std::string& name);

// A tree as a walk found it: each folder by its parent and its own name, with
// the identity (device, inode) it had, and the files listed in it as a range of
// the listing. A file's full name is made from its folder's chain when asked
// for, so a deep tree's paths are not held once per file, and no path is ever
// resolved as a whole: a file is opened relative to its own folder, which is
// opened again one step at a time from the start, so neither a link put in the
// middle of the path since the walk nor the system's limit on a path's length
// (PATH_MAX) comes into it.
class FolderTree {
 public:
  static constexpr uint32_t kStart = 0;

  // The start folder, its descriptor owned from here on.
  explicit FolderTree(UniqueFd start);
  FolderTree(const FolderTree&) = delete;
  FolderTree& operator=(const FolderTree&) = delete;

  // While walking: a folder entered below `parent`, whose files are listed from
  // the listing's entry `first_entry` on (until the next folder's first). The
  // start is folder kStart, its files from entry 0.
  uint32_t Add(uint32_t parent, std::string name, dev_t device, ino_t inode, size_t first_entry);
  size_t FolderCount() const { return folders_.size(); }

  // The folder whose files include the listing's entry.
  uint32_t FolderOf(size_t entry) const;
  // The folder's path below the start, with a trailing "/"; empty for the start.
  std::string Path(uint32_t folder) const;

  // The folder, opened again from its parent as the walk opened it and only if
  // it is still the folder the walk saw. Recently used folders stay open (their
  // files come one after another), up to a share of the descriptor limit.
  // Thread-safe. `error` is the errno value when the folder cannot be opened:
  // ESTALE when another folder stands in its place, ELOOP or ENOTDIR when a
  // link or a file does.
  struct Opened {
    std::shared_ptr<const UniqueFd> fd;
    int error = 0;
  };
  Opened Open(uint32_t folder);

  // Why a file's folder could not be opened, as a row's problem text.
  static std::string Problem(int error);

 private:
  struct Folder {
    uint32_t parent;
    std::string name;
    dev_t device;
    ino_t inode;
    size_t first_entry;
  };
  using Held = std::shared_ptr<const UniqueFd>;

  Held Cached(uint32_t folder);
  void Keep(uint32_t folder, const Held& fd);

  std::vector<Folder> folders_;
  Held start_;

  std::mutex mutex_;  // guards the cache
  size_t cache_limit_;
  std::list<std::pair<uint32_t, Held>> recent_;  // most recent first
  std::unordered_map<uint32_t, std::list<std::pair<uint32_t, Held>>::iterator> cached_;
};

}  // namespace torvane
