// The result table's shapes, texts and widths.
#include <gtest/gtest.h>

#include "core/scan/result_table.h"

namespace torvane {
namespace {

TEST(ResultTable, StartsAsAnEmptyFiveByFive) {
  ResultTable table;
  // The starting shape; cells are addressed column first, then row.
  EXPECT_EQ(table.ColCount(), 5);
  EXPECT_EQ(table.RowCount(), 5);
  EXPECT_EQ(table.Cell(0, 0), "");
  EXPECT_EQ(table.Cell(99, 99), "");  // outside the shape
  EXPECT_EQ(table.ColWidth(3), 40);
}

TEST(ResultTable, SetUpForScan) {
  ResultTable table;
  table.SetColWidth(0, 77);  // as if the user had dragged it
  table.SetUpForScan(0);
  EXPECT_EQ(table.ColCount(), 8);
  // Two rows more than the count passed in: the header row and one blank even for 0, and 12 for 10
  // further down.
  EXPECT_EQ(table.RowCount(), 2);
  const char* headers[] = {"序号", "文件名", "类型", "版本", "创建时间", "修改时间", "长度", "属性"};
  // Column 0 keeps the width set before the call, while the others get fixed ones.
  const int widths[] = {77, 150, 50, 100, 150, 150, 100, 400};
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(table.Cell(c, 0), headers[c]);
    EXPECT_EQ(table.ColWidth(c), widths[c]);
    EXPECT_EQ(table.Cell(c, 1), "");
  }
}

TEST(ResultTable, NoTextOfAnEarlierScanSurvives) {
  ResultTable table;
  table.SetUpForScan(100);
  for (int r = 1; r < table.RowCount(); ++r) {
    for (int c = 0; c < 8; ++c) table.SetCell(c, r, "old");
  }
  table.SetColCount(10);
  // Lies outside the eight columns of a scan, so clearing only the visible ones would leave it
  // behind.
  table.SetCell(9, 50, "wide");
  table.SetUpForScan(10);
  EXPECT_EQ(table.RowCount(), 12);
  EXPECT_EQ(table.ColCount(), 8);
  for (int r = 1; r < 12; ++r) {
    for (int c = 0; c < 8; ++c) EXPECT_EQ(table.Cell(c, r), "") << c << "," << r;
  }
  // Growing the table again would bring back any text merely hidden by the smaller shape.
  table.SetRowCount(200);
  table.SetColCount(10);
  EXPECT_EQ(table.Cell(9, 50), "");
  EXPECT_EQ(table.Cell(1, 60), "");
}

TEST(ResultTable, ResizeKeepsCellsInsideBothShapes) {
  ResultTable table;
  table.SetCell(4, 4, "corner");
  table.SetCell(1, 2, "kept");
  // Drops columns 3 and 4, so "corner" must not return when the table widens.
  table.SetColCount(3);
  table.SetColCount(5);
  EXPECT_EQ(table.Cell(1, 2), "kept");
  EXPECT_EQ(table.Cell(4, 4), "");
}

}  // namespace
}  // namespace torvane
