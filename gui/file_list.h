// The file list: the files of one folder, kept as bytes and shown decoded.
#pragma once

#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QListView>

#include "core/scan/folder_listing.h"

class QFileSystemWatcher;
class QTimer;

namespace torvane {

class BackgroundRead;

class FileNamesModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  // Names show what they hold: controls and direction marks as escapes (VisibleName).
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  const std::vector<std::string>& Names() const { return names_; }
  void SetNames(std::vector<std::string> names);

 private:
  std::vector<std::string> names_;
};

// The folder is read on a reader thread (BackgroundRead), never on the window's:
// until its files are in, the list is empty and says it is reading.
class FileList : public QListView {
  Q_OBJECT
 public:
  explicit FileList(QWidget* parent = nullptr);

  // Makes the folder this list's folder and starts reading its files; does
  // nothing when it already is. listed() follows when they are in. A folder that
  // cannot be read shows no files.
  void ApplyFilePath(const std::string& folder);

  // No folder yet: the list shows that it is reading, until ApplyFilePath.
  void ShowLoading();

  // Reads the folder's files again, as F5 asks; emits reread() when they differ or
  // the folder can no longer (or again) be read. While a read is under way, one
  // more follows it.
  void Reread();

  // The list follows its folder while watching. A scan reads the list, so it pauses
  // the watching (and drops a read again under way); changes seen meanwhile are read
  // when watching resumes.
  void SetWatching(bool watching);

  // False when the folder could not be read the last time (it may be gone).
  bool FolderReadable() const { return readable_; }
  // From ApplyFilePath (or ShowLoading) until the folder's files are in.
  bool Loading() const { return loading_; }
  // What the empty list says while loading, else the empty text.
  QString StatusText() const;

  // The folder in the form NormalizeFolder gives: no trailing "/" except at the root.
  const std::string& Directory() const { return directory_; }
  int Count() const;
  const std::string& Name(int index) const;
  const std::vector<std::string>& Names() const { return names_->Names(); }

  // The shown name of a row that the list is too narrow or too far scrolled to
  // show whole, else the empty text: what the row's tooltip shows.
  QString CutName(int row) const;

 Q_SIGNALS:
  // The files of the folder ApplyFilePath named are in, or it could not be read.
  void listed();
  // The same folder was read again, and its files or its readability changed.
  void reread();
  // Loading() changed.
  void loadingChanged(bool loading);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void StartReading(bool fresh);
  void Read(FolderListing listing, qint64 took_ms, bool fresh);
  void SetLoading(bool loading);
  void ShowBusy();
  void Watch();
  void FolderChanged();

  FileNamesModel* names_;
  BackgroundRead* reading_;
  std::string directory_;
  bool readable_ = true;
  bool loading_ = false;
  bool read_again_ = false;  // a change came while the folder was being read again
  QFileSystemWatcher* watcher_;
  QTimer* settle_;
  bool watching_ = true;
  bool missed_change_ = false;
};

}  // namespace torvane
