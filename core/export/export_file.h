// The export file: the result table as tab-separated GB18030 text under two header lines.
#pragma once

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/text/detail_texts.h"
#include "core/export/open_export.h"
#include "core/scan/result_table.h"

namespace torvane {

// The machine's own time, for the export's time line and the proposed name.
using LocalTime = DateTime;

LocalTime NowLocal();

// The export's time line text: "2026-12-15 09:05:07".
std::string FormatDateTime(const LocalTime& t);

struct FileFilter {
  std::string_view label;
  std::string_view pattern;
};
inline constexpr FileFilter kExportFilters[] = {{"电子表格 (*.xls)", "*.xls"},
                                                {"全部文件 (*.*)", "*.*"},
                                                {"Excel 工作簿 (*.xlsx)", "*.xlsx"}};
inline constexpr size_t kWorkbookFilter = 2;
inline constexpr std::string_view kOverwriteCaption = "注意";

// "文件信息_2026-12-15.xls"
std::string ExportPresetName(const LocalTime& today);
// Appends ".xls" unless the path's name ending already is ".xls" in any case.
std::string WithXlsEnding(std::string path);
// Appends ".xlsx" unless the path already ends in ".xlsx" in any case.
std::string WithXlsxEnding(std::string path);
// "文件名：PATH，已存在，要覆盖它吧？"
std::string OverwriteQuestion(std::string_view path);

// The whole file as UTF-8 text with CR LF line ends. Tabs and line breaks inside
// texts become blanks so that every row keeps its place and its fields.
std::string BuildExportText(const ResultTable& table, std::string_view folder,
                            const LocalTime& now);

// Appends a cell's text with tabs and line breaks turned into blanks.
void AppendCellText(std::string& out, std::string_view text);

// UTF-8 to GB18030, which is GBK wherever GBK has the character and encodes every
// other one too. Each byte that is not part of valid UTF-8 becomes "?".
std::string ToGb18030(std::string_view utf8);

// A file that could not be written. what() is the English message naming the path
// and the system's reason; path() and error() let a front end say it its own way.
class ExportError : public std::runtime_error {
 public:
  // error is an errno value.
  ExportError(std::string path, int error);
  // A failure with no path or errno behind it.
  explicit ExportError(const std::string& message) : std::runtime_error(message) {}
  // A failure that the errno value (0 for none) does not say alone: `reason` in
  // its place, such as the workbook library's own words.
  ExportError(std::string path, int error, const std::string& reason);

  const std::string& path() const { return path_; }
  int error() const { return error_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string path_;
  int error_ = 0;
  std::string reason_;
};

// A write that was not to replace anything found a file at the path: one that
// appeared after the caller looked, or a link to a missing file. The caller asks
// before it writes again with Overwrite::kYes.
class ExportTargetExists : public ExportError {
 public:
  explicit ExportTargetExists(const ExportError& error) : ExportError(error) {}
};

// Whether anything but a folder stands at the path: a file, or a symbolic link,
// even one that leads nowhere (writing there would create the file it names).
bool FileExists(const std::string& path);

// Whether the user's chosen export path can be written, checked before any work
// is done: nothing for yes, else the error that writing would end with. Refused:
// a path that names a folder ("d/", ".", "..", an existing folder; the ".xls"
// rule would otherwise make it "d/.xls" or "..xls"), and one whose folder is
// missing or cannot take a new file. `chosen` is the path before the ending rule
// (".xls", or ".xlsx" for the workbook).
using EndingRule = std::string (*)(std::string);
std::optional<ExportError> CheckExportTarget(const std::string& chosen,
                                             EndingRule ending = WithXlsEnding);

enum class Overwrite { kNo, kYes };

// Writes the bytes to the path through an unnamed temporary file in the same
// folder, put in place only when complete: a failed or killed write leaves any
// earlier file as it was and no temporary behind. A symbolic link at the path is
// followed and the file it names is written. With Overwrite::kNo nothing that
// stands at the path, however recently it appeared, is ever replaced: that throws
// ExportTargetExists. With Overwrite::kYes the new file keeps the replaced one's
// permission bits and, where allowed, its owner and group. Throws ExportError.
void WriteFileReplacing(const std::string& path, std::string_view bytes,
                        Overwrite overwrite = Overwrite::kYes);

// What the save dialog gave: the full path and the index of the chosen filter.
struct SaveChoice {
  std::string path;
  size_t filter = 0;
};

// The dialogs and the desktop, as the window or a test provides them.
class ExportUi {
 public:
  virtual ~ExportUi() = default;
  // The chosen path and filter, or nothing when the user cancels.
  virtual std::optional<SaveChoice> AskSavePath(const std::string& preset_name,
                                                std::span<const FileFilter> filters) = 0;
  // True for OK, false for Cancel.
  virtual bool AskOverwrite(const std::string& question, std::string_view caption) = 0;
  virtual void OpenWithDesktop(const std::string& path, ExportFormat format) = 0;
  virtual LocalTime Now() { return NowLocal(); }
};

// Asks for the path, applies the ".xls" rule (".xlsx" under the workbook's
// filter), asks before replacing a file, writes the table as the text file or the
// workbook and has the desktop open it. A file that appears at the path while the
// table is written is never replaced unasked: the question comes then. Returns the
// written path, or nothing when the user cancelled. Write failures throw ExportError.
std::optional<std::string> ExportTable(const ResultTable& table, std::string_view folder,
                                       ExportUi& ui);

}  // namespace torvane
