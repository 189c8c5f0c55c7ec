// What an export's write ends in: the file in place, or an error naming the path.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/io/atomic_write.h"

namespace torvane {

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

// The error for a write to the path that failed with the errno value, as thrown:
// ExportTargetExists for EEXIST.
[[noreturn]] void ThrowExportError(const std::string& path, int error);

// WriteFileAtomically, its failure thrown as ExportError (ExportTargetExists when
// Overwrite::kNo found something at the path).
void WriteFileReplacing(const std::string& path, std::string_view bytes,
                        Overwrite overwrite = Overwrite::kYes);

}  // namespace torvane
