// SQLite lives in the private module torvane-sqlite.so (see
// core/io/private_module.h), loaded when a database is first written: its
// functions, as the module gives them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace torvane {

struct SqliteLibrary {
  // Both sides are built from this file at once; the size catches a module
  // left from another build.
  uint32_t size = sizeof(SqliteLibrary);
  decltype(&::sqlite3_open_v2) sqlite3_open_v2 = nullptr;
  decltype(&::sqlite3_close) sqlite3_close = nullptr;
  decltype(&::sqlite3_errmsg) sqlite3_errmsg = nullptr;
  decltype(&::sqlite3_exec) sqlite3_exec = nullptr;
  decltype(&::sqlite3_prepare_v2) sqlite3_prepare_v2 = nullptr;
  decltype(&::sqlite3_finalize) sqlite3_finalize = nullptr;
  decltype(&::sqlite3_bind_null) sqlite3_bind_null = nullptr;
  decltype(&::sqlite3_bind_text) sqlite3_bind_text = nullptr;
  decltype(&::sqlite3_bind_int64) sqlite3_bind_int64 = nullptr;
  decltype(&::sqlite3_step) sqlite3_step = nullptr;
  decltype(&::sqlite3_reset) sqlite3_reset = nullptr;
  decltype(&::sqlite3_clear_bindings) sqlite3_clear_bindings = nullptr;
  decltype(&::sqlite3_serialize) sqlite3_serialize = nullptr;
  decltype(&::sqlite3_free) sqlite3_free = nullptr;
};

// The module's functions, loaded once; null when it cannot be, with `error` saying why.
const SqliteLibrary* Sqlite(std::string& error);

}  // namespace torvane

// The module's one exported symbol.
extern "C" const torvane::SqliteLibrary* torvane_sqlite_library();
