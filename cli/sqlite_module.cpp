// The module torvane-sqlite.so: SQLite's functions, for the command line to
// call without linking it (see sqlite_library.h).
#include "cli/sqlite_library.h"

// Fills one table with the addresses of SQLite's functions and returns a pointer to it, through a
// C symbol that a loader can look up by name. The table is a local static, so it is built once
// even when threads call together, and callers must not free it.
extern "C" __attribute__((visibility("default"))) const torvane::SqliteLibrary* torvane_sqlite_library() {
  static const torvane::SqliteLibrary library = [] {
    torvane::SqliteLibrary l;
    l.sqlite3_open_v2 = &::sqlite3_open_v2;
    l.sqlite3_close = &::sqlite3_close;
    l.sqlite3_errmsg = &::sqlite3_errmsg;
    l.sqlite3_exec = &::sqlite3_exec;
    l.sqlite3_prepare_v2 = &::sqlite3_prepare_v2;
    l.sqlite3_finalize = &::sqlite3_finalize;
    l.sqlite3_bind_null = &::sqlite3_bind_null;
    l.sqlite3_bind_text = &::sqlite3_bind_text;
    l.sqlite3_bind_int64 = &::sqlite3_bind_int64;
    l.sqlite3_step = &::sqlite3_step;
    l.sqlite3_reset = &::sqlite3_reset;
    l.sqlite3_clear_bindings = &::sqlite3_clear_bindings;
    l.sqlite3_serialize = &::sqlite3_serialize;
    l.sqlite3_free = &::sqlite3_free;
    return l;
  }();
  return &library;
}
