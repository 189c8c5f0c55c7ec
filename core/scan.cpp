// The scan run: walks the file list, inspects the selected files, fills the table.
#include "core/scan.h"

#include <array>
#include <cstdio>

#include "core/inspect.h"
#include "core/name_ending.h"

namespace torvane {

bool IsSelected(std::string_view ending, bool dll, bool exe, bool other) {
  const bool is_dll = EndsInDll(ending);
  const bool is_exe = EndsInExe(ending);
  return (dll && is_dll) || (exe && is_exe) || (other && !is_dll && !is_exe);
}

void RunScan(ScanHost& host, ResultTable& table) {
  host.ClearStop();
  table.SetUpForScan(host.FileCount());
  // The folder is taken once: a change of folder during the scan does not move
  // the files already listed to another place.
  const std::string folder = host.FileFolder();
  int row = 1;
  for (int j = 1; j <= host.FileCount(); ++j) {
    if (host.StopRequested()) break;
    const std::string name = host.FileName(j - 1);
    const std::string ending = NameEnding(JoinPath(folder, name));
    if (IsSelected(ending, host.DllChecked(), host.ExeChecked(), host.OtherChecked())) {
      FileRow file = InspectFile(folder, name);
      std::array<std::string, 7> cells{std::to_string(row), std::move(file.name),
                                       std::move(file.kind), std::move(file.version),
                                       std::move(file.created), std::move(file.modified),
                                       std::move(file.size)};
      table.SetRowCells(row, cells);
      ++row;
    }
    char progress[32];
    std::snprintf(progress, sizeof progress, "%d/%d", j, host.FileCount());
    host.SetProgress(progress);
    host.ProcessPendingInput();
  }
}

}  // namespace torvane
