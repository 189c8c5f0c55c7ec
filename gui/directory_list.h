// The directory list: the path from the root down to the current folder, then its sub-folders.
#pragma once

#include <string>
#include <vector>

#include <QListWidget>

namespace torvane {

class BackgroundRead;

// Sub-folders are read on a reader thread (BackgroundRead), never on the window's.
// A folder being opened shows at once, its path rows and under them a row that
// says it is reading; opening another folder meanwhile drops that read.
class DirectoryList : public QListWidget {
  Q_OBJECT
 public:
  explicit DirectoryList(QWidget* parent = nullptr);

  // The folder shown, or being opened; no trailing "/" except at the root.
  const std::string& Directory() const { return directory_; }

  // Opens the folder (or a file's folder): shows it at once as being read and emits changed() when it
  // differs from the one shown before (never before Start has found its folder),
  // then reads its sub-folders. When it cannot be read, the list goes back to
  // the last folder it could read (changed() again) and shows the error
  // ("无法进入文件夹 …") through the application's exception display.
  void SetDirectory(const std::string& folder);

  // The folder to start in: the first of `folders` that can be read, each taken
  // as FolderToOpen takes it (a file opens its folder); shows the first meanwhile.
  // Then emits started(), with the first failure's message (empty for none).
  void Start(std::vector<std::string> folders);

  // Opens the folder of a row, as a double-click or Enter does.
  void OpenRow(int row);

  // Reads the current folder again (F5); when it is gone, moves to the nearest
  // parent that can still be read. Does nothing while a folder is being read.
  void Refresh();

  // While a folder's sub-folders are being read.
  bool Loading() const;
  // The text of the row under the folder being read, else the empty text.
  QString StatusText() const;

  // The row of the current folder.
  int CurrentFolderRow() const { return current_row_; }

  // The name of a row whose text the list is too narrow or too far scrolled to show
  // whole, else the empty text: what the row's tooltip shows.
  QString CutName(int row) const;

 Q_SIGNALS:
  void changed();
  void started(const QString& failure);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // How a read of sub-folders ends when no folder of it can be read.
  enum class Failure { kGoBack, kReport, kStart };
  // Each folder is taken as FolderToOpen takes it: a file opens its folder.
  void Read(std::vector<std::string> folders, Failure failure);
  // Shows a folder's rows: its path, then its sub-folders, or the reading row.
  void Show(const std::string& folder, const std::vector<std::string>* children);
  void SetShown(const std::string& folder);
  void UpdateStatus();
  // Scrolls so that the current folder's name shows, however deep it is indented.
  void ShowCurrentFolder();

  BackgroundRead* reading_;
  std::string directory_;
  // The last folder read, and its sub-folders: where a failed opening goes back to.
  std::string read_folder_;
  std::vector<std::string> read_children_;
  int current_row_ = -1;
  bool started_ = false;
};

}  // namespace torvane
