// The scan run: walks the file list, inspects the selected files, fills the table.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scan/result_table.h"
#include "core/scan/scan_engine.h"

namespace torvane {

// What a scan needs from the window (or the command line) that runs it. The list
// is taken once when the scan starts; switches and the stop request are asked
// for afresh at every entry, as the user may act while the scan runs.
class ScanHost {
 public:
  virtual ~ScanHost() = default;
  virtual int FileCount() = 0;
  virtual std::string FileName(int index) = 0;
  virtual std::string FileFolder() = 0;
  virtual bool DllChecked() = 0;
  virtual bool ExeChecked() = 0;
  virtual bool OtherChecked() = 0;
  virtual bool StopRequested() = 0;
  virtual void ClearStop() = 0;
  virtual void SetProgress(const std::string& text) = 0;
  virtual void ProcessPendingInput() = 0;
  // The whole list at the start of a scan; a host that keeps its own copy may
  // hand it over instead of having every name copied.
  virtual std::vector<std::string> TakeFileNames();
};

// The texts of one result row, columns 0 to 6: the row number and the file's texts.
std::array<std::string, 7> RowCells(int number, FileRow&& file);

// One scan, committed entry by entry on the caller's thread while the engine
// reads ahead. Each selected entry's row goes to the sink with its row number.
class ScanRun {
 public:
  using RowSink = std::function<void(int number, FileRow&& row)>;
  enum class Pumped { kFinished, kWaiting, kBudgetSpent };

  // Clears the stop request and takes the host's list and folder. `folder_fd`, when
  // not -1, is the folder already open (and owned by the run from here on).
  ScanRun(ScanHost& host, RowSink sink, ScanOptions options = {},
          std::function<void()> on_ready = {}, int folder_fd = -1);

  int Count() const { return engine_.Count(); }

  // Commits entries until the scan ends (stopped or through) or `budget` has
  // passed, waiting for rows that are not ready yet, but not past the budget.
  Pumped Pump(ScanEngine::Patience budget = ScanEngine::kForever);

 private:
  ScanHost& host_;
  RowSink sink_;
  ScanEngine engine_;
  int row_ = 1;
  bool finished_ = false;
};

// The whole scan in one call: the table is set up for the list and filled.
void RunScan(ScanHost& host, ResultTable& table, ScanOptions options = {});

}  // namespace torvane
