// torvane-scan: the scanner and export of the window, for the command line and scripts.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stop_token>
#include <system_error>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/row_output.h"
#include "cli/sqlite_output.h"
#include "core/identity/crypto_module.h"
#include "core/scan/identity.h"
#include "core/deps/load_check.h"
#include "core/export/export_file.h"
#include "core/export/export_rows.h"
#include "core/export/export_workbook.h"
#include "core/export/xlsx_library.h"
#include "core/export/kept_rows.h"
#include "core/export/export_write.h"
#include "core/io/atomic_write.h"
#include "core/scan/unchecked.h"
#include "core/scan/folder_listing.h"
#include "core/pe/machine_info.h"
#include "core/export/open_export.h"
#include "core/io/paths.h"
#include "core/scan/scan.h"
#include "core/text/terminal_text.h"
#include "core/io/unique_fd.h"

namespace {

using namespace torvane;

constexpr const char* kUsage =
    "Usage: torvane-scan [--exe] [--dll] [--other] [--recursive [--one-file-system]]\n"
    "                    [--format tsv|csv|json | --format sqlite FILE] [--details]\n"
    "                    [--expect KIND] [--require LIST] [--hash] [--trust FILE]\n"
    "                    [--safe-csv] [--deps | --check-deps] [--search DIR]...\n"
    "                    [--system DIR] [--jobs N] [--patience SECONDS]\n"
    "                    [--export FILE] [--xlsx FILE] [--force] [--open] [FOLDER]\n"
    "\n"
    "Tells for the files of FOLDER (default: the current folder) whether each .exe\n"
    "and .dll is a 32-bit or a 64-bit image, with its version, times and size.\n"
    "Prints a header line and one tab-separated UTF-8 line per file, each as soon\n"
    "as it is known.\n"
    "\n"
    "  --exe, --dll, --other  the kinds of file to include; with none given, .exe\n"
    "                         and .dll files are included and others are not\n"
    "  --recursive            also the files of all subfolders, named relative to\n"
    "                         FOLDER (\"sub/x.dll\"); links to folders are not\n"
    "                         followed and hidden folders are left out\n"
    "  --one-file-system      with --recursive: stay on FOLDER's file system\n"
    "  --format tsv|csv|json  tsv (the default) as above; csv: RFC 4180, UTF-8,\n"
    "                         with a header row; json: one object per line with\n"
    "                         raw values, the machine details and the identity\n"
    "                         (the common schema's file.* names where it has them)\n"
    "  --format sqlite FILE   write the rows as the table \"files\" of a new SQLite\n"
    "                         database FILE, keyed on the path, instead of printing\n"
    "  --safe-csv             with --format csv: an apostrophe before a field that\n"
    "                         starts with =, +, -, @, ', a tab or a carriage\n"
    "                         return, so that a spreadsheet keeps it as text\n"
    "  --details              add the machine details after the seven columns:\n"
    "                         machine, format, subsystem, dotnet, dll, details,\n"
    "                         and the identity: version texts, protections,\n"
    "                         signature, hashes (see the README for each field)\n"
    "  --hash                 also SHA-256, the import hash and the Authenticode\n"
    "                         hash, and check each signature's digest (reads\n"
    "                         every image whole)\n"
    "  --trust FILE           check signers against the CA certificates of FILE\n"
    "                         (PEM); without it a signer is never called trusted\n"
    "  --require LIST         aslr, heva, nx, cfg, signed, separated by commas:\n"
    "                         exit with status 3 and name each selected .exe or\n"
    "                         .dll that lacks one (signed: a signature whose\n"
    "                         digest matches, and with --trust a trusted signer)\n"
    "  --expect KIND          32, 64, x86, x64 or arm64: exit with status 3 and name\n"
    "                         each selected .exe or .dll that does not match\n"
    "  --deps                 check whether each image will load: its imports are\n"
    "                         resolved as Windows searches, and the 属性 column\n"
    "                         names what is missing, has the wrong machine or\n"
    "                         lacks a function; the rows are printed when the\n"
    "                         scan ends\n"
    "  --check-deps           --deps, and exit with status 3 with one line per\n"
    "                         problem on standard error\n"
    "  --search DIR           with the check: also look in DIR after the image's own\n"
    "                         folder (repeatable, in order)\n"
    "  --system DIR           with the check: the Windows folder whose system32 and\n"
    "                         syswow64 hold the system libraries (default: the Wine\n"
    "                         prefix above FOLDER, if any)\n"
    "  --export FILE          also write the table as the window's export file\n"
    "                         (\".xls\" is appended unless FILE ends in it)\n"
    "  --xlsx FILE            also write the table as an Excel workbook\n"
    "                         (\".xlsx\" is appended unless FILE ends in it)\n"
    "  --force                replace existing export files\n"
    "  --open                 have the desktop open the export files afterwards;\n"
    "                         returns at once, after a short watch for an opener\n"
    "                         that cannot be started or fails (a warning)\n"
    "  --jobs N               read N files at a time (1 reads one by one); by\n"
    "                         default one per core, and up to 16 once reads\n"
    "                         are seen to wait on the disk or the network\n"
    "  --patience SECONDS     give up on a file that does not answer within SECONDS\n"
    "                         (default 10): its row says so, a warning is given\n"
    "                         and the scan goes on\n"
    "  --help, --version\n"
    "\n"
    "Ctrl-C stops the scan before the next file; the rows so far are printed and\n"
    "no export is written.\n"
    "Exit status: 0 done, 1 output or export failed, 2 bad usage or folder,\n"
    "3 a file did not match --expect or --require or will not load (--check-deps),\n"
    "or something selected was left unchecked (with any of them), 130 stopped\n"
    "(143 by SIGTERM).\n";

// Set by Ctrl-C or SIGTERM, and by a failed write of the output, which has no
// reason to go on. Never cleared: a stop at any moment wins.
StopToken g_stop;
// The signal that stopped the run, for its exit status; 0 for none.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// The handler resets itself (SA_RESETHAND): a second Ctrl-C ends the program at
// once. Calls it interrupts go on (SA_RESTART): a write of a row must not fail
// for it.
void OnStopSignal(int signal_number) {
  g_signal = signal_number;
  g_stop.Request();
}

// From the first thing the program does, so that no stop is lost, however early.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Holds the stop signals back while the exports are put in place: a few renames,
// all or none. One that comes meanwhile finds the work done.
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

int StoppedStatus() { return 128 + g_signal.load(); }

struct Options {
  bool exe = false, dll = false, other = false;
  bool force = false, open = false;
  bool recursive = false, one_file_system = false, details = false, safe_csv = false;
  bool deps = false, check_deps = false;
  std::vector<std::string> search;
  std::string system;
  OutputFormat format = OutputFormat::kTsv;
  std::optional<Expectation> expect;
  std::string expect_text;
  int jobs = 0;  // 0: as many as the reads need
  Patience patience = kDefaultPatience;
  std::string folder = ".";
  std::string export_path;
  std::string xlsx_path;
  std::string sqlite_path;
  bool hash = false;
  std::string trust_path;
  uint8_t require = 0;
  std::string require_text;
};

// A message on standard error. Names in it are shown as on a terminal, whatever
// standard error is: they come from the folder, and must not drive the terminal.
void Say(const std::string& message) {
  std::fprintf(stderr, "torvane-scan: %s\n", ForTerminal(message).c_str());
}

// The progress count on a terminal's standard error, kept out of the way of
// every other line: wiped before a row or a message is written, drawn again
// with the next file.
class ProgressLine {
 public:
  ProgressLine() : enabled_(isatty(STDERR_FILENO) != 0) {}

  void Show(int done, int total) {
    if (!enabled_) return;
    // A terminal line per file would cost more than the files; redraw a few times a second.
    const auto now = std::chrono::steady_clock::now();
    const bool last = done == total;
    if (!last && now - shown_at_ < std::chrono::milliseconds(100)) return;
    shown_at_ = now;
    std::fprintf(stderr, "\r%d/%d", done, total);
    if (last) std::fputc('\n', stderr);
    shown_ = !last;
  }
  void Clear() {
    if (!shown_) return;
    std::fputs("\r\x1b[K", stderr);
    shown_ = false;
  }
  void End() {
    if (shown_) std::fputc('\n', stderr);
    shown_ = false;
  }

 private:
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point shown_at_{};
};

class CommandLineHost final : public ScanHost {
 public:
  CommandLineHost(const Options& options, ProgressLine& progress)
      : switches_{options.dll, options.exe, options.other}, progress_(progress) {}

  Switches CurrentSwitches() override { return switches_; }
  void SetProgress(int done, int total) override { progress_.Show(done, total); }

  // A line on standard error that does not run into the progress count.
  void Warn(const std::string& message) {
    progress_.Clear();
    Say(message);
  }

 private:
  Switches switches_;
  ProgressLine& progress_;
};

int Fail(const std::string& message) {
  Say(message);
  return 2;
}

// Why a folder given to the check cannot serve, or nothing.
std::optional<std::string> CheckFolder(const std::string& folder) {
  const UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) return std::nullopt;
  return folder + ": " + (errno == ENOTDIR ? "not a folder" : std::strerror(errno));
}

// Resolves on a thread of its own, so that Ctrl-C can stop it between two files.
void ResolveStoppably(LoadCheck& check, bool scan_stopped) {
  std::stop_source stop;
  std::atomic<bool> done = false;
  std::thread worker([&] {
    check.Resolve(scan_stopped, stop.get_token());
    done = true;
  });
  while (!done) {
    if (g_stop.Requested()) stop.request_stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  worker.join();
}

// Prints rows as they are committed; a failed write stops the scan.
class RowPrinter {
 public:
  explicit RowPrinter(ProgressLine& progress)
      : terminal_(isatty(STDOUT_FILENO) != 0), progress_(progress) {
    // Rows show as they come on a terminal; a pipe gets them in large writes.
    std::setvbuf(stdout, nullptr, terminal_ ? _IOLBF : _IOFBF, terminal_ ? 0 : 1 << 16);
  }

  bool terminal() const { return terminal_; }

  // One line as the format made it, without its end; nothing for an empty one.
  bool Print(std::string line, std::string_view end) {
    if (line.empty()) return error_ == 0;
    if (terminal_) progress_.Clear();
    line += end;
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() && error_ == 0) {
      error_ = errno != 0 ? errno : EIO;
    }
    return error_ == 0;
  }

  // Flushes what is buffered; the first error of any write, or 0.
  int Finish() {
    if (std::fflush(stdout) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
    return error_;
  }

 private:
  bool terminal_;
  ProgressLine& progress_;
  int error_ = 0;
};

// A closed standard stream would hand its number to the next file opened, and
// rows printed would go into that file.
bool KeepStandardStreamsOpen() {
  bool stdout_open = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) stdout_open = false;
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  return stdout_open;
}

}  // namespace

int main(int argc, char** argv) {
  CatchStopSignals();
  if (!KeepStandardStreamsOpen()) {
    std::fprintf(stderr, "torvane-scan: cannot write the output: standard output is closed\n");
    return 1;
  }
  Options options;
  bool folder_given = false, options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options_done && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        options_done = true;
      } else if (arg == "--exe") {
        options.exe = true;
      } else if (arg == "--dll") {
        options.dll = true;
      } else if (arg == "--other") {
        options.other = true;
      } else if (arg == "--force") {
        options.force = true;
      } else if (arg == "--open") {
        options.open = true;
      } else if (arg == "--recursive") {
        options.recursive = true;
      } else if (arg == "--one-file-system") {
        options.one_file_system = true;
      } else if (arg == "--details") {
        options.details = true;
      } else if (arg == "--safe-csv") {
        options.safe_csv = true;
      } else if (arg == "--deps") {
        options.deps = true;
      } else if (arg == "--check-deps") {
        options.deps = options.check_deps = true;
      } else if (arg == "--search") {
        if (++i == argc || argv[i][0] == '\0') return Fail("--search needs a folder");
        options.search.push_back(argv[i]);
      } else if (arg == "--system") {
        if (++i == argc || argv[i][0] == '\0') return Fail("--system needs a folder");
        options.system = argv[i];
      } else if (arg == "--format") {
        if (i + 1 < argc && std::string_view(argv[i + 1]) == "sqlite") {
          i += 2;
          if (i == argc || argv[i][0] == '\0') return Fail("--format sqlite needs a file name");
          options.sqlite_path = argv[i];
          continue;
        }
        const auto format = ++i == argc ? std::nullopt : ParseOutputFormat(argv[i]);
        if (!format) return Fail("--format takes tsv, csv or json, or sqlite and a file name");
        options.format = *format;
      } else if (arg == "--hash") {
        options.hash = true;
      } else if (arg == "--trust") {
        if (++i == argc || argv[i][0] == '\0') return Fail("--trust needs a file of CA certificates");
        options.trust_path = argv[i];
      } else if (arg == "--require") {
        const auto require = ++i == argc ? std::nullopt : ParseRequirements(argv[i]);
        if (!require) return Fail("--require takes aslr, heva, nx, cfg and signed, separated by commas");
        options.require = *require;
        options.require_text = argv[i];
      } else if (arg == "--expect") {
        options.expect = ++i == argc ? std::nullopt : ParseExpectation(argv[i]);
        if (!options.expect) return Fail("--expect takes 32, 64, x86, x64 or arm64");
        options.expect_text = argv[i];
      } else if (arg == "--export") {
        if (++i == argc || argv[i][0] == '\0') return Fail("--export needs a file name");
        options.export_path = argv[i];
      } else if (arg == "--jobs") {
        char* end = nullptr;
        const long jobs = ++i == argc ? 0 : std::strtol(argv[i], &end, 10);
        if (jobs < 1 || jobs > 256 || *end != '\0') return Fail("--jobs takes a number from 1 to 256");
        options.jobs = static_cast<int>(jobs);
      } else if (arg == "--patience") {
        char* end = nullptr;
        const double seconds = ++i == argc ? 0 : std::strtod(argv[i], &end);
        // A day at most: beyond, waiting is the same as never giving up.
        if (!(seconds > 0 && seconds <= 86400) || end == argv[i] || *end != '\0') {
          return Fail("--patience takes a number of seconds above 0, up to 86400");
        }
        options.patience = std::chrono::duration_cast<Patience>(std::chrono::duration<double>(seconds));
      } else if (arg == "--xlsx") {
        if (++i == argc || argv[i][0] == '\0') return Fail("--xlsx needs a file name");
        options.xlsx_path = argv[i];
      } else if (arg == "--help" || arg == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
      } else if (arg == "--version") {
        std::printf("torvane-scan %s\n", TORVANE_VERSION);
        return 0;
      } else {
        return Fail("unknown option " + arg + " (see --help)");
      }
    } else if (folder_given) {
      return Fail("only one folder can be scanned at a time (see --help)");
    } else {
      options.folder = arg;
      folder_given = true;
    }
  }
  if (options.force && options.export_path.empty() && options.xlsx_path.empty() && options.sqlite_path.empty()) {
    return Fail("--force goes with --export, --xlsx or --format sqlite");
  }
  if (options.open && options.export_path.empty() && options.xlsx_path.empty()) {
    return Fail("--open goes with --export or --xlsx");
  }
  if (options.one_file_system && !options.recursive) {
    return Fail("--one-file-system goes with --recursive");
  }
  if ((!options.search.empty() || !options.system.empty()) && !options.deps) {
    return Fail("--search and --system go with --deps or --check-deps");
  }
  for (const std::string& folder : options.search) {
    if (const auto problem = CheckFolder(folder)) return Fail("--search " + *problem);
  }
  if (!options.system.empty()) {
    if (const auto problem = CheckFolder(options.system)) return Fail("--system " + *problem);
  }
  if (options.safe_csv && options.format != OutputFormat::kCsv) {
    return Fail("--safe-csv goes with --format csv");
  }
  if (!options.sqlite_path.empty() && options.safe_csv) return Fail("--safe-csv goes with --format csv");
  if (!options.exe && !options.dll && !options.other) options.exe = options.dll = true;
  std::shared_ptr<const TrustStore> trust;
  if (!options.trust_path.empty()) {
    std::string error;
    trust = TrustStore::Load(options.trust_path, error);
    if (!trust) return Fail("--trust " + options.trust_path + ": " + error);
  }

  // Everything after this is relative to the folder's descriptor: the scan does
  // not depend on the working folder's path, nor on its length.
  UniqueFd folder_fd(open(options.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd.valid()) {
    return Fail(options.folder + ": " + (errno == ENOTDIR ? "not a folder" : std::strerror(errno)));
  }
  FolderListing listing =
      options.recursive
          ? ListTreeAt(folder_fd.get(), options.one_file_system,
                       [](const std::string& problem) { Say(problem); }, {}, &g_stop)
          : ListFolderAt(folder_fd.get());
  if (listing.error) return Fail(options.folder + ": " + listing.error.message());
  if (g_stop.Requested()) return StoppedStatus();

  std::string export_path, xlsx_path, folder_line, absolute_folder;
  if (!options.export_path.empty()) export_path = WithXlsEnding(options.export_path);
  if (!options.xlsx_path.empty()) xlsx_path = WithXlsxEnding(options.xlsx_path);
  for (const auto& [chosen, path, ending] :
       {std::tuple{options.export_path, export_path, EndingRule(WithXlsEnding)},
        std::tuple{options.xlsx_path, xlsx_path, EndingRule(WithXlsxEnding)}}) {
    if (chosen.empty()) continue;
    if (FileExists(path) && !options.force) return Fail(path + " exists; add --force to replace it");
    // A folder that is missing or cannot be written is found now, not after the scan.
    if (const auto problem = CheckExportTarget(chosen, ending)) {
      Say(problem->what());
      return 1;
    }
  }
  if (options.format == OutputFormat::kJson) {
    // file.path is left out where the path cannot be told.
    if (const auto absolute = AbsolutePath(options.folder)) absolute_folder = *absolute;
  }
  if (!export_path.empty() || !xlsx_path.empty() || !options.sqlite_path.empty()) {
    // Without the working folder's path there is no true absolute path to give,
    // and another folder's must not stand in.
    const auto absolute = AbsolutePath(options.folder);
    if (!absolute) {
      return Fail(std::string("cannot tell the path of the current folder for the export: ") +
                  std::strerror(errno));
    }
    folder_line = NormalizeFolder(*absolute);
    absolute_folder = *absolute;
  }
  while (absolute_folder.size() > 1 && absolute_folder.ends_with('/')) absolute_folder.pop_back();
  const bool reads_identity = options.details || options.format == OutputFormat::kJson ||
                              !options.sqlite_path.empty() || !xlsx_path.empty() || options.require != 0 ||
                              options.hash || trust;
  // A module missing from the installation fails the run before anything is
  // printed or scanned, rather than as empty fields or a lost export after it.
  std::string module_error;
  if (reads_identity && Crypto(&module_error) == nullptr) return Fail(module_error);
  if (!xlsx_path.empty() && Xlsx(module_error) == nullptr) return Fail(module_error);
  std::optional<SqliteOutput> database;
  if (!options.sqlite_path.empty()) {
    database.emplace();
    if (FileExists(options.sqlite_path) && !options.force) {
      return Fail(options.sqlite_path + " exists; add --force to replace it");
    }
    if (const std::string error =
            database->Open(options.sqlite_path, options.force ? Overwrite::kYes : Overwrite::kNo,
                           absolute_folder, options.deps);
        !error.empty()) {
      Say(error);
      return 1;
    }
  }

  const Overwrite overwrite = options.force ? Overwrite::kYes : Overwrite::kNo;
  // The text file is written into its temporary as the rows come; nothing at
  // its path is touched before the end.
  AtomicFile export_file;
  if (!export_path.empty()) {
    if (const int error = export_file.Open(export_path, overwrite)) {
      Say(error == EEXIST ? export_path + " exists; add --force to replace it"
                          : ExportError(export_path, error).what());
      return 1;
    }
  }
  ProgressLine progress;
  RowPrinter printer(progress);
  const RowFormatter formatter(
      options.format, RowStyle{.details = options.details, .terminal = printer.terminal(),
                               .formulas_as_text = options.safe_csv, .deps = options.deps,
                               .folder = absolute_folder});
  // The database takes the rows in place of the terminal.
  if (!database) printer.Print(formatter.Header(), formatter.LineEnd());
  const int entries = static_cast<int>(listing.names.size());
  std::optional<ExportRows> export_rows;
  if (!export_path.empty()) export_rows.emplace(entries, folder_line, export_file);
  // The workbook is written when the scan ends, from the rows kept for it.
  std::optional<KeptRows> kept;
  if (!xlsx_path.empty()) kept.emplace();
  std::vector<std::string> unexpected;  // what --expect finds, for after the scan
  std::vector<std::string> lacking;     // what --require finds
  std::string database_error;
  Unchecked unchecked;
  unchecked.AddUnlisted(listing.unlisted);

  CommandLineHost host(options, progress);
  // A row goes out once everything it shows is known: at once, or with the
  // load check when the scan has ended, since its libraries may come after it.
  const auto commit = [&](FileRow&& file, const LoadCells* load) {
    if (database) {
      if (database_error.empty()) database_error = database->Add(file, load);
      if (!database_error.empty()) g_stop.Request();
    } else if (!printer.Print(formatter.Row(file, load), formatter.LineEnd())) {
      g_stop.Request();
    }
    if (options.require != 0 && !file.kind.empty() && !Unchecked::Unread(file)) {
      static const ImageIdentity kNothing;
      const auto missing = MissingRequirements(file.identity ? *file.identity : kNothing, options.require);
      if (!missing.empty()) {
        std::string line = file.name + ": lacks ";
        for (size_t i = 0; i < missing.size(); ++i) line += (i == 0 ? "" : ", ") + missing[i];
        lacking.push_back(std::move(line));
      }
    }
    if (options.expect && !file.kind.empty() && !Unchecked::Unread(file) &&
        !MatchesExpectation(*options.expect, file.kind, file.details)) {
      unexpected.push_back(file.name + ": " + file.kind + " (" + DetailsText(file) + ")");
    }
    const std::string_view attribute = load != nullptr ? std::string_view(load->attribute) : std::string_view();
    if (export_rows) export_rows->Add(file, attribute);
    if (kept) kept->Add(file, attribute);
  };

  std::optional<LoadCheck> check;
  std::vector<FileRow> waiting;  // rows waiting for the check
  ScanOptions scan_options;
  if (options.jobs > 0) {
    scan_options.threads = options.jobs;
  } else {
    scan_options.adaptive = true;
  }
  scan_options.tree = std::move(listing.tree);
  scan_options.patience = options.patience;
  // The identity is read where it is shown or gated on; the whole file only
  // where a hash or a digest check is asked for.
  IdentityRequest identity;
  identity.read = reads_identity;
  identity.hashes = options.hash;
  identity.check_digest = options.hash || (options.require & kRequireSigned) != 0;
  identity.trust = trust;
  scan_options.inspector = IdentityInspector(identity);
  if (options.deps) {
    check.emplace(LoadCheckOptions{options.folder, options.search, options.system});
    scan_options.inspector = check->MakeInspector(identity);
    scan_options.on_given_up = check->MakeGiveUp();
  }
  std::optional<ScanRun> run;
  try {
    run.emplace(
        ScanList{options.folder, std::move(folder_fd), std::move(listing.names)}, host,
        [&](int, FileRow&& file) {
          if (!file.problem.empty()) host.Warn(file.name + ": " + file.problem);
          unchecked.AddRow(file);
          if (check) {
            waiting.push_back(std::move(file));
          } else {
            commit(std::move(file), nullptr);
          }
        },
        std::move(scan_options), std::function<void()>(), &g_stop);
  } catch (const std::system_error& error) {
    Say(error.what());
    return 1;
  }
  // In slices, so that a stop is seen even while a file's read never answers.
  while (run->Pump(std::chrono::milliseconds(100)) != ScanRun::Pumped::kFinished &&
         !g_stop.Requested()) {
  }
  progress.End();
  // A failed output also stops the scan; it ends in status 1 just below, before this counts.
  bool stopped = g_stop.Requested();

  std::vector<std::string> load_problems;  // what --check-deps finds
  if (check) {
    ResolveStoppably(*check, stopped);
    stopped = g_stop.Requested();
    for (FileRow& file : waiting) {
      LoadCells load;
      load.result = check->Result(file.name);
      load.attribute = AttributeText(load.result);
      if (options.format != OutputFormat::kTsv || options.details) {
        load.imports = check->Imports(file.name);
        for (const ImportResolution& import : load.imports) load.import_lines.push_back(ImportLine(import));
      }
      // A file that was not read is counted as unchecked, not as a problem.
      if (options.check_deps && !Unchecked::Unread(file)) {
        for (const LoadProblem& problem : load.result.problems) {
          if (problem.IsFailure()) load_problems.push_back(file.name + ": " + ProblemLine(problem));
        }
      }
      commit(std::move(file), &load);
    }
    waiting = {};
  }

  if (!database_error.empty()) {
    Say(options.sqlite_path + ": " + database_error);
    return 1;
  }
  if (const int error = printer.Finish(); error != 0) {
    Say(std::string("cannot write the output: ") + std::strerror(error));
    return 1;
  }
  const bool exporting = export_rows || kept || database;
  const auto stopped_now = [&] {
    // A partial table must not replace a complete earlier file, nor be opened.
    if (exporting) Say("stopped; no export was written");
    return StoppedStatus();
  };
  if (stopped) return stopped_now();
  // Said before the exports are written, so that a failed export (status 1)
  // does not hide them.
  for (const std::string& line : unexpected) {
    Say(line + ", not " + options.expect_text);
  }
  for (const std::string& line : load_problems) Say(line);
  for (const std::string& line : lacking) Say(line);
  // A gate does not pass what it did not see.
  const bool not_passed = (options.expect || options.check_deps || options.require != 0) && unchecked.Any();
  if (not_passed) {
    if (options.expect) Say("--expect " + options.expect_text + ": " + unchecked.Summary() + "; not passed");
    if (options.check_deps) Say("--check-deps: " + unchecked.Summary() + "; not passed");
    if (options.require != 0) Say("--require " + options.require_text + ": " + unchecked.Summary() + "; not passed");
  }

  // Both exports are made complete first, then put in place together; a stop
  // before that leaves every earlier file as it was.
  const LocalTime now = NowLocal();
  AtomicFile book;
  try {
    if (export_rows) {
      if (const int error = export_rows->Finish(now)) ThrowExportError(export_path, error);
    }
    if (kept) {
      if (const int error = book.Open(xlsx_path, overwrite)) ThrowExportError(xlsx_path, error);
      if (!BuildWorkbookInto(book, xlsx_path, *kept, folder_line, now, &g_stop)) return stopped_now();
    }
    if (database) {
      if (const std::string error = database->Finish(); !error.empty()) {
        Say(options.sqlite_path + ": " + error);
        return 1;
      }
    }
    const StopSignalsHeld held;
    if (g_stop.Requested()) return stopped_now();
    // Without --force a file that appeared during the scan is not replaced either.
    if (export_rows) {
      if (const int error = export_file.Commit()) ThrowExportError(export_path, error);
    }
    if (kept) {
      if (const int error = book.Commit()) ThrowExportError(xlsx_path, error);
    }
    if (database) {
      if (const std::string error = database->Commit(); !error.empty()) {
        Say(options.sqlite_path + ": " + error);
        return 1;
      }
    }
  } catch (const ExportTargetExists& error) {
    Say(error.path() + " exists; add --force to replace it");
    return 1;
  } catch (const ExportError& error) {
    Say(error.what());
    return 1;
  }
  if (options.open) {
    // The files are written: a desktop that cannot show them is worth a warning,
    // not a failed run.
    std::vector<ExportToOpen> files;
    std::vector<std::string> given;
    for (const auto& [path, format] : {std::pair{export_path, ExportFormat::kText},
                                       std::pair{xlsx_path, ExportFormat::kWorkbook}}) {
      if (path.empty()) continue;
      const auto absolute = AbsolutePath(path);
      if (!absolute) {
        Say("cannot open " + path + ": " + std::strerror(errno));
        continue;
      }
      files.push_back({*absolute, format});
      given.push_back(path);
    }
    const auto problems = OpenExports(files);
    for (size_t i = 0; i < files.size(); ++i) {
      if (problems[i]) Say("cannot open " + given[i] + ": " + *problems[i]);
    }
  }
  return unexpected.empty() && load_problems.empty() && lacking.empty() && !not_passed ? 0 : 3;
}
