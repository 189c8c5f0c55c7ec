// Writing a whole file in one step: complete under its name, or not there at all.
#pragma once

#include <string>
#include <string_view>

namespace torvane {

enum class Overwrite { kNo, kYes };

// Writes the bytes to the path through a temporary file in the same folder, put
// in place only when complete: a failed or killed write leaves any earlier file
// as it was, and a failed one, or one killed while its bytes are written, no
// temporary behind. Everything that can fail (the write, the flush, the close)
// is checked before the earlier file is touched. A symbolic
// link at the path is followed and the file it names is written. With
// Overwrite::kNo nothing that stands at the path, however recently it appeared,
// is ever replaced: that gives EEXIST, as does a link to a missing file. With
// Overwrite::kYes the new file keeps the replaced one's permission bits (set-id
// and sticky bits too) and, where allowed, its owner and group. A path that
// names a folder gives EISDIR. Returns 0, or the errno value of what failed.
[[nodiscard]] int WriteFileAtomically(const std::string& path, std::string_view bytes,
                                      Overwrite overwrite);

}  // namespace torvane
