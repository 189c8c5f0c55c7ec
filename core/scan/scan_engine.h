// Inspects the entries of a scan ahead of time on reader threads, and hands their
// rows back strictly in list order to the thread that commits them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/scan/folder_tree.h"
#include "core/scan/inspect.h"

namespace torvane {

// The three type switches as they stand at one moment.
struct Switches {
  bool dll = true;
  bool exe = true;
  bool other = false;
};

// Whether an entry of the listed folder is taken under the switches; decided by
// its name ending alone, as the full path's last four bytes would decide it.
bool EntrySelected(std::string_view name, const Switches& switches);

// Inspects one entry relative to the open folder (-1 when it could not be opened).
using Inspector = std::function<FileRow(int folder_fd, const std::string& name)>;

struct ScanOptions {
  // Reader threads. On a cold or remote file system each read waits on the device
  // or a round trip, and parallel reads divide that wait; on a warm cache a few
  // threads already keep up with the committing thread. Measured on 5,000 cold
  // files on two cores, 16 came out ahead of 8 and level with 32 and 64.
  int threads = 16;
  // How many inspected or in-flight entries may wait ahead of the commit point.
  int read_ahead = 256;
  Inspector inspector = InspectFileAt;
  // A walked tree: the names are the files' own names, each inspected relative
  // to its own folder (opened again from the tree), and its row named by its
  // path below the start ("sub/x.dll").
  std::shared_ptr<FolderTree> tree;
};

class ScanEngine {
 public:
  enum class Status { kRow, kSkipped, kWaiting, kDone };
  struct Step {
    Status status = Status::kDone;
    int index = -1;  // the entry committed or skipped
    FileRow row;     // with kRow
  };

  // `folder_fd` is owned by the engine; pass -1 to have a reader open `folder`
  // itself, so that the caller's thread never waits on the file system.
  // `on_ready` is called on a reader thread whenever a row has become ready.
  ScanEngine(std::string folder, int folder_fd, std::vector<std::string> names,
             ScanOptions options = {}, std::function<void()> on_ready = {});
  // Readers still inside an inspection are left to finish on their own; their
  // results are dropped.
  ~ScanEngine();
  ScanEngine(const ScanEngine&) = delete;
  ScanEngine& operator=(const ScanEngine&) = delete;

  int Count() const;

  using Patience = std::chrono::steady_clock::duration;
  static constexpr Patience kForever = Patience::max();

  // Commits the next entry in list order: kRow for a selected one (with its row),
  // kSkipped for one the switches leave out, kDone after the last. Selection is
  // decided here, with the switches as they are now. An entry whose row is not
  // ready within `patience` gives kWaiting and stays next.
  Step Next(const Switches& switches, Patience patience = kForever);

 private:
  struct Shared;
  void Dispatch(const Switches& switches);

  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> readers_;
  int commit_ = 0;    // the next entry to commit
  int dispatch_ = 0;  // the next entry to consider for reading ahead
};

}  // namespace torvane
