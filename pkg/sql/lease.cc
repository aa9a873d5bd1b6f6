/*
 * Runs statements on one leased connection and gives it back to the pool at the end. Exec, Query,
 * QueryRow and the transaction statements all pass through Lease::Run, which reruns where allowed,
 * times and traces. Begin sets in_transaction_, and Commit or Rollback clears it; while it is set
 * nothing is rerun, and the destructor rolls back. Transaction drives these through a pointer to
 * its lease, so the lease must stay in place and outlive it.
 */
#include "pkg/sql/lease.h"

#include <chrono>
#include <string>
#include <utility>

#include "pkg/sql/pool.h"
#include "pkg/sql/trace.h"

namespace pixvale::sql {
namespace {

double ElapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

Lease::Lease(Pool* pool, std::unique_ptr<Connection> connection, bool kept)
    : pool_(pool), connection_(std::move(connection)), kept_(kept) {}

// The source is left with a null connection_, which makes its destructor return at once.
Lease::Lease(Lease&& other) noexcept
    : pool_(other.pool_),
      connection_(std::move(other.connection_)),
      in_transaction_(other.in_transaction_),
      kept_(other.kept_),
      used_(other.used_) {
  other.in_transaction_ = false;
}

// The first statement on a kept connection qualifies once the connection is lost; a later one only
// if refused. Inside a transaction nothing does, since a new connection would lack the earlier
// statements.
bool Lease::MayRunAgain(const Outcome& out) const {
  return out.failure && !out.unanswered && !in_transaction_ && connection_->Lost() &&
         ((kept_ && !used_) || out.refused);
}

Lease::~Lease() {
  if (connection_ == nullptr) return;
  // Must come before Return, after which another lease may take the connection.
  if (in_transaction_) Rollback(std::source_location::current());
  pool_->Return(std::move(connection_));
}

result::Result<Outcome> Lease::Run(std::string_view sql, std::span<const Param> params,
                                   const std::source_location& where, Mode mode,
                                   std::size_t max_rows) {
  // Started once, so the time traced after a rerun includes the failed run and the opening.
  const auto start = std::chrono::steady_clock::now();
  Outcome out = connection_->Run(sql, params, mode, max_rows);
  if (MayRunAgain(out)) {
    result::Result<std::unique_ptr<Connection>> fresh = pool_->driver_->Open();
    // If no new connection opens, the first failure stands.
    if (fresh) {
      TraceNote("connection dropped (" + out.failure->message + "), statement run again", where);
      // Returning a lost connection also makes the pool drop its idle ones.
      pool_->Return(std::move(connection_));
      connection_ = std::move(*fresh);
      kept_ = false;
      out = connection_->Run(sql, params, mode, max_rows);
    }
  }
  used_ = true;
  if (out.failure && out.failure->code == result::Errc::kWouldWait) return *out.failure;
  // An empty result becomes a failure here, which is what lets QueryRow read the first row
  // unchecked.
  if (!out.failure && mode == Mode::kQueryRow && out.rows.empty()) {
    out.failure = result::Error{result::Errc::kNotFound, std::string(kRecordNotFound)};
  }
  const double ms = ElapsedMs(start);
  // A driver that clears ran must also set failure, which is read here.
  if (!out.ran) {
    TraceError(where, out.failure->message, ms, kNoCount, sql);
    return *out.failure;
  }
  const std::int64_t count =
      mode != Mode::kExec ? static_cast<std::int64_t>(out.rows.size()) : out.changes;
  if (out.failure || ms > kSlowThresholdMs) {
    // Has to follow the last Run directly, as TraceText describes the statement just run.
    const std::string text = connection_->TraceText(sql, params);
    if (out.failure) {
      TraceError(where, out.failure->message, ms, mode == Mode::kExec ? 0 : count, text);
    } else {
      TraceSlow(where, ms, count, text);
    }
  }
  if (out.failure) return *out.failure;
  return out;
}

result::Result<std::int64_t> Lease::Exec(std::string_view sql, std::span<const Param> params,
                                         std::source_location where) {
  result::Result<Outcome> run = Run(sql, params, where, Mode::kExec, 0);
  if (!run) return run.error();
  return run->changes;
}

result::Result<std::vector<Row>> Lease::Query(std::string_view sql, std::span<const Param> params,
                                              std::source_location where, std::size_t max_rows) {
  result::Result<Outcome> run = Run(sql, params, where, Mode::kQuery, max_rows);
  if (!run) return run.error();
  return std::move(run->rows);
}

result::Result<Row> Lease::QueryRow(std::string_view sql, std::span<const Param> params,
                                    std::source_location where) {
  result::Result<Outcome> run = Run(sql, params, where, Mode::kQueryRow, 1);
  if (!run) return run.error();
  return std::move(run->rows.front());
}

result::Status Lease::Begin(const std::source_location& where, Locking locking) {
  result::Result<Outcome> run =
      Run(connection_->BeginStatement(locking), {}, where, Mode::kExec, 0);
  if (!run) return run.error();
  // Set only after success, so the begin statement itself may still be rerun on a new connection.
  in_transaction_ = true;
  return result::Ok();
}

result::Status Lease::Commit(const std::source_location& where) {
  result::Result<Outcome> run = Run("COMMIT", {}, where, Mode::kExec, 0);
  if (!run) return run.error();
  // Cleared before the tag is checked: a COMMIT answered with "ROLLBACK" has ended the transaction
  // too, and the caller's Rollback then does nothing. On a failed run it stays set, so that
  // Rollback acts.
  in_transaction_ = false;
  if (!run->command.empty() && run->command != "COMMIT") {
    constexpr std::string_view kRolledBack = "the transaction was rolled back";
    TraceError(where, kRolledBack, 0.0, 0, "COMMIT");
    return result::Error{result::Errc::kInternal, std::string(kRolledBack)};
  }
  return result::Ok();
}

void Lease::Rollback(const std::source_location& where) {
  if (!in_transaction_) return;
  // The engine is asked first because a failed COMMIT may already have ended the transaction.
  if (connection_->InTransaction()) (void)Run("ROLLBACK", {}, where, Mode::kExec, 0);
  in_transaction_ = false;
}

result::Result<Transaction> Transaction::Begin(Lease& lease, std::source_location where,
                                               Locking locking) {
  if (result::Status entered = lease.connection_->EnterTransaction(where); !entered) {
    return entered.error();
  }
  // Built before the transaction begins, so that if that fails its destructor still calls
  // LeaveTransaction; the rollback there does nothing, as in_transaction_ is unset.
  Transaction tx(&lease, where);
  if (result::Status begun = lease.Begin(where, locking); !begun) return begun.error();
  return tx;
}

Transaction::Transaction(Transaction&& other) noexcept
    : lease_(other.lease_), where_(other.where_), open_(other.open_), entered_(other.entered_) {
  other.open_ = false;
  other.entered_ = false;
}

Transaction::~Transaction() {
  if (open_) lease_->Rollback(where_);
  Leave();
}

void Transaction::Leave() {
  // Commit and the destructor both call this; the flag lets only the first call through.
  if (!entered_) return;
  entered_ = false;
  lease_->connection_->LeaveTransaction();
}

result::Status Transaction::Commit() {
  if (!open_) return result::Error{result::Errc::kInternal, "sql: transaction already ended"};
  // Cleared up front so that the destructor does not roll back again, and a second Commit gets the
  // error above.
  open_ = false;
  result::Status ok = lease_->Commit(where_);
  if (!ok) lease_->Rollback(where_);
  Leave();
  return ok;
}

}  // namespace pixvale::sql
