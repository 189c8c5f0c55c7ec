// The result grid: a table view that shows a GridModel with the table's fixed row and column.
#pragma once

#include <QTableView>

#include "gui/grid_model.h"

namespace torvane {

class GridSortModel;

class ResultGrid : public QTableView {
  Q_OBJECT
 public:
  ResultGrid(GridModel* model, const ResultTable& table, QWidget* parent = nullptr);

  // The width of table column c, fixed column included.
  int TableColumnWidth(int column) const;

  // How much wider than designed the data columns are drawn: the designed widths
  // were made for an 11-pixel font, and this one needs more room for the same texts.
  double WidthScale() const { return width_scale_; }

  // The whole text of a cell that is too narrow for it, else the empty text: what
  // the cell's tooltip shows.
  QString CutCellText(const QModelIndex& index) const;

  // What a pause of the mouse over the cell shows: the cut text, and for the name
  // and 类型 cells the file's machine details (after the name, when that is cut).
  QString CellToolTip(const QModelIndex& index) const;

  // For a new scan: back to scan order and to the top-left cell.
  void ResetForScan();

  // The selected cells as a spreadsheet takes them from the clipboard: in the
  // order shown, cells separated by tabs, each row a line. Tabs and line breaks
  // inside a cell become blanks, so that every cell stays in its place.
  QString SelectionText() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  // Ctrl+C copies SelectionText(), not just the current cell.
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ApplyDataColumnWidths();
  void MeasureWidthScale();

  GridModel* model_;
  GridSortModel* sorted_;
  const ResultTable& table_;
  QWidget* corner_ = nullptr;
  double width_scale_ = 1.0;
};

}  // namespace torvane
