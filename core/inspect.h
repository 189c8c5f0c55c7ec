// Gathers the facts about one file of the scanned folder as the texts of its row.
#pragma once

#include <string>
#include <string_view>

namespace torvane {

struct FileRow {
  std::string name;
  std::string kind;     // "32位", "64位", "未知", or empty for files not .exe/.dll
  std::string version;  // "1.2.3.4" or empty
  std::string created;  // empty where the file system keeps no birth time
  std::string modified;
  std::string size;     // "1.50 KB (1536)"
};

// Never fails: a file that vanished, cannot be read or is no image still gets a
// row. Special files (pipes, sockets, devices) are looked at but never opened, and
// no file is ever written.
FileRow InspectFile(std::string_view folder, std::string_view name);

}  // namespace torvane
