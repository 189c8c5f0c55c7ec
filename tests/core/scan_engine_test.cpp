// The engine's order and selection rules, with a stand-in inspection whose later
// entries finish first; stopping, and reader threads that cannot start or never end.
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

}  // namespace
}  // namespace torvane
