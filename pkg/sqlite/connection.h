#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <unordered_map>

#include "pkg/result/result.h"
#include "pkg/sql/connection.h"
#include "pkg/sqlite/writer_turn.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pixvale::sqlite {

// Both the busy timeout of a statement outside a transaction and the whole budget of a write.
inline constexpr int kBusyTimeoutMs = 5000;

// One engine connection to a file and its statements, prepared once per text. Opened
// read-write-create in serialized mode with a kBusyTimeoutMs busy timeout, then
// "PRAGMA locking_mode=NORMAL" and "PRAGMA synchronous=NORMAL". A transaction takes `turn`
// first, and each of its statements waits for a lock held elsewhere only until the end of one
// budget of kBusyTimeoutMs from its start.
class Connection : public sql::Connection {
 public:
  static result::Result<std::unique_ptr<Connection>> Open(const std::string& path,
                                                          WriterTurn& turn);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sql::Outcome Run(std::string_view sql, std::span<const sql::Param> params, sql::Mode mode,
                   std::size_t max_rows) override;
  std::string TraceText(std::string_view sql, std::span<const sql::Param> params) override;
  std::string_view BeginStatement(sql::Locking locking) const override;
  result::Status EnterTransaction(const std::source_location& where) override;
  void LeaveTransaction() override;
  bool InTransaction() const override;
  bool Lost() const override { return false; }
  std::size_t PreparedStatements() const override { return statements_.size(); }

  // How long the engine waits for a lock held elsewhere (at most kBusyTimeoutMs); the engine's
  // error text when it cannot be set.
  result::Status SetBusyTimeout(int ms);
  int busy_timeout_ms() const { return busy_timeout_ms_; }
  // While set, a statement that finds the file locked elsewhere fails at once with kWouldWait.
  result::Status SetWaitForLocks(bool wait);

 private:
  Connection(sqlite3* handle, WriterTurn& turn) : handle_(handle), turn_(turn) {}
  result::Error LastError() const;

  sqlite3* handle_;
  WriterTurn& turn_;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
  int busy_timeout_ms_ = kBusyTimeoutMs;
  bool wait_for_locks_ = true;
  bool holds_turn_ = false;
  // The end of the open transaction's budget.
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  // The statement of the last Run and how many of its parameters were bound, for TraceText.
  sqlite3_stmt* last_ = nullptr;
  std::size_t last_bound_ = 0;
};

}  // namespace pixvale::sqlite
