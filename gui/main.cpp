// Starts the program: the application object and its one window, in the folder given if any.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gui/application.h"
#include "gui/main_window.h"

int main(int argc, char* argv[]) {
  // --help and --version are answered before Qt starts, as Qt needs a display: a
  // script or a packager on a machine without one can still ask what this is.
  const torvane::StartArguments asked =
      torvane::ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (asked.help || asked.version) {
    std::fputs(asked.help ? torvane::kUsage : torvane::kVersionLine, stdout);
    return 0;
  }
  torvane::Application app(argc, argv);
  // Qt has taken its own options out of argv; the rest are ours, as bytes.
  const torvane::StartArguments start =
      torvane::ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!start.error.empty()) {
    std::fprintf(stderr, "%s\n%s", start.error.c_str(), torvane::kUsage);
    return 2;
  }
  torvane::Guarded([&start] {
    std::unique_ptr<torvane::TfrmMain> frmMain;
    if (start.folder.empty()) {
      frmMain = std::make_unique<torvane::TfrmMain>();
    } else {
      // Only "/" until the volumes are read (FollowMounts), which the window
      // does not wait for, as it does not wait for the folder.
      frmMain = std::make_unique<torvane::TfrmMain>(start.folder,
                                                    std::vector<torvane::Volume>{{"/", ""}});
      frmMain->FollowMounts();
    }
    frmMain->show();
    QApplication::exec();
  });
  return 0;
}
