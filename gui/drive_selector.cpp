// The drive selector: the mounted volumes, kept up to date while the program runs.
#include "gui/drive_selector.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>

#include <QAbstractItemView>
#include <QScreen>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "core/text/terminal_text.h"
#include "gui/background_read.h"

namespace torvane {

MountWatcher::MountWatcher(QObject* parent) : QObject(parent) {
  fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return;  // without /proc the selector keeps the volumes of start-up
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Exception, this);
  // Each poll that reports the change also resets it, so nothing needs to be read.
  connect(notifier_, &QSocketNotifier::activated, this, &MountWatcher::changed);
}

MountWatcher::~MountWatcher() {
  delete notifier_;
  if (fd_ >= 0) ::close(fd_);
}

VolumeFollower::VolumeFollower(QObject* parent)
    : QObject(parent), reading_(new BackgroundRead(this)) {
  auto* mounts = new MountWatcher(this);
  connect(mounts, &MountWatcher::changed, this, [this] {
    if (reading_->Running()) {
      again_ = true;
    } else {
      Read(true);
    }
  });
  Read(false);
}

void VolumeFollower::Read(bool after_change) {
  auto volumes = std::make_shared<std::vector<Volume>>();
  reading_->Start(
      "/proc/self/mountinfo", [volumes] { *volumes = ReadVolumes(); },
      [this, volumes, after_change] {
        // A read that failed leaves the volumes as they were; "/" is always one.
        if (!volumes->empty()) volumes_ = std::move(*volumes);
        if (again_) {
          again_ = false;
          Read(true);
        }
        Q_EMIT read(after_change);
      });
}

DriveSelector::DriveSelector(QWidget* parent) : QComboBox(parent) {
  view()->setTextElideMode(Qt::ElideMiddle);
}

void DriveSelector::SetVolumes(const std::vector<Volume>& volumes) {
  const QSignalBlocker quiet(this);
  clear();
  for (const Volume& volume : volumes) {
    addItem(QString::fromStdString(VisibleName(VolumeDisplayText(volume))),
            QByteArray::fromStdString(volume.mount_point));
  }
  // The open list may be wider than the closed selector, up to half the screen;
  // what is still too long is elided in the middle there too.
  const int limit = screen() != nullptr ? screen()->availableGeometry().width() / 2 : 640;
  const int wanted = view()->sizeHintForColumn(0) + 2 * view()->frameWidth() + 8;
  view()->setMinimumWidth(std::min(wanted, limit));
}

QRect DriveSelector::TextRect() const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
}

QString DriveSelector::ShownText() const {
  return fontMetrics().elidedText(currentText(), Qt::ElideMiddle, TextRect().width());
}

void DriveSelector::paintEvent(QPaintEvent* /*event*/) {
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  option.currentText = ShownText();
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace torvane
