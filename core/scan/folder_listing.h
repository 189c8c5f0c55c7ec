// The files of one folder as the file list shows them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/scan/stop_token.h"

namespace torvane {

class FolderTree;

struct FolderListing {
  std::vector<std::string> names;  // bytes as the file system holds them
  std::error_code error;           // set when the folder itself cannot be read
  // A walk of a whole tree: each name is the file's own name in its folder,
  // and the tree says which folder that is (FolderOf the name's index).
  std::shared_ptr<FolderTree> tree;
  // What a walk could not list, one line each as it was warned about: a
  // folder that could not be read, and a cap that left the rest out. A scan of
  // the listing did not see what is behind these.
  std::vector<std::string> unlisted;
};

// Regular files and links to regular files, without names starting with "." (the
// hidden ones) and without folders, sorted alphabetically without regard to case.
FolderListing ListFolder(const std::string& folder);
// The same for a folder already open; the descriptor stays the caller's. With
// `folders`, also the names of its subfolders (real ones, not links to them, and
// not hidden), in the same order.
FolderListing ListFolderAt(int folder_fd, std::vector<std::string>* folders = nullptr);

// How far a walk of a whole tree may go: a hostile or looping tree must not take
// all memory or descriptors.
struct TreeLimits {
  int max_depth = 64;              // subfolder levels below the start
  size_t max_names = 2'000'000;    // files listed in all
  size_t max_folders = 200'000;    // folders entered in all
};

// The files of a folder and of all its subfolders: the folder's own files first,
// then each subfolder's, in the subfolders' order, depth first; each file by its
// own name, with its folder in the listing's tree (whose Path, "sub/", names it
// relative to the start). Links to folders are not followed, and a folder
// reached twice (a bind mount) is listed once. With `one_file_system`, folders on
// another file system than the start's are left out. A subfolder that cannot be
// read is told to `warn` ("sub: Permission denied") and kept in `unlisted`, and
// the walk goes on; only the start folder's failure is an error. The caller
// keeps its descriptor; the tree holds one of its own.
// A stop requested during the walk ends it at the next folder, with what was
// listed so far.
FolderListing ListTreeAt(int folder_fd, bool one_file_system,
                         const std::function<void(const std::string&)>& warn,
                         const TreeLimits& limits = {}, const StopToken* stop = nullptr);

// The order of both folder lists: alphabetical without regard to ASCII case;
// names equal but for case keep a fixed order.
bool LessIgnoringCase(const std::string& a, const std::string& b);
// Sorts `names` in that order. Each name is folded once rather than at every
// comparison: sorting a folder of thousands of names is on the way to the
// first row.
void SortIgnoringCase(std::vector<std::string>& names);

// Drops trailing separators but keeps the root "/": the form in which the file
// list reports its folder.
std::string NormalizeFolder(std::string folder);

}  // namespace torvane
