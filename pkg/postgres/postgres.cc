#include "pkg/postgres/postgres.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <utility>

#include "pkg/postgres/libpq.h"
#include "pkg/postgres/statement_text.h"

namespace pixvale::postgres {
namespace {

using sql::kSlowThresholdMs;
using sql::TraceError;
using sql::TraceSlow;

// Type identifiers of the server's built-in types whose values are read as numbers.
constexpr Oid kBoolOid = 16;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;

std::string Trimmed(const char* text) {
  std::string out = text != nullptr ? text : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

result::Errc CodeFor(std::string_view state) {
  if (state == "23505") return result::Errc::kAlreadyExists;
  if (state.starts_with("23")) return result::Errc::kInvalidArgument;
  // Connection failures, shutdowns, too many connections, serialization failures, deadlocks
  // and lock time-outs: nothing is wrong with the statement, and it may succeed later.
  if (state.starts_with("08") || state.starts_with("57P") || state == "53300" || state == "40001" ||
      state == "40P01" || state == "55P03") {
    return result::Errc::kUnavailable;
  }
  return result::Errc::kInternal;
}

double ElapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The server's notices (such as "relation already exists, skipping") are not errors; libpq
// would print them to standard error.
void IgnoreNotice(void* /*arg*/, const char* /*message*/) {}

// Keyword and value arrays for libpq, ending in null pointers; they point into `settings`.
struct Keywords {
  explicit Keywords(const ConnectionSettings& settings) : port(std::to_string(settings.port)) {
    Add("host", settings.host.c_str());
    Add("port", port.c_str());
    Add("user", settings.user.c_str());
    Add("dbname", settings.database.c_str());
    Add("options", "-c TimeZone=UTC -c DateStyle=ISO -c statement_timeout=30s");
    Add("client_encoding", "UTF8");
    Add("connect_timeout", "10");
    // A server host that goes away without a word is noticed within about a minute and a
    // half, and data it never acknowledges within 30 s, instead of the kernel's hours.
    Add("keepalives", "1");
    Add("keepalives_idle", "60");
    Add("keepalives_interval", "10");
    Add("keepalives_count", "3");
    Add("tcp_user_timeout", "30000");
    if (!settings.sslmode.empty()) Add("sslmode", settings.sslmode.c_str());
    if (!settings.sslrootcert.empty()) Add("sslrootcert", settings.sslrootcert.c_str());
    if (!settings.password.empty()) Add("password", settings.password.c_str());
    keys.push_back(nullptr);
    values.push_back(nullptr);
  }
  void Add(const char* key, const char* value) {
    keys.push_back(key);
    values.push_back(value);
  }

  std::string port;
  std::vector<const char*> keys;
  std::vector<const char*> values;
};

}  // namespace

// One server session and its statements, prepared once per text.
class Connection {
 public:
  static result::Result<std::unique_ptr<Connection>> Open(const ConnectionSettings& settings) {
    result::Result<const Libpq*> loaded = SystemLibpq();
    if (!loaded) return loaded.error();
    const Libpq& pq = **loaded;
    const Keywords keywords(settings);
    PGconn* handle = pq.PQconnectdbParams(keywords.keys.data(), keywords.values.data(), 0);
    if (handle == nullptr) return result::Error{result::Errc::kInternal, "out of memory"};
    auto connection = std::unique_ptr<Connection>(new Connection(pq, handle));
    if (pq.PQstatus(handle) != CONNECTION_OK) {
      std::string message = Trimmed(pq.PQerrorMessage(handle));
      // A certificate that does not verify, or a server without TLS where TLS is required,
      // stays so: trying again would only delay the failure.
      if (message.find("certificate") != std::string::npos ||
          message.find("does not support SSL") != std::string::npos) {
        return result::Error{result::Errc::kUnauthenticated, std::move(message)};
      }
      // A server that answers a ping is up and accepting connections: this one was refused.
      const bool answered =
          pq.PQpingParams(keywords.keys.data(), keywords.values.data(), 0) == PQPING_OK;
      return result::Error{answered ? result::Errc::kUnauthenticated : result::Errc::kUnavailable,
                           std::move(message)};
    }
    pq.PQsetNoticeProcessor(handle, IgnoreNotice, nullptr);
    return connection;
  }

  ~Connection() { pq_.PQfinish(handle_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  struct Prepared {
    std::string name;
    std::size_t parameters = 0;
  };

  // The prepared statement of a text, preparing it on first use; the failed result otherwise.
  result::Result<const Prepared*> Prepare(std::string_view sql, PGresult** failure) {
    std::string key(sql);
    if (auto it = statements_.find(key); it != statements_.end()) return &it->second;
    const NumberedText numbered = NumberPlaceholders(sql);
    Prepared prepared{"s" + std::to_string(statements_.size() + 1), numbered.parameters};
    PGresult* res =
        pq_.PQprepare(handle_, prepared.name.c_str(), numbered.text.c_str(), 0, nullptr);
    if (res == nullptr || pq_.PQresultStatus(res) != PGRES_COMMAND_OK) {
      *failure = res;
      return result::Error{result::Errc::kInternal, "prepare failed"};
    }
    pq_.PQclear(res);
    return &statements_.emplace(std::move(key), std::move(prepared)).first->second;
  }

  const Libpq& pq() const { return pq_; }
  PGconn* handle() const { return handle_; }
  std::size_t prepared() const { return statements_.size(); }
  bool lost() const { return pq_.PQstatus(handle_) != CONNECTION_OK; }
  bool in_transaction = false;

 private:
  Connection(const Libpq& pq, PGconn* handle) : pq_(pq), handle_(handle) {}

  const Libpq& pq_;
  PGconn* handle_;
  std::unordered_map<std::string, Prepared> statements_;
};

namespace {

// The error of a failed result (null: libpq gave none) on `connection`.
result::Error ErrorOf(const PGresult* res, const Connection& connection) {
  const Libpq& pq = connection.pq();
  if (connection.lost()) {
    return result::Error{result::Errc::kUnavailable,
                         Trimmed(pq.PQerrorMessage(connection.handle()))};
  }
  const char* state = res != nullptr ? pq.PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  const char* primary =
      res != nullptr ? pq.PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  return result::Error{
      CodeFor(state != nullptr ? state : ""),
      primary != nullptr ? std::string(primary) : Trimmed(pq.PQerrorMessage(connection.handle()))};
}

Value ColumnValue(const Libpq& pq, const PGresult* res, int row, int column) {
  if (pq.PQgetisnull(res, row, column) != 0) return std::monostate{};
  const char* text = pq.PQgetvalue(res, row, column);
  const std::string_view view(text, static_cast<std::size_t>(pq.PQgetlength(res, row, column)));
  switch (pq.PQftype(res, column)) {
    case kBoolOid:
      return std::int64_t{view == "t" ? 1 : 0};
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid: {
      std::int64_t number = 0;
      std::from_chars(view.data(), view.data() + view.size(), number);
      return number;
    }
    case kFloat4Oid:
    case kFloat8Oid: {
      double real = 0;
      std::from_chars(view.data(), view.data() + view.size(), real);
      return real;
    }
    default:
      return std::string(view);
  }
}

// The text form of a bound value; nullopt for NULL.
std::optional<std::string> ParamText(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  if (const auto* real = std::get_if<double>(&value)) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.17g", *real);
    return std::string(buf);
  }
  return std::nullopt;
}

bool HoldsNul(std::span<const Param> params) {
  for (const Param& param : params) {
    const auto* text = std::get_if<std::string>(&param.value);
    if (text != nullptr && text->find('\0') != std::string::npos) return true;
  }
  return false;
}

// kQueryRow: a query for which no row is the not-found error.
enum class Mode { kExec, kQuery, kQueryRow };

struct RunResult {
  std::vector<Row> rows;
  std::int64_t changes = 0;
  std::string command;  // the server's command tag, such as "INSERT 0 1" or "ROLLBACK"
};

// Prepares (or reuses) and runs one statement with its values bound, and traces it when it
// fails or is slow.
result::Result<RunResult> Run(Connection& connection, std::string_view sql,
                              std::span<const Param> params, const std::source_location& where,
                              Mode mode, std::size_t max_rows) {
  const Libpq& pq = connection.pq();
  const auto start = std::chrono::steady_clock::now();
  std::optional<result::Error> failure;
  RunResult out;
  std::int64_t count = 0;

  PGresult* failed_prepare = nullptr;
  result::Result<const Connection::Prepared*> prepared = connection.Prepare(sql, &failed_prepare);
  if (!prepared) {
    failure = ErrorOf(failed_prepare, connection);
    pq.PQclear(failed_prepare);
  } else if ((*prepared)->parameters != params.size()) {
    failure = result::Error{result::Errc::kInvalidArgument, "postgres: wrong number of parameters"};
  } else if (HoldsNul(params)) {
    // The server's text values cannot hold one; sent as they are, they would end there.
    failure =
        result::Error{result::Errc::kInvalidArgument, "postgres: text value holds a NUL byte"};
  } else {
    std::vector<std::optional<std::string>> texts;
    std::vector<const char*> values;
    texts.reserve(params.size());
    values.reserve(params.size());
    for (const Param& param : params) {
      texts.push_back(ParamText(param.value));
      values.push_back(texts.back() ? texts.back()->c_str() : nullptr);
    }
    PGresult* res =
        pq.PQexecPrepared(connection.handle(), (*prepared)->name.c_str(),
                          static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0);
    const ExecStatusType status = res != nullptr ? pq.PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (status == PGRES_TUPLES_OK && mode != Mode::kExec) {
      const int rows = pq.PQntuples(res);
      const int columns = pq.PQnfields(res);
      for (int r = 0; r < rows && (max_rows == 0 || out.rows.size() < max_rows); ++r) {
        std::vector<Value> values_of_row;
        values_of_row.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) values_of_row.push_back(ColumnValue(pq, res, r, c));
        out.rows.emplace_back(std::move(values_of_row));
      }
      count = static_cast<std::int64_t>(out.rows.size());
    } else if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
      // A statement's own rows (a lock function's) are not wanted from Exec.
      const char* changed = status == PGRES_COMMAND_OK ? pq.PQcmdTuples(res) : "";
      std::from_chars(changed, changed + std::char_traits<char>::length(changed), count);
      out.command = pq.PQcmdStatus(res);
    } else {
      failure = ErrorOf(res, connection);
    }
    pq.PQclear(res);
  }
  if (!failure && mode == Mode::kQueryRow && out.rows.empty()) {
    failure = result::Error{result::Errc::kNotFound, std::string(kRecordNotFound)};
  }
  const double ms = ElapsedMs(start);
  out.changes = failure ? 0 : count;

  if (failure || ms > kSlowThresholdMs) {
    const std::string expanded = ExpandPlaceholders(sql, params);
    if (failure) {
      TraceError(where, failure->message, ms, mode == Mode::kExec ? 0 : count, expanded);
    } else {
      TraceSlow(where, ms, count, expanded);
    }
  }
  if (failure) return *failure;
  return out;
}

}  // namespace

std::shared_ptr<Database> Database::Open(ConnectionSettings settings) {
  return std::shared_ptr<Database>(new Database(std::move(settings)));
}

Database::Database(ConnectionSettings settings) : settings_(std::move(settings)) {}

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
  result::Result<std::unique_ptr<Connection>> opened = Connection::Open(settings_);
  if (!opened) {
    TraceNote("failed to initialize database, got error " + opened.error().message, where);
    return opened.error();
  }
  return Lease(this, std::move(*opened));
}

void Database::Release(std::unique_ptr<Connection> connection) {
  std::vector<std::unique_ptr<Connection>> closing;  // closed outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  if (connection->lost()) {
    // The server went away or restarted: the idle sessions are most likely gone with it, and
    // each would fail a request of its own.
    closing.swap(idle_);
    closing.push_back(std::move(connection));
    return;
  }
  if (idle_.size() < kMaxIdle) idle_.push_back(std::move(connection));
}

Database::Lease::Lease(Database* owner, std::unique_ptr<Connection> connection)
    : owner_(owner), connection_(std::move(connection)) {}

Database::Lease::Lease(Lease&& other) noexcept
    : owner_(other.owner_), connection_(std::move(other.connection_)) {}

Database::Lease::~Lease() {
  if (connection_ == nullptr) return;
  // A transaction left open would hold its locks for whoever gets the connection next.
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

result::Status Database::Lease::Begin(std::source_location where) {
  result::Result<RunResult> run = Run(*connection_, "BEGIN", {}, where, Mode::kExec, 0);
  if (!run) return run.error();
  connection_->in_transaction = true;
  return result::Ok();
}

result::Status Database::Lease::Commit(std::source_location where) {
  result::Result<RunResult> run = Run(*connection_, "COMMIT", {}, where, Mode::kExec, 0);
  if (!run) return run.error();
  connection_->in_transaction = false;
  // COMMIT of a transaction in which a statement failed succeeds as a ROLLBACK.
  if (run->command != "COMMIT") {
    constexpr std::string_view kRolledBack = "the transaction was rolled back";
    TraceError(where, kRolledBack, 0.0, 0, "COMMIT");
    return result::Error{result::Errc::kInternal, std::string(kRolledBack)};
  }
  return result::Ok();
}

void Database::Lease::Rollback(std::source_location where) {
  if (!connection_->in_transaction) return;
  // A failed COMMIT may already have ended the transaction; only roll back if one is open.
  const PGTransactionStatusType status =
      connection_->pq().PQtransactionStatus(connection_->handle());
  if (status == PQTRANS_INTRANS || status == PQTRANS_INERROR) {
    (void)Run(*connection_, "ROLLBACK", {}, where, Mode::kExec, 0);
  }
  connection_->in_transaction = false;
}

std::size_t Database::Lease::PreparedStatements() const { return connection_->prepared(); }

result::Result<Transaction> Transaction::Begin(Database::Lease& lease, std::source_location where) {
  if (result::Status ok = lease.Begin(where); !ok) return ok.error();
  return Transaction(&lease, where);
}

Transaction::Transaction(Transaction&& other) noexcept
    : lease_(other.lease_), where_(other.where_), open_(other.open_) {
  other.open_ = false;
}

Transaction::~Transaction() {
  if (open_) lease_->Rollback(where_);
}

result::Status Transaction::Commit() {
  if (!open_) return result::Error{result::Errc::kInternal, "postgres: transaction already ended"};
  open_ = false;
  result::Status ok = lease_->Commit(where_);
  if (!ok) lease_->Rollback(where_);
  return ok;
}

}  // namespace pixvale::postgres
