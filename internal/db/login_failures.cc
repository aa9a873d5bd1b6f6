// The login throttle's counts in a PostgreSQL database, shared by every server on it. The
// table is made by the first server that needs it and is no part of the schema: it holds
// nothing but counts that run out, and a server that does not throttle never creates it. Times
// are the database server's, so that the servers' own clocks need not agree.
#include <chrono>
#include <string>

#include "internal/db/db.h"
#include "internal/db/engine.h"

namespace pixvale::db {

namespace {

constexpr std::string_view kCreate =
    "CREATE TABLE IF NOT EXISTS `login_failures` (`key` TEXT PRIMARY KEY, "
    "`refusals` BIGINT NOT NULL, `opened` TIMESTAMPTZ NOT NULL)";

constexpr std::string_view kHold =
    "SELECT CAST(CEIL(EXTRACT(EPOCH FROM `opened` + CAST(? AS BIGINT) * INTERVAL '1 second' - "
    "clock_timestamp())) AS BIGINT) FROM `login_failures` WHERE `key` = ? AND `refusals` >= ? "
    "AND `opened` + CAST(? AS BIGINT) * INTERVAL '1 second' > clock_timestamp()";

// A key whose window has ended starts a new one.
constexpr std::string_view kAdd =
    "INSERT INTO `login_failures` (`key`, `refusals`, `opened`) VALUES (?, 1, clock_timestamp()) "
    "ON CONFLICT (`key`) DO UPDATE SET "
    "`refusals` = CASE WHEN `login_failures`.`opened` + CAST(? AS BIGINT) * INTERVAL '1 second' "
    "<= clock_timestamp() THEN 1 ELSE `login_failures`.`refusals` + 1 END, "
    "`opened` = CASE WHEN `login_failures`.`opened` + CAST(? AS BIGINT) * INTERVAL '1 second' "
    "<= clock_timestamp() THEN clock_timestamp() ELSE `login_failures`.`opened` END";

constexpr std::string_view kClear = "DELETE FROM `login_failures` WHERE `key` = ?";

constexpr std::string_view kSweep =
    "DELETE FROM `login_failures` WHERE `opened` + CAST(? AS BIGINT) * INTERVAL '1 second' <= "
    "clock_timestamp()";

result::Status OnPostgreSQL(const Engine& engine) {
  switch (engine.dialect().type()) {
    case config::DatabaseType::kPostgreSQL:
      return result::Ok();
    case config::DatabaseType::kSQLite:
      break;
  }
  return result::Error{result::Errc::kInvalidArgument,
                       "login failures are counted in the database on PostgreSQL only"};
}

}  // namespace

result::Status DBManager::PrepareLoginFailures() {
  if (result::Status s = OnPostgreSQL(*db); !s) return s;
  result::Result<std::int64_t> created =
      db->pool().Exec(kCreate, {}, std::source_location::current());
  if (!created) return created.error();
  return result::Ok();
}

result::Result<std::chrono::seconds> DBManager::LoginFailureHold(std::string_view key,
                                                                 std::int64_t limit,
                                                                 std::chrono::seconds window) {
  if (result::Status s = OnPostgreSQL(*db); !s) return s.error();
  const sql::Param params[] = {sql::Int(window.count()), sql::Text(std::string(key)),
                               sql::Int(limit), sql::Int(window.count())};
  result::Result<std::vector<sql::Row>> rows =
      db->pool().Query(kHold, params, std::source_location::current(), 1);
  if (!rows) return rows.error();
  if (rows->empty()) return std::chrono::seconds(0);
  return std::chrono::seconds(std::max<std::int64_t>(1, rows->front().Int(0)));
}

result::Status DBManager::AddLoginFailure(std::string_view key, std::chrono::seconds window) {
  if (result::Status s = OnPostgreSQL(*db); !s) return s;
  const sql::Param params[] = {sql::Text(std::string(key)), sql::Int(window.count()),
                               sql::Int(window.count())};
  result::Result<std::int64_t> added =
      db->pool().Exec(kAdd, params, std::source_location::current());
  if (!added) return added.error();
  return result::Ok();
}

result::Status DBManager::ClearLoginFailures(std::string_view key) {
  if (result::Status s = OnPostgreSQL(*db); !s) return s;
  const sql::Param params[] = {sql::Text(std::string(key))};
  result::Result<std::int64_t> cleared =
      db->pool().Exec(kClear, params, std::source_location::current());
  if (!cleared) return cleared.error();
  return result::Ok();
}

result::Status DBManager::SweepLoginFailures(std::chrono::seconds window) {
  if (result::Status s = OnPostgreSQL(*db); !s) return s;
  const sql::Param params[] = {sql::Int(window.count())};
  result::Result<std::int64_t> swept =
      db->pool().Exec(kSweep, params, std::source_location::current());
  if (!swept) return swept.error();
  return result::Ok();
}

}  // namespace pixvale::db
