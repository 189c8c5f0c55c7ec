// The export file of a scan whose rows arrive one at a time, for a front end that
// keeps no table: the same bytes as the table's export, held in GB18030 as they come.
#pragma once

#include <string>
#include <string_view>

#include "core/export/export_text.h"
#include "core/scan/inspect.h"

namespace torvane {

class ExportRows {
 public:
  // `entries` is the length of the scanned list; `folder` the folder line's text.
  ExportRows(int entries, std::string_view folder);

  // One selected file's row.
  void Add(const FileRow& file);

  // The whole file, as ExportTable writes it for the table the scan would fill.
  // Leaves this object empty.
  std::string Finish(const LocalTime& now);

 private:
  void Flush();

  int entries_;
  int rows_ = 0;
  size_t time_at_ = 0;    // where the export time stands in encoded_
  std::string encoded_;  // GB18030, header lines first
  std::string pending_;  // UTF-8 rows not yet encoded
};

}  // namespace torvane
