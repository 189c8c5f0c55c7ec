// The file list: the files of one folder, kept as bytes and shown decoded.
#include "gui/file_list.h"

#include <algorithm>
#include <utility>

#include <QElapsedTimer>
#include <QFile>
#include <QFileSystemWatcher>
#include <QTimer>

#include "core/scan/folder_listing.h"
#include "gui/application.h"

namespace torvane {

namespace {

// Copying many files into a folder changes it many times in a row; the list is read
// again once the folder has been quiet this long, not after every change. A folder
// that takes long to list waits twice its listing time, so that a busy folder of a
// million files leaves the window usable between two readings.
constexpr int kSettleMs = 150;

FolderListing TimedListing(const std::string& folder, QTimer& settle) {
  QElapsedTimer clock;
  clock.start();
  FolderListing listing;
  {
    const BusyCursor busy;
    listing = ListFolder(folder);
  }
  settle.setInterval(static_cast<int>(std::clamp<qint64>(2 * clock.elapsed(), kSettleMs, 60'000)));
  return listing;
}

}  // namespace

int FileNamesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(names_.size());
}

QVariant FileNamesModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
  // Only the display decodes; bytes that are not UTF-8 show as replacement marks.
  return QString::fromUtf8(names_[static_cast<size_t>(index.row())]);
}

void FileNamesModel::SetNames(std::vector<std::string> names) {
  beginResetModel();
  names_ = std::move(names);
  endResetModel();
}

FileList::FileList(QWidget* parent)
    : QListView(parent),
      names_(new FileNamesModel(this)),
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
}

void FileList::ApplyFilePath(const std::string& folder) {
  std::string normal = NormalizeFolder(folder);
  // Linux folder names differ by case, so the comparison is exact.
  if (normal == directory_) return;
  FolderListing listing = TimedListing(normal, *settle_);
  directory_ = std::move(normal);
  readable_ = !listing.error;
  settle_->stop();
  missed_change_ = false;
  names_->SetNames(std::move(listing.names));
  Watch();
}

void FileList::Reread() {
  settle_->stop();
  missed_change_ = false;
  if (directory_.empty()) return;
  FolderListing listing = TimedListing(directory_, *settle_);
  const bool was_readable = readable_;
  readable_ = !listing.error;
  // A folder that was removed and made again is a new one to the watcher.
  Watch();
  if (listing.names == names_->Names() && readable_ == was_readable) return;
  names_->SetNames(std::move(listing.names));
  Q_EMIT reread();
}

void FileList::SetWatching(bool watching) {
  watching_ = watching;
  if (!watching_) {
    if (settle_->isActive()) missed_change_ = true;
    settle_->stop();
  } else if (missed_change_) {
    Reread();
  }
}

void FileList::Watch() {
  const QStringList watched = watcher_->directories();
  const QString path = QFile::decodeName(QByteArray::fromStdString(directory_));
  if (watched.size() == 1 && watched.front() == path) return;
  if (!watched.isEmpty()) watcher_->removePaths(watched);
  if (readable_) watcher_->addPath(path);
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

}  // namespace torvane
