// The application object: start-up and the display of exceptions that escape a handler.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QString>

namespace torvane {

// The message as the exception display shows it: a full stop is appended unless
// the message is empty or already ends in "." or in a character that sorts below it,
// or in the Chinese full stop "。".
std::string WithFullStop(std::string message);

// The folder a path from the command line or a drop names: a folder itself, or the
// folder holding a file; a relative path is taken from the working folder. A path
// that names nothing is given back as it is, for the window to report.
std::string FolderToOpen(const std::string& path);

// What the command line asks, from the arguments after the program's name: a folder
// to start in, the usage text, the version, or an error. --help and --version count
// wherever they stand before "--", even after an option this parse does not know, so
// that they can be answered before Qt has taken its own options out (and needs a
// display); the first of the two wins.
struct StartArguments {
  bool help = false;
  bool version = false;
  std::string folder;  // empty: the working folder
  std::string error;   // a message for stderr, for an unknown option or a second folder
};
StartArguments ParseArguments(const std::vector<std::string>& args);

// The usage text for --help and the line for --version.
extern const char* const kUsage;
extern const char* const kVersionLine;

class Application : public QApplication {
 public:
  // Shows caption and text; the default is a modal stop box with an OK button.
  // Tests put a recorder here instead.
  using ExceptionDisplay = std::function<void(const QString& caption, const QString& text)>;

  Application(int& argc, char** argv);

  // Catches what an event handler let escape, shows it, and carries on.
  bool notify(QObject* receiver, QEvent* event) override;

  // The message of a std::exception, or the empty one for anything else, shown
  // under the program file's name.
  static void ShowException(std::exception_ptr error);

  static void SetExceptionDisplay(ExceptionDisplay display);
};

// The busy cursor for as long as it lives, for work that blocks the window's thread
// (listing a folder of a million files takes seconds). A short listing ends before
// the cursor is ever drawn.
class BusyCursor {
 public:
  BusyCursor();
  ~BusyCursor();
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

// Runs a handler at the point where Qt calls into our code. Qt leaves it undefined
// what happens when an exception unwinds through its signal delivery, so handlers
// reached through a connection are caught here, before Qt's frames, and shown by
// the same display as those caught in notify.
template <class Handler>
void Guarded(Handler&& handler) {
  try {
    handler();
  } catch (...) {
    Application::ShowException(std::current_exception());
  }
}

}  // namespace torvane
