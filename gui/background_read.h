// The window's reads of the file system, on a small fixed set of threads shared by the whole program.
//
// A folder on a network share or a dying disk may not answer for minutes, or
// ever, and a thread inside such a read cannot be called back. So the window's
// thread never lists a folder or looks up the volumes itself: each read runs on
// one of kReaderThreads threads and its answer comes back as a queued call. A
// read whose client has moved on (another folder chosen, the window closed) is
// left to finish on its own and its answer goes nowhere.
//
// A read that never answers keeps its thread for good, so the threads are few
// and fixed: when every one is held, a new read waits in line for one to come
// free (an earlier read that answers at last frees it), and its client shows
// that it waits. The threads are never joined and what they use is never
// freed: the program ends with any of them still inside the kernel.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QObject>

namespace torvane {

class BackgroundRead : public QObject {
  Q_OBJECT
 public:
  // Threads for reads in the whole program, those stuck in a read included.
  static constexpr int kReaderThreads = 8;
  // How many reader threads exist, and how many of them are inside a read now.
  static int ReaderThreads();
  static int BusyReaders();

  // Runs around every read on its thread with the path it reads; tests hold a
  // read there as a hung mount would. Empty: the read runs as it is.
  using Wrap = std::function<void(const std::string& path, const std::function<void()>& read)>;
  static void SetWrap(Wrap wrap);

  explicit BackgroundRead(QObject* parent = nullptr);
  // Drops the read in flight; never waits for it.
  ~BackgroundRead() override;
  BackgroundRead(const BackgroundRead&) = delete;
  BackgroundRead& operator=(const BackgroundRead&) = delete;

  // Drops the read in flight, if any, and runs `read` on a reader thread; `done`
  // follows on this object's thread once it has returned. `read` must own what
  // it uses (it may outlive this object); it hands its answer to `done` through
  // what both hold, which the queued call orders. `path` only names the read.
  void Start(std::string path, std::function<void()> read, std::function<void()> done);
  // Drops the read in flight: its `done` never runs.
  void Cancel();
  // From Start until `done` has run or the read was dropped.
  bool Running() const { return ticket_ != nullptr; }
  // Running, but still in line because every reader thread is held.
  bool Waiting() const { return Running() && waiting_; }

 Q_SIGNALS:
  // Waiting() changed: the read got a thread at last.
  void began();

 private Q_SLOTS:
  void Began();
  void Finish();

 private:
  struct Ticket;
  friend class ReaderPool;

  std::shared_ptr<Ticket> ticket_;
  std::function<void()> done_;
  bool waiting_ = false;
};

}  // namespace torvane
