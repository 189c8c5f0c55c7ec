// The export file of a scan whose rows arrive one at a time, written as they come.
#include "core/export/export_rows.h"

#include "core/scan/result_table.h"

namespace torvane {
namespace {

// Rows are encoded and written in slices: one converter call and one write per
// row would cost more than the row.
constexpr size_t kEncodeSlice = 64 * 1024;
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kTimePlaceholder = "0000-00-00 00:00:00";

}  // namespace

ExportRows::ExportRows(int entries, std::string_view folder, AtomicFile& out)
    : out_(out), entries_(entries) {
  std::string head = "所在目录：";
  AppendCellText(head, folder);
  head += kLineEnd;
  head += "导出时间：";
  std::string encoded = ToGb18030(head);
  // The time is known only when the file is finished; its place is kept here.
  time_at_ = encoded.size();
  encoded += kTimePlaceholder;
  encoded += kLineEnd;
  encoded += kLineEnd;
  error_ = out_.Append(encoded);
  written_ = encoded.size();
  for (std::string_view header : kColumnHeaders) {
    pending_ += header;
    pending_ += '\t';
  }
  pending_ += kLineEnd;
}

void ExportRows::Add(const FileRow& file, std::string_view attribute) {
  for (const std::string* text : {&file.name, &file.kind, &file.version, &file.created,
                                  &file.modified, &file.size}) {
    AppendCellText(pending_, *text);
    pending_ += '\t';
  }
  AppendCellText(pending_, attribute);
  pending_ += '\t';
  pending_ += kLineEnd;
  ++rows_;
  if (pending_.size() >= kEncodeSlice) Flush();
}

void ExportRows::Flush() {
  const std::string encoded = ToGb18030(pending_);
  pending_.clear();
  // After a failed write nothing more is written; Finish reports the first error.
  if (error_ == 0) error_ = out_.Append(encoded);
  written_ += encoded.size();
}

int ExportRows::Finish(const LocalTime& now) {
  // The table has a row for every listed entry and one more; those the scan
  // did not fill are written as empty fields.
  const std::string empty_row = std::string(std::size(kColumnHeaders), '\t') + std::string(kLineEnd);
  for (int row = rows_; row < entries_ + 1; ++row) {
    pending_ += empty_row;
    if (pending_.size() >= kEncodeSlice) Flush();
  }
  pending_ += kLineEnd;
  Flush();
  // Always 19 characters for the years 1000 to 9999.
  std::string time = FormatDateTime(now);
  time.resize(kTimePlaceholder.size(), ' ');
  if (error_ == 0) error_ = out_.WriteAt(time_at_, time);
  return error_;
}

}  // namespace torvane
