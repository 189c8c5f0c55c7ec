// Inspects the entries of a scan ahead of time on reader threads, and hands their
// rows back strictly in list order to the thread that commits them.
#include "core/scan/scan_engine.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/io/batch_open.h"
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
std::atomic<Clock::rep> g_look_again{0};
// The reader thread's clock of its current entry, for NoteReaderProgress.
thread_local std::atomic<Clock::rep>* t_since = nullptr;

Patience LookAgain() {
  const Clock::rep wait = g_look_again;
  return wait > 0 ? Patience(wait) : kLateRow;
}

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

// The times this thread went to sleep of its own accord: a system call, unlike the
// steady clock. Waiting on the device is one; being put aside for another thread
// (a busy machine) is not.
long VoluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}
// Of those, this thread's own sleeps on the engine's futexes.
thread_local long t_futex_waits = 0;

// Sleeps while `word` holds `seen`, until woken or `timeout` (nullptr: none) has
// passed. The futex itself: a wake-up costs a system call only where one sleeps.
void FutexWait(std::atomic<uint32_t>& word, uint32_t seen, const timespec* timeout) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
  ++t_futex_waits;
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, timeout, nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}


// An adaptive engine's reader counts its sleeps once per this much time inside
// files: a warm file takes some 20 us, so that is a system call per fifty or so
// files.
constexpr Clock::duration kWatchEvery = std::chrono::milliseconds(1);
// How many runs on the committer asleep on a row asks to be woken.
constexpr int kWakeRuns = 3;
// A reader inside one file this long while the committer waits for a row: the
// device keeps it waiting (the first file of a slow share), or the file is long.
constexpr Clock::duration kLongInside = std::chrono::milliseconds(10);

}  // namespace

namespace testing {
void FailReaderStartsAfter(int started) { g_fail_starts_after = started; }
void LimitReaderThreads(int limit) { g_reader_limit = limit; }
void LimitLeftBehind(int limit) { g_left_behind_limit = limit; }
void LookAgainAfter(std::chrono::steady_clock::duration wait) { g_look_again = wait.count(); }
}  // namespace testing

void NoteReaderProgress() {
  if (t_since != nullptr) t_since->store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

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
//
// The hand-off has no lock on its way. Rows wait in a ring of `ahead` cells, the
// cell of an entry being `entry % ahead`; each cell's state word names the entry
// it is for and how far that entry's row is, so that a reader late with the row
// of an entry the committer has passed (switched off, or given up on) finds
// another entry's name there and drops its row. Readers claim runs of entries
// with one atomic add, and may begin an entry only once the commit point is
// fewer than `ahead` entries behind it. The committer sleeps only when its next
// row is not ready, and is then woken by the reader of that row's run once the
// whole run is done; a reader sleeps only when the ring is full (woken once half
// of it is free again) or when nothing is left to claim. The one mutex guards
// the slow paths: runs handed back, the readers' list, and the calls of `on_ready`.
struct ScanEngine::Shared {
  enum Phase : uint64_t { kPending = 0, kWriting = 1, kReady = 2, kSkipped = 3 };
  static constexpr uint64_t kPhaseMask = 3;
  static uint64_t Tag(int entry, Phase phase) { return static_cast<uint64_t>(entry) << 2 | phase; }

  // A reader's state: the entry it is inspecting, kIdle between two, and with
  // kLeftBehind added once it has been given up on.
  static constexpr int64_t kIdle = -1;
  static constexpr int64_t kLeftBehind = int64_t{1} << 40;

  struct Cell {
    std::atomic<uint64_t> state{0};
    FileRow row;  // written by the one who moved the state to kWriting, read once kReady
  };
  struct Run {
    int first = 0;
    int end = 0;
  };
  struct Reader {
    std::atomic<int64_t> state{kIdle};
    std::atomic<Clock::rep> since{0};  // when it began its entry
    std::atomic<int> run_end{0};       // the end of the run it is in
  };

  std::string folder;
  UniqueFd folder_fd;
  std::once_flag folder_opened;
  std::vector<std::string> names;
  std::shared_ptr<FolderTree> tree;
  Inspector inspector;
  std::function<void()> on_ready;
  Patience patience = kDefaultPatience;
  int count = 0;
  int ahead = 1;  // cells in the ring
  int run_length = 1;  // entries claimed at once

  std::unique_ptr<Cell[]> cells;
  std::atomic<int> next_run{0};  // the first entry not yet claimed from the list
  // The commit point as of the committer's last Next(); until the first, no
  // entry may be begun, since the switches are not known yet.
  std::atomic<int> committed{0};
  std::atomic<unsigned> switches{0};
  std::atomic<bool> cancelled{false};
  // Readers sleep on readers_word: one waiting for room asks to be woken once
  // the commit point reaches wake_readers_at, one with nothing to claim counts
  // itself in `idle`. Whoever changes what they wait for bumps the word.
  std::atomic<uint32_t> readers_word{0};
  std::atomic<int> wake_readers_at{INT_MAX};
  std::atomic<int> idle{0};
  // What the committer waits for: 2 * entry while it sleeps in Next() (woken at
  // the end of that entry's run), 2 * entry + 1 after Next() gave kWaiting (told
  // through on_ready as soon as that row is ready); -1 for nothing.
  std::atomic<int64_t> awaited{-1};
  std::atomic<uint32_t> committer_word{0};
  // An adaptive engine: the readers not started yet (the committer's, under the
  // mutex), and whether a reader has seen reads wait on the device.
  int held_back = 0;
  std::atomic<bool> reads_wait{false};
  // The first entry of the earliest run handed back; INT_MAX for none.
  std::atomic<int> extra_first{INT_MAX};

  std::mutex mutex;
  std::deque<Run> extra;        // runs to read before the list's next one
  std::deque<Reader> readers;   // in the order they started; never moves one

  Cell& CellOf(int entry) { return cells[static_cast<size_t>(entry % ahead)]; }

  static unsigned Bits(const Switches& s) { return (s.dll ? 1u : 0u) | (s.exe ? 2u : 0u) | (s.other ? 4u : 0u); }
  Switches Current() const {
    const unsigned bits = switches.load(std::memory_order_acquire);
    return {(bits & 1u) != 0, (bits & 2u) != 0, (bits & 4u) != 0};
  }

  static void Wake(std::atomic<uint32_t>& word) {
    word.fetch_add(1);
    FutexWakeAll(word);
  }

  int Working() const {
    return static_cast<int>(std::count_if(readers.begin(), readers.end(), [](const Reader& reader) {
      return reader.state.load() < kLeftBehind;
    }));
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

  // Puts the row of an entry still waited for into its cell; false when the
  // committer has passed the entry or its row is there already.
  bool Publish(int entry, FileRow&& row) {
    Cell& cell = CellOf(entry);
    uint64_t expected = Tag(entry, kPending);
    if (!cell.state.compare_exchange_strong(expected, Tag(entry, kWriting))) return false;
    cell.row = std::move(row);
    cell.state.store(Tag(entry, kReady));
    return true;
  }

  // Moves the cell of a committed or skipped entry on to the entry `ahead` later.
  void Pass(int entry) {
    Cell& cell = CellOf(entry);
    const uint64_t next = Tag(entry + ahead, kPending);
    uint64_t state = cell.state.load();
    while (true) {
      if ((state & kPhaseMask) == kWriting) {
        // A reader is moving its row in: a moment.
        std::this_thread::yield();
        state = cell.state.load();
      } else if ((state & kPhaseMask) == kPending) {
        // Its reader, if any, may still come: it then finds another entry's name.
        if (cell.state.compare_exchange_weak(state, next)) return;
      } else {
        cell.state.store(next);
        return;
      }
    }
  }

  // On the committer: lets readers run up to `ahead` entries past `commit`.
  void OpenRoom(int commit) {
    if (committed.load(std::memory_order_relaxed) == commit) return;
    committed.store(commit);
    if (wake_readers_at.load() <= commit) {
      wake_readers_at.exchange(INT_MAX);
      Wake(readers_word);
    }
  }

  // With the mutex held: a run to read before the list's next one. A reader
  // waiting for room on a later entry hands its own run back for it: the run
  // may hold the entry the committer waits for.
  void HandBack(Run back) {
    extra.push_back(back);
    extra_first.store(std::min(extra_first.load(), back.first));
    Wake(readers_word);
  }

  // The earliest run handed back, if any.
  bool TakeExtra(Run& taken) {
    if (extra_first.load() == INT_MAX) return false;
    const std::lock_guard lock(mutex);
    if (extra.empty()) return false;
    const auto earliest =
        std::min_element(extra.begin(), extra.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
    taken = *earliest;
    extra.erase(earliest);
    int first = INT_MAX;
    for (const Run& left : extra) first = std::min(first, left.first);
    extra_first.store(first);
    return true;
  }

  // Calls on_ready unless the engine is gone; under the mutex, so that the
  // destructor, once it has taken it, knows no call is made or still running.
  void Tell() {
    if (!on_ready) return;
    const std::lock_guard lock(mutex);
    if (!cancelled.load()) on_ready();
  }

  // The next run to read; false once the engine is gone.
  bool Claim(Run& claimed) {
    while (!cancelled.load()) {
      if (TakeExtra(claimed)) return true;
      if (next_run.load(std::memory_order_relaxed) < count) {
        const int first = next_run.fetch_add(run_length);
        if (first < count) {
          claimed = {first, std::min(count - first, run_length) + first};
          return true;
        }
      }
      // Nothing left to claim: asleep until a run is handed back or the engine goes.
      const uint32_t seen = readers_word.load();
      idle.fetch_add(1);
      if (extra_first.load() == INT_MAX && !cancelled.load()) FutexWait(readers_word, seen, nullptr);
      idle.fetch_sub(1);
    }
    return false;
  }

  enum class Room { kThere, kEarlierRun, kGone };
  // Waits until `entry` is fewer than `ahead` entries past the commit point, or
  // a run handed back begins before it, or the engine is gone.
  Room WaitForRoom(int entry) {
    const int need = entry - ahead + 1;
    while (!cancelled.load()) {
      if (committed.load() >= need) return Room::kThere;
      if (extra_first.load() < entry) return Room::kEarlierRun;
      const uint32_t seen = readers_word.load();
      // Woken once half the ring is free, not at every commit; never later than
      // the entry itself, which the committer reaches at the latest.
      const int at = std::min(need + ahead / 2, entry);
      int asked = wake_readers_at.load();
      while (at < asked && !wake_readers_at.compare_exchange_weak(asked, at)) {
      }
      if (committed.load() >= need || cancelled.load() || extra_first.load() < entry) continue;
      FutexWait(readers_word, seen, nullptr);
    }
    return Room::kGone;
  }

  // What a reader has seen since it last counted its sleeps.
  struct Watch {
    Clock::duration inside{};  // time inside files
    int files = 0;
    long sleeps = 0;   // its sleeps then, those on the engine's futexes left out
    bool slept = false;  // the last look found it sleeping that often too
  };
  static long Sleeps() { return VoluntarySwitches() - t_futex_waits; }

  // After each file of an adaptive engine's reader: whether it slept inside at
  // least one file in four, waiting on the device, at two looks in a row (a
  // warm folder has the odd sleep: a lock of the allocator, an open the kernel
  // handed to its workers). Then the committer, asleep on a row, is woken to
  // start the other readers.
  void Watched(Watch& watch, Clock::duration spent) {
    watch.inside += spent;
    ++watch.files;
    if (watch.inside < kWatchEvery) return;
    const long sleeps = Sleeps();
    const bool slept = sleeps - watch.sleeps >= std::max(2, watch.files / 4);
    if (slept && watch.slept && !reads_wait.exchange(true)) {
      const int64_t waiting_for = awaited.load();
      if (waiting_for >= 0 && waiting_for % 2 == 0) Wake(committer_word);
    }
    watch = {Clock::duration::zero(), 0, sleeps, slept};
  }

  // The reader's own answer taken back from the committer; false when it was
  // given up on meanwhile (and its entry's row committed without it).
  static bool Return(Reader& me, int entry) {
    int64_t expected = entry;
    return me.state.compare_exchange_strong(expected, kIdle);
  }

  // Reads one run in order; false when the reader must end (the engine gone, or
  // the reader given up on: then `left_behind`).
  // The run's image files opened in one batch, where the kernel allows it
  // (BatchOpen); entries whose room has not come yet, and a tree's entries,
  // which lie in several folders, are opened one by one.
  struct Batch {
    BatchOpen* open = nullptr;
    std::array<int, BatchOpen::kMaxRun> slot{};  // by entry - run.first; -1: not in it
  };
  void BeginBatch(Run run, int from, Batch& batch) {
    const int folder_at = tree ? -1 : FolderFd();
    if (folder_at < 0 || run.end - run.first > static_cast<int>(BatchOpen::kMaxRun)) return;
    BatchOpen* const open = BatchOpen::OfThisThread();
    if (open == nullptr) return;
    batch.slot.fill(-1);
    std::array<const std::string*, BatchOpen::kMaxRun> batched{};
    size_t batched_count = 0;
    const Switches now = Current();
    const int room_end = committed.load() + ahead;
    for (int entry = from; entry < std::min(run.end, room_end); ++entry) {
      const std::string& name = names[static_cast<size_t>(entry)];
      if (!IsImageCandidate(name) || !EntrySelected(name, now)) continue;
      batch.slot[static_cast<size_t>(entry - run.first)] = static_cast<int>(batched_count);
      batched[batched_count++] = &name;
    }
    if (batched_count > 0 && open->Begin(folder_at, {batched.data(), batched_count}, InspectOpenFlags())) {
      batch.open = open;
    }
  }

  // Inspects one entry, with its file opened in the batch when it is there.
  FileRow InspectInRun(int entry, Run run, Batch& batch) {
    OpenedAhead opened;
    const int slot = batch.open != nullptr ? batch.slot[static_cast<size_t>(entry - run.first)] : -1;
    if (slot >= 0 && batch.open->Take(static_cast<size_t>(slot), opened.fd, opened.error)) {
      opened.folder_fd = FolderFd();
      opened.name = &names[static_cast<size_t>(entry)];
      SetOpenedAhead(&opened);
    }
    FileRow row = Inspect(static_cast<size_t>(entry));
    SetOpenedAhead(nullptr);
    // An inspector that opened the file its own way leaves it here.
    if (opened.fd.valid()) batch.open->CloseSoon(std::move(opened.fd));
    return row;
  }

  bool ReadRun(Run run, Reader& me, Watch* watch, bool& left_behind) {
    Batch batch;
    bool batch_begun = false;
    for (int entry = run.first; entry < run.end; ++entry) {
      const Room room = WaitForRoom(entry);
      if (room == Room::kGone) return false;
      if (room == Room::kEarlierRun) {
        // The rest of this run waits its turn; what was read of it is told below.
        {
          const std::lock_guard lock(mutex);
          HandBack({entry, run.end});
        }
        run.end = entry;
        break;
      }
      // Passed already: a run handed back late, or a file read first meanwhile.
      if (entry < committed.load(std::memory_order_relaxed)) continue;
      if (!EntrySelected(names[static_cast<size_t>(entry)], Current())) {
        // Read only if it is switched on before the committer gets there.
        uint64_t expected = Tag(entry, kPending);
        CellOf(entry).state.compare_exchange_strong(expected, Tag(entry, kSkipped));
        continue;
      }
      me.run_end.store(run.end, std::memory_order_relaxed);
      const Clock::time_point began = Clock::now();
      me.since.store(began.time_since_epoch().count(), std::memory_order_relaxed);
      t_since = &me.since;
      me.state.store(entry);
      // After the state: a destructor that saw this reader idle has set the
      // flag first, and this reader sees it, so that none is joined while it
      // may be inside a file that never answers.
      if (cancelled.load()) {
        left_behind = !Return(me, entry);
        return false;
      }
      // Begun once the first entry may be, so that no file is opened before
      // the first Next() and the switches are known; and inside that entry's
      // time, so that closes of the run before that do not return (a hung
      // mount) count against its patience.
      if (!batch_begun) {
        batch_begun = true;
        BeginBatch(run, entry, batch);
      }
      FileRow row = InspectInRun(entry, run, batch);
      if (watch != nullptr && !reads_wait.load(std::memory_order_relaxed)) Watched(*watch, Clock::now() - began);
      if (!Return(me, entry)) {
        // Given up on: its entry has its row already, and another reader its place.
        left_behind = true;
        return false;
      }
      if (!Publish(entry, std::move(row))) continue;
      // A front end waiting outside Next() (the window) is told of its row at once.
      if (awaited.load() == 2 * int64_t{entry} + 1) Tell();
    }
    // The committer asleep on a row of this run is woken once, now.
    const int64_t waiting_for = awaited.load();
    if (waiting_for >= 0 && waiting_for % 2 == 0 && waiting_for / 2 >= run.first && waiting_for / 2 < run.end) {
      Wake(committer_word);
    }
    Tell();
    return true;
  }

  // `watch`: the reader of an adaptive engine that has not started all its
  // readers looks out for reads that wait.
  static void Read(const std::shared_ptr<Shared>& self, Reader* me, bool watch) {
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
    Watch watched;
    if (watch) watched.sleeps = Sleeps();
    for (Run run; s.Claim(run);) {
      if (!s.ReadRun(run, *me, watch ? &watched : nullptr, leave.left_behind)) return;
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
  s.patience = options.patience;
  s.count = static_cast<int>(s.names.size());
  s.ahead = std::max(1, options.read_ahead);
  const int threads = std::max(1, std::min(options.threads, s.count));
  // Each reader's run fits its share of the ring, and a short list is spread
  // over every reader rather than taken by the first few.
  s.run_length = std::max(1, std::min({options.run_length > 0 ? options.run_length : kDefaultRunLength,
                                s.ahead / threads, s.count / (4 * threads)}));
  s.cells = std::make_unique<Shared::Cell[]>(static_cast<size_t>(s.ahead));
  for (int i = 0; i < s.ahead; ++i) s.cells[static_cast<size_t>(i)].state.store(Shared::Tag(i, Shared::kPending));
  s.committed.store(-s.ahead);
  on_given_up_ = std::move(options.on_given_up);
  int first = threads;
  if (options.adaptive) first = std::min(threads, std::max(2, static_cast<int>(std::thread::hardware_concurrency())));
  {
    const std::lock_guard lock(s.mutex);
    s.held_back = threads - first;
    growing_ = s.held_back > 0;
    StartReaders(s.count > 0 ? static_cast<size_t>(first) : 0);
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
  // With the mutex held: the committer reads the list under it.
  std::deque<Shared::Reader>& readers = shared_->readers;
  size_t started = 0;
  for (; started < wanted; ++started) {
    if (!ReserveReader()) break;
    const size_t slot = readers.size();
    try {
      const int fail_after = g_fail_starts_after;
      if (fail_after >= 0 && slot >= static_cast<size_t>(fail_after)) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      Shared::Reader& reader = readers.emplace_back();
      // Strong guarantee: a thread that fails to start leaves the list as it was.
      readers_.emplace_back(Shared::Read, shared_, &reader, shared_->held_back > 0);
    } catch (...) {
      // No thread left to give (or no memory for one): go on with those that
      // started, which a thrown exception here would have taken down with it.
      if (readers.size() > slot) readers.pop_back();
      --g_reader_threads;
      break;
    }
  }
  return started;
}

ScanEngine::~ScanEngine() {
  Shared& s = *shared_;
  {
    const std::lock_guard lock(s.mutex);
    s.cancelled.store(true);
  }
  Shared::Wake(s.readers_word);
  // An idle reader ends at once; one inside a read that never returns (a hung
  // network mount) is left behind rather than holding up whoever stops the scan.
  for (size_t slot = 0; slot < readers_.size(); ++slot) {
    Shared::Reader& reader = s.readers[slot];
    int64_t state = reader.state.load();
    bool busy = state >= Shared::kLeftBehind;
    while (state >= 0 && state < Shared::kLeftBehind) {
      if (reader.state.compare_exchange_weak(state, state + Shared::kLeftBehind)) {
        ++g_left_behind;
        busy = true;
        break;
      }
    }
    if (busy) {
      readers_[slot].detach();
    } else {
      readers_[slot].join();
    }
  }
}

int ScanEngine::Count() const { return shared_->count; }

bool ScanEngine::Grown() const { return !growing_; }

void ScanEngine::GrowIfReadsWait() {
  Shared& s = *shared_;
  if (!growing_ || s.cancelled.load()) return;
  if (!s.reads_wait.load()) {
    // A reader that has not come back from its file for a while says nothing
    // until it does: the first file of a slow share.
    const Clock::time_point now = Clock::now();
    const bool long_inside = std::any_of(s.readers.begin(), s.readers.end(), [&](const Shared::Reader& reader) {
      const int64_t state = reader.state.load();
      return state >= 0 && state < Shared::kLeftBehind &&
             now - Clock::time_point(Clock::duration(reader.since.load(std::memory_order_relaxed))) >= kLongInside;
    });
    if (!long_inside) return;
    s.reads_wait.store(true);
  }
  const auto wanted = static_cast<size_t>(s.held_back);
  s.held_back = 0;  // before they start: they need not watch
  growing_ = false;
  StartReaders(wanted);
}

ScanEngine::Step ScanEngine::Next(const Switches& switches, Patience wait) {
  Shared& s = *shared_;
  s.awaited.store(-1, std::memory_order_relaxed);
  // Readers see the switches before the room they may use with them.
  const unsigned bits = Shared::Bits(switches);
  if (s.switches.load(std::memory_order_relaxed) != bits) s.switches.store(bits, std::memory_order_release);
  s.OpenRoom(commit_);
  if (growing_ && s.reads_wait.load(std::memory_order_relaxed)) {
    const std::lock_guard lock(s.mutex);
    GrowIfReadsWait();
  }
  Step step;
  if (commit_ >= Count()) return step;
  step.index = commit_;
  if (!EntrySelected(s.names[static_cast<size_t>(commit_)], switches)) {
    // Switched off since it was read ahead: its row is dropped.
    s.Pass(commit_++);
    step.status = Status::kSkipped;
    return step;
  }
  Shared::Cell& cell = s.CellOf(commit_);
  std::vector<std::string> given_up;
  std::optional<Clock::time_point> deadline;
  while (true) {
    const uint64_t state = cell.state.load();
    const uint64_t phase = state & Shared::kPhaseMask;
    if (phase == Shared::kReady) break;
    if (phase == Shared::kWriting) {
      std::this_thread::yield();
      continue;
    }
    if (phase == Shared::kSkipped) {
      // Switched on after the readers passed it: read it before anything else.
      cell.state.store(Shared::Tag(commit_, Shared::kPending));
      const std::lock_guard lock(s.mutex);
      s.HandBack({commit_, commit_ + 1});
      continue;
    }
    if (!deadline) {
      const Clock::time_point start = Clock::now();
      deadline = wait == kForever || wait > Clock::time_point::max() - start ? Clock::time_point::max()
                                                                                 : start + wait;
    }
    if (!AwaitRow(*deadline, given_up)) break;
  }
  if ((cell.state.load() & Shared::kPhaseMask) != Shared::kReady) {
    step.status = Status::kWaiting;
  } else {
    step.status = Status::kRow;
    step.row = std::move(cell.row);
    // The name below the start is made here, on the committing thread: a deep
    // tree's names run to 16 KB, and made on the readers they would be spread
    // over each reader's own heap, which keeps what it once held.
    if (s.tree) step.row.name = s.tree->Path(s.tree->FolderOf(static_cast<size_t>(commit_))) + step.row.name;
    s.Pass(commit_++);
  }
  // Before the row goes out, and with no lock held: the inspector's owner drops
  // what the readers left behind may still bring.
  if (on_given_up_) {
    for (const std::string& name : given_up) on_given_up_(name);
  }
  return step;
}

bool ScanEngine::AwaitRow(Clock::time_point deadline, std::vector<std::string>& given_up) {
  Shared& s = *shared_;
  Shared::Cell& cell = s.CellOf(commit_);
  Clock::time_point until;
  {
    const std::lock_guard lock(s.mutex);
    std::vector<std::string> late = GiveUpOnLateReaders(Clock::now());
    given_up.insert(given_up.end(), std::make_move_iterator(late.begin()), std::make_move_iterator(late.end()));
    if ((cell.state.load() & Shared::kPhaseMask) != Shared::kPending) return true;
    GrowIfReadsWait();
    if (s.Working() == 0 && !(MayReplace() && StartReaders(1) == 1)) {
      // Every reader is inside a file that does not answer, and no other may
      // start: said in the row, rather than a scan that never ends.
      s.Publish(commit_, s.Unread(commit_, FileRow::Unanswered::kNoReader));
      return true;
    }
    // A reader stuck on a file after this row in its run keeps it from waking
    // the committer; the row is looked for again after kLateRow. A reader that
    // begins a file from now on runs out of patience no sooner than now plus
    // the patience, and says nothing when it begins.
    const Clock::time_point now = Clock::now();
    until = std::min({deadline, NextGiveUp(), now + LookAgain()});
    if (s.patience < until - now) until = now + s.patience;
  }
  const Clock::time_point now = Clock::now();
  if (now >= deadline) {
    // Told through on_ready once the row is there; it may have come meanwhile.
    s.awaited.store(2 * int64_t{commit_} + 1);
    return (cell.state.load() & Shared::kPhaseMask) != Shared::kPending;
  }
  const uint32_t seen = s.committer_word.load();
  // Woken at the end of the run that holds an entry a few runs on, rather than
  // the run of the next row: a wake-up costs the reader a system call and the
  // committer a trip through the scheduler (on one reader, a fifth of its time),
  // and the rows then come in bursts. That entry's whole run lies within half
  // the ring, where a reader waiting for room has been woken already (one asks
  // to be woken only once half the ring is free), or it would never end the
  // run; and a run already past it, which may have ended before it was asked,
  // gives way to the next row's.
  const int further = std::max(0, std::min(kWakeRuns * s.run_length, s.ahead / 2 - s.run_length));
  int wake_at = std::min(commit_ + further, s.count - 1);
  s.awaited.store(2 * int64_t{wake_at});
  if (wake_at > commit_ && s.CellOf(wake_at).state.load() != Shared::Tag(wake_at, Shared::kPending)) {
    wake_at = commit_;
    s.awaited.store(2 * int64_t{wake_at});
  }
  if ((cell.state.load() & Shared::kPhaseMask) == Shared::kPending) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now);
    const timespec timeout{static_cast<time_t>(left.count() / 1'000'000'000),
                           static_cast<long>(left.count() % 1'000'000'000)};
    FutexWait(s.committer_word, seen, &timeout);
  }
  s.awaited.store(-1, std::memory_order_relaxed);
  return true;
}

Clock::time_point ScanEngine::NextGiveUp() const {
  const Shared& s = *shared_;
  Clock::time_point first = Clock::time_point::max();
  if (s.patience == kForever) return first;
  for (const Shared::Reader& reader : s.readers) {
    const int64_t state = reader.state.load();
    if (state < 0 || state >= Shared::kLeftBehind) continue;
    first = std::min(first, Clock::time_point(Clock::duration(reader.since.load(std::memory_order_relaxed))) +
                                s.patience);
  }
  return first;
}

std::vector<std::string> ScanEngine::GiveUpOnLateReaders(Clock::time_point now) {
  Shared& s = *shared_;
  std::vector<std::string> names;
  if (s.patience == kForever) return names;
  // By index: a reader started here joins the list.
  for (size_t slot = 0; slot < s.readers.size(); ++slot) {
    Shared::Reader& reader = s.readers[slot];
    int64_t state = reader.state.load();
    if (state < 0 || state >= Shared::kLeftBehind) continue;
    if (now - Clock::time_point(Clock::duration(reader.since.load(std::memory_order_relaxed))) < s.patience) {
      continue;
    }
    // It may come back this very moment: then it keeps its answer.
    if (!reader.state.compare_exchange_strong(state, state + Shared::kLeftBehind)) continue;
    ++g_left_behind;
    const int entry = static_cast<int>(state);
    // An entry switched off meanwhile is no longer waited for; only its reader is replaced.
    if (s.Publish(entry, s.Unread(entry, FileRow::Unanswered::kPatience))) names.push_back(s.RowName(entry));
    // The rest of its run goes to another reader.
    const int run_end = reader.run_end.load(std::memory_order_relaxed);
    if (entry + 1 < run_end) s.HandBack({entry + 1, run_end});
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
