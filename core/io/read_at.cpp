// Whole reads at an offset of an open file.
#include "core/io/read_at.h"

#include <unistd.h>

#include <cerrno>

namespace torvane {

bool ReadFullyAt(int fd, uint64_t offset, std::span<uint8_t> out) {
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace torvane
