// The export as an Excel workbook: the result table on one sheet, with real times and sizes.
#include "core/export/export_workbook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/export/export_text.h"
#include "core/export/export_write.h"
#include "core/io/unique_fd.h"
#include "core/text/utf8.h"

namespace torvane {
namespace {

constexpr int kDataCols = 7;                  // the table's columns 1 to 7
constexpr int kSheetCols = kDataCols + 1;     // and the byte count
constexpr lxw_row_t kHeaderRow = 3;           // row 4: after folder, time and an empty row
constexpr int kCreatedCol = 3, kModifiedCol = 4, kSizeCol = 5;  // 0-based, as in kColumnHeaders
constexpr double kMaxColWidth = 100;          // a very long name should not push the rest away

bool AllowedInXml(char32_t code) {
  if (code < 0x20) return code == '\t' || code == '\n' || code == '\r';
  return code != 0xFFFE && code != 0xFFFF;
}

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


// A private folder for the workbook and the library's own temporary files.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/torvane-xlsx-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    if (path_.empty()) return;
    unlink(File().c_str());
    rmdir(path_.c_str());
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string File() const { return path_ + "/book.xlsx"; }

 private:
  std::string path_;
};

std::string ReadWhole(const std::string& path) {
  std::string bytes;
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

}  // namespace

std::string WorkbookText(std::string_view text) {
  return RewriteUtf8(text, kReplacementCharacter, [](char32_t code) -> std::optional<std::string_view> {
    if (code == '\t' || code == '\r' || code == '\n') return " ";
    if (!AllowedInXml(code)) return kReplacementCharacter;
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

namespace {

// The workbook's bytes into `bytes`; 0, or the errno value of what failed.
int BuildWorkbookBytes(const ResultTable& table, std::string_view folder, const DateTime& now,
                       std::span<const std::string> details, std::string& bytes) {
  ScratchFolder scratch;
  if (!scratch.ok()) return errno != 0 ? errno : EIO;

  // Rows go out in order, so the library can stream them to its temporary file
  // instead of holding every cell of a large folder in memory.
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = const_cast<char*>(scratch.path().c_str());
  const std::string file = scratch.File();
  errno = 0;
  lxw_workbook* book = workbook_new_opt(file.c_str(), &options);
  if (book == nullptr) return errno != 0 ? errno : ENOMEM;
  lxw_worksheet* sheet = workbook_add_worksheet(book, std::string(kWorkbookSheet).c_str());
  lxw_format* bold = workbook_add_format(book);
  format_set_bold(bold);
  lxw_format* when = workbook_add_format(book);
  format_set_num_format(when, "yyyy-mm-dd hh:mm:ss");

  // The rows that hold a scanned file: filled from 1 on, each with its number.
  std::vector<int> rows;
  for (int row = 1; row < table.RowCount(); ++row) {
    if (!table.Cell(0, row).empty()) rows.push_back(row);
  }

  // Widths first: in streaming mode the columns must be known before any row.
  // A header also makes room for its auto-filter button.
  constexpr int kFilterButton = 3;
  const int sheet_cols = kSheetCols + (details.empty() ? 0 : 1);
  const auto detail = [&details](int row) -> const std::string& {
    static const std::string kNone;
    return static_cast<size_t>(row) < details.size() ? details[static_cast<size_t>(row)] : kNone;
  };
  std::array<int, kSheetCols + 1> widths{};
  for (int col = 0; col < sheet_cols; ++col) {
    widths[static_cast<size_t>(col)] =
        DisplayWidth(col < kDataCols    ? kColumnHeaders[static_cast<size_t>(col)]
                     : col == kDataCols ? kByteCountHeader
                                        : kDetailsHeader) +
        kFilterButton;
  }
  for (int row : rows) {
    for (int col = 0; col < kDataCols; ++col) {
      int& width = widths[static_cast<size_t>(col)];
      width = std::max(width, DisplayWidth(WorkbookText(table.Cell(col + 1, row))));
    }
    if (const auto count = ParseByteCount(table.Cell(kSizeCol + 1, row))) {
      int& width = widths[kDataCols];
      width = std::max(width, static_cast<int>(std::to_string(*count).size()));
    }
    if (sheet_cols > kSheetCols) {
      int& width = widths[kSheetCols];
      width = std::max(width, DisplayWidth(WorkbookText(detail(row))));
    }
  }
  for (int col = 0; col < sheet_cols; ++col) {
    const double width = std::min(kMaxColWidth, widths[static_cast<size_t>(col)] + 2.0);
    worksheet_set_column(sheet, static_cast<lxw_col_t>(col), static_cast<lxw_col_t>(col), width,
                         nullptr);
  }

  const auto text = [&](lxw_row_t row, int col, const std::string& value, lxw_format* format) {
    // Written as a string, never parsed: "=1+1.dll", "00123" and "3-4" stay text.
    if (!value.empty()) {
      worksheet_write_string(sheet, row, static_cast<lxw_col_t>(col), value.c_str(), format);
    }
  };
  text(0, 0, "所在目录：" + WorkbookText(folder), nullptr);
  text(1, 0, "导出时间：" + FormatDateTime(now), nullptr);
  for (int col = 0; col < kDataCols; ++col) {
    text(kHeaderRow, col, std::string(kColumnHeaders[static_cast<size_t>(col)]), bold);
  }
  text(kHeaderRow, kDataCols, std::string(kByteCountHeader), bold);
  if (sheet_cols > kSheetCols) text(kHeaderRow, kSheetCols, std::string(kDetailsHeader), bold);

  lxw_row_t out = kHeaderRow + 1;
  for (int row : rows) {
    for (int col = 0; col < kDataCols; ++col) {
      const std::string& cell = table.Cell(col + 1, row);
      if ((col == kCreatedCol || col == kModifiedCol)) {
        if (const auto t = ParseTimeText(cell)) {
          lxw_datetime value{t->year, t->month, t->day, t->hour, t->minute,
                             static_cast<double>(t->second)};
          worksheet_write_datetime(sheet, out, static_cast<lxw_col_t>(col), &value, when);
          continue;
        }
      }
      text(out, col, WorkbookText(cell), nullptr);
    }
    if (const auto count = ParseByteCount(table.Cell(kSizeCol + 1, row))) {
      worksheet_write_number(sheet, out, kDataCols, static_cast<double>(*count), nullptr);
    }
    if (sheet_cols > kSheetCols) text(out, kSheetCols, WorkbookText(detail(row)), nullptr);
    ++out;
  }

  worksheet_freeze_panes(sheet, kHeaderRow + 1, 0);
  worksheet_autofilter(sheet, kHeaderRow, 0, std::max(kHeaderRow, out - 1),
                       static_cast<lxw_col_t>(sheet_cols - 1));

  // The library's temporary files and the zip go to the scratch folder; a full
  // disk there shows as the errno of the last failed call.
  errno = 0;
  if (workbook_close(book) != LXW_NO_ERROR) return errno != 0 ? errno : EIO;
  errno = 0;
  bytes = ReadWhole(file);
  if (bytes.empty()) return errno != 0 ? errno : EIO;
  return 0;
}

}  // namespace

std::string BuildWorkbook(const ResultTable& table, std::string_view folder, const DateTime& now,
                          std::span<const std::string> details) {
  std::string bytes;
  if (const int error = BuildWorkbookBytes(table, folder, now, details, bytes); error != 0) {
    throw ExportError(std::string("Cannot build the workbook: ") + std::strerror(error));
  }
  return bytes;
}

void WriteWorkbook(const std::string& path, const ResultTable& table, std::string_view folder,
                   const DateTime& now, Overwrite overwrite,
                   std::span<const std::string> details) {
  std::string bytes;
  // The target is not touched until the whole workbook stands; a failure before
  // that names it all the same, as every export failure does.
  if (const int error = BuildWorkbookBytes(table, folder, now, details, bytes); error != 0) {
    throw ExportError(path, error);
  }
  WriteFileReplacing(path, bytes, overwrite);
}

}  // namespace torvane
