// The directory list: the path from the root down to the current folder, then its sub-folders.
#pragma once

#include <string>

#include <QListWidget>

namespace torvane {

class DirectoryList : public QListWidget {
  Q_OBJECT
 public:
  explicit DirectoryList(QWidget* parent = nullptr);

  // No trailing "/" except at the root.
  const std::string& Directory() const { return directory_; }

  // Shows the folder. Throws std::system_error naming the folder when it cannot be
  // read, and then leaves the list as it was. Emits changed() when the folder differs
  // from the one shown before, except on the very first call (start-up).
  void SetDirectory(const std::string& folder);

  // Opens the folder of a row, as a double-click or Enter does.
  void OpenRow(int row);

 Q_SIGNALS:
  void changed();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::string directory_;
  bool started_ = false;
};

}  // namespace torvane
