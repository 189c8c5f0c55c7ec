// The drive selector: the mounted volumes, kept up to date while the program runs.
#pragma once

#include <vector>

#include <QComboBox>
#include <QObject>

#include "gui/volumes.h"

class QSocketNotifier;

namespace torvane {

class BackgroundRead;

// Tells when something is mounted or unmounted: the kernel marks the mount table
// as changed for poll() with a priority event on /proc/self/mountinfo.
class MountWatcher : public QObject {
  Q_OBJECT
 public:
  explicit MountWatcher(QObject* parent = nullptr);
  ~MountWatcher() override;
  MountWatcher(const MountWatcher&) = delete;
  MountWatcher& operator=(const MountWatcher&) = delete;

 Q_SIGNALS:
  void changed();

 private:
  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};

// The volumes of this machine, read on a reader thread (BackgroundRead) now and
// again after every mount or unmount: the look-up asks each mount point whether
// it is a folder, and one that does not answer must not hold the window. Reads
// never overlap: a change during a read is read once more after it.
class VolumeFollower : public QObject {
  Q_OBJECT
 public:
  explicit VolumeFollower(QObject* parent = nullptr);

  // The volumes of the last read.
  const std::vector<Volume>& Volumes() const { return volumes_; }

 Q_SIGNALS:
  // A read is in; `after_change` when it was made for a mount or an unmount.
  void read(bool after_change);

 private:
  void Read(bool after_change);

  BackgroundRead* reading_;
  std::vector<Volume> volumes_;
  bool again_ = false;
};

// A combo box of volumes that elides long entries in the middle, so that both the
// start of a mount point and its label stay visible.
class DriveSelector : public QComboBox {
  Q_OBJECT
 public:
  explicit DriveSelector(QWidget* parent = nullptr);

  // Shows these volumes, each with its mount point as the entry's data; emits no
  // change of the current entry (the caller picks it again).
  void SetVolumes(const std::vector<Volume>& volumes);

  // The current entry's text as the closed selector draws it.
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect TextRect() const;
};

}  // namespace torvane
