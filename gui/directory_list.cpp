// The directory list: the path from the root down to the current folder, then its sub-folders.
#include "gui/directory_list.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>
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
#include "core/text/terminal_text.h"
#include "gui/application.h"
#include "gui/background_read.h"

namespace torvane {

namespace {

constexpr int kPathRole = Qt::UserRole;       // the folder's full path, as bytes
constexpr int kDepthRole = Qt::UserRole + 1;  // how far the row is indented
constexpr int kStatusRole = Qt::UserRole + 2;  // the row that says the folder is being read
constexpr int kIndent = 10;
constexpr int kItemHeight = 16;

const char* const kLoadingText = "正在读取…";
const char* const kWaitingText = "正在等待读取：读取线程都在等无响应的文件夹";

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
// On a reader thread: it may wait on the file system for good.
std::vector<std::string> SubFolders(const std::string& folder, std::error_code& ec) {
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return {};
  std::vector<std::string> names;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;  // what could be read so far is shown
    std::string name = it->path().filename().native();
    if (name.empty() || name[0] == '.') continue;
    std::error_code kind_ec;
    if (it->is_directory(kind_ec)) names.push_back(std::move(name));
  }
  ec.clear();
  SortIgnoringCase(names);
  return names;
}

// What a read of sub-folders answers: the first of its folders that could be
// read, with its sub-folders, and the first failure's message.
struct SubFolderAnswer {
  bool found = false;
  std::string folder;
  std::vector<std::string> children;
  std::string failure;
};

SubFolderAnswer ReadFirst(const std::vector<std::string>& folders) {
  SubFolderAnswer answer;
  for (const std::string& candidate : folders) {
    if (candidate.empty()) continue;
    // A file (a drop, the command line) opens its folder.
    std::string folder = NormalizeFolder(FolderToOpen(candidate));
    std::error_code ec;
    std::vector<std::string> children = SubFolders(folder, ec);
    if (!ec) {
      answer.found = true;
      answer.folder = std::move(folder);
      answer.children = std::move(children);
      return answer;
    }
    if (answer.failure.empty()) {
      answer.failure = std::system_error(ec, "无法进入文件夹 " + VisibleName(folder)).what();
    }
  }
  return answer;
}

QListWidgetItem* MakeRow(const QIcon& icon, const std::string& text, const std::string& path,
                         int depth) {
  auto* item = new QListWidgetItem(icon, QString::fromStdString(VisibleName(text)));
  item->setData(kPathRole, QByteArray::fromStdString(path));
  item->setData(kDepthRole, depth);
  return item;
}

}  // namespace

DirectoryList::DirectoryList(QWidget* parent)
    : QListWidget(parent), reading_(new BackgroundRead(this)) {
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
  connect(reading_, &BackgroundRead::began, this, &DirectoryList::UpdateStatus);
}

bool DirectoryList::Loading() const { return reading_->Running(); }

QString DirectoryList::StatusText() const {
  if (!Loading()) return {};
  return QString::fromUtf8(reading_->Waiting() ? kWaitingText : kLoadingText);
}

void DirectoryList::SetDirectory(const std::string& folder) {
  const std::string target = NormalizeFolder(folder);
  // The user's choice: the start-up read, if still under way, is dropped.
  started_ = true;
  // The folder already shown is read again in place.
  if (target != read_folder_ || Loading()) {
    Show(target, nullptr);
    SetShown(target);
  }
  Read({target}, Failure::kGoBack);
}

void DirectoryList::Start(std::vector<std::string> folders) {
  started_ = false;
  std::string first = "/";
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(folder, ec);
    if (!ec) first = NormalizeFolder(full.lexically_normal().native());
    break;
  }
  Show(first, nullptr);
  directory_ = first;
  Read(std::move(folders), Failure::kStart);
}

void DirectoryList::Read(std::vector<std::string> folders, Failure failure) {
  auto answer = std::make_shared<SubFolderAnswer>();
  const std::string path = folders.empty() ? std::string() : folders.front();
  reading_->Start(
      path,
      [answer, folders = std::move(folders)] { *answer = ReadFirst(folders); },
      [this, answer, failure] {
        viewport()->unsetCursor();
        // A read that threw (memory running out) has no message of its own.
        if (!answer->found && answer->failure.empty()) answer->failure = "无法进入文件夹";
        if (answer->found) {
          read_folder_ = answer->folder;
          read_children_ = std::move(answer->children);
          Show(read_folder_, &read_children_);
          SetShown(read_folder_);
        } else if (failure == Failure::kGoBack && !read_folder_.empty()) {
          Show(read_folder_, &read_children_);
          SetShown(read_folder_);
        } else if (failure != Failure::kReport) {
          // Not even one folder could be read yet: "/" is the last place to go.
          Show("/", nullptr);
          SetShown("/");
          Read({"/"}, Failure::kReport);
        } else {
          UpdateStatus();
        }
        if (failure == Failure::kStart) {
          started_ = true;
          Q_EMIT started(QString::fromStdString(answer->failure));
          return;
        }
        if (!answer->found) {
          Application::ShowException(std::make_exception_ptr(std::runtime_error(answer->failure)));
        }
      });
  viewport()->setCursor(Qt::BusyCursor);
  UpdateStatus();
}

void DirectoryList::Show(const std::string& target, const std::vector<std::string>* children) {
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
  if (children != nullptr) {
    for (const std::string& child : *children) {
      addItem(MakeRow(closed_icon, child, JoinPath(target, child), depth));
    }
  } else {
    // The row that says the folder is being read: no path, never selected.
    auto* status = new QListWidgetItem(QString::fromUtf8(kLoadingText));
    status->setData(kDepthRole, depth);
    status->setData(kStatusRole, true);
    status->setFlags(Qt::NoItemFlags);
    addItem(status);
  }
  current_row_ = current_row;
  setCurrentRow(current_row);
  ShowCurrentFolder();
}

void DirectoryList::SetShown(const std::string& folder) {
  const bool changed_folder = started_ && folder != directory_;
  directory_ = folder;
  if (changed_folder) Q_EMIT changed();
}

void DirectoryList::UpdateStatus() {
  QListWidgetItem* last = item(count() - 1);
  if (last == nullptr || !last->data(kStatusRole).toBool()) return;
  last->setText(Loading() ? StatusText() : QString::fromUtf8(kLoadingText));
}

void DirectoryList::OpenRow(int row) {
  const QListWidgetItem* row_item = item(row);
  if (row_item == nullptr || row_item->data(kStatusRole).toBool()) return;
  SetDirectory(row_item->data(kPathRole).toByteArray().toStdString());
}

void DirectoryList::Refresh() {
  if (Loading()) return;
  // The folder and each of its parents, nearest first, in one read.
  std::vector<std::string> folders;
  std::filesystem::path folder = directory_.empty() ? "/" : directory_;
  for (;;) {
    folders.push_back(folder.native());
    if (folder == folder.root_path() || !folder.has_parent_path()) break;
    folder = folder.parent_path();
  }
  Read(std::move(folders), Failure::kReport);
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
