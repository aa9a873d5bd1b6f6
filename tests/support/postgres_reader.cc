/*
 * Holds one libpq connection per reader and runs SQL text on it, copying each result into plain
 * C++ strings before libpq's own copy is freed. Open hands over a reader only once the connection
 * is up, and the destructor ends it. A refused connection comes back as an error value, while a
 * failed statement also fails the running test.
 */
#include "tests/support/postgres_reader.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <libpq-fe.h>

namespace pixvale::tests {

result::Result<std::unique_ptr<PostgresReader>> PostgresReader::Open(const PostgresLogin& login) {
  const std::string port = std::to_string(login.port);
  // Keys and values pair up by index, and both arrays end in nullptr.
  const char* keys[] = {"host", "port", "user", "password", "dbname", "connect_timeout", nullptr};
  const char* values[] = {login.host.c_str(),
                          port.c_str(),
                          login.user.c_str(),
                          login.password.c_str(),
                          login.database.c_str(),
                          "10",
                          nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, /*expand_dbname=*/0);
  if (PQstatus(conn) != CONNECTION_OK) {
    // The text is copied out first, since PQfinish frees the connection together with its message.
    std::string why = "connect to " + login.database + " at " + login.host + ": " +
                      (conn != nullptr ? PQerrorMessage(conn) : "no memory");
    PQfinish(conn);
    return result::Error{result::Errc::kUnavailable, std::move(why)};
  }
  auto reader = std::unique_ptr<PostgresReader>(new PostgresReader());
  reader->conn_ = conn;
  return reader;
}

PostgresReader::~PostgresReader() { PQfinish(conn_); }

std::optional<std::vector<PostgresReader::Row>> PostgresReader::Query(const std::string& sql) {
  PGresult* result = PQexec(conn_, sql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  // A statement without rows, such as ALTER SYSTEM, ends in PGRES_COMMAND_OK and gives an empty
  // vector, which Exec counts as success.
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    ADD_FAILURE() << sql << ": " << PQerrorMessage(conn_);
    PQclear(result);
    return std::nullopt;
  }
  std::vector<Row> rows;
  const int columns = PQnfields(result);
  for (int r = 0; r < PQntuples(result); ++r) {
    Row row;
    for (int c = 0; c < columns; ++c) {
      if (PQgetisnull(result, r, c)) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::string(PQgetvalue(result, r, c),
                                     static_cast<std::size_t>(PQgetlength(result, r, c))));
      }
    }
    rows.push_back(std::move(row));
  }
  PQclear(result);
  return rows;
}

}  // namespace pixvale::tests
