// What an export's write ends in: the file in place, or an error naming the path.
#include "core/export/export_write.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace torvane {

// The base is built before the members, so the message reads path before path_ takes it by move;
// reason_ stays empty.
ExportError::ExportError(std::string path, int error)
    : std::runtime_error("Cannot create file \"" + path + "\". " + std::strerror(error)),
      path_(std::move(path)),
      error_(error) {}

// With an empty path the message is the reason alone, naming no file.
ExportError::ExportError(std::string path, int error, const std::string& reason)
    : std::runtime_error(path.empty() ? reason : "Cannot create file \"" + path + "\". " + reason),
      path_(std::move(path)),
      error_(error),
      reason_(reason) {}

void ThrowExportError(const std::string& path, int error) {
  // Derived from ExportError, so a caller must catch ExportTargetExists first to tell it apart.
  if (error == EEXIST) throw ExportTargetExists(ExportError(path, error));
  throw ExportError(path, error);
}

void WriteFileReplacing(const std::string& path, std::string_view bytes, Overwrite overwrite) {
  // Zero means success; any other value is the errno to throw.
  if (const int error = WriteFileAtomically(path, bytes, overwrite)) ThrowExportError(path, error);
}

}  // namespace torvane
