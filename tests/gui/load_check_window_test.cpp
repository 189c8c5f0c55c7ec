// Tests of the load check in the window: the 属性 column, the name tooltip, the
// tint, the sort, the export of a folder without problems, and stopped checks.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "core/export/export_file.h"
#include "core/scan/folder_listing.h"
#include "core/scan/scan.h"
#include "gui/application.h"
#include "gui/directory_list.h"
#include "gui/file_list.h"
#include "gui/grid_model.h"
#include "gui/main_window.h"
#include "gui/result_grid.h"
#include "window_helpers.h"

using torvane::GridModel;
using torvane::TfrmMain;
using torvane::test::Gate;
using torvane::test::ScanToEnd;
namespace fs = std::filesystem;

namespace {

// Folders made of the load check's test images, under the names the importers ask for.
using Folder = std::map<std::string, std::string>;  // name in the folder -> built image
using Attributes = QMap<QString, QString>;
const Folder kCppWithX86Runtime = {{"app.exe", "x64_cpp.exe"},
                                   {"libstdc++-6.dll", "x86_libstdc++-6.dll"},
                                   {"libgcc_s_dw2-1.dll", "x86_libgcc_s_dw2-1.dll"},
                                   {"libgcc_s_seh-1.dll", "x64_libgcc_s_seh-1.dll"}};
const Folder kWithoutProblems = {{"app.exe", "x64_app.exe"},
                                 {"util.dll", "x64_util.dll"},
                                 {"sys.exe", "x86_sys.exe"},
                                 {"sysonly.dll", "x86_sysonly.dll"}};

void MakeFolder(const fs::path& folder, const Folder& files) {
  fs::create_directories(folder);
  for (const auto& [name, image] : files) {
    fs::copy_file(fs::path(TORVANE_DEPS_IMAGES) / image, folder / name);
  }
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The view's rows by name, in the order shown.
QStringList Names(const TfrmMain& window) {
  QStringList names;
  const QAbstractItemModel* model = window.sgList->model();
  for (int r = 0; r < model->rowCount(); ++r) names << model->index(r, 0).data().toString();
  return names;
}

// The shown row holding `name`, or an invalid index.
QModelIndex RowOf(const TfrmMain& window, const QString& name, int column = 0) {
  const QAbstractItemModel* model = window.sgList->model();
  for (int r = 0; r < model->rowCount(); ++r) {
    if (model->index(r, 0).data().toString() == name) return model->index(r, column);
  }
  return {};
}

GridModel::LoadState StateOf(const QModelIndex& index) {
  return static_cast<GridModel::LoadState>(index.data(GridModel::kLoadStateRole).toInt());
}

// What the command line gives a scan: default switches, no stop.
class PlainHost : public torvane::ScanHost {
 public:
  torvane::Switches CurrentSwitches() override { return {}; }
  void SetProgress(int, int) override {}
};

class ExportTo : public torvane::ExportUi {
 public:
  explicit ExportTo(std::string path) : path_(std::move(path)) {}
  std::optional<torvane::SaveChoice> AskSavePath(const std::string&,
                                                 std::span<const torvane::FileFilter>) override {
    return torvane::SaveChoice{path_, 0};
  }
  bool AskOverwrite(const std::string&, std::string_view) override { return true; }
  void OpenWithDesktop(const std::string&, torvane::ExportFormat) override {}
  torvane::LocalTime Now() override { return {2026, 12, 15, 9, 5, 7}; }

 private:
  std::string path_;
};

std::string ReadAll(const fs::path& path) {
  QFile file(QString::fromStdString(path.string()));
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

}  // namespace

class LoadCheckWindowTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void init();
  void cleanup();

  void attributesNameTheProblems_data();
  void attributesNameTheProblems();
  void nameTooltipListsTheImports();
  void problemRowsAreTintedInLightAndDark();
  void headerClickBringsProblemsTogether();
  void exportWithoutProblemsIsUnchanged();
  void stoppedScanSaysTheRestIsIncomplete();
  void heldCheckLeavesTheWindowFree_data();
  void heldCheckLeavesTheWindowFree();

 private:
  std::unique_ptr<TfrmMain> MakeWindow(const fs::path& start);

  std::unique_ptr<QTemporaryDir> temp_;
  fs::path root_;
  std::vector<QString> shown_;
};

void LoadCheckWindowTest::init() {
  temp_ = std::make_unique<QTemporaryDir>();
  QVERIFY(temp_->isValid());
  root_ = fs::path(temp_->path().toStdString());
  shown_.clear();
  torvane::Application::SetExceptionDisplay(
      [this](const QString&, const QString& text) { shown_.push_back(text); });
}

void LoadCheckWindowTest::cleanup() {
  QVERIFY2(shown_.empty(), shown_.empty() ? "" : qPrintable(shown_[0]));
  torvane::Application::SetExceptionDisplay({});
  temp_.reset();
}

std::unique_ptr<TfrmMain> LoadCheckWindowTest::MakeWindow(const fs::path& start) {
  std::vector<torvane::Volume> volumes = {{"/", ""}};
  auto window = std::make_unique<TfrmMain>(start.string(), volumes);
  window->show();
  // The folder is read on reader threads; the tests start from it read.
  if (!QTest::qWaitFor([&] { return torvane::test::Settled(*window); })) return nullptr;
  return window;
}

void LoadCheckWindowTest::attributesNameTheProblems_data() {
  QTest::addColumn<Folder>("files");
  // Name -> a part of its 属性 text, or "" for a file without problems.
  QTest::addColumn<Attributes>("attributes");
  QTest::addColumn<QString>("count");
  // The library comes after its importer in the list: filled when the scan ends.
  QTest::newRow("an x64 program beside the i686 libstdc++-6.dll")
      << kCppWithX86Runtime
      << Attributes{{"app.exe", "libstdc++-6.dll 是32位"},
                                {"libgcc_s_dw2-1.dll", ""},
                                {"libgcc_s_seh-1.dll", ""},
                                {"libstdc++-6.dll", ""}}
      << "4/4 1个有问题";
  QTest::newRow("a library rebuilt without a function")
      << Folder{{"app.exe", "x64_app.exe"}, {"util.dll", "x64_util_nomul.dll"}}
      << Attributes{{"app.exe", "util.dll 中找不到 util_mul"}, {"util.dll", ""}}
      << "2/2 1个有问题";
  QTest::newRow("a chain to a missing library")
      << Folder{{"chain.exe", "x64_chain.exe"}, {"chain_a.dll", "x64_chain_a.dll"}}
      << Attributes{{"chain.exe", "缺少 chain_b.dll（chain_a.dll 需要）"},
                                {"chain_a.dll", "缺少 chain_b.dll"}}
      << "2/2 2个有问题";
  QTest::newRow("no problems") << kWithoutProblems
                               << Attributes{{"app.exe", ""},
                                                         {"util.dll", ""},
                                                         {"sys.exe", ""},
                                                         {"sysonly.dll", ""}}
                               << "4/4";
}

void LoadCheckWindowTest::attributesNameTheProblems() {
  QFETCH(Folder, files);
  QFETCH(Attributes, attributes);
  QFETCH(QString, count);
  MakeFolder(root_ / "folder", files);
  auto w = MakeWindow(root_ / "folder");
  QVERIFY(w);
  QAbstractItemModelTester tester(w->sgList->model(),
                                  QAbstractItemModelTester::FailureReportingMode::QtTest);
  ScanToEnd(*w);
  QCOMPARE(w->labCount->text(), count);
  for (auto at = attributes.cbegin(); at != attributes.cend(); ++at) {
    const QModelIndex row = RowOf(*w, at.key(), GridModel::kAttributeColumn);
    QVERIFY2(row.isValid(), qPrintable(at.key()));
    const QString text = row.data().toString();
    if (at.value().isEmpty()) {
      QVERIFY2(text.isEmpty(), qPrintable(at.key() + ": " + text));
      QCOMPARE(StateOf(row), GridModel::LoadState::kNone);
      QCOMPARE(row.data(Qt::BackgroundRole), QVariant());
    } else {
      QVERIFY2(text.contains(at.value()), qPrintable(at.key() + ": " + text));
      QCOMPARE(StateOf(row), GridModel::LoadState::kFailure);
      // Every cell of the row stands out, not only 属性.
      QVERIFY(RowOf(*w, at.key(), 0).data(Qt::BackgroundRole).value<QColor>().isValid());
    }
  }
}

void LoadCheckWindowTest::nameTooltipListsTheImports() {
  MakeFolder(root_ / "folder", kCppWithX86Runtime);
  auto w = MakeWindow(root_ / "folder");
  QVERIFY(w);
  ScanToEnd(*w);
  const QStringList lines =
      RowOf(*w, QStringLiteral("app.exe")).data(Qt::ToolTipRole).toString().split('\n');
  // The machine details first, as before; then the problem; then every import.
  QCOMPARE(lines.value(0), QStringLiteral("x64 · PE32+ · 控制台"));
  const qsizetype problems = lines.indexOf(QStringLiteral("问题："));
  const qsizetype imports = lines.indexOf(QStringLiteral("导入："));
  QVERIFY2(problems > 0 && imports > problems, qPrintable(lines.join('|')));
  QVERIFY(lines[problems + 1].contains(QStringLiteral("libstdc++-6.dll 是32位")));
  QStringList named;
  for (qsizetype i = imports + 1; i < lines.size(); ++i) named << lines[i].trimmed().section(u'：', 0, 0);
  QCOMPARE(named, (QStringList{"KERNEL32.dll", "msvcrt.dll", "libgcc_s_seh-1.dll",
                               "libstdc++-6.dll"}));
  // Where each resolved: the runtime libraries beside the program, the machine of the wrong one.
  const QString runtime = lines[imports + 4];
  QVERIFY2(runtime.contains(QStringLiteral("本文件夹")) && runtime.contains(QStringLiteral("x86")),
           qPrintable(runtime));
  // The 类型 cell keeps the details (and the identity under them) alone.
  QCOMPARE(RowOf(*w, QStringLiteral("app.exe"), 1).data(Qt::ToolTipRole).toString(),
           lines.mid(0, problems).join('\n').trimmed());
  // A library without imports of its own beyond the system's still lists them.
  const QString library = RowOf(*w, QStringLiteral("libgcc_s_seh-1.dll")).data(Qt::ToolTipRole).toString();
  QVERIFY2(library.contains(QStringLiteral("导入：")) && !library.contains(QStringLiteral("问题：")),
           qPrintable(library));
}

void LoadCheckWindowTest::problemRowsAreTintedInLightAndDark() {
  MakeFolder(root_ / "folder", kCppWithX86Runtime);
  auto w = MakeWindow(root_ / "folder");
  QVERIFY(w);
  ScanToEnd(*w);
  const QModelIndex problem = RowOf(*w, QStringLiteral("app.exe"), 2);
  const QPalette saved = QApplication::palette();
  QPalette dark = saved;
  dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  dark.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x2d));
  dark.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
  dark.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8));
  for (const QPalette& palette : {saved, dark}) {
    QApplication::setPalette(palette);
    const QColor tint = problem.data(Qt::BackgroundRole).value<QColor>();
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::Text);
    QVERIFY(tint.isValid());
    QVERIFY2(torvane::ContrastRatio(tint, text) >= 4.5, qPrintable(tint.name()));
    // Seen apart from the rows around it, and reddish.
    QVERIFY2(torvane::ContrastRatio(tint, base) >= 1.15 || qAbs(tint.red() - base.red()) >= 40,
             qPrintable(tint.name() + " on " + base.name()));
    QVERIFY2(tint.red() > tint.green() + 20 && tint.red() > tint.blue() + 20, qPrintable(tint.name()));
  }
  QApplication::setPalette(saved);
}

void LoadCheckWindowTest::headerClickBringsProblemsTogether() {
  // In scan order the two problem rows are apart.
  MakeFolder(root_ / "folder", {{"a.exe", "x64_app.exe"},
                                {"b.exe", "x64_chain.exe"},
                                {"chain_a.dll", "x64_chain_a.dll"},
                                {"m.exe", "x64_sys.exe"},
                                {"sysonly.dll", "x64_sysonly.dll"},
                                {"util.dll", "x64_util_nomul.dll"},
                                {"z.exe", "x64_cpp.exe"}});
  auto w = MakeWindow(root_ / "folder");
  QVERIFY(w);
  ScanToEnd(*w);
  QHeaderView* header = w->sgList->horizontalHeader();
  w->sgList->scrollTo(w->sgList->model()->index(0, GridModel::kAttributeColumn));
  const auto click = [&] {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(GridModel::kAttributeColumn) + 10,
                             header->height() / 2));
  };
  const QStringList scan_order = {"a.exe", "b.exe", "chain_a.dll", "m.exe",
                                  "sysonly.dll", "util.dll", "z.exe", ""};
  QCOMPARE(Names(*w), scan_order);
  const QSet<QString> problems = {"a.exe", "b.exe", "chain_a.dll", "z.exe"};

  click();
  QStringList shown = Names(*w);
  QCOMPARE(QSet<QString>(shown.begin(), shown.begin() + 4), problems);
  QCOMPARE(shown.mid(4), (QStringList{"m.exe", "sysonly.dll", "util.dll", ""}));
  for (int r = 0; r < 4; ++r) {
    QCOMPARE(StateOf(w->sgList->model()->index(r, 0)), GridModel::LoadState::kFailure);
  }
  // The same problem side by side: both rows that miss chain_b.dll.
  QCOMPARE(qAbs(shown.indexOf(QStringLiteral("chain_a.dll")) - shown.indexOf(QStringLiteral("b.exe"))), 1);

  click();  // reversed: the problems last, before the empty row
  shown = Names(*w);
  QCOMPARE(shown.mid(0, 3), (QStringList{"m.exe", "sysonly.dll", "util.dll"}));
  QCOMPARE(QSet<QString>(shown.begin() + 3, shown.begin() + 7), problems);
  QCOMPARE(shown.last(), QString());

  click();
  QCOMPARE(Names(*w), scan_order);
  // The table, and so the export, keeps scan order.
  QCOMPARE(w->Table().Cell(1, 2), std::string("b.exe"));
}

// A folder without problems: the table and the .xls are byte for byte what a
// scan without the check gives, though the check ran (the tooltip shows it).
void LoadCheckWindowTest::exportWithoutProblemsIsUnchanged() {
  const fs::path folder = root_ / "folder";
  MakeFolder(folder, kWithoutProblems);
  auto w = MakeWindow(folder);
  QVERIFY(w);
  ScanToEnd(*w);
  QVERIFY(RowOf(*w, QStringLiteral("app.exe")).data(Qt::ToolTipRole).toString().contains(
      QStringLiteral("util.dll：本文件夹")));

  torvane::ResultTable plain;
  PlainHost host;
  torvane::RunScan(torvane::ScanList{folder.string(), torvane::UniqueFd(),
                                     torvane::ListFolder(folder.string()).names},
                   host, plain);
  ExportTo ui((root_ / "out.xls").string());
  w->SetExportUi(&ui);
  QTest::mouseClick(w->btnSave, Qt::LeftButton);
  const std::string expected =
      torvane::ToGb18030(torvane::BuildExportText(plain, w->lsFile->Directory(), ui.Now()));
  QCOMPARE(ReadAll(root_ / "out.xls"), expected);
}

// util.dll does not answer when the scan is stopped: app.exe's row says what
// could not be checked, the label says the check is incomplete, and the reader
// let go later changes nothing.
void LoadCheckWindowTest::stoppedScanSaysTheRestIsIncomplete() {
  MakeFolder(root_ / "folder", {{"app.exe", "x64_app.exe"}, {"util.dll", "x64_util.dll"}});
  auto w = MakeWindow(root_ / "folder");
  QVERIFY(w);
  const auto gate = std::make_shared<Gate>();
  w->SetInspectionWrap(Gate::Holding(gate, "util.dll"));
  QTest::mouseClick(w->btnTest, Qt::LeftButton);
  QTRY_COMPARE(w->labCount->text(), QStringLiteral("1/2"));
  QTest::mouseClick(w->btnStop, Qt::LeftButton);
  QVERIFY(!w->Scanning());
  QTRY_COMPARE(w->labCount->text(), QStringLiteral("1/2 依赖未查完"));
  const QModelIndex app = RowOf(*w, QStringLiteral("app.exe"), GridModel::kAttributeColumn);
  const QString text = app.data().toString();
  QVERIFY2(!text.isEmpty(), "app.exe's row should say its check is incomplete");
  QCOMPARE(StateOf(app), GridModel::LoadState::kIncomplete);
  QCOMPARE(app.data(Qt::BackgroundRole), QVariant());  // not a fault of the file
  gate->Open();
  QTest::qWait(50);
  QCOMPARE(app.data().toString(), text);
  QCOMPARE(w->Table().Cell(1, 2), std::string());
}

void LoadCheckWindowTest::heldCheckLeavesTheWindowFree_data() {
  QTest::addColumn<QString>("action");
  QTest::newRow("stop, then a new scan") << "stop-and-scan";
  QTest::newRow("stop, then another folder") << "stop-and-move";
  QTest::newRow("closing the window") << "close";
  QTest::newRow("the window destroyed") << "destroy";
}

// Resolve stands still, as on a library on a hung mount: the window keeps taking
// input, 停止 and closing end the wait at once, and the check let go later puts
// nothing into the table of a later scan.
void LoadCheckWindowTest::heldCheckLeavesTheWindowFree() {
  QFETCH(QString, action);
  MakeFolder(root_ / "folder", kCppWithX86Runtime);
  auto w = MakeWindow(root_ / "folder");
  QVERIFY(w);
  const auto gate = std::make_shared<Gate>();
  w->SetResolveWrap(Gate::HoldingResolve(gate));
  QTest::mouseClick(w->btnTest, Qt::LeftButton);
  QTRY_COMPARE(gate->Resolves(), 1);
  QTRY_COMPARE(w->labCount->text(), QStringLiteral("4/4 查依赖…"));
  QVERIFY(w->Scanning());
  QVERIFY(!w->btnTest->isEnabled() && !w->btnSave->isEnabled() && w->btnStop->isEnabled());
  QTest::mouseClick(w->chkOther, Qt::LeftButton);
  QVERIFY(w->chkOther->isChecked());
  QCOMPARE(Q(w->Table().Cell(7, 1)), QString());

  if (action == QLatin1String("stop-and-scan")) {
    QTest::mouseClick(w->btnStop, Qt::LeftButton);
    QVERIFY(!w->Scanning());
    QCOMPARE(w->labCount->text(), QStringLiteral("4/4 依赖未查完"));
    QVERIFY(w->btnTest->isEnabled() && w->btnSave->isEnabled());
    // The next scan checks again, on its own.
    w->SetResolveWrap({});
    w->chkOther->setChecked(false);
    ScanToEnd(*w);
    QCOMPARE(w->labCount->text(), QStringLiteral("4/4 1个有问题"));
    const QString attribute = Q(w->Table().Cell(7, 1));
    QVERIFY(attribute.contains(QStringLiteral("libstdc++-6.dll 是32位")));
    // The first check, let go, answers into nothing.
    QCOMPARE(RowOf(*w, QStringLiteral("app.exe"), GridModel::kAttributeColumn).data().toString(),
             attribute);
    gate->Open();
    QTest::qWait(100);
    QCOMPARE(w->labCount->text(), QStringLiteral("4/4 1个有问题"));
    QCOMPARE(Q(w->Table().Cell(7, 1)), attribute);
  } else if (action == QLatin1String("stop-and-move")) {
    QTest::mouseClick(w->btnStop, Qt::LeftButton);
    w->lsDir->SetDirectory(root_.string());
    QTRY_COMPARE(w->labCount->text(), QStringLiteral("0"));  // only the folder "folder"
    // The check answers late: the rows still shown get their 属性, the label
    // keeps counting the folder now open.
    gate->Open();
    QTRY_VERIFY(Q(w->Table().Cell(7, 1)).contains(QStringLiteral("libstdc++-6.dll 是32位")));
    QCOMPARE(w->labCount->text(), QStringLiteral("0"));
  } else {
    w->close();
    QVERIFY(!w->isVisible());
    QVERIFY(!w->Scanning());
    if (action == QLatin1String("destroy")) w.reset();
    gate->Open();
    QTest::qWait(100);
  }
  QCOMPARE(gate->Resolves(), 1);
}

int main(int argc, char** argv) {
  torvane::Application app(argc, argv);
  LoadCheckWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "load_check_window_test.moc"
