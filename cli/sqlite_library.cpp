// Loads torvane-sqlite.so on first use.
#include "cli/sqlite_library.h"

#include "core/io/private_module.h"

namespace torvane {

const SqliteLibrary* Sqlite(std::string& error) {
  struct Loaded {
    const SqliteLibrary* library = nullptr;
    std::string error;
  };
  static const Loaded loaded = [] {
    Loaded l;
    const auto* library =
        static_cast<const SqliteLibrary*>(OpenModule("torvane-sqlite.so", "torvane_sqlite_library", l.error));
    if (library != nullptr && library->size != sizeof(SqliteLibrary)) {
      l.error = "torvane-sqlite.so is from another build of torvane";
    } else {
      l.library = library;
    }
    return l;
  }();
  if (loaded.library == nullptr) error = loaded.error;
  return loaded.library;
}

}  // namespace torvane
