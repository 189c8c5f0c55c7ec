// The result table as a Qt table model: data rows and columns, with row 0 and column 0 as headers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QAbstractTableModel>
#include <QColor>
#include <QString>

#include "core/scan/result_table.h"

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
  // fast scan would otherwise repaint the grid for every file. Until then they
  // show as they were, so that a repaint between two flushes shows no row the
  // count label does not count yet.
  void SetDeferred(bool deferred);
  void Flush();

  // Stops listening; the table may then go away before the model does.
  void Detach();

  // The machine details of a table row, which the table, being texts for the
  // export, has no column for: the tooltip (Qt::ToolTipRole) of the row's name
  // and 类型 cells. Kept by row number until cleared for the next scan.
  // `identity` goes under the details: the file's own facts, held per row.
  void SetRowDetails(int table_row, const std::string& text, std::string identity = {});
  void ClearDetails();
  QString RowDetails(int table_row) const;
  // The details of every table row as the workbook's 详细信息 column holds them,
  // one line each: by table row, the header's empty.
  std::vector<std::string> WorkbookDetails() const;

  // The model columns whose tooltip is the row's details.
  static constexpr int kNameColumn = 0;
  static constexpr int kKindColumn = 1;
  // The 属性 column, where the load check writes a file's problems.
  static constexpr int kAttributeColumn = 6;

  // What the load check found for a table row, in the order the 属性 column sorts
  // by: a row that cannot load first. Its tint (Qt::BackgroundRole) follows it.
  enum class LoadState : uint8_t { kFailure, kNote, kIncomplete, kNone };
  static constexpr int kLoadStateRole = Qt::UserRole + 1;
  void SetRowLoad(int table_row, LoadState state);
  LoadState RowLoad(int table_row) const;
  // The load check's lines for a file's name tooltip, under its details; asked
  // for when the tooltip shows, so that a large folder keeps no texts for them.
  using LoadNotes = std::function<QString(const std::string& name)>;
  void SetLoadNotes(LoadNotes notes) { load_notes_ = std::move(notes); }
  // For the next scan: no states, no notes.
  void ClearLoad();

  // The folder the rows came from: every header's tooltip names it, and once the
  // shown folder is `elsewhere`, the name column's header does too.
  void SetRowsFolder(const QString& folder, bool elsewhere);

 Q_SIGNALS:
  void cornerChanged();
  // After a reshape: the table's widths for the data columns are to be applied.
  void reshaped();

 private:
  void TableAboutToReshape() override;
  void TableReshaped() override;
  void RowsChanged(int first_row, int last_row) override;
  void Announce(int first_row, int last_row);
  QVariant ToolTip(const QModelIndex& index) const;

  ResultTable* table_;
  bool deferred_ = false;
  int dirty_first_ = -1;  // table rows changed since the last announcement
  int dirty_last_ = -1;
  // A folder's rows share a handful of different texts: each is held once.
  std::vector<int> row_details_;  // by table row: index into detail_texts_, -1 for none
  std::vector<QString> detail_texts_;
  std::unordered_map<std::string, int> detail_index_;
  std::vector<std::string> row_identity_;  // by table row; made a QString when shown
  std::vector<LoadState> row_load_;  // by table row; kNone past its end
  LoadNotes load_notes_;
  QString rows_folder_;
  bool rows_elsewhere_ = false;
};

// The tint of a row with a load problem, drawn from the palette so that it reads
// in a light and a dark theme alike: the palette's base with some red (a failure)
// or amber (a note) mixed in, no more than keeps the palette's text at a contrast
// of 4.5:1. Invalid for a state that gets no tint.
QColor LoadTint(const QPalette& palette, GridModel::LoadState state);
// The contrast of two colours as WCAG 2 measures it, 1 to 21.
double ContrastRatio(const QColor& a, const QColor& b);

}  // namespace torvane
