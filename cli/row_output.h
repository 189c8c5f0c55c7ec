// The rows of torvane-scan in the forms scripts read: tab-separated, CSV, JSON lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/deps/load_check.h"
#include "core/scan/inspect.h"

namespace torvane {

enum class OutputFormat { kTsv, kCsv, kJson };

// "tsv", "csv", "json".
std::optional<OutputFormat> ParseOutputFormat(std::string_view text);

// What the load check says of one row (--deps).
struct LoadCells {
  std::string attribute;  // the 属性 column
  std::vector<std::string> import_lines;  // Chinese, as the window's tooltip
  std::vector<ImportResolution> imports;
  LoadResult result;
};

// How the lines are made beyond their format.
struct RowStyle {
  bool details = false;   // the six detail columns after the seven (tsv, csv)
  bool terminal = false;  // for a terminal: controls and bytes that are not UTF-8 as "?"
  // csv: a field that a spreadsheet would take for a formula (starting with =,
  // +, -, @, a tab or a carriage return) gets an apostrophe in front, which
  // spreadsheets read as "this is text"; so does one that starts with an
  // apostrophe, which would otherwise be taken for that mark. Off by default:
  // csv is for scripts, and its fields stay as they are.
  bool formulas_as_text = false;
  bool deps = false;  // the load check's columns (--deps)
  // The scanned folder's absolute path, for json's file.path; none when empty.
  std::string folder;
};

// Makes each line without its end. tsv: the seven columns as the window shows
// them, tabs and line breaks in texts as blanks. csv: the same columns quoted by
// RFC 4180, bytes that are not UTF-8 as U+FFFD. Both add, with `details`, the
// columns machine, format, subsystem, dotnet, dll ("yes"/"no") and details (the
// Chinese text), empty for files not parsed, then the identity columns of
// identity_fields.h. json: one object per file with raw
// values and always the details and the identity (under identity_fields.h's
// names, with the common schema's "file" object); no header line. With `deps`, the 属性 column
// holds the load check's problems; tsv with `details` adds the column imports
// (each import and where it resolved); csv adds imports and load_problems (one
// English line each, "; " between them); json adds "imports" and "load_problems".
// For a terminal each field is made safe on its own, so that the tabs between
// fields stay tabs.
class RowFormatter {
 public:
  RowFormatter(OutputFormat format, RowStyle style) : format_(format), style_(style) {}

  std::string Header() const;  // empty for json
  std::string Row(const FileRow& row, const LoadCells* load = nullptr) const;
  std::string_view LineEnd() const { return format_ == OutputFormat::kCsv ? "\r\n" : "\n"; }

 private:
  OutputFormat format_;
  RowStyle style_;
};

// The csv field as --safe-csv writes it: an apostrophe before a leading =, +, -,
// @, tab, carriage return or apostrophe.
std::string FormulaAsText(std::string_view field);

// The JSON object of one row, as one line.
// `folder` as RowStyle::folder.
std::string JsonRow(const FileRow& row, const LoadCells* load = nullptr, std::string_view folder = {});

// "2026-12-15T09:05:07+08:00": the table's zone, UTC+8; nothing for a year
// outside 0 to 9999, which the form cannot hold.
std::optional<std::string> IsoTime(int64_t seconds_since_epoch);

}  // namespace torvane
