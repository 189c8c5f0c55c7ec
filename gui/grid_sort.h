// The grid's sorted view: the scan's rows ordered by one column's meaning, or in scan order.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <QSortFilterProxyModel>

#include "core/scan/result_table.h"

namespace torvane {

// Orders the rows of a GridModel by what a column's texts mean: kinds 32位, 64位,
// 未知, then none; versions part by part as numbers; times in calendar order; sizes
// by the byte count in their "(N)" part; names without regard to case; 属性 by
// what the load check found (GridModel::LoadState), then by text. Rows the
// scan left empty stay at the end in either direction, and rows that compare equal
// keep their scan order. Sorting by column -1 gives back the scan order. The rows'
// headers stay the scan's numbers, and the table itself is never reordered, so the
// export keeps scan order.
class GridSortModel : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  GridSortModel(const ResultTable& table, QObject* parent = nullptr);

  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  const ResultTable& table_;
  // While sort() runs, the parsed versions or sizes of the sorted column, one per
  // table row: a sort of 100,000 rows compares about two million pairs.
  std::vector<std::array<uint64_t, 5>> keys_;
};

// The keys the order compares, exposed for the tests: -1, 0 or 1 as a <=> b.
int CompareKinds(const std::string& a, const std::string& b);
int CompareVersions(const std::string& a, const std::string& b);
int CompareTimes(const std::string& a, const std::string& b);
int CompareSizes(const std::string& a, const std::string& b);

}  // namespace torvane
