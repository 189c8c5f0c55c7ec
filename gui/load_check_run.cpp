// The load check of one scan as the window runs it: Resolve on a thread aside from the window's.
#include "gui/load_check_run.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include <QStringList>

#include "core/text/terminal_text.h"

namespace torvane {

namespace {

// Lines past this many in one list of the tooltip are left out, with a count.
constexpr size_t kMaxListed = 30;

void AppendList(QStringList& lines, const QString& title, const std::vector<std::string>& items) {
  lines << title;
  for (size_t i = 0; i < items.size() && i < kMaxListed; ++i) {
    // Import names come from the file, and may hold what a name may.
    lines << QStringLiteral("  ") + QString::fromStdString(VisibleName(items[i]));
  }
  if (items.size() > kMaxListed) {
    lines << QStringLiteral("  ……另有 %1 个").arg(items.size() - kMaxListed);
  }
}

// Runs `job` on a thread of its own: the one kept from the last job when it is
// free, else a new one, which is kept in its turn when it ends and none is.
// Resolve allocates anew for every scan, and a new thread starts a heap of its
// own whose every page costs a fault when first touched: on Wine's libraries ten
// times over, 300 to 500 faults, 20 ms for a Resolve of 11 ms on a thread that
// had done one before. A job inside a read that does not answer (a library on a
// hung mount) keeps its thread; the next goes to a new one.
void RunAside(std::function<void()> job) {
  struct Kept {
    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> job;  // handed to the kept thread, which is waiting
    bool waiting = false;
  };
  // Never destroyed: the kept thread waits on it to the end of the process.
  static Kept* const kept = new Kept;
  {
    const std::lock_guard lock(kept->mutex);
    if (kept->waiting && !kept->job) {
      kept->job = std::move(job);
      kept->wake.notify_one();
      return;
    }
  }
  std::thread([job = std::move(job)]() mutable {
    while (true) {
      job();
      job = nullptr;  // what it holds goes now, not with the next job
      std::unique_lock lock(kept->mutex);
      if (kept->waiting) return;  // another is kept already
      kept->waiting = true;
      kept->wake.wait(lock, [] { return static_cast<bool>(kept->job); });
      kept->waiting = false;
      job = std::exchange(kept->job, nullptr);
    }
  }).detach();
}

}  // namespace

QString LoadToolTip(const LoadCheck& check, const std::string& name) {
  const LoadResult result = check.Result(name);
  if (!result.checked) return {};
  QStringList lines;
  if (!result.problems.empty()) {
    std::vector<std::string> problems;
    problems.reserve(result.problems.size());
    for (const LoadProblem& problem : result.problems) problems.push_back(ProblemText(problem));
    AppendList(lines, QStringLiteral("问题："), problems);
  }
  const std::vector<std::string> imports = check.ImportLines(name);
  if (imports.empty()) {
    lines << QStringLiteral("导入：无");
  } else {
    AppendList(lines, QStringLiteral("导入："), imports);
  }
  return lines.join(QLatin1Char('\n'));
}

// What the run and its thread share. The run clears `receiver` under the lock as
// it goes, so the thread never posts to a run that is being destroyed; a post
// that is already queued is dropped by Qt with the object.
struct LoadCheckRun::Worker {
  std::mutex mutex;
  LoadCheckRun* receiver = nullptr;
  bool resolved = false;
  std::stop_source stop;
};

LoadCheckRun::LoadCheckRun(LoadCheckOptions options, QObject* parent)
    : QObject(parent),
      check_(std::make_shared<LoadCheck>(std::move(options))),
      worker_(std::make_shared<Worker>()) {
  worker_->receiver = this;
}

LoadCheckRun::~LoadCheckRun() {
  worker_->stop.request_stop();
  {
    const std::lock_guard lock(worker_->mutex);
    worker_->receiver = nullptr;
  }
  // Freeing a large folder's check takes a while (24 ms for 100,000 entries,
  // more where they are distinct images): aside too, unless a Resolve still
  // holds it and frees it there.
  if (check_.use_count() == 1) RunAside([check = std::move(check_)] {});
}

void LoadCheckRun::Resolve(bool scan_stopped, ResolveWrap wrap) {
  if (running_) return;
  RunAside([check = check_, worker = worker_, scan_stopped, wrap = std::move(wrap)] {
    bool resolved = true;
    try {
      const std::function<void()> resolve = [&] {
        check->Resolve(scan_stopped, worker->stop.get_token());
      };
      if (wrap) {
        wrap(resolve);
      } else {
        resolve();
      }
    } catch (...) {
      // A bug in the check, or memory running out: the window shows the check as
      // not finished rather than losing the program.
      resolved = false;
    }
    const std::lock_guard lock(worker->mutex);
    worker->resolved = resolved;
    // Posted by name, so that Qt makes the queued call itself: a functor posted
    // from here would be handed over through Qt's event queue, which
    // ThreadSanitizer cannot see into, and read on the window's thread before
    // Finish has taken the lock.
    if (worker->receiver != nullptr) {
      QMetaObject::invokeMethod(worker->receiver, "Finish", Qt::QueuedConnection);
    }
  });
  running_ = true;
}

void LoadCheckRun::Stop() { worker_->stop.request_stop(); }

void LoadCheckRun::Finish() {
  bool resolved = false;
  {
    // Taking the lock the thread wrote under orders its Resolve before the answers read here.
    const std::lock_guard lock(worker_->mutex);
    resolved = worker_->resolved;
  }
  running_ = false;
  Q_EMIT finished(resolved);
}

}  // namespace torvane
