// The result table as a Qt table model: data rows and columns, with row 0 and column 0 as headers.
#include "gui/grid_model.h"

#include <algorithm>
#include <cmath>

#include <QGuiApplication>
#include <QPalette>

#include "core/text/terminal_text.h"

namespace torvane {

namespace {

// Relative luminance of an sRGB colour (WCAG 2).
double Luminance(const QColor& color) {
  // Undoes the sRGB gamma curve, since channels can only be weighted by brightness once they are
  // linear. The weights add up to 1, so black gives 0 and white gives 1.
  const auto linear = [](float channel) {
    const double v = channel;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) +
         0.0722 * linear(color.blueF());
}

// Moves each channel from base towards hue by the given share, 0 keeping base and 1 giving hue.
// With 0.24, a channel of 255 mixed with 40 becomes 255 - 51.6, rounded to 203.
QColor Mix(const QColor& base, const QColor& hue, double amount) {
  const auto channel = [amount](int a, int b) {
    return static_cast<int>(std::lround(a + (b - a) * amount));
  };
  return QColor(channel(base.red(), hue.red()), channel(base.green(), hue.green()),
                channel(base.blue(), hue.blue()));
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Returns an invalid colour when the row has no load state, which data() turns into no background
// at all.
QColor LoadTint(const QPalette& palette, GridModel::LoadState state) {
  QColor hue;
  if (state == GridModel::LoadState::kFailure) {
    hue = QColor(220, 40, 40);
  } else if (state == GridModel::LoadState::kNote) {
    hue = QColor(235, 165, 0);
  } else {
    return {};
  }
  // The Active group is used whatever the window's state, so the tint does not change when the
  // window loses focus.
  const QColor base = palette.color(QPalette::Active, QPalette::Base);
  const QColor text = palette.color(QPalette::Active, QPalette::Text);
  // A dark base needs more of the hue to show than a white one does.
  const bool dark = Luminance(base) < Luminance(text);
  constexpr double kStep = 0.02;
  // Tries the strongest tint first and weakens it by 0.02 until the text keeps a contrast of 4.5.
  // Black text on white already passes at 0.24.
  for (double amount = dark ? 0.40 : 0.24; amount > kStep; amount -= kStep) {
    const QColor tint = Mix(base, hue, amount);
    if (ContrastRatio(tint, text) >= 4.5) return tint;
  }
  // A palette whose own text barely reads on its base: the faintest tint.
  return Mix(base, hue, kStep);
}

// The table reports its changes to this model from here on. It must outlive the model unless
// Detach is called first, because the destructor still reaches for it.
GridModel::GridModel(ResultTable& table, QObject* parent)
    : QAbstractTableModel(parent), table_(&table) {
  table_->SetListener(this);
}

GridModel::~GridModel() { Detach(); }

// May be called more than once. Afterwards both counts are 0, so checkIndex rejects every index
// and data() never reaches the null table.
void GridModel::Detach() {
  if (table_ != nullptr) table_->SetListener(nullptr);
  table_ = nullptr;
}

int GridModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || table_ == nullptr) return 0;
  // Model rows leave out the table's fixed rows, so model row r is table row r + FixedRows(). The
  // floor of 0 covers a table with fewer rows than that.
  return std::max(0, table_->RowCount() - table_->FixedRows());
}

int GridModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid() || table_ == nullptr) return 0;
  return std::max(0, table_->ColCount() - table_->FixedCols());
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return {};
  }
  // While changes are deferred, rows from the first unannounced one on are held back, even those
  // past dirty_last_. With dirty_first_ 5 and one fixed row, model row 3 still shows and model row
  // 4 is blank.
  const bool announced = !deferred_ || dirty_first_ < 0 || index.row() + table_->FixedRows() < dirty_first_;
  switch (role) {
    case Qt::DisplayRole:
      if (!announced) return QString();
      // A name shows what it holds: a direction mark or a line break as an escape,
      // so that "rtl\u202Elld.exe" cannot pass for a library. The table keeps
      // the bytes, for the sort and the export.
      return QString::fromStdString(VisibleName(
          table_->Cell(index.column() + table_->FixedCols(), index.row() + table_->FixedRows())));
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    case Qt::ToolTipRole:
      if (!announced) return {};
      return ToolTip(index);
    case Qt::BackgroundRole: {
      if (!announced) return {};
      const QColor tint = LoadTint(QGuiApplication::palette(),
                                   RowLoad(index.row() + table_->FixedRows()));
      return tint.isValid() ? QVariant(tint) : QVariant();
    }
    // Unlike the text and the tint, the state is given even for a row not yet announced.
    case kLoadStateRole:
      return static_cast<int>(RowLoad(index.row() + table_->FixedRows()));
    default:
      return {};
  }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (table_ == nullptr || section < 0) return {};
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
  }
  if (role == Qt::ToolTipRole && orientation == Qt::Horizontal && !rows_folder_.isEmpty()) {
    return QStringLiteral("检测的文件夹：") + rows_folder_;
  }
  if (role != Qt::DisplayRole) return {};
  // An empty text rather than no value: the view would number the sections itself.
  if (orientation == Qt::Horizontal) {
    if (section >= columnCount()) return {};
    QString text = QString::fromUtf8(table_->Cell(section + table_->FixedCols(), 0));
    if (section == kNameColumn && rows_elsewhere_) {
      // Shown only, never in the table: the export's headers stay as they are.
      const qsizetype slash = rows_folder_.lastIndexOf(QLatin1Char('/'));
      // "/home/data" gives "data". The root "/" leaves nothing after its slash, so the whole path
      // is shown instead.
      const QString last = rows_folder_.mid(slash + 1);
      text += QStringLiteral("（来自 %1）").arg(last.isEmpty() ? rows_folder_ : last);
    }
    return text;
  }
  if (section >= rowCount()) return {};
  // Uses the same limit as data(), so a row's header and its cells appear together.
  if (deferred_ && dirty_first_ >= 0 && section + table_->FixedRows() >= dirty_first_) return QString();
  return QString::fromUtf8(table_->Cell(0, section + table_->FixedRows()));
}

QVariant GridModel::ToolTip(const QModelIndex& index) const {
  if (index.column() != kNameColumn && index.column() != kKindColumn) return {};
  const int row = index.row() + table_->FixedRows();
  QString text = RowDetails(row);
  if (index.column() == kNameColumn && load_notes_) {
    // Gets the name as the table holds it, not the escaped form on screen.
    const QString notes = load_notes_(table_->Cell(kNameColumn + table_->FixedCols(), row));
    if (!notes.isEmpty()) text = text.isEmpty() ? notes : text + QLatin1Char('\n') + notes;
  }
  return text.isEmpty() ? QVariant() : QVariant(text);
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return Qt::NoItemFlags;
  }
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// Rows are table rows, fixed ones included. Equal texts are stored once and rows keep an index to
// them, -1 meaning none; the identity is kept per row.
void GridModel::SetRowDetails(int table_row, const std::string& text, std::string identity) {
  if (table_row < 0) return;
  const auto row = static_cast<size_t>(table_row);
  if (row_details_.size() <= row) row_details_.resize(row + 1, -1);
  // The identity list grows only for a non-empty identity, but an empty one must still overwrite
  // what an earlier call left in the row.
  if (!identity.empty() || row < row_identity_.size()) {
    if (row_identity_.size() <= row) row_identity_.resize(row + 1);
    row_identity_[row] = std::move(identity);
  }
  if (text.empty()) {
    row_details_[row] = -1;
    return;
  }
  // The index offered is the slot the push_back below fills, so map and list must grow together.
  const auto [at, added] = detail_index_.try_emplace(text, static_cast<int>(detail_texts_.size()));
  if (added) detail_texts_.push_back(QString::fromStdString(text));
  row_details_[row] = at->second;
}

// These go together: the rows and the map hold indexes into the list of texts.
void GridModel::ClearDetails() {
  row_details_.clear();
  detail_texts_.clear();
  detail_index_.clear();
  row_identity_.clear();
}

QString GridModel::RowDetails(int table_row) const {
  if (table_row < 0 || static_cast<size_t>(table_row) >= row_details_.size()) return {};
  const auto row = static_cast<size_t>(table_row);
  const int text = row_details_[row];
  QString details = text < 0 ? QString() : detail_texts_[static_cast<size_t>(text)];
  if (row < row_identity_.size() && !row_identity_[row].empty()) {
    details += (details.isEmpty() ? QString() : QStringLiteral("\n")) + QString::fromStdString(row_identity_[row]);
  }
  return details;
}

std::vector<std::string> GridModel::WorkbookDetails() const {
  std::vector<std::string> details(row_details_.size());
  for (size_t row = 0; row < details.size(); ++row) {
    // Each row's details become a single line: two lines "a" and "b" come out as "a；b".
    details[row] = RowDetails(static_cast<int>(row)).replace(QLatin1Char('\n'), QStringLiteral("；")).toStdString();
  }
  return details;
}

void GridModel::SetRowLoad(int table_row, LoadState state) {
  if (table_row < 0) return;
  const auto row = static_cast<size_t>(table_row);
  if (row_load_.size() <= row) {
    // Rows past the end already read as kNone, so there is nothing to store.
    if (state == LoadState::kNone) return;
    row_load_.resize(row + 1, LoadState::kNone);
  }
  row_load_[row] = state;
}

GridModel::LoadState GridModel::RowLoad(int table_row) const {
  if (table_row < 0 || static_cast<size_t>(table_row) >= row_load_.size()) return LoadState::kNone;
  return row_load_[static_cast<size_t>(table_row)];
}

void GridModel::SetRowsFolder(const QString& folder, bool elsewhere) {
  // Shown in the header and its tooltip, as names are: escapes for what steers text.
  const QString shown = QString::fromStdString(VisibleName(folder.toStdString()));
  // Repeating the same folder sends no signal, so the header is not redrawn for nothing.
  if (shown == rows_folder_ && elsewhere == rows_elsewhere_) return;
  rows_folder_ = shown;
  rows_elsewhere_ = elsewhere;
  if (table_ != nullptr && columnCount() > 0) Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

void GridModel::ClearLoad() {
  row_load_.clear();
  row_load_.shrink_to_fit();
  load_notes_ = nullptr;
}

QString GridModel::CornerText() const {
  return table_ == nullptr ? QString() : QString::fromUtf8(table_->Cell(0, 0));
}

void GridModel::SetDeferred(bool deferred) {
  deferred_ = deferred;
  if (!deferred_) Flush();
}

void GridModel::Flush() {
  if (dirty_first_ < 0) return;
  const int first = dirty_first_;
  const int last = dirty_last_;
  // Must be reset before announcing: the view may ask for the rows at once, and data() would still
  // hold them back.
  dirty_first_ = dirty_last_ = -1;
  Announce(first, last);
}

void GridModel::TableAboutToReshape() {
  // The reset announces everything; rows collected before it are stale.
  dirty_first_ = dirty_last_ = -1;
  beginResetModel();
}

void GridModel::TableReshaped() {
  // The reset ends first, so that receivers of the next two signals find the new size.
  endResetModel();
  Q_EMIT cornerChanged();
  Q_EMIT reshaped();
}

void GridModel::RowsChanged(int first_row, int last_row) {
  if (!deferred_) {
    Announce(first_row, last_row);
    return;
  }
  // Keeps one range covering all changes: rows 3 to 4, then row 9, are announced as 3 to 9.
  dirty_first_ = dirty_first_ < 0 ? first_row : std::min(dirty_first_, first_row);
  dirty_last_ = std::max(dirty_last_, last_row);
}

void GridModel::Announce(int first_row, int last_row) {
  if (table_ == nullptr) return;
  const int fixed_rows = table_->FixedRows();
  const int rows = rowCount();
  const int cols = columnCount();
  if (first_row < fixed_rows) {
    if (cols > 0) Q_EMIT headerDataChanged(Qt::Horizontal, 0, cols - 1);
    Q_EMIT cornerChanged();
  }
  // Turns table rows into model rows and clips them. With one fixed row, a change of rows 0 to 3
  // announces the header and model rows 0 to 2; a change of row 0 alone ends with last at -1 and
  // stops below.
  const int first = std::max(first_row - fixed_rows, 0);
  const int last = std::min(last_row - fixed_rows, rows - 1);
  if (first > last) return;
  if (cols > 0) Q_EMIT dataChanged(index(first, 0), index(last, cols - 1), {Qt::DisplayRole});
  Q_EMIT headerDataChanged(Qt::Vertical, first, last);
}

}  // namespace torvane
