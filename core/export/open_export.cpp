// The open step after an export: which program shows the file, started apart from us.
#include "core/export/open_export.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/export/text_copy.h"
#include "core/io/paths.h"
#include "core/io/unique_fd.h"
#include "core/scan/name_ending.h"

extern char** environ;

namespace torvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kHandlerAnswerLimit = 4096;

// Owns the attributes and file actions of one spawn.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
    // A session of its own: Ctrl-C in our terminal or the end of the window does
    // not reach the opener, and a stuck query can be ended with all it started.
    short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    posix_spawnattr_setflags(&attr_, flags);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr_, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGQUIT}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void Discard(int fd) { posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", O_WRONLY, 0); }
  void Redirect(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }

  // Returns 0 and the child's id, or the error number.
  int Spawn(const std::vector<std::string>& argv, pid_t& pid) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    return posix_spawnp(&pid, args[0], &actions_, &attr_, args.data(), environ);
  }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

// Waits for the child until the deadline; true with its status when it ended.
bool WaitUntil(pid_t pid, Clock::time_point deadline, int& status) {
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) {
      status = 0;
      return true;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string Describe(const std::string& program, int status) {
  if (WIFSIGNALED(status)) {
    return program + " was ended by signal " + std::to_string(WTERMSIG(status));
  }
  std::string text = program + " failed with exit status " + std::to_string(WEXITSTATUS(status));
  if (program == "xdg-open") {
    // The statuses xdg-open documents.
    switch (WEXITSTATUS(status)) {
      case 2: text += " (the file does not exist)"; break;
      case 3: text += " (no program is set up to open it)"; break;
      case 4: text += " (the program could not open it)"; break;
      default: break;
    }
  }
  return text;
}

}  // namespace

std::string FindOnPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || program.empty() || program.find('/') != std::string_view::npos) return {};
  std::string_view rest(path);
  while (true) {
    const size_t colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + std::string(program);
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower;
}

}  // namespace

bool IsLibreOfficeCalc(std::string_view desktop_file) {
  const std::string lower = Lower(desktop_file);
  return lower.find("libreoffice") != std::string::npos && lower.find("calc") != std::string::npos;
}

bool IsGnumeric(std::string_view desktop_file) {
  return Lower(desktop_file).find("gnumeric") != std::string::npos;
}

std::optional<std::string> ConvertedCopy(const std::string& text_file) {
  std::string folder;
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] == '/') {
      folder = value;
      break;
    }
  }
  if (folder.empty()) folder = "/tmp";
  // A folder of its own, made afresh and private: no one else's file can stand
  // at the copy's path.
  folder += "/torvane-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) return std::nullopt;
  std::string name = text_file.substr(text_file.rfind('/') + 1);
  if (NameEnding(name) == ".xls") name.resize(name.size() - 4);
  // Room for the mark within a name's 255 bytes, cut between two characters.
  constexpr size_t kNameRoom = 200;
  if (name.size() > kNameRoom) {
    size_t cut = kNameRoom;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  const std::string copy = folder + "/" + name + std::string(kConvertedCopyMark) + ".xlsx";
  try {
    WorkbookFromTextExport(text_file, copy);
  } catch (const std::exception&) {
    rmdir(folder.c_str());
    return std::nullopt;
  }
  return copy;
}

std::string XlsHandler(std::chrono::milliseconds limit) {
  const std::string program = FindOnPath("xdg-mime");
  if (program.empty()) return {};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  UniqueFd answer_end(fds[0]);
  UniqueFd query_end(fds[1]);
  SpawnSetup setup;
  setup.Redirect(query_end.get(), STDOUT_FILENO);
  setup.Discard(STDERR_FILENO);
  pid_t pid = 0;
  const int spawned =
      setup.Spawn({program, "query", "default", "application/vnd.ms-excel"}, pid);
  query_end.Reset();
  if (spawned != 0) return {};

  // Bounded in time and size: the query is a script of the desktop's, not ours.
  const auto deadline = Clock::now() + limit;
  std::string answer;
  bool timed_out = false;
  while (answer.size() < kHandlerAnswerLimit) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd poll_fd{answer_end.get(), POLLIN, 0};
    const int ready = poll(&poll_fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = ready == 0;
      break;
    }
    char buffer[512];
    const ssize_t n = read(answer_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  // A query that goes on writing is not left blocked on a full pipe.
  answer_end.Reset();
  int status = 0;
  if (timed_out || !WaitUntil(pid, deadline, status)) {
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    return {};
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  answer = answer.substr(0, answer.find('\n'));
  while (!answer.empty() && (answer.back() == ' ' || answer.back() == '\r')) answer.pop_back();
  return answer;
}

namespace {

std::vector<std::string> CommandFor(const std::string& path, ExportFormat format,
                                    const std::string& handler) {
  const std::string file = AbsolutePath(path).value_or(path);
  if (format == ExportFormat::kText && IsGnumeric(handler)) {
    // Gnumeric has no way to be told the text file's encoding; it is shown the
    // same table as a workbook instead, named as the copy it is.
    if (const auto copy = ConvertedCopy(file)) {
      const std::string gnumeric = FindOnPath("gnumeric");
      return {gnumeric.empty() ? "xdg-open" : gnumeric, *copy};
    }
  }
  if (format == ExportFormat::kText && (handler.empty() || IsLibreOfficeCalc(handler))) {
    // A Flatpak LibreOffice has neither name on PATH; xdg-open then starts it,
    // with its own import dialog.
    std::string office = FindOnPath("soffice");
    if (office.empty()) office = FindOnPath("libreoffice");
    if (!office.empty()) {
      // The path is absolute, so it cannot pass for an option.
      return {office, "--calc", "--infilter=" + std::string(kTextImportFilter), file};
    }
  }
  return {"xdg-open", file};
}

// One opener started and watched; `problem` is set once its failure is known.
struct Opener {
  std::string name;
  pid_t pid = 0;
  bool running = false;
  std::optional<std::string> problem;
};

Opener Start(const std::vector<std::string>& argv) {
  Opener opener;
  const std::string& program = argv.at(0);
  opener.name = program.substr(program.rfind('/') + 1);
  SpawnSetup setup;
  // Our output may be a pipe that a script reads to its end; an opener that runs
  // for hours must not hold it open.
  setup.Discard(STDOUT_FILENO);
  setup.Discard(STDERR_FILENO);
  if (const int error = setup.Spawn(argv, opener.pid); error != 0) {
    opener.problem = "cannot run " + opener.name + ": " + std::strerror(error);
  } else {
    opener.running = true;
  }
  return opener;
}

// Watches the started openers side by side until each has ended or the deadline
// has passed; those still running then go to a reaper.
void Watch(std::vector<Opener>& openers, Clock::time_point deadline) {
  for (;;) {
    bool any = false;
    for (Opener& opener : openers) {
      if (!opener.running) continue;
      int status = 0;
      const pid_t done = waitpid(opener.pid, &status, WNOHANG);
      if (done == 0 || (done < 0 && errno == EINTR)) {
        any = true;
        continue;
      }
      opener.running = false;
      if (done < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) continue;
      // posix_spawnp reports a missing program as exit status 127 of the child.
      opener.problem = WIFEXITED(status) && WEXITSTATUS(status) == 127
                           ? "cannot run " + opener.name
                           : Describe(opener.name, status);
    }
    if (!any || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (Opener& opener : openers) {
    if (!opener.running) continue;
    std::thread([pid = opener.pid] {
      int ignored = 0;
      while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
}

}  // namespace

std::vector<std::string> OpenerCommand(const std::string& path, ExportFormat format,
                                       std::chrono::milliseconds query_limit) {
  return CommandFor(path, format, format == ExportFormat::kText ? XlsHandler(query_limit) : "");
}

std::optional<std::string> StartOpener(const std::vector<std::string>& argv,
                                       std::chrono::milliseconds watch) {
  std::vector<Opener> openers{Start(argv)};
  Watch(openers, Clock::now() + watch);
  return openers[0].problem;
}

std::vector<std::optional<std::string>> OpenExports(const std::vector<ExportToOpen>& files,
                                                    std::chrono::milliseconds span) {
  const auto deadline = Clock::now() + span;
  std::string handler;
  for (const ExportToOpen& file : files) {
    if (file.format != ExportFormat::kText) continue;
    // Once, for all text files; a query that does not answer counts as no
    // handler known.
    handler = XlsHandler(span * 3 / 4);
    break;
  }
  std::vector<Opener> openers;
  for (const ExportToOpen& file : files) openers.push_back(Start(CommandFor(file.path, file.format, handler)));
  Watch(openers, deadline);
  std::vector<std::optional<std::string>> problems;
  for (Opener& opener : openers) problems.push_back(std::move(opener.problem));
  return problems;
}

void OpenExportInBackground(const std::string& path, ExportFormat format) {
  std::thread([file = AbsolutePath(path).value_or(path), format] {
    // A watch of zero hands a running opener to the reaper at once.
    StartOpener(OpenerCommand(file, format), std::chrono::milliseconds(0));
  }).detach();
}

}  // namespace torvane
