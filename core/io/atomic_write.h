// Writing a whole file in one step: complete under its name, or not there at all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace torvane {

enum class Overwrite { kNo, kYes };

// Writes the bytes to the path through a temporary file in the same folder, put
// in place only when complete: a failed or killed write leaves any earlier file
// as it was, and a failed one, or one killed while its bytes are written, no
// temporary behind. Everything that can fail (the write, the flush, the close)
// is checked before the earlier file is touched. A symbolic link at the path is
// followed and the file it names is written, where the kernel's own rule for
// links in shared folders would let the user follow it (see FinalTarget). With
// Overwrite::kNo nothing that stands at the path, however recently it appeared,
// is ever replaced: that gives EEXIST, as does a link to a missing file. With
// Overwrite::kYes the new file keeps the replaced one's permission bits (set-id
// and sticky bits too) and, where allowed, its owner and group. A path that
// names a folder gives EISDIR. Returns 0, or the errno value of what failed.
[[nodiscard]] int WriteFileAtomically(const std::string& path, std::string_view bytes,
                                      Overwrite overwrite);

// The same write in steps, for a file made while other work goes on (the rows
// of a scan as they come, a workbook library writing its own file): Open,
// then the bytes, then Commit. Nothing at the path is touched before Commit, so
// a caller that decides not to (a stop, a failure elsewhere) drops the object
// and the earlier file stays as it was. Where the file system allows it the
// temporary has no name at all, so not even a killed process leaves one behind.
class AtomicFile {
 public:
  AtomicFile();
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Finds where a write to the path lands (links followed, see FinalTarget) and
  // makes the temporary in that folder. 0, or the errno value.
  [[nodiscard]] int Open(const std::string& path, Overwrite overwrite);
  // Adds bytes at the end; 0, or the errno value.
  [[nodiscard]] int Append(std::string_view bytes);
  // Writes bytes over those at `offset` (a placeholder filled in at the end).
  [[nodiscard]] int WriteAt(uint64_t offset, std::string_view bytes);
  // A path by which another library may open the temporary for writing
  // (truncating it): "/proc/self/fd/5", or the temporary's own name where the
  // system has no /proc.
  std::string WritablePath() const;
  // Flushes and closes the temporary, checking each, then puts it in place in
  // one step. 0, or the errno value; on failure the earlier file is untouched.
  [[nodiscard]] int Commit();

 private:
  class Temporary;
  std::unique_ptr<Temporary> temporary_;
  std::string name_;         // the target's name in its folder
  std::string folder_path_;  // and that folder
  Overwrite overwrite_ = Overwrite::kYes;
};

}  // namespace torvane
