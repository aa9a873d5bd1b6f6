#include "pkg/sqlite/sqlite.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "pkg/sqlite/connection.h"

namespace pixvale::sqlite {
namespace {

class FileDriver : public sql::Driver {
 public:
  FileDriver(std::string path, std::shared_ptr<WriterTurn> turn)
      : path_(std::move(path)), turn_(std::move(turn)) {}

  result::Result<std::unique_ptr<sql::Connection>> Open() override {
    result::Result<std::unique_ptr<Connection>> opened = Connection::Open(path_, *turn_);
    if (!opened) return opened.error();
    return std::unique_ptr<sql::Connection>(std::move(*opened));
  }

 private:
  std::string path_;
  std::shared_ptr<WriterTurn> turn_;
};

// Every connection of a Database is this package's.
Connection& Of(const sql::Lease& lease) { return static_cast<Connection&>(lease.connection()); }

}  // namespace

std::shared_ptr<Database> Database::Open(std::string path) {
  return std::shared_ptr<Database>(new Database(std::move(path), std::make_shared<WriterTurn>()));
}

// Every connection is kept: one file, and the callers' worker pool bounds how many are open.
Database::Database(std::string path, std::shared_ptr<WriterTurn> turn)
    : sql::Pool(std::make_unique<FileDriver>(path, turn), 0),
      path_(std::move(path)),
      turn_(std::move(turn)) {}

result::Result<sql::Row> Database::QueryRowWithoutWaiting(std::string_view sql,
                                                          std::span<const sql::Param> params,
                                                          std::source_location where) {
  std::optional<sql::Lease> lease = AcquireIdle();
  if (!lease) return result::Error{result::Errc::kWouldWait, std::string(kNoIdleConnection)};
  Connection& connection = Of(*lease);
  if (result::Status set = connection.SetWaitForLocks(false); !set) return set.error();
  result::Result<sql::Row> row = lease->QueryRow(sql, params, where);
  // The connection goes back to the pool with the usual wait.
  (void)connection.SetWaitForLocks(true);
  return row;
}

result::Status Database::Ping(std::chrono::milliseconds budget, std::source_location where) {
  result::Result<sql::Lease> lease = Acquire(where);
  if (!lease) return lease.error();
  Connection& connection = Of(*lease);
  const int ms = static_cast<int>(std::min<std::int64_t>(budget.count(), kBusyTimeoutMs));
  if (result::Status set = connection.SetBusyTimeout(ms); !set) {
    return result::Error{result::Errc::kInternal, set.error().message};
  }
  // Reading the schema takes the file's shared lock, which a plain SELECT 1 would not.
  result::Result<sql::Row> row = lease->QueryRow("SELECT count(*) FROM sqlite_schema", {}, where);
  (void)connection.SetBusyTimeout(kBusyTimeoutMs);
  if (!row) return row.error();
  return result::Ok();
}

int BusyTimeoutMsForTest(const sql::Lease& lease) { return Of(lease).busy_timeout_ms(); }

}  // namespace pixvale::sqlite
