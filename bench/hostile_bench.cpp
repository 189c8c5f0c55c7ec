// The cost of crafted images: a folder of ten copies of each costly shape is
// inspected as a scan would; prints the time for the ten and per file, beside the
// floor of the same files (statx, open, a read of 2048 bytes, close).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/scan/inspect.h"
#include "tests/core/pe_builder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCopies = 10;
constexpr int kRounds = 5;

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

size_t Floor(const std::string& folder) {
  size_t total = 0;
  char buffer[2048];
  for (int i = 0; i < kCopies; ++i) {
    const std::string path = folder + "/copy" + std::to_string(i) + ".dll";
    struct statx st {};
    statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t n = pread(fd, buffer, sizeof buffer, 0);
    total += n > 0 ? static_cast<size_t>(n) : 0;
    close(fd);
  }
  return total;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  using torvane::test::Bytes;
  const struct {
    const char* name;
    Bytes image;
  } shapes[] = {
      {"1 MB, 25000 sections, 4000 entries back to the root",
       torvane::test::BuildCostlyImage(25000, 4000, 1 << 20)},
      {"96 sections, 4000 entries back to the root",
       torvane::test::BuildCostlyImage(96, 4000, 1 << 20)},
      {"96 sections, three directories of 4000 entries",
       torvane::test::BuildLongWalkImage(96, 4000)},
  };
  std::string pattern = (fs::temp_directory_path() / "torvane-hostile-XXXXXX").string();
  const std::string folder = mkdtemp(pattern.data());
  size_t sink = 0;
  for (const auto& shape : shapes) {
    for (int i = 0; i < kCopies; ++i) {
      std::ofstream out(folder + "/copy" + std::to_string(i) + ".dll", std::ios::binary);
      out.write(reinterpret_cast<const char*>(shape.image.data()),
                static_cast<std::streamsize>(shape.image.size()));
    }
    double best = 1e9, best_floor = 1e9;
    for (int round = 0; round < kRounds; ++round) {
      auto start = Clock::now();
      sink += Floor(folder);
      best_floor = std::min(best_floor, Milliseconds(Clock::now() - start));
      start = Clock::now();
      for (int i = 0; i < kCopies; ++i) {
        sink += torvane::InspectFile(folder, "copy" + std::to_string(i) + ".dll").version.size();
      }
      best = std::min(best, Milliseconds(Clock::now() - start));
    }
    std::printf("%s (%zu bytes)\n  ten files: %.3f ms (goal: under 50 ms), %.3f ms per file, "
                "floor %.3f ms per file\n",
                shape.name, shape.image.size(), best, best / kCopies, best_floor / kCopies);
  }
  fs::remove_all(folder);
  // The sum only keeps the reads from being optimised away; any value is a success.
  return sink == static_cast<size_t>(-1) ? 1 : 0;
}
