// The scan run: walks the file list, inspects the selected files, fills the table.
#include "core/scan/scan.h"

#include <algorithm>
#include <cstdio>


namespace torvane {

std::array<std::string, 7> RowCells(int number, FileRow&& file) {
  return {std::to_string(number), std::move(file.name),     std::move(file.kind),
          std::move(file.version), std::move(file.created), std::move(file.modified),
          std::move(file.size)};
}

std::vector<std::string> ScanHost::TakeFileNames() {
  std::vector<std::string> names;
  const int count = FileCount();
  names.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) names.push_back(FileName(i));
  return names;
}

// The folder is taken once: a change of folder during the scan does not move the
// files already listed to another place.
ScanRun::ScanRun(ScanHost& host, RowSink sink, ScanOptions options,
                 std::function<void()> on_ready, int folder_fd)
    : host_((host.ClearStop(), host)),
      sink_(std::move(sink)),
      engine_(host.FileFolder(), folder_fd, host.TakeFileNames(), std::move(options),
              std::move(on_ready)) {}

ScanRun::Pumped ScanRun::Pump(ScanEngine::Patience budget) {
  using Clock = std::chrono::steady_clock;
  const bool forever = budget == ScanEngine::kForever;
  const auto deadline = forever ? Clock::time_point::max() : Clock::now() + budget;
  while (!finished_) {
    if (host_.StopRequested()) break;
    const Switches switches{host_.DllChecked(), host_.ExeChecked(), host_.OtherChecked()};
    const auto patience = forever ? ScanEngine::kForever
                                  : std::max(ScanEngine::Patience::zero(), deadline - Clock::now());
    ScanEngine::Step step = engine_.Next(switches, patience);
    if (step.status == ScanEngine::Status::kWaiting) return Pumped::kWaiting;
    if (step.status == ScanEngine::Status::kDone) break;
    if (step.status == ScanEngine::Status::kRow) sink_(row_++, std::move(step.row));
    char progress[32];
    std::snprintf(progress, sizeof progress, "%d/%d", step.index + 1, engine_.Count());
    host_.SetProgress(progress);
    host_.ProcessPendingInput();
    if (!forever && Clock::now() >= deadline) return Pumped::kBudgetSpent;
  }
  finished_ = true;
  return Pumped::kFinished;
}

void RunScan(ScanHost& host, ResultTable& table, ScanOptions options) {
  ScanRun run(
      host,
      [&table](int number, FileRow&& file) {
        auto cells = RowCells(number, std::move(file));
        table.SetRowCells(number, cells);
      },
      std::move(options));
  table.SetUpForScan(run.Count());
  run.Pump();
}

}  // namespace torvane
