// The main window: folder choosers, command row and result grid, wired to the scan and the export.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include "core/export/export_file.h"
#include "core/scan/result_table.h"
#include "core/scan/scan.h"
#include "gui/load_check_run.h"
#include "gui/volumes.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTimer;

namespace torvane {

class DirectoryList;
class FileList;
class GridModel;
class ResultGrid;
class SaveDialog;

class TfrmMain : public QWidget, private ScanHost {
  Q_OBJECT
 public:
  // Starts in the process's working folder, offering this machine's volumes, and
  // follows mounts and unmounts. The start folder (a file opens its folder) is
  // found and read on a reader thread, so the window shows at once; one that
  // cannot be listed is shown as an error, and the window opens in the home
  // folder or, failing that, in "/".
  explicit TfrmMain(QWidget* parent = nullptr);
  TfrmMain(const std::string& start_folder, std::vector<Volume> volumes, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // The dialogs and opener the export uses; nullptr restores SaveDialog1.
  void SetExportUi(ExportUi* ui) { export_ui_ = ui; }
  // How scans read their files: the reader threads. Each file is inspected by the
  // load check's inspector, which reads the imports from the file it has open:
  // an inspector in `options` is not used (SetInspectionWrap wraps the check's).
  void SetScanOptions(ScanOptions options) { scan_options_ = std::move(options); }
  // What runs around each file's inspection and around the load check's Resolve;
  // tests hold a file or the check there as a hung mount would.
  using InspectionWrap = std::function<Inspector(Inspector inspect)>;
  void SetInspectionWrap(InspectionWrap wrap) { inspection_wrap_ = std::move(wrap); }
  void SetResolveWrap(LoadCheckRun::ResolveWrap wrap) { resolve_wrap_ = std::move(wrap); }
  const ResultTable& Table() const { return table_; }
  // From 检测 until the rows are in and the load check has filled 属性.
  bool Scanning() const { return scanning_; }

  // Reads the volumes now, on a reader thread, and follows mounts and unmounts
  // while the window lives (the first constructor does).
  void FollowMounts();

  // Offers these volumes in the drive selector, which keeps naming the current one.
  void SetVolumes(std::vector<Volume> volumes);

  // Reads the folder and its files again, as F5 does.
  void RefreshFolder();

  // The controls, each also findable by its object name.
  FileList* lsFile;
  DirectoryList* lsDir;
  QComboBox* cbDrive;
  ResultGrid* sgList;
  QPushButton* btnTest;
  QPushButton* btnStop;
  QLabel* labCount;
  QCheckBox* chkExe;
  QCheckBox* chkDll;
  QCheckBox* chkOther;
  QLabel* Label1;
  QPushButton* btnSave;
  SaveDialog* SaveDialog1;

  // The event handlers. Each may throw; the connections show what escapes.
  void cbDriveChange();
  void lsDirChange();
  void btnTestClick();
  void btnStopClick();
  void btnSaveClick();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // What the scan asks of the window at every entry.
  Switches CurrentSwitches() override;
  void SetProgress(int done, int total) override;

  void QueueDrain();
  void DrainScan();
  void CommitRow(int number, FileRow&& file);
  // Names the folder the grid's rows came from, in the header, once the shown
  // folder is another.
  void ShowRowsFolder();
  void FinishScan();
  // The load check: made with the scan, resolved when it ends, shown when resolved.
  Inspector StartLoadCheck();
  void ResolveLoadCheck(bool scan_stopped);
  void StopLoadCheck();
  void ShowLoadCheck(bool resolved);
  // The 属性 cells, tints and tooltips; gives the files that cannot load and
  // whether any file's check is incomplete.
  std::pair<int, bool> FillAttributes(const std::shared_ptr<const LoadCheck>& check);
  void SetCheckNote(std::string note);
  QString CountText() const;  // the progress, then the check's note
  void BuildControls();
  void ConnectHandlers();
  void SetScanning(bool scanning);
  void PushProgress();
  void ShowVolumeOf(const std::string& folder);
  void OpenStartFolder(const std::string& start_folder);
  void FileListReread();
  void FocusScanStarter();

  ResultTable table_;
  GridModel* grid_model_;
  std::vector<Volume> volumes_;
  ExportUi* export_ui_ = nullptr;
  ScanOptions scan_options_;
  std::unique_ptr<ScanRun> scan_run_;
  LoadCheckRun* load_check_ = nullptr;  // the last scan's, until the next one starts
  InspectionWrap inspection_wrap_;
  LoadCheckRun::ResolveWrap resolve_wrap_;
  std::string check_note_;  // after the progress in the count label
  bool check_cut_short_ = false;  // the scan or the check was stopped
  // Set when a drain is queued and not yet begun: by a reader when a row is
  // ready (under the engine's lock), or by a drain that ran out of time.
  std::atomic<bool> drain_queued_{false};
  bool scanning_ = false;
  bool folder_changed_ = false;  // the count label follows the file list from then on
  int progress_done_ = 0;
  int progress_total_ = 0;
  bool progress_pending_ = false;
  QElapsedTimer since_push_;
  // Drains the scan when a reader runs out of patience: that reader never says so.
  QTimer* give_up_timer_ = nullptr;
  // Lets the window be painted once a scan has gone on for a moment.
  QTimer* first_paint_timer_ = nullptr;
  void PaintAgain();
  bool paint_held_ = false;
  // Shows a wait's progress once the push interval allows.
  QTimer* push_timer_ = nullptr;
  std::string rows_folder_;  // the folder the last scan read, whose rows the table holds
  QPointer<QWidget> scan_starter_;  // had the focus when the scan began
};

}  // namespace torvane
