// The export as an Excel workbook: the result table on one sheet, with real times and sizes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/export/export_write.h"
#include "core/io/atomic_write.h"
#include "core/scan/result_table.h"
#include "core/scan/scan.h"
#include "core/text/detail_texts.h"

namespace torvane {

inline constexpr std::string_view kWorkbookSheet = "文件信息";
inline constexpr std::string_view kByteCountHeader = "字节数";
inline constexpr std::string_view kDetailsHeader = "详细信息";

// What a workbook is written from: each scanned file's texts in table order,
// visited as often as the writer needs them (twice: once for the widths, once
// for the cells).
class WorkbookRows {
 public:
  // The texts of the table's columns 1 to 7, and the machine details text
  // (empty for none). Returns false to end the visit early.
  using Visit =
      std::function<bool(const std::array<std::string, 7>& cells, const std::string& details)>;

  virtual ~WorkbookRows() = default;
  virtual void ForEach(const Visit& visit) const = 0;
  // Whether the sheet has the 详细信息 column.
  virtual bool HasDetails() const = 0;
};

// The scanned rows of a result table (those with a row number). `details`, when
// not empty, holds each table row's machine details text (by table row number;
// rows past its end have none) for a 详细信息 column after 字节数: the table
// itself has no room for them.
class TableRows final : public WorkbookRows {
 public:
  explicit TableRows(const ResultTable& table, std::span<const std::string> details = {})
      : table_(table), details_(details) {}
  void ForEach(const Visit& visit) const override;
  bool HasDetails() const override { return !details_.empty(); }

 private:
  const ResultTable& table_;
  std::span<const std::string> details_;
};

// The text as valid UTF-8 that XML can hold, as the window shows it: controls,
// line breaks and direction marks written as escapes ("<U+202E>", VisibleName),
// and every byte that is not part of valid UTF-8, like the characters XML
// forbids, as U+FFFD. (The text file keeps its own rule: blanks for tabs and
// line breaks.)
std::string WorkbookText(std::string_view text);

// "2026-12-15 09:05:07" back into its fields; nothing for any other text.
std::optional<DateTime> ParseTimeText(std::string_view text);

// The cell value of a time: days since 1899-12-30 and the day's fraction, chosen
// so that the 16 digits the workbook keeps read back at or just above the exact
// second (spreadsheets cut a time to its second, and the nearest value below
// would show one second early). Nothing before 1900-03-01, where spreadsheets
// disagree on the day a number means (Excel counts a 29 February 1900 that
// LibreOffice does not), nor after 9999-12-31; such a time stays text.
std::optional<double> WorkbookTimeValue(const DateTime& t);

// The exact byte count at the end of a size text, "15.00 KB (15360)"; nothing
// when the text does not end in one.
std::optional<uint64_t> ParseByteCount(std::string_view size_text);

// How many files a sheet holds: the format's 1,048,576 rows less the four above
// the first file's.
inline constexpr size_t kFilesPerSheet = 1'048'576 - 4;

// Writes the workbook into the opened file, which the caller then commits.
// Sheet 文件信息: the folder line, the export time line, an empty row, the seven
// headers and 字节数 (bold, frozen, with an auto-filter), then one row per
// scanned file. Texts are always text cells, the two times date-time cells, the
// byte count a number. More files than a sheet holds go on in sheets "文件信息
// (2)", "文件信息 (3)"…, each with the same lines above its files. Returns false
// when `stop` was requested before the book was done (the file is then to be
// dropped). Throws ExportError naming `path` when the library fails, with its
// own words.
bool BuildWorkbookInto(AtomicFile& file, const std::string& path, const WorkbookRows& rows,
                       std::string_view folder, const DateTime& now,
                       const StopToken* stop = nullptr);

// The workbook written over the path as the text file is. Throws ExportError.
void WriteWorkbook(const std::string& path, const WorkbookRows& rows, std::string_view folder,
                   const DateTime& now, Overwrite overwrite = Overwrite::kYes);
void WriteWorkbook(const std::string& path, const ResultTable& table, std::string_view folder,
                   const DateTime& now, Overwrite overwrite = Overwrite::kYes,
                   std::span<const std::string> details = {});

}  // namespace torvane
