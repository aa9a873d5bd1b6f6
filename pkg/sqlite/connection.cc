#include "pkg/sqlite/connection.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <utility>

#include <sqlite3.h>

#include "pkg/sqlite/errors.h"
#include "pkg/textio/escape.h"

namespace pixvale::sqlite {
namespace {

// What is left of a write's budget, in whole ms (0 once spent).
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::floor<std::chrono::milliseconds>(deadline - WriteClockNow());
  if (left.count() <= 0) return 0;
  return left.count() >= kBusyTimeoutMs ? kBusyTimeoutMs : static_cast<int>(left.count());
}

// The engine's memory statistics take one process-wide mutex on every allocation, which
// threads querying at once contend for; nothing here reads them. Setting this is possible only
// before the engine initialises, so a failure (the engine already running) leaves them on.
void DisableMemoryStatistics() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) != SQLITE_OK) return;  // statistics stay on
  });
}

int Bind(sqlite3_stmt* statement, int index, const sql::Value& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    return sqlite3_bind_int64(statement, index, *number);
  }
  if (const auto* real = std::get_if<double>(&value)) {
    return sqlite3_bind_double(statement, index, *real);
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    return sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
  }
  return sqlite3_bind_null(statement, index);
}

sql::Value ColumnValue(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(statement, column);
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    case SQLITE_NULL:
      return std::monostate{};
    default: {
      const unsigned char* text = sqlite3_column_text(statement, column);
      int size = sqlite3_column_bytes(statement, column);
      if (text == nullptr) return std::string();
      return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
    }
  }
}

// The engine creates a missing file with the mode the umask leaves, readable by everyone under
// the usual 022; a database may hold password hashes and keys. So a new file is made here, for
// its owner alone; an existing one keeps its mode, and any failure is left to the engine's open,
// which reports it.
void CreateOwnerOnlyIfMissing(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

// Leaves a statement reset with no bindings, so that its cached copy holds no values.
void Clear(sqlite3_stmt* statement) {
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
}

}  // namespace

result::Result<std::unique_ptr<Connection>> Connection::Open(const std::string& path,
                                                             WriterTurn& turn) {
  DisableMemoryStatistics();
  CreateOwnerOnlyIfMissing(path);
  sqlite3* handle = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    sqlite3_close(handle);
    return result::Error{CodeFor(rc), message};
  }
  auto connection = std::unique_ptr<Connection>(new Connection(handle, turn));
  rc = sqlite3_busy_timeout(handle, kBusyTimeoutMs);  // as busy_timeout_ms_ starts
  if (rc != SQLITE_OK) return connection->LastError();
  for (const char* pragma : {"PRAGMA locking_mode=NORMAL", "PRAGMA synchronous=NORMAL"}) {
    char* error = nullptr;
    rc = sqlite3_exec(handle, pragma, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
      std::string message = error != nullptr ? error : sqlite3_errstr(rc);
      sqlite3_free(error);
      return result::Error{CodeFor(rc), message};
    }
  }
  return connection;
}

Connection::~Connection() {
  for (auto& [text, statement] : statements_) sqlite3_finalize(statement);
  sqlite3_close(handle_);
}

result::Error Connection::LastError() const {
  return result::Error{CodeFor(sqlite3_extended_errcode(handle_)), sqlite3_errmsg(handle_)};
}

result::Status Connection::SetBusyTimeout(int ms) {
  if (ms == busy_timeout_ms_) return result::Ok();
  if (sqlite3_busy_timeout(handle_, ms) != SQLITE_OK) return LastError();
  busy_timeout_ms_ = ms;
  return result::Ok();
}

result::Status Connection::SetWaitForLocks(bool wait) {
  wait_for_locks_ = wait;
  return SetBusyTimeout(wait ? kBusyTimeoutMs : 0);
}

sql::Outcome Connection::Run(std::string_view sql, std::span<const sql::Param> params,
                             sql::Mode mode, std::size_t max_rows) {
  sql::Outcome out;
  last_ = nullptr;
  last_bound_ = 0;
  std::string key(sql);
  sqlite3_stmt* statement = nullptr;
  if (auto it = statements_.find(key); it != statements_.end()) {
    statement = it->second;
  } else {
    const int rc = sqlite3_prepare_v3(handle_, key.c_str(), static_cast<int>(key.size()),
                                      SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (rc != SQLITE_OK || statement == nullptr) {
      sqlite3_finalize(statement);
      out.failure = result::Error{CodeFor(sqlite3_extended_errcode(handle_)),
                                  rc != SQLITE_OK ? sqlite3_errmsg(handle_) : "empty statement"};
      out.ran = false;
      return out;
    }
    statements_.emplace(std::move(key), statement);
  }
  last_ = statement;

  if (static_cast<std::size_t>(sqlite3_bind_parameter_count(statement)) != params.size()) {
    out.failure =
        result::Error{result::Errc::kInvalidArgument, "sqlite: wrong number of parameters"};
  }
  for (std::size_t i = 0; !out.failure && i < params.size(); ++i) {
    if (Bind(statement, static_cast<int>(i + 1), params[i].value) != SQLITE_OK) {
      out.failure = LastError();
    } else {
      last_bound_ = i + 1;
    }
  }
  if (!out.failure && deadline_) {
    if (result::Status set = SetBusyTimeout(RemainingMs(*deadline_)); !set)
      out.failure = set.error();
  }

  bool locked = false;
  while (!out.failure) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) break;
    if (rc == SQLITE_ROW) {
      if (mode == sql::Mode::kExec) continue;  // a statement's own rows (a PRAGMA's) are not wanted
      const int count = sqlite3_column_count(statement);
      std::vector<sql::Value> columns;
      columns.reserve(static_cast<std::size_t>(count));
      for (int c = 0; c < count; ++c) columns.push_back(ColumnValue(statement, c));
      out.rows.emplace_back(std::move(columns));
      if (max_rows != 0 && out.rows.size() >= max_rows) break;
      continue;
    }
    locked = (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
    out.failure = LastError();
  }
  if (locked && !wait_for_locks_) {
    out.failure = result::Error{result::Errc::kWouldWait, out.failure->message};
  }
  if (mode == sql::Mode::kExec && !out.failure) out.changes = sqlite3_changes64(handle_);
  Clear(statement);
  return out;
}

// Binds again what the Run bound, then the trace's forms over it.
std::string Connection::TraceText(std::string_view sql, std::span<const sql::Param> params) {
  if (last_ == nullptr) return std::string(sql);
  sqlite3_stmt* statement = last_;
  for (std::size_t i = 0; i < last_bound_; ++i) {
    (void)Bind(statement, static_cast<int>(i + 1), params[i].value);
  }
  static const std::string kRedacted = "[redacted]";
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    if (params[i].secret) {
      sqlite3_bind_text64(statement, index, kRedacted.data(), kRedacted.size(), SQLITE_STATIC,
                          SQLITE_UTF8);
    } else if (const auto* text = std::get_if<std::string>(&params[i].value)) {
      // They may come from a client and would reach the operator's terminal.
      const std::string escaped = textio::EscapeControls(*text);
      if (escaped != *text) {
        sqlite3_bind_text64(statement, index, escaped.data(), escaped.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8);
      }
    }
  }
  std::string out;
  if (char* expanded = sqlite3_expanded_sql(statement); expanded != nullptr) {
    out = expanded;
    sqlite3_free(expanded);
  } else if (const char* text = sqlite3_sql(statement); text != nullptr) {
    out = text;
  }
  Clear(statement);
  return out;
}

std::string_view Connection::BeginStatement(sql::Locking locking) const {
  return locking == sql::Locking::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN";
}

result::Status Connection::EnterTransaction(const std::source_location& where) {
  const auto deadline = WriteClockNow() + std::chrono::milliseconds(kBusyTimeoutMs);
  if (result::Status taken = turn_.Take(deadline, where); !taken) return taken;
  holds_turn_ = true;
  deadline_ = deadline;
  return result::Ok();
}

void Connection::LeaveTransaction() {
  // Statements after a transaction wait a whole busy timeout of their own again; the engine
  // sets a busy timeout on an open connection without fail.
  deadline_.reset();
  (void)SetBusyTimeout(kBusyTimeoutMs);
  if (holds_turn_) turn_.Release();
  holds_turn_ = false;
}

bool Connection::InTransaction() const { return sqlite3_get_autocommit(handle_) == 0; }

}  // namespace pixvale::sqlite
