// Opens the files of a run of one folder's entries, and closes those of the run
// before, with one system call for the whole run, through an io_uring of the
// calling thread.
//
// Why: on a virtual machine a system call costs about as much as the work it
// does on a warm file, and a scan makes five or so per file (open, statx, a
// read or two, close). The opens and closes are the ones that do not depend on
// what the file holds, so they go in batches; statx and the reads stay where
// they are, so that a file swapped for a pipe or a device is still closed
// unread.
//
// The ring is set up through the system calls themselves (three of them, with
// the ring's memory shared as the kernel documents): liburing would be one more
// library loaded at every start, for what fits here. Where the kernel gives no
// ring (too old, switched off, or filtered in a container) OfThisThread()
// answers nullptr and the caller opens each file itself.
//
// A file is waited for only when the caller takes it, in the run's order, so
// that a file on a hung mount holds up its own turn and no other's. What a run
// given up on (a new Begin) opened is closed as its answers come; an answer that
// never comes keeps its place in the ring, and a thread whose ring has no room
// for a run opens the run's files itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/io/unique_fd.h"

namespace torvane {

class BatchOpen {
 public:
  static constexpr size_t kMaxRun = 32;

  // The calling thread's; nullptr where the kernel gives none.
  static BatchOpen* OfThisThread();

  ~BatchOpen();
  BatchOpen(const BatchOpen&) = delete;
  BatchOpen& operator=(const BatchOpen&) = delete;

  // Starts opening `names` relative to `folder_fd` with `flags` (at most
  // kMaxRun), together with the closes handed over since the last run. The
  // names must live until the call returns, the folder until the run's files
  // are taken. False when nothing was started: the caller opens them itself.
  bool Begin(int folder_fd, std::span<const std::string* const> names, int flags);
  // The file at `index` of the run: waits for its open as an open of it would
  // wait. False when it is not in the run (the caller opens it itself); else
  // `fd`, or `error` (an errno) when it could not be opened.
  bool Take(size_t index, UniqueFd& fd, int& error);
  // Closes `fd` with the next run's opens.
  void CloseSoon(UniqueFd fd);

 private:
  struct Ring;
  struct Slot {
    int fd = -1;
    int error = 0;
    bool answered = false;
    bool taken = false;
  };
  explicit BatchOpen(std::unique_ptr<Ring> ring);
  // Hands the answers that have come to their slots; waits for one when `wait`.
  // False when the ring fails.
  bool Reap(bool wait);

  std::unique_ptr<Ring> ring_;
  std::vector<Slot> slots_;        // the run's files, by index
  std::vector<int> to_close_;      // closed with the next run's opens
  uint32_t run_ = 0;               // which run the ring's answers belong to
  unsigned in_flight_ = 0;         // requests not answered yet, of any run
  bool broken_ = false;            // the ring failed: every file is opened by the caller
};

namespace testing {
// Makes OfThisThread() answer nullptr on threads that ask from now on: the scan
// then opens each file itself, as on a kernel without io_uring.
void DisableBatchOpen(bool disabled);
}  // namespace testing

}  // namespace torvane
