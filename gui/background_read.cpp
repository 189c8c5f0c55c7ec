// The window's reads of the file system, on a small fixed set of threads shared by the whole program.
#include "gui/background_read.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace torvane {

// One read from Start until it has answered or was dropped. The client clears
// `receiver` under the lock when it drops the read, so the thread never posts
// to a client that is being destroyed; a post already queued goes with the
// object.
struct BackgroundRead::Ticket {
  std::string path;
  std::function<void()> read;
  std::mutex mutex;
  BackgroundRead* receiver = nullptr;
  bool finished = false;
};

// The threads and the line of reads waiting for one. Made once and never
// destroyed, so that a thread still inside a read when the program ends finds
// it in place, and nothing at exit waits for one.
class ReaderPool {
 public:
  static ReaderPool& Shared() {
    static ReaderPool* const pool = new ReaderPool;
    return *pool;
  }

  // Queues the read; false when no thread is free to take it now.
  bool Post(std::shared_ptr<BackgroundRead::Ticket> ticket) {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(ticket));
    const auto waiting = static_cast<int>(queue_.size());
    if (idle_ < waiting && threads_ < BackgroundRead::kReaderThreads) {
      ++threads_;
      ++idle_;
      std::thread([this] { Serve(); }).detach();
    }
    ready_.notify_one();
    return idle_ >= waiting;
  }

  // A dropped read that no thread has taken yet leaves the line.
  void Withdraw(const std::shared_ptr<BackgroundRead::Ticket>& ticket) {
    const std::lock_guard lock(mutex_);
    std::erase(queue_, ticket);
  }

  void SetWrap(BackgroundRead::Wrap wrap) {
    const std::lock_guard lock(mutex_);
    wrap_ = std::move(wrap);
  }

  int Threads() {
    const std::lock_guard lock(mutex_);
    return threads_;
  }
  int Busy() {
    const std::lock_guard lock(mutex_);
    return threads_ - idle_;
  }

 private:
  void Serve() {
    for (;;) {
      std::shared_ptr<BackgroundRead::Ticket> ticket;
      BackgroundRead::Wrap wrap;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        ticket = std::move(queue_.front());
        queue_.pop_front();
        --idle_;
        wrap = wrap_;
      }
      Run(*ticket, wrap);
      ticket.reset();  // what the read held goes here, not on the window's thread
      const std::lock_guard lock(mutex_);
      ++idle_;
    }
  }

  static void Run(BackgroundRead::Ticket& ticket, const BackgroundRead::Wrap& wrap) {
    {
      // Posted by name, so that Qt makes the queued call itself and the
      // window's thread takes this lock before it reads (see Finish).
      const std::lock_guard lock(ticket.mutex);
      if (ticket.receiver == nullptr) return;  // dropped while in line
      QMetaObject::invokeMethod(ticket.receiver, "Began", Qt::QueuedConnection);
    }
    try {
      if (wrap) {
        wrap(ticket.path, ticket.read);
      } else {
        ticket.read();
      }
    } catch (...) {
      // A read reports its failures through its answer; anything else (memory
      // running out) leaves the answer as it stood, which its client reads
      // as a failure.
    }
    ticket.read = nullptr;
    const std::lock_guard lock(ticket.mutex);
    ticket.finished = true;
    if (ticket.receiver != nullptr) {
      QMetaObject::invokeMethod(ticket.receiver, "Finish", Qt::QueuedConnection);
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<BackgroundRead::Ticket>> queue_;
  int threads_ = 0;
  int idle_ = 0;  // threads waiting for a read
  BackgroundRead::Wrap wrap_;
};

int BackgroundRead::ReaderThreads() { return ReaderPool::Shared().Threads(); }

int BackgroundRead::BusyReaders() { return ReaderPool::Shared().Busy(); }

void BackgroundRead::SetWrap(Wrap wrap) { ReaderPool::Shared().SetWrap(std::move(wrap)); }

BackgroundRead::BackgroundRead(QObject* parent) : QObject(parent) {}

BackgroundRead::~BackgroundRead() { Cancel(); }

void BackgroundRead::Start(std::string path, std::function<void()> read, std::function<void()> done) {
  Cancel();
  auto ticket = std::make_shared<Ticket>();
  ticket->path = std::move(path);
  ticket->read = std::move(read);
  ticket->receiver = this;
  ticket_ = ticket;
  done_ = std::move(done);
  waiting_ = !ReaderPool::Shared().Post(std::move(ticket));
}

void BackgroundRead::Cancel() {
  if (ticket_ == nullptr) return;
  {
    const std::lock_guard lock(ticket_->mutex);
    ticket_->receiver = nullptr;
  }
  ReaderPool::Shared().Withdraw(ticket_);
  ticket_.reset();
  done_ = nullptr;
  waiting_ = false;
}

void BackgroundRead::Began() {
  if (!waiting_) return;
  waiting_ = false;
  Q_EMIT began();
}

void BackgroundRead::Finish() {
  // A post from a read dropped since finds another read here, not yet finished,
  // or none.
  if (ticket_ == nullptr) return;
  {
    // Taking the lock the thread set `finished` under orders the read's answer
    // before what `done` reads of it.
    const std::lock_guard lock(ticket_->mutex);
    if (!ticket_->finished) return;
  }
  ticket_.reset();
  waiting_ = false;
  const std::function<void()> done = std::move(done_);
  done_ = nullptr;
  done();
}

}  // namespace torvane
