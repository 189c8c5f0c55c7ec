// Inspects the entries of a scan ahead of time on reader threads, and hands their
// rows back strictly in list order to the thread that commits them.
#include "core/scan/scan_engine.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/pe/image_kind.h"
#include "core/scan/name_ending.h"
#include "core/scan/scan_engine_testing.h"

namespace torvane {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_reader_threads{0};
std::atomic<int> g_left_behind{0};
std::atomic<int> g_fail_starts_after{-1};
std::atomic<int> g_reader_limit{0};
std::atomic<int> g_left_behind_limit{0};

int ReaderLimit() {
  const int limit = g_reader_limit;
  return limit > 0 ? limit : ScanEngine::kMaxReaderThreads;
}

// Whether a new reader may take the place of one given up on.
bool MayReplace() {
  const int limit = g_left_behind_limit;
  return g_left_behind <= (limit > 0 ? limit : ScanEngine::kMaxLeftBehind);
}

// "10", "0.05": seconds as the user gave them.
std::string SecondsText(Patience patience) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", std::chrono::duration<double>(patience).count());
  return text;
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
void LimitLeftBehind(int limit) { g_left_behind_limit = limit; }
}  // namespace testing

std::string UnansweredProblem(FileRow::Unanswered why, Patience patience) {
  switch (why) {
    case FileRow::Unanswered::kNo: break;
    case FileRow::Unanswered::kPatience: return "no answer within " + SecondsText(patience) + " s; not read";
    case FileRow::Unanswered::kNoReader:
      return "not read: every reader is left waiting on a file that does not answer";
  }
  return {};
}

std::string UnansweredText(FileRow::Unanswered why, Patience patience) {
  switch (why) {
    case FileRow::Unanswered::kNo: break;
    case FileRow::Unanswered::kPatience: return SecondsText(patience) + " 秒内无响应，未读取";
    case FileRow::Unanswered::kNoReader: return "未读取：读取线程都在等待无响应的文件";
  }
  return {};
}

bool EntrySelected(std::string_view name, const Switches& switches) {
  switch (KindByEnding(name)) {
    case EndingKind::kDll: return switches.dll;
    case EndingKind::kExe: return switches.exe;
    case EndingKind::kOther: return switches.other;
  }
  return false;
}

int ScanEngine::ReaderThreads() { return g_reader_threads; }
int ScanEngine::LeftBehind() { return g_left_behind; }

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
  Patience patience = kDefaultPatience;

  std::mutex mutex;
  std::condition_variable work;   // readers wait for entries
  std::condition_variable ready;  // the committer waits for a row
  std::deque<int> queue;          // entries to read, the most urgent first
  // Entries handed to the readers and not yet committed; a row once read.
  std::map<int, std::optional<FileRow>> pending;
  // Per reader, in the order they started.
  struct Slot {
    int entry = -1;      // the entry it is inspecting; -1 between two
    Clock::time_point since;
    bool left_behind = false;  // given up on: its answer is dropped, and it ends
  };
  std::vector<Slot> slots;
  int awaited = -1;        // the entry the committer sleeps on, if any
  bool cancelled = false;

  int Working() const {
    return static_cast<int>(std::count_if(slots.begin(), slots.end(),
                                          [](const Slot& slot) { return !slot.left_behind; }));
  }

  // The row of an entry committed without its file's answer.
  FileRow Unread(int index, FileRow::Unanswered why) const {
    FileRow row;
    row.name = names[static_cast<size_t>(index)];
    if (IsImageCandidate(row.name)) row.kind = kKindUnknown;
    row.unanswered = why;
    row.problem = UnansweredProblem(why, patience);
    return row;
  }
  // The name a row is committed under, path below the start included.
  std::string RowName(int index) const {
    const auto i = static_cast<size_t>(index);
    return tree ? tree->Path(tree->FolderOf(i)) + names[i] : names[i];
  }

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
      bool left_behind = false;
      ~Leave() {
        if (left_behind) --g_left_behind;
        --g_reader_threads;
      }
    } leave;
    Shared& s = *self;
    std::unique_lock lock(s.mutex);
    while (true) {
      s.work.wait(lock, [&s] { return s.cancelled || !s.queue.empty(); });
      if (s.cancelled) return;
      const int index = s.queue.front();
      s.queue.pop_front();
      s.slots[slot].entry = index;
      s.slots[slot].since = Clock::now();
      // The committer waiting for this entry now has a time to give up at.
      if (index == s.awaited) s.ready.notify_one();
      lock.unlock();
      FileRow row = s.Inspect(static_cast<size_t>(index));
      lock.lock();
      // Looked up again: a reader started meanwhile may have moved the slots.
      Slot& me = s.slots[slot];
      me.entry = -1;
      // Given up on: its entry has its row already, and another reader its place.
      leave.left_behind = me.left_behind;
      if (me.left_behind || s.cancelled) return;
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
  s.patience = options.patience;
  on_given_up_ = std::move(options.on_given_up);
  {
    const std::lock_guard lock(s.mutex);
    StartReaders(std::min(static_cast<size_t>(std::max(1, options.threads)), s.names.size()));
  }
  if (readers_.empty() && !s.names.empty()) {
    const int behind = g_left_behind;
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            behind > 0 ? "cannot start a reader thread: " + std::to_string(behind) +
                                             " readers are still waiting on files that do not answer"
                                       : std::string("cannot start a reader thread"));
  }
}

size_t ScanEngine::StartReaders(size_t wanted) {
  // With the mutex held: the readers already running read the slots under it.
  std::vector<Shared::Slot>& slots = shared_->slots;
  size_t started = 0;
  for (; started < wanted; ++started) {
    if (!ReserveReader()) break;
    const size_t slot = slots.size();
    try {
      const int fail_after = g_fail_starts_after;
      if (fail_after >= 0 && slot >= static_cast<size_t>(fail_after)) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      slots.emplace_back();
      // Strong guarantee: a thread that fails to start leaves the list as it was.
      readers_.emplace_back(Shared::Read, shared_, slot);
    } catch (...) {
      // No thread left to give (or no memory for one): go on with those that
      // started, which a thrown exception here would have taken down with it.
      if (slots.size() > slot) slots.pop_back();
      --g_reader_threads;
      break;
    }
  }
  return started;
}

ScanEngine::~ScanEngine() {
  std::vector<bool> busy(readers_.size(), false);
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->cancelled = true;
    shared_->queue.clear();
    shared_->pending.clear();
    for (size_t slot = 0; slot < readers_.size(); ++slot) {
      Shared::Slot& reader = shared_->slots[slot];
      busy[slot] = reader.entry >= 0;
      if (busy[slot] && !reader.left_behind) {
        reader.left_behind = true;
        ++g_left_behind;
      }
    }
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

ScanEngine::Step ScanEngine::Next(const Switches& switches, Patience wait) {
  Step step;
  if (commit_ >= Count()) return step;
  Shared& s = *shared_;
  std::vector<std::string> given_up;
  {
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
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline =
        wait == kForever || wait > Clock::time_point::max() - start ? Clock::time_point::max() : start + wait;
    while (!it->second) {
      std::vector<std::string> late = GiveUpOnLateReaders(Clock::now());
      given_up.insert(given_up.end(), std::make_move_iterator(late.begin()), std::make_move_iterator(late.end()));
      if (it->second) break;
      if (s.Working() == 0 && !(MayReplace() && StartReaders(1) == 1)) {
        // Every reader is inside a file that does not answer, and no other may
        // start: said in the row, rather than a scan that never ends.
        it->second = s.Unread(commit_, FileRow::Unanswered::kNoReader);
        const auto queued = std::find(s.queue.begin(), s.queue.end(), commit_);
        if (queued != s.queue.end()) s.queue.erase(queued);
        break;
      }
      const Clock::time_point now = Clock::now();
      if (now >= deadline) break;
      const Clock::time_point until = std::min(deadline, NextGiveUp());
      s.awaited = commit_;
      if (until == Clock::time_point::max()) {
        s.ready.wait(lock);
      } else {
        s.ready.wait_until(lock, until);
      }
      s.awaited = -1;
    }
    if (!it->second) {
      step.status = Status::kWaiting;
    } else {
      step.status = Status::kRow;
      step.row = std::move(*it->second);
      // The name below the start is made here, on the committing thread: a deep
      // tree's names run to 16 KB, and made on the readers they would be spread
      // over each reader's own heap, which keeps what it once held.
      if (s.tree) step.row.name = s.tree->Path(s.tree->FolderOf(static_cast<size_t>(commit_))) + step.row.name;
      s.pending.erase(it);
      ++commit_;
    }
  }
  // Before the row goes out, and with no lock held: the inspector's owner drops
  // what the readers left behind may still bring.
  if (on_given_up_) {
    for (const std::string& name : given_up) on_given_up_(name);
  }
  return step;
}

Clock::time_point ScanEngine::NextGiveUp() const {
  const Shared& s = *shared_;
  Clock::time_point first = Clock::time_point::max();
  if (s.patience == kForever) return first;
  for (const Shared::Slot& slot : s.slots) {
    if (slot.entry >= 0 && !slot.left_behind) first = std::min(first, slot.since + s.patience);
  }
  return first;
}

std::vector<std::string> ScanEngine::GiveUpOnLateReaders(Clock::time_point now) {
  Shared& s = *shared_;
  std::vector<std::string> names;
  if (s.patience == kForever) return names;
  for (size_t slot = 0; slot < s.slots.size(); ++slot) {
    Shared::Slot& reader = s.slots[slot];
    if (reader.entry < 0 || reader.left_behind || now - reader.since < s.patience) continue;
    reader.left_behind = true;
    ++g_left_behind;
    const int entry = reader.entry;
    const auto it = s.pending.find(entry);
    // An entry switched off meanwhile is no longer waited for; only its reader is replaced.
    if (it != s.pending.end() && !it->second) {
      it->second = s.Unread(entry, FileRow::Unanswered::kPatience);
      names.push_back(s.RowName(entry));
    }
    if (MayReplace()) StartReaders(1);
  }
  return names;
}

ScanEngine::Patience ScanEngine::UntilGiveUp() const {
  const std::lock_guard lock(shared_->mutex);
  const Clock::time_point first = NextGiveUp();
  if (first == Clock::time_point::max()) return kForever;
  return std::max(Patience::zero(), first - Clock::now());
}

}  // namespace torvane
