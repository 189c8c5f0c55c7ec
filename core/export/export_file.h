// The export as the user asks for it: the dialogs, the ending rules, the text file
// or the workbook written in place, and the desktop asked to open it.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/export/export_text.h"
#include "core/export/export_write.h"
#include "core/export/open_export.h"
#include "core/io/paths.h"
#include "core/scan/result_table.h"

namespace torvane {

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

// Whether the user's chosen export path can be written, checked before any work
// is done: nothing for yes, else the error that writing would end with. Refused:
// a path that names a folder ("d/", ".", "..", an existing folder; the ".xls"
// rule would otherwise make it "d/.xls" or "..xls"), and one whose folder is
// missing or cannot take a new file. `chosen` is the path before the ending rule
// (".xls", or ".xlsx" for the workbook).
using EndingRule = std::string (*)(std::string);
std::optional<ExportError> CheckExportTarget(const std::string& chosen,
                                             EndingRule ending = WithXlsEnding);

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
// `details`, asked for only when a workbook is written, gives its 详细信息 column
// by table row (see WriteWorkbook).
std::optional<std::string> ExportTable(const ResultTable& table, std::string_view folder,
                                       ExportUi& ui,
                                       const std::function<std::vector<std::string>()>& details = {});

}  // namespace torvane
