// The scan run: walks the file list, inspects the selected files, fills the table.
#pragma once

#include <string>
#include <string_view>

#include "core/result_table.h"

namespace torvane {

// What a scan needs from the window (or the command line) that runs it. Counts,
// entries and switches are asked for afresh at every step, as the user may act
// while pending input is processed.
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
};

// Whether a file of this name ending is taken under the three type switches.
bool IsSelected(std::string_view ending, bool dll, bool exe, bool other);

void RunScan(ScanHost& host, ResultTable& table);

}  // namespace torvane
