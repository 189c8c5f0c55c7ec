// The grid of texts that holds the scan results.
#include "core/scan/result_table.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace torvane {
namespace {

// The data columns' widths in units of five pixels.
constexpr int kWidthUnits[] = {30, 10, 20, 30, 30, 20, 80};
constexpr int kWidthUnit = 5;

const std::string kEmpty;

}  // namespace

ResultTable::ResultTable() { Resize(kInitialCols, kInitialRows); }

void ResultTable::Resize(int cols, int rows) {
  cols = std::max(cols, 0);
  rows = std::max(rows, 0);
  if (cols != cols_) {
    std::vector<std::string> cells(static_cast<size_t>(cols) * static_cast<size_t>(rows_));
    const int keep = std::min(cols, cols_);
    for (int r = 0; r < rows_; ++r) {
      for (int c = 0; c < keep; ++c) {
        cells[static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c)] =
            std::move(At(c, r));
      }
    }
    cells_ = std::move(cells);
    cols_ = cols;
    widths_.resize(static_cast<size_t>(cols), kDefaultColWidth);
  }
  rows_ = rows;
  cells_.resize(static_cast<size_t>(cols_) * static_cast<size_t>(rows_));
}

void ResultTable::SetColCount(int cols) {
  if (listener_) listener_->TableAboutToReshape();
  Resize(cols, rows_);
  if (listener_) listener_->TableReshaped();
}

void ResultTable::SetRowCount(int rows) {
  if (listener_) listener_->TableAboutToReshape();
  Resize(cols_, rows);
  if (listener_) listener_->TableReshaped();
}

const std::string& ResultTable::Cell(int col, int row) const {
  if (col < 0 || row < 0 || col >= cols_ || row >= rows_) return kEmpty;
  return cells_[static_cast<size_t>(row) * static_cast<size_t>(cols_) + static_cast<size_t>(col)];
}

void ResultTable::SetCell(int col, int row, std::string text) {
  if (col < 0 || row < 0 || col >= cols_ || row >= rows_) return;
  At(col, row) = std::move(text);
  if (listener_) listener_->RowsChanged(row, row);
}

void ResultTable::SetRowCells(int row, std::span<std::string> texts) {
  if (row < 0 || row >= rows_) return;
  const int count = std::min(static_cast<int>(texts.size()), cols_);
  for (int c = 0; c < count; ++c) At(c, row) = std::move(texts[static_cast<size_t>(c)]);
  if (listener_) listener_->RowsChanged(row, row);
}

int ResultTable::ColWidth(int col) const {
  if (col < 0 || col >= cols_) return kDefaultColWidth;
  return widths_[static_cast<size_t>(col)];
}

void ResultTable::SetColWidth(int col, int width) {
  if (col < 0 || col >= cols_) return;
  widths_[static_cast<size_t>(col)] = width;
}

void ResultTable::ClearGridCells() {
  if (listener_) listener_->TableAboutToReshape();
  ClearCells();
  if (listener_) listener_->TableReshaped();
}

void ResultTable::ClearCells() {
  // Swapping with an empty string gives the memory of long texts back.
  for (std::string& cell : cells_) std::string().swap(cell);
}

int ResultTable::DesignedColWidth(int col) {
  const int i = col - 1;
  if (i < 0 || i >= static_cast<int>(std::size(kWidthUnits))) return 0;
  return kWidthUnits[static_cast<size_t>(i)] * kWidthUnit;
}

void ResultTable::SetUpForScan(int entries) {
  if (listener_) listener_->TableAboutToReshape();
  ClearCells();
  Resize(cols_, entries + 2);
  Resize(FixedCols() + 7, rows_);
  for (int c = FixedCols(); c < cols_; ++c) {
    const auto i = static_cast<size_t>(c - FixedCols());
    At(c, 0) = kColumnHeaders[i];
    widths_[static_cast<size_t>(c)] = DesignedColWidth(c);
  }
  At(0, 0) = kNumberHeader;
  if (listener_) listener_->TableReshaped();
}

}  // namespace torvane
