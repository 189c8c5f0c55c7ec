// The result table as a Qt table model: data rows and columns, with row 0 and column 0 as headers.
#pragma once

#include <QAbstractTableModel>

#include "core/result_table.h"

namespace torvane {

// The table's fixed row 0 and fixed column 0 are served as header data, so the
// view keeps them in place while the data scrolls; model row r and column c are
// table row r + 1 and column c + 1.
class GridModel : public QAbstractTableModel, private TableListener {
  Q_OBJECT
 public:
  // Listens to the table until destroyed or until the table is given another listener.
  GridModel(ResultTable& table, QObject* parent = nullptr);
  ~GridModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The text of the fixed cell where the fixed row meets the fixed column.
  QString CornerText() const;

  // While deferred, changed rows are collected and announced only by Flush: a
  // fast scan would otherwise repaint the grid for every file.
  void SetDeferred(bool deferred);
  void Flush();

  // Stops listening; the table may then go away before the model does.
  void Detach();

 Q_SIGNALS:
  void cornerChanged();
  // After a reshape: the table's widths for the data columns are to be applied.
  void reshaped();

 private:
  void TableAboutToReshape() override;
  void TableReshaped() override;
  void RowsChanged(int first_row, int last_row) override;
  void Announce(int first_row, int last_row);

  ResultTable* table_;
  bool deferred_ = false;
  int dirty_first_ = -1;  // table rows changed since the last announcement
  int dirty_last_ = -1;
};

}  // namespace torvane
