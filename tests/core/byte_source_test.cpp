// The file reader: reads across blocks, its small cache, its fetch cap, and files
// that change under it.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "core/pe/byte_source.h"

namespace torvane {
namespace {

constexpr uint64_t kBlock = FileSource::kBlockSize;

// A file whose every 32-bit word holds its own offset, so any read can be checked.
class NumberedFile {
 public:
  explicit NumberedFile(uint64_t size) : fd_(memfd_create("numbered", MFD_CLOEXEC)) {
    std::vector<uint8_t> bytes(size);
    for (uint64_t at = 0; at < size; ++at) bytes[at] = Expected(at);
    EXPECT_EQ(pwrite(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(size));
  }
  ~NumberedFile() { close(fd_); }
  NumberedFile(const NumberedFile&) = delete;
  NumberedFile& operator=(const NumberedFile&) = delete;

  int fd() const { return fd_; }
  static uint8_t Expected(uint64_t at) {
    const uint64_t word = at & ~uint64_t{3};
    return static_cast<uint8_t>(word >> (8 * (at & 3)));
  }

 private:
  int fd_;
};

// Reads `count` bytes at `offset` and checks them against the file's numbering.
bool ReadsRight(FileSource& source, uint64_t offset, size_t count) {
  std::vector<uint8_t> out(count);
  if (!source.ReadAt(offset, out)) return false;
  for (size_t i = 0; i < count; ++i) {
    if (out[i] != NumberedFile::Expected(offset + i)) {
      ADD_FAILURE() << "wrong byte at " << offset + i;
      return false;
    }
  }
  return true;
}

TEST(FileSource, ReadsWithinAndAcrossBlocks) {
  const uint64_t size = 3 * kBlock + 100;
  NumberedFile file(size);
  FileSource source(file.fd(), size);
  const struct {
    const char* name;
    uint64_t offset;
    size_t count;
    bool ok;
  } cases[] = {
      {"first bytes", 0, 16, true},
      {"across a block boundary", kBlock - 3, 8, true},
      {"across two boundaries", kBlock - 1, kBlock + 2, true},
      {"ending on a boundary", kBlock - 4, 4, true},
      {"last bytes", size - 8, 8, true},
      {"one byte past the end", size - 8, 9, false},
      {"at the end", size, 1, false},
      {"nothing at the end", size, 0, true},
      {"offset that wraps", UINT64_MAX - 2, 8, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadsRight(source, c.offset, c.count), c.ok) << c.name;
}

TEST(FileSource, EvictedBlocksAreFetchedAgain) {
  const int blocks = FileSource::kCachedBlocks * 3;
  NumberedFile file(blocks * kBlock);
  FileSource source(file.fd(), blocks * kBlock);
  // More blocks than the cache holds, in an order that evicts every slot several
  // times; each read must still see its own block's bytes.
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < blocks; ++b) {
      const uint64_t block = static_cast<uint64_t>(round % 2 == 0 ? b : blocks - 1 - b);
      EXPECT_TRUE(ReadsRight(source, block * kBlock + 8, 16)) << round << " " << block;
    }
  }
}

TEST(FileSource, FetchesAreCapped) {
  const int blocks = FileSource::kMaxBlockFetches + 8;
  NumberedFile file(blocks * kBlock);
  FileSource source(file.fd(), blocks * kBlock);
  // Reads of cached blocks are free: they never count against the cap.
  for (int i = 0; i < 10 * FileSource::kMaxBlockFetches; ++i) {
    ASSERT_TRUE(ReadsRight(source, static_cast<uint64_t>(i % FileSource::kCachedBlocks) * kBlock, 4));
  }
  int read = 0;
  for (int b = 0; b < blocks; ++b) read += ReadsRight(source, b * kBlock, 4) ? 1 : 0;
  EXPECT_EQ(read, FileSource::kMaxBlockFetches);
  // What is still cached stays readable after the cap.
  EXPECT_TRUE(ReadsRight(source, (FileSource::kMaxBlockFetches - 1) * kBlock, 4));
}

TEST(FileSource, FileThatShrank) {
  const uint64_t size = 4 * kBlock;
  NumberedFile file(size);
  FileSource source(file.fd(), size);
  ASSERT_EQ(ftruncate(file.fd(), static_cast<off_t>(kBlock + kBlock / 2)), 0);
  EXPECT_TRUE(ReadsRight(source, kBlock, 64));
  EXPECT_FALSE(ReadsRight(source, kBlock + kBlock / 2 - 4, 8)) << "across the new end";
  EXPECT_FALSE(ReadsRight(source, 3 * kBlock, 4)) << "in a block that is gone";
  EXPECT_EQ(source.Size(), size);
}

TEST(FileSource, HeadIsACopy) {
  const int blocks = FileSource::kCachedBlocks * 2;
  NumberedFile file(blocks * kBlock);
  FileSource source(file.fd(), blocks * kBlock);
  const FileSource::HeadBytes head = source.Head();
  ASSERT_EQ(head.size, kBlock);
  // Enough other blocks to evict the first one from the cache.
  for (int b = 1; b < blocks; ++b) ASSERT_TRUE(ReadsRight(source, b * kBlock, 4));
  for (uint64_t at = 0; at < head.size; ++at) {
    ASSERT_EQ(head.view()[at], NumberedFile::Expected(at)) << at;
  }
}

TEST(FileSource, HeadOfShortAndEmptyFiles) {
  NumberedFile short_file(100);
  FileSource short_source(short_file.fd(), 100);
  EXPECT_EQ(short_source.Head().size, 100u);
  NumberedFile empty(0);
  FileSource empty_source(empty.fd(), 0);
  EXPECT_EQ(empty_source.Head().size, 0u);
}

}  // namespace
}  // namespace torvane
