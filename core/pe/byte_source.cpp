// Bounded random access to the bytes of an untrusted file.
#include "core/pe/byte_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/io/read_at.h"

namespace torvane {

// Serves bounds-checked reads from memory or an open file. The integer readers go through the
// virtual ReadAt, so both sources share them, and a failed read leaves the value untouched. Small
// file reads are pieced together from blocks that Fetch caches, large ones go around the cache,
// and both draw on one budget of fetches.
bool ByteSource::ReadU16(uint64_t offset, uint16_t& value) {
  uint8_t b[2];
  if (!ReadAt(offset, b)) return false;
  value = LoadU16(b, 0);
  return true;
}

bool ByteSource::ReadU32(uint64_t offset, uint32_t& value) {
  uint8_t b[4];
  if (!ReadAt(offset, b)) return false;
  value = LoadU32(b, 0);
  return true;
}

bool MemorySource::ReadAt(uint64_t offset, std::span<uint8_t> out) {
  if (!InBounds(offset, out.size())) return false;
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
  return true;
}

FileSource::FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {
  cache_.reserve(kCachedBlocks);
}

// The returned pointer holds only until the next call, which may refill that slot.
const FileSource::Block* FileSource::Fetch(uint64_t index) {
  for (const Block& block : cache_) {
    if (block.index == index) return &block;
  }
  // Hits are free; a miss is counted before its read, so a failed one uses up budget too.
  if (fetches_ >= max_fetches_) return nullptr;
  ++fetches_;
  Block* block;
  if (cache_.size() < static_cast<size_t>(kCachedBlocks)) {
    block = &cache_.emplace_back();
  } else {
    block = &cache_[static_cast<size_t>(next_victim_)];
    next_victim_ = (next_victim_ + 1) % kCachedBlocks;
  }
  // The slot matches no block while it is refilled, so a failed read cannot leave the old index
  // over changed bytes.
  block->index = UINT64_MAX;
  uint32_t got = 0;
  const uint64_t start = index * kBlockSize;
  while (got < kBlockSize) {
    const ssize_t n = pread(fd_, block->bytes.data() + got, kBlockSize - got,
                            static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<uint32_t>(n);
  }
  // No bytes from inside the file's size is a failure; an empty file's block 0 is kept with length
  // 0.
  if (got == 0 && start < size_) return nullptr;
  block->index = index;
  block->length = got;
  return block;
}

bool FileSource::ReadDirect(uint64_t offset, std::span<uint8_t> out) {
  // Counts blocks touched, not bytes: 200 bytes at offset 4000 span blocks 0 and 1 and cost 2.
  const auto blocks = static_cast<int>((offset + out.size() - 1) / kBlockSize - offset / kBlockSize + 1);
  if (blocks > max_fetches_ - fetches_) return false;
  fetches_ += blocks;
  // A file that shrank since its size was taken ends the read there.
  return ReadFullyAt(fd_, offset, out);
}

bool FileSource::ReadAt(uint64_t offset, std::span<uint8_t> out) {
  if (!InBounds(offset, out.size())) return false;
  if (out.size() >= kDirectRead) return ReadDirect(offset, out);
  size_t done = 0;
  while (done < out.size()) {
    const uint64_t at = offset + done;
    const Block* block = Fetch(at / kBlockSize);
    const uint64_t within = at % kBlockSize;
    // A file that shrank since its size was taken ends the read here.
    if (block == nullptr || within >= block->length) return false;
    // Stops at the block's end: 10 bytes at offset 4090 take 6 from block 0, then 4 from block 1.
    const size_t take = static_cast<size_t>(
        std::min<uint64_t>(block->length - within, out.size() - done));
    std::memcpy(out.data() + done, block->bytes.data() + within, take);
    done += take;
  }
  return true;
}

FileSource::HeadBytes FileSource::Head() {
  HeadBytes head;
  const Block* block = Fetch(0);
  if (block == nullptr) return head;
  head.size = block->length;
  std::memcpy(head.bytes.data(), block->bytes.data(), head.size);
  return head;
}

}  // namespace torvane
