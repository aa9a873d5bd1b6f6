#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <span>
#include <string_view>
#include <vector>

#include "pkg/result/result.h"
#include "pkg/sql/connection.h"
#include "pkg/sql/lease.h"
#include "pkg/sql/sql.h"

namespace pixvale::sql {

// The connections of one database, opened by its driver on first use and kept idle between
// leases. Thread-safe: a connection serves one lease at a time. The pool outlives its leases.
class Pool {
 public:
  // At most `max_idle` connections are kept between uses (0: no bound); the callers' own bound
  // (the worker pool) bounds how many are open at once.
  Pool(std::unique_ptr<Driver> driver, std::size_t max_idle);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // An idle connection, or a new one; a new one that fails is written to the trace as a note
  // and comes back with the driver's error.
  result::Result<Lease> Acquire(std::source_location where = std::source_location::current());
  // An idle connection taken without any wait; nullopt when none is idle or another thread
  // holds the pool's lock (opening a connection, or waiting for that lock, is a wait too).
  std::optional<Lease> AcquireIdle();

  // One statement on a connection leased for it alone, as Lease's members of the same names.
  // When no connection can be had, that is traced as the statement's failure.
  result::Result<std::int64_t> Exec(std::string_view sql, std::span<const Param> params,
                                    std::source_location where);
  result::Result<std::vector<Row>> Query(std::string_view sql, std::span<const Param> params,
                                         std::source_location where, std::size_t max_rows = 0);
  result::Result<Row> QueryRow(std::string_view sql, std::span<const Param> params,
                               std::source_location where);

 private:
  friend class Lease;

  // Keeps a connection given back, or drops it: the one place that decides which.
  void Return(std::unique_ptr<Connection> connection);

  std::unique_ptr<Driver> driver_;
  std::size_t max_idle_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;  // guarded by mutex_
};

}  // namespace pixvale::sql
