// The program's private modules: libraries it loads only when a run needs
// them (OpenSSL, the workbook writer, SQLite). Each costs milliseconds of a
// start when linked, and most runs (a plain table of a folder) use none.
//
// Installed, the programs are in <prefix>/bin and the modules in
// <prefix>/<libdir>/torvane (lib/<triplet>/torvane in the Debian package); the
// build tree has the same layout below the build folder, with its programs one
// or two folders down. A module is looked
// for only there, from the program's own file: never in the working folder or
// on a search path that the environment sets.
#pragma once

#include <string>

namespace torvane {

// Loads the module `file` (never unloaded, so that what it made outlives any
// caller) and returns what its function `entry` gives. Null, with
// `error` set, when it cannot be found or loaded.
const void* OpenModule(const char* file, const char* entry, std::string& error);

// The table of functions a module's `entry` gives, loaded once for the
// program. `Table` starts with its own size, which both sides take from one
// header at build time: a module left from another build does not match.
template <typename Table>
const Table* OpenModuleTable(const char* file, const char* entry, std::string& error) {
  struct Loaded {
    const Table* table = nullptr;
    std::string error;
  };
  static const Loaded loaded = [file, entry] {
    Loaded l;
    const auto* table = static_cast<const Table*>(OpenModule(file, entry, l.error));
    if (table != nullptr && table->size != sizeof(Table)) {
      l.error = std::string(file) + " is from another build of torvane";
    } else {
      l.table = table;
    }
    return l;
  }();
  if (loaded.table == nullptr) error = loaded.error;
  return loaded.table;
}

}  // namespace torvane
