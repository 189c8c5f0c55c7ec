// The scan run: walks the file list, inspects the selected files, fills the table.
#include "core/scan/scan.h"

#include <algorithm>
#include <chrono>

namespace torvane {

std::array<std::string, 7> RowCells(int number, FileRow&& file) {
  return {std::to_string(number), std::move(file.name),     std::move(file.kind),
          std::move(file.version), std::move(file.created), std::move(file.modified),
          std::move(file.size)};
}

ScanRun::ScanRun(ScanList list, ScanHost& host, RowSink sink, ScanOptions options,
                 std::function<void()> on_ready, StopToken* stop)
    : host_(host),
      sink_(std::move(sink)),
      stop_(stop),
      engine_(std::move(list.folder), std::move(list.folder_fd), std::move(list.names),
              std::move(options), std::move(on_ready)) {
  // A stop requested while no scan ran is dropped by the next one.
}

ScanRun::Pumped ScanRun::Pump(ScanEngine::Patience budget) {
  using Clock = std::chrono::steady_clock;
  const bool forever = budget == ScanEngine::kForever;
  const auto deadline = forever ? Clock::time_point::max() : Clock::now() + budget;
  while (!finished_) {
    // Before the entry: the one being inspected when the stop came is finished,
    // and the next is not begun.
    if (stop_ != nullptr && stop_->Requested()) break;
    const auto patience = forever ? ScanEngine::kForever
                                  : std::max(ScanEngine::Patience::zero(), deadline - Clock::now());
    ScanEngine::Step step = engine_.Next(host_.CurrentSwitches(), patience);
    if (step.status == ScanEngine::Status::kWaiting) return Pumped::kWaiting;
    if (step.status == ScanEngine::Status::kDone) break;
    if (step.status == ScanEngine::Status::kRow) sink_(row_++, std::move(step.row));
    host_.SetProgress(step.index + 1, engine_.Count());
    if (!forever && Clock::now() >= deadline) return Pumped::kBudgetSpent;
  }
  finished_ = true;
  return Pumped::kFinished;
}

void RunScan(ScanList list, ScanHost& host, ResultTable& table, ScanOptions options,
             StopToken* stop) {
  if (stop != nullptr) stop->Clear();
  ScanRun run(
      std::move(list), host,
      [&table](int number, FileRow&& file) {
        auto cells = RowCells(number, std::move(file));
        table.SetRowCells(number, cells);
      },
      std::move(options), {}, stop);
  table.SetUpForScan(run.Count());
  run.Pump();
}

}  // namespace torvane
