// Zero-ended names at relative virtual addresses, read with a cap on length.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>

#include "core/pe/byte_source.h"
#include "core/pe/section_map.h"

namespace torvane {

// Reads the zero-ended name at `rva` into `out` (replacing what it held). False
// when a byte of it cannot be read, or no zero comes within `max_length` bytes:
// `out` then holds what was read.
bool ReadRvaName(ByteSource& source, const SectionMap& sections, uint64_t rva, size_t max_length,
                 std::string& out);

// Reads an image's directories and the names they point to (an import table,
// its thunks, the function names; an export table and its names), which
// linkers write close together: a window of the file is read at once and the
// reads are served from it. Two windows, as a walk goes back and forth between
// a table and its names; a read in neither moves the one used less recently.
// Every byte still comes through the bounded reader and the section map; a
// read costs a copy instead of a read of its own.
class RvaWindow {
 public:
  RvaWindow(ByteSource& source, const SectionMap& sections) : source_(source), sections_(sections) {}
  ~RvaWindow();
  RvaWindow(const RvaWindow&) = delete;
  RvaWindow& operator=(const RvaWindow&) = delete;

  // Reads the file from `offset` into a window now, so that the reads that
  // follow find it there (both directories of an image, when they lie near).
  void Hold(uint64_t offset, size_t size);
  // The same, but read again unless one window holds all `size` bytes (as
  // far as the file and a window reach).
  void HoldAll(uint64_t offset, size_t size);

  bool Read(uint64_t rva, std::span<uint8_t> out);
  bool ReadU16(uint64_t rva, uint16_t& value);
  bool ReadU32(uint64_t rva, uint32_t& value);
  bool ReadU64(uint64_t rva, uint64_t& value);
  // Whether `count` bytes at `rva` come from the file, as a read of them
  // would find; nothing is read.
  bool Maps(uint64_t rva, uint64_t count);
  // The zero-ended name at `rva`, as ReadRvaName reads it; nothing when it
  // cannot be read whole. The view lives until the next call. A window moved
  // to reach it reads `wanted` bytes from the 4 KiB boundary below it.
  std::optional<std::string_view> Name(uint64_t rva, size_t max_length, size_t wanted = kFirstRead);

  // The most a window holds, read in one call by the file reader: an image's
  // import and export tables together, most of the time. A window is read
  // only as far as it is asked to, kFirstRead at least.
  static constexpr size_t kWindow = 65536;
  static constexpr size_t kFirstRead = 16384;

 private:
  // The bytes come from a few buffers the process keeps for every window:
  // memory a window took afresh for each image (a reader thread's stack, or
  // the heap, which gives large blocks back when they are freed) cost a page
  // fault per 4 KiB read, more than the read itself.
  struct Slot {
    std::unique_ptr<uint8_t[]> bytes;  // kWindow of them, or none before the first read
    uint64_t start = 0;  // file offset
    size_t size = 0;
  };
  // The bytes at file offset `offset`, `count` of them, if a window has them.
  const uint8_t* At(uint64_t offset, size_t count);
  // Moves a window to hold `offset`, from the 4 KiB boundary below it as far
  // as the file or the window reaches; false when not even `at_least` bytes
  // can be read there.
  bool Move(uint64_t offset, size_t at_least, size_t wanted = kFirstRead);

  // FileOffset through the stretch of the last lookup, which most reads share.
  std::optional<uint64_t> Offset(uint64_t rva, uint64_t count);

  ByteSource& source_;
  const SectionMap& sections_;
  SectionMap::Stretch stretch_;
  bool stretch_known_ = false;
  std::array<Slot, 2> slots_;
  size_t recent_ = 0;  // the slot used last
  std::string fallback_;
};

}  // namespace torvane
