// The grid of texts that holds the scan results; the window shows it, the export reads it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace torvane {

// Told of changes so that a view can follow the table without copying it.
class TableListener {
 public:
  virtual ~TableListener() = default;
  virtual void TableAboutToReshape() = 0;  // shape, texts or widths change wholesale
  virtual void TableReshaped() = 0;
  virtual void RowsChanged(int first_row, int last_row) = 0;
};

class ResultTable {
 public:
  static constexpr int kDefaultColWidth = 40;
  static constexpr int kDefaultRowHeight = 24;
  static constexpr int kInitialCols = 5;
  static constexpr int kInitialRows = 5;

  ResultTable();

  int ColCount() const { return cols_; }
  int RowCount() const { return rows_; }
  int FixedCols() const { return 1; }
  int FixedRows() const { return 1; }

  // Resizing keeps the texts of cells inside both shapes; new cells are empty.
  void SetColCount(int cols);
  void SetRowCount(int rows);

  // Reading outside the shape, or a cell never written, gives the empty text.
  const std::string& Cell(int col, int row) const;
  void SetCell(int col, int row, std::string text);
  // Writes texts into columns 0, 1, ... of one row; one notification for the row.
  void SetRowCells(int row, std::span<std::string> texts);

  int ColWidth(int col) const;
  // The width the scan's set-up gives column `col`: a data column's designed width,
  // 0 for any other column.
  static int DesignedColWidth(int col);
  void SetColWidth(int col, int width);

  // Empties every cell of the current shape, fixed ones included; widths stay.
  void ClearGridCells();

  // The shape for a scan of `entries` files: entries + 2 rows, 8 columns, the
  // header row, and the data columns' widths. Column 0 keeps its width.
  void SetUpForScan(int entries);

  void SetListener(TableListener* listener) { listener_ = listener; }

 private:
  void Resize(int cols, int rows);
  void ClearCells();
  std::string& At(int col, int row) {
    return cells_[static_cast<size_t>(row) * static_cast<size_t>(cols_) + static_cast<size_t>(col)];
  }

  int cols_ = 0;
  int rows_ = 0;
  std::vector<std::string> cells_;  // row by row
  std::vector<int> widths_;
  TableListener* listener_ = nullptr;
};

// The data columns' headers, columns 1 to 7.
inline constexpr std::string_view kColumnHeaders[] = {"文件名",   "类型", "版本", "创建时间",
                                                      "修改时间", "长度", "属性"};
inline constexpr std::string_view kNumberHeader = "序号";

}  // namespace torvane
