// The directory list: the path from the root down to the current folder, then its sub-folders.
#include "gui/directory_list.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolTip>

#include "core/scan/folder_listing.h"
#include "core/scan/name_ending.h"
#include "gui/application.h"

namespace torvane {

namespace {

constexpr int kPathRole = Qt::UserRole;       // the folder's full path, as bytes
constexpr int kDepthRole = Qt::UserRole + 1;  // how far the row is indented
constexpr int kIndent = 10;
constexpr int kItemHeight = 16;

// Indents each row by its depth so the list reads as a tree.
class IndentDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem indented = option;
    indented.rect.setLeft(option.rect.left() + kIndent * index.data(kDepthRole).toInt());
    QStyledItemDelegate::paint(painter, indented, index);
    // Some styles draw the focus only after a key press and mark the highlight the
    // same with or without focus: the row with the focus gets a frame of its own.
    if (option.state.testFlag(QStyle::State_HasFocus)) {
      painter->save();
      painter->setPen(QPen(option.palette.color(QPalette::Active, QPalette::Text), 1, Qt::DotLine));
      painter->drawRect(indented.rect.adjusted(0, 0, -1, -1));
      painter->restore();
    }
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setWidth(size.width() + kIndent * index.data(kDepthRole).toInt());
    // Never below the designed row height; above it only as far as the CJK font needs.
    size.setHeight(std::max(kItemHeight, option.fontMetrics.height() + 2));
    return size;
  }
};

// The sub-folders of a folder, links to folders included, hidden ones left out.
std::vector<std::string> SubFolders(const std::string& folder) {
  std::error_code ec;
  const BusyCursor busy;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    throw std::system_error(ec, "无法进入文件夹 " + folder);
  }
  std::vector<std::string> names;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;  // what could be read so far is shown
    std::string name = it->path().filename().native();
    if (name.empty() || name[0] == '.') continue;
    std::error_code kind_ec;
    if (it->is_directory(kind_ec)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), LessIgnoringCase);
  return names;
}

QListWidgetItem* MakeRow(const QIcon& icon, const std::string& text, const std::string& path,
                         int depth) {
  auto* item = new QListWidgetItem(icon, QString::fromUtf8(text));
  item->setData(kPathRole, QByteArray::fromStdString(path));
  item->setData(kDepthRole, depth);
  return item;
}

}  // namespace

DirectoryList::DirectoryList(QWidget* parent) : QListWidget(parent) {
  setItemDelegate(new IndentDelegate(this));
  setUniformItemSizes(true);
  setSelectionMode(SingleSelection);
  setEditTriggers(NoEditTriggers);
  setIconSize(QSize(14, 14));
  setHorizontalScrollMode(ScrollPerPixel);
  // Activation differs between platforms and styles (some open on a single click);
  // here a single click only moves the highlight, a double-click or Enter opens.
  connect(this, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { Guarded([&] { OpenRow(row(item)); }); });
}

void DirectoryList::SetDirectory(const std::string& folder) {
  const std::string target = NormalizeFolder(folder);
  const std::vector<std::string> children = SubFolders(target);

  // The theme's folder icons where there is a theme, else our own drawings: both
  // stay sharp at any scale, where the style's small bitmaps blur.
  const QIcon open_icon =
      QIcon::fromTheme(QStringLiteral("folder-open"), QIcon(QStringLiteral(":/torvane/folder-open.svg")));
  const QIcon closed_icon =
      QIcon::fromTheme(QStringLiteral("folder"), QIcon(QStringLiteral(":/torvane/folder.svg")));
  clear();
  addItem(MakeRow(open_icon, "/", "/", 0));
  int depth = 1;
  for (size_t pos = 1; pos < target.size();) {
    const size_t end = std::min(target.find('/', pos), target.size());
    addItem(MakeRow(open_icon, target.substr(pos, end - pos), target.substr(0, end), depth++));
    pos = end + 1;
  }
  const int current_row = count() - 1;
  for (const std::string& child : children) {
    addItem(MakeRow(closed_icon, child, JoinPath(target, child), depth));
  }
  current_row_ = current_row;
  setCurrentRow(current_row);
  ShowCurrentFolder();

  const bool changed_folder = started_ && target != directory_;
  directory_ = target;
  started_ = true;
  if (changed_folder) Q_EMIT changed();
}

void DirectoryList::OpenRow(int row) {
  const QListWidgetItem* row_item = item(row);
  if (row_item == nullptr) return;
  try {
    SetDirectory(row_item->data(kPathRole).toByteArray().toStdString());
  } catch (...) {
    setCurrentRow(current_row_);
    throw;
  }
}

void DirectoryList::Refresh() {
  std::string folder = directory_;
  for (;;) {
    try {
      SetDirectory(folder);
      return;
    } catch (const std::system_error&) {
      if (folder == "/") throw;
      folder = std::filesystem::path(folder).parent_path().native();
    }
  }
}

void DirectoryList::ShowCurrentFolder() {
  const QListWidgetItem* current = item(current_row_);
  if (current == nullptr) return;
  executeDelayedItemsLayout();
  scrollToItem(current);
  // The row spans the whole width from the left edge; what must show is the indented
  // icon and name at its end.
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const QModelIndex index = indexFromItem(current);
  const int name_left = kIndent * index.data(kDepthRole).toInt();
  const int name_right = itemDelegate()->sizeHint(option, index).width();
  QScrollBar* bar = horizontalScrollBar();
  const int visible = viewport()->width();
  int value = bar->value();
  if (name_right - value > visible) value = name_right - visible;
  if (name_left < value) value = name_left;
  bar->setValue(value);
}

QString DirectoryList::CutName(int row) const {
  const QListWidgetItem* row_item = item(row);
  if (row_item == nullptr) return {};
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const QModelIndex index = indexFromItem(row_item);
  const QRect rect = visualItemRect(row_item);
  const int name_left = rect.left() + kIndent * index.data(kDepthRole).toInt();
  const int name_right = rect.left() + itemDelegate()->sizeHint(option, index).width();
  const bool cut = name_left < 0 || name_right > viewport()->width();
  return cut ? row_item->text() : QString();
}

bool DirectoryList::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QListWidget::viewportEvent(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const QListWidgetItem* at = itemAt(help->pos());
  const QString name = at != nullptr ? CutName(row(at)) : QString();
  if (name.isEmpty()) {
    QToolTip::hideText();
    event->ignore();
  } else {
    QToolTip::showText(help->globalPos(), name, viewport(), visualItemRect(at));
  }
  return true;
}

void DirectoryList::resizeEvent(QResizeEvent* event) {
  QListWidget::resizeEvent(event);
  ShowCurrentFolder();
}

void DirectoryList::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    Guarded([&] { OpenRow(currentRow()); });
    return;
  }
  QListWidget::keyPressEvent(event);
}

}  // namespace torvane
