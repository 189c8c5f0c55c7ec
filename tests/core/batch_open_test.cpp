// Files opened in batches: each taken in turn with its own answer, and every
// descriptor closed in the end, taken or not.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "core/io/batch_open.h"
#include "temp_dir.h"

namespace torvane {
namespace {

using test::OpenDescriptors;
using test::TempDir;

std::string FirstBytes(int fd) {
  char buffer[16] = {};
  const ssize_t n = pread(fd, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TEST(BatchOpen, EachFileTakenInTurnAndEveryDescriptorClosed) {
  BatchOpen* batch = BatchOpen::OfThisThread();
  if (batch == nullptr) GTEST_SKIP() << "no io_uring here: the scan opens each file itself";
  TempDir dir;
  dir.Write("a.dll", "first");
  dir.Write("b.dll", "second");
  const UniqueFd folder(open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const int before = OpenDescriptors();

  const std::string a = "a.dll", missing = "missing.dll", b = "b.dll";
  const std::array<const std::string*, 3> run = {&a, &missing, &b};
  ASSERT_TRUE(batch->Begin(folder.get(), run, O_RDONLY | O_CLOEXEC));
  UniqueFd fd;
  int error = 0;
  ASSERT_TRUE(batch->Take(0, fd, error));
  EXPECT_EQ(FirstBytes(fd.get()), "first");
  batch->CloseSoon(std::move(fd));
  ASSERT_TRUE(batch->Take(1, fd, error));
  EXPECT_FALSE(fd.valid());
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(batch->Take(1, fd, error)) << "taken twice";
  EXPECT_FALSE(batch->Take(3, fd, error)) << "not in the run";
  // b.dll is left untaken; the next run closes it, and a.dll handed back.
  const std::array<const std::string*, 1> next = {&b};
  ASSERT_TRUE(batch->Begin(folder.get(), next, O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(batch->Take(0, fd, error));
  EXPECT_EQ(FirstBytes(fd.get()), "second");
  fd.Reset();
  // A run of nothing still hands the closes over.
  batch->Begin(folder.get(), {}, O_RDONLY | O_CLOEXEC);
  EXPECT_FALSE(batch->Take(0, fd, error));
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace torvane
