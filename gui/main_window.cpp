// The main window: folder choosers, command row and result grid, wired to the scan and the export.
#include "gui/main_window.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFont>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>

#include "gui/application.h"
#include "gui/directory_list.h"
#include "gui/drive_selector.h"
#include "gui/file_list.h"
#include "gui/grid_model.h"
#include "gui/result_grid.h"
#include "gui/save_dialog.h"

namespace torvane {

namespace {

constexpr int kClientWidth = 955;
constexpr int kClientHeight = 544;
// The grid keeps these distances to the right and bottom edges, the file list to the bottom.
constexpr int kGridRightGap = kClientWidth - (280 + 665);
constexpr int kBottomGap = kClientHeight - (48 + 481);
// The controls keep their designed places, so the window cannot be narrower than
// the command row; below this height the file list would show no row.
constexpr int kMinClientHeight = 360;

// A fast scan inspects a file in well under a millisecond; drawing the label and
// the grid after each one would cost many times the scan. The screen follows at
// this pace instead, while input is still processed after every file.
constexpr qint64 kPushIntervalMs = 100;

// A scan that ends this soon shows only its result: the window is not painted
// emptied and with its controls off in between, a flash that cost a short scan
// a sixth of its time. A longer scan is painted from then on.
constexpr int kFirstPaintMs = 50;

// The form's font is designed at 11 pixels; WenQuanYi Micro Hei's CJK glyphs need
// one more to stay legible. The drive selector is larger by design.
constexpr int kFormFontPixels = 12;
constexpr int kDriveFontPixels = 16;
const char* const kFontFamily = "WenQuanYi Micro Hei";

// After the progress in the count label: the load check runs, could not be
// finished (the scan or the check was stopped), or found files that cannot load.
const char* const kCheckingNote = "查依赖…";
const char* const kIncompleteNote = "依赖未查完";
const char* const kFailuresNote = "%d个有问题";

GridModel::LoadState LoadStateOf(const LoadResult& result) {
  if (result.HasFailure()) return GridModel::LoadState::kFailure;
  bool incomplete = result.incomplete;
  for (const LoadProblem& problem : result.problems) {
    if (problem.kind == ProblemKind::kIncomplete) {
      incomplete = true;
    } else {
      return GridModel::LoadState::kNote;
    }
  }
  return incomplete ? GridModel::LoadState::kIncomplete : GridModel::LoadState::kNone;
}

template <class Widget>
Widget* Make(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* widget = new Widget(parent);
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

// The working folder, or the empty text when the system cannot tell it (it was
// removed, or a parent cannot be read).
std::string WorkingFolder() {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::current_path(ec);
  return ec ? std::string() : folder.native();
}

}  // namespace

TfrmMain::TfrmMain(QWidget* parent) : TfrmMain(WorkingFolder(), {{"/", ""}}, parent) {
  FollowMounts();
}

void TfrmMain::FollowMounts() {
  auto* mounts = new VolumeFollower(this);
  connect(mounts, &VolumeFollower::read, this, [this, mounts](bool after_change) {
    Guarded([&] {
      SetVolumes(mounts->Volumes());
      // A mount or unmount on the shown folder replaces what it holds, which the
      // file-system watcher does not always tell.
      if (after_change) RefreshFolder();
    });
  });
}

TfrmMain::TfrmMain(const std::string& start_folder, std::vector<Volume> volumes, QWidget* parent)
    : QWidget(parent), volumes_(std::move(volumes)) {
  // One reader per core on a warm folder; more once reads wait on the device.
  scan_options_.adaptive = true;
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("TorvaneV2.0（检测32位或64位）"));
  QFont font(QString::fromLatin1(kFontFamily));
  font.setPixelSize(kFormFontPixels);
  setFont(font);

  grid_model_ = new GridModel(table_, this);
  BuildControls();
  give_up_timer_ = new QTimer(this);
  give_up_timer_->setSingleShot(true);
  connect(give_up_timer_, &QTimer::timeout, this, [this] { Guarded([this] { DrainScan(); }); });
  first_paint_timer_ = new QTimer(this);
  first_paint_timer_->setSingleShot(true);
  connect(first_paint_timer_, &QTimer::timeout, this, [this] { PaintAgain(); });
  push_timer_ = new QTimer(this);
  push_timer_->setSingleShot(true);
  connect(push_timer_, &QTimer::timeout, this, [this] {
    if (scanning_) PushProgress();
  });

  static_cast<DriveSelector*>(cbDrive)->SetVolumes(volumes_);
  // The three folder controls start in the start-up folder once it is found;
  // the count label stays empty until the first change of folder.
  OpenStartFolder(start_folder);
  ConnectHandlers();

  setMinimumSize(kClientWidth, kMinClientHeight);
  setAcceptDrops(true);
  setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter,
                                  QSize(kClientWidth, kClientHeight),
                                  screen()->availableGeometry()));
}

void TfrmMain::OpenStartFolder(const std::string& start_folder) {
  // Found and read on a reader thread: the window shows at once, even in a
  // folder that does not answer.
  lsFile->ShowLoading();
  connect(lsDir, &DirectoryList::started, this, [this, no_folder = start_folder.empty()](const QString& failure) {
    lsFile->ApplyFilePath(lsDir->Directory());
    ShowVolumeOf(lsDir->Directory());
    // Shown over the window by the display every other error uses.
    if (no_folder) {
      Application::ShowException(std::make_exception_ptr(std::system_error(
          std::make_error_code(std::errc::no_such_file_or_directory), "无法读取当前文件夹")));
    } else if (!failure.isEmpty()) {
      Application::ShowException(std::make_exception_ptr(std::runtime_error(failure.toStdString())));
    }
  });
  const std::string home = QFile::encodeName(QDir::homePath()).toStdString();
  lsDir->Start({start_folder, home, "/"});
  ShowVolumeOf(lsDir->Directory());
}

TfrmMain::~TfrmMain() {
  // The grid and its model read table_, which goes before QWidget deletes children.
  delete sgList;
  delete grid_model_;
}

void TfrmMain::BuildControls() {
  lsFile = Make<FileList>(this, "lsFile", 24, 256, 233, 273);
  lsDir = Make<DirectoryList>(this, "lsDir", 24, 48, 233, 185);
  cbDrive = Make<DriveSelector>(this, "cbDrive", 24, 16, 233, 26);
  QFont drive_font = font();
  drive_font.setPixelSize(kDriveFontPixels);
  cbDrive->setFont(drive_font);

  sgList = new ResultGrid(grid_model_, table_, this);
  sgList->setObjectName(QStringLiteral("sgList"));
  sgList->setGeometry(280, 48, 665, 481);

  btnTest = Make<QPushButton>(this, "btnTest", 280, 16, 73, 25);
  btnTest->setText(QStringLiteral("检测"));
  btnStop = Make<QPushButton>(this, "btnStop", 376, 16, 73, 25);
  btnStop->setText(QStringLiteral("停止"));
  labCount = Make<QLabel>(this, "labCount", 456, 21, 137, 17);
  chkDll = Make<QCheckBox>(this, "chkDll", 608, 16, 81, 17);
  chkDll->setText(QStringLiteral("Dll动态库"));
  chkDll->setChecked(true);
  chkExe = Make<QCheckBox>(this, "chkExe", 696, 16, 81, 17);
  chkExe->setText(QStringLiteral("EXE程序"));
  chkExe->setChecked(true);
  chkOther = Make<QCheckBox>(this, "chkOther", 776, 16, 73, 17);
  chkOther->setText(QStringLiteral("其它类型"));
  chkOther->setChecked(false);
  Label1 = Make<QLabel>(this, "Label1", 24, 240, 60, 13);
  Label1->setText(QStringLiteral("文件列表："));
  btnSave = Make<QPushButton>(this, "btnSave", 888, 16, 53, 23);
  btnSave->setText(QStringLiteral("导出"));
  // Return and keypad Enter press the button that has the focus, as Space does.
  for (QPushButton* button : {btnTest, btnStop, btnSave}) button->setAutoDefault(true);
  SaveDialog1 = new SaveDialog(this);
  SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));

  setTabOrder(lsFile, lsDir);
  setTabOrder(lsDir, cbDrive);
  setTabOrder(cbDrive, sgList);
  setTabOrder(sgList, btnTest);
  setTabOrder(btnTest, btnStop);
  setTabOrder(btnStop, chkExe);
  setTabOrder(chkExe, chkDll);
  setTabOrder(chkDll, chkOther);
  setTabOrder(chkOther, btnSave);
}

void TfrmMain::ConnectHandlers() {
  connect(cbDrive, &QComboBox::currentIndexChanged, this, [this] { Guarded([this] { cbDriveChange(); }); });
  connect(lsDir, &DirectoryList::changed, this, [this] { Guarded([this] { lsDirChange(); }); });
  connect(btnTest, &QPushButton::clicked, this, [this] { Guarded([this] { btnTestClick(); }); });
  connect(btnStop, &QPushButton::clicked, this, [this] { Guarded([this] { btnStopClick(); }); });
  connect(btnSave, &QPushButton::clicked, this, [this] { Guarded([this] { btnSaveClick(); }); });
  connect(lsFile, &FileList::reread, this, [this] { Guarded([this] { FileListReread(); }); });
  connect(lsFile, &FileList::listed, this, [this] {
    if (folder_changed_) labCount->setText(QString::number(lsFile->Count()));
  });
  // No scan of a list that is still being read.
  connect(lsFile, &FileList::loadingChanged, this,
          [this](bool loading) { btnTest->setEnabled(!scanning_ && !loading); });
  btnTest->setEnabled(!lsFile->Loading());  // the start folder is still being read
  auto* refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
  connect(refresh, &QShortcut::activated, this, [this] { Guarded([this] { RefreshFolder(); }); });
}

void TfrmMain::SetVolumes(std::vector<Volume> volumes) {
  volumes_ = std::move(volumes);
  static_cast<DriveSelector*>(cbDrive)->SetVolumes(volumes_);
  ShowVolumeOf(lsDir->Directory());
}

void TfrmMain::RefreshFolder() {
  if (scanning_) return;
  const std::string before = lsDir->Directory();
  lsDir->Refresh();  // on a move to a parent, lsDirChange has read the new folder
  if (lsDir->Directory() == before) lsFile->Reread();
}

void TfrmMain::FileListReread() {
  labCount->setText(QString::number(lsFile->Count()));
  // The folder itself went away: the lists move to what is left of its path.
  if (!lsFile->FolderReadable()) lsDir->Refresh();
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (!scanning_ && !urls.isEmpty() && urls.front().isLocalFile()) event->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (scanning_ || urls.isEmpty() || !urls.front().isLocalFile()) return;
  event->acceptProposedAction();
  // As if the folder had been opened in the directory list; a file opens its folder.
  const std::string folder = QFile::encodeName(urls.front().toLocalFile()).toStdString();
  Guarded([&] { lsDir->SetDirectory(folder); });
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
  // The grid follows all four edges, the file list the bottom one; the rest stay.
  sgList->setGeometry(280, 48, width() - 280 - kGridRightGap, height() - 48 - kBottomGap);
  lsFile->setGeometry(24, 256, 233, height() - 256 - kBottomGap);
  QWidget::resizeEvent(event);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  // A reader stuck on a file, or a check stuck on a library, must not keep the
  // window open.
  if (scan_run_ != nullptr) FinishScan();
  StopLoadCheck();
  QWidget::closeEvent(event);
}

void TfrmMain::ShowVolumeOf(const std::string& folder) {
  const int index = cbDrive->findData(QByteArray::fromStdString(VolumeOf(folder, volumes_)));
  const QSignalBlocker quiet(cbDrive);
  cbDrive->setCurrentIndex(index);
}

void TfrmMain::cbDriveChange() {
  const std::string drive = cbDrive->currentData().toByteArray().toStdString();
  if (drive.empty() || drive == VolumeOf(lsDir->Directory(), volumes_)) return;
  try {
    lsDir->SetDirectory(drive);
  } catch (...) {
    // The list stayed where it was; so does the selector.
    ShowVolumeOf(lsDir->Directory());
    throw;
  }
}

void TfrmMain::lsDirChange() {
  folder_changed_ = true;
  lsFile->ApplyFilePath(lsDir->Directory());
  labCount->setText(lsFile->Loading() ? QString() : QString::number(lsFile->Count()));
  ShowRowsFolder();
  // The directory list can walk onto another volume, which a drive letter cannot:
  // the selector then names the volume the list is on.
  ShowVolumeOf(lsDir->Directory());
}

void TfrmMain::btnTestClick() {
  // The button is disabled during a scan and while the file list is read; a call
  // from elsewhere must not start a second scan over the first, nor one of a
  // list not yet known.
  if (scanning_ || lsFile->Loading()) return;
  SetScanning(true);
  try {
    ScanOptions options = scan_options_;
    options.inspector = StartLoadCheck();
    options.on_given_up = load_check_->MakeGiveUp();
    // Readers say when a row is ready; the rows are committed here, on the
    // window's thread, between other events, so that no file is ever read here.
    scan_run_ = std::make_unique<ScanRun>(
        ScanList{lsFile->Directory(), UniqueFd(), lsFile->Names()},
        static_cast<ScanHost&>(*this),
        [this](int number, FileRow&& file) { CommitRow(number, std::move(file)); },
        std::move(options),
        // On a reader thread, under the engine's lock: only queues a drain. Never
        // called once scan_run_ is destroyed, so `this` outlives every call.
        [this] { QueueDrain(); });
    grid_model_->ClearDetails();
    table_.SetUpForScan(scan_run_->Count());
    rows_folder_ = lsFile->Directory();
    ShowRowsFolder();
  } catch (const std::system_error& error) {
    FinishScan();
    throw std::system_error(error.code(), "无法开始检测");
  } catch (...) {
    FinishScan();
    throw;
  }
  DrainScan();
}

void TfrmMain::CommitRow(int number, FileRow&& file) {
  std::string unanswered = UnansweredText(file.unanswered, scan_options_.patience);
  // Before the cells, whose change announces the row.
  grid_model_->SetRowDetails(number, unanswered.empty() ? DetailsText(file) : unanswered,
                             std::move(file.identity_text));
  auto cells = RowCells(number, std::move(file));
  if (unanswered.empty()) {
    table_.SetRowCells(number, cells);
    return;
  }
  // A file that did not answer is told where the window tells what stands in a
  // file's way: tinted, in its 属性 cell and under its name.
  grid_model_->SetRowLoad(number, GridModel::LoadState::kNote);
  std::array<std::string, 8> with_reason;
  std::move(cells.begin(), cells.end(), with_reason.begin());
  with_reason.back() = std::move(unanswered);
  table_.SetRowCells(number, with_reason);
}

void TfrmMain::ShowRowsFolder() {
  const std::string shown = lsDir->Directory();
  grid_model_->SetRowsFolder(QFile::decodeName(QByteArray::fromStdString(rows_folder_)),
                             !rows_folder_.empty() && rows_folder_ != shown);
}

void TfrmMain::QueueDrain() {
  if (!drain_queued_.exchange(true)) {
    QMetaObject::invokeMethod(this, &TfrmMain::DrainScan, Qt::QueuedConnection);
  }
}

void TfrmMain::DrainScan() {
  drain_queued_ = false;
  if (!scan_run_) return;
  // A slice of commits at a time keeps input flowing between slices; within one,
  // a row that is a moment late is waited for rather than announced by an event.
  constexpr auto kSlice = std::chrono::milliseconds(20);
  switch (scan_run_->Pump(kSlice)) {
    case ScanRun::Pumped::kFinished:
      // The scan goes on until the check has filled 属性.
      scan_run_.reset();
      ResolveLoadCheck(false);
      break;
    case ScanRun::Pumped::kBudgetSpent:
      QueueDrain();
      break;
    case ScanRun::Pumped::kWaiting: {
      // The reader that finishes the next row queues the next drain; one that
      // runs out of patience never will, so the timer does by then.
      const ScanEngine::Patience until = scan_run_->UntilGiveUp();
      if (until != ScanEngine::kForever) {
        give_up_timer_->start(
            std::chrono::ceil<std::chrono::milliseconds>(until) + std::chrono::milliseconds(1));
      }
      // What waits is shown as it stands, the label and the grid at the same
      // row, within a push interval: most waits last only until the next run
      // of rows, and a long scan waits once a run; a paint at each would
      // follow the readers' pace instead of the screen's.
      if (!since_push_.isValid() || since_push_.elapsed() >= kPushIntervalMs) {
        PushProgress();
      } else if (!push_timer_->isActive()) {
        push_timer_->start(static_cast<int>(kPushIntervalMs - since_push_.elapsed()));
      }
      break;
    }
  }
}

void TfrmMain::FinishScan() {
  give_up_timer_->stop();
  scan_run_.reset();
  SetScanning(false);
}

void TfrmMain::btnStopClick() {
  if (!scanning_) return;
  if (scan_run_ == nullptr) {
    StopLoadCheck();
    return;
  }
  // The run goes at once, before the next commit: what was committed stays, and a
  // reader still inside a file that does not answer is left behind with its row.
  // The check then tells what the rows read so far can tell.
  FinishScan();
  ResolveLoadCheck(true);
}

Inspector TfrmMain::StartLoadCheck() {
  // The last check is dropped, running or not: its thread, if still inside a read,
  // is left behind and its answers go nowhere.
  // The grid's tooltips hold the check too: let go of them first, so that the
  // run frees it aside.
  grid_model_->ClearLoad();
  delete load_check_;
  load_check_ = nullptr;
  check_note_.clear();
  check_cut_short_ = false;
  LoadCheckOptions options;
  options.folder = lsFile->Directory();
  load_check_ = new LoadCheckRun(std::move(options), this);
  connect(load_check_, &LoadCheckRun::finished, this,
          [this](bool resolved) { Guarded([this, resolved] { ShowLoadCheck(resolved); }); });
  // Who made each image, its signature's names and its protections, for the
  // tooltip and the workbook: read from the blocks the scan reads anyway. A
  // signature's digest would need the whole file, which the window does not read.
  IdentityRequest identity;
  identity.read = true;
  Inspector inspect = [check = load_check_->MakeInspector(std::move(identity))](
                          int folder_fd, const std::string& name, std::string_view below) {
    // The tooltip's text is made here, on the reader thread, and the facts it
    // was made from are let go of here too: the window keeps the text alone,
    // and its own thread has every row to commit.
    FileRow row = check(folder_fd, name, below);
    if (row.identity) {
      row.identity_text = IdentityText(*row.identity);
      row.identity.reset();
    }
    return row;
  };
  return inspection_wrap_ ? inspection_wrap_(std::move(inspect)) : inspect;
}

void TfrmMain::ResolveLoadCheck(bool scan_stopped) {
  check_cut_short_ = scan_stopped;
  // After a stop the count stays as the stop left it until the check has answered.
  if (scanning_) SetCheckNote(kCheckingNote);
  try {
    load_check_->Resolve(scan_stopped, resolve_wrap_);
  } catch (...) {
    check_cut_short_ = true;
    SetCheckNote(kIncompleteNote);
    if (scanning_) SetScanning(false);
    throw;
  }
}

void TfrmMain::StopLoadCheck() {
  if (load_check_ == nullptr || !load_check_->Running()) return;
  // A check inside a read that does not answer may never finish: the window does
  // not wait for it. Should it still answer, its rows are shown then.
  load_check_->Stop();
  check_cut_short_ = true;
  SetCheckNote(kIncompleteNote);
  if (scanning_) SetScanning(false);
}

void TfrmMain::ShowLoadCheck(bool resolved) {
  int failures = 0;
  bool incomplete = check_cut_short_ || !resolved;
  if (resolved) {
    const auto [failed, cut] = FillAttributes(load_check_->Check());
    failures = failed;
    incomplete = incomplete || cut;
  }
  std::string note;
  if (incomplete) {
    note = kIncompleteNote;
  } else if (failures > 0) {
    note = QString::asprintf(kFailuresNote, failures).toStdString();
  }
  // A check that answers long after a stop may find the label counting another
  // folder's files by then; that count stays.
  if (scanning_ || labCount->text() == CountText()) SetCheckNote(std::move(note));
  if (scanning_) SetScanning(false);
}

std::pair<int, bool> TfrmMain::FillAttributes(const std::shared_ptr<const LoadCheck>& check) {
  const int name_column = table_.FixedCols() + GridModel::kNameColumn;
  const int attribute_column = table_.FixedCols() + GridModel::kAttributeColumn;
  int failures = 0;
  bool incomplete = false;
  // One announcement for all the rows, however many have problems.
  grid_model_->SetDeferred(true);
  for (int row = table_.FixedRows(); row < table_.RowCount(); ++row) {
    const std::string& name = table_.Cell(name_column, row);
    if (name.empty()) break;  // the scan fills its rows from the top without gaps
    // A row without problems keeps its cell empty, so that the table and its
    // export are what they were before the check.
    const LoadResult* result = check->Problems(name);
    if (result == nullptr) continue;
    const GridModel::LoadState state = LoadStateOf(*result);
    failures += state == GridModel::LoadState::kFailure ? 1 : 0;
    incomplete = incomplete || result->incomplete;
    if (state == GridModel::LoadState::kNone) continue;
    grid_model_->SetRowLoad(row, state);  // before the text, whose change announces the row
    table_.SetCell(attribute_column, row, AttributeText(*result));
  }
  grid_model_->SetLoadNotes([check](const std::string& name) { return LoadToolTip(*check, name); });
  grid_model_->SetDeferred(false);
  return {failures, incomplete};
}

void TfrmMain::SetCheckNote(std::string note) {
  check_note_ = std::move(note);
  progress_pending_ = true;
  PushProgress();
}

QString TfrmMain::CountText() const {
  QString text = QStringLiteral("%1/%2").arg(progress_done_).arg(progress_total_);
  if (!check_note_.empty()) text += QLatin1Char(' ') + QString::fromStdString(check_note_);
  return text;
}

void TfrmMain::btnSaveClick() {
  std::optional<std::string> written;
  try {
    // The folder line names the folder the rows came from, whatever is shown now.
    written = ExportTable(table_, rows_folder_.empty() ? lsFile->Directory() : rows_folder_,
                          export_ui_ != nullptr ? *export_ui_ : *SaveDialog1,
                          [this] { return grid_model_->WorkbookDetails(); });
  } catch (const ExportError& error) {
    // The window words the failure in Chinese; the core's text stays English for
    // the command line. It still escapes to the exception display.
    throw std::runtime_error(ExportFailureText(error));
  }
  if (written) SaveDialog1->RememberExport(*written);
}

void TfrmMain::PaintAgain() {
  if (!paint_held_) return;
  paint_held_ = false;
  for (QWidget* part : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) part->setUpdatesEnabled(true);
}

void TfrmMain::SetScanning(bool scanning) {
  if (scanning) scan_starter_ = QApplication::focusWidget();
  if (scanning && isVisible()) {
    // The window's parts, not the window: a window that is not updated is
    // not asked to paint again once it may.
    for (QWidget* part : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) part->setUpdatesEnabled(false);
    paint_held_ = true;
    first_paint_timer_->start(kFirstPaintMs);
  } else if (!scanning) {
    first_paint_timer_->stop();
    PaintAgain();
  }
  scanning_ = scanning;
  // No scan inside a scan, no export of a half-filled table, and no change of the
  // folder or list that the scan is reading.
  for (QWidget* control : {static_cast<QWidget*>(btnTest), static_cast<QWidget*>(btnSave),
                           static_cast<QWidget*>(cbDrive), static_cast<QWidget*>(lsDir),
                           static_cast<QWidget*>(lsFile)}) {
    control->setEnabled(!scanning);
  }
  grid_model_->SetDeferred(scanning);
  if (scanning) {
    progress_pending_ = false;
    since_push_.invalidate();
    sgList->ResetForScan();
  } else {
    PushProgress();
    FocusScanStarter();
  }
  // The scan reads the list as it was when it began; changes seen meanwhile are
  // read once it has ended.
  lsFile->SetWatching(!scanning);
}

void TfrmMain::FocusScanStarter() {
  // Disabling the scan button moved the focus on to the stop button; a second
  // press of Space or Return should scan again, not stop nothing.
  QWidget* const starter = scan_starter_.data();
  scan_starter_ = nullptr;
  if (starter != nullptr && starter->isEnabled()) starter->setFocus(Qt::OtherFocusReason);
}

void TfrmMain::PushProgress() {
  push_timer_->stop();
  grid_model_->Flush();
  if (progress_pending_) labCount->setText(CountText());
  progress_pending_ = false;
  since_push_.start();
}

Switches TfrmMain::CurrentSwitches() {
  return Switches{chkDll->isChecked(), chkExe->isChecked(), chkOther->isChecked()};
}

void TfrmMain::SetProgress(int done, int total) {
  progress_done_ = done;
  progress_total_ = total;
  progress_pending_ = true;
  if (!since_push_.isValid() || since_push_.elapsed() >= kPushIntervalMs) PushProgress();
}

}  // namespace torvane
