// Tests for the grid's model and view over the result table.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractItemModelTester>
#include <QColor>
#include <QPalette>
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
  void loadTintsKeepTheTextReadable_data();
  void loadTintsKeepTheTextReadable();
  void loadStatesServeTheirRoles();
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
  FillRow(table, 1, "first.dll");
  model.Flush();
  FillRow(table, 2, "a.dll");
  FillRow(table, 4, "c.dll");
  QCOMPARE(changed.count(), 1);
  // A repaint before the flush shows the rows as the count label counts them:
  // those announced, not the ones still on their way.
  QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("first.dll"));
  QCOMPARE(model.headerData(0, Qt::Vertical).toString(), QStringLiteral("1"));
  QCOMPARE(model.data(model.index(1, 0)).toString(), QString());
  QCOMPARE(model.headerData(1, Qt::Vertical).toString(), QString());
  changed.clear();
  model.Flush();
  QCOMPARE(model.data(model.index(1, 0)).toString(), QStringLiteral("a.dll"));
  QCOMPARE(model.headerData(3, Qt::Vertical).toString(), QStringLiteral("4"));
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

void GridModelTest::loadTintsKeepTheTextReadable_data() {
  QTest::addColumn<QColor>("base");
  QTest::addColumn<QColor>("text");
  QTest::newRow("light") << QColor(Qt::white) << QColor(Qt::black);
  QTest::newRow("Fusion dark") << QColor(0x2a, 0x2a, 0x2a) << QColor(0xff, 0xff, 0xff);
  QTest::newRow("dark grey text") << QColor(0x1e, 0x1e, 0x1e) << QColor(0xcc, 0xcc, 0xcc);
  QTest::newRow("high contrast black") << QColor(Qt::black) << QColor(Qt::white);
  QTest::newRow("warm light") << QColor(0xfd, 0xf6, 0xe3) << QColor(0x58, 0x6e, 0x75);
  QTest::newRow("blue dark, little contrast to spare") << QColor(0x00, 0x2b, 0x36)
                                                       << QColor(0x93, 0xa1, 0xa1);
}

// Each tint keeps the palette's text at 4.5:1 (where the palette itself allows
// it), is told apart from the base and from the other state's tint, and keeps
// its hue: toward red for a row that cannot load, toward amber for a note.
void GridModelTest::loadTintsKeepTheTextReadable() {
  QFETCH(QColor, base);
  QFETCH(QColor, text);
  QPalette palette;
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::Text, text);
  const QColor failure = torvane::LoadTint(palette, GridModel::LoadState::kFailure);
  const QColor note = torvane::LoadTint(palette, GridModel::LoadState::kNote);
  for (const QColor& tint : {failure, note}) {
    QVERIFY(tint.isValid());
    QVERIFY2(torvane::ContrastRatio(tint, text) >= 4.5,
             qPrintable(tint.name() + " " + QString::number(torvane::ContrastRatio(tint, text))));
    QVERIFY2(tint != base, qPrintable(tint.name()));
  }
  QVERIFY(failure != note);
  const int red_lead = (failure.red() - base.red()) - (failure.green() - base.green());
  QVERIFY2(red_lead >= 8, qPrintable(failure.name()));
  const int blue_shift = note.blue() - base.blue();
  QVERIFY2(note.red() - base.red() > blue_shift && note.green() - base.green() > blue_shift,
           qPrintable(note.name()));
  QVERIFY(!torvane::LoadTint(palette, GridModel::LoadState::kIncomplete).isValid());
  QVERIFY(!torvane::LoadTint(palette, GridModel::LoadState::kNone).isValid());
}

void GridModelTest::loadStatesServeTheirRoles() {
  ResultTable table;
  GridModel model(table);
  table.SetUpForScan(3);
  for (int row = 1; row <= 3; ++row) FillRow(table, row, "f" + std::to_string(row) + ".dll");
  model.SetRowLoad(2, GridModel::LoadState::kFailure);
  model.SetLoadNotes([](const std::string& name) {
    return name == "f2.dll" ? QStringLiteral("导入：\n  b.dll：缺少") : QString();
  });
  const auto state = [&](int row) {
    return static_cast<GridModel::LoadState>(model.index(row, 3).data(GridModel::kLoadStateRole).toInt());
  };
  QCOMPARE(state(0), GridModel::LoadState::kNone);
  QCOMPARE(state(1), GridModel::LoadState::kFailure);
  QVERIFY(model.index(1, 5).data(Qt::BackgroundRole).value<QColor>().isValid());
  QCOMPARE(model.index(0, 5).data(Qt::BackgroundRole), QVariant());
  // The notes go under the name's details, not under 类型's.
  model.SetRowDetails(2, "x64 · PE32+ · DLL");
  QCOMPARE(model.index(1, 0).data(Qt::ToolTipRole).toString(),
           QStringLiteral("x64 · PE32+ · DLL\n导入：\n  b.dll：缺少"));
  QCOMPARE(model.index(1, 1).data(Qt::ToolTipRole).toString(), QStringLiteral("x64 · PE32+ · DLL"));
  QCOMPARE(model.index(0, 0).data(Qt::ToolTipRole), QVariant());
  model.ClearLoad();
  QCOMPARE(state(1), GridModel::LoadState::kNone);
  QCOMPARE(model.index(1, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("x64 · PE32+ · DLL"));
}

QTEST_MAIN(GridModelTest)
#include "grid_model_test.moc"
