// Fuzz target: the image-kind search, the version reader and the machine details
// on arbitrary bytes, read once from memory and once through the file reader;
// both must agree.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <span>

#include "core/pe/byte_source.h"
#include "core/pe/image_kind.h"
#include "core/pe/machine_info.h"
#include "core/pe/version_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace torvane;
  const std::span<const uint8_t> bytes(data, size);
  (void)ScanImageKind(bytes.first(std::min(size, kHeaderBytes)));

  MemorySource memory(bytes);
  const auto from_memory = ReadFileVersion(memory);

  static const int fd = memfd_create("image", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 0) != 0) __builtin_trap();
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) __builtin_trap();
  FileSource file(fd, size);
  const auto from_file = ReadFileVersion(file);

  if (from_memory.has_value() != from_file.has_value()) __builtin_trap();
  if (from_memory && (from_memory->ms != from_file->ms || from_memory->ls != from_file->ls)) {
    __builtin_trap();
  }

  FileSource fresh_file(fd, size);  // its own budget of block reads
  if (ReadMachineDetails(memory) != ReadMachineDetails(fresh_file)) __builtin_trap();
  return 0;
}
