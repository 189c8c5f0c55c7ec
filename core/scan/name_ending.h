// Path joining and the four-character name ending that selects files by type.
#pragma once

#include <string>
#include <string_view>

namespace torvane {

// The folder, a separator, then the name. A folder that already ends in "/" (the
// root) gets no second one.
std::string JoinPath(std::string_view folder, std::string_view name);

// The last four bytes of a full path (all of it when shorter), ASCII lower-cased.
// A name shorter than four bytes brings the separator before it into the ending,
// so "a.exe" ends in ".exe" while a file called "exe" matches nothing.
std::string NameEnding(std::string_view path);

inline bool EndsInExe(std::string_view ending) { return ending == ".exe"; }
inline bool EndsInDll(std::string_view ending) { return ending == ".dll"; }

// Files whose ending is ".exe" or ".dll" get an image kind and a version.
inline bool IsImageCandidate(std::string_view path) {
  const std::string ending = NameEnding(path);
  return EndsInExe(ending) || EndsInDll(ending);
}

}  // namespace torvane
