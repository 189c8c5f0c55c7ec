// The stop request of a scan, safe to set from a signal handler.
#pragma once

#include <atomic>

namespace torvane {

// The stop request of a scan: set by whoever stops it (Ctrl-C on the command
// line), tested by the run before each entry, by the tree walk at each folder
// and by the workbook's build at each row. Safe to set from any thread and from
// a signal handler: a lock-free atomic flag.
class StopToken {
 public:
  void Request() { bStop = true; }
  bool Requested() const { return bStop; }
  void Clear() { bStop = false; }

 private:
  std::atomic<bool> bStop{false};
  static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
};

}  // namespace torvane
