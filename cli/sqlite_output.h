// The rows as one SQLite table keyed on the path, for tools that query or
// mount a database file (sqlite3, endpoint-query agents).
#pragma once

#include <memory>
#include <string>

#include "cli/row_output.h"
#include "core/io/atomic_write.h"

struct sqlite3;
struct sqlite3_stmt;

namespace torvane {
struct SqliteLibrary;
}

namespace torvane {

// Made in memory, written into a temporary beside the target and put in place
// by Commit, as the exports are: a stopped or failed run leaves any earlier
// file as it was. The table takes some hundred bytes a row in memory.
class SqliteOutput {
 public:
  SqliteOutput() = default;
  ~SqliteOutput();
  SqliteOutput(const SqliteOutput&) = delete;
  SqliteOutput& operator=(const SqliteOutput&) = delete;

  // `folder` is the scanned folder's absolute path: a row's path is it, "/"
  // and the row's name. An empty string, or what failed.
  std::string Open(const std::string& path, Overwrite overwrite, std::string folder, bool deps);
  // An empty string, or what failed.
  std::string Add(const FileRow& row, const LoadCells* load);
  // Ends the database's writing, then puts it in place: the second step only
  // renames, so that it can go together with the exports.
  std::string Finish();
  std::string Commit();

 private:
  std::string Error(const char* what) const;

  AtomicFile file_;
  const SqliteLibrary* lib_ = nullptr;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  std::string folder_;
  bool deps_ = false;
};

}  // namespace torvane
