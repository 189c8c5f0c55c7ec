// Tests that drive the real main window: start-up, folders, scan, stop, export, exceptions.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "core/export/export_file.h"
#include "core/scan/folder_listing.h"
#include "gui/application.h"
#include "gui/directory_list.h"
#include "gui/file_list.h"
#include "gui/main_window.h"
#include "gui/result_grid.h"
#include "window_helpers.h"

using torvane::TfrmMain;
using torvane::test::Gate;
using torvane::test::ScanToEnd;
using torvane::test::Settled;
namespace fs = std::filesystem;
using torvane::test::WriteImage;

namespace {

// Written in binary mode, so line ends and non-ASCII bytes land as given. The temporary stream is
// destroyed at the end of the statement, which closes the file: its bytes can be read back as soon
// as this returns.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, the same as an empty file, so a missing
// export shows up as a failed comparison. Opening without the text flag leaves "\r\n" untouched
// for byte comparisons.
std::string ReadAll(const fs::path& path) {
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}

// The table counts its header row and number column, so the first scanned file is Cell(1, 1). The
// grid's model starts after both: the same cell is index(0, 0) there.
QString Cell(const TfrmMain& window, int column, int row) {
  return QString::fromStdString(window.Table().Cell(column, row));
}

// Answers the export's dialogs from a script and records what was asked.
class ScriptedExportUi : public torvane::ExportUi {
 public:
  // Left unset, it plays a user who cancels the save dialog.
  std::optional<std::string> chosen_path;
  bool overwrite_answer = true;
  std::string preset;
  // These three lists only grow, so the checks on their sizes need a fresh object for each export.
  std::vector<std::string> filters;
  std::vector<std::string> questions;
  std::vector<std::string> opened;

  std::optional<torvane::SaveChoice> AskSavePath(
      const std::string& preset_name, std::span<const torvane::FileFilter> offered) override {
    preset = preset_name;
    for (const auto& filter : offered) filters.emplace_back(filter.label);
    if (!chosen_path) return std::nullopt;
    // Index 0 picks the first filter offered, the .xls one, which is why a chosen "report" ends up
    // as "report.xls".
    return torvane::SaveChoice{*chosen_path, 0};
  }
  bool AskOverwrite(const std::string& question, std::string_view caption) override {
    // Caption and question are joined as "caption|question", so one comparison covers both.
    questions.push_back(std::string(caption) + "|" + question);
    return overwrite_answer;
  }
  void OpenWithDesktop(const std::string& path, torvane::ExportFormat) override {
    opened.push_back(path);
  }
  // A fixed clock makes the export repeatable: the proposed name carries 2026-12-15, and a test
  // can rebuild the expected text with the same time.
  torvane::LocalTime Now() override { return {2026, 12, 15, 9, 5, 7}; }
};

}  // namespace

// Qt Test runs the private slots in order, with init() and cleanup() around each data row, so a
// window or a changed folder never carries over to the next row. A slot ending in _data supplies
// the rows for the slot of the same name. The tests rely on the fixture of the base class: scan_
// with a.dll, b.EXE, notes.txt and the folder sub, other_ as a second volume, both below root_,
// and shown_ with the messages displayed so far.
class WindowTest : public torvane::test::WindowSuite {
  Q_OBJECT
 private Q_SLOTS:
  void init();
  void cleanup();

  void startUpState();
  void controlsAtTheirPlaces_data();
  void controlsAtTheirPlaces();
  void gridAndFileListFollowResize();
  void tabOrder();
  void folderChanges_data();
  void folderChanges();
  void driveChanges();
  void scanFillsRows_data();
  void scanFillsRows();
  void stopAndClose_data();
  void stopAndClose();
  void controlsDisabledDuringScan();
  void scanWithManyReaders();
  void exportThroughDialogs_data();
  void exportThroughDialogs();
  void exportNamesTheScannedFolder();
  void handlerExceptionsReachTheDisplay_data();
  void handlerExceptionsReachTheDisplay();
  void eventExceptionsReachTheDisplay_data();
  void eventExceptionsReachTheDisplay();
  void fullStopRule_data();
  void fullStopRule();

 private:
  std::unique_ptr<TfrmMain> MakeWindow(const fs::path& start);

};

// A failed check here makes Qt Test skip the test function for that row, so no test runs on a
// half-built fixture.
void WindowTest::init() { QVERIFY(SetUp()); }

void WindowTest::cleanup() { TearDown(); }

// Null means that the folder was not read within qWaitFor's default timeout. QVERIFY cannot be
// used here, because it leaves the function with a plain return and this one has a value to
// return.
std::unique_ptr<TfrmMain> WindowTest::MakeWindow(const fs::path& start) {
  auto window = std::make_unique<TfrmMain>(start.string(), Volumes());
  // The folder is read on reader threads; the tests start from it read.
  if (!QTest::qWaitFor([&] { return Settled(*window); })) return nullptr;
  return window;
}

void WindowTest::startUpState() {
  auto w = MakeWindow(scan_);
  QVERIFY(w);
  QCOMPARE(w->windowTitle(), QStringLiteral("TorvaneV2.0（检测32位或64位）"));
  QCOMPARE(w->btnTest->text(), QStringLiteral("检测"));
  QCOMPARE(w->btnStop->text(), QStringLiteral("停止"));
  QCOMPARE(w->btnSave->text(), QStringLiteral("导出"));
  QCOMPARE(w->Label1->text(), QStringLiteral("文件列表："));
  QCOMPARE(w->chkDll->text(), QStringLiteral("Dll动态库"));
  QCOMPARE(w->chkExe->text(), QStringLiteral("EXE程序"));
  QCOMPARE(w->chkOther->text(), QStringLiteral("其它类型"));
  QVERIFY(w->chkDll->isChecked());
  QVERIFY(w->chkExe->isChecked());
  QVERIFY(!w->chkOther->isChecked());

  // The file list already shows the folder; the count waits for the first change.
  QCOMPARE(w->labCount->text(), QString());
  // Three files and not four entries: the folder sub belongs to the directory list.
  QCOMPARE(w->lsFile->Count(), 3);
  QCOMPARE(w->lsFile->model()->index(0, 0).data().toString(), QStringLiteral("a.dll"));
  QCOMPARE(QString::fromStdString(w->lsDir->Directory()), QString::fromStdString(scan_.string()));
  QCOMPARE(w->cbDrive->currentText(), QStringLiteral("/"));

  // Before a scan the table is 5 by 5 with its header row and number column, which leaves the 4 by
  // 4 cells the model shows.
  QCOMPARE(w->Table().ColCount(), 5);
  QCOMPARE(w->Table().RowCount(), 5);
  QCOMPARE(w->sgList->model()->rowCount(), 4);
  QCOMPARE(w->sgList->model()->columnCount(), 4);
  QCOMPARE(w->size(), QSize(955, 544));
}

void WindowTest::controlsAtTheirPlaces_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("geometry");
  QTest::newRow("cbDrive") << "cbDrive" << QRect(24, 16, 233, 26);
  QTest::newRow("lsDir") << "lsDir" << QRect(24, 48, 233, 185);
  QTest::newRow("Label1") << "Label1" << QRect(24, 240, 60, 13);
  QTest::newRow("lsFile") << "lsFile" << QRect(24, 256, 233, 273);
  QTest::newRow("btnTest") << "btnTest" << QRect(280, 16, 73, 25);
  QTest::newRow("btnStop") << "btnStop" << QRect(376, 16, 73, 25);
  QTest::newRow("labCount") << "labCount" << QRect(456, 21, 137, 17);
  QTest::newRow("chkDll") << "chkDll" << QRect(608, 16, 81, 17);
  QTest::newRow("chkExe") << "chkExe" << QRect(696, 16, 81, 17);
  QTest::newRow("chkOther") << "chkOther" << QRect(776, 16, 73, 17);
  QTest::newRow("btnSave") << "btnSave" << QRect(888, 16, 53, 23);
  QTest::newRow("sgList") << "sgList" << QRect(280, 48, 665, 481);
}

void WindowTest::controlsAtTheirPlaces() {
  QFETCH(QString, name);
  QFETCH(QRect, geometry);
  auto w = MakeWindow(scan_);
  QVERIFY(w);
  w->show();
  // The lookup goes by object name, so this also pins that the controls carry the names used in
  // the rows.
  const auto* control = w->findChild<QWidget*>(name);
  QVERIFY(control != nullptr);
  QCOMPARE(control->geometry(), geometry);
}

void WindowTest::gridAndFileListFollowResize() {
  auto w = MakeWindow(scan_);
  QVERIFY(w);
  w->show();
  // This is 200 wider and 100 taller than the start size of 955 by 544. The grid takes both (665 +
  // 200 = 865, 481 + 100 = 581), the file list only the height (273 + 100 = 373), and the
  // directory list and the export button stay put.
  w->resize(1155, 644);
  QCOMPARE(w->sgList->geometry(), QRect(280, 48, 865, 581));
  QCOMPARE(w->lsFile->geometry(), QRect(24, 256, 233, 373));
  QCOMPARE(w->lsDir->geometry(), QRect(24, 48, 233, 185));
  QCOMPARE(w->btnSave->geometry(), QRect(888, 16, 53, 23));
}

void WindowTest::tabOrder() {
  auto w = MakeWindow(scan_);
  QVERIFY(w);
  const QStringList expected = {"lsFile", "lsDir",  "cbDrive",  "sgList",  "btnTest",
                                "btnStop", "chkExe", "chkDll", "chkOther", "btnSave"};
  QStringList order;
  QWidget* widget = w->lsFile;
  // The focus chain is a ring, so the walk ends when it is back at the file list. It also passes
  // through inner widgets such as viewports, which is why names outside the expected list are
  // skipped.
  do {
    if (expected.contains(widget->objectName()) && !order.contains(widget->objectName())) {
      order << widget->objectName();
    }
    widget = widget->nextInFocusChain();
  } while (widget != w->lsFile);
  QCOMPARE(order, expected);
}

void WindowTest::folderChanges_data() {
  QTest::addColumn<QString>("how");  // double-click, enter, click
  // An empty folder column stands for the parent of root_, whose count is worked out at run time.
  // With a folder given, an empty count means that the label must stay blank and the file list
  // must keep its 3 files.
  QTest::addColumn<QString>("row");  // the name of the row acted on
  QTest::addColumn<QString>("folder");
  QTest::addColumn<QString>("count");
  QTest::newRow("double-click opens a sub-folder of hidden files")
      << "double-click" << "sub" << "scan/sub" << "0";
  QTest::newRow("Enter opens a parent") << "enter" << QFileInfo(QDir::tempPath()).fileName()
                                        << "" << "";
  QTest::newRow("single click only highlights") << "click" << "sub" << "scan" << "";
  QTest::newRow("opening the current folder changes nothing") << "enter" << "scan" << "scan" << "";
}

void WindowTest::folderChanges() {
  QFETCH(QString, how);
  QFETCH(QString, row);
  QFETCH(QString, folder);
  QFETCH(QString, count);
  auto w = MakeWindow(scan_);
  QVERIFY(w);
  w->show();
  // The mouse events below are aimed at positions inside the list, which needs a window that is
  // really on screen.
  QVERIFY(QTest::qWaitForWindowExposed(w.get()));
  const QList<QListWidgetItem*> rows = w->lsDir->findItems(row, Qt::MatchExactly);
  QVERIFY(!rows.isEmpty());
  // The folders of the path are rows too, so one name can occur more than once; the last match is
  // the one acted on.
  QListWidgetItem* item = rows.last();
  if (folder.isEmpty()) {
    // The temporary folder's parent row: whatever it holds, the count follows it.
    folder = QString::fromStdString(root_.parent_path().string());
    // The parent is the machine's own temporary folder, so no fixed number would do. The count
    // comes from the core listing function, which does not go through the window.
    count = QString::number(
        static_cast<int>(torvane::ListFolder(folder.toStdString()).names.size()));
  } else {
    folder = QString::fromStdString((root_ / folder.toStdString()).string());
  }
  const QPoint at = w->lsDir->visualItemRect(item).center();
  if (how == QLatin1String("double-click")) {
    // A real double-click: the first press and release, then the second press.
    QTest::mouseClick(w->lsDir->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(w->lsDir->viewport(), Qt::LeftButton, {}, at);
  } else if (how == QLatin1String("click")) {
    QTest::mouseClick(w->lsDir->viewport(), Qt::LeftButton, {}, at);
  } else {
    // Return acts on the current row, so the row has to be made current first; the mouse cases get
    // there by their position.
    w->lsDir->setCurrentItem(item);
    QTest::keyClick(w->lsDir, Qt::Key_Return);
  }
  // The directory list must name the new folder as soon as the input has been handled. The file
  // list's contents come later from a reader thread, so they are checked only after the window has
  // settled.
  QCOMPARE(QString::fromStdString(w->lsDir->Directory()), folder);
  QTRY_VERIFY(Settled(*w));
  QCOMPARE(QString::fromStdString(w->lsFile->Directory()), folder);
  QCOMPARE(w->labCount->text(), count);
  QCOMPARE(w->lsFile->Count(), count.isEmpty() ? 3 : count.toInt());
  QVERIFY(shown_.empty());
}

void WindowTest::driveChanges() {
  auto w = MakeWindow(scan_);
  QVERIFY(w);
  // Entries read "path [LABEL]", and findText gives -1 when there is none.
  const int other = w->cbDrive->findText(QString::fromStdString(other_.string()) +
                                         QStringLiteral(" [OTHER]"));
  QVERIFY(other >= 0);

  // Another volume: the directory list moves to its root, and the rest follows.
  w->cbDrive->setCurrentIndex(other);
  // Both lists have switched folder before anything is awaited; only the count needs the finished
  // reading.
  QCOMPARE(w->lsDir->Directory(), other_.string());
  QCOMPARE(w->lsFile->Directory(), other_.string());
  QTRY_VERIFY(Settled(*w));
  QCOMPARE(w->labCount->text(), QStringLiteral("1"));

  // The same volume: nothing changes, not even the count label.
  w->lsDir->OpenRow(w->lsDir->row(w->lsDir->findItems(QStringLiteral("inner"), Qt::MatchExactly)[0]));
  QTRY_VERIFY(Settled(*w));
  QCOMPARE(w->labCount->text(), QStringLiteral("0"));
  // The label is blanked so that a rewrite would show: a needless reading of the folder would put
  // "0" back. The handler is then called directly, because choosing the entry that is already
  // current sends no signal.
  w->labCount->clear();
  w->cbDriveChange();
  QCOMPARE(w->lsDir->Directory(), (other_ / "inner").string());
  QCOMPARE(w->labCount->text(), QString());
  QVERIFY(shown_.empty());
}

void WindowTest::scanFillsRows_data() {
  QTest::addColumn<bool>("dll");
  QTest::addColumn<bool>("exe");
  QTest::addColumn<bool>("other");
  QTest::addColumn<QStringList>("names");
  QTest::addColumn<QStringList>("kinds");
  // The names are those of the rows that must appear, from the top. The kinds go with them, and a
  // file that is no image has an empty kind.
  QTest::newRow("default switches") << true << true << false
                                    << QStringList{"a.dll", "b.EXE"} << QStringList{"32位", "64位"};
  QTest::newRow("other files only") << false << false << true << QStringList{"notes.txt"}
                                    << QStringList{""};
  QTest::newRow("all switches off still counts through")
      << false << false << false << QStringList{} << QStringList{};
  QTest::newRow("everything") << true << true << true
                              << QStringList{"a.dll", "b.EXE", "notes.txt"}
                              << QStringList{"32位", "64位", ""};
}

void WindowTest::scanFillsRows() {
  QFETCH(bool, dll);
  QFETCH(bool, exe);
  QFETCH(bool, other);
  QFETCH(QStringList, names);
  QFETCH(QStringList, kinds);
  auto w = MakeWindow(scan_);
  QVERIFY(w);
  w->show();
  w->chkDll->setChecked(dll);
  w->chkExe->setChecked(exe);
  w->chkOther->setChecked(other);
  // Every notification the scan's deferred updates send must keep the model sound.
  QAbstractItemModelTester tester(w->sgList->model(),
                                  QAbstractItemModelTester::FailureReportingMode::QtTest);
  ScanToEnd(*w);

  // The count covers all files of the folder, whatever the switches say: with only the other files
  // wanted, one row appears and the label still ends at 3/3.
  QCOMPARE(w->labCount->text(), QStringLiteral("3/3"));
  // Five rows are the header, one for each of the 3 files and a spare one. Eight columns are the
  // row number and 7 columns of data.
  QCOMPARE(w->Table().RowCount(), 5);
  QCOMPARE(w->Table().ColCount(), 8);
  QCOMPARE(w->sgList->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("文件名"));
  // Rows are filled from the top without gaps and numbered by their place in the grid. With only
  // other files wanted, notes.txt is the folder's third file but stands in row 0 with number 1,
  // and the two rows below have neither text nor number.
  for (int i = 0; i < 3; ++i) {
    const QModelIndex name = w->sgList->model()->index(i, 0);
    QCOMPARE(name.data().toString(), i < names.size() ? names[i] : QString());
    QCOMPARE(w->sgList->model()->index(i, 1).data().toString(),
             i < kinds.size() ? kinds[i] : QString());
    QCOMPARE(w->sgList->model()->headerData(i, Qt::Vertical).toString(),
             i < names.size() ? QString::number(i + 1) : QString());
  }
  QCOMPARE(Cell(*w, 1, 4), QString());  // the extra last row stays empty
}

void WindowTest::stopAndClose_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<QString>("progress");
  QTest::addColumn<int>("rows");
  QTest::addColumn<bool>("visible");
  // Two rows although the count reaches 3/3: notes.txt is counted, but its switch is off by
  // default.
  QTest::newRow("stop before the scan is discarded") << "stop-before" << "3/3" << 2 << true;
  QTest::newRow("stop while a file does not answer") << "stop-during" << "1/3" << 1 << true;
  QTest::newRow("closing while a file does not answer") << "close-during" << "1/3" << 1 << false;
}

void WindowTest::stopAndClose() {
  QFETCH(QString, action);
  QFETCH(QString, progress);
  QFETCH(int, rows);
  QFETCH(bool, visible);
  auto w = MakeWindow(scan_);
  QVERIFY(w);
  w->show();
  // b.EXE never answers unless the gate opens.
  const auto gate = std::make_shared<Gate>();
  w->SetInspectionWrap(Gate::Holding(gate, action == QLatin1String("stop-before") ? "" : "b.EXE"));
  // A stop with no scan running must leave no mark, or the scan started next would end early and
  // miss b.EXE.
  if (action == QLatin1String("stop-before")) QTest::mouseClick(w->btnStop, Qt::LeftButton);
  QTest::mouseClick(w->btnTest, Qt::LeftButton);
  if (action != QLatin1String("stop-before")) {
    // The click has returned while a file still blocks: the window goes on
    // taking input and painting progress.
    QTRY_COMPARE(w->labCount->text(), QStringLiteral("1/3"));
    QVERIFY(w->Scanning());
    QTest::mouseClick(w->chkOther, Qt::LeftButton);
    QVERIFY(w->chkOther->isChecked());
    if (action == QLatin1String("stop-during")) QTest::mouseClick(w->btnStop, Qt::LeftButton);
    if (action == QLatin1String("close-during")) w->close();
  } else {
    QTRY_VERIFY(!w->Scanning());
  }

  // Checked without waiting: stop and close end the scan at once, even though a reader is still
  // blocked on b.EXE.
  QVERIFY(!w->Scanning());
  QCOMPARE(w->labCount->text(), progress);
  QCOMPARE(Cell(*w, 1, 1), QStringLiteral("a.dll"));
  QCOMPARE(Cell(*w, 1, 2), rows >= 2 ? QStringLiteral("b.EXE") : QString());
  QCOMPARE(w->isVisible(), visible);
  // The reader left behind finishes on its own, and its row goes nowhere.
  gate->Open();
  // qWait keeps the event loop running, so a late row from the released reader would be delivered
  // now and show in the next check.
  QTest::qWait(20);
  QCOMPARE(Cell(*w, 1, 2), rows >= 2 ? QStringLiteral("b.EXE") : QString());
}

void WindowTest::controlsDisabledDuringScan() {
  auto w = MakeWindow(scan_);
  QVERIFY(w);
  w->show();
  const auto gate = std::make_shared<Gate>();
  w->SetInspectionWrap(Gate::Holding(gate, "b.EXE"));
  QWidget* const folder_and_commands[] = {w->btnTest, w->btnSave, w->cbDrive, w->lsDir, w->lsFile};
  QTest::mouseClick(w->btnTest, Qt::LeftButton);
  QTRY_COMPARE(w->labCount->text(), QStringLiteral("1/3"));

  QVERIFY(w->Scanning());
  // Names are collected instead of checking one control at a time, so a failure prints which
  // controls were left enabled.
  QStringList enabled_during;
  for (QWidget* control : folder_and_commands) {
    if (control->isEnabled()) enabled_during << control->objectName();
  }
  QCOMPARE(enabled_during, QStringList());
  // Stop has to stay usable or a scan held up by a file could not be ended, and the check boxes
  // still take input.
  QVERIFY(w->btnStop->isEnabled() && w->chkOther->isEnabled());
  // A second scan cannot start over this one: nothing is inspected twice.
  w->btnTestClick();
  gate->Open();
  QTRY_VERIFY(!w->Scanning());
  // A count of 2 would mean that the direct call of the handler had started another scan. A click
  // could not test this, since a disabled button ignores the mouse.
  QCOMPARE(gate->Count("a.dll"), 1);
  QCOMPARE(gate->Count("b.EXE"), 1);
  QCOMPARE(w->labCount->text(), QStringLiteral("3/3"));
  QCOMPARE(Cell(*w, 1, 2), QStringLiteral("b.EXE"));
  for (QWidget* control : folder_and_commands) QVERIFY(control->isEnabled());
}

void WindowTest::scanWithManyReaders() {
  // Many readers against the window's drains, and a stop in mid-scan, with a
  // stand-in inspection that touches no file: the scan path as ThreadSanitizer
  // watches it in make test.
  const fs::path many = root_ / "many";
  fs::create_directories(many);
  constexpr int kFiles = 1000;
  // Starting at 10000 gives all names the same length, so their order as text is also their order
  // as numbers.
  for (int i = 0; i < kFiles; ++i) WriteText(many / (std::to_string(10000 + i) + ".dll"), "");
  auto w = MakeWindow(many);
  QVERIFY(w);
  w->show();
  torvane::ScanOptions options;
  options.threads = 8;
  options.read_ahead = 32;
  w->SetScanOptions(options);
  // The window puts the load check's inspection into every scan; the stand-in
  // takes its place.
  w->SetInspectionWrap([](torvane::Inspector) -> torvane::Inspector {
    // The sleep keeps the scan long enough to be stopped half-way: 1000 files of 2 ms on 8 threads
    // need about 250 ms at the least.
    return [](int, const std::string& name, std::string_view) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      torvane::FileRow row;
      row.name = name;
      row.kind = "32位";
      return row;
    };
  });
  // Counts filled rows from the top and ends at the first blank name, so a row placed beyond a gap
  // would not be counted. The limit is tested first, which keeps the lookup at row 1000 or below.
  const auto rows = [&w] {
    int filled = 0;
    while (filled < kFiles && !w->Table().Cell(1, filled + 1).empty()) ++filled;
    return filled;
  };

  QTest::mouseClick(w->btnTest, Qt::LeftButton);
  // Waiting for 50 rows makes sure that the stop comes when rows are already in the table and not
  // before the scan has got going.
  QTRY_VERIFY(rows() >= 50);
  QTest::mouseClick(w->btnStop, Qt::LeftButton);
  QVERIFY(!w->Scanning());
  const int kept = rows();
  // Guards the premise: had all rows arrived before the stop, the checks below would hold without
  // proving anything.
  QVERIFY2(kept < kFiles, "the scan ended before the stop");
  QTest::qWait(50);  // readers left behind finish meanwhile; their rows go nowhere
  QCOMPARE(rows(), kept);
  // Readers finish in any order, yet the kept rows must be an unbroken start of the folder's
  // order: row 1 is 10000.dll and row 50 is 10049.dll.
  for (int r = 1; r <= kept; ++r) {
    QCOMPARE(w->Table().Cell(0, r), std::to_string(r));
    QCOMPARE(w->Table().Cell(1, r), std::to_string(10000 + r - 1) + ".dll");
  }

  // A scan after a stopped one starts over and fills all the rows, so nothing of the stop may
  // linger.
  ScanToEnd(*w);
  QCOMPARE(rows(), kFiles);
  QCOMPARE(w->labCount->text(), QStringLiteral("1000/1000"));
  QCOMPARE(w->Table().Cell(1, kFiles), std::to_string(10000 + kFiles - 1) + ".dll");
}

void WindowTest::exportThroughDialogs_data() {
  QTest::addColumn<QString>("chosen");      // empty: the dialog is cancelled
  QTest::addColumn<bool>("existing");       // a file already stands at the final path
  QTest::addColumn<bool>("overwrite");      // the answer to the question
  QTest::addColumn<QString>("written");     // empty: nothing written
  QTest::newRow("new file gets .xls") << "report" << false << true << "report.xls";
  QTest::newRow("dialog cancelled") << "" << false << true << "";
  QTest::newRow("existing file replaced on OK") << "old.xls" << true << true << "old.xls";
  QTest::newRow("existing file kept on Cancel") << "old.xls" << true << false << "";
}

void WindowTest::exportThroughDialogs() {
  QFETCH(QString, chosen);
  QFETCH(bool, existing);
  QFETCH(bool, overwrite);
  QFETCH(QString, written);
  auto w = MakeWindow(scan_);
  QVERIFY(w);
  w->show();
  ScanToEnd(*w);

  ScriptedExportUi ui;
  if (!chosen.isEmpty()) ui.chosen_path = (root_ / chosen.toStdString()).string();
  ui.overwrite_answer = overwrite;
  const fs::path old_file = root_ / "old.xls";
  if (existing) WriteText(old_file, "earlier");
  w->SetExportUi(&ui);
  QTest::mouseClick(w->btnSave, Qt::LeftButton);

  QCOMPARE(QString::fromStdString(ui.preset), QStringLiteral("文件信息_2026-12-15.xls"));
  // The outer parentheses keep the preprocessor from taking the commas of the list as separators
  // between macro arguments.
  QCOMPARE(ui.filters, (std::vector<std::string>{"电子表格 (*.xls)", "全部文件 (*.*)",
                                                "Excel 工作簿 (*.xlsx)"}));
  // The question belongs to the final path: it comes once when old.xls is there, and not at all
  // for a new file or a cancelled dialog.
  QCOMPARE(ui.questions.size(), existing ? size_t{1} : size_t{0});
  if (existing) {
    QCOMPARE(QString::fromStdString(ui.questions[0]),
             QStringLiteral("注意|文件名：") + QString::fromStdString(old_file.string()) +
                 QStringLiteral("，已存在，要覆盖它吧？"));
  }
  // Nothing may be opened when nothing was written, and after a refused overwrite the old file
  // must still hold its earlier bytes.
  if (written.isEmpty()) {
    QVERIFY(ui.opened.empty());
    QVERIFY(!fs::exists(root_ / "report.xls"));
    if (existing) QCOMPARE(ReadAll(old_file), std::string("earlier"));
  } else {
    const fs::path path = root_ / written.toStdString();
    QCOMPARE(ui.opened, std::vector<std::string>{path.string()});
    // The expected bytes are built from the same table, folder and fixed time as the export. This
    // checks what the window passes on and how the file is encoded, not the wording of the text.
    const std::string expected = torvane::ToGb18030(
        torvane::BuildExportText(w->Table(), scan_.string(), ui.Now()));
    QCOMPARE(ReadAll(path), expected);
  }
  QVERIFY(shown_.empty());
}

void WindowTest::exportNamesTheScannedFolder() {
  // Scanned here, exported after moving on to another folder: the file's folder
  // line names the folder its rows came from.
  auto w = MakeWindow(scan_);
  w->show();
  ScanToEnd(*w);
  // The rows of the finished scan stay in the table while both lists move to the other folder, so
  // the two folders now differ.
  w->lsDir->SetDirectory(other_.string());
  QTRY_COMPARE(w->lsFile->Directory(), other_.string());
  ScriptedExportUi ui;
  ui.chosen_path = (root_ / "report.xls").string();
  w->SetExportUi(&ui);
  QTest::mouseClick(w->btnSave, Qt::LeftButton);
  const std::string text = ReadAll(root_ / "report.xls");
  // The folder line is also looked for literally, because the full comparison below uses the
  // export's own text builder. The search text is converted first, as the file is in GB18030 and
  // not UTF-8.
  QVERIFY(text.find(torvane::ToGb18030("所在目录：" + scan_.string() + "\r\n")) != std::string::npos);
  QCOMPARE(text, torvane::ToGb18030(torvane::BuildExportText(w->Table(), scan_.string(), ui.Now())));
  QVERIFY(shown_.empty());
}

void WindowTest::handlerExceptionsReachTheDisplay_data() {
  QTest::addColumn<QString>("failure");
  QTest::newRow("folder vanished before it was opened") << "vanished-folder";
  QTest::newRow("export into a missing folder") << "export-nowhere";
}

void WindowTest::handlerExceptionsReachTheDisplay() {
  QFETCH(QString, failure);
  auto w = MakeWindow(scan_);
  QVERIFY(w);
  w->show();
  ScriptedExportUi ui;
  w->SetExportUi(&ui);
  std::string named;  // the path the message must name
  const int rows_before = w->lsDir->count();
  if (failure == QLatin1String("vanished-folder")) {
    named = (scan_ / "sub").string();
    fs::remove_all(scan_ / "sub");
    // No events have been handled since the folder was removed, so its row is still in the list
    // and can be opened.
    w->lsDir->setCurrentItem(w->lsDir->findItems(QStringLiteral("sub"), Qt::MatchExactly)[0]);
    QTest::keyClick(w->lsDir, Qt::Key_Return);
    // Read on a reader thread: the failure comes when it answers.
    QTRY_VERIFY(Settled(*w));
  } else {
    named = (root_ / "missing" / "out.xls").string();
    // The folder "missing" was never created, so the dialog succeeds and the failure comes when
    // the file is created.
    ui.chosen_path = named;
    QTest::mouseClick(w->btnSave, Qt::LeftButton);
  }

  QCOMPARE(shown_.size(), size_t{1});
  QCOMPARE(shown_[0].caption, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
  // The second argument prints the message itself when the path is not in it.
  QVERIFY2(shown_[0].text.contains(QString::fromStdString(named)), qPrintable(shown_[0].text));
  if (failure == QLatin1String("export-nowhere")) {
    // The export's failure in Chinese, with its own full stop.
    QCOMPARE(shown_[0].text, QStringLiteral("无法创建文件“") + QString::fromStdString(named) +
                                 QStringLiteral("”。文件夹不存在。"));
  } else {
    QVERIFY(shown_[0].text.endsWith(QLatin1Char('.')));
  }
  // The window stayed as it was and goes on working.
  QCOMPARE(w->lsDir->Directory(), scan_.string());
  // A failed change must not rebuild the list: the row of the vanished folder still counts.
  QCOMPARE(w->lsDir->count(), rows_before);
  QVERIFY(ui.opened.empty());
  ScanToEnd(*w);
  QCOMPARE(w->labCount->text(), QStringLiteral("3/3"));
}

namespace {

// Throws from its event handler what the test tells it to.
class Thrower : public QObject {
 public:
  // Has to be set before a User event is sent, since calling an empty std::function throws an
  // exception of its own.
  std::function<void()> what;
  bool event(QEvent* event) override {
    if (event->type() == QEvent::User) what();
    return QObject::event(event);
  }
};

}  // namespace

void WindowTest::eventExceptionsReachTheDisplay_data() {
  QTest::addColumn<int>("kind");
  QTest::addColumn<QString>("text");
  QTest::newRow("library exception") << 0 << "cannot do it.";
  QTest::newRow("anything else shows the empty message") << 1 << "";
}

void WindowTest::eventExceptionsReachTheDisplay() {
  QFETCH(int, kind);
  QFETCH(QString, text);
  Thrower thrower;
  thrower.what = [kind] {
    // The text has no full stop, so the expected "cannot do it." shows that one was added on the
    // way to the display.
    if (kind == 0) throw std::runtime_error("cannot do it");
    // An int has no message to take, so the display gets an empty text, which stays empty without
    // a stop.
    throw 42;
  };
  QEvent event(QEvent::User);
  // sendEvent calls the handler directly, so the message is there when it returns. The exception
  // has to be caught on the way, by the application object that main creates, or it would end up
  // in this test.
  QCoreApplication::sendEvent(&thrower, &event);
  QCOMPARE(shown_.size(), size_t{1});
  QCOMPARE(shown_[0].text, text);
}

// The rows pin a rule on the last character: a stop is added when it sorts above '.'. Comma (0x2C)
// and blank (0x20) lie below '.' (0x2E) and get none, the slash (0x2F) lies just above and gets
// one. Chinese text gets one too, except after its own full stop.
void WindowTest::fullStopRule_data() {
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("shown");
  QTest::newRow("empty stays empty") << "" << "";
  QTest::newRow("letter gets a stop") << "disk full" << "disk full.";
  QTest::newRow("stop is not doubled") << "done." << "done.";
  QTest::newRow("comma sorts below the stop") << "a," << "a,";
  QTest::newRow("blank sorts below the stop") << "a " << "a ";
  QTest::newRow("slash sorts above the stop") << "/tmp/" << "/tmp/.";
  QTest::newRow("Chinese text gets a stop") << "无法创建" << "无法创建.";
  QTest::newRow("Chinese full stop is not doubled") << "文件夹不存在。" << "文件夹不存在。";
}

void WindowTest::fullStopRule() {
  QFETCH(QString, message);
  QFETCH(QString, shown);
  QCOMPARE(QString::fromStdString(torvane::WithFullStop(message.toStdString())), shown);
}

int main(int argc, char** argv) {
  // The application comes first because widgets need one, and as it is declared before the test it
  // is also destroyed after it. qExec returns the number of failed tests, so the exit status is
  // zero only when all have passed.
  torvane::Application app(argc, argv);
  WindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
