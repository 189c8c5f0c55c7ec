// What a scan selected but could not look at, for the gates that must not pass it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/scan/inspect.h"

namespace torvane {

// A gate that passes or fails a run (--expect, and any check of the same kind)
// must not pass what it did not see: a folder the walk could not read may hold
// the one wrong file. This counts what was left unchecked:
//   - what the walk could not list: a folder it could not read or enter, and
//     the rest of a tree past one of its caps (FolderListing::unlisted);
//   - selected .exe and .dll files whose contents could not be read: a file
//     that could not be opened (no right, no descriptor left), one whose
//     folder could not be opened again or was replaced since the walk.
class Unchecked {
 public:
  void AddUnlisted(const std::vector<std::string>& lines) { unlisted_ += lines.size(); }
  // A committed row; counted when it is an image that was not read.
  void AddRow(const FileRow& row) {
    if (Unread(row)) ++unread_;
  }

  // An image row whose kind says nothing of the file: its bytes were never read.
  static bool Unread(const FileRow& row) { return !row.kind.empty() && !row.problem.empty(); }

  bool Any() const { return unlisted_ != 0 || unread_ != 0; }
  // "1 folder or part of the tree not listed, 2 files not read"; each was
  // warned about when it happened.
  std::string Summary() const;

 private:
  size_t unlisted_ = 0;
  size_t unread_ = 0;
};

}  // namespace torvane
