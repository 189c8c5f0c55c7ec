// Loads torvane-sqlite.so on first use.
#include "cli/sqlite_library.h"

#include "core/io/private_module.h"

namespace torvane {

const SqliteLibrary* Sqlite(std::string& error) {
  return OpenModuleTable<SqliteLibrary>("torvane-sqlite.so", "torvane_sqlite_library", error);
}

}  // namespace torvane
