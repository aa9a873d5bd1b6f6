#pragma once

// Plain statements on a PostgreSQL database through libpq itself, apart from the product's
// driver, so that a fault in that driver cannot hide from the test meant to catch it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/result/result.h"

struct pg_conn;

namespace pixvale::tests {

struct PostgresLogin {
  std::string host;  // a host name or a socket directory
  int port = 5432;
  std::string user;
  std::string password;
  std::string database;
};

// One session, over the simple query protocol.
class PostgresReader {
 public:
  // kUnavailable with libpq's words when the server refuses; gives up connecting after 10 s.
  static result::Result<std::unique_ptr<PostgresReader>> Open(const PostgresLogin& login);
  ~PostgresReader();
  PostgresReader(const PostgresReader&) = delete;
  PostgresReader& operator=(const PostgresReader&) = delete;

  // Every value in its text form; NULL as nullopt.
  using Row = std::vector<std::optional<std::string>>;
  // Rows of the last statement of `sql`; nullopt (with a test failure) when it fails.
  std::optional<std::vector<Row>> Query(const std::string& sql);
  // false (with a test failure) when a statement fails.
  bool Exec(const std::string& sql) { return Query(sql).has_value(); }

 private:
  PostgresReader() = default;
  ::pg_conn* conn_ = nullptr;
};

}  // namespace pixvale::tests
