// The export's dialogs and the desktop's "open", as Qt provides them.
#pragma once

#include <string>

#include <QObject>
#include <QString>
#include <QWidget>

#include "core/export/export_file.h"

class QFileDialog;

namespace torvane {

// A save dialog that asks nothing about overwriting and appends no suffix (the
// export decides both), the overwrite question box, and the desktop's opener.
class SaveDialog : public QObject, public ExportUi {
  Q_OBJECT
 public:
  explicit SaveDialog(QWidget* owner);

  std::optional<SaveChoice> AskSavePath(const std::string& preset_name,
                                        std::span<const FileFilter> filters) override;
  bool AskOverwrite(const std::string& question, std::string_view caption) override;
  void OpenWithDesktop(const std::string& path, ExportFormat format) override;

  // The next dialog opens in this export's folder.
  void RememberExport(const std::string& path);
  // This run's last export folder, else the documents folder, else home.
  QString StartFolder() const;

 Q_SIGNALS:
  // The dialog is set up and about to be shown; tests answer it from here.
  void aboutToAsk(QFileDialog* dialog);

 private:
  QWidget* owner_;
  QString last_folder_;
};

// Qt's name filter for one of the export's filters: the label as it stands, then
// the pattern Qt matches in a second pair of brackets that the dialog hides.
// "*.*" becomes "*", as on Windows it lists every file, names without a dot too.
QString QtNameFilter(const FileFilter& filter);

// The window's message for a failed export: "无法创建文件“PATH”。" and the reason
// in Chinese for the common errors, the system's text for others.
std::string ExportFailureText(const ExportError& error);

}  // namespace torvane
