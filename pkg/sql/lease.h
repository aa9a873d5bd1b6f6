#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <source_location>
#include <span>
#include <string_view>
#include <vector>

#include "pkg/result/result.h"
#include "pkg/sql/connection.h"
#include "pkg/sql/sql.h"

namespace pixvale::sql {

class Pool;

// A connection of a pool for the caller alone, given back when the lease ends. Errors come
// back with the engine's message and code (kAlreadyExists for a unique or primary-key conflict,
// kUnavailable for a lock held too long or a lost server, kInternal otherwise). Failed
// statements, and slow ones (over kSlowThresholdMs), are written to the statement trace with
// `where` as their source location; kWouldWait failures are not: the caller runs them again
// where they may wait.
// A statement that fails on a connection the engine then counts as lost runs once more on a new
// connection when it cannot have written anything: outside a transaction, it was the first
// statement on a kept connection, or the engine says it was refused before any effect.
class Lease {
 public:
  // `kept`: the connection was idle in the pool, and its server may have gone since.
  Lease(Pool* pool, std::unique_ptr<Connection> connection, bool kept = false);
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&&) = delete;
  // Rolls back a transaction left open, which would hold its locks for the next user.
  ~Lease();

  // Runs a statement and returns the number of rows it changed.
  result::Result<std::int64_t> Exec(std::string_view sql, std::span<const Param> params,
                                    std::source_location where);
  // Runs a query and returns up to `max_rows` rows (0: all).
  result::Result<std::vector<Row>> Query(std::string_view sql, std::span<const Param> params,
                                         std::source_location where, std::size_t max_rows = 0);
  // The first row, or kNotFound "record not found" (traced as a statement error).
  result::Result<Row> QueryRow(std::string_view sql, std::span<const Param> params,
                               std::source_location where);

  std::size_t PreparedStatements() const { return connection_->PreparedStatements(); }
  // The driver's connection, for what only its engine has.
  Connection& connection() const { return *connection_; }

 private:
  friend class Transaction;

  result::Result<Outcome> Run(std::string_view sql, std::span<const Param> params,
                              const std::source_location& where, Mode mode, std::size_t max_rows);
  result::Status Begin(const std::source_location& where, Locking locking);
  // A COMMIT that the engine reports as another command (a failed transaction's ROLLBACK) is an
  // error.
  result::Status Commit(const std::source_location& where);
  // Rolls back if a transaction is open; failures are traced and otherwise dropped.
  void Rollback(const std::source_location& where);

  // Whether a failed statement may run again on a new connection (see the class comment).
  bool MayRunAgain(const Outcome& out) const;

  Pool* pool_;
  std::unique_ptr<Connection> connection_;
  bool in_transaction_ = false;
  bool kept_ = false;
  bool used_ = false;  // a statement ran on connection_
};

// A transaction on a lease: begun at construction, rolled back at destruction unless committed.
class Transaction {
 public:
  static result::Result<Transaction> Begin(Lease& lease, std::source_location where,
                                           Locking locking = Locking::kDeferred);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  result::Status Commit();

 private:
  Transaction(Lease* lease, std::source_location where) : lease_(lease), where_(where) {}
  void Leave();

  Lease* lease_;
  std::source_location where_;
  bool open_ = true;     // begun and neither committed nor rolled back
  bool entered_ = true;  // the connection's EnterTransaction not yet undone
};

}  // namespace pixvale::sql
