#include "core/io/batch_open.h"

#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace torvane {
namespace {

std::atomic<bool> g_disabled{false};

// The ring's size: a run's opens and the last run's closes fit in its
// submissions; its answers, twice that, leave room for answers of runs given
// up on that never come.
constexpr unsigned kEntries = 2 * BatchOpen::kMaxRun;

enum Op : uint64_t { kOpen = 0, kClose = 1 };
uint64_t Tag(uint32_t run, Op op, size_t index) {
  return uint64_t{run} << 32 | op << 31 | static_cast<uint64_t>(index);
}

int Enter(int ring, unsigned submit, unsigned wait_for, unsigned flags) {
  return static_cast<int>(syscall(__NR_io_uring_enter, ring, submit, wait_for, flags, nullptr, 0));
}

}  // namespace

namespace testing {
void DisableBatchOpen(bool disabled) { g_disabled = disabled; }
}  // namespace testing

struct BatchOpen::Ring {
  int fd = -1;
  io_uring_params params{};
  void* sq_map = MAP_FAILED;
  size_t sq_size = 0;
  void* cq_map = MAP_FAILED;
  size_t cq_size = 0;
  void* sqe_map = MAP_FAILED;
  size_t sqe_size = 0;
  unsigned* sq_tail = nullptr;
  unsigned sq_mask = 0;
  unsigned* sq_array = nullptr;
  unsigned* cq_head = nullptr;
  unsigned* cq_tail = nullptr;
  unsigned cq_mask = 0;
  io_uring_sqe* sqes = nullptr;
  io_uring_cqe* cqes = nullptr;
  unsigned queued = 0;  // written, not yet submitted

  ~Ring() {
    if (sqe_map != MAP_FAILED) munmap(sqe_map, sqe_size);
    if (cq_map != MAP_FAILED && cq_map != sq_map) munmap(cq_map, cq_size);
    if (sq_map != MAP_FAILED) munmap(sq_map, sq_size);
    if (fd >= 0) close(fd);
  }

  static std::unique_ptr<Ring> Make() {
    auto ring = std::make_unique<Ring>();
    // Answers are posted when the thread asks for them, and only it submits:
    // the kernel then does the least work per request. Older kernels refuse the
    // flags; then none.
    ring->params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
    ring->fd = static_cast<int>(syscall(__NR_io_uring_setup, kEntries, &ring->params));
    if (ring->fd < 0 && errno == EINVAL) {
      ring->params = {};
      ring->fd = static_cast<int>(syscall(__NR_io_uring_setup, kEntries, &ring->params));
    }
    if (ring->fd < 0) return nullptr;
    const io_uring_params& p = ring->params;
    if ((p.features & IORING_FEAT_NODROP) == 0) return nullptr;  // answers could be lost
    ring->sq_size = p.sq_off.array + p.sq_entries * sizeof(unsigned);
    ring->cq_size = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
    const bool single = (p.features & IORING_FEAT_SINGLE_MMAP) != 0;
    if (single) ring->sq_size = ring->cq_size = std::max(ring->sq_size, ring->cq_size);
    ring->sq_map = mmap(nullptr, ring->sq_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring->fd,
                        IORING_OFF_SQ_RING);
    if (ring->sq_map == MAP_FAILED) return nullptr;
    ring->cq_map = single ? ring->sq_map
                          : mmap(nullptr, ring->cq_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                                 ring->fd, IORING_OFF_CQ_RING);
    if (ring->cq_map == MAP_FAILED) return nullptr;
    ring->sqe_size = p.sq_entries * sizeof(io_uring_sqe);
    ring->sqe_map = mmap(nullptr, ring->sqe_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring->fd,
                         IORING_OFF_SQES);
    if (ring->sqe_map == MAP_FAILED) return nullptr;
    auto* sq = static_cast<char*>(ring->sq_map);
    auto* cq = static_cast<char*>(ring->cq_map);
    ring->sq_tail = reinterpret_cast<unsigned*>(sq + p.sq_off.tail);
    ring->sq_mask = *reinterpret_cast<unsigned*>(sq + p.sq_off.ring_mask);
    ring->sq_array = reinterpret_cast<unsigned*>(sq + p.sq_off.array);
    ring->cq_head = reinterpret_cast<unsigned*>(cq + p.cq_off.head);
    ring->cq_tail = reinterpret_cast<unsigned*>(cq + p.cq_off.tail);
    ring->cq_mask = *reinterpret_cast<unsigned*>(cq + p.cq_off.ring_mask);
    ring->sqes = static_cast<io_uring_sqe*>(ring->sqe_map);
    ring->cqes = reinterpret_cast<io_uring_cqe*>(cq + p.cq_off.cqes);
    return ring;
  }

  // The next submission entry, cleared; published to the kernel by Submit().
  io_uring_sqe& Next() {
    const unsigned tail = *sq_tail + queued;
    const unsigned index = tail & sq_mask;
    io_uring_sqe& sqe = sqes[index];
    std::memset(&sqe, 0, sizeof sqe);
    sq_array[index] = index;
    ++queued;
    return sqe;
  }

  // Hands the entries written to the kernel; false when it refuses them.
  bool Submit() {
    if (queued == 0) return true;
    __atomic_store_n(sq_tail, *sq_tail + queued, __ATOMIC_RELEASE);
    unsigned left = queued;
    queued = 0;
    while (left > 0) {
      const int n = Enter(fd, left, 0, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EBUSY)) continue;
      if (n <= 0) return false;
      left -= static_cast<unsigned>(n);
    }
    return true;
  }
};

// ThreadSanitizer follows descriptors through the calls that open and close
// them, and sees none of the ring's: a descriptor the ring closed and open()
// gave out again to another thread looks to it like one used by two threads at
// once. Its builds open each file on its own.
#if defined(__SANITIZE_THREAD__)
constexpr bool kRingSeen = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kRingSeen = false;
#else
constexpr bool kRingSeen = true;
#endif
#else
constexpr bool kRingSeen = true;
#endif

BatchOpen* BatchOpen::OfThisThread() {
  thread_local std::unique_ptr<BatchOpen> mine;
  thread_local bool tried = false;
  if (kRingSeen && !tried && !g_disabled.load(std::memory_order_relaxed)) {
    tried = true;
    if (auto ring = Ring::Make()) mine.reset(new BatchOpen(std::move(ring)));
  }
  return mine.get();
}

BatchOpen::BatchOpen(std::unique_ptr<Ring> ring) : ring_(std::move(ring)) {}

BatchOpen::~BatchOpen() {
  // At the thread's end, which its engine may be waiting for: what is left is
  // closed through the ring, since a close may wait on a hung mount (a network
  // file system's flush), and requests still unanswered are the kernel's to end
  // with the ring.
  Reap(false);
  for (const Slot& slot : slots_) {
    if (slot.answered && !slot.taken && slot.fd >= 0) to_close_.push_back(slot.fd);
  }
  if (broken_) return;  // left open rather than waited for
  for (size_t i = 0; i < to_close_.size() && i < ring_->params.sq_entries; ++i) {
    io_uring_sqe& sqe = ring_->Next();
    sqe.opcode = IORING_OP_CLOSE;
    sqe.fd = to_close_[i];
    sqe.user_data = Tag(run_, kClose, 0);
  }
  ring_->Submit();
}

bool BatchOpen::Reap(bool wait) {
  if (broken_) return false;
  Ring& ring = *ring_;
  while (true) {
    unsigned head = *ring.cq_head;
    const unsigned tail = __atomic_load_n(ring.cq_tail, __ATOMIC_ACQUIRE);
    if (head != tail) {
      for (; head != tail; ++head) {
        const io_uring_cqe& cqe = ring.cqes[head & ring.cq_mask];
        --in_flight_;
        const uint32_t run = static_cast<uint32_t>(cqe.user_data >> 32);
        const Op op = static_cast<Op>(cqe.user_data >> 31 & 1);
        const size_t index = cqe.user_data & 0x7fffffff;
        if (op == kClose) continue;
        if (run == run_ && index < slots_.size()) {
          Slot& slot = slots_[index];
          slot.answered = true;
          slot.fd = cqe.res >= 0 ? cqe.res : -1;
          slot.error = cqe.res >= 0 ? 0 : -cqe.res;
        } else if (cqe.res >= 0) {
          to_close_.push_back(cqe.res);  // a run given up on
        }
      }
      __atomic_store_n(ring.cq_head, head, __ATOMIC_RELEASE);
      return true;
    }
    if (!wait) return true;
    // Answers of work the kernel deferred to this thread come only when asked for.
    if (Enter(ring.fd, 0, 1, IORING_ENTER_GETEVENTS) < 0 && errno != EINTR && errno != EAGAIN &&
        errno != EBUSY) {
      broken_ = true;
      return false;
    }
  }
}

bool BatchOpen::Begin(int folder_fd, std::span<const std::string* const> names, int flags) {
  Reap(false);
  // What the last run opened and nobody took goes with this run's submissions.
  for (const Slot& slot : slots_) {
    if (slot.answered && !slot.taken && slot.fd >= 0) to_close_.push_back(slot.fd);
  }
  slots_.clear();
  ++run_;
  if (broken_ || names.size() > kMaxRun) return false;
  // Room for every answer: closes beyond a run's worth are made here.
  while (to_close_.size() > kMaxRun) {
    close(to_close_.back());
    to_close_.pop_back();
  }
  const size_t requests = names.size() + to_close_.size();
  if (in_flight_ + requests > ring_->params.cq_entries || requests > ring_->params.sq_entries) {
    for (const int fd : to_close_) close(fd);
    to_close_.clear();
    return false;
  }
  for (const int fd : to_close_) {
    io_uring_sqe& sqe = ring_->Next();
    sqe.opcode = IORING_OP_CLOSE;
    sqe.fd = fd;
    sqe.user_data = Tag(run_, kClose, 0);
  }
  const size_t closes = to_close_.size();
  to_close_.clear();
  for (size_t i = 0; i < names.size(); ++i) {
    io_uring_sqe& sqe = ring_->Next();
    sqe.opcode = IORING_OP_OPENAT;
    sqe.fd = folder_fd;
    sqe.addr = reinterpret_cast<uint64_t>(names[i]->c_str());
    sqe.open_flags = static_cast<uint32_t>(flags);
    sqe.user_data = Tag(run_, kOpen, i);
  }
  if (!ring_->Submit()) {
    // The kernel took none or part of it: whatever it took is lost to us, and
    // from here every file is opened by the caller.
    broken_ = true;
    return false;
  }
  in_flight_ += static_cast<unsigned>(closes + names.size());
  slots_.resize(names.size());
  return true;
}

bool BatchOpen::Take(size_t index, UniqueFd& fd, int& error) {
  if (index >= slots_.size() || slots_[index].taken) return false;
  Slot& slot = slots_[index];
  while (!slot.answered) {
    if (!Reap(true)) return false;
  }
  slot.taken = true;
  fd.Reset(slot.fd);
  error = slot.error;
  return true;
}

void BatchOpen::CloseSoon(UniqueFd fd) {
  if (!fd.valid()) return;
  if (broken_) return;  // closed here, by fd's end
  to_close_.push_back(fd.release());
}

}  // namespace torvane
