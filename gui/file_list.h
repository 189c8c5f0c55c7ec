// The file list: the files of one folder, kept as bytes and shown decoded.
#pragma once

#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QListView>

class QFileSystemWatcher;
class QTimer;

namespace torvane {

class FileNamesModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  const std::vector<std::string>& Names() const { return names_; }
  void SetNames(std::vector<std::string> names);

 private:
  std::vector<std::string> names_;
};

class FileList : public QListView {
  Q_OBJECT
 public:
  explicit FileList(QWidget* parent = nullptr);

  // Makes the folder this list's folder and reads its files; does nothing when it
  // already is. A folder that cannot be read shows no files.
  void ApplyFilePath(const std::string& folder);

  // Reads the folder's files again, as F5 asks; emits reread() when they differ or
  // the folder can no longer (or again) be read.
  void Reread();

  // The list follows its folder while watching. A scan reads the list, so it pauses
  // the watching; changes seen meanwhile are read when watching resumes.
  void SetWatching(bool watching);

  // False when the folder could not be read the last time (it may be gone).
  bool FolderReadable() const { return readable_; }

  // The folder in the form NormalizeFolder gives: no trailing "/" except at the root.
  const std::string& Directory() const { return directory_; }
  int Count() const;
  const std::string& Name(int index) const;
  const std::vector<std::string>& Names() const { return names_->Names(); }

 Q_SIGNALS:
  // The same folder was read again, and its files or its readability changed.
  void reread();

 private:
  void Watch();
  void FolderChanged();

  FileNamesModel* names_;
  std::string directory_;
  bool readable_ = true;
  QFileSystemWatcher* watcher_;
  QTimer* settle_;
  bool watching_ = true;
  bool missed_change_ = false;
};

}  // namespace torvane
