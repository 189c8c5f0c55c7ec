// The result grid: a table view that shows a GridModel with the table's fixed row and column.
#pragma once

#include <QTableView>

#include "gui/grid_model.h"

namespace torvane {

class ResultGrid : public QTableView {
  Q_OBJECT
 public:
  ResultGrid(GridModel* model, const ResultTable& table, QWidget* parent = nullptr);

  // The width of table column c, fixed column included.
  int TableColumnWidth(int column) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ApplyDataColumnWidths();

  GridModel* model_;
  const ResultTable& table_;
  QWidget* corner_ = nullptr;
};

}  // namespace torvane
