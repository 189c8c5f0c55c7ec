// The export as an Excel workbook: the result table on one sheet, with real times and sizes.
#include "core/export/export_workbook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/export/export_text.h"
#include "core/export/export_workbook_testing.h"
#include "core/export/xlsx_library.h"
#include "core/export/export_write.h"
#include "core/io/unique_fd.h"
#include "core/text/terminal_text.h"
#include "core/text/utf8.h"

namespace torvane {
namespace {

constexpr int kDataCols = 7;                  // the table's columns 1 to 7
constexpr int kSheetCols = kDataCols + 1;     // and the byte count
constexpr lxw_row_t kHeaderRow = 3;           // row 4: after folder, time and an empty row
constexpr int kCreatedCol = 3, kModifiedCol = 4, kSizeCol = 5;  // 0-based, as in kColumnHeaders
constexpr double kMaxColWidth = 100;          // a very long name should not push the rest away
// Widths count Calibri's digits, the workbook's font, which Linux seldom has:
// Gnumeric draws DejaVu Sans in its place, a fifth wider, and shows a date-time
// that does not fit as "#########" (LibreOffice's stand-in, Carlito, is as wide
// as Calibri). Each text gets that fifth more.
constexpr double kStandInFontWidth = 1.2;
static_assert(kFilesPerSheet == LXW_ROW_MAX - (kHeaderRow + 1));

std::atomic<size_t> g_files_per_sheet{kFilesPerSheet};

// Columns of a character on screen: two for the wide East Asian ones and emoji.
int DisplayColumns(char32_t c) {
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                    (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                    (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
                    (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

int DisplayWidth(std::string_view utf8) {
  int width = 0;
  while (!utf8.empty()) {
    char32_t code = 0;
    const size_t n = std::max<size_t>(Utf8Sequence(utf8, code), 1);
    width += DisplayColumns(code);
    utf8.remove_prefix(n);
  }
  return width;
}


}  // namespace

std::string WorkbookText(std::string_view text) {
  // The escapes leave no character below U+0020 that XML forbids; of the rest
  // only U+FFFE and U+FFFF are left to replace.
  return RewriteUtf8(VisibleName(text), kReplacementCharacter,
                     [](char32_t code) -> std::optional<std::string_view> {
                       if (code == 0xFFFE || code == 0xFFFF) return kReplacementCharacter;
                       return std::nullopt;
                     });
}

std::optional<DateTime> ParseTimeText(std::string_view text) {
  // Exactly the form the table's time texts have: "%d-%02d-%02d %02d:%02d:%02d"
  // with a four-digit year.
  if (text.size() != 19) return std::nullopt;
  static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
  for (size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  const auto number = [&](size_t at, size_t length) {
    int value = 0;
    for (size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  DateTime t{number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2), number(17, 2)};
  // Spreadsheet dates start in 1900.
  if (t.year < 1900 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 ||
      t.minute > 59 || t.second > 59) {
    return std::nullopt;
  }
  return t;
}

std::optional<uint64_t> ParseByteCount(std::string_view size_text) {
  if (size_text.size() < 3 || size_text.back() != ')') return std::nullopt;
  const size_t open = size_text.rfind('(');
  if (open == std::string_view::npos || open + 2 > size_text.size() - 1) return std::nullopt;
  const std::string_view digits = size_text.substr(open + 1, size_text.size() - open - 2);
  if (digits.size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t next = value * 10 + static_cast<uint64_t>(c - '0');
    if (next / 10 != value) return std::nullopt;  // beyond 64 bits
    value = next;
  }
  return value;
}

std::optional<double> WorkbookTimeValue(const DateTime& t) {
  using namespace std::chrono;
  const year_month_day date{year{t.year}, month{static_cast<unsigned>(t.month)},
                            day{static_cast<unsigned>(t.day)}};
  if (!date.ok() || date < 1900y / March / 1 || date > 9999y / December / 31) return std::nullopt;
  const int64_t days = (sys_days{date} - sys_days{1899y / December / 30}).count();
  const int64_t seconds = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  // Nearest first; then up one step at a time until the text the library writes
  // ("%.16G") reads back no lower than the exact second. fma tells the sign of
  // value * 86400 - seconds without rounding it away.
  double value = static_cast<double>(seconds) / 86400.0;
  for (int step = 0; step < 64; ++step) {
    char text[40];
    std::snprintf(text, sizeof text, "%.16G", value);
    const double stored = std::strtod(text, nullptr);
    if (std::fma(stored, 86400.0, -static_cast<double>(seconds)) >= 0) return value;
    value = std::nextafter(value, HUGE_VAL);
  }
  return std::nullopt;
}

void TableRows::ForEach(const Visit& visit) const {
  std::array<std::string, 7> cells;
  static const std::string kNone;
  for (int row = 1; row < table_.RowCount(); ++row) {
    // The rows that hold a scanned file: filled from 1 on, each with its number.
    if (table_.Cell(0, row).empty()) continue;
    for (int col = 1; col <= 7; ++col) cells[static_cast<size_t>(col - 1)] = table_.Cell(col, row);
    const auto at = static_cast<size_t>(row);
    if (!visit(cells, at < details_.size() ? details_[at] : kNone)) return;
  }
}

namespace {

// Thrown inside the build for a library call that failed; it carries the errno
// value of that moment, which tells a full disk from a library limit.
struct LibraryError {
  lxw_error error;
  int system_error;
};

// The workbook writer's functions: BuildWorkbookInto has loaded them before any is called.
const XlsxLibrary& Lib() {
  std::string unused;
  return *Xlsx(unused);
}

void Check(lxw_error error) {
  if (error != LXW_NO_ERROR) throw LibraryError{error, errno};
}

template <typename T>
T* Check(T* made) {
  if (made == nullptr) throw LibraryError{LXW_ERROR_MEMORY_MALLOC_FAILED, errno};
  return made;
}

struct BookDeleter {
  void operator()(lxw_workbook* book) const { Lib().lxw_workbook_free(book); }
};

// A name split after each "_x" that starts a "_xHHHH_": the format reads such a
// sequence in a text as the character HHHH, but not across two runs of a rich
// text. Spreadsheets show the runs as one text, exactly as written. (The
// format's own escape, "_x005F_" before it, is shown literally by Gnumeric.)
std::vector<std::string> EscapeRuns(const std::string& text) {
  const auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  std::vector<std::string> runs;
  size_t from = 0;
  for (size_t at = 0; at + 7 <= text.size(); ++at) {
    if (text[at] != '_' || (text[at + 1] != 'x' && text[at + 1] != 'X') || text[at + 6] != '_' ||
        !hex(text[at + 2]) || !hex(text[at + 3]) || !hex(text[at + 4]) || !hex(text[at + 5])) {
      continue;
    }
    runs.push_back(text.substr(from, at + 2 - from));
    from = at + 2;
  }
  if (runs.empty()) return runs;
  runs.push_back(text.substr(from));
  return runs;
}

// Writes the files into one sheet after another, each with the lines above its
// files, its widths, its frozen header and its filter.
class SheetWriter {
 public:
  SheetWriter(lxw_workbook* book, std::string folder_line, std::string time_line,
              std::vector<double> widths)
      : book_(book), folder_line_(std::move(folder_line)), time_line_(std::move(time_line)),
        widths_(std::move(widths)), per_sheet_(std::max<size_t>(1, g_files_per_sheet)) {
    bold_ = Check(Lib().workbook_add_format(book_));
    Lib().format_set_bold(bold_);
    when_ = Check(Lib().workbook_add_format(book_));
    Lib().format_set_num_format(when_, "yyyy-mm-dd hh:mm:ss");
  }

  void Add(const std::array<std::string, 7>& cells, const std::string& details) {
    if (sheet_ == nullptr || in_sheet_ == per_sheet_) NewSheet();
    for (int col = 0; col < kDataCols; ++col) {
      const std::string& cell = cells[static_cast<size_t>(col)];
      if (col == kCreatedCol || col == kModifiedCol) {
        const auto t = ParseTimeText(cell);
        if (const auto value = t ? WorkbookTimeValue(*t) : std::nullopt) {
          Check(Lib().worksheet_write_number(sheet_, next_, static_cast<lxw_col_t>(col), *value, when_));
          continue;
        }
      }
      Text(next_, col, WorkbookText(cell), nullptr);
    }
    if (const auto count = ParseByteCount(cells[kSizeCol])) {
      Check(Lib().worksheet_write_number(sheet_, next_, kDataCols, static_cast<double>(*count), nullptr));
    }
    if (Columns() > kSheetCols) Text(next_, kSheetCols, WorkbookText(details), nullptr);
    ++next_;
    ++in_sheet_;
  }

  void Finish() {
    if (sheet_ == nullptr) NewSheet();
    EndSheet();
  }

 private:
  int Columns() const { return static_cast<int>(widths_.size()); }

  // Written as a string, never parsed: "=1+1.dll", "00123" and "3-4" stay text.
  void Text(lxw_row_t row, int col, const std::string& value, lxw_format* format) {
    if (value.empty()) return;
    const auto column = static_cast<lxw_col_t>(col);
    const std::vector<std::string> runs = EscapeRuns(value);
    if (runs.empty()) {
      Check(Lib().worksheet_write_string(sheet_, row, column, value.c_str(), format));
      return;
    }
    std::vector<lxw_rich_string_tuple> tuples(runs.size());
    std::vector<lxw_rich_string_tuple*> pointers;
    for (size_t i = 0; i < runs.size(); ++i) {
      tuples[i] = {nullptr, const_cast<char*>(runs[i].c_str())};
      pointers.push_back(&tuples[i]);
    }
    pointers.push_back(nullptr);
    Check(Lib().worksheet_write_rich_string(sheet_, row, column, pointers.data(), format));
  }

  void NewSheet() {
    if (sheet_ != nullptr) EndSheet();
    ++sheets_;
    std::string name(kWorkbookSheet);
    if (sheets_ > 1) name += " (" + std::to_string(sheets_) + ")";
    sheet_ = Check(Lib().workbook_add_worksheet(book_, name.c_str()));
    for (int col = 0; col < Columns(); ++col) {
      Check(Lib().worksheet_set_column(sheet_, static_cast<lxw_col_t>(col), static_cast<lxw_col_t>(col),
                                 widths_[static_cast<size_t>(col)], nullptr));
    }
    Text(0, 0, folder_line_, nullptr);
    Text(1, 0, time_line_, nullptr);
    for (int col = 0; col < kDataCols; ++col) {
      Text(kHeaderRow, col, std::string(kColumnHeaders[static_cast<size_t>(col)]), bold_);
    }
    Text(kHeaderRow, kDataCols, std::string(kByteCountHeader), bold_);
    if (Columns() > kSheetCols) Text(kHeaderRow, kSheetCols, std::string(kDetailsHeader), bold_);
    Lib().worksheet_freeze_panes(sheet_, kHeaderRow + 1, 0);
    next_ = kHeaderRow + 1;
    in_sheet_ = 0;
  }

  void EndSheet() {
    Check(Lib().worksheet_autofilter(sheet_, kHeaderRow, 0, next_ - 1,
                               static_cast<lxw_col_t>(Columns() - 1)));
  }

  lxw_workbook* book_;
  std::string folder_line_, time_line_;
  std::vector<double> widths_;
  size_t per_sheet_;
  lxw_format* bold_ = nullptr;
  lxw_format* when_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  int sheets_ = 0;
  lxw_row_t next_ = 0;
  size_t in_sheet_ = 0;
};

// Column widths from the headers and every row's texts. A header also makes
// room for its auto-filter button.
std::vector<double> ColumnWidths(const WorkbookRows& rows, const StopToken* stop) {
  constexpr int kFilterButton = 3;
  const int columns = kSheetCols + (rows.HasDetails() ? 1 : 0);
  std::vector<int> widths(static_cast<size_t>(columns));
  for (int col = 0; col < columns; ++col) {
    widths[static_cast<size_t>(col)] =
        DisplayWidth(col < kDataCols    ? kColumnHeaders[static_cast<size_t>(col)]
                     : col == kDataCols ? kByteCountHeader
                                        : kDetailsHeader) +
        kFilterButton;
  }
  rows.ForEach([&](const std::array<std::string, 7>& cells, const std::string& details) {
    for (int col = 0; col < kDataCols; ++col) {
      int& width = widths[static_cast<size_t>(col)];
      width = std::max(width, DisplayWidth(WorkbookText(cells[static_cast<size_t>(col)])));
    }
    if (const auto count = ParseByteCount(cells[kSizeCol])) {
      int& width = widths[kDataCols];
      width = std::max(width, static_cast<int>(std::to_string(*count).size()));
    }
    if (columns > kSheetCols) {
      int& width = widths[kSheetCols];
      width = std::max(width, DisplayWidth(WorkbookText(details)));
    }
    return stop == nullptr || !stop->Requested();
  });
  std::vector<double> out;
  for (int width : widths) out.push_back(std::min(kMaxColWidth, std::ceil(width * kStandInFontWidth) + 2.0));
  return out;
}

// Builds the book through the library into the file at `output`; false when
// the stop was requested first.
bool BuildBook(const std::string& output, const WorkbookRows& rows, std::string_view folder,
               const DateTime& now, const StopToken* stop) {
  const auto stopped = [stop] { return stop != nullptr && stop->Requested(); };
  // Rows go out in order, so the library streams them to temporary files of its
  // own instead of holding every cell of a large folder in memory. It removes
  // each of those as soon as it has made it: none outlives the process, however
  // it ends.
  const char* base = std::getenv("TMPDIR");
  std::string tmpdir = base != nullptr && *base != '\0' ? base : "/tmp";
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = tmpdir.data();
  errno = 0;
  std::unique_ptr<lxw_workbook, BookDeleter> book(Check(Lib().workbook_new_opt(output.c_str(), &options)));
  try {
    std::vector<double> widths = ColumnWidths(rows, stop);
    if (stopped()) return false;
    SheetWriter writer(book.get(), "所在目录：" + WorkbookText(folder),
                       "导出时间：" + FormatDateTime(now), std::move(widths));
    rows.ForEach([&](const std::array<std::string, 7>& cells, const std::string& details) {
      writer.Add(cells, details);
      return !stopped();
    });
    // Dropped unfinished: freeing keeps the library's open temporary file (it
    // has no name) until the process ends, which a stopped command line does
    // at once; closing would first zip what was written.
    if (stopped()) return false;
    writer.Finish();
  } catch (const LibraryError&) {
    // Closing frees everything the library holds; what it writes is dropped.
    Lib().workbook_close(book.release());
    throw;
  }
  // A full disk shows as the errno of the failed call. Close frees the book
  // whatever it returns.
  errno = 0;
  Check(Lib().workbook_close(book.release()));
  return !stopped();
}

ExportError BookError(const std::string& path, const LibraryError& failure) {
  // A library limit has no errno behind it; its own words say what it was.
  std::string reason = Lib().lxw_strerror(failure.error);
  if (failure.system_error != 0) reason += std::string(" (") + std::strerror(failure.system_error) + ")";
  return ExportError(path, failure.system_error, "Cannot build the workbook: " + reason);
}

}  // namespace

bool BuildWorkbookInto(AtomicFile& file, const std::string& path, const WorkbookRows& rows,
                       std::string_view folder, const DateTime& now, const StopToken* stop) {
  std::string error;
  const XlsxLibrary* library = Xlsx(error);
  if (library == nullptr) throw ExportError(path, 0, "Cannot build the workbook: " + error);
  try {
    return BuildBook(file.WritablePath(), rows, folder, now, stop);
  } catch (const LibraryError& failure) {
    throw BookError(path, failure);
  }
}

void WriteWorkbook(const std::string& path, const WorkbookRows& rows, std::string_view folder,
                   const DateTime& now, Overwrite overwrite) {
  // The target is not touched until the whole workbook stands; a failure before
  // that names it all the same, as every export failure does.
  AtomicFile file;
  if (const int error = file.Open(path, overwrite)) ThrowExportError(path, error);
  BuildWorkbookInto(file, path, rows, folder, now);
  if (const int error = file.Commit()) ThrowExportError(path, error);
}

void WriteWorkbook(const std::string& path, const ResultTable& table, std::string_view folder,
                   const DateTime& now, Overwrite overwrite, std::span<const std::string> details) {
  WriteWorkbook(path, TableRows(table, details), folder, now, overwrite);
}

namespace testing {
void SetFilesPerSheet(size_t files) { g_files_per_sheet = files == 0 ? kFilesPerSheet : files; }
}  // namespace testing

}  // namespace torvane
