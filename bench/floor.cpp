// The least any scan of a folder must do per file: look at it, open it, read its
// first 2048 bytes, close it. The scan's times are measured against this, on one
// thread; with --threads N the files are listed first and then shared out among N
// threads, which tells how far a cold disk goes with that much asked of it at once.
//
// Usage: floor [--threads N] FOLDER
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// One file's share of the floor; its bytes read, or -1 when it was not read.
long ReadOne(int folder, const char* name) {
  struct statx st {};
  if (statx(folder, name, AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return -1;
  const int fd = openat(folder, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buffer[2048];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  return n > 0 ? n : 0;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 0;
  if (argc == 4 && std::strcmp(argv[1], "--threads") == 0) threads = std::atoi(argv[2]);
  if ((argc != 2 && threads <= 0) || threads > 256) {
    std::fputs("usage: floor [--threads N] FOLDER\n", stderr);
    return 2;
  }
  DIR* dir = opendir(argv[argc - 1]);
  if (dir == nullptr) {
    std::perror(argv[argc - 1]);
    return 2;
  }
  const int folder = dirfd(dir);
  std::atomic<unsigned long> files = 0, bytes = 0;
  if (threads == 0) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      if (const long n = ReadOne(folder, entry->d_name); n >= 0) {
        ++files;
        bytes += static_cast<unsigned long>(n);
      }
    }
  } else {
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    std::atomic<size_t> next = 0;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < names.size();) {
          if (const long n = ReadOne(folder, names[i].c_str()); n >= 0) {
            files.fetch_add(1, std::memory_order_relaxed);
            bytes.fetch_add(static_cast<unsigned long>(n), std::memory_order_relaxed);
          }
        }
      });
    }
    for (std::thread& thread : pool) thread.join();
  }
  closedir(dir);
  std::printf("%lu files, %lu bytes\n", files.load(), bytes.load());
  return 0;
}
