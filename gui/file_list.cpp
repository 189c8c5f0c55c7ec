// The file list: the files of one folder, kept as bytes and shown decoded.
#include "gui/file_list.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include <QFile>
#include <QFileSystemWatcher>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QTimer>
#include <QToolTip>

#include "core/text/terminal_text.h"
#include "gui/application.h"
#include "gui/background_read.h"

namespace torvane {

namespace {

// Copying many files into a folder changes it many times in a row; the list is read
// again once the folder has been quiet this long, not after every change. A folder
// that takes long to list waits twice its listing time, so that a busy folder of a
// million files is not read over and over.
constexpr int kSettleMs = 150;

const char* const kLoadingText = "正在读取…";
const char* const kWaitingText = "正在等待读取：读取线程都在等无响应的文件夹";

}  // namespace

int FileNamesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(names_.size());
}

QVariant FileNamesModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
  // Only the display decodes; bytes that are not UTF-8 show as replacement marks.
  return QString::fromStdString(VisibleName(names_[static_cast<size_t>(index.row())]));
}

void FileNamesModel::SetNames(std::vector<std::string> names) {
  beginResetModel();
  names_ = std::move(names);
  endResetModel();
}

FileList::FileList(QWidget* parent)
    : QListView(parent),
      names_(new FileNamesModel(this)),
      reading_(new BackgroundRead(this)),
      watcher_(new QFileSystemWatcher(this)),
      settle_(new QTimer(this)) {
  setModel(names_);
  setUniformItemSizes(true);
  setEditTriggers(NoEditTriggers);
  setSelectionMode(SingleSelection);
  settle_->setSingleShot(true);
  settle_->setInterval(kSettleMs);
  connect(settle_, &QTimer::timeout, this, [this] { Guarded([this] { Reread(); }); });
  connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &FileList::FolderChanged);
  connect(reading_, &BackgroundRead::began, this, [this] { viewport()->update(); });
}

void FileList::ApplyFilePath(const std::string& folder) {
  std::string normal = NormalizeFolder(folder);
  // Linux folder names differ by case, so the comparison is exact.
  if (normal == directory_) return;
  directory_ = std::move(normal);
  readable_ = true;
  settle_->stop();
  missed_change_ = false;
  // The files shown are always the folder's: none until they are in.
  names_->SetNames({});
  SetLoading(true);
  Watch();
  StartReading(true);
}

void FileList::ShowLoading() {
  reading_->Cancel();
  directory_.clear();
  names_->SetNames({});
  SetLoading(true);
  Watch();
  ShowBusy();
}

void FileList::Reread() {
  settle_->stop();
  missed_change_ = false;
  if (directory_.empty()) return;
  // A read under way may have listed the folder before the change.
  if (reading_->Running()) {
    read_again_ = !loading_;
    return;
  }
  StartReading(false);
}

void FileList::StartReading(bool fresh) {
  struct Answer {
    FolderListing listing;
    qint64 took_ms = 0;
  };
  auto answer = std::make_shared<Answer>();
  answer->listing.error = std::make_error_code(std::errc::interrupted);  // should the read throw
  const std::string folder = directory_;
  read_again_ = false;
  reading_->Start(
      folder,
      [answer, folder] {
        const auto start = std::chrono::steady_clock::now();
        answer->listing = ListFolder(folder);
        answer->took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
      },
      [this, answer, fresh] {
        Guarded([&] { Read(std::move(answer->listing), answer->took_ms, fresh); });
      });
  ShowBusy();
}

void FileList::Read(FolderListing listing, qint64 took_ms, bool fresh) {
  settle_->setInterval(static_cast<int>(std::clamp<qint64>(2 * took_ms, kSettleMs, 60'000)));
  const bool was_readable = readable_;
  readable_ = !listing.error;
  SetLoading(false);
  // A folder that was removed and made again is a new one to the watcher.
  Watch();
  const bool changed = fresh || listing.names != names_->Names() || readable_ != was_readable;
  if (changed) names_->SetNames(std::move(listing.names));
  if (read_again_) StartReading(false);
  ShowBusy();
  if (fresh) {
    Q_EMIT listed();
  } else if (changed) {
    Q_EMIT reread();
  }
}

void FileList::SetLoading(bool loading) {
  if (loading == loading_) return;
  loading_ = loading;
  Q_EMIT loadingChanged(loading_);
}

void FileList::ShowBusy() {
  if (reading_->Running() || loading_) {
    viewport()->setCursor(Qt::BusyCursor);
  } else {
    viewport()->unsetCursor();
  }
  viewport()->update();
}

QString FileList::StatusText() const {
  if (!loading_) return {};
  return QString::fromUtf8(reading_->Waiting() ? kWaitingText : kLoadingText);
}

void FileList::SetWatching(bool watching) {
  watching_ = watching;
  if (!watching_) {
    if (settle_->isActive()) missed_change_ = true;
    settle_->stop();
    // The scan reads the list as it stands; a read again waits for the scan's end.
    if (reading_->Running() && !loading_) {
      reading_->Cancel();
      missed_change_ = true;
      ShowBusy();
    }
  } else if (missed_change_) {
    Reread();
  }
}

void FileList::Watch() {
  const QStringList watched = watcher_->directories();
  const QString path = QFile::decodeName(QByteArray::fromStdString(directory_));
  if (watched.size() == 1 && watched.front() == path) return;
  if (!watched.isEmpty()) watcher_->removePaths(watched);
  // Only a folder whose listing has answered: the watcher looks the path up here,
  // on the window's thread.
  if (readable_ && !loading_ && !directory_.empty()) watcher_->addPath(path);
}

void FileList::FolderChanged() {
  if (!watching_) {
    missed_change_ = true;
    return;
  }
  settle_->start();
}

int FileList::Count() const { return names_->rowCount(); }

const std::string& FileList::Name(int index) const {
  return names_->Names().at(static_cast<size_t>(index));
}

QString FileList::CutName(int row) const {
  const QModelIndex index = names_->index(row, 0);
  if (!index.isValid()) return {};
  const QString text = index.data().toString();
  const QRect rect = visualRect(index);
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  const int right = rect.left() + fontMetrics().horizontalAdvance(text) + 2 * margin;
  return rect.left() < 0 || right > viewport()->width() ? text : QString();
}

void FileList::paintEvent(QPaintEvent* event) {
  QListView::paintEvent(event);
  const QString status = StatusText();
  if (status.isEmpty()) return;
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::PlaceholderText));
  painter.drawText(viewport()->rect().adjusted(4, 2, -4, -2),
                   Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, status);
}

bool FileList::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QListView::viewportEvent(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const QModelIndex at = indexAt(help->pos());
  const QString name = at.isValid() ? CutName(at.row()) : QString();
  if (name.isEmpty()) {
    QToolTip::hideText();
    event->ignore();
  } else {
    QToolTip::showText(help->globalPos(), name, viewport(), visualRect(at));
  }
  return true;
}

}  // namespace torvane
