// Inspects the entries of a scan ahead of time on reader threads, and hands their
// rows back strictly in list order to the thread that commits them.
//
// How a row travels from the folder to the grid:
//   1. The front end lists the folder and hands the names, with the folder open,
//      to a ScanRun (scan.h), which makes a ScanEngine of them.
//   2. Each Next(), on the committing thread, opens the read-ahead window: readers
//      may begin entries up to `read_ahead` past the commit point as it stood
//      then, and read with the switches as they stood then. Nothing is read
//      before the first Next().
//   3. A reader thread claims a run of entries (one atomic add) and inspects them
//      in order with no lock held, leaving out those the switches leave out. It
//      puts each row into the entry's cell of a ring of `read_ahead` cells (no
//      lock: the cell's state word says whose row it holds and whether it is
//      there). At the end of the run it wakes the committer if it sleeps on a row
//      of that run, and calls `on_ready`.
//   4. Next() hands the rows out in list order; one not ready within the
//      time given gives kWaiting and stays next. ScanRun::Pump gives each row
//      to its sink with its row number, and the progress to the host. Next()
//      sleeps only when its row is not ready, until that row's run is done (or
//      kLateRow has passed: the row may be ready behind a slow file of its run).
//      After kWaiting, the reader that brings that row calls `on_ready` at once.
//   4a. A reader inside one file for longer than ScanOptions::patience (a hung
//      mount) is given up on by Next(): its entry's row becomes an unread one
//      (FileRow::unanswered), `on_given_up` is told the row's name, the rest of
//      its run goes to the next reader free, and a new reader takes its place
//      while fewer than kMaxLeftBehind are left behind in the process. The reader
//      itself is left behind: should it ever come back, its answer is dropped
//      and it ends. With no reader left to read an entry, its row is committed
//      unread too (kNoReader), so the scan still ends.
//   5. The command line pumps to the end. The window pumps slices of 20 ms on its
//      own thread, each queued by `on_ready` (or by the slice before it, when
//      that ran out of time), so it never waits on the file system.
//
// Locks and threads:
//   - Rows pass from readers to the committer without a lock and without a
//     wake-up per row: a reader sleeps only when the ring is full or nothing is
//     left to claim, the committer only when its next row is not ready.
//   - One mutex guards the slow paths: runs handed back, the readers' list (a
//     reader given up on, one started in its place) and the calls of `on_ready`.
//   - `on_ready` runs on a reader thread WITH THAT MUTEX HELD, at the end of each
//     run and when the row a front end waits for outside Next() is ready. Once
//     the destructor has taken the mutex no call is made or still running, so
//     `on_ready` may use an object that dies with the engine. So `on_ready` must
//     only post a wake-up (set a flag, queue an event): calling Next() or
//     destroying the engine from it deadlocks, and anything slow holds up every
//     reader.
//   - The inspector runs on several reader threads at once and may still run
//     after the engine is gone: a reader stuck on a file that never answers is
//     left behind. It must own whatever it uses (captured by value or by shared
//     pointer), never point into its caller's stack.
//   - `on_given_up` runs on the committing thread, inside Next(), with no lock
//     of the engine held.
//   - Next(), Count(), UntilGiveUp() and the destructor belong to the one
//     committing thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/io/unique_fd.h"
#include "core/scan/folder_tree.h"
#include "core/scan/inspect.h"

namespace torvane {

// The three type switches as they stand at one moment.
struct Switches {
  bool dll = true;
  bool exe = true;
  bool other = false;
};

// Whether an entry of the listed folder is taken under the switches; decided by
// its name ending alone, as the full path's last four bytes would decide it.
bool EntrySelected(std::string_view name, const Switches& switches);

// Inspects one entry relative to its open folder (-1 when it could not be
// opened). `below` is that folder's path below the scanned one ("sub/", empty
// outside a tree), for an inspector that keeps what it read by the row's name.
using Inspector = std::function<FileRow(int folder_fd, const std::string& name, std::string_view below)>;

// The plain inspection, without anything kept.
inline FileRow InspectEntry(int folder_fd, const std::string& name, std::string_view) {
  return InspectFileAt(folder_fd, name);
}
// The plain inspection with the images' identity read as `request` asks.
inline Inspector IdentityInspector(IdentityRequest request) {
  if (!request.Any()) return InspectEntry;
  return [request = std::move(request)](int folder_fd, const std::string& name, std::string_view) {
    return InspectFileAt(folder_fd, name, request);
  };
}

using Patience = std::chrono::steady_clock::duration;

// Called by an inspector on a reader thread while it works through a long file
// (the hashes of a large image read it whole): the file is slow, not stuck, and
// the reader's patience counts again from now. Does nothing on another thread.
void NoteReaderProgress();

// How long a reader may stay inside one file before the scan gives up on it.
// Measured on a virtual disk, caches dropped, 16 readers with the load check's
// reads: the slowest of 738 real images (mingw's libgnat-12.dll) took 61 ms, of
// 5,000 others 24 ms. Real slow files are slower by what the device adds: a disk
// that has spun down answers its first read after several seconds (a few for a
// laptop disk, up to about eight for a large one), a share over a slow link
// after some round trips. Ten seconds stays above those, and short enough that
// a hung mount costs the scan one pause, not its rest.
inline constexpr Patience kDefaultPatience = std::chrono::seconds(10);

// Why a row was committed without its file's answer: in English for the row's
// problem (warnings, json), in Chinese for the window's 属性 cell. Empty for kNo.
std::string UnansweredProblem(FileRow::Unanswered why, Patience patience);
std::string UnansweredText(FileRow::Unanswered why, Patience patience);

// Entries a reader claims at once: the committer is woken once per run, not per
// row, when it waits. Measured with strace on Wine's libraries ten times over
// (6,480 files, warm), futex calls per file with one reader and with 16: runs
// of 4: 0.50 and 0.09; 8: 0.25 and 0.09; 16: 0.12 and 0.13; 32: 0.07 and 0.07.
// Longer runs save little more and hold rows longer behind a slow file.
inline constexpr int kDefaultRunLength = 16;

// How long the committer sleeps on a row at most before it looks again: the
// reader of a run wakes it at the run's end, and a file after the row that
// never answers would otherwise hold a row already read until the patience.
inline constexpr Patience kLateRow = std::chrono::milliseconds(50);

struct ScanOptions {
  // Reader threads. On a cold or remote file system each read waits on the device
  // or a round trip, and parallel reads divide that wait; on a warm cache a few
  // threads already keep up with the committing thread. Measured on 5,000 cold
  // files on two cores, 16 came out ahead of 8 and level with 32 and 64. With
  // rows handed over in runs, measured again on 5,072 cold files: 16 and 32
  // level, 64 behind; warm, 4 to 32 within the noise of a shared machine.
  int threads = 16;
  // Begin with one reader per core, and start the rest of `threads` once a
  // reader is seen waiting on the device inside its files (it slept in one file
  // in four or more, at two looks a millisecond apart). Warm, readers beyond
  // the cores only take turns on them: Wine's libraries ten times over (6,480
  // files, 2 cores) took 93 ms with 2 readers and 101 ms with 16.
  bool adaptive = false;
  // How many entries past the commit point may be read ahead: the ring's cells.
  // Each reader's run fits its share of it.
  int read_ahead = 256;
  // Entries a reader claims at once; 0 for kDefaultRunLength. Shorter for a
  // list too short to give every reader several runs.
  int run_length = 0;
  Inspector inspector = InspectEntry;
  // How long one file may take before its row is committed unread (see 4a).
  Patience patience = kDefaultPatience;
  // Told the row's name ("sub/x.dll") of each entry given up on, before its row
  // is committed: an inspector that keeps what it read (the load check) must drop
  // the late answer of the reader left behind.
  std::function<void(const std::string& name)> on_given_up;
  // A walked tree: the names are the files' own names, each inspected relative
  // to its own folder (opened again from the tree), and its row named by its
  // path below the start ("sub/x.dll").
  std::shared_ptr<FolderTree> tree;
};

class ScanEngine {
 public:
  // Reader threads alive at once in the process, in all engines, those left
  // behind on files that never answer included: rescanning a hung mount cannot
  // pile up threads without end. An engine starts as many of its `threads` as
  // fit under it.
  static constexpr int kMaxReaderThreads = 256;
  // Readers given up on (patience spent, or the engine gone while they read) and
  // still inside their file, in the process: past this many, no new reader takes
  // the place of one given up on, so that one scan of a dead mount cannot use up
  // the readers every later scan needs.
  static constexpr int kMaxLeftBehind = 64;
  // How many reader threads are alive now, and how many of them are left behind.
  static int ReaderThreads();
  static int LeftBehind();

  enum class Status { kRow, kSkipped, kWaiting, kDone };
  struct Step {
    Status status = Status::kDone;
    int index = -1;  // the entry committed or skipped
    FileRow row;     // with kRow
  };

  // Without a valid `folder_fd`, a reader opens `folder` itself, so that the
  // caller's thread never waits on the file system. Starts the reader threads:
  // fewer than asked when the system or kMaxReaderThreads allows no more, and
  // none for an empty list; throws std::system_error when a list has entries but
  // not one reader could start.
  ScanEngine(std::string folder, UniqueFd folder_fd, std::vector<std::string> names,
             ScanOptions options = {}, std::function<void()> on_ready = {});
  // Readers still inside an inspection are left to finish on their own; their
  // results are dropped and nothing more is told to `on_ready`.
  ~ScanEngine();
  ScanEngine(const ScanEngine&) = delete;
  ScanEngine& operator=(const ScanEngine&) = delete;

  int Count() const;
  // How many reader threads this engine started.
  int Readers() const { return static_cast<int>(readers_.size()); }
  // Whether an adaptive engine has started all of its readers.
  bool Grown() const;

  using Patience = torvane::Patience;
  static constexpr Patience kForever = Patience::max();

  // Commits the next entry in list order: kRow for a selected one (with its row),
  // kSkipped for one the switches leave out, kDone after the last. Selection is
  // decided here, with the switches as they are now. An entry whose row is not
  // ready within `wait` gives kWaiting and stays next. Readers past their
  // patience are given up on here (4a above), while it waits too.
  Step Next(const Switches& switches, Patience wait = kForever);

  // How long until a reader now inside a file runs out of patience; kForever
  // when none is reading. A front end that does not wait in Next() (the window)
  // calls Next() again by then, since no reader will say when.
  Patience UntilGiveUp() const;

 private:
  struct Shared;
  // Starts up to `wanted` more readers; how many started.
  size_t StartReaders(size_t wanted);
  // An adaptive engine whose readers were seen waiting on the device starts the
  // rest of its readers; with the mutex held.
  void GrowIfReadsWait();
  // Waits for the next row until it is ready, `deadline` passes (false) or a
  // while; gives up on late readers meanwhile, adding their rows' names.
  bool AwaitRow(std::chrono::steady_clock::time_point deadline, std::vector<std::string>& given_up);
  // Gives up on readers past their patience; the names of their rows.
  std::vector<std::string> GiveUpOnLateReaders(std::chrono::steady_clock::time_point now);
  // When the first reader now inside a file runs out of patience; max() for none.
  std::chrono::steady_clock::time_point NextGiveUp() const;

  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> readers_;
  std::function<void(const std::string& name)> on_given_up_;
  int commit_ = 0;  // the next entry to commit
  bool growing_ = false;  // readers are held back until reads are seen to wait
};

}  // namespace torvane
