#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pkg/result/result.h"
#include "pkg/sql/on_lease.h"
#include "pkg/sql/sql.h"
#include "pkg/sql/trace.h"

namespace pixvale::sqlite {

using sql::Int;
using sql::kRecordNotFound;
using sql::Null;
using sql::Param;
using sql::Row;
using sql::SecretText;
using sql::SetTraceFdForTest;
using sql::Text;
using sql::TraceNote;
using sql::Value;

// The error text of a Transaction::Begin on a thread whose transaction on the same Database is
// still open (code kInternal): waiting there would wait for itself.
inline constexpr std::string_view kNestedTransaction =
    "sqlite: this thread already has a transaction open on this database";

// The error text of a look-up without waiting when no connection is free at once (code
// kWouldWait).
inline constexpr std::string_view kNoIdleConnection = "sqlite: no idle connection at hand";

class Connection;

// When a transaction takes the file's write lock: at its first write (deferred), or at once
// (immediate), so that one which reads before it writes never fails to upgrade its lock while
// another process writes; it waits for the lock as a statement does.
enum class Locking { kDeferred, kImmediate };

// A pool of connections to one database file, opened on first use. Every connection is opened
// read-write-create in serialized mode with a 5000 ms busy timeout, then runs
// "PRAGMA locking_mode=NORMAL" and "PRAGMA synchronous=NORMAL". Each connection prepares each
// statement text once and reuses it. Thread-safe: a connection serves one caller at a time.
// Transactions of one Database run one at a time (see Transaction).
// A write's whole wait for locks, queued behind this process's other transactions and then in
// the engine's busy handler, is one budget of 5000 ms from Transaction::Begin; once it is spent
// the write fails with kUnavailable "database is locked", as the engine's own busy error does.
class Database : public sql::LeasedStatements<Database> {
 public:
  // No file is touched here.
  static std::shared_ptr<Database> Open(std::string path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // A connection for the caller alone until the Lease ends; kUnavailable/kInternal when a new
  // connection cannot be opened (also written to the trace as a note).
  class Lease;
  result::Result<Lease> Acquire(std::source_location where = std::source_location::current());

  // Exec, Query and QueryRow (sql::LeasedStatements): one statement on a connection of the
  // pool, as Lease's members of the same names.

  // As QueryRow, but it never waits: on an idle connection taken without waiting for the
  // pool, with no busy timeout. kWouldWait when no connection is idle, the pool's lock is taken
  // or the file is locked elsewhere; such a failure is not traced.
  result::Result<Row> QueryRowWithoutWaiting(std::string_view sql, std::span<const Param> params,
                                             std::source_location where);

  // Reads the file's schema, waiting at most `budget` (at most the busy timeout) for a lock
  // held elsewhere: kUnavailable "database is locked" when it stays held.
  result::Status Ping(std::chrono::milliseconds budget,
                      std::source_location where = std::source_location::current());

  const std::string& path() const { return path_; }

  // How many writers wait for the writer's turn. For tests.
  std::size_t QueuedWritersForTest();

  // Returns a connection to the idle set; used by Lease.
  void Release(std::unique_ptr<Connection> connection);

 private:
  explicit Database(std::string path);

  friend class Transaction;

  std::string path_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
  // The writer's turn, taken by each open Transaction: writers of this process queue for it
  // instead of sleeping in the busy timeout, and two deferred transactions never deadlock
  // upgrading their locks. (A condition variable rather than a timed mutex, whose timed lock
  // ThreadSanitizer does not follow.) The turn goes to the writers in the order they asked:
  // with a plain free flag, a writer arriving as the turn is released could take it ahead of
  // those already waiting, and on a busy machine some waited behind many later ones.
  std::mutex turn_mutex_;
  std::condition_variable turn_free_;
  bool turn_taken_ = false;               // guarded by turn_mutex_
  std::thread::id turn_thread_;           // guarded by turn_mutex_; who has the turn
  std::deque<std::uint64_t> turn_queue_;  // guarded by turn_mutex_; tickets of the waiters
  std::uint64_t next_ticket_ = 0;         // guarded by turn_mutex_
};

// Statement execution on one leased connection. Errors come back with the engine's message;
// the code is kAlreadyExists for a unique or primary-key conflict, kUnavailable when the file
// stays locked past the busy timeout, kInternal otherwise. Failed and slow (>= 200 ms)
// statements are written to the statement trace with `where` as their source location.
class Database::Lease {
 public:
  Lease(Database* owner, std::unique_ptr<Connection> connection);
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&&) = delete;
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

  // Transaction control.
  result::Status Begin(std::source_location where, Locking locking = Locking::kDeferred);
  result::Status Commit(std::source_location where);
  // Rolls back if a transaction is open; failures are traced and otherwise dropped.
  void Rollback(std::source_location where);

  // How many distinct statement texts this connection holds prepared.
  std::size_t PreparedStatements() const;
  // How long the engine waits for a lock held elsewhere, as last given to it, in ms.
  int BusyTimeoutMsForTest() const;

 private:
  friend class Database;
  friend class Transaction;

  Database* owner_;
  std::unique_ptr<Connection> connection_;
};

// A transaction on a lease: Begin at construction, rolled back at destruction unless
// committed. It holds its Database's writer lock from Begin until it ends; a thread that begins a
// second transaction on the same Database while its first is open gets kInternal (also traced).
class Transaction {
 public:
  static result::Result<Transaction> Begin(Database::Lease& lease, std::source_location where,
                                           Locking locking = Locking::kDeferred);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  result::Status Commit();

 private:
  Transaction(Database::Lease* lease, std::source_location where, Database* turn)
      : lease_(lease), where_(where), turn_(turn) {}
  void ReleaseWriter();

  Database::Lease* lease_;
  std::source_location where_;
  Database* turn_;  // holds its writer's turn while not null
  bool open_ = true;
};

// The clock that measures a write's budget (std::chrono::steady_clock::now unless changed);
// returns the previous one. For tests.
using ClockForTest = std::chrono::steady_clock::time_point (*)();
ClockForTest SetClockForTest(ClockForTest clock);

}  // namespace pixvale::sqlite
