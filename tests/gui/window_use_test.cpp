// Tests of the window as a user meets it: keys, focus, readable cells, live lists, sorting, drops.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

#include "core/export/export_file.h"
#include "gui/application.h"
#include "gui/directory_list.h"
#include "gui/drive_selector.h"
#include "gui/file_list.h"
#include "gui/main_window.h"
#include "gui/result_grid.h"
#include "window_helpers.h"

using torvane::TfrmMain;
namespace fs = std::filesystem;
using torvane::test::WriteImage;

namespace {

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

QStringList Column(const TfrmMain& window, int column) {
  QStringList texts;
  const QAbstractItemModel* model = window.sgList->model();
  for (int r = 0; r < model->rowCount(); ++r) texts << model->index(r, column).data().toString();
  return texts;
}

QStringList RowNumbers(const TfrmMain& window) {
  QStringList numbers;
  const QAbstractItemModel* model = window.sgList->model();
  for (int r = 0; r < model->rowCount(); ++r) {
    numbers << model->headerData(r, Qt::Vertical).toString();
  }
  return numbers;
}

}  // namespace

class WindowUseTest : public torvane::test::WindowSuite {
  Q_OBJECT
 private Q_SLOTS:
  void init();
  void cleanup();

  void keysPressTheFocusedControl_data();
  void keysPressTheFocusedControl();
  void focusReturnsToTheScanStarter();
  void columnsHoldTheWidestTexts_data();
  void columnsHoldTheWidestTexts();
  void cutCellsShowTheirText();
  void detailsAreTheNameAndKindTooltips();
  void workbookHoldsTheDetails();
  void fileListFollowsTheFolder();
  void fileListWaitsForTheScan();
  void goneFolderMovesToItsParent();
  void newScanStartsTopLeft();
  void failedChangeKeepsTheHighlight();
  void deepFolderScrollsIntoView();
  void minimumSizeKeepsControlsReachable();
  void startFolderFallsBack_data();
  void startFolderFallsBack();
  void droppedFolderOpens_data();
  void droppedFolderOpens();
  void headerClicksSortTheView();
  void volumesFollowMounts();
  void namesShowWhatTheyHold();

 private:
  std::unique_ptr<TfrmMain> MakeWindow(const fs::path& start);
  void ScanWithKey(TfrmMain& window);

};

void WindowUseTest::init() { QVERIFY(SetUp()); }

void WindowUseTest::cleanup() { TearDown(); }

std::unique_ptr<TfrmMain> WindowUseTest::MakeWindow(const fs::path& start) {
  auto window = std::make_unique<TfrmMain>(start.string(), Volumes());
  window->show();
  window->activateWindow();
  if (!QTest::qWaitForWindowActive(window.get())) return nullptr;
  // The folder is read on reader threads; the tests start from it read.
  if (!QTest::qWaitFor([&] { return torvane::test::Settled(*window); })) return nullptr;
  return window;
}

void WindowUseTest::keysPressTheFocusedControl_data() {
  QTest::addColumn<QString>("control");
  QTest::addColumn<int>("key");
  QTest::addColumn<QString>("count");  // the count label afterwards
  QTest::addColumn<bool>("other");     // chkOther afterwards
  QTest::newRow("Return on 检测 scans") << "btnTest" << int(Qt::Key_Return) << "3/3" << false;
  QTest::newRow("keypad Enter on 检测 scans") << "btnTest" << int(Qt::Key_Enter) << "3/3" << false;
  QTest::newRow("Space on 检测 scans") << "btnTest" << int(Qt::Key_Space) << "3/3" << false;
  QTest::newRow("Space toggles a check box") << "chkOther" << int(Qt::Key_Space) << "" << true;
  QTest::newRow("Return on 导出 asks for a file, not a scan")
      << "btnSave" << int(Qt::Key_Return) << "" << false;
}

void WindowUseTest::keysPressTheFocusedControl() {
  QFETCH(QString, control);
  QFETCH(int, key);
  QFETCH(QString, count);
  QFETCH(bool, other);
  auto w = MakeWindow(scan_);
  QVERIFY(w);
  bool export_asked = false;
  struct Recorder : torvane::ExportUi {
    bool* asked;
    explicit Recorder(bool* a) : asked(a) {}
    std::optional<torvane::SaveChoice> AskSavePath(const std::string&,
                                                   std::span<const torvane::FileFilter>) override {
      *asked = true;
      return std::nullopt;
    }
    bool AskOverwrite(const std::string&, std::string_view) override { return false; }
    void OpenWithDesktop(const std::string&, torvane::ExportFormat) override {}
    torvane::LocalTime Now() override { return {2026, 12, 15, 9, 5, 7}; }
  } recorder(&export_asked);
  w->SetExportUi(&recorder);
  auto* target = w->findChild<QWidget*>(control);
  target->setFocus(Qt::TabFocusReason);
  QTest::keyClick(target, static_cast<Qt::Key>(key), key == Qt::Key_Enter ? Qt::KeypadModifier
                                                                           : Qt::NoModifier);
  QTRY_VERIFY(!w->Scanning());
  QCOMPARE(w->labCount->text(), count);
  QCOMPARE(w->chkOther->isChecked(), other);
  QCOMPARE(export_asked, control == QLatin1String("btnSave"));
}

void WindowUseTest::focusReturnsToTheScanStarter() {
  auto w = MakeWindow(scan_);
  QVERIFY(w);
  w->btnTest->setFocus(Qt::TabFocusReason);
  // The scan is held on its second file, so the focus can be seen meanwhile.
  const auto gate = std::make_shared<torvane::test::Gate>();
  w->SetInspectionWrap(torvane::test::Gate::Holding(gate, "b.EXE"));
  QTest::keyClick(w->btnTest, Qt::Key_Space);
  QTRY_COMPARE(w->labCount->text(), QStringLiteral("1/3"));
  QVERIFY(QApplication::focusWidget() != w->btnTest);  // disabled meanwhile
  gate->Open();
  QTRY_VERIFY(!w->Scanning());
  QCOMPARE(w->labCount->text(), QStringLiteral("3/3"));
  QCOMPARE(QApplication::focusWidget(), w->btnTest);
  // So a second Space scans again.
  w->labCount->clear();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  QTRY_COMPARE(w->labCount->text(), QStringLiteral("3/3"));
}

void WindowUseTest::columnsHoldTheWidestTexts_data() {
  QTest::addColumn<int>("column");
  QTest::addColumn<QString>("text");
  QTest::newRow("a long library name") << 0 << "api-ms-win-crt-runtime-l1-1-0.dll";
  QTest::newRow("a kind") << 1 << "64位";
  QTest::newRow("the widest version") << 2 << "65535.65535.65535.65535";
  QTest::newRow("a creation time") << 3 << "2026-12-15 16:10:35";
  QTest::newRow("a modification time") << 4 << "2026-12-15 16:10:35";
  QTest::newRow("the widest size below 1 MB") << 5 << "1023.99 KB (1048575)";
}

void WindowUseTest::columnsHoldTheWidestTexts() {
  QFETCH(int, column);
  QFETCH(QString, text);
  auto w = MakeWindow(scan_);
  QVERIFY(w);
  torvane::test::ScanToEnd(*w);
  const int margins = 2 * (w->sgList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
  const int needed = w->sgList->fontMetrics().horizontalAdvance(text) + margins;
  QVERIFY2(needed <= w->sgList->columnWidth(column),
           qPrintable(QStringLiteral("%1 > %2").arg(needed).arg(w->sgList->columnWidth(column))));
  // The proportions stay the designed ones: 30:10:20:30:30:20:80.
  const int units[] = {30, 10, 20, 30, 30, 20, 80};
  const double unit = w->sgList->columnWidth(1) / 10.0;
  QVERIFY(qAbs(w->sgList->columnWidth(column) - units[column] * unit) <= 3);
  // A widened column is set back by the next scan.
  w->sgList->setColumnWidth(column, 600);
  torvane::test::ScanToEnd(*w);
  QVERIFY(w->sgList->columnWidth(column) < 600);
}

void WindowUseTest::cutCellsShowTheirText() {
  auto w = MakeWindow(scan_);
  QVERIFY(w);
  torvane::test::ScanToEnd(*w);
  const QModelIndex size = w->sgList->model()->index(0, 5);
  const QString text = size.data().toString();
  QCOMPARE(text, QStringLiteral("2.00 KB (2048)"));
  QCOMPARE(w->sgList->CutCellText(size), QString());
  w->sgList->setColumnWidth(5, 30);
  QCOMPARE(w->sgList->CutCellText(size), text);
  // The tooltip a pause of the mouse over the cell brings.
  const QPoint at = w->sgList->visualRect(size).center();
  QHelpEvent help(QEvent::ToolTip, at, w->sgList->viewport()->mapToGlobal(at));
  QCoreApplication::sendEvent(w->sgList->viewport(), &help);
  QTRY_COMPARE(QToolTip::text(), text);
  QToolTip::hideText();
  QCOMPARE(w->sgList->CutCellText(w->sgList->model()->index(1, 6)), QString());  // empty cell
}

// Real images built by the toolchains: the byte search says 64位 for both ARM64
// and x64 and 32位 for .NET AnyCPU; the tooltip tells them apart, whatever the
// order the grid is sorted in, and a new scan leaves no tooltip of the last one.
void WindowUseTest::detailsAreTheNameAndKindTooltips() {
  const fs::path images = root_ / "images";
  fs::create_directories(images);
  for (const char* name : {"arm64.dll", "net_anycpu.exe", "x64.dll"}) {
    fs::copy_file(fs::path(TORVANE_MACHINE_IMAGES) / name, images / name);
  }
  auto w = MakeWindow(images);
  QVERIFY(w);
  torvane::test::ScanToEnd(*w);
  // Sorted by 类型, descending: the rows move, their tooltips with them.
  w->sgList->sortByColumn(1, Qt::DescendingOrder);
  const std::map<QString, QString> expected = {
      {"arm64.dll", "ARM64 · PE32+ · DLL"},
      {"net_anycpu.exe", ".NET AnyCPU · 可在64位进程运行 · 控制台"},
      {"x64.dll", "x64 · PE32+ · DLL"}};
  const QAbstractItemModel* model = w->sgList->model();
  QCOMPARE(model->index(2, 0).data().toString(), QStringLiteral("net_anycpu.exe"));
  for (int row = 0; row < 3; ++row) {
    const QString name = model->index(row, 0).data().toString();
    // The name's tooltip goes on with the file's imports (see the load check's tests).
    QCOMPARE(model->index(row, 0).data(Qt::ToolTipRole).toString().section('\n', 0, 0),
             expected.at(name));
    // The details go on with what the image says of how it was built.
    const QString details = model->index(row, 1).data(Qt::ToolTipRole).toString();
    QCOMPARE(details.section('\n', 0, 0), expected.at(name));
    QVERIFY2(details.contains(QStringLiteral("\n防护：ASLR")), qPrintable(details));
    QCOMPARE(model->index(row, 3).data(Qt::ToolTipRole), QVariant());
  }
  // As the user meets it: a pause over the 类型 cell.
  const QModelIndex kind = model->index(0, 1);
  const QPoint at = w->sgList->visualRect(kind).center();
  QHelpEvent help(QEvent::ToolTip, at, w->sgList->viewport()->mapToGlobal(at));
  QCoreApplication::sendEvent(w->sgList->viewport(), &help);
  QTRY_COMPARE(QToolTip::text(), kind.data(Qt::ToolTipRole).toString());
  QCOMPARE(QToolTip::text().section('\n', 0, 0), expected.at(model->index(0, 0).data().toString()));
  QToolTip::hideText();
  // A cut name shows whole, its details under it.
  const QModelIndex name = model->index(0, 0);
  w->sgList->setColumnWidth(0, 20);
  QCOMPARE(w->sgList->CellToolTip(name).section('\n', 0, 1),
           name.data().toString() + "\n" + expected.at(name.data().toString()));

  // The next scan, of one file that is no image: no tooltip is left from this one.
  std::ofstream(images / "b.txt") << "text";
  for (const char* file : {"arm64.dll", "net_anycpu.exe", "x64.dll"}) fs::remove(images / file);
  w->chkOther->setChecked(true);
  QTest::keyClick(w.get(), Qt::Key_F5);
  torvane::test::ScanToEnd(*w);
  QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("b.txt"));
  for (int row = 0; row < model->rowCount(); ++row) {
    QCOMPARE(model->index(row, 1).data(Qt::ToolTipRole), QVariant());
  }
}

void WindowUseTest::fileListFollowsTheFolder() {
  auto w = MakeWindow(scan_);
  QVERIFY(w);
  std::ofstream(scan_ / "c.dll") << "new";
  QTRY_COMPARE(w->lsFile->Count(), 4);
  QCOMPARE(w->labCount->text(), QStringLiteral("4"));
  fs::remove(scan_ / "a.dll");
  QTRY_COMPARE(w->lsFile->Count(), 3);
  QCOMPARE(w->lsFile->Name(0), std::string("b.EXE"));

  // F5 reads at once, without waiting for the watcher.
  std::ofstream(scan_ / "d.dll") << "new";
  QTest::keyClick(w.get(), Qt::Key_F5);
  QTRY_COMPARE(w->lsFile->Count(), 4);
  QCOMPARE(w->labCount->text(), QStringLiteral("4"));
  QVERIFY(shown_.empty());
}

void WindowUseTest::fileListWaitsForTheScan() {
  auto w = MakeWindow(scan_);
  QVERIFY(w);
  const auto gate = std::make_shared<torvane::test::Gate>();
  w->SetInspectionWrap(torvane::test::Gate::Holding(gate, "b.EXE"));
  QTest::mouseClick(w->btnTest, Qt::LeftButton);
  QTRY_COMPARE(w->labCount->text(), QStringLiteral("1/3"));
  std::ofstream(scan_ / "c.dll") << "new";
  // Long enough for the watcher to have spoken, were it listening.
  QTest::qWait(400);
  QCOMPARE(w->lsFile->Count(), 3);
  gate->Open();
  QTRY_VERIFY(!w->Scanning());
  QCOMPARE(w->Table().Cell(1, 3), std::string());  // c.dll was not scanned
  QTRY_COMPARE(w->lsFile->Count(), 4);
  QCOMPARE(w->labCount->text(), QStringLiteral("4"));
}

void WindowUseTest::goneFolderMovesToItsParent() {
  auto w = MakeWindow(scan_ / "sub");
  QVERIFY(w);
  fs::remove_all(scan_ / "sub");
  QTRY_COMPARE(w->lsDir->Directory(), scan_.string());
  QCOMPARE(w->lsFile->Directory(), scan_.string());
  QTRY_COMPARE(w->labCount->text(), QStringLiteral("3"));
  QVERIFY(shown_.empty());
}

void WindowUseTest::newScanStartsTopLeft() {
  const fs::path many = root_ / "many";
  fs::create_directories(many);
  for (int i = 0; i < 60; ++i) WriteImage(many / ("lib" + std::to_string(i) + ".dll"), 'L');
  auto w = MakeWindow(many);
  QVERIFY(w);
  torvane::test::ScanToEnd(*w);
  QScrollBar* across = w->sgList->horizontalScrollBar();
  QScrollBar* down = w->sgList->verticalScrollBar();
  QTRY_VERIFY(across->maximum() > 0 && down->maximum() > 0);
  across->setValue(across->maximum());
  down->setValue(down->maximum());
  torvane::test::ScanToEnd(*w);
  QCOMPARE(across->value(), 0);
  QCOMPARE(down->value(), 0);
}

void WindowUseTest::failedChangeKeepsTheHighlight() {
  auto w = MakeWindow(scan_);
  QVERIFY(w);
  fs::remove_all(scan_ / "sub");
  const int current = w->lsDir->CurrentFolderRow();
  QCOMPARE(w->lsDir->item(current)->text(), QStringLiteral("scan"));
  w->lsDir->setCurrentItem(w->lsDir->findItems(QStringLiteral("sub"), Qt::MatchExactly)[0]);
  QTest::keyClick(w->lsDir, Qt::Key_Return);
  QTRY_COMPARE(shown_.size(), size_t{1});
  QCOMPARE(w->lsDir->currentRow(), current);
}

void WindowUseTest::deepFolderScrollsIntoView() {
  fs::path deep = root_;
  for (int i = 0; i < 12; ++i) deep /= "a-rather-long-folder-name-" + std::to_string(i);
  fs::create_directories(deep);
  auto w = MakeWindow(deep);
  QVERIFY(w);
  const int current = w->lsDir->CurrentFolderRow();
  QVERIFY(w->lsDir->horizontalScrollBar()->value() > 0);
  QCOMPARE(w->lsDir->CutName(current), QString());  // the current folder's name shows whole
  QCOMPARE(w->lsDir->CutName(1), w->lsDir->item(1)->text());  // a parent scrolled off: tooltip
}

void WindowUseTest::minimumSizeKeepsControlsReachable() {
  auto w = MakeWindow(scan_);
  QVERIFY(w);
  w->resize(600, 400);
  for (QWidget* control : {static_cast<QWidget*>(w->btnSave), static_cast<QWidget*>(w->chkOther),
                           static_cast<QWidget*>(w->chkExe), static_cast<QWidget*>(w->lsFile),
                           static_cast<QWidget*>(w->sgList)}) {
    QVERIFY2(w->rect().contains(control->geometry()), qPrintable(control->objectName()));
  }
  QVERIFY(w->lsFile->height() >= 60);  // a few rows of the file list still show
}

void WindowUseTest::startFolderFallsBack_data() {
  QTest::addColumn<QString>("start");  // relative to the temporary folder; "" for none
  QTest::addColumn<bool>("home_ok");
  QTest::addColumn<QString>("expected");  // "home", "/" or a relative folder
  QTest::addColumn<int>("errors");
  QTest::newRow("a readable folder") << "scan" << true << "scan" << 0;
  QTest::newRow("a folder that is gone opens home") << "gone" << true << "home" << 1;
  QTest::newRow("a file opens its folder") << "scan/notes.txt" << true << "scan" << 0;
  QTest::newRow("no working folder opens home") << "" << true << "home" << 1;
  QTest::newRow("no home either opens the root") << "gone" << false << "/" << 1;
}

void WindowUseTest::startFolderFallsBack() {
  QFETCH(QString, start);
  QFETCH(bool, home_ok);
  QFETCH(QString, expected);
  QFETCH(int, errors);
  const QByteArray saved_home = qgetenv("HOME");
  const fs::path home = root_ / "home";
  fs::create_directories(home);
  qputenv("HOME", QFile::encodeName(Q(home_ok ? home : root_ / "no-home")));
  const std::string start_folder = start.isEmpty() ? std::string() : (root_ / start.toStdString()).string();
  std::vector<torvane::Volume> volumes = {{"/", ""}};
  TfrmMain w(start_folder, volumes);
  w.show();
  QCoreApplication::processEvents();
  qputenv("HOME", saved_home);
  const std::string want = expected == QLatin1String("home") ? home.string()
                           : expected == QLatin1String("/") ? std::string("/")
                                                             : (root_ / expected.toStdString()).string();
  // Found on a reader thread; the file list follows once it is.
  QTRY_COMPARE(w.lsFile->Directory(), want);
  QCOMPARE(w.lsDir->Directory(), want);
  QCOMPARE(w.lsFile->Directory(), want);
  QCOMPARE(static_cast<int>(shown_.size()), errors);
  if (errors > 0 && !start_folder.empty()) {
    QVERIFY2(shown_[0].text.contains(QString::fromStdString(start_folder)), qPrintable(shown_[0].text));
  }
  QCoreApplication::processEvents();
  QCOMPARE(static_cast<int>(shown_.size()), errors);  // once only
}

void WindowUseTest::droppedFolderOpens_data() {
  QTest::addColumn<QString>("dropped");  // relative to the temporary folder
  QTest::addColumn<QString>("opened");
  QTest::addColumn<QString>("count");
  QTest::newRow("a folder") << "other" << "other" << "1";
  QTest::newRow("a file opens its folder") << "other/x.dll" << "other" << "1";
}

void WindowUseTest::droppedFolderOpens() {
  QFETCH(QString, dropped);
  QFETCH(QString, opened);
  QFETCH(QString, count);
  auto w = MakeWindow(scan_);
  QVERIFY(w);
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(Q(root_ / dropped.toStdString()))});
  const QPoint at = w->sgList->geometry().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w.get(), &enter);
  QVERIFY(enter.isAccepted());
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w.get(), &drop);
  const std::string folder = (root_ / opened.toStdString()).string();
  QTRY_COMPARE(w->lsDir->Directory(), folder);
  QTRY_VERIFY(torvane::test::Settled(*w));
  QCOMPARE(w->lsFile->Directory(), folder);
  QCOMPARE(w->labCount->text(), count);
  QCOMPARE(w->cbDrive->currentText(), QStringLiteral("%1 [OTHER]").arg(Q(other_)));
}

void WindowUseTest::headerClicksSortTheView() {
  const fs::path folder = root_ / "sort";
  fs::create_directories(folder);
  WriteImage(folder / "a.dll", 'd', 4096);  // 64-bit, 4 KB
  WriteImage(folder / "B.dll", 'L', 10240); // 32-bit, 10 KB
  WriteImage(folder / "c.dll", 'L', 2048);  // 32-bit, 2 KB
  auto w = MakeWindow(folder);
  QVERIFY(w);
  torvane::test::ScanToEnd(*w);
  QHeaderView* header = w->sgList->horizontalHeader();
  const auto click = [&](int column) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
  };
  const QStringList scan_order = {"a.dll", "B.dll", "c.dll", ""};
  QCOMPARE(Column(*w, 0), scan_order);

  click(5);  // sizes by bytes, not as text ("10.00 KB" sorts before "2.00 KB" as text)
  QCOMPARE(Column(*w, 0), (QStringList{"c.dll", "a.dll", "B.dll", ""}));
  QCOMPARE(RowNumbers(*w), (QStringList{"3", "1", "2", ""}));  // the scan's numbers
  click(5);
  QCOMPARE(Column(*w, 0), (QStringList{"B.dll", "a.dll", "c.dll", ""}));  // empty row stays last
  click(5);
  QCOMPARE(Column(*w, 0), scan_order);
  QCOMPARE(RowNumbers(*w), (QStringList{"1", "2", "3", ""}));

  click(1);  // kinds: 32-bit first, ties in scan order
  QCOMPARE(Column(*w, 0), (QStringList{"B.dll", "c.dll", "a.dll", ""}));
  // The table, and so the export, keeps scan order.
  QCOMPARE(w->Table().Cell(1, 1), std::string("a.dll"));
  QCOMPARE(w->Table().Cell(1, 2), std::string("B.dll"));
  // A new scan shows scan order again.
  torvane::test::ScanToEnd(*w);
  QCOMPARE(Column(*w, 0), scan_order);
  QCOMPARE(header->sortIndicatorSection(), -1);
}

void WindowUseTest::volumesFollowMounts() {
  auto w = MakeWindow(other_ / "inner");
  QVERIFY(w);
  const std::string long_mount = (root_ / "mnt" / "a-mount-point-with-a-rather-long-name").string();
  fs::create_directories(long_mount);
  w->SetVolumes({{"/", ""}, {other_.string(), "OTHER"}, {long_mount, "BACKUP"}});
  QCOMPARE(w->cbDrive->count(), 3);
  QCOMPARE(w->cbDrive->currentText(), QStringLiteral("%1 [OTHER]").arg(Q(other_)));
  w->SetVolumes({{"/", ""}, {long_mount, "BACKUP"}});  // OTHER unmounted
  QCOMPARE(w->cbDrive->count(), 2);
  QCOMPARE(w->cbDrive->currentText(), QStringLiteral("/"));
  w->lsDir->SetDirectory(long_mount);
  // The closed selector elides in the middle: the start and the label stay visible.
  const QString shown = static_cast<torvane::DriveSelector*>(w->cbDrive)->ShownText();
  QVERIFY2(shown.startsWith(QLatin1Char('/')) && shown.endsWith(QStringLiteral("[BACKUP]")) &&
               shown.contains(QChar(0x2026)),
           qPrintable(shown));
  QVERIFY(shown_.empty());
}

// A direction mark can make "rtl\u202Elld.exe" read as a library, and a line
// break hides the rest of a name: each shows as its escape wherever a name is
// shown, in the tooltips too, and the scan still reads the file by its bytes.
void WindowUseTest::namesShowWhatTheyHold() {
  const fs::path folder = root_ / "names";
  fs::create_directories(folder / "d\u202Eir");
  WriteImage(folder / "a\u2067b\u2069\u200F.dll", 'L');
  WriteImage(folder / "new\nline.dll", 'L');
  WriteImage(folder / "rtl\u202Elld.exe", 'd');
  auto w = MakeWindow(folder);
  QVERIFY(w);
  const QStringList shown = {"a<U+2067>b<U+2069><U+200F>.dll", "new<U+000A>line.dll",
                             "rtl<U+202E>lld.exe"};
  QStringList listed;
  for (int r = 0; r < w->lsFile->Count(); ++r) listed << w->lsFile->model()->index(r, 0).data().toString();
  QCOMPARE(listed, shown);
  QCOMPARE(w->lsFile->Name(2), std::string("rtl\u202Elld.exe"));  // kept as bytes
  QVERIFY(!w->lsDir->findItems(QStringLiteral("d<U+202E>ir"), Qt::MatchExactly).isEmpty());

  torvane::test::ScanToEnd(*w);
  QCOMPARE(Column(*w, 0).mid(0, 3), shown);
  QCOMPARE(Column(*w, 1).mid(0, 3), (QStringList{"32位", "32位", "64位"}));
  QCOMPARE(w->Table().Cell(1, 3), std::string("rtl\u202Elld.exe"));  // the export's bytes

  // Tooltips: a cut cell of the grid, and a cut name in the file list, whole.
  const QModelIndex cell = w->sgList->model()->index(2, 0);
  w->sgList->setColumnWidth(0, 20);
  QCOMPARE(w->sgList->CellToolTip(cell).section('\n', 0, 0), shown[2]);
  QCOMPARE(w->lsFile->CutName(1), QString());  // a name that fits has none
  w->lsFile->resize(60, w->lsFile->height());
  QCOMPARE(w->lsFile->CutName(2), shown[2]);
  const QPoint at = w->lsFile->visualRect(w->lsFile->model()->index(2, 0)).center();
  QHelpEvent help(QEvent::ToolTip, at, w->lsFile->viewport()->mapToGlobal(at));
  QCoreApplication::sendEvent(w->lsFile->viewport(), &help);
  QTRY_COMPARE(QToolTip::text(), shown[2]);
  QToolTip::hideText();
}

int main(int argc, char** argv) {
  torvane::Application app(argc, argv);
  WindowUseTest test;
  return QTest::qExec(&test, argc, argv);
}

// The workbook saved from the window has the 详细信息 column: the details and
// what the image says of how it was built, on one line.
void WindowUseTest::workbookHoldsTheDetails() {
  const fs::path images = root_ / "book-images";
  fs::create_directories(images);
  fs::copy_file(fs::path(TORVANE_MACHINE_IMAGES) / "x64.dll", images / "x64.dll");
  auto w = MakeWindow(images);
  QVERIFY(w);
  torvane::test::ScanToEnd(*w);
  struct Workbook : torvane::ExportUi {
    std::string path;
    std::optional<torvane::SaveChoice> AskSavePath(const std::string&,
                                                   std::span<const torvane::FileFilter>) override {
      return torvane::SaveChoice{path, torvane::kWorkbookFilter};
    }
    bool AskOverwrite(const std::string&, std::string_view) override { return false; }
    void OpenWithDesktop(const std::string&, torvane::ExportFormat) override {}
  } ui;
  ui.path = (root_ / "book.xlsx").string();
  w->SetExportUi(&ui);
  QTest::mouseClick(w->btnSave, Qt::LeftButton);
  QProcess unzip;
  unzip.start(QStringLiteral("python3"),
              {QStringLiteral("-c"),
               // Every part: the library may keep the texts in the sheet itself.
               QStringLiteral("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                              "[sys.stdout.buffer.write(z.read(n)) for n in z.namelist()]"),
               QString::fromStdString(ui.path)});
  QVERIFY(unzip.waitForFinished(30000));
  QVERIFY2(unzip.exitCode() == 0, unzip.readAllStandardError().constData());
  const QString strings = QString::fromUtf8(unzip.readAllStandardOutput());
  QVERIFY2(strings.contains(QStringLiteral("详细信息")), qPrintable(strings));
  QVERIFY2(strings.contains(QStringLiteral("x64 · PE32+ · DLL；防护：ASLR · 高熵 ASLR · DEP")), qPrintable(strings));
}

#include "window_use_test.moc"
