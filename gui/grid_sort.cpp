// The grid's sorted view: the scan's rows ordered by one column's meaning, or in scan order.
#include "gui/grid_sort.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <compare>
#include <cstdint>
#include <string_view>

#include "core/scan/folder_listing.h"
#include "core/pe/image_kind.h"
#include "gui/application.h"
#include "gui/grid_model.h"

namespace torvane {

namespace {

// The data columns, as the scan fills them.
enum Column {
  kName = 0,
  kKind = 1,
  kVersion = 2,
  kCreated = 3,
  kModified = 4,
  kSize = 5,
  kAttributes = GridModel::kAttributeColumn
};

int Sign(std::strong_ordering order) { return order < 0 ? -1 : (order > 0 ? 1 : 0); }

int KindRank(std::string_view kind) {
  if (kind == kKind32) return 0;
  if (kind == kKind64) return 1;
  if (kind == kKindUnknown) return 2;
  return 3;  // files that are no image get no kind
}

// The four numbers of a "%d.%d.%d.%d" text, then how many were read, so that an
// empty text sorts before 0.0.0.0.
std::array<uint64_t, 5> VersionKey(std::string_view text) {
  std::array<uint64_t, 5> key{};
  const char* pos = text.data();
  const char* const end = text.data() + text.size();
  size_t parts = 0;
  while (pos < end && parts < 4) {
    const auto [next, ec] = std::from_chars(pos, end, key[parts]);
    if (ec != std::errc()) break;
    ++parts;
    pos = next < end && *next == '.' ? next + 1 : end;
  }
  key[4] = parts;
  return key;
}

// The exact byte count between the last "(" and ")"; texts without one sort first.
uint64_t SizeKey(std::string_view text) {
  const size_t open = text.rfind('(');
  if (open == std::string_view::npos) return 0;
  uint64_t bytes = 0;
  std::from_chars(text.data() + open + 1, text.data() + text.size(), bytes);
  return bytes + 1;
}

// The key of a version or size text as one comparable value.
std::array<uint64_t, 5> ColumnKey(int column, std::string_view text) {
  if (column == kVersion) return VersionKey(text);
  return {SizeKey(text), 0, 0, 0, 0};
}

}  // namespace

int CompareKinds(const std::string& a, const std::string& b) {
  return Sign(KindRank(a) <=> KindRank(b));
}

int CompareVersions(const std::string& a, const std::string& b) {
  return Sign(VersionKey(a) <=> VersionKey(b));
}

int CompareTimes(const std::string& a, const std::string& b) {
  // The year is printed in full, so a longer text is a later year; the rest is
  // zero-padded and compares as text.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return Sign(a.compare(b) <=> 0);
}

int CompareSizes(const std::string& a, const std::string& b) {
  return Sign(SizeKey(a) <=> SizeKey(b));
}

GridSortModel::GridSortModel(const ResultTable& table, QObject* parent)
    : QSortFilterProxyModel(parent), table_(table) {}

void GridSortModel::sort(int column, Qt::SortOrder order) {
  const BusyCursor busy;
  if (column == kVersion || column == kSize) {
    keys_.resize(static_cast<size_t>(std::max(table_.RowCount(), 0)));
    for (int row = table_.FixedRows(); row < table_.RowCount(); ++row) {
      keys_[static_cast<size_t>(row)] =
          ColumnKey(column, table_.Cell(column + table_.FixedCols(), row));
    }
  }
  QSortFilterProxyModel::sort(column, order);
  // Later re-sorts of changed rows compare the texts again.
  keys_.clear();
  keys_.shrink_to_fit();
}

bool GridSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const int col = left.column() + table_.FixedCols();
  const int left_row = left.row() + table_.FixedRows();
  const int right_row = right.row() + table_.FixedRows();
  const bool left_empty = table_.Cell(table_.FixedCols() + kName, left_row).empty();
  const bool right_empty = table_.Cell(table_.FixedCols() + kName, right_row).empty();
  if (left_empty != right_empty) {
    // The view shows the greater rows last when ascending and first when descending.
    return left_empty == (sortOrder() == Qt::DescendingOrder);
  }
  if (left.column() == kVersion || left.column() == kSize) {
    const auto key = [&](int row) {
      const auto at = static_cast<size_t>(row);
      return at < keys_.size() ? keys_[at] : ColumnKey(left.column(), table_.Cell(col, row));
    };
    return key(left_row) < key(right_row);
  }
  if (left.column() == kAttributes) {
    // The rows that cannot load together at the top, then notes, then rows the
    // check could not finish; within each, the same problems side by side.
    const int left_state = left.data(GridModel::kLoadStateRole).toInt();
    const int right_state = right.data(GridModel::kLoadStateRole).toInt();
    if (left_state != right_state) return left_state < right_state;
  }
  const std::string& a = table_.Cell(col, left_row);
  const std::string& b = table_.Cell(col, right_row);
  switch (left.column()) {
    case kName:
      return LessIgnoringCase(a, b);
    case kKind:
      return CompareKinds(a, b) < 0;
    case kCreated:
    case kModified:
      return CompareTimes(a, b) < 0;
    default:
      return a < b;
  }
}

}  // namespace torvane
