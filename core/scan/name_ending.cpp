// Path joining and the four-character name ending.
#include "core/scan/name_ending.h"

namespace torvane {

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string NameEnding(std::string_view path) {
  std::string ending(path.size() > 4 ? path.substr(path.size() - 4) : path);
  for (char& c : ending) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ending;
}

}  // namespace torvane
