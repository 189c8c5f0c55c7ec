// The window against folders that do not answer: listings held on their reader threads until released.
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "gui/background_read.h"
#include "gui/directory_list.h"
#include "gui/file_list.h"
#include "gui/main_window.h"
#include "window_helpers.h"

using torvane::BackgroundRead;
using torvane::TfrmMain;
namespace fs = std::filesystem;

namespace {

const QString kLoading = QStringLiteral("正在读取…");
const QString kWaiting = QStringLiteral("正在等待读取：读取线程都在等无响应的文件夹");

// Holds every read of the named folders (or the volumes' look-up) until opened,
// as a share that stopped answering holds the kernel. Shared with the reads,
// which may outlive a test's window.
struct Hang {
  std::mutex mutex;
  std::condition_variable opened;
  std::set<std::string> held;
  bool open = false;
  int holding = 0;  // reads inside the hang now

  static void Install(const std::shared_ptr<Hang>& hang) {
    BackgroundRead::SetWrap([hang](const std::string& path, const std::function<void()>& read) {
      {
        std::unique_lock lock(hang->mutex);
        if (hang->held.count(path) != 0) {
          ++hang->holding;
          hang->opened.wait(lock, [&] { return hang->open; });
          --hang->holding;
        }
      }
      read();
    });
  }
  void Hold(const std::string& path) {
    const std::lock_guard lock(mutex);
    held.insert(path);
  }
  void Open() {
    const std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
  int Holding() {
    const std::lock_guard lock(mutex);
    return holding;
  }
};

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

class HungFolderTest : public torvane::test::WindowSuite {
  Q_OBJECT
 private Q_SLOTS:
  void init();
  void cleanup();

  void hungFolderLeavesTheWindowUsable();
  void startingInAHungFolderShowsTheWindow();
  void hungVolumeLookUpHoldsNothing();
  void readersLeftBehindStayBounded();

 private:
  // Waits until the window has read its start folder.
  static bool Settled(const TfrmMain& window) {
    return !window.lsDir->Loading() && !window.lsFile->Loading();
  }

  std::shared_ptr<Hang> hang_;
};

void HungFolderTest::init() {
  QVERIFY(SetUp());
  hang_ = std::make_shared<Hang>();
  Hang::Install(hang_);
}

void HungFolderTest::cleanup() {
  // Reads still held finish now; their answers go nowhere.
  hang_->Open();
  QTRY_COMPARE(BackgroundRead::BusyReaders(), 0);
  BackgroundRead::SetWrap({});
  TearDown();
}

// Opening a folder that does not answer: the window shows it as being read and
// goes on taking input, painting, changing folder and closing; the late answer
// changes nothing.
void HungFolderTest::hungFolderLeavesTheWindowUsable() {
  auto w = std::make_unique<TfrmMain>(scan_.string(), Volumes());
  w->show();
  QVERIFY(QTest::qWaitForWindowExposed(w.get()));
  QTRY_VERIFY(Settled(*w));
  hang_->Hold((scan_ / "sub").string());

  QListWidgetItem* sub = w->lsDir->findItems(QStringLiteral("sub"), Qt::MatchExactly).last();
  const QPoint at = w->lsDir->visualItemRect(sub).center();
  QTest::mouseClick(w->lsDir->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(w->lsDir->viewport(), Qt::LeftButton, {}, at);
  // Both lists hold on to a read of it: the folder shows as being read.
  QTRY_COMPARE(hang_->Holding(), 2);
  QCOMPARE(w->lsDir->Directory(), (scan_ / "sub").string());
  QVERIFY(w->lsDir->Loading() && w->lsFile->Loading());
  QCOMPARE(w->lsDir->StatusText(), kLoading);
  QCOMPARE(w->lsDir->item(w->lsDir->count() - 1)->text(), kLoading);
  QCOMPARE(w->lsFile->StatusText(), kLoading);
  QCOMPARE(w->lsFile->Count(), 0);
  QVERIFY(!w->btnTest->isEnabled());  // no scan of a list not yet known
  QCOMPARE(w->labCount->text(), QString());

  // Input and painting go on.
  QTest::mouseClick(w->chkOther, Qt::LeftButton);
  QVERIFY(w->chkOther->isChecked());
  PaintCounter painted;
  w->lsFile->viewport()->installEventFilter(&painted);
  w->lsFile->viewport()->update();
  QTRY_VERIFY(painted.paints > 0);

  // Another folder: the wait is left, the new folder read and shown.
  QListWidgetItem* scan = w->lsDir->findItems(QStringLiteral("scan"), Qt::MatchExactly).last();
  w->lsDir->setCurrentItem(scan);
  QTest::keyClick(w->lsDir, Qt::Key_Return);
  QCOMPARE(w->lsDir->Directory(), scan_.string());
  QTRY_VERIFY(Settled(*w));
  QCOMPARE(w->lsFile->Directory(), scan_.string());
  QCOMPARE(w->lsFile->Count(), 3);
  QCOMPARE(w->labCount->text(), QStringLiteral("3"));
  QVERIFY(w->btnTest->isEnabled());
  QCOMPARE(w->lsDir->StatusText(), QString());

  // The held reads answer at last: nothing they say reaches the window.
  hang_->Open();
  QTRY_COMPARE(hang_->Holding(), 0);
  QTest::qWait(50);
  QCOMPARE(w->lsDir->Directory(), scan_.string());
  QCOMPARE(w->lsFile->Directory(), scan_.string());
  QCOMPARE(w->lsFile->Count(), 3);
  QVERIFY(shown_.empty());
}

// The window shows at once in a start folder that does not answer, and the
// user can leave it for another volume, or close.
void HungFolderTest::startingInAHungFolderShowsTheWindow() {
  hang_->Hold(scan_.string());
  auto w = std::make_unique<TfrmMain>(scan_.string(), Volumes());
  w->show();
  QVERIFY(QTest::qWaitForWindowExposed(w.get()));
  QTRY_COMPARE(hang_->Holding(), 1);
  QCOMPARE(w->lsDir->Directory(), scan_.string());
  QCOMPARE(w->lsDir->StatusText(), kLoading);
  QCOMPARE(w->lsFile->StatusText(), kLoading);
  QVERIFY(!w->btnTest->isEnabled());

  // Choosing another volume drops the wait.
  const int other = w->cbDrive->findText(QString::fromStdString(other_.string()) +
                                         QStringLiteral(" [OTHER]"));
  QVERIFY(other >= 0);
  w->cbDrive->setCurrentIndex(other);
  QTRY_VERIFY(Settled(*w));
  QCOMPARE(w->lsDir->Directory(), other_.string());
  QCOMPARE(w->lsFile->Count(), 1);
  QCOMPARE(w->labCount->text(), QStringLiteral("1"));

  // Back into the hung folder, and the window closes while it still waits.
  hang_->Hold((other_ / "inner").string());
  w->lsDir->OpenRow(w->lsDir->row(w->lsDir->findItems(QStringLiteral("inner"), Qt::MatchExactly)[0]));
  QTRY_COMPARE(hang_->Holding(), 3);
  w->close();
  QVERIFY(!w->isVisible());
  w.reset();  // the reads still held outlive the window
  hang_->Open();
  QTRY_COMPARE(BackgroundRead::BusyReaders(), 0);
  QVERIFY(shown_.empty());
}

// The volumes' look-up runs on a reader too: one that does not answer holds
// neither the window nor its folders.
void HungFolderTest::hungVolumeLookUpHoldsNothing() {
  hang_->Hold("/proc/self/mountinfo");
  auto w = std::make_unique<TfrmMain>(scan_.string(), std::vector<torvane::Volume>{{"/", ""}});
  w->FollowMounts();
  w->show();
  QVERIFY(QTest::qWaitForWindowExposed(w.get()));
  QTRY_COMPARE(hang_->Holding(), 1);
  QTRY_VERIFY(Settled(*w));
  QCOMPARE(w->lsFile->Count(), 3);
  QCOMPARE(w->cbDrive->count(), 1);  // "/" until the look-up answers
  hang_->Open();
  QTRY_VERIFY(w->cbDrive->count() >= 1 && hang_->Holding() == 0);
  QTRY_COMPARE(BackgroundRead::BusyReaders(), 0);
}

// Each folder that never answers keeps its readers for good, so opening one
// after another must not pile up threads: when every reader is held, the lists
// say that they wait, and a folder waiting in line is read as soon as a reader
// comes free.
void HungFolderTest::readersLeftBehindStayBounded() {
  auto w = std::make_unique<TfrmMain>(scan_.string(), Volumes());
  w->show();
  QVERIFY(QTest::qWaitForWindowExposed(w.get()));
  QTRY_VERIFY(Settled(*w));
  constexpr int kFolders = 2 * BackgroundRead::kReaderThreads;
  for (int i = 0; i < kFolders; ++i) {
    const fs::path hung = root_ / ("hung" + std::to_string(i));
    fs::create_directories(hung);
    hang_->Hold(hung.string());
  }
  for (int i = 0; i < kFolders; ++i) {
    w->lsDir->SetDirectory((root_ / ("hung" + std::to_string(i))).string());
    // Both lists' reads of it take a reader and stay there, while any is free.
    QTRY_COMPARE(hang_->Holding(), std::min(2 * (i + 1), BackgroundRead::kReaderThreads));
    QVERIFY2(BackgroundRead::ReaderThreads() <= BackgroundRead::kReaderThreads,
             qPrintable(QString::number(BackgroundRead::ReaderThreads())));
  }
  QTRY_COMPARE(hang_->Holding(), BackgroundRead::kReaderThreads);
  QCOMPARE(BackgroundRead::ReaderThreads(), BackgroundRead::kReaderThreads);
  // Every reader is held: the lists say why they wait.
  QCOMPARE(w->lsDir->StatusText(), kWaiting);
  QCOMPARE(w->lsFile->StatusText(), kWaiting);
  QCOMPARE(w->lsDir->item(w->lsDir->count() - 1)->text(), kWaiting);
  // The folders dropped meanwhile never took a reader; the readable one
  // chosen last waits in line and is read once the hung ones answer.
  w->lsDir->SetDirectory(scan_.string());
  QCOMPARE(w->lsFile->StatusText(), kWaiting);
  hang_->Open();
  QTRY_VERIFY(Settled(*w));
  QCOMPARE(w->lsFile->Count(), 3);
  QCOMPARE(w->lsDir->Directory(), scan_.string());
  QCOMPARE(BackgroundRead::ReaderThreads(), BackgroundRead::kReaderThreads);
  QVERIFY(shown_.empty());
}

int main(int argc, char** argv) {
  torvane::Application app(argc, argv);
  HungFolderTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "hung_folder_test.moc"
