#include "pkg/sql/pool.h"

#include <string>
#include <utility>

#include "pkg/sql/trace.h"

namespace pixvale::sql {
namespace {

// Runs `call(lease)` on a connection leased for one statement, `sql`; when no connection can be
// had, that is traced as the statement's failure and returned.
template <typename Call>
auto OnLease(Pool& pool, std::string_view sql, const std::source_location& where, Call&& call)
    -> decltype(call(std::declval<Lease&>())) {
  result::Result<Lease> lease = pool.Acquire(where);
  if (!lease) {
    TraceError(where, lease.error().message, 0.0, kNoCount, sql);
    return lease.error();
  }
  return std::forward<Call>(call)(*lease);
}

}  // namespace

Pool::Pool(std::unique_ptr<Driver> driver, std::size_t max_idle)
    : driver_(std::move(driver)), max_idle_(max_idle) {}

Pool::~Pool() = default;

result::Result<Lease> Pool::Acquire(std::source_location where) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<Connection> connection = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(connection), /*kept=*/true);
    }
  }
  result::Result<std::unique_ptr<Connection>> opened = driver_->Open();
  if (!opened) {
    TraceNote("failed to initialize database, got error " + opened.error().message, where);
    return opened.error();
  }
  return Lease(this, std::move(*opened));
}

std::optional<Lease> Pool::AcquireIdle() {
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || idle_.empty()) return std::nullopt;
  std::unique_ptr<Connection> connection = std::move(idle_.back());
  idle_.pop_back();
  return Lease(this, std::move(connection), /*kept=*/true);
}

void Pool::Return(std::unique_ptr<Connection> connection) {
  std::vector<std::unique_ptr<Connection>> closing;  // closed outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  if (connection->Lost()) {
    // The server went away or restarted: the idle sessions are most likely gone with it, and
    // each would fail a request of its own.
    closing.swap(idle_);
    closing.push_back(std::move(connection));
    return;
  }
  if (max_idle_ == 0 || idle_.size() < max_idle_) idle_.push_back(std::move(connection));
}

result::Result<std::int64_t> Pool::Exec(std::string_view sql, std::span<const Param> params,
                                        std::source_location where) {
  return OnLease(*this, sql, where, [&](Lease& lease) { return lease.Exec(sql, params, where); });
}

result::Result<std::vector<Row>> Pool::Query(std::string_view sql, std::span<const Param> params,
                                             std::source_location where, std::size_t max_rows) {
  return OnLease(*this, sql, where,
                 [&](Lease& lease) { return lease.Query(sql, params, where, max_rows); });
}

result::Result<Row> Pool::QueryRow(std::string_view sql, std::span<const Param> params,
                                   std::source_location where) {
  return OnLease(*this, sql, where,
                 [&](Lease& lease) { return lease.QueryRow(sql, params, where); });
}

}  // namespace pixvale::sql
