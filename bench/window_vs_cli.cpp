// Times a scan in the real window against the command line's way of scanning the same folder.
// The window runs the load check with every scan and reads each image's identity
// from the blocks it reads anyway, so it is measured against the command line's
// scan doing the same (as --deps --details runs it); the plain scan is shown
// beside it.
//
// Usage: window_vs_cli [FOLDER [ROUNDS]]
// FOLDER defaults to Wine's 64-bit libraries, ROUNDS to 15: with 5, the ratio
// moved between 1.09 and 1.50 from one run to the next on this machine. The
// window runs offscreen unless QT_QPA_PLATFORM says otherwise. Prints the median
// of each and their ratio, and what it costs the grid to take 100,000 rows and
// show the last of them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QLabel>

#include "core/scan/folder_listing.h"
#include "core/scan/result_table.h"
#include "core/scan/scan.h"
#include "gui/application.h"
#include "gui/directory_list.h"
#include "gui/file_list.h"
#include "gui/grid_model.h"
#include "gui/main_window.h"
#include "gui/result_grid.h"
#include "gui/volumes.h"
#include "checked_scan.h"
#include "plain_host.h"

namespace {

constexpr const char* kDefaultFolder = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";

template <class Work>
double Milliseconds(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A table of 100,000 filled rows behind the real grid: set up, filled, announced,
// scrolled to the end and painted.
double LargeGridMilliseconds() {
  torvane::ResultTable table;
  auto* model = new torvane::GridModel(table);
  torvane::ResultGrid grid(model, table);
  model->setParent(&grid);
  grid.resize(665, 481);
  grid.show();
  QCoreApplication::processEvents();
  return Milliseconds([&] {
    constexpr int kRows = 100000;
    table.SetUpForScan(kRows);
    model->SetDeferred(true);
    for (int row = 1; row <= kRows; ++row) {
      std::vector<std::string> texts = {std::to_string(row), "file" + std::to_string(row) + ".dll",
                                        "64位", "1.2.3.4", "2026-12-15 09:05:07",
                                        "2026-12-15 09:05:07", "1.50 KB (1536)"};
      table.SetRowCells(row, texts);
    }
    model->SetDeferred(false);
    grid.scrollToBottom();
    grid.repaint();
  });
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  torvane::Application app(argc, argv);
  const std::string folder = argc > 1 ? argv[1] : kDefaultFolder;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::fprintf(stderr, "window_vs_cli: no folder %s (scripts/install-deps.sh bench brings Wine's)\n",
                 folder.c_str());
    return 2;
  }

  torvane::TfrmMain window(folder, torvane::ReadVolumes());
  window.show();
  // The window reads its folder on a reader thread; the scan waits for its list.
  while (window.lsDir->Loading() || window.lsFile->Loading()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  const std::string scanned = torvane::NormalizeFolder(folder);
  torvane::bench::PlainHost host(scanned, torvane::ListFolder(scanned).names, false);
  torvane::ResultTable table;

  // The first pass warms the page cache for both.
  torvane::RunScan(host.List(), host, table, torvane::bench::CommandLineOptions());
  std::vector<double> window_ms;
  std::vector<double> cli_ms;
  std::vector<double> checked_ms;
  for (int round = 0; round < rounds; ++round) {
    window_ms.push_back(Milliseconds([&] {
      window.btnTestClick();
      // The scan goes on in the event loop until its last row is committed.
      while (window.Scanning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      QCoreApplication::processEvents();  // the last state painted belongs to the scan
    }));
    cli_ms.push_back(Milliseconds([&] { torvane::RunScan(host.List(), host, table, torvane::bench::CommandLineOptions()); }));
    checked_ms.push_back(Milliseconds([&] {
      torvane::IdentityRequest identity;
      identity.read = true;
      torvane::bench::CheckedScan(host, scanned, table, nullptr, identity);
    }));
  }

  const double w = Median(window_ms);
  const double c = Median(cli_ms);
  const double k = Median(checked_ms);
  std::printf("folder: %s (%d files, %s in the window)\n", folder.c_str(), host.FileCount(),
              window.labCount->text().toUtf8().constData());
  std::printf("window:                       %8.1f ms (median of %d)\n", w, rounds);
  std::printf("command line, the same reads:  %8.1f ms (median of %d)\n", k, rounds);
  std::printf("ratio:                        %8.2f (goal: at most 1.1)\n", w / k);
  std::printf("command line without it:      %8.1f ms (the window %.2f times that)\n", c, w / c);
  std::printf("grid, 100,000 rows filled and shown: %.1f ms\n", LargeGridMilliseconds());
  return 0;
}
