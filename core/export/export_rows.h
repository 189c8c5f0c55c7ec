// The export file of a scan whose rows arrive one at a time, for a front end that
// keeps no table: the same bytes as the table's export, written as they come.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/export/export_text.h"
#include "core/io/atomic_write.h"
#include "core/scan/inspect.h"

namespace torvane {

// The rows go into the export's own temporary file as they come, encoded in
// slices, so that a scan of any size holds none of them: a tree's export repeats
// every folder's path on every line, and held in memory it would be as large as
// the file.
class ExportRows {
 public:
  // `entries` is the length of the scanned list; `folder` the folder line's text.
  // `out` is the export's file, opened; the caller commits it after Finish.
  ExportRows(int entries, std::string_view folder, AtomicFile& out);

  // One selected file's row; `attribute` fills the 属性 column (the load
  // check's problems), which stays empty without it.
  void Add(const FileRow& file, std::string_view attribute = {});

  // The rest of the file, as ExportTable writes it for the table the scan would
  // fill, and the export time in the place kept for it. 0, or the errno value of
  // the first write that failed.
  [[nodiscard]] int Finish(const LocalTime& now);

 private:
  void Flush();

  AtomicFile& out_;
  int entries_;
  int rows_ = 0;
  uint64_t written_ = 0;  // bytes in the file so far
  uint64_t time_at_ = 0;  // where the export time stands in it
  std::string pending_;   // UTF-8 rows not yet encoded
  int error_ = 0;
};

}  // namespace torvane
