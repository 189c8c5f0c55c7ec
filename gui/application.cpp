// The application object: start-up and the display of exceptions that escape a handler.
#include "gui/application.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include <QLibraryInfo>
#include <QIcon>
#include <QMessageBox>
#include <QTranslator>

namespace torvane {

namespace {

void ShowStopBox(const QString& caption, const QString& text) {
  // Owned by the application, not by a window: the window may be half built when
  // a start-up exception is shown.
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
  box.exec();
}

Application::ExceptionDisplay& Display() {
  static Application::ExceptionDisplay display = ShowStopBox;
  return display;
}

}  // namespace

const char* const kUsage =
    "Usage: torvane [FOLDER]\n"
    "       torvane --help | --version\n"
    "Shows for every program and library in FOLDER (default: the working folder)\n"
    "whether it is a 32-bit or a 64-bit image; a file given opens its folder.\n";

const char* const kVersionLine = "torvane " TORVANE_VERSION "\n";

std::string FolderToOpen(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path full = fs::absolute(fs::path(path), ec);
  if (ec) full = path;
  const fs::file_status status = fs::status(full, ec);
  if (ec || !fs::exists(status) || fs::is_directory(status)) return full.native();
  return full.parent_path().native();
}

StartArguments ParseArguments(const std::vector<std::string>& args) {
  StartArguments result;
  bool options_end = false;
  for (const std::string& arg : args) {
    const bool first_query = !result.help && !result.version;
    if (!options_end && arg == "--") {
      options_end = true;
    } else if (!options_end && (arg == "-h" || arg == "--help")) {
      result.help = result.help || first_query;
    } else if (!options_end && arg == "--version") {
      result.version = result.version || first_query;
    } else if (!result.error.empty()) {
      // After the first error only --help and --version are still looked for.
    } else if (!options_end && arg.size() > 1 && arg[0] == '-') {
      result.error = "torvane: unknown option " + arg;
    } else if (!result.folder.empty()) {
      result.error = "torvane: only one folder can be given";
    } else if (arg.empty()) {
      result.error = "torvane: the folder name is empty";
    } else {
      result.folder = arg;
    }
  }
  return result;
}

std::string WithFullStop(std::string message) {
  // A Chinese message already ends in its own full stop.
  if (message.ends_with("。")) return message;
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
  return message;
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  // Every text of the window is Chinese, so Qt's own ones (the save dialog, the
  // message boxes' buttons) are too, whatever the locale.
  auto* translator = new QTranslator(this);
  if (translator->load(QStringLiteral("qtbase_zh_CN"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    installTranslator(translator);
  }
  // The installed icon where the desktop's theme has it, else the same drawing built
  // in; the desktop file's name lets the desktop match the window to its entry.
  setWindowIcon(QIcon::fromTheme(QStringLiteral("torvane"),
                                 QIcon(QStringLiteral(":/torvane/torvane.svg"))));
  setDesktopFileName(QStringLiteral("torvane"));
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowException(std::current_exception());
    return false;
  }
}

void Application::ShowException(std::exception_ptr error) {
  std::string message;
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    // Not one of ours or the library's: shown with the empty message.
  }
  // The application name is the program file's name unless someone set another.
  Display()(QCoreApplication::applicationName(), QString::fromUtf8(WithFullStop(message)));
}

BusyCursor::BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
BusyCursor::~BusyCursor() { QApplication::restoreOverrideCursor(); }

void Application::SetExceptionDisplay(ExceptionDisplay display) {
  Display() = display ? std::move(display) : ExceptionDisplay(ShowStopBox);
}

}  // namespace torvane
