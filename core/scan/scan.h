// The scan run: walks the file list, inspects the selected files, fills the table.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "core/io/unique_fd.h"
#include "core/scan/result_table.h"
#include "core/scan/scan_engine.h"
#include "core/scan/stop_token.h"

namespace torvane {

// What one scan reads: the file list as it stood when the scan began.
struct ScanList {
  std::string folder;               // as the file list shows it, taken once
  UniqueFd folder_fd;               // the folder already open, or none: a reader opens it
  std::vector<std::string> names;   // in the file list's order
};

// What a running scan asks of the window (or the command line) that runs it, on
// the committing thread, at every entry: the user may act while the scan runs.
class ScanHost {
 public:
  virtual ~ScanHost() = default;
  // The type switches as they are now; a change counts from the next entry.
  virtual Switches CurrentSwitches() = 0;
  // After each entry: `done` of `total` entries of the list are through.
  virtual void SetProgress(int done, int total) = 0;
};

// The texts of one result row, columns 0 to 6: the row number and the file's texts.
std::array<std::string, 7> RowCells(int number, FileRow&& file);

// One scan, committed entry by entry on the caller's thread while the engine
// reads ahead (see scan_engine.h for how a row travels). Each selected entry's
// row goes to the sink with its row number.
class ScanRun {
 public:
  using RowSink = std::function<void(int number, FileRow&& row)>;
  enum class Pumped { kFinished, kWaiting, kBudgetSpent };

  // `on_ready` is the engine's (called under its lock on a reader thread). `stop`,
  // when given, is tested before each entry and never cleared here: a stop
  // requested while the run was being set up (Ctrl-C during a long listing)
  // still counts. A front end that stops a scan by destroying its run gives none.
  ScanRun(ScanList list, ScanHost& host, RowSink sink, ScanOptions options = {},
          std::function<void()> on_ready = {}, StopToken* stop = nullptr);

  int Count() const { return engine_.Count(); }

  // Commits entries until the scan ends (stopped or through) or `budget` has
  // passed, waiting for rows that are not ready yet, but not past the budget.
  Pumped Pump(ScanEngine::Patience budget = ScanEngine::kForever);
  // After kWaiting: pump again within this, even if no reader says a row is
  // ready, since one that runs out of patience never will (ScanEngine::UntilGiveUp).
  ScanEngine::Patience UntilGiveUp() const { return engine_.UntilGiveUp(); }

 private:
  ScanHost& host_;
  RowSink sink_;
  StopToken* stop_;
  ScanEngine engine_;
  int row_ = 1;
  bool finished_ = false;
};

// The whole scan in one call: the stop request is cleared (one made while no
// scan ran is dropped), the table is set up for the list and filled.
void RunScan(ScanList list, ScanHost& host, ResultTable& table, ScanOptions options = {},
             StopToken* stop = nullptr);

}  // namespace torvane
