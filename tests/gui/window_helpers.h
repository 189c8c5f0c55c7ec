// What the window's tests share: their folders and caught error messages,
// stand-in images, scans as the user starts them, and a file that does not
// answer until the test says so.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QTemporaryDir>
#include <QTest>

#include "core/scan/scan_engine.h"
#include "gui/application.h"
#include "gui/directory_list.h"
#include "gui/file_list.h"
#include "gui/main_window.h"
#include "gui/volumes.h"

namespace torvane::test {

// A file whose first bytes carry a PE signature for the given machine byte.
inline void WriteImage(const std::filesystem::path& path, char machine, size_t size = 2048) {
  std::string bytes(size, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes.replace(128, 5, std::string("PE\0\0", 4) + machine);
  std::ofstream(path, std::ios::binary) << bytes;
}

// An inspection that stands still on one file until the gate opens, as a read
// on a hung network mount would; it counts how often each file is inspected. It
// can hold the load check's Resolve the same way.
// Shared, because a reader left behind by a stopped scan may outlive the test.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  std::string held;
  bool open = false;
  std::map<std::string, int> inspected;
  int resolves = 0;  // Resolve calls that reached the gate

  // Wraps the window's inspection (the load check's) for TfrmMain::SetInspectionWrap.
  static TfrmMain::InspectionWrap Holding(const std::shared_ptr<Gate>& gate, std::string name) {
    gate->held = std::move(name);
    return [gate](Inspector inspect) -> Inspector {
      return [gate, inspect = std::move(inspect)](int folder_fd, const std::string& file, std::string_view below) {
        {
          std::unique_lock lock(gate->mutex);
          ++gate->inspected[file];
          gate->opened.wait(lock, [&] { return gate->open || file != gate->held; });
        }
        return inspect(folder_fd, file, below);
      };
    };
  }
  // Holds the load check's Resolve until the gate opens, for TfrmMain::SetResolveWrap.
  static LoadCheckRun::ResolveWrap HoldingResolve(const std::shared_ptr<Gate>& gate) {
    return [gate](const std::function<void()>& resolve) {
      {
        std::unique_lock lock(gate->mutex);
        ++gate->resolves;
        gate->opened.wait(lock, [&] { return gate->open; });
      }
      resolve();
    };
  }
  void Open() {
    const std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
  int Count(const std::string& file) {
    const std::lock_guard lock(mutex);
    return inspected[file];
  }
  int Resolves() {
    const std::lock_guard lock(mutex);
    return resolves;
  }
};

// The base of the window's suites: what each test starts from, made afresh by
// SetUp() in init():
//   scan_/   a.dll (32-bit), b.EXE (64-bit), notes.txt, sub/ (holding only a
//            hidden file), and the hidden .hidden.dll and .hidden-folder/
//   other_/  stands in for a second volume: x.dll and inner/
// and in shown_ the messages the exception display would have shown.
class WindowSuite : public QObject {
 protected:
  struct Shown {
    QString caption;
    QString text;
  };

  bool SetUp() {
    namespace fs = std::filesystem;
    temp_ = std::make_unique<QTemporaryDir>();
    if (!temp_->isValid()) return false;
    root_ = fs::path(temp_->path().toStdString());
    scan_ = root_ / "scan";
    other_ = root_ / "other";
    fs::create_directories(scan_ / "sub");
    fs::create_directories(scan_ / ".hidden-folder");
    fs::create_directories(other_ / "inner");
    WriteImage(scan_ / "a.dll", 'L');
    WriteImage(scan_ / "b.EXE", 'd');
    std::ofstream(scan_ / "notes.txt", std::ios::binary) << "not an image";
    std::ofstream(scan_ / ".hidden.dll", std::ios::binary) << "hidden";
    std::ofstream(scan_ / "sub" / ".only-hidden", std::ios::binary) << "x";
    std::ofstream(other_ / "x.dll", std::ios::binary) << "x";
    shown_.clear();
    Application::SetExceptionDisplay([this](const QString& caption, const QString& text) {
      shown_.push_back({caption, text});
    });
    return true;
  }
  void TearDown() {
    Application::SetExceptionDisplay({});
    temp_.reset();
  }
  // The root and other_, as the drive selector offers them.
  std::vector<Volume> Volumes() const { return {{"/", ""}, {other_.string(), "OTHER"}}; }

  std::unique_ptr<QTemporaryDir> temp_;
  std::filesystem::path root_, scan_, other_;
  std::vector<Shown> shown_;
};

// Whether the window has read the folder it shows: its lists are read on
// reader threads, and the scan waits for the file list.
inline bool Settled(const torvane::TfrmMain& window) {
  return !window.lsDir->Loading() && !window.lsFile->Loading();
}

// Starts a scan the way the user does, once the folder is read, and waits for
// the event loop to finish it.
inline void ScanToEnd(torvane::TfrmMain& window) {
  QTRY_VERIFY(Settled(window));
  QTest::mouseClick(window.btnTest, Qt::LeftButton);
  QTRY_VERIFY(!window.Scanning());
}

}  // namespace torvane::test
