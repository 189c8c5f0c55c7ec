// Tests of the window program's command line: the folder to start in, --help and --version.
#include <filesystem>
#include <fstream>

#include <QTemporaryDir>
#include <QTest>

#include "gui/application.h"

namespace fs = std::filesystem;

// Checks how the program's start arguments are parsed and which folder a given path leads to. Qt
// Test calls each slot once per row of the table built by the slot of the same name ending in
// _data, so a case is added as a row, without new test code. Parsing is tested on plain strings
// and touches no disk; the folder test builds a small tree in a fresh temporary folder for every
// row.
class ApplicationTest : public QObject {
  Q_OBJECT
 private Q_SLOTS:
  void arguments_data();
  void arguments();
  void folderToOpen_data();
  void folderToOpen();
};

// Column names and types must match the QFETCH lines in arguments(), which look values up by name
// at run time.
void ApplicationTest::arguments_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QString>("folder");
  QTest::addColumn<bool>("help");
  QTest::addColumn<bool>("version");
  QTest::addColumn<bool>("error");
  QTest::newRow("none: the working folder") << QStringList{} << "" << false << false << false;
  QTest::newRow("one folder") << QStringList{"/usr/lib"} << "/usr/lib" << false << false << false;
  QTest::newRow("help") << QStringList{"--help"} << "" << true << false << false;
  QTest::newRow("version") << QStringList{"--version"} << "" << false << true << false;
  QTest::newRow("the first of help and version wins")
      << QStringList{"--version", "-h"} << "" << false << true << false;
  // Before Qt has taken its options out, they look unknown to us.
  QTest::newRow("help after Qt's own options")
      << QStringList{"-platform", "offscreen", "--help"} << "" << true << false << true;
  // An error does not hide a later --version: /b is one folder too many, /a stays as the folder,
  // and both flags are set.
  QTest::newRow("version after an error") << QStringList{"/a", "/b", "--version"} << "/a" << false
                                          << true << true;
  QTest::newRow("a name that starts with a dash, after --") << QStringList{"--", "-odd"} << "-odd"
                                                            << false << false << false;
  QTest::newRow("--version after --: a folder") << QStringList{"--", "--version"} << "--version"
                                                << false << false << false;
  QTest::newRow("unknown option") << QStringList{"-x"} << "" << false << false << true;
  QTest::newRow("two folders") << QStringList{"/a", "/b"} << "/a" << false << false << true;
  // An empty argument is an error, unlike no argument at all, though both leave the folder empty.
  QTest::newRow("an empty name") << QStringList{""} << "" << false << false << true;
}

void ApplicationTest::arguments() {
  QFETCH(QStringList, args);
  QFETCH(QString, folder);
  QFETCH(bool, help);
  QFETCH(bool, version);
  QFETCH(bool, error);
  std::vector<std::string> list;
  for (const QString& arg : args) list.push_back(arg.toStdString());
  const torvane::StartArguments parsed = torvane::ParseArguments(list);
  QCOMPARE(QString::fromStdString(parsed.folder), folder);
  QCOMPARE(parsed.help, help);
  QCOMPARE(parsed.version, version);
  // Only the presence of an error is compared, so its wording can change freely.
  QCOMPARE(!parsed.error.empty(), error);
}

void ApplicationTest::folderToOpen_data() {
  QTest::addColumn<QString>("given");   // relative to the temporary folder unless absolute
  QTest::addColumn<QString>("opened");  // likewise
  QTest::addColumn<bool>("relative");   // given as a path relative to the working folder
  QTest::newRow("a folder") << "dir" << "dir" << false;
  QTest::newRow("a file opens its folder") << "dir/file.dll" << "dir" << false;
  QTest::newRow("a relative folder") << "dir" << "dir" << true;
  QTest::newRow("a relative file") << "dir/file.dll" << "dir" << true;
  QTest::newRow("a missing path stays for the window to report") << "gone" << "gone" << false;
}

void ApplicationTest::folderToOpen() {
  QFETCH(QString, given);
  QFETCH(QString, opened);
  QFETCH(bool, relative);
  QTemporaryDir temp;
  // Resolved first because the result is compared as text: a symbolic link in the temporary path
  // could make the same folder come out under two spellings.
  const fs::path root = fs::canonical(temp.path().toStdString());
  fs::create_directories(root / "dir");
  std::ofstream(root / "dir" / "file.dll") << "x";
  const fs::path saved = fs::current_path();
  // Relative rows need this: "dir/file.dll" is looked up from the working folder and must come
  // back as the absolute root/dir.
  fs::current_path(root);
  const std::string path = relative ? given.toStdString() : (root / given.toStdString()).string();
  const std::string folder = torvane::FolderToOpen(path);
  // The working folder belongs to the whole process, so it is restored before QCOMPARE, which
  // returns from the function on a mismatch, and before the temporary folder is removed.
  fs::current_path(saved);
  QCOMPARE(QString::fromStdString(folder), QString::fromStdString((root / opened.toStdString()).string()));
}

// Runs without a GUI application object, so no display is needed.
QTEST_GUILESS_MAIN(ApplicationTest)
#include "application_test.moc"
