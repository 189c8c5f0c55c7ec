// The load check of one scan as the window runs it: the check's inspector for the
// scan's readers, then Resolve on a thread aside (kept from one scan to the
// next), its end handed back by a queued call.
//
// Resolve may wait on the file system (it reads libraries outside the scan, which
// may sit on a hung mount), so it never runs on the window's thread. The thread
// holds the check by shared pointer: when the run goes (a new scan, the window
// closing) while Resolve is still inside a read, the thread is left behind to
// finish on its own and its end goes nowhere.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QString>

#include "core/deps/load_check.h"

namespace torvane {

class LoadCheckRun : public QObject {
  Q_OBJECT
 public:
  // Runs around Resolve on its thread; a test holds it there as a hung mount would.
  using ResolveWrap = std::function<void(const std::function<void()>& resolve)>;

  explicit LoadCheckRun(LoadCheckOptions options, QObject* parent = nullptr);
  // Asks a running Resolve to stop and leaves it behind.
  ~LoadCheckRun() override;
  LoadCheckRun(const LoadCheckRun&) = delete;
  LoadCheckRun& operator=(const LoadCheckRun&) = delete;

  // For the scan's readers; it may outlive the run (a reader stuck on a file).
  Inspector MakeInspector(IdentityRequest identity = {}) { return check_->MakeInspector(std::move(identity)); }
  // For the scan's ScanOptions::on_given_up.
  std::function<void(const std::string& name)> MakeGiveUp() { return check_->MakeGiveUp(); }

  // Once the scan has ended, through or stopped; returns at once, and finished()
  // follows on this object's thread. Only once per run.
  void Resolve(bool scan_stopped, ResolveWrap wrap = {});
  // Ends the check between two files, what is left marked incomplete; a read that
  // does not answer still keeps it from finishing.
  void Stop();
  bool Running() const { return running_; }

  // After finished(true): the check's answers. Shared, so that a view may keep
  // asking after the run has gone.
  std::shared_ptr<const LoadCheck> Check() const { return check_; }

 Q_SIGNALS:
  // `resolved` is false when Resolve failed; the check then has no answers.
  void finished(bool resolved);

 private Q_SLOTS:
  void Finish();

 private:
  struct Worker;

  std::shared_ptr<LoadCheck> check_;
  std::shared_ptr<Worker> worker_;
  bool running_ = false;
};

// What a file's name tooltip shows under its machine details: its load problems,
// then every import and where it resolved. Empty for a file the check did not
// look at. Long lists are cut, so that the tooltip stays on the screen.
QString LoadToolTip(const LoadCheck& check, const std::string& name);

}  // namespace torvane
