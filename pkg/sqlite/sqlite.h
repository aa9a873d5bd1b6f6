#pragma once

#include <chrono>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "pkg/result/result.h"
#include "pkg/sql/lease.h"
#include "pkg/sql/pool.h"
#include "pkg/sql/sql.h"
#include "pkg/sqlite/writer_turn.h"

namespace pixvale::sqlite {

// The error text of a look-up without waiting when no connection is free at once (code
// kWouldWait).
inline constexpr std::string_view kNoIdleConnection = "sqlite: no idle connection at hand";

// A pool of connections to one database file, opened on first use (see connection.h for how
// each is set up); each prepares each statement text once and reuses it. Thread-safe.
// Transactions of one Database run one at a time, in the order they began: a thread that
// begins a second one while its first is open gets kInternal kNestedTransaction (also traced).
// A write's whole wait for locks, queued behind this process's other transactions and then in
// the engine's busy handler, is one budget of 5000 ms from its begin; once it is spent the
// write fails with kUnavailable "database is locked", as the engine's own busy error does.
// Errors come back with the engine's message; kUnavailable when the file stays locked past
// the busy timeout.
class Database : public sql::Pool {
 public:
  // No file is touched here.
  static std::shared_ptr<Database> Open(std::string path);

  // As QueryRow, but it never waits: on an idle connection taken without waiting for the
  // pool, with no busy timeout. kWouldWait when no connection is idle, the pool's lock is taken
  // or the file is locked elsewhere; such a failure is not traced.
  result::Result<sql::Row> QueryRowWithoutWaiting(std::string_view sql,
                                                  std::span<const sql::Param> params,
                                                  std::source_location where);

  // Reads the file's schema, waiting at most `budget` (at most the busy timeout) for a lock
  // held elsewhere: kUnavailable "database is locked" when it stays held.
  result::Status Ping(std::chrono::milliseconds budget,
                      std::source_location where = std::source_location::current());

  const std::string& path() const { return path_; }

  // How many writers wait for the writer's turn. For tests.
  std::size_t QueuedWritersForTest() { return turn_->QueuedForTest(); }

 private:
  Database(std::string path, std::shared_ptr<WriterTurn> turn);

  std::string path_;
  std::shared_ptr<WriterTurn> turn_;  // shared with the driver, which hands it to connections
};

// How long the lease's connection waits for a lock held elsewhere, as last given to the
// engine, in ms. `lease` must come from a Database. For tests.
int BusyTimeoutMsForTest(const sql::Lease& lease);

}  // namespace pixvale::sqlite
