/*
 * Reads and changes an SQLite file through the C API, turning each error into a non-fatal gtest
 * failure plus an empty result, so callers must still check what they get. Open makes the one
 * connection that later calls share; the destructor closes it.
 */
#include "tests/support/sqlite_reader.h"

#include <cstddef>
#include <utility>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace pixvale::tests {

std::unique_ptr<SqliteReader> SqliteReader::Open(const std::string& path, bool writable) {
  sqlite3* handle = nullptr;
  int flags = writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database.
  if (sqlite3_open_v2(path.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "open " << path << ": " << (handle ? sqlite3_errmsg(handle) : "no memory");
    // SQLite usually hands back a handle even when opening fails; closing null does nothing.
    sqlite3_close(handle);
    return nullptr;
  }
  sqlite3_busy_timeout(handle, 5000);
  auto db = std::unique_ptr<SqliteReader>(new SqliteReader());
  db->db_ = handle;
  return db;
}

SqliteReader::~SqliteReader() { sqlite3_close(db_); }

std::optional<std::vector<SqliteReader::Row>> SqliteReader::Query(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  // With no tail pointer, only the first statement in `sql` runs.
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    return std::nullopt;
  }
  std::vector<Row> rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    Row row;
    int n = sqlite3_column_count(stmt);
    for (int i = 0; i < n; ++i) {
      if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
        row.emplace_back(std::nullopt);
      } else {
        const unsigned char* text = sqlite3_column_text(stmt, i);
        // Asked after the text call, which may convert the value: 42 gives "42", length 2.
        int len = sqlite3_column_bytes(stmt, i);
        row.emplace_back(
            std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(len)));
      }
    }
    rows.push_back(std::move(row));
  }
  // An error midway discards the rows already read.
  bool ok = rc == SQLITE_DONE;
  if (!ok) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
  sqlite3_finalize(stmt);
  if (!ok) return std::nullopt;
  return rows;
}

bool SqliteReader::Exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << (err ? err : "");
    sqlite3_free(err);
    return false;
  }
  return true;
}

}  // namespace pixvale::tests
