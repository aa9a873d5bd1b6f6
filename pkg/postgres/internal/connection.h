#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "pkg/postgres/internal/libpq.h"
#include "pkg/postgres/postgres.h"
#include "pkg/result/result.h"
#include "pkg/sql/connection.h"

namespace pixvale::postgres {

// One server session and its statements, prepared once per text (named "s1", "s2", ...).
// Sessions run with TimeZone UTC and DateStyle ISO, so that times read back in one form.
class Connection : public sql::Connection {
 public:
  // kUnauthenticated when the server answers but refuses the session (credentials, role or
  // database), kUnavailable when no server answers, kInternal when libpq cannot be loaded.
  static result::Result<std::unique_ptr<Connection>> Open(const ConnectionSettings& settings);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sql::Outcome Run(std::string_view sql, std::span<const sql::Param> params, sql::Mode mode,
                   std::size_t max_rows) override;
  std::string TraceText(std::string_view sql, std::span<const sql::Param> params) override;
  std::string_view BeginStatement(sql::Locking /*locking*/) const override { return "BEGIN"; }
  bool InTransaction() const override;
  bool Lost() const override;
  std::size_t PreparedStatements() const override { return statements_.size(); }

 private:
  struct Prepared {
    std::string name;
    std::size_t parameters = 0;
  };

  Connection(const Libpq& pq, PGconn* handle) : pq_(pq), handle_(handle) {}
  // The prepared statement of a text, preparing it on first use; the failed result otherwise.
  result::Result<const Prepared*> Prepare(std::string_view sql, PGresult** failure);
  // The error of a failed result (null: libpq gave none).
  result::Error ErrorOf(const PGresult* res) const;

  const Libpq& pq_;
  PGconn* handle_;
  std::unordered_map<std::string, Prepared> statements_;
};

}  // namespace pixvale::postgres
