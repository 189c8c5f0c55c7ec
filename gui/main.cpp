// Starts the program: the application object and its one window.
#include "gui/application.h"
#include "gui/main_window.h"

int main(int argc, char* argv[]) {
  torvane::Application app(argc, argv);
  torvane::Guarded([] {
    torvane::TfrmMain frmMain;
    frmMain.show();
    QApplication::exec();
  });
  return 0;
}
