// The export's dialogs and the desktop's "open", as Qt provides them.
#include "gui/save_dialog.h"

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStringList>

#include "core/export/open_export.h"

namespace torvane {

namespace {

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool IsFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

}  // namespace

QString QtNameFilter(const FileFilter& filter) {
  // Qt reads the patterns from the last brackets of the text; with
  // HideNameFilterDetails it shows what stands before them.
  const std::string_view pattern = filter.pattern == "*.*" ? "*" : filter.pattern;
  return FromUtf8(filter.label) + QStringLiteral(" (") + FromUtf8(pattern) + QLatin1Char(')');
}

SaveDialog::SaveDialog(QWidget* owner) : QObject(owner), owner_(owner) {}

QString SaveDialog::StartFolder() const {
  // Not the working folder: started from a menu it is home, started in a scanned
  // system folder it is one the user cannot write, and a huge one is slow to list.
  if (IsFolder(last_folder_)) return last_folder_;
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (IsFolder(documents)) return documents;
  return QDir::homePath();
}

void SaveDialog::RememberExport(const std::string& path) {
  last_folder_ = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).absolutePath();
}

std::optional<SaveChoice> SaveDialog::AskSavePath(const std::string& preset_name,
                                                  std::span<const FileFilter> filters) {
  QFileDialog dialog(owner_);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  QStringList names;
  for (const FileFilter& filter : filters) names << QtNameFilter(filter);
  dialog.setNameFilters(names);
  dialog.setDirectory(StartFolder());
  dialog.selectFile(QString::fromUtf8(preset_name));
  Q_EMIT aboutToAsk(&dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  // Qt gives the whole filter or, with its details hidden, only the label.
  const QString selected = dialog.selectedNameFilter();
  size_t filter = 0;
  for (size_t i = 0; i < filters.size(); ++i) {
    if (selected == names[static_cast<qsizetype>(i)] || selected == FromUtf8(filters[i].label)) {
      filter = i;
    }
  }
  return SaveChoice{QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString(), filter};
}

bool SaveDialog::AskOverwrite(const std::string& question, std::string_view caption) {
  QMessageBox box(QMessageBox::Question, FromUtf8(caption), QString::fromUtf8(question),
                  QMessageBox::Ok | QMessageBox::Cancel, owner_);
  box.setEscapeButton(QMessageBox::Cancel);
  return box.exec() == QMessageBox::Ok;
}

void SaveDialog::OpenWithDesktop(const std::string& path, ExportFormat format) {
  // On a thread of its own: asking the desktop for the handler can take a second.
  // No shell is involved, and a missing association is not reported.
  OpenExportInBackground(path, format);
}

std::string ExportFailureText(const ExportError& error) {
  if (error.path().empty()) return error.what();
  const char* reason = nullptr;
  switch (error.error()) {
    case EACCES:
      // The one EACCES with a reason of its own: a link in a shared folder.
      reason = error.reason().empty() ? "没有写入该位置的权限。"
                                      : "该路径是他人放在公共文件夹中的链接，不会跟随它写入。";
      break;
    case EPERM: reason = "没有写入该位置的权限。"; break;
    case ENOENT: reason = "文件夹不存在。"; break;
    case ENOTDIR: reason = "路径中有一项不是文件夹。"; break;
    case EISDIR: reason = "该名称是一个文件夹。"; break;
    case EROFS: reason = "文件系统是只读的。"; break;
    case ENOSPC: reason = "磁盘已满。"; break;
    case EDQUOT: reason = "超出了磁盘配额。"; break;
    case ENAMETOOLONG: reason = "文件名太长。"; break;
    default: break;
  }
  if (reason == nullptr && !error.reason().empty()) return "无法创建文件“" + error.path() + "”。" + error.reason();
  return "无法创建文件“" + error.path() + "”。" +
         (reason != nullptr ? std::string(reason) : std::string(std::strerror(error.error())));
}

}  // namespace torvane
