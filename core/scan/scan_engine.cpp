// Inspects the entries of a scan ahead of time on reader threads, and hands their
// rows back strictly in list order to the thread that commits them.
#include "core/scan/scan_engine.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/scan/name_ending.h"
#include "core/scan/scan_engine_testing.h"

namespace torvane {
namespace {

std::atomic<int> g_reader_threads{0};
std::atomic<int> g_fail_starts_after{-1};
std::atomic<int> g_reader_limit{0};

int ReaderLimit() {
  const int limit = g_reader_limit;
  return limit > 0 ? limit : ScanEngine::kMaxReaderThreads;
}

// Takes a place under the process-wide cap for one more reader; false when full.
bool ReserveReader() {
  int live = g_reader_threads.load();
  do {
    if (live >= ReaderLimit()) return false;
  } while (!g_reader_threads.compare_exchange_weak(live, live + 1));
  return true;
}

}  // namespace

namespace testing {
void FailReaderStartsAfter(int started) { g_fail_starts_after = started; }
void LimitReaderThreads(int limit) { g_reader_limit = limit; }
}  // namespace testing

bool EntrySelected(std::string_view name, const Switches& switches) {
  switch (KindByEnding(name)) {
    case EndingKind::kDll: return switches.dll;
    case EndingKind::kExe: return switches.exe;
    case EndingKind::kOther: return switches.other;
  }
  return false;
}

int ScanEngine::ReaderThreads() { return g_reader_threads; }

// Everything the readers touch. Readers hold it by shared pointer, so a reader
// still stuck in a read when the engine goes keeps what it uses alive.
struct ScanEngine::Shared {
  std::string folder;
  UniqueFd folder_fd;
  std::once_flag folder_opened;
  std::vector<std::string> names;
  std::shared_ptr<FolderTree> tree;
  Inspector inspector;
  std::function<void()> on_ready;
  size_t read_ahead = 1;

  std::mutex mutex;
  std::condition_variable work;   // readers wait for entries
  std::condition_variable ready;  // the committer waits for a row
  std::deque<int> queue;          // entries to read, the most urgent first
  // Entries handed to the readers and not yet committed; a row once read.
  std::map<int, std::optional<FileRow>> pending;
  std::vector<bool> busy;  // per reader: inside an inspection
  int awaited = -1;        // the entry the committer sleeps on, if any
  bool cancelled = false;

  int FolderFd() {
    std::call_once(folder_opened, [this] {
      if (!folder_fd.valid()) {
        folder_fd.Reset(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      }
    });
    return folder_fd.get();
  }

  FileRow Inspect(size_t index) {
    const std::string& name = names[index];
    if (!tree) return inspector(FolderFd(), name, {});
    const uint32_t in = tree->FolderOf(index);
    const FolderTree::Opened opened = tree->Open(in);
    FileRow row = inspector(opened.fd ? opened.fd->get() : -1, name, tree->Path(in));
    if (!opened.fd) row.problem = FolderTree::Problem(opened.error);
    return row;
  }

  static void Read(const std::shared_ptr<Shared>& self, size_t slot) {
    // The place this thread took under the cap is given back when it ends, however
    // late that is.
    struct Leave {
      ~Leave() { --g_reader_threads; }
    } leave;
    Shared& s = *self;
    std::unique_lock lock(s.mutex);
    while (true) {
      s.work.wait(lock, [&s] { return s.cancelled || !s.queue.empty(); });
      if (s.cancelled) return;
      const int index = s.queue.front();
      s.queue.pop_front();
      s.busy[slot] = true;
      lock.unlock();
      FileRow row = s.Inspect(static_cast<size_t>(index));
      lock.lock();
      s.busy[slot] = false;
      if (s.cancelled) return;
      // The committer may have passed the entry over in the meantime.
      const auto it = s.pending.find(index);
      if (it == s.pending.end()) continue;
      it->second = std::move(row);
      // Waking the committer for any other entry would only cost a context switch.
      if (index == s.awaited) s.ready.notify_one();
      // Under the lock: once the engine is gone, nobody is told of anything.
      if (s.on_ready) s.on_ready();
    }
  }
};

ScanEngine::ScanEngine(std::string folder, UniqueFd folder_fd, std::vector<std::string> names,
                       ScanOptions options, std::function<void()> on_ready)
    : shared_(std::make_shared<Shared>()) {
  Shared& s = *shared_;
  s.folder = std::move(folder);
  s.folder_fd = std::move(folder_fd);
  s.names = std::move(names);
  s.tree = std::move(options.tree);
  s.inspector = options.inspector ? std::move(options.inspector) : Inspector(InspectEntry);
  s.on_ready = std::move(on_ready);
  s.read_ahead = static_cast<size_t>(std::max(1, options.read_ahead));
  StartReaders(std::min(static_cast<size_t>(std::max(1, options.threads)), s.names.size()));
  if (readers_.empty() && !s.names.empty()) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "cannot start a reader thread");
  }
}

void ScanEngine::StartReaders(size_t wanted) {
  shared_->busy.assign(wanted, false);
  // Reserved, so that adding a started thread never fails.
  readers_.reserve(wanted);
  for (size_t slot = 0; slot < wanted; ++slot) {
    if (!ReserveReader()) break;
    try {
      const int fail_after = g_fail_starts_after;
      if (fail_after >= 0 && slot >= static_cast<size_t>(fail_after)) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      readers_.emplace_back(Shared::Read, shared_, slot);
    } catch (...) {
      // No thread left to give (or no memory for one): go on with those that
      // started, which a thrown exception here would have taken down with it.
      --g_reader_threads;
      break;
    }
  }
}

ScanEngine::~ScanEngine() {
  std::vector<bool> busy;
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->cancelled = true;
    shared_->queue.clear();
    shared_->pending.clear();
    busy = shared_->busy;
  }
  shared_->work.notify_all();
  // An idle reader ends at once; one inside a read that never returns (a hung
  // network mount) is left behind rather than holding up whoever stops the scan.
  for (size_t slot = 0; slot < readers_.size(); ++slot) {
    if (busy[slot]) {
      readers_[slot].detach();
    } else {
      readers_[slot].join();
    }
  }
}

int ScanEngine::Count() const { return static_cast<int>(shared_->names.size()); }

void ScanEngine::Dispatch(const Switches& switches) {
  Shared& s = *shared_;
  // The window is topped up only once it is half empty, and then in one go: an
  // entry handed over and a reader woken at every commit cost more in context
  // switches than a warm file costs to read.
  if (s.pending.size() > s.read_ahead / 2) return;
  size_t added = 0;
  while (dispatch_ < Count() && s.pending.size() < s.read_ahead) {
    if (EntrySelected(s.names[static_cast<size_t>(dispatch_)], switches)) {
      s.pending.emplace(dispatch_, std::nullopt);
      s.queue.push_back(dispatch_);
      ++added;
    }
    ++dispatch_;
  }
  if (added == 1) s.work.notify_one();
  if (added > 1) s.work.notify_all();
}

ScanEngine::Step ScanEngine::Next(const Switches& switches, Patience patience) {
  Step step;
  if (commit_ >= Count()) return step;
  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  Dispatch(switches);
  step.index = commit_;
  auto it = s.pending.find(commit_);
  if (!EntrySelected(s.names[static_cast<size_t>(commit_)], switches)) {
    // Switched off since it was read ahead: its row is dropped.
    if (it != s.pending.end()) s.pending.erase(it);
    ++commit_;
    step.status = Status::kSkipped;
    return step;
  }
  if (it == s.pending.end()) {
    // Switched on after the read-ahead passed it: read it before anything else.
    it = s.pending.emplace(commit_, std::nullopt).first;
    s.queue.push_front(commit_);
    s.work.notify_one();
  }
  if (!it->second) {
    s.awaited = commit_;
    const auto ready = [&it] { return it->second.has_value(); };
    if (patience == kForever) {
      s.ready.wait(lock, ready);
    } else {
      s.ready.wait_for(lock, patience, ready);
    }
    s.awaited = -1;
    if (!it->second) {
      step.status = Status::kWaiting;
      return step;
    }
  }
  step.status = Status::kRow;
  step.row = std::move(*it->second);
  // The name below the start is made here, on the committing thread: a deep
  // tree's names run to 16 KB, and made on the readers they would be spread
  // over each reader's own heap, which keeps what it once held.
  if (s.tree) step.row.name = s.tree->Path(s.tree->FolderOf(static_cast<size_t>(commit_))) + step.row.name;
  s.pending.erase(it);
  ++commit_;
  return step;
}

}  // namespace torvane
