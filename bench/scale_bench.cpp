// Scans a folder of 100,000 files (made here: hard links to a few real images and
// small text files) and reports the time per entry at several sizes and the
// table's memory per row beyond its texts.
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/scan/folder_listing.h"
#include "core/scan/name_ending.h"
#include "core/scan/scan.h"
#include "plain_host.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Small blocks and the large ones malloc maps on their own.
size_t HeapInUse() {
  // The mallinfo2 fields are size_t, so the sum does not wrap at 2 GiB as the int fields of
  // mallinfo would.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string source = argc > 1 ? argv[1] : "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
  const size_t total = argc > 2 ? std::stoul(argv[2]) : 100000;

  std::vector<std::string> images;
  for (const std::string& name : torvane::ListFolder(source).names) {
    // At most eight images serve as link sources; the rest of the listing adds none.
    if (torvane::IsImageCandidate(torvane::JoinPath(source, name)) && images.size() < 8) {
      images.push_back(name);
    }
  }
  if (images.empty()) {
    std::fprintf(stderr, "scale_bench: no images in %s\n", source.c_str());
    return 2;
  }
  std::string pattern = (fs::temp_directory_path() / "torvane-scale-XXXXXX").string();
  // mkdtemp writes the chosen name into the buffer it is given, hence the writable string.
  const fs::path dir = mkdtemp(pattern.data());
  // A hard link cannot cross file systems, so the images are first copied into the folder that
  // will hold the links. The copies stay there and are listed with the made files.
  for (const auto& image : images) fs::copy_file(fs::path(source) / image, dir / ("src-" + image));

  std::printf("making %zu files in %s ...\n", total, dir.c_str());
  for (size_t i = 0; i < total; ++i) {
    char name[32];
    // Of every five files two are .dll, one is .exe and two are .txt, so 60% are images.
    const char* ending = i % 5 < 2 ? ".dll" : i % 5 == 2 ? ".exe" : ".txt";
    std::snprintf(name, sizeof name, "f%07zu%s", i, ending);
    if (i % 5 < 3) {
      // With eight images, file 10 is a .dll linked to the copy of images[2]; the ending does not
      // depend on the source's own.
      fs::create_hard_link(dir / ("src-" + images[i % images.size()]), dir / name);
    } else {
      const int fd = open((dir / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (write(fd, "hello\n", 6) != 6) return 1;
      close(fd);
    }
  }

  auto start = Clock::now();
  const std::vector<std::string> names = torvane::ListFolder(dir).names;
  const double listing = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("listing:   %zu entries in %.1f ms\n", names.size(), listing * 1e3);

  std::printf("%10s %12s %14s\n", "entries", "scan (ms)", "per entry (us)");
  double first_per_entry = 0, last_per_entry = 0;
  size_t table_bytes = 0, text_bytes = 0;
  int rows = 0;
  // The default total gives 10000, 33333 and 100000 entries.
  for (size_t count : {total / 10, total / 3, total}) {
    torvane::bench::PlainHost host(dir, names, true);
    host.Limit(count);
    torvane::ResultTable table;
    // Read once the host holds its names, so that their copy is not counted as the table's memory.
    const size_t heap_before = HeapInUse();
    start = Clock::now();
    torvane::RunScan(host.List(), host, table);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double per_entry = seconds * 1e6 / static_cast<double>(count);
    // Zero means not yet set, so this keeps the figure of the smallest size, while last_per_entry
    // ends with that of the largest.
    if (first_per_entry == 0) first_per_entry = per_entry;
    last_per_entry = per_entry;
    std::printf("%10zu %12.1f %14.2f\n", count, seconds * 1e3, per_entry);
    // Overwritten on each pass; the figures printed below belong to the full count.
    table_bytes = HeapInUse() - heap_before;
    text_bytes = 0;
    for (int r = 0; r < table.RowCount(); ++r) {
      for (int c = 0; c < table.ColCount(); ++c) {
        text_bytes += table.Cell(c, r).size();
      }
    }
    rows = table.RowCount();
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // For example, 2.0 us at the small size and 2.2 us at the full one print 1.10.
  std::printf("linearity: per-entry time at %zu / at %zu = %.2f (1.0 is linear)\n", total,
              total / 10, last_per_entry / first_per_entry);
  std::printf("table:     %zu rows, %.1f MiB on the heap, of which the texts themselves %.1f MiB\n",
              static_cast<size_t>(rows), static_cast<double>(table_bytes) / (1 << 20),
              static_cast<double>(text_bytes) / (1 << 20));
  std::printf("per row:   %.0f bytes beyond its texts (goal: a few hundred)\n",
              static_cast<double>(table_bytes - text_bytes) / rows);
  // Linux gives ru_maxrss in KiB; the peak covers the whole process, not just the last scan.
  std::printf("peak RSS:  %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024);
  fs::remove_all(dir);
  return 0;
}
