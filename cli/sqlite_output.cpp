// The rows as one SQLite table keyed on the path.
#include "cli/sqlite_output.h"


#include <cerrno>
#include <cstring>

#include "cli/identity_fields.h"
#include "cli/sqlite_library.h"
#include "core/pe/machine_info.h"
#include "core/text/utf8.h"

namespace torvane {
namespace {

// The row's own columns before the identity's; `size` and the times as numbers
// too, so that queries can compare them.
constexpr const char* kRowColumns[] = {
    "path TEXT PRIMARY KEY", "name TEXT",          "name_hex TEXT",      "kind TEXT",
    "version TEXT",          "created TEXT",       "modified TEXT",      "created_seconds INTEGER",
    "modified_seconds INTEGER", "size INTEGER",    "machine TEXT",       "details TEXT",
    "dotnet TEXT",           "dll INTEGER",        "problem TEXT",       "load_problems TEXT",
};

std::string HexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 0x0F];
  }
  return out;
}

// A path as a key that queries can match as text: valid UTF-8 as it stands, a
// byte that is not as "\xNN", so that two such names keep two keys.
std::string PathKey(std::string_view path) {
  // Each turn removes at least one byte, so the loop ends on any input. The bytes "a" and 0xFF
  // give the key a\xff, written out as five visible characters.
  std::string key;
  while (!path.empty()) {
    char32_t code = 0;
    const size_t length = Utf8Sequence(path, code);
    if (length == 0) {
      key += "\\x";
      key += HexOf(path.substr(0, 1));
      path.remove_prefix(1);
    } else {
      key += path.substr(0, length);
      path.remove_prefix(length);
    }
  }
  return key;
}

}  // namespace

// lib_ is null when Open was not called or stopped before the module was loaded, and then there is
// nothing to release. The statement goes before the connection, because sqlite3_close refuses one
// that still has statements. Both calls accept null, which covers an Open that failed halfway and
// the statement Finish already released.
SqliteOutput::~SqliteOutput() {
  if (lib_ == nullptr) return;
  lib_->sqlite3_finalize(insert_);
  lib_->sqlite3_close(db_);
}

// A null db_ means SQLite could not even allocate the connection, so there is no object to ask for
// a message. Otherwise the text is that of the connection's latest failure, so call this before
// using db_ for anything else.
std::string SqliteOutput::Error(const char* what) const {
  return std::string(what) + ": " + (db_ != nullptr ? lib_->sqlite3_errmsg(db_) : "out of memory");
}

std::string SqliteOutput::Open(const std::string& path, Overwrite overwrite, std::string folder, bool deps) {
  folder_ = std::move(folder);
  deps_ = deps;
  // The target is opened first, so an existing file or an unusable folder is reported before
  // SQLite is loaded. When a later step fails, the members keep what was made and the destructor
  // releases it.
  if (const int error = file_.Open(path, overwrite)) {
    return error == EEXIST ? path + " exists; add --force to replace it" : path + ": " + std::strerror(error);
  }
  std::string error;
  lib_ = Sqlite(error);
  if (lib_ == nullptr) return "cannot make the database: " + error;
  // Made in memory and written into the temporary whole at the end: SQLite
  // opens files by name, and the temporary may have none.
  if (lib_->sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    return Error("cannot make the database");
  }
  std::string create = "CREATE TABLE files (";
  for (const char* column : kRowColumns) create += std::string(column) + ", ";
  for (const IdentityField& field : kIdentityFields) {
    create += std::string(field.column) + (field.flag ? " INTEGER, " : " TEXT, ");
  }
  // Every column adds ", " after itself; this cuts off the last one.
  create.resize(create.size() - 2);
  // The rows are stored under the path key itself, without a separate rowid and index.
  create += ") WITHOUT ROWID";
  // The transaction stays open across all the Add calls and ends with the COMMIT in Finish, so
  // rows are not committed one by one.
  const std::string setup = "BEGIN; " + create + ";";
  if (lib_->sqlite3_exec(db_, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Error("cannot make the table");
  }
  // One placeholder per column, here 16 + 26 = 42. No column names are given, so values match by
  // position alone. A second row with the same path replaces the first.
  std::string insert = "INSERT OR REPLACE INTO files VALUES (";
  for (size_t i = 0; i < std::size(kRowColumns) + kIdentityFields.size(); ++i) insert += i == 0 ? "?" : ", ?";
  insert += ")";
  if (lib_->sqlite3_prepare_v2(db_, insert.c_str(), -1, &insert_, nullptr) != SQLITE_OK) {
    return Error("cannot make the table");
  }
  return {};
}

std::string SqliteOutput::Add(const FileRow& row, const LoadCells* load) {
  // SQLite counts parameters from 1, hence the increment before each use. Every value, null or
  // not, has to take exactly one place, in the order of kRowColumns and then kIdentityFields; a
  // skipped one would shift all that follow.
  int at = 0;
  const auto text = [&](const std::string& value) {
    if (value.empty()) {
      lib_->sqlite3_bind_null(insert_, ++at);
    } else {
      const std::string valid = ValidUtf8(value);
      // SQLITE_TRANSIENT makes SQLite copy the bytes at once, which is needed because `valid` is
      // gone when the lambda returns, well before the step.
      lib_->sqlite3_bind_text(insert_, ++at, valid.data(), static_cast<int>(valid.size()), SQLITE_TRANSIENT);
    }
  };
  const auto number = [&](bool has, int64_t value) {
    if (has) {
      lib_->sqlite3_bind_int64(insert_, ++at, value);
    } else {
      lib_->sqlite3_bind_null(insert_, ++at);
    }
  };
  // A name that is not UTF-8 keeps its exact bytes in name_hex, as in json.
  const std::string path = PathKey(folder_ + "/" + row.name);
  lib_->sqlite3_bind_text(insert_, ++at, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
  text(row.name);
  text(IsValidUtf8(row.name) ? std::string() : HexOf(row.name));
  // The table holds language-neutral words: 32位 becomes "32", 64位 becomes "64", another non-empty
  // kind "unknown", and an empty kind null.
  text(row.kind == "32位" ? "32" : row.kind == "64位" ? "64" : row.kind.empty() ? "" : "unknown");
  text(row.version);
  text(row.created);
  text(row.modified);
  number(row.has_created, row.created_seconds);
  number(row.has_modified, row.modified_seconds);
  number(row.has_size, static_cast<int64_t>(row.size_bytes));
  const std::string details = DetailsText(row);
  text(details.empty() ? std::string() : MachineName(row.details));
  text(details);
  text(details.empty() ? std::string() : std::string(DotNetName(row.details.dotnet)));
  // Null for a file that was not parsed, so that a query for dll = 0 finds only files known not to
  // be one.
  number(!details.empty(), row.details.is_dll ? 1 : 0);
  text(row.problem);
  std::string problems;
  // Without the check the text stays empty and is stored as null, the same as for a file checked
  // without problems.
  if (deps_ && load != nullptr) {
    for (const LoadProblem& problem : load->result.problems) {
      if (!problems.empty()) problems += "; ";
      problems += ProblemLine(problem);
    }
  }
  text(problems);
  for (const FieldValue& value : IdentityValues(row)) {
    switch (value.type) {
      case FieldValue::Type::kNull: lib_->sqlite3_bind_null(insert_, ++at); break;
      case FieldValue::Type::kText: text(value.text); break;
      case FieldValue::Type::kBool: number(true, value.flag ? 1 : 0); break;
    }
  }
  const int result = lib_->sqlite3_step(insert_);
  // The statement must be reset before it can be bound again for the next row. A reset keeps the
  // old bindings, so they are cleared separately. The step's result was saved first and decides
  // what is returned.
  lib_->sqlite3_reset(insert_);
  lib_->sqlite3_clear_bindings(insert_);
  return result == SQLITE_DONE ? std::string() : Error("cannot write a row");
}

// Needs a successful Open, and no Add may follow, since the statement is released here. The commit
// comes before the serializing so that the image holds the finished table. The file is still only
// in its temporary afterwards.
std::string SqliteOutput::Finish() {
  if (lib_->sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) return Error("cannot write the database");
  lib_->sqlite3_finalize(insert_);
  insert_ = nullptr;
  sqlite3_int64 size = 0;
  unsigned char* bytes = lib_->sqlite3_serialize(db_, "main", &size, 0);
  if (bytes == nullptr) return Error("cannot write the database");
  const int error = file_.Append({reinterpret_cast<const char*>(bytes), static_cast<size_t>(size)});
  // The serialized image is a buffer the caller owns and must return through SQLite's own
  // sqlite3_free. It is freed before the write error is looked at, so both outcomes release it.
  lib_->sqlite3_free(bytes);
  if (error != 0) return std::string("cannot write the database: ") + std::strerror(error);
  return {};
}

// Call after a successful Finish, which is what fills the temporary. The message is the bare
// system error, without the path.
std::string SqliteOutput::Commit() {
  if (const int error = file_.Commit()) return std::strerror(error);
  return {};
}

}  // namespace torvane
