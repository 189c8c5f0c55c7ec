// The result grid: a table view that shows a GridModel with the table's fixed row and column.
#include "gui/result_grid.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QPaintEvent>
#include <QStyleOptionHeader>
#include <QStylePainter>

namespace torvane {

ResultGrid::ResultGrid(GridModel* model, const ResultTable& table, QWidget* parent)
    : QTableView(parent), model_(model), table_(table) {
  setModel(model_);
  setShowGrid(true);
  setSelectionBehavior(SelectRows);
  setSelectionMode(ContiguousSelection);
  setEditTriggers(NoEditTriggers);
  setWordWrap(false);
  setTabKeyNavigation(false);

  // The fixed row: its height is the grid's row height, its sections are the data
  // columns, which the user may widen or narrow.
  QHeaderView* top = horizontalHeader();
  top->setMinimumSectionSize(8);
  top->setDefaultSectionSize(ResultTable::kDefaultColWidth);
  top->setSectionResizeMode(QHeaderView::Interactive);
  top->setHighlightSections(false);
  top->setSectionsClickable(false);
  top->setFixedHeight(ResultTable::kDefaultRowHeight);

  // The fixed column: set once to the table's width for column 0; later set-ups of
  // the table leave it as it is. Fixed row heights keep 100,000 rows cheap to lay out.
  QHeaderView* side = verticalHeader();
  side->setMinimumSectionSize(8);
  side->setDefaultSectionSize(ResultTable::kDefaultRowHeight);
  side->setSectionResizeMode(QHeaderView::Fixed);
  side->setHighlightSections(false);
  side->setSectionsClickable(false);
  side->setFixedWidth(table_.ColWidth(0));

  // The corner is the fixed cell (0, 0); Qt draws it as an empty button, so it is
  // painted here with the table's text.
  setCornerButtonEnabled(false);  // a click there would select the whole table
  corner_ = findChild<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
  if (corner_ != nullptr) corner_->installEventFilter(this);
  connect(model_, &GridModel::cornerChanged, this, [this] {
    if (corner_ != nullptr) corner_->update();
  });
  connect(model_, &GridModel::reshaped, this, &ResultGrid::ApplyDataColumnWidths);
  ApplyDataColumnWidths();
}

int ResultGrid::TableColumnWidth(int column) const {
  if (column < table_.FixedCols()) return verticalHeader()->width();
  return horizontalHeader()->sectionSize(column - table_.FixedCols());
}

void ResultGrid::ApplyDataColumnWidths() {
  for (int c = table_.FixedCols(); c < table_.ColCount(); ++c) {
    horizontalHeader()->resizeSection(c - table_.FixedCols(), table_.ColWidth(c));
  }
}

bool ResultGrid::eventFilter(QObject* watched, QEvent* event) {
  if (watched != corner_ || event->type() != QEvent::Paint) {
    return QTableView::eventFilter(watched, event);
  }
  QStylePainter painter(corner_);
  QStyleOptionHeader option;
  option.initFrom(corner_);
  // Drawn like the other fixed cells, though the button itself does nothing.
  option.palette.setCurrentColorGroup(QPalette::Active);
  option.state = QStyle::State_Enabled | QStyle::State_Raised;
  option.rect = corner_->rect();
  option.position = QStyleOptionHeader::OnlyOneSection;
  option.text = model_->CornerText();
  option.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
  painter.drawControl(QStyle::CE_Header, option);
  return true;
}

}  // namespace torvane
