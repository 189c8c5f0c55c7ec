// The engine's order and selection rules, with a stand-in inspection whose later
// entries finish first.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/scan/scan_engine.h"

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
    options.inspector = [&](int, const std::string& name) {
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

TEST(ScanEngine, StoppingLeavesBusyReadersBehind) {
  // A reader stuck in a file must not hold up the one who stops the scan; once it
  // comes back its row goes nowhere.
  std::atomic<bool> release{false};
  std::atomic<int> finished{0};
  ScanOptions options;
  options.threads = 2;
  options.inspector = [&](int, const std::string& name) {
    if (name == "1.exe") {
      while (!release) std::this_thread::sleep_for(1ms);
    }
    ++finished;
    return FileRow{name, "", "", "", "", "", ""};
  };
  std::vector<std::string> names = {"0.dll", "1.exe", "2.dll"};
  {
    ScanEngine engine("", UniqueFd(), names, options);
    EXPECT_EQ(engine.Next({}).row.name, "0.dll");
    EXPECT_EQ(engine.Next({}, 5ms).status, ScanEngine::Status::kWaiting);
  }
  release = true;
  while (finished < 2) std::this_thread::sleep_for(1ms);
}

}  // namespace
}  // namespace torvane
