// The file list: the files of one folder, kept as bytes and shown decoded.
#include "gui/file_list.h"

#include <utility>

#include "core/folder_listing.h"

namespace torvane {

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

FileList::FileList(QWidget* parent) : QListView(parent), names_(new FileNamesModel(this)) {
  setModel(names_);
  setUniformItemSizes(true);
  setEditTriggers(NoEditTriggers);
  setSelectionMode(SingleSelection);
}

void FileList::ApplyFilePath(const std::string& folder) {
  std::string normal = NormalizeFolder(folder);
  // Linux folder names differ by case, so the comparison is exact.
  if (normal == directory_) return;
  FolderListing listing = ListFolder(normal);
  directory_ = std::move(normal);
  names_->SetNames(std::move(listing.names));
}

int FileList::Count() const { return names_->rowCount(); }

const std::string& FileList::Name(int index) const {
  return names_->Names().at(static_cast<size_t>(index));
}

}  // namespace torvane
