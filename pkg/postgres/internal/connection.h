#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pkg/postgres/internal/libpq.h"
#include "pkg/postgres/postgres.h"
#include "pkg/result/result.h"
#include "pkg/sql/connection.h"

namespace pixvale::postgres {

// One server session and its statements, prepared once per text (named "s1", "s2", ...).
// Sessions run with TimeZone UTC and DateStyle ISO, so that times read back in one form. Through
// a pooler in transaction mode, statements are sent unnamed, and each transaction sets the zone
// and style for itself (a statement outside a transaction runs in one of its own).
// A session whose server went away, shuts down or refuses writes (a demoted or fenced primary)
// counts as lost: its server is not the one to use any more. So does one that gave no answer
// by its deadline (the settings' query_deadline): its statement is cancelled.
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
  std::string_view BeginStatement(sql::Locking locking) const override;
  bool InTransaction() const override;
  bool Lost() const override;
  std::size_t PreparedStatements() const override { return pooled_ ? 0 : statements_.size(); }

  // Statements run from now on wait for their answers until `deadline` at the latest (nullopt:
  // each for the settings' query_deadline again).
  void LimitAnswersTo(std::optional<Clock::time_point> deadline) { limit_ = deadline; }

 private:
  struct Prepared {
    std::string name;  // empty when pooled
    std::size_t parameters = 0;
    std::string text;  // the numbered text, sent with each run when pooled
  };

  // `pooled_begin`: what begins each transaction through a pooler in transaction mode; empty
  // for a session of its own.
  Connection(const Libpq& pq, PGconn* handle, std::string pooled_begin,
             std::chrono::milliseconds query_deadline)
      : pq_(pq),
        handle_(handle),
        pooled_(!pooled_begin.empty()),
        pooled_begin_(std::move(pooled_begin)),
        query_deadline_(query_deadline) {}
  // The answer to the query just sent (0 from a send: none, null comes back): its last result
  // (an error result wins), null when the session was lost or no answer came in time (then the
  // statement is cancelled and the session given up).
  PGresult* Await(int sent);
  // The outcome of a statement's result, which it clears.
  sql::Outcome Read(PGresult* res, sql::Mode mode, std::size_t max_rows);
  // The prepared statement of a text, preparing it on first use; the failed result otherwise.
  result::Result<const Prepared*> Prepare(std::string_view sql, PGresult** failure);
  // The error of a failed result (null: libpq gave none).
  result::Error ErrorOf(const PGresult* res);
  // Ends the transaction a pooled statement of its own ran in; the COMMIT's failure, if any.
  std::optional<result::Error> EndOwnTransaction(bool commit);

  const Libpq& pq_;
  PGconn* handle_;
  bool pooled_;
  std::string pooled_begin_;
  bool dropped_ = false;     // its server refuses it: see Lost()
  bool unanswered_ = false;  // no answer came in time: see Lost()
  std::chrono::milliseconds query_deadline_;
  std::optional<Clock::time_point> limit_;
  std::unordered_map<std::string, Prepared> statements_;
};

}  // namespace pixvale::postgres
