// The window's scan as the user follows it: a file that does not answer, the count
// label against the rows shown, whose rows the grid holds, and copying them.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <QAbstractItemModel>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "gui/directory_list.h"
#include "gui/grid_model.h"
#include "gui/main_window.h"
#include "gui/result_grid.h"
#include "window_helpers.h"

using torvane::TfrmMain;
using torvane::test::Gate;
using torvane::test::ScanToEnd;
using torvane::test::WriteImage;
namespace fs = std::filesystem;

class WindowScanTest : public torvane::test::WindowSuite {
  Q_OBJECT
 private Q_SLOTS:
  void init() { QVERIFY(SetUp()); }
  void cleanup() { TearDown(); }

  void fileThatDoesNotAnswerIsGivenUp();
  void countLabelShowsTheRowsShown();
  void paintedAsItGoes();
  void headerNamesTheRowsFolder();
  void copySelection_data();
  void copySelection();

 private:
  // five/ holding 1.dll to 5.dll, the window shown in it.
  std::unique_ptr<TfrmMain> FiveFiles() {
    const fs::path five = root_ / "five";
    fs::create_directories(five);
    for (int i = 1; i <= 5; ++i) WriteImage(five / (std::to_string(i) + ".dll"), 'L');
    auto w = std::make_unique<TfrmMain>(five.string(), Volumes());
    w->show();
    return w;
  }
  static QString Shown(const TfrmMain& w, int row, int column) {
    return w.sgList->model()->index(row, column).data().toString();
  }
};

void WindowScanTest::fileThatDoesNotAnswerIsGivenUp() {
  // 4.dll never answers: after the patience its row says so and 5.dll's row comes.
  auto w = FiveFiles();
  torvane::ScanOptions options;
  options.patience = std::chrono::milliseconds(200);
  w->SetScanOptions(options);
  const auto gate = std::make_shared<Gate>();
  w->SetInspectionWrap(Gate::Holding(gate, "4.dll"));
  ScanToEnd(*w);
  QCOMPARE(w->labCount->text(), QStringLiteral("5/5"));
  const QString reason = QStringLiteral("0.2 秒内无响应，未读取");
  QCOMPARE(Shown(*w, 3, 0), QStringLiteral("4.dll"));
  QCOMPARE(Shown(*w, 3, 1), QStringLiteral("未知"));
  QCOMPARE(Shown(*w, 3, torvane::GridModel::kAttributeColumn), reason);
  QCOMPARE(Shown(*w, 4, 0), QStringLiteral("5.dll"));
  QCOMPARE(Shown(*w, 4, 1), QStringLiteral("32位"));
  // Warned as the window warns of a file's problems: tinted, and under its name.
  const QModelIndex given_up = w->sgList->model()->index(3, 0);
  QVERIFY(given_up.data(Qt::BackgroundRole).value<QColor>().isValid());
  QVERIFY(!w->sgList->model()->index(4, 0).data(Qt::BackgroundRole).value<QColor>().isValid());
  QCOMPARE(given_up.data(Qt::ToolTipRole).toString(), reason);
  // The reader left behind answers at last: nothing changes.
  gate->Open();
  QTest::qWait(50);
  QCOMPARE(Shown(*w, 3, 1), QStringLiteral("未知"));
  QCOMPARE(Shown(*w, 3, torvane::GridModel::kAttributeColumn), reason);
}

void WindowScanTest::countLabelShowsTheRowsShown() {
  // While 4.dll holds the scan, the label counts the three rows the grid shows.
  auto w = FiveFiles();
  const auto gate = std::make_shared<Gate>();
  w->SetInspectionWrap(Gate::Holding(gate, "4.dll"));
  QTRY_VERIFY(torvane::test::Settled(*w));
  QTest::mouseClick(w->btnTest, Qt::LeftButton);
  QTRY_COMPARE(gate->Count("4.dll"), 1);
  QTRY_COMPARE(Shown(*w, 2, 0), QStringLiteral("3.dll"));
  QTRY_COMPARE(w->labCount->text(), QStringLiteral("3/5"));
  QCOMPARE(Shown(*w, 3, 0), QString());
  QVERIFY(w->Scanning());
  gate->Open();
  QTRY_VERIFY(!w->Scanning());
  QCOMPARE(w->labCount->text(), QStringLiteral("5/5"));
  QCOMPARE(Shown(*w, 4, 0), QStringLiteral("5.dll"));
}

// Counts the paints of a widget while the window scans and after.
class PaintCount : public QObject {
 public:
  PaintCount(QWidget* widget, const TfrmMain& window) : window_(window) { widget->installEventFilter(this); }
  int while_scanning = 0;
  int after = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++(window_.Scanning() ? while_scanning : after);
    return false;
  }

 private:
  const TfrmMain& window_;
};

void WindowScanTest::paintedAsItGoes() {
  // A scan over in a moment is painted once it is over; one held up is painted
  // while it waits, the rows read so far in the grid.
  auto w = FiveFiles();
  QTRY_VERIFY(torvane::test::Settled(*w));
  PaintCount count(w->sgList->viewport(), *w);
  QTest::mouseClick(w->btnTest, Qt::LeftButton);
  QTRY_VERIFY(!w->Scanning());
  // At the next frame or so, not whenever something else asks for a paint.
  QTRY_VERIFY_WITH_TIMEOUT(count.after > 0, 2000);
  QVERIFY(w->sgList->viewport()->updatesEnabled());
  QVERIFY(w->btnTest->updatesEnabled());

  const auto gate = std::make_shared<Gate>();
  w->SetInspectionWrap(Gate::Holding(gate, "4.dll"));
  count.while_scanning = count.after = 0;
  QTest::mouseClick(w->btnTest, Qt::LeftButton);
  QTRY_COMPARE(gate->Count("4.dll"), 1);
  QTRY_COMPARE(Shown(*w, 2, 0), QStringLiteral("3.dll"));
  QTRY_VERIFY(count.while_scanning > 0);
  QVERIFY(w->Scanning());
  // The last rows are painted, while the check still runs or after it.
  count.while_scanning = count.after = 0;
  gate->Open();
  QTRY_VERIFY(!w->Scanning());
  QTRY_VERIFY_WITH_TIMEOUT(count.while_scanning + count.after > 0, 2000);
}

void WindowScanTest::headerNamesTheRowsFolder() {
  auto w = std::make_unique<TfrmMain>(scan_.string(), Volumes());
  w->show();
  QAbstractItemModel* const model = w->sgList->model();
  ScanToEnd(*w);
  const QString from = QStringLiteral("检测的文件夹：") + QString::fromStdString(scan_.string());
  QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("文件名"));
  QCOMPARE(model->headerData(3, Qt::Horizontal, Qt::ToolTipRole).toString(), from);
  // Another folder shown: the header says whose the rows are; the table does not change.
  w->lsDir->SetDirectory(other_.string());
  QTRY_COMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("文件名（来自 scan）"));
  QCOMPARE(model->headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString(), from);
  QCOMPARE(w->Table().Cell(1, 0), std::string("文件名"));
  // Back in the scanned folder, and a scan of the other: plain again.
  w->lsDir->SetDirectory(scan_.string());
  QTRY_COMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("文件名"));
  w->lsDir->SetDirectory(other_.string());
  QTRY_VERIFY(model->headerData(0, Qt::Horizontal).toString() != QStringLiteral("文件名"));
  ScanToEnd(*w);
  QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("文件名"));
}

void WindowScanTest::copySelection_data() {
  QTest::addColumn<QString>("select");  // rows or cells, shown-model coordinates
  QTest::addColumn<QString>("copied");  // with the table's cells as {row,column}
  QTest::newRow("two whole rows") << "rows 0-1" << "{1,1}\t{1,2}\t{1,3}\t{1,4}\t{1,5}\t{1,6}\t{1,7}\n"
                                                   "{2,1}\t{2,2}\t{2,3}\t{2,4}\t{2,5}\t{2,6}\t{2,7}\n";
  QTest::newRow("a block of cells") << "cells 0-1 x 0-1" << "{1,1}\t{1,2}\n{2,1}\t{2,2}\n";
  QTest::newRow("one cell") << "cells 1-1 x 1-1" << "{2,2}\n";
  QTest::newRow("sorted by name, reversed") << "sorted rows 0-1"
                                            << "{2,1}\t{2,2}\t{2,3}\t{2,4}\t{2,5}\t{2,6}\t{2,7}\n"
                                               "{1,1}\t{1,2}\t{1,3}\t{1,4}\t{1,5}\t{1,6}\t{1,7}\n";
}

void WindowScanTest::copySelection() {
  QFETCH(QString, select);
  QFETCH(QString, copied);
  auto w = std::make_unique<TfrmMain>(scan_.string(), Volumes());
  w->show();
  ScanToEnd(*w);
  QAbstractItemModel* const model = w->sgList->model();
  QItemSelectionModel* const selection = w->sgList->selectionModel();
  selection->clear();
  if (select.startsWith(QLatin1String("sorted"))) {
    w->sgList->sortByColumn(0, Qt::DescendingOrder);  // b.EXE above a.dll
    select = select.mid(7);
  }
  const QStringList parts = select.split(QLatin1Char(' '));
  const QStringList rows = parts[1].split(QLatin1Char('-'));
  if (parts[0] == QLatin1String("rows")) {
    selection->select(QItemSelection(model->index(rows[0].toInt(), 0),
                                     model->index(rows[1].toInt(), model->columnCount() - 1)),
                      QItemSelectionModel::Select);
  } else {
    const QStringList columns = parts[3].split(QLatin1Char('-'));
    selection->select(QItemSelection(model->index(rows[0].toInt(), columns[0].toInt()),
                                     model->index(rows[1].toInt(), columns[1].toInt())),
                      QItemSelectionModel::Select);
  }
  for (int row = 1; row <= 2; ++row) {
    for (int column = 1; column <= 7; ++column) {
      copied.replace(QStringLiteral("{%1,%2}").arg(row).arg(column),
                     QString::fromStdString(w->Table().Cell(column, row)));
    }
  }
  QGuiApplication::clipboard()->clear();
  w->sgList->setFocus();
  QTest::keyClick(w->sgList, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), copied);
}

QTEST_MAIN(WindowScanTest)
#include "window_scan_test.moc"
