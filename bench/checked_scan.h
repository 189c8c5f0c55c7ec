// A scan into a result table with the load check, as the window runs one: the
// check's inspector on the readers (with the identity reads the window asks for,
// when `identity` asks them), Resolve once the rows are in, then the 属性 cells of
// the files with problems. Shared by the benchmarks that compare with it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "core/deps/load_check.h"
#include "core/scan/scan.h"
#include "plain_host.h"

namespace torvane::bench {

// The scan's options as torvane-scan takes them without --jobs.
inline ScanOptions CommandLineOptions() {
  ScanOptions options;
  options.adaptive = true;
  return options;
}

// Time spent after the rows were in, added to by each scan.
struct CheckPhases {
  std::chrono::steady_clock::duration resolve{};
  std::chrono::steady_clock::duration attributes{};
};

// Returns the check, which the window keeps beside the table for the tooltips.
inline std::unique_ptr<LoadCheck> CheckedScan(PlainHost& host, const std::string& folder,
                                              ResultTable& table, CheckPhases* phases = nullptr,
                                              IdentityRequest identity = {}) {
  using Clock = std::chrono::steady_clock;
  LoadCheckOptions options;
  options.folder = folder;
  auto check = std::make_unique<LoadCheck>(std::move(options));
  ScanOptions scan_options = CommandLineOptions();
  scan_options.inspector = check->MakeInspector(std::move(identity));
  RunScan(host.List(), host, table, std::move(scan_options));
  const auto scanned = Clock::now();
  check->Resolve(false);
  const auto resolved = Clock::now();
  for (int row = table.FixedRows(); row < table.RowCount(); ++row) {
    const std::string& name = table.Cell(1, row);
    if (name.empty()) break;
    std::string text = check->AttributeText(name);
    if (!text.empty()) table.SetCell(7, row, std::move(text));
  }
  if (phases != nullptr) {
    phases->resolve += resolved - scanned;
    phases->attributes += Clock::now() - resolved;
  }
  return check;
}

}  // namespace torvane::bench
