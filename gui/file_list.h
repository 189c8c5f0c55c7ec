// The file list: the files of one folder, kept as bytes and shown decoded.
#pragma once

#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QListView>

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

  // The folder in the form NormalizeFolder gives: no trailing "/" except at the root.
  const std::string& Directory() const { return directory_; }
  int Count() const;
  const std::string& Name(int index) const;

 private:
  FileNamesModel* names_;
  std::string directory_;
};

}  // namespace torvane
