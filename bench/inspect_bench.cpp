// Inspects every .exe and .dll of a folder and, in the same run, the floor for the
// same files (statx, open, a read of 2048 bytes, close); prints both and their ratio.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/scan/folder_listing.h"
#include "core/scan/inspect.h"
#include "core/scan/name_ending.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Both sides work relative to the open folder, as the scan does.
size_t Floor(int folder, const std::vector<std::string>& names) {
  size_t total = 0;
  char buffer[2048];
  for (const std::string& name : names) {
    struct statx st {};
    statx(folder, name.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st);
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t n = pread(fd, buffer, sizeof buffer, 0);
    total += n > 0 ? static_cast<size_t>(n) + static_cast<size_t>(st.stx_size & 1) : 0;
    close(fd);
  }
  return total;
}

size_t Inspect(int folder, const std::vector<std::string>& names) {
  size_t total = 0;
  for (const std::string& name : names) total += torvane::InspectFileAt(folder, name).version.size();
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder =
      torvane::NormalizeFolder(argc > 1 ? argv[1] : "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows");
  std::vector<std::string> names;
  for (std::string& name : torvane::ListFolder(folder).names) {
    if (torvane::IsImageCandidate(torvane::JoinPath(folder, name))) names.push_back(std::move(name));
  }
  if (names.empty()) {
    std::fprintf(stderr, "inspect_bench: no .exe or .dll files in %s\n", folder.c_str());
    return 2;
  }
  size_t with_version = 0;
  for (const auto& name : names) with_version += !torvane::InspectFile(folder, name).version.empty();

  // Warm the cache, then take the best of several alternating rounds of each.
  constexpr int kRounds = 15;
  double best_floor = 1e9, best_inspect = 1e9;
  size_t sink = 0;
  const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    sink += Floor(folder_fd, names);
    best_floor = std::min(best_floor, Seconds(Clock::now() - start));
    start = Clock::now();
    sink += Inspect(folder_fd, names);
    best_inspect = std::min(best_inspect, Seconds(Clock::now() - start));
  }
  const double n = static_cast<double>(names.size());
  std::printf("folder:     %s\n", folder.c_str());
  std::printf("images:     %zu (%zu with a version)\n", names.size(), with_version);
  std::printf("floor:      %.3f ms  (%.2f us per file: statx, open, read 2048 bytes, close)\n",
              best_floor * 1e3, best_floor * 1e6 / n);
  close(folder_fd);
  std::printf("InspectFileAt %.3f ms  (%.2f us per file: kind, version and machine details)\n",
              best_inspect * 1e3, best_inspect * 1e6 / n);
  std::printf("ratio:      %.2f (goal: at most 2.0)   [%zu]\n", best_inspect / best_floor, sink % 10);
  return 0;
}
