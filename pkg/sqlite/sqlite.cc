#include "pkg/sqlite/sqlite.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <utility>

#include <sqlite3.h>

#include "pkg/textio/escape.h"

namespace pixvale::sqlite {
namespace {

// Both the busy timeout of a statement outside a transaction and the whole budget of a write.
constexpr int kBusyTimeoutMs = 5000;
// The engine's own text for SQLITE_BUSY, which a write also gets when its budget is spent
// waiting behind this process's other writers.
constexpr std::string_view kLocked = "database is locked";

using sql::kNoCount;
using sql::kSlowThresholdMs;
using sql::TraceError;
using sql::TraceSlow;

std::atomic<ClockForTest> write_clock{&std::chrono::steady_clock::now};

// What is left of a write's budget, in whole ms (0 once spent).
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::floor<std::chrono::milliseconds>(deadline - write_clock.load()());
  if (left.count() <= 0) return 0;
  return left.count() >= kBusyTimeoutMs ? kBusyTimeoutMs : static_cast<int>(left.count());
}

result::Errc CodeFor(int extended) {
  switch (extended & 0xff) {
    case SQLITE_CONSTRAINT:
      if (extended == SQLITE_CONSTRAINT_UNIQUE || extended == SQLITE_CONSTRAINT_PRIMARYKEY) {
        return result::Errc::kAlreadyExists;
      }
      return result::Errc::kInvalidArgument;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_CANTOPEN:
      return result::Errc::kUnavailable;
    default:
      return result::Errc::kInternal;
  }
}

double ElapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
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

// The engine creates a missing file with the mode the umask leaves, readable by everyone under
// the usual 022; a database may hold password hashes and keys. So a new file is made here, for
// its owner alone; an existing one keeps its mode, and any failure is left to the engine's open,
// which reports it.
void CreateOwnerOnlyIfMissing(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

// One engine connection and its statements, prepared once per text.
class Connection {
 public:
  static result::Result<std::unique_ptr<Connection>> Open(const std::string& path) {
    DisableMemoryStatistics();
    CreateOwnerOnlyIfMissing(path);
    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &handle,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      std::string message = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
      sqlite3_close(handle);
      return result::Error{CodeFor(rc), message};
    }
    auto connection = std::unique_ptr<Connection>(new Connection(handle));
    rc = sqlite3_busy_timeout(handle, kBusyTimeoutMs);  // as busy_timeout_ms_ starts
    if (rc != SQLITE_OK) return result::Error{CodeFor(rc), sqlite3_errmsg(handle)};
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

  ~Connection() {
    for (auto& [text, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close(handle_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  result::Result<sqlite3_stmt*> Prepare(std::string_view sql) {
    std::string key(sql);
    if (auto it = statements_.find(key); it != statements_.end()) return it->second;
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v3(handle_, key.c_str(), static_cast<int>(key.size()),
                                SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (rc != SQLITE_OK || statement == nullptr) {
      sqlite3_finalize(statement);
      return result::Error{CodeFor(sqlite3_extended_errcode(handle_)),
                           rc != SQLITE_OK ? sqlite3_errmsg(handle_) : "empty statement"};
    }
    statements_.emplace(std::move(key), statement);
    return statement;
  }

  // Hands the engine's busy handler `ms` when that differs from what it has.
  int SetBusyTimeout(int ms) {
    if (ms == busy_timeout_ms_) return SQLITE_OK;
    const int rc = sqlite3_busy_timeout(handle_, ms);
    if (rc == SQLITE_OK) busy_timeout_ms_ = ms;
    return rc;
  }

  sqlite3* handle() const { return handle_; }
  std::size_t prepared() const { return statements_.size(); }
  int busy_timeout_ms() const { return busy_timeout_ms_; }
  bool in_transaction = false;
  // The end of the open transaction's budget; each of its statements waits at most until then.
  std::optional<std::chrono::steady_clock::time_point> deadline;

 private:
  explicit Connection(sqlite3* handle) : handle_(handle) {}

  sqlite3* handle_;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
  int busy_timeout_ms_ = kBusyTimeoutMs;
};

namespace {

// Statements after a transaction wait a whole busy timeout of their own again.
void EndTransaction(Connection& connection) {
  connection.in_transaction = false;
  connection.deadline.reset();
  // The engine sets a busy timeout on an open connection without fail.
  (void)connection.SetBusyTimeout(kBusyTimeoutMs);
}

int Bind(sqlite3_stmt* statement, int index, const Value& value) {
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

Value ColumnValue(sqlite3_stmt* statement, int column) {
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

// The statement with its values in place, secret ones replaced and the control characters of
// the others escaped (they may come from a client and would reach the operator's terminal).
// Resets the statement.
std::string ExpandedSQL(sqlite3_stmt* statement, std::span<const Param> params) {
  sqlite3_reset(statement);
  static const std::string kRedacted = "[redacted]";
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    if (params[i].secret) {
      sqlite3_bind_text64(statement, index, kRedacted.data(), kRedacted.size(), SQLITE_STATIC,
                          SQLITE_UTF8);
    } else if (const auto* text = std::get_if<std::string>(&params[i].value)) {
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
  return out;
}

// kQueryRow: a query for which no row is the not-found error.
enum class Mode { kExec, kQuery, kQueryRow };

struct RunResult {
  std::vector<Row> rows;
  std::int64_t changes = 0;
};

// Prepares (or reuses), binds, steps and resets one statement, and traces it when it fails or
// is slow. The statement is left reset with no bindings, so its cached copy holds no values.
// Without `may_wait` (only outside a transaction) a lock held elsewhere fails the statement at
// once with kWouldWait, untraced: the caller runs it again where it may wait.
result::Result<RunResult> Run(Connection& connection, std::string_view sql,
                              std::span<const Param> params, const std::source_location& where,
                              Mode mode, std::size_t max_rows, bool may_wait = true) {
  const auto start = std::chrono::steady_clock::now();
  result::Result<sqlite3_stmt*> prepared = connection.Prepare(sql);
  if (!prepared) {
    TraceError(where, prepared.error().message, ElapsedMs(start), kNoCount, sql);
    return prepared.error();
  }
  sqlite3_stmt* statement = *prepared;
  sqlite3* handle = connection.handle();

  std::optional<result::Error> failure;
  if (static_cast<std::size_t>(sqlite3_bind_parameter_count(statement)) != params.size()) {
    failure = result::Error{result::Errc::kInvalidArgument, "sqlite: wrong number of parameters"};
  }
  for (std::size_t i = 0; !failure && i < params.size(); ++i) {
    if (Bind(statement, static_cast<int>(i + 1), params[i].value) != SQLITE_OK) {
      failure = result::Error{CodeFor(sqlite3_extended_errcode(handle)), sqlite3_errmsg(handle)};
    }
  }

  if (!failure && connection.deadline &&
      connection.SetBusyTimeout(RemainingMs(*connection.deadline)) != SQLITE_OK) {
    failure = result::Error{CodeFor(sqlite3_extended_errcode(handle)), sqlite3_errmsg(handle)};
  }
  if (!failure && !may_wait && connection.SetBusyTimeout(0) != SQLITE_OK) {
    failure = result::Error{CodeFor(sqlite3_extended_errcode(handle)), sqlite3_errmsg(handle)};
  }

  bool locked = false;
  RunResult out;
  while (!failure) {
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_DONE) break;
    if (rc == SQLITE_ROW) {
      if (mode == Mode::kExec) continue;  // a statement's own rows (a PRAGMA's) are not wanted
      const int count = sqlite3_column_count(statement);
      std::vector<Value> columns;
      columns.reserve(static_cast<std::size_t>(count));
      for (int c = 0; c < count; ++c) columns.push_back(ColumnValue(statement, c));
      out.rows.emplace_back(std::move(columns));
      if (max_rows != 0 && out.rows.size() >= max_rows) break;
      continue;
    }
    locked = (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
    failure = result::Error{CodeFor(sqlite3_extended_errcode(handle)), sqlite3_errmsg(handle)};
  }
  if (!may_wait) {
    // The connection goes back to the pool with the usual wait.
    (void)connection.SetBusyTimeout(kBusyTimeoutMs);
    if (locked) {
      sqlite3_reset(statement);
      sqlite3_clear_bindings(statement);
      return result::Error{result::Errc::kWouldWait, failure->message};
    }
  }
  if (!failure && mode == Mode::kQueryRow && out.rows.empty()) {
    failure = result::Error{result::Errc::kNotFound, std::string(kRecordNotFound)};
  }
  const double ms = ElapsedMs(start);
  const std::int64_t count =
      mode != Mode::kExec ? static_cast<std::int64_t>(out.rows.size()) : sqlite3_changes64(handle);
  out.changes = failure ? 0 : count;

  if (failure || ms > kSlowThresholdMs) {
    std::string expanded = ExpandedSQL(statement, params);
    if (failure) {
      TraceError(where, failure->message, ms, mode == Mode::kExec ? 0 : count, expanded);
    } else {
      TraceSlow(where, ms, count, expanded);
    }
  }
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (failure) return *failure;
  return out;
}

}  // namespace

std::shared_ptr<Database> Database::Open(std::string path) {
  return std::shared_ptr<Database>(new Database(std::move(path)));
}

Database::Database(std::string path) : path_(std::move(path)) {}

Database::~Database() = default;

result::Result<Database::Lease> Database::Acquire(std::source_location where) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<Connection> connection = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(connection));
    }
  }
  result::Result<std::unique_ptr<Connection>> opened = Connection::Open(path_);
  if (!opened) {
    TraceNote("failed to initialize database, got error " + opened.error().message, where);
    return opened.error();
  }
  return Lease(this, std::move(*opened));
}

result::Result<Row> Database::QueryRowWithoutWaiting(std::string_view sql,
                                                     std::span<const Param> params,
                                                     std::source_location where) {
  std::unique_ptr<Connection> connection;
  {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (lock.owns_lock() && !idle_.empty()) {
      connection = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  // Opening a connection touches the file; waiting for the pool's lock is a wait too.
  if (connection == nullptr) {
    return result::Error{result::Errc::kWouldWait, std::string(kNoIdleConnection)};
  }
  Lease lease(this, std::move(connection));
  result::Result<RunResult> run =
      Run(*lease.connection_, sql, params, where, Mode::kQueryRow, 1, /*may_wait=*/false);
  if (!run) return run.error();
  return std::move(run->rows.front());
}

void Database::Release(std::unique_ptr<Connection> connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  idle_.push_back(std::move(connection));
}

result::Status Database::Ping(std::chrono::milliseconds budget, std::source_location where) {
  result::Result<Lease> lease = Acquire(where);
  if (!lease) return lease.error();
  Connection& connection = *lease->connection_;
  const int ms = static_cast<int>(std::min<std::int64_t>(budget.count(), kBusyTimeoutMs));
  if (connection.SetBusyTimeout(ms) != SQLITE_OK) {
    return result::Error{result::Errc::kInternal, sqlite3_errmsg(connection.handle())};
  }
  // Reading the schema takes the file's shared lock, which a plain SELECT 1 would not.
  result::Result<RunResult> run =
      Run(connection, "SELECT count(*) FROM sqlite_schema", {}, where, Mode::kQueryRow, 1);
  (void)connection.SetBusyTimeout(kBusyTimeoutMs);
  if (!run) return run.error();
  return result::Ok();
}

Database::Lease::Lease(Database* owner, std::unique_ptr<Connection> connection)
    : owner_(owner), connection_(std::move(connection)) {}

Database::Lease::Lease(Lease&& other) noexcept
    : owner_(other.owner_), connection_(std::move(other.connection_)) {}

Database::Lease::~Lease() {
  if (connection_ == nullptr) return;
  // A transaction left open would hold the file's locks for whoever gets the connection next.
  if (connection_->in_transaction) Rollback(std::source_location::current());
  owner_->Release(std::move(connection_));
}

result::Result<std::int64_t> Database::Lease::Exec(std::string_view sql,
                                                   std::span<const Param> params,
                                                   std::source_location where) {
  result::Result<RunResult> run = Run(*connection_, sql, params, where, Mode::kExec, 0);
  if (!run) return run.error();
  return run->changes;
}

result::Result<std::vector<Row>> Database::Lease::Query(std::string_view sql,
                                                        std::span<const Param> params,
                                                        std::source_location where,
                                                        std::size_t max_rows) {
  result::Result<RunResult> run = Run(*connection_, sql, params, where, Mode::kQuery, max_rows);
  if (!run) return run.error();
  return std::move(run->rows);
}

result::Result<Row> Database::Lease::QueryRow(std::string_view sql, std::span<const Param> params,
                                              std::source_location where) {
  result::Result<RunResult> run = Run(*connection_, sql, params, where, Mode::kQueryRow, 1);
  if (!run) return run.error();
  return std::move(run->rows.front());
}

result::Status Database::Lease::Begin(std::source_location where, Locking locking) {
  const std::string_view sql = locking == Locking::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN";
  result::Result<RunResult> run = Run(*connection_, sql, {}, where, Mode::kExec, 0);
  if (!run) return run.error();
  connection_->in_transaction = true;
  return result::Ok();
}

result::Status Database::Lease::Commit(std::source_location where) {
  result::Result<RunResult> run = Run(*connection_, "COMMIT", {}, where, Mode::kExec, 0);
  if (!run) return run.error();
  EndTransaction(*connection_);
  return result::Ok();
}

void Database::Lease::Rollback(std::source_location where) {
  if (!connection_->in_transaction) return;
  // A failed COMMIT may already have ended the transaction; only roll back if one is open.
  if (sqlite3_get_autocommit(connection_->handle()) == 0) {
    (void)Run(*connection_, "ROLLBACK", {}, where, Mode::kExec, 0);
  }
  EndTransaction(*connection_);
}

std::size_t Database::Lease::PreparedStatements() const { return connection_->prepared(); }

std::size_t Database::QueuedWritersForTest() {
  std::lock_guard<std::mutex> lock(turn_mutex_);
  return turn_queue_.size();
}

int Database::Lease::BusyTimeoutMsForTest() const { return connection_->busy_timeout_ms(); }

result::Result<Transaction> Transaction::Begin(Database::Lease& lease, std::source_location where,
                                               Locking locking) {
  Database& owner = *lease.owner_;
  const auto deadline = write_clock.load()() + std::chrono::milliseconds(kBusyTimeoutMs);
  {
    std::unique_lock<std::mutex> lock(owner.turn_mutex_);
    if (owner.turn_taken_ && owner.turn_thread_ == std::this_thread::get_id()) {
      lock.unlock();
      TraceNote(kNestedTransaction, where);
      return result::Error{result::Errc::kInternal, std::string(kNestedTransaction)};
    }
    const std::uint64_t ticket = owner.next_ticket_++;
    owner.turn_queue_.push_back(ticket);
    if (!owner.turn_free_.wait_for(
            lock, std::chrono::milliseconds(RemainingMs(deadline)), [&owner, ticket] {
              return !owner.turn_taken_ && owner.turn_queue_.front() == ticket;
            })) {
      std::erase(owner.turn_queue_, ticket);
      lock.unlock();
      // The writer behind this one may be first now.
      owner.turn_free_.notify_all();
      TraceNote(std::string(kLocked) + " (waited behind this process's other writers)", where);
      return result::Error{result::Errc::kUnavailable, std::string(kLocked)};
    }
    owner.turn_queue_.pop_front();
    owner.turn_taken_ = true;
    owner.turn_thread_ = std::this_thread::get_id();
  }
  lease.connection_->deadline = deadline;
  Transaction tx(&lease, where, &owner);
  if (result::Status ok = lease.Begin(where, locking); !ok) {
    EndTransaction(*lease.connection_);
    return ok.error();
  }
  return tx;
}

void Transaction::ReleaseWriter() {
  if (turn_ == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(turn_->turn_mutex_);
    turn_->turn_taken_ = false;
    turn_->turn_thread_ = std::thread::id{};
  }
  // Every waiter checks whether it is first in the queue.
  turn_->turn_free_.notify_all();
  turn_ = nullptr;
}

Transaction::Transaction(Transaction&& other) noexcept
    : lease_(other.lease_), where_(other.where_), turn_(other.turn_), open_(other.open_) {
  other.turn_ = nullptr;
  other.open_ = false;
}

Transaction::~Transaction() {
  if (open_) lease_->Rollback(where_);
  ReleaseWriter();
}

result::Status Transaction::Commit() {
  if (!open_) return result::Error{result::Errc::kInternal, "sqlite: transaction already ended"};
  open_ = false;
  result::Status ok = lease_->Commit(where_);
  if (!ok) lease_->Rollback(where_);
  ReleaseWriter();
  return ok;
}

ClockForTest SetClockForTest(ClockForTest clock) { return write_clock.exchange(clock); }

}  // namespace pixvale::sqlite
