// The engine's order and selection rules, with a stand-in inspection whose later
// entries finish first; stopping, reader threads that cannot start or never end,
// and files given up on after the patience.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/scan/scan_engine.h"
#include "core/scan/scan_engine_testing.h"

namespace torvane {
namespace {

using namespace std::chrono_literals;

struct Case {
  const char* name;
  int entries;
  int threads;
  int read_ahead;
  int exe_off_after;  // commits after which .exe files are switched off (-1: never)
  int exe_on_after;   // ... and on again
  bool poll;          // commit without waiting, polling until each row is ready
};

// Entries alternate "N.dll" and "N.exe".
std::string EntryName(int i) { return std::to_string(i) + (i % 2 == 0 ? ".dll" : ".exe"); }

TEST(ScanEngine, CommitsInListOrderWhateverFinishesFirst) {
  const Case cases[] = {
      {"later entries finish first", 40, 8, 16, -1, -1, false},
      {"one reader", 12, 1, 4, -1, -1, false},
      {"more readers than entries", 3, 16, 256, -1, -1, false},
      {"empty folder", 0, 4, 8, -1, -1, false},
      {"switch off, then on after the read-ahead passed", 40, 4, 8, 9, 25, false},
      {"polling without waiting", 20, 4, 8, -1, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names;
    for (int i = 0; i < c.entries; ++i) names.push_back(EntryName(i));
    std::atomic<int> committed{0}, furthest_ahead{0};
    ScanOptions options;
    options.threads = c.threads;
    options.read_ahead = c.read_ahead;
    options.inspector = [&](int, const std::string& name, std::string_view) {
      const int index = std::stoi(name);
      int ahead = index - committed.load();
      int seen = furthest_ahead.load();
      while (ahead > seen && !furthest_ahead.compare_exchange_weak(seen, ahead)) {}
      std::this_thread::sleep_for(std::chrono::microseconds(50 * (c.entries - index)));
      FileRow row;
      row.name = name;
      return row;
    };
    ScanEngine engine("", UniqueFd(), names, options);

    Switches switches{true, true, false};
    std::vector<std::string> rows, expected;
    for (int i = 0; i < c.entries; ++i) {
      const bool exe_on = i % 2 == 0 || c.exe_off_after < 0 || i < c.exe_off_after ||
                          (c.exe_on_after >= 0 && i >= c.exe_on_after);
      if (exe_on) expected.push_back(EntryName(i));
    }
    int steps = 0;
    while (true) {
      if (steps == c.exe_off_after) switches.exe = false;
      if (steps == c.exe_on_after) switches.exe = true;
      ScanEngine::Step step =
          engine.Next(switches, c.poll ? ScanEngine::Patience::zero() : ScanEngine::kForever);
      if (step.status == ScanEngine::Status::kWaiting) {
        std::this_thread::sleep_for(20us);
        continue;
      }
      if (step.status == ScanEngine::Status::kDone) break;
      EXPECT_EQ(step.index, steps);
      if (step.status == ScanEngine::Status::kRow) rows.push_back(step.row.name);
      committed = ++steps;
    }
    EXPECT_EQ(steps, c.entries);
    EXPECT_EQ(rows, expected);
    // With every entry selected, read-ahead never runs further than its window.
    if (c.exe_off_after < 0) EXPECT_LE(furthest_ahead.load(), c.read_ahead);
  }
}

// What stand-in inspections share with their test. Held by shared pointer: a
// reader left behind by a stopped engine may run on after the test returned,
// and must find it still there.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int started = 0;   // inspections begun
  int finished = 0;  // inspections ended
  int told = 0;      // calls of on_ready

  // An inspection that stands still on the names `held` picks until Release().
  static Inspector Holding(const std::shared_ptr<Shared>& shared,
                           std::function<bool(const std::string&)> held) {
    return [shared, held](int, const std::string& name, std::string_view) {
      std::unique_lock lock(shared->mutex);
      ++shared->started;
      shared->changed.notify_all();
      if (held(name)) shared->changed.wait(lock, [&] { return shared->released; });
      ++shared->finished;
      shared->changed.notify_all();
      FileRow row;
      row.name = name;
      return row;
    };
  }
  static std::function<void()> Teller(const std::shared_ptr<Shared>& shared) {
    return [shared] {
      const std::lock_guard lock(shared->mutex);
      ++shared->told;
      shared->changed.notify_all();
    };
  }
  void Release() {
    const std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  void WaitUntil(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    changed.wait(lock, done);
  }
  // The same for ten seconds at most: false when it did not come.
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), done);
  }
  int Told() {
    const std::lock_guard lock(mutex);
    return told;
  }
  int Started() {
    const std::lock_guard lock(mutex);
    return started;
  }
};

// Waits, a while at most, for the readers left behind to end.
bool ReadersBackTo(int count) {
  for (int i = 0; i < 5000 && ScanEngine::ReaderThreads() != count; ++i) {
    std::this_thread::sleep_for(1ms);
  }
  return ScanEngine::ReaderThreads() == count;
}

TEST(ScanEngine, StoppingLeavesBusyReadersBehind) {
  // A reader stuck in a file must not hold up the one who stops the scan; once it
  // comes back, its row goes nowhere and nobody is told of it.
  const int before = ScanEngine::ReaderThreads();
  const auto shared = std::make_shared<Shared>();
  ScanOptions options;
  options.threads = 2;
  options.inspector = Shared::Holding(shared, [](const std::string& name) { return name == "1.exe"; });
  {
    ScanEngine engine("", UniqueFd(), {"0.dll", "1.exe", "2.dll"}, options, Shared::Teller(shared));
    EXPECT_EQ(engine.Next({}).row.name, "0.dll");
    EXPECT_EQ(engine.Next({}, 5ms).status, ScanEngine::Status::kWaiting);
    shared->WaitUntil([&] { return shared->finished == 2 && shared->told == 2; });
  }
  const int told = shared->Told();
  shared->Release();
  shared->WaitUntil([&] { return shared->finished == 3; });
  EXPECT_TRUE(ReadersBackTo(before));
  EXPECT_EQ(shared->Told(), told);  // nothing after the engine was gone
}

TEST(ScanEngine, ReadersThatCannotStart) {
  // The system gives two of the four threads asked for: the scan goes on with
  // them. It gives none: the engine says so, and no thread is left running.
  const int before = ScanEngine::ReaderThreads();
  const std::vector<std::string> names = {"0.dll", "1.dll", "2.dll", "3.dll", "4.dll"};
  ScanOptions options;
  options.threads = 4;
  options.inspector = [](int, const std::string& name, std::string_view) {
    FileRow row;
    row.name = name;
    return row;
  };
  testing::FailReaderStartsAfter(2);
  {
    ScanEngine engine("", UniqueFd(), names, options);
    EXPECT_EQ(engine.Readers(), 2);
    std::vector<std::string> rows;
    for (ScanEngine::Step step; (step = engine.Next({})).status != ScanEngine::Status::kDone;) {
      rows.push_back(step.row.name);
    }
    EXPECT_EQ(rows, names);
  }
  testing::FailReaderStartsAfter(0);
  EXPECT_THROW(ScanEngine("", UniqueFd(), names, options), std::system_error);
  testing::FailReaderStartsAfter(-1);
  EXPECT_EQ(ScanEngine::ReaderThreads(), before);
}

TEST(ScanEngine, ReadersLeftBehindAreBoundedAcrossScans) {
  // Scans of a mount whose every read hangs, stopped one after another: each
  // leaves its readers behind, and together they stay under the cap.
  ASSERT_TRUE(ReadersBackTo(0));
  testing::LimitReaderThreads(6);
  const auto shared = std::make_shared<Shared>();
  ScanOptions options;
  options.threads = 4;
  options.inspector = Shared::Holding(shared, [](const std::string&) { return true; });
  const std::vector<std::string> names = {"0.dll", "1.dll", "2.dll", "3.dll"};
  const auto stopped_scan = [&] {
    const int started = shared->Started();
    ScanEngine engine("", UniqueFd(), names, options);
    EXPECT_EQ(engine.Next({}, 0ms).status, ScanEngine::Status::kWaiting);
    // Every reader inside a file that does not answer when the scan is stopped.
    shared->WaitUntil([&] { return shared->started == started + engine.Readers(); });
    return engine.Readers();
  };
  EXPECT_EQ(stopped_scan(), 4);
  EXPECT_EQ(stopped_scan(), 2);  // 4 still stuck
  EXPECT_THROW(stopped_scan(), std::system_error);
  EXPECT_EQ(ScanEngine::ReaderThreads(), 6);
  // Once the files answer, the readers end and their places are free again.
  shared->Release();
  EXPECT_TRUE(ReadersBackTo(0));
  EXPECT_EQ(ScanEngine("", UniqueFd(), names, options).Readers(), 4);
  testing::LimitReaderThreads(0);
}

// Rows of one scan of `names` to its end, each "name" or "name?" for one
// committed unread, with that reason.
std::vector<std::string> ScanToEnd(ScanEngine& engine) {
  std::vector<std::string> rows;
  for (ScanEngine::Step step; (step = engine.Next({})).status != ScanEngine::Status::kDone;) {
    switch (step.row.unanswered) {
      case FileRow::Unanswered::kNo: rows.push_back(step.row.name); break;
      case FileRow::Unanswered::kPatience: rows.push_back(step.row.name + "?patience"); break;
      case FileRow::Unanswered::kNoReader: rows.push_back(step.row.name + "?no reader"); break;
    }
  }
  return rows;
}

TEST(ScanEngine, GivesUpOnAFileThatDoesNotAnswer) {
  // The fourth of five files hangs: after the patience its row says so and the
  // fifth still comes; the reader left inside it is replaced, and its late
  // answer goes nowhere.
  ASSERT_TRUE(ReadersBackTo(0));
  const auto shared = std::make_shared<Shared>();
  std::vector<std::string> given_up;
  ScanOptions options;
  options.threads = 2;
  options.patience = 250ms;
  options.inspector = Shared::Holding(shared, [](const std::string& name) { return name == "3.exe"; });
  options.on_given_up = [&given_up](const std::string& name) { given_up.push_back(name); };
  {
    ScanEngine engine("", UniqueFd(), {"0.dll", "1.dll", "2.dll", "3.exe", "4.dll"}, options,
                      Shared::Teller(shared));
    std::vector<FileRow> rows;
    for (ScanEngine::Step step; (step = engine.Next({})).status != ScanEngine::Status::kDone;) {
      rows.push_back(std::move(step.row));
    }
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[3].name, "3.exe");
    EXPECT_EQ(rows[3].unanswered, FileRow::Unanswered::kPatience);
    EXPECT_EQ(rows[3].kind, "未知");
    EXPECT_EQ(rows[3].problem, "no answer within 0.25 s; not read");
    EXPECT_EQ(UnansweredText(rows[3].unanswered, options.patience), "0.25 秒内无响应，未读取");
    EXPECT_EQ(rows[4].name, "4.dll");
    EXPECT_EQ(rows[4].unanswered, FileRow::Unanswered::kNo);
    EXPECT_EQ(given_up, std::vector<std::string>{"3.exe"});
    EXPECT_EQ(engine.Readers(), 3);  // the two, and one in place of the one left behind
    EXPECT_EQ(ScanEngine::LeftBehind(), 1);
    // Its answer comes while the engine still lives: nobody is told of it.
    const int told = shared->Told();
    shared->Release();
    shared->WaitUntil([&] { return shared->finished == 5; });
    EXPECT_TRUE(ReadersBackTo(2));
    EXPECT_EQ(shared->Told(), told);
    EXPECT_EQ(ScanEngine::LeftBehind(), 0);
  }
  EXPECT_TRUE(ReadersBackTo(0));
}

TEST(ScanEngine, AFileThatKeepsAnsweringIsNotGivenUpOn) {
  // Four patiences long, with progress told every fifth of one: slow, not stuck.
  ASSERT_TRUE(ReadersBackTo(0));
  ScanOptions options;
  options.threads = 1;
  options.patience = 100ms;
  options.inspector = [](int, const std::string& name, std::string_view) {
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(20ms);
      NoteReaderProgress();
    }
    FileRow row;
    row.name = name;
    return row;
  };
  {
    ScanEngine engine("", UniqueFd(), {"big.exe", "next.dll"}, options);
    EXPECT_EQ(ScanToEnd(engine), (std::vector<std::string>{"big.exe", "next.dll"}));
  }
  NoteReaderProgress();  // not a reader: nothing happens
  EXPECT_TRUE(ReadersBackTo(0));
}

TEST(ScanEngine, ReadersGivenUpOnAreBoundedAcrossScans) {
  // Scans of a folder whose second file hangs, one after another, with a single
  // reader each. Each gives up on one reader; while few are left behind another
  // takes its place and reads the third file, past that bound the third file's
  // row says no reader is left, and once no thread at all may start, the scan
  // says so instead of starting: the readers left behind never pass the cap.
  ASSERT_TRUE(ReadersBackTo(0));
  testing::LimitReaderThreads(4);
  testing::LimitLeftBehind(2);
  const auto shared = std::make_shared<Shared>();
  ScanOptions options;
  options.threads = 1;
  options.patience = 50ms;
  options.inspector = Shared::Holding(shared, [](const std::string& name) { return name == "1.dll"; });
  const std::vector<std::string> names = {"0.dll", "1.dll", "2.dll"};
  const auto scan = [&] {
    ScanEngine engine("", UniqueFd(), names, options);
    return ScanToEnd(engine);
  };
  const std::vector<std::string> replaced = {"0.dll", "1.dll?patience", "2.dll"};
  const std::vector<std::string> none_left = {"0.dll", "1.dll?patience", "2.dll?no reader"};
  EXPECT_EQ(scan(), replaced);
  EXPECT_EQ(scan(), replaced);
  EXPECT_EQ(scan(), none_left);
  EXPECT_EQ(scan(), none_left);
  EXPECT_EQ(ScanEngine::LeftBehind(), 4);
  try {
    scan();
    ADD_FAILURE() << "a scan started with every reader left behind";
  } catch (const std::system_error& error) {
    EXPECT_STREQ(error.what(),
                 "cannot start a reader thread: 4 readers are still waiting on files that do not answer: "
                 "Resource temporarily unavailable");
  }
  EXPECT_EQ(ScanEngine::ReaderThreads(), 4);
  // Once the files answer, the readers end and their places are free again.
  shared->Release();
  EXPECT_TRUE(ReadersBackTo(0));
  EXPECT_EQ(ScanEngine::LeftBehind(), 0);
  EXPECT_EQ(scan(), (std::vector<std::string>{"0.dll", "1.dll", "2.dll"}));
  testing::LimitLeftBehind(0);
  testing::LimitReaderThreads(0);
}

TEST(ScanEngine, AReaderStuckAheadIsGivenUpOnToo) {
  // The file being waited for is not yet begun: a reader stuck on a later file
  // (read ahead, before the committer got there) has its patience counted all the same.
  ASSERT_TRUE(ReadersBackTo(0));
  const auto shared = std::make_shared<Shared>();
  ScanOptions options;
  options.threads = 1;
  options.patience = 50ms;
  options.inspector = Shared::Holding(shared, [](const std::string& name) { return name == "1.exe"; });
  {
    ScanEngine engine("", UniqueFd(), {"0.dll", "1.exe", "2.dll"}, options);
    // .exe files off: the single reader is inside 1.exe when 0.dll's row is taken,
    // and 2.dll, next, waits behind it.
    EXPECT_EQ(engine.Next({true, true, false}).row.name, "0.dll");
    shared->WaitUntil([&] { return shared->started == 2; });
    EXPECT_EQ(engine.Next({true, false, false}).status, ScanEngine::Status::kSkipped);
    EXPECT_EQ(engine.UntilGiveUp() <= 50ms, true);
    const ScanEngine::Step step = engine.Next({true, false, false});
    EXPECT_EQ(step.row.name, "2.dll");
    EXPECT_EQ(step.row.unanswered, FileRow::Unanswered::kNo);
  }
  shared->Release();
  EXPECT_TRUE(ReadersBackTo(0));
}

// Sets the committer's look again after a row to an hour for one test: a reader
// that fails to wake it then leaves Next() waiting out its time.
struct NoLookingAgain {
  NoLookingAgain() { testing::LookAgainAfter(1h); }
  ~NoLookingAgain() { testing::LookAgainAfter({}); }
};

TEST(ScanEngine, RunsHandOverWholeRowsInListOrder) {
  // Many entries in runs, readers often ahead by the whole ring, later entries
  // often done first; every row whole (a long text checked against its name)
  // and in its place, and no wait that only a timer would end.
  const NoLookingAgain no_looking_again;
  const struct {
    const char* name;
    int entries, threads, read_ahead, run_length;
    int exe_off_after, exe_on_after;  // as in Case
    bool poll;
  } cases[] = {
      {"runs of 16, ring as large as the runs", 3000, 4, 64, 16, -1, -1, false},
      {"one reader in runs, the committer on its heels", 2000, 1, 256, 16, -1, -1, false},
      {"ring smaller than the readers' runs", 2000, 8, 12, 16, -1, -1, false},
      {"switched off and on while runs are out", 2000, 4, 64, 8, 300, 1200, false},
      {"polling without waiting", 1500, 3, 48, 8, -1, -1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names;
    for (int i = 0; i < c.entries; ++i) names.push_back(EntryName(i));
    ScanOptions options;
    options.threads = c.threads;
    options.read_ahead = c.read_ahead;
    options.run_length = c.run_length;
    // Nor does the patience wake the committer.
    options.patience = ScanEngine::kForever;
    options.inspector = [](int, const std::string& name, std::string_view) {
      const int index = std::stoi(name);
      // Every seventh a moment slower: its run ends after the next ones'.
      if (index % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
      FileRow row;
      row.name = name;
      row.version = std::string(200, static_cast<char>('a' + index % 26)) + name;
      return row;
    };
    std::atomic<int> told{0};
    ScanEngine engine("", UniqueFd(), names, options, [&told] { ++told; });
    Switches switches{true, true, false};
    std::vector<std::string> rows, expected;
    for (int i = 0; i < c.entries; ++i) {
      const bool exe_on = i % 2 == 0 || c.exe_off_after < 0 || i < c.exe_off_after || i >= c.exe_on_after;
      if (exe_on) expected.push_back(EntryName(i));
    }
    int steps = 0;
    while (true) {
      if (steps == c.exe_off_after) switches.exe = false;
      if (steps == c.exe_on_after) switches.exe = true;
      const auto asked = std::chrono::steady_clock::now();
      const ScanEngine::Step step = engine.Next(switches, c.poll ? ScanEngine::Patience::zero() : 10s);
      // Rows take a moment: a Next() that sat out its whole time was woken by nothing else.
      ASSERT_LT(std::chrono::steady_clock::now() - asked, 10s) << "at entry " << steps;
      if (step.status == ScanEngine::Status::kWaiting) {
        ASSERT_TRUE(c.poll) << "at entry " << steps;
        std::this_thread::yield();
        continue;
      }
      if (step.status == ScanEngine::Status::kDone) break;
      ASSERT_EQ(step.index, steps);
      if (step.status == ScanEngine::Status::kRow) {
        const int index = std::stoi(step.row.name);
        ASSERT_EQ(step.row.version, std::string(200, static_cast<char>('a' + index % 26)) + step.row.name);
        rows.push_back(step.row.name);
      }
      ++steps;
    }
    EXPECT_EQ(steps, c.entries);
    EXPECT_EQ(rows, expected);
    EXPECT_GT(told.load(), 0);
  }
}

TEST(ScanEngine, RowsBeforeASlowFileOfTheirRunStillCome) {
  // One reader takes 0.dll to 3.dll as one run and stands still in 2.dll: the
  // two rows before it are committed all the same, by Next() after it looked
  // again, and for a front end waiting outside Next() as soon as each is there.
  ASSERT_TRUE(ReadersBackTo(0));
  const auto shared = std::make_shared<Shared>();
  ScanOptions options;
  options.threads = 1;
  options.run_length = 4;
  options.read_ahead = 16;
  options.inspector = Shared::Holding(shared, [](const std::string& name) { return name == "2.dll"; });
  const std::vector<std::string> names = {"0.dll", "1.dll", "2.dll", "3.dll", "4.dll", "5.dll", "6.dll", "7.dll",
                                          "8.dll", "9.dll", "10.dll", "11.dll", "12.dll", "13.dll", "14.dll", "15.dll"};
  {
    ScanEngine engine("", UniqueFd(), names, options, Shared::Teller(shared));
    EXPECT_EQ(engine.Next({}, 10s).row.name, "0.dll");
    EXPECT_EQ(engine.Next({}, 10s).row.name, "1.dll");
    EXPECT_EQ(engine.Next({}, 20ms).status, ScanEngine::Status::kWaiting);
  }
  shared->Release();
  ASSERT_TRUE(ReadersBackTo(0));
  // Waiting outside Next() (as the window does): told of each row as it comes,
  // though the run it is in does not end. 0.dll is held until the front end waits.
  const auto first = std::make_shared<Shared>();
  const auto stuck = std::make_shared<Shared>();
  const Inspector hold_first = Shared::Holding(first, [](const std::string& name) { return name == "0.dll"; });
  const Inspector hold_stuck = Shared::Holding(stuck, [](const std::string&) { return true; });
  options.inspector = [=](int fd, const std::string& name, std::string_view below) {
    return name == "2.dll" ? hold_stuck(fd, name, below) : hold_first(fd, name, below);
  };
  {
    const NoLookingAgain no_looking_again;
    ScanEngine engine("", UniqueFd(), names, options, Shared::Teller(first));
    EXPECT_EQ(engine.Next({}, 0ms).status, ScanEngine::Status::kWaiting);
    first->Release();
    EXPECT_TRUE(first->WaitFor([&] { return first->told >= 1; }));
    EXPECT_EQ(engine.Next({}, 0ms).row.name, "0.dll");
    const ScanEngine::Step next = engine.Next({}, 0ms);
    if (next.status == ScanEngine::Status::kWaiting) {
      EXPECT_TRUE(first->WaitFor([&] { return first->told >= 2; }));
      EXPECT_EQ(engine.Next({}, 0ms).row.name, "1.dll");
    } else {
      EXPECT_EQ(next.row.name, "1.dll");
    }
    EXPECT_EQ(engine.Next({}, 0ms).status, ScanEngine::Status::kWaiting);
  }
  stuck->Release();
  EXPECT_TRUE(ReadersBackTo(0));
}

TEST(ScanEngine, TheRestOfARunGivenUpOnIsReadByAnother) {
  // One reader's run is 0.dll to 3.dll and 1.dll never answers: after the
  // patience its row says so, the reader put in its place reads 2.dll and 3.dll,
  // and no row is committed unread for want of a reader.
  ASSERT_TRUE(ReadersBackTo(0));
  const NoLookingAgain no_looking_again;
  const auto shared = std::make_shared<Shared>();
  ScanOptions options;
  options.threads = 1;
  options.run_length = 4;
  options.read_ahead = 16;
  options.patience = 50ms;
  options.inspector = Shared::Holding(shared, [](const std::string& name) { return name == "1.dll"; });
  std::vector<std::string> names;
  for (int i = 0; i < 16; ++i) names.push_back(std::to_string(i) + ".dll");
  {
    ScanEngine engine("", UniqueFd(), names, options);
    std::vector<std::string> rows;
    for (ScanEngine::Step step; (step = engine.Next({}, 10s)).status != ScanEngine::Status::kDone;) {
      ASSERT_NE(step.status, ScanEngine::Status::kWaiting) << "after " << rows.size() << " rows";
      rows.push_back(step.row.name + (step.row.unanswered == FileRow::Unanswered::kNo ? "" : "?"));
    }
    std::vector<std::string> expected = names;
    expected[1] += "?";
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(engine.Readers(), 2);
  }
  shared->Release();
  EXPECT_TRUE(ReadersBackTo(0));
}

TEST(ScanEngine, AnAdaptiveScanStartsMoreReadersOnlyOnceReadsWait) {
  // Files that only keep the processor busy never make it start more than one
  // reader per core; files that sleep inside (a cold disk) make it start the
  // rest, and so does a first file that keeps its reader for long while the
  // committer waits (a slow share). Rows come in list order either way.
  struct Adaptive {
    const char* name;
    std::function<void(int)> inspect;
    bool grows;
  };
  const auto busy = [](int) {
    volatile unsigned sum = 0;
    for (unsigned i = 0; i < 20000; ++i) sum = sum + i;
  };
  const Adaptive cases[] = {
      {"warm: files that never wait", busy, false},
      {"cold: every file waits a little", [](int) { std::this_thread::sleep_for(200us); }, true},
      {"a share: the first file takes long",
       [&](int index) {
         if (index == 0) std::this_thread::sleep_for(300ms);
         busy(index);
       },
       true},
  };
  constexpr int kThreads = 64;
  const int first = std::min(kThreads, std::max(2, static_cast<int>(std::thread::hardware_concurrency())));
  ASSERT_LT(first, kThreads) << "a machine with " << kThreads << " cores shows nothing here";
  for (const Adaptive& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ReadersBackTo(0));
    std::vector<std::string> names;
    for (int i = 0; i < 600; ++i) names.push_back(EntryName(i));
    ScanOptions options;
    options.threads = kThreads;
    options.adaptive = true;
    options.inspector = [inspect = c.inspect](int, const std::string& name, std::string_view) {
      inspect(std::stoi(name));
      FileRow row;
      row.name = name;
      return row;
    };
    ScanEngine engine("", UniqueFd(), names, options);
    EXPECT_EQ(engine.Readers(), first);
    std::vector<std::string> rows;
    for (ScanEngine::Step step; (step = engine.Next({true, true, false})).status != ScanEngine::Status::kDone;) {
      rows.push_back(step.row.name);
    }
    EXPECT_EQ(rows, names);
    EXPECT_EQ(engine.Grown(), c.grows);
    EXPECT_EQ(engine.Readers(), c.grows ? kThreads : first);
  }
}

}  // namespace
}  // namespace torvane
