// The open step after an export: which program shows the file, started apart from us.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvane {

enum class ExportFormat { kText, kWorkbook };

// LibreOffice's text import for the ".xls" text file, so that it opens with no
// dialog and every cell as written:
//   9          fields end at a tab
//   0          no text delimiter: a name that starts with a double quote keeps it
//   85         the file's character set, GB18030
//   1          read from the first line
//   1/2 … 8/2  every column as text, so "00123", "3-4" and "1e5" stay as written
//   2052       Chinese (Simplified)
//   false      quoted fields: not used without a delimiter
//   false      no detection of special numbers (dates, times)
//   true,false,false,0   export-only options and trimming (off: " a.dll" keeps its blank)
//   false      "=1+1" stays text, never a formula
inline constexpr std::string_view kTextImportFilter =
    "Text - txt - csv (StarCalc):9,0,85,1,1/2/2/2/3/2/4/2/5/2/6/2/7/2/8/2,2052,false,false,"
    "true,false,false,0,false";

// The desktop file of the handler for ".xls" as `xdg-mime query default
// application/vnd.ms-excel` names it; empty when none is known or the query
// does not answer within the limit.
std::string XlsHandler(std::chrono::milliseconds limit = std::chrono::seconds(5));

// Whether a desktop file names LibreOffice Calc (Debian's, the upstream
// builds' and the Flatpak's names).
bool IsLibreOfficeCalc(std::string_view desktop_file);

// Whether a desktop file names Gnumeric.
bool IsGnumeric(std::string_view desktop_file);

// What the name of the copy that Gnumeric is shown ends in, before ".xlsx":
// Gnumeric's title then says that it is not the file written.
inline constexpr std::string_view kConvertedCopyMark = "（转换的副本）";

// The text export at the absolute path as a workbook in a new private folder of
// $XDG_RUNTIME_DIR (else $TMPDIR, else /tmp), for a spreadsheet that guesses a
// text file's encoding wrong: "文件信息_2026-12-15（转换的副本）.xlsx". The copy is
// left for the spreadsheet, which holds it open. Nothing when it cannot be made.
std::optional<std::string> ConvertedCopy(const std::string& text_file);

// The full path of an executable file found on PATH, or empty.
std::string FindOnPath(std::string_view program);

// The program and arguments that show the export file at the absolute path: the
// text file through LibreOffice's text import when LibreOffice Calc is the
// handler for ".xls" or, with no handler known, installed; as its ConvertedCopy
// in Gnumeric when that is the handler; otherwise, and for the workbook,
// `xdg-open`. The handler query is given up after `query_limit`.
std::vector<std::string> OpenerCommand(const std::string& path, ExportFormat format,
                                       std::chrono::milliseconds query_limit = std::chrono::seconds(5));

// Starts the command without a shell, in a session of its own, with no input
// and its output discarded, and watches it for up to `watch`. Returns what went
// wrong when it could not be started or ended with a failure within that span;
// later failures go unseen. An opener still running is reaped by a detached
// thread, so none is left a zombie.
std::optional<std::string> StartOpener(const std::vector<std::string>& argv,
                                       std::chrono::milliseconds watch);

// The command line's open step: the handler query and the watch of every opener
// share one span, so that the whole step takes at most `span`, however many
// files there are and however long the desktop's tools take. The query gets at
// most three quarters of it; the openers are started together and watched side
// by side. One entry per file: what went wrong with its opener, or nothing.
struct ExportToOpen {
  std::string path;
  ExportFormat format;
};
inline constexpr std::chrono::milliseconds kOpenerWatch{2000};
std::vector<std::optional<std::string>> OpenExports(const std::vector<ExportToOpen>& files,
                                                    std::chrono::milliseconds span = kOpenerWatch);

// The same for the window, on a thread of its own: the handler query alone can
// take a second, and the window never waits for the desktop. Nothing is reported.
void OpenExportInBackground(const std::string& path, ExportFormat format);

}  // namespace torvane
