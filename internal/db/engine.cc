/*
 * Gives the manager one interface over two database libraries. A variant holds either the SQLite
 * or the PostgreSQL handle, and each call visits it and forwards its arguments to the same-named
 * method. Leases and transactions are wrapped in the same way: a lease comes from Acquire, and a
 * transaction is begun on a lease and ended through Commit. Where the engines differ, as in reads
 * that must not wait, pings and writer locking, a visitor with one lambda per engine decides.
 */
#include "internal/db/engine.h"

#include <string>
#include <utility>

namespace pixvale::db {
namespace {

// The overload set of a visitor.
template <typename... Calls>
struct Overloaded : Calls... {
  using Calls::operator()...;
};

}  // namespace

Engine::Engine(std::shared_ptr<sqlite::Database> database) : database_(std::move(database)) {}

Engine::Engine(std::shared_ptr<postgres::Database> database) : database_(std::move(database)) {}

// Index 0 is the SQLite alternative. The order of the types in the variant therefore matters here,
// and in the lease's variant as well.
EngineKind Engine::kind() const {
  return database_.index() == 0 ? EngineKind::kSQLite : EngineKind::kPostgreSQL;
}

// For code that needs SQLite itself. The pointer is null on PostgreSQL, and the engine keeps
// ownership, so it must not outlive the engine's handle.
sqlite::Database* Engine::sqlite() const {
  const auto* held = std::get_if<std::shared_ptr<sqlite::Database>>(&database_);
  return held != nullptr ? held->get() : nullptr;
}

result::Result<Engine::Lease> Engine::Acquire(std::source_location where) {
  return std::visit(
      [&](auto& database) -> result::Result<Lease> {
        // The two databases return different lease types, hence auto. The lambda names its result
        // type so that both branches agree, as std::visit demands.
        auto lease = database->Acquire(where);
        if (!lease) return lease.error();
        return Lease(std::move(*lease));
      },
      database_);
}

result::Result<std::int64_t> Engine::Exec(std::string_view sql, std::span<const sql::Param> params,
                                          std::source_location where) {
  // The location is handed on and not taken here, so it stays that of the caller and not of this
  // wrapper.
  return std::visit([&](auto& database) { return database->Exec(sql, params, where); }, database_);
}

result::Result<std::vector<sql::Row>> Engine::Query(std::string_view sql,
                                                    std::span<const sql::Param> params,
                                                    std::source_location where,
                                                    std::size_t max_rows) {
  return std::visit([&](auto& database) { return database->Query(sql, params, where, max_rows); },
                    database_);
}

result::Result<sql::Row> Engine::QueryRow(std::string_view sql, std::span<const sql::Param> params,
                                          std::source_location where) {
  return std::visit([&](auto& database) { return database->QueryRow(sql, params, where); },
                    database_);
}

// For callers that must not block. They have to treat kWouldWait as "ask again in a way that may
// wait" and not as a missing row.
result::Result<sql::Row> Engine::QueryRowWithoutWaiting(std::string_view sql,
                                                        std::span<const sql::Param> params,
                                                        std::source_location where) {
  return std::visit(
      Overloaded{[&](std::shared_ptr<sqlite::Database>& database) {
                   return database->QueryRowWithoutWaiting(sql, params, where);
                 },
                 // Every statement on a network database waits for its answer.
                 [](std::shared_ptr<postgres::Database>&) -> result::Result<sql::Row> {
                   // Returned without contacting the server, whatever the statement is.
                   return result::Error{result::Errc::kWouldWait,
                                        "postgres: every read waits for the server"};
                 }},
      database_);
}

// The budget limits the SQLite check only. The PostgreSQL branch ignores it.
result::Status Engine::Ping(std::chrono::milliseconds budget) {
  return std::visit(
      Overloaded{
          [&](std::shared_ptr<sqlite::Database>& database) { return database->Ping(budget); },
          // Bounded by the server's answer, a new connection by libpq's connect timeout.
          [](std::shared_ptr<postgres::Database>& database) -> result::Status {
            result::Result<sql::Row> row =
                database->QueryRow("SELECT 1", {}, std::source_location::current());
            if (!row) return row.error();
            return result::Ok();
          }},
      database_);
}

EngineKind Engine::Lease::kind() const {
  return lease_.index() == 0 ? EngineKind::kSQLite : EngineKind::kPostgreSQL;
}

result::Result<std::int64_t> Engine::Lease::Exec(std::string_view sql,
                                                 std::span<const sql::Param> params,
                                                 std::source_location where) {
  // Runs on the leased connection, so statements sent through one lease share its session and any
  // transaction open on it. The calls on Engine itself give no such promise.
  return std::visit([&](auto& lease) { return lease.Exec(sql, params, where); }, lease_);
}

result::Result<std::vector<sql::Row>> Engine::Lease::Query(std::string_view sql,
                                                           std::span<const sql::Param> params,
                                                           std::source_location where,
                                                           std::size_t max_rows) {
  return std::visit([&](auto& lease) { return lease.Query(sql, params, where, max_rows); }, lease_);
}

result::Result<sql::Row> Engine::Lease::QueryRow(std::string_view sql,
                                                 std::span<const sql::Param> params,
                                                 std::source_location where) {
  return std::visit([&](auto& lease) { return lease.QueryRow(sql, params, where); }, lease_);
}

// Begins on the lease given, and the statements of the transaction must go through that same
// lease. A failure to begin or to lock is returned as the error, and the caller gets no
// transaction.
result::Result<Transaction> Transaction::Begin(Engine::Lease& lease, std::source_location where,
                                               Locking locking) {
  return std::visit(Overloaded{[&](sqlite::Database::Lease& held) -> result::Result<Transaction> {
                                 // SQLite takes the write lock at the start for kImmediate. A
                                 // deferred transaction takes it at its first write, which can
                                 // fail if another writer came in after its read.
                                 auto tx = sqlite::Transaction::Begin(
                                     held, where,
                                     locking == Locking::kImmediate ? sqlite::Locking::kImmediate
                                                                    : sqlite::Locking::kDeferred);
                                 if (!tx) return tx.error();
                                 return Transaction(std::move(*tx));
                               },
                               [&](postgres::Database::Lease& held) -> result::Result<Transaction> {
                                 auto tx = postgres::Transaction::Begin(held, where);
                                 if (!tx) return tx.error();
                                 // Such writers read before they write: one at a time, as
                                 // SQLite's immediate ones are.
                                 if (locking == Locking::kImmediate) {
                                   // All immediate writers use this one key, so they queue behind
                                   // each other whatever tables they touch. Plain transactions do
                                   // not ask for it and are not held up.
                                   const sql::Param key = sql::Int(kWriterLockKey);
                                   // This has to follow Begin: the lock belongs to the current
                                   // transaction, and PostgreSQL releases it at commit or
                                   // rollback, so no unlock call exists. Outside a transaction it
                                   // would be gone as soon as the SELECT ended.
                                   auto locked = held.Exec("SELECT pg_advisory_xact_lock(?)",
                                                           std::span(&key, 1), where);
                                   if (!locked) return locked.error();
                                 }
                                 return Transaction(std::move(*tx));
                               }},
                    lease.lease_);
}

// Changes become lasting only if this returns success, so callers must check the status.
result::Status Transaction::Commit() {
  return std::visit([](auto& tx) { return tx.Commit(); }, tx_);
}

}  // namespace pixvale::db
