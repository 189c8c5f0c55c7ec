// The result grid: a table view that shows a GridModel with the table's fixed row and column.
#include "gui/result_grid.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QStylePainter>
#include <QToolTip>

#include "gui/grid_sort.h"

namespace torvane {

namespace {

// The longest text each data column gets in normal use, which its designed width
// is meant to hold whole: a long library name, a kind, the widest version, a time,
// the widest size below 1 MB, and (for the attribute column, which the scan leaves
// empty) nothing. The designed widths were drawn for an 11-pixel font whose digits
// are 5 pixels wide; measuring these texts in our font gives the factor by which
// all of them grow, so their proportions stay as designed.
constexpr const char* kWidestTexts[] = {"api-ms-win-crt-runtime-l1-1-0.dll",
                                        "64位",
                                        "65535.65535.65535.65535",
                                        "2026-12-15 16:10:35",
                                        "2026-12-15 16:10:35",
                                        "1023.99 KB (1048575)",
                                        ""};

// The item delegate's text margin on each side, plus the grid line.
int CellPadding(const QWidget* widget) {
  return 2 * (widget->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1) + 1;
}

}  // namespace

ResultGrid::ResultGrid(GridModel* model, const ResultTable& table, QWidget* parent)
    : QTableView(parent), model_(model), sorted_(new GridSortModel(table, this)), table_(table) {
  sorted_->setSourceModel(model_);
  setModel(sorted_);
  setShowGrid(true);
  setSelectionBehavior(SelectRows);
  setSelectionMode(ContiguousSelection);
  setEditTriggers(NoEditTriggers);
  setWordWrap(false);
  setTabKeyNavigation(false);

  // The fixed row: its height is the grid's row height, its sections are the data
  // columns, which the user may widen or narrow. A click on one sorts the view by
  // it, a second reverses, a third gives back the scan order.
  QHeaderView* top = horizontalHeader();
  top->setMinimumSectionSize(8);
  top->setDefaultSectionSize(ResultTable::kDefaultColWidth);
  top->setSectionResizeMode(QHeaderView::Interactive);
  top->setHighlightSections(false);
  top->setFixedHeight(ResultTable::kDefaultRowHeight);
  top->setSortIndicator(-1, Qt::AscendingOrder);
  top->setSortIndicatorClearable(true);
  setSortingEnabled(true);

  // The fixed column: set once to the table's width for column 0; later set-ups of
  // the table leave it as it is. Fixed row heights keep 100,000 rows cheap to lay out.
  // Its numbers are the scan's, whatever the order shown.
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
  MeasureWidthScale();
  ApplyDataColumnWidths();
}

int ResultGrid::TableColumnWidth(int column) const {
  if (column < table_.FixedCols()) return verticalHeader()->width();
  return horizontalHeader()->sectionSize(column - table_.FixedCols());
}

void ResultGrid::MeasureWidthScale() {
  const QFontMetrics metrics = fontMetrics();
  const int padding = CellPadding(this);
  double scale = 1.0;
  int c = 0;
  for (const char* text : kWidestTexts) {
    const int designed = ResultTable::DesignedColWidth(++c);
    if (*text == '\0' || designed <= 0) continue;
    const int needed = metrics.horizontalAdvance(QString::fromUtf8(text)) + padding;
    scale = std::max(scale, static_cast<double>(needed) / designed);
  }
  width_scale_ = scale;
}

void ResultGrid::ApplyDataColumnWidths() {
  // The table's set-up owns the widths: each scan starts again from the designed
  // ones, scaled for this font.
  for (int c = table_.FixedCols(); c < table_.ColCount(); ++c) {
    const auto width = static_cast<int>(std::lround(table_.ColWidth(c) * width_scale_));
    horizontalHeader()->resizeSection(c - table_.FixedCols(), width);
  }
}

void ResultGrid::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    MeasureWidthScale();
    ApplyDataColumnWidths();
  }
  QTableView::changeEvent(event);
}

QString ResultGrid::CutCellText(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  const QString text = index.data().toString();
  if (text.isEmpty()) return {};
  const int needed = fontMetrics().horizontalAdvance(text) + CellPadding(this);
  return needed > columnWidth(index.column()) ? text : QString();
}

QString ResultGrid::CellToolTip(const QModelIndex& index) const {
  const QString cut = CutCellText(index);
  const QString details = index.data(Qt::ToolTipRole).toString();
  if (details.isEmpty()) return cut;
  return cut.isEmpty() ? details : cut + QLatin1Char('\n') + details;
}

bool ResultGrid::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QTableView::viewportEvent(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const QModelIndex index = indexAt(help->pos());
  const QString text = CellToolTip(index);
  if (text.isEmpty()) {
    QToolTip::hideText();
    event->ignore();
  } else {
    QToolTip::showText(help->globalPos(), text, viewport(), visualRect(index));
  }
  return true;
}

QString ResultGrid::SelectionText() const {
  const QModelIndexList selected = selectionModel()->selectedIndexes();
  if (selected.isEmpty()) return {};
  // Rows and columns where they are shown: sorted rows, moved columns.
  std::vector<int> rows, columns;
  for (const QModelIndex& index : selected) {
    rows.push_back(index.row());
    if (!isColumnHidden(index.column())) columns.push_back(horizontalHeader()->visualIndex(index.column()));
  }
  for (std::vector<int>* list : {&rows, &columns}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  QString text;
  for (const int row : rows) {
    QStringList cells;
    for (const int visual : columns) {
      const QModelIndex index = model()->index(row, horizontalHeader()->logicalIndex(visual));
      QString cell = selectionModel()->isSelected(index) ? index.data().toString() : QString();
      for (QChar& c : cell) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) c = QLatin1Char(' ');
      }
      cells << cell;
    }
    text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
  }
  return text;
}

void ResultGrid::keyPressEvent(QKeyEvent* event) {
  if (event == QKeySequence::Copy) {
    const QString text = SelectionText();
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

void ResultGrid::ResetForScan() {
  horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  horizontalScrollBar()->setValue(0);
  verticalScrollBar()->setValue(0);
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
