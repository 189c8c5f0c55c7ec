// The export's dialogs and the desktop's "open", as Qt provides them.
#include "gui/save_dialog.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>
#include <QUrl>

namespace torvane {

SaveDialog::SaveDialog(QWidget* owner) : QObject(owner), owner_(owner) {}

std::optional<std::string> SaveDialog::AskSavePath(const std::string& preset_name,
                                                   std::span<const FileFilter> filters) {
  QFileDialog dialog(owner_);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  // The label already names its pattern in brackets, which is what Qt reads.
  QStringList names;
  for (const FileFilter& filter : filters) {
    names << QString::fromUtf8(filter.label.data(), static_cast<qsizetype>(filter.label.size()));
  }
  dialog.setNameFilters(names);
  dialog.selectFile(QString::fromUtf8(preset_name));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString();
}

bool SaveDialog::AskOverwrite(const std::string& question, std::string_view caption) {
  QMessageBox box(QMessageBox::Question,
                  QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())),
                  QString::fromUtf8(question), QMessageBox::Ok | QMessageBox::Cancel, owner_);
  box.setEscapeButton(QMessageBox::Cancel);
  return box.exec() == QMessageBox::Ok;
}

void SaveDialog::OpenWithDesktop(const std::string& path) {
  // The desktop's opener is asked directly with the file's URL: no shell is involved,
  // and a missing association is not reported.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path))));
}

}  // namespace torvane
