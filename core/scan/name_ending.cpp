// Path joining and the four-character name ending.
#include "core/scan/name_ending.h"

namespace torvane {

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string NameEnding(std::string_view path, size_t length) {
  std::string ending(path.size() > length ? path.substr(path.size() - length) : path);
  for (char& c : ending) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ending;
}

EndingKind KindByEnding(std::string_view name_or_path) {
  if (name_or_path.size() < 4) return EndingKind::kOther;
  const std::string ending = NameEnding(name_or_path);
  if (ending == ".exe") return EndingKind::kExe;
  if (ending == ".dll") return EndingKind::kDll;
  return EndingKind::kOther;
}

}  // namespace torvane
