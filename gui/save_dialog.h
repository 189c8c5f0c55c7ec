// The export's dialogs and the desktop's "open", as Qt provides them.
#pragma once

#include <QObject>
#include <QWidget>

#include "core/export_file.h"

namespace torvane {

// A save dialog that asks nothing about overwriting and appends no suffix (the
// export decides both), the overwrite question box, and the desktop's opener.
class SaveDialog : public QObject, public ExportUi {
  Q_OBJECT
 public:
  explicit SaveDialog(QWidget* owner);

  std::optional<std::string> AskSavePath(const std::string& preset_name,
                                         std::span<const FileFilter> filters) override;
  bool AskOverwrite(const std::string& question, std::string_view caption) override;
  void OpenWithDesktop(const std::string& path) override;

 private:
  QWidget* owner_;
};

}  // namespace torvane
