#pragma once

// Plain statements on an SQLite file through SQLite itself, apart from the product's driver:
// what a test reads back from a server's database file, and arranges in a stopped server's.

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace pixvale::tests {

class SqliteReader {
 public:
  // nullptr (with a test failure) when the file does not open; waits up to 5 s for a lock.
  static std::unique_ptr<SqliteReader> Open(const std::string& path, bool writable = false);
  ~SqliteReader();
  SqliteReader(const SqliteReader&) = delete;
  SqliteReader& operator=(const SqliteReader&) = delete;

  // Every value as text; NULL as nullopt.
  using Row = std::vector<std::optional<std::string>>;
  // Rows of a query; nullopt (with a test failure) when the statement fails.
  std::optional<std::vector<Row>> Query(const std::string& sql);
  // false (with a test failure) when a statement fails.
  bool Exec(const std::string& sql);

 private:
  SqliteReader() = default;
  ::sqlite3* db_ = nullptr;
};

}  // namespace pixvale::tests
