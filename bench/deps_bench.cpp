// Scans folders into a result table as the window does, with or without the load
// check, so that bench/deps_bench.py can compare the two runs' time and peak memory.
//
// Usage: deps_bench [--check] FOLDER...
// Each folder is scanned in turn (reader threads, rows committed in list order).
// With --check the readers inspect through the load check, which then resolves the
// folder and fills the 属性 cells of the files with problems, and the check is kept
// while the table is, as the window keeps it for the tooltips. Prints the time in
// milliseconds, then the check's counts.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "checked_scan.h"
#include "core/deps/load_check.h"
#include "core/scan/folder_listing.h"
#include "core/scan/scan.h"
#include "plain_host.h"

int main(int argc, char** argv) {
  bool check = false;
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0) {
      check = true;
    } else {
      folders.emplace_back(argv[i]);
    }
  }
  if (folders.empty()) {
    std::fprintf(stderr, "usage: deps_bench [--check] FOLDER...\n");
    return 2;
  }

  torvane::LoadCheckSummary total;
  uint64_t rows = 0;
  using Clock = std::chrono::steady_clock;
  torvane::bench::CheckPhases phases;
  const auto start = Clock::now();
  for (const std::string& folder : folders) {
    const std::string scanned = torvane::NormalizeFolder(folder);
    torvane::bench::PlainHost host(scanned, torvane::ListFolder(scanned).names, false);
    torvane::ResultTable table;
    if (!check) {
      torvane::RunScan(host.List(), host, table, torvane::bench::CommandLineOptions());
    } else {
      const auto load_check = torvane::bench::CheckedScan(host, scanned, table, &phases);
      const torvane::LoadCheckSummary summary = load_check->Summary();
      total.images += summary.images;
      total.imports += summary.imports;
      total.imports_resolved += summary.imports_resolved;
      total.libraries_read += summary.libraries_read;
      total.images_with_failures += summary.images_with_failures;
      total.problems += summary.problems;
    }
    for (int row = table.FixedRows(); row < table.RowCount() && !table.Cell(1, row).empty(); ++row) {
      ++rows;
    }
  }
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("%.1f ms, %llu rows\n", ms(Clock::now() - start), static_cast<unsigned long long>(rows));
  if (check) {
    std::printf("of which Resolve %.1f ms, 属性 cells %.1f ms\n", ms(phases.resolve), ms(phases.attributes));
    std::printf("images %llu, imports %llu, resolved %llu, libraries read %llu, "
                "images with failures %llu, problems %llu\n",
                static_cast<unsigned long long>(total.images),
                static_cast<unsigned long long>(total.imports),
                static_cast<unsigned long long>(total.imports_resolved),
                static_cast<unsigned long long>(total.libraries_read),
                static_cast<unsigned long long>(total.images_with_failures),
                static_cast<unsigned long long>(total.problems));
  }
  return 0;
}
