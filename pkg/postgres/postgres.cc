/*
 * Joins the PostgreSQL connection to the generic pool: the pool asks its driver for sessions, and
 * a query with a budget may take an idle one or open its own under a tighter deadline.
 */
#include "pkg/postgres/postgres.h"

#include <optional>
#include <utility>

#include "pkg/postgres/internal/connection.h"
#include "pkg/sql/trace.h"

namespace pixvale::postgres {
namespace {

class ServerDriver : public sql::Driver {
 public:
  explicit ServerDriver(ConnectionSettings settings) : settings_(std::move(settings)) {}

  result::Result<std::unique_ptr<sql::Connection>> Open() override {
    result::Result<std::unique_ptr<Connection>> opened =
        Connection::Open(settings_, Connection::Clock::now() + settings_.query_deadline);
    if (!opened) return opened.error();
    return std::unique_ptr<sql::Connection>(std::move(*opened));
  }

 private:
  ConnectionSettings settings_;
};

}  // namespace

std::shared_ptr<Database> Database::Open(ConnectionSettings settings) {
  return std::shared_ptr<Database>(new Database(std::move(settings)));
}

result::Result<sql::Row> Database::QueryRowWithin(std::string_view sql,
                                                  std::chrono::milliseconds budget,
                                                  std::source_location where) {
  // Fixed before a session is sought, so connecting uses up the budget too: of 500 ms, a connect
  // of 300 ms leaves 200 ms for the statement.
  const Connection::Clock::time_point deadline = Connection::Clock::now() + budget;
  std::optional<sql::Lease> lease = AcquireIdle();
  if (!lease) {
    result::Result<std::unique_ptr<Connection>> opened = Connection::Open(settings_, deadline);
    if (!opened) {
      sql::TraceNote("failed to initialize database, got error " + opened.error().message, where);
      return opened.error();
    }
    lease.emplace(this, std::move(*opened));
  }
  auto& connection = static_cast<Connection&>(lease->connection());
  connection.LimitAnswersTo(deadline);
  result::Result<sql::Row> row = lease->QueryRow(sql, {}, where);
  // Lifted before the lease ends, or the session's next user would inherit a deadline already
  // past.
  connection.LimitAnswersTo(std::nullopt);
  return row;
}

// The base is built before the member, so the driver gets a copy first and the move comes last.
Database::Database(ConnectionSettings settings)
    : sql::Pool(std::make_unique<ServerDriver>(settings), kMaxIdle),
      settings_(std::move(settings)) {}

}  // namespace pixvale::postgres
