#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "pkg/postgres/internal/libpq.h"
#include "pkg/postgres/postgres.h"
#include "pkg/result/result.h"
#include "pkg/sql/connection.h"

namespace pixvale::postgres {

// One server session and its statements, prepared once per text (named "s1", "s2", ...).
// Sessions run with TimeZone UTC and DateStyle ISO, so that times read back in one form.
// Every answer is awaited until a deadline (the settings' query_deadline); a statement without
// an answer by then is cancelled and the session counts as lost.
class Connection : public sql::Connection {
 public:
  using Clock = std::chrono::steady_clock;

  // kUnauthenticated when the server answers but refuses the session (credentials, role or
  // database), kUnavailable when no server answers (by `deadline` at the latest), kInternal
  // when libpq cannot be loaded.
  static result::Result<std::unique_ptr<Connection>> Open(const ConnectionSettings& settings,
                                                          Clock::time_point deadline);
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

  // Statements run from now on wait for their answers until `deadline` at the latest (nullopt:
  // each for the settings' query_deadline again).
  void LimitAnswersTo(std::optional<Clock::time_point> deadline) { limit_ = deadline; }

 private:
  struct Prepared {
    std::string name;
    std::size_t parameters = 0;
  };

  Connection(const Libpq& pq, PGconn* handle, std::chrono::milliseconds query_deadline)
      : pq_(pq), handle_(handle), query_deadline_(query_deadline) {}
  // The answer to the query just sent: its last result (an error result wins), null when the
  // session was lost or no answer came in time (then the session is dropped).
  PGresult* Await();
  // Cancels what the server runs for this session, and gives the session up.
  void Abandon();
  // The prepared statement of a text, preparing it on first use; the failed result otherwise.
  result::Result<const Prepared*> Prepare(std::string_view sql, PGresult** failure);
  // The error of a failed result (null: libpq gave none).
  result::Error ErrorOf(const PGresult* res) const;

  const Libpq& pq_;
  PGconn* handle_;
  std::chrono::milliseconds query_deadline_;
  std::optional<Clock::time_point> limit_;
  std::string dropped_;  // why the session was given up; empty while it serves
  std::unordered_map<std::string, Prepared> statements_;
};

}  // namespace pixvale::postgres
