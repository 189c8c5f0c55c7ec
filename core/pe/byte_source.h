// Bounded random access to the bytes of an untrusted file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace torvane {

// Little-endian integers from bytes already read, copied out rather than cast.
// `at` plus the width must lie within `b`.
inline uint16_t LoadU16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
inline uint32_t LoadU32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
inline uint64_t LoadU64(std::span<const uint8_t> b, size_t at) {
  return LoadU32(b, at) | uint64_t{LoadU32(b, at + 4)} << 32;
}

// Every read of an untrusted image goes through ReadAt, which refuses any range
// that does not lie wholly inside the source.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Fills all of `out` from `offset`, or returns false and leaves it unspecified.
  virtual bool ReadAt(uint64_t offset, std::span<uint8_t> out) = 0;

  // Little-endian integers, copied out of the bytes rather than cast.
  bool ReadU16(uint64_t offset, uint16_t& value);
  bool ReadU32(uint64_t offset, uint32_t& value);

 protected:
  bool InBounds(uint64_t offset, uint64_t count) const {
    const uint64_t size = Size();
    return offset <= size && count <= size - offset;
  }
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t offset, std::span<uint8_t> out) override;

 private:
  std::span<const uint8_t> bytes_;
};

// Reads an open file in aligned blocks kept in a small fixed cache, so that the
// many small reads of a header walk cost a few system calls. The number of blocks
// fetched per file is capped: a hostile image cannot make us read without end.
class FileSource final : public ByteSource {
 public:
  static constexpr uint64_t kBlockSize = 4096;
  static constexpr int kCachedBlocks = 8;
  static constexpr int kMaxBlockFetches = 256;  // 1 MiB per file at most

  FileSource(int fd, uint64_t size);
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t offset, std::span<uint8_t> out) override;

  // The first bytes of the file, copied out of the cache: later reads evict
  // blocks, and a view into one would then show another block's bytes.
  struct HeadBytes {
    std::array<uint8_t, kBlockSize> bytes{};
    size_t size = 0;
    std::span<const uint8_t> view() const { return {bytes.data(), size}; }
  };
  // The first block, or as much of it as the file has; empty if it cannot be read.
  HeadBytes Head();

 private:
  struct Block {
    uint64_t index = UINT64_MAX;
    uint32_t length = 0;
    std::array<uint8_t, kBlockSize> bytes;
  };
  const Block* Fetch(uint64_t index);

  int fd_;
  uint64_t size_;
  std::vector<Block> cache_;
  int next_victim_ = 0;
  int fetches_ = 0;
};

}  // namespace torvane
