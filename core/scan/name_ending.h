// Path joining and the four-character name ending that selects files by type.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace torvane {

// The folder, a separator, then the name. A folder that already ends in "/" (the
// root) gets no second one.
std::string JoinPath(std::string_view folder, std::string_view name);

// The last `length` bytes of a full path (all of it when shorter), ASCII
// lower-cased: ".exe" for "/d/SETUP.EXE".
std::string NameEnding(std::string_view path, size_t length = 4);

// What a file is by its name ending, the one rule for the type switches and for
// which files get an image kind and a version. It takes a full path or a bare
// name alike: the ending is the full path's last four bytes, so a name shorter
// than four bytes brings in the separator before it and matches nothing ("a.exe"
// ends in ".exe", a file called "exe" is neither).
enum class EndingKind { kExe, kDll, kOther };
EndingKind KindByEnding(std::string_view name_or_path);

// Files whose ending is ".exe" or ".dll" get an image kind and a version.
inline bool IsImageCandidate(std::string_view name_or_path) {
  return KindByEnding(name_or_path) != EndingKind::kOther;
}

}  // namespace torvane
