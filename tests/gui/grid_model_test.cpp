// Tests for the grid's model and view over the result table.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>

#include "core/scan/result_table.h"
#include "gui/grid_model.h"
#include "gui/result_grid.h"

using torvane::GridModel;
using torvane::ResultGrid;
using torvane::ResultTable;

namespace {

void FillRow(ResultTable& table, int row, const std::string& name) {
  std::vector<std::string> texts = {std::to_string(row), name, "32位", "1.2.3.4",
                                    "2026-12-15 09:05:07", "2026-12-15 09:05:07", "10 B (10)"};
  table.SetRowCells(row, texts);
}

}  // namespace

class GridModelTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void followsTheTableThroughAScan();
  void fixedRowAndColumnAreHeaders();
  void deferredChangesArriveOnFlush();
  void widthsComeFromTheTable();
};

// The model tester checks every signal and index against the model's rules while
// the table goes through what a scan and a re-scan do to it.
void GridModelTest::followsTheTableThroughAScan() {
  ResultTable table;
  GridModel model(table);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

  QCOMPARE(model.rowCount(), 4);  // the initial 5 x 5, less the fixed row and column
  QCOMPARE(model.columnCount(), 4);

  table.SetUpForScan(100);
  QCOMPARE(model.rowCount(), 101);
  QCOMPARE(model.columnCount(), 7);
  for (int row = 1; row <= 100; ++row) FillRow(table, row, "f" + std::to_string(row) + ".dll");
  QCOMPARE(model.data(model.index(99, 0)).toString(), QStringLiteral("f100.dll"));

  table.SetUpForScan(10);  // a smaller folder: nothing of the first scan survives
  QCOMPARE(model.rowCount(), 11);
  QCOMPARE(model.data(model.index(0, 0)).toString(), QString());
  FillRow(table, 1, "名字.dll");
  QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("名字.dll"));
  QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("32位"));

  table.ClearGridCells();
  QCOMPARE(model.data(model.index(0, 0)).toString(), QString());
  QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));
  QVERIFY(!model.data(model.index(11, 0)).isValid());
}

void GridModelTest::fixedRowAndColumnAreHeaders() {
  ResultTable table;
  GridModel model(table);
  // Before a scan the headers are empty texts, not the view's own numbering.
  QCOMPARE(model.headerData(0, Qt::Vertical).toString(), QString());
  QVERIFY(model.headerData(0, Qt::Vertical).isValid());

  table.SetUpForScan(2);
  FillRow(table, 2, "b.exe");
  const QStringList headers = {QStringLiteral("文件名"),   QStringLiteral("类型"),
                               QStringLiteral("版本"),     QStringLiteral("创建时间"),
                               QStringLiteral("修改时间"), QStringLiteral("长度"),
                               QStringLiteral("属性")};
  for (int c = 0; c < headers.size(); ++c) {
    QCOMPARE(model.headerData(c, Qt::Horizontal).toString(), headers[c]);
  }
  QCOMPARE(model.CornerText(), QStringLiteral("序号"));
  QCOMPARE(model.headerData(1, Qt::Vertical).toString(), QStringLiteral("2"));
  QCOMPARE(model.data(model.index(1, 0)).toString(), QStringLiteral("b.exe"));
}

void GridModelTest::deferredChangesArriveOnFlush() {
  ResultTable table;
  GridModel model(table);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
  table.SetUpForScan(5);
  QSignalSpy changed(&model, &GridModel::dataChanged);

  model.SetDeferred(true);
  FillRow(table, 2, "a.dll");
  FillRow(table, 4, "c.dll");
  QCOMPARE(changed.count(), 0);
  model.Flush();
  QCOMPARE(changed.count(), 1);
  QCOMPARE(changed[0][0].toModelIndex().row(), 1);  // table rows 2 to 4
  QCOMPARE(changed[0][1].toModelIndex().row(), 3);

  model.SetDeferred(false);
  FillRow(table, 5, "d.dll");
  QCOMPARE(changed.count(), 2);
}

void GridModelTest::widthsComeFromTheTable() {
  ResultTable table;
  auto* model = new GridModel(table);
  ResultGrid grid(model, table);
  model->setParent(&grid);
  // The designed widths, all grown by one factor for this font (at least 1); the
  // fixed column keeps its width.
  const double scale = grid.WidthScale();
  QVERIFY(scale >= 1.0);
  const auto scaled = [scale](int width) { return static_cast<int>(std::lround(width * scale)); };
  QCOMPARE(grid.TableColumnWidth(0), 40);
  QCOMPARE(grid.TableColumnWidth(1), scaled(40));
  QCOMPARE(grid.verticalHeader()->defaultSectionSize(), 24);

  table.SetUpForScan(3);
  const int widths[] = {40, 150, 50, 100, 150, 150, 100, 400};
  QCOMPARE(grid.TableColumnWidth(0), 40);
  for (int c = 1; c < 8; ++c) QCOMPARE(grid.TableColumnWidth(c), scaled(widths[c]));

  // The user may resize; the next set-up sets the data columns again.
  grid.horizontalHeader()->resizeSection(0, 300);
  QCOMPARE(grid.TableColumnWidth(1), 300);
  table.SetUpForScan(3);
  QCOMPARE(grid.TableColumnWidth(1), scaled(150));
  QCOMPARE(grid.horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
  QVERIFY(grid.editTriggers() == QAbstractItemView::NoEditTriggers);
  QCOMPARE(grid.selectionBehavior(), QAbstractItemView::SelectRows);
}

QTEST_MAIN(GridModelTest)
#include "grid_model_test.moc"
