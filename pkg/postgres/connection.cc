#include "pkg/postgres/internal/connection.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "pkg/postgres/internal/statement_text.h"
#include "pkg/postgres/session_events.h"

namespace pixvale::postgres {
namespace {

// Type identifiers of the server's built-in types whose values are read as numbers.
constexpr Oid kBoolOid = 16;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;

using Clock = Connection::Clock;

constexpr std::string_view kNoAnswer = "postgres: no answer from the server in time";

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
      state == "40P01" || state == "55P03" || state == "25006") {
    return result::Errc::kUnavailable;
  }
  return result::Errc::kInternal;
}

// Errors after which the session's server is not the one to use: the connection failed (class
// 08), the server shuts down or restarts (57P01 to 57P03), or it refuses writes (25006: a
// primary demoted or fenced since the session began).
bool DropsSession(std::string_view state) {
  return state.starts_with("08") || state == "57P01" || state == "57P02" || state == "57P03" ||
         state == "25006";
}

// What a transaction through a pooler in transaction mode sets for itself: its session may be
// another client's in the next transaction. Sent in one round trip (the simple protocol).
std::string PooledBegin(std::chrono::milliseconds statement_timeout) {
  return "BEGIN; SET LOCAL TimeZone = 'UTC'; SET LOCAL DateStyle = 'ISO'; "
         "SET LOCAL statement_timeout = '" +
         std::to_string(statement_timeout.count()) + "ms'";
}

// The server's notices (such as "relation already exists, skipping") are not errors; libpq
// would print them to standard error.
void IgnoreNotice(void* /*arg*/, const char* /*message*/) {}

// Keyword and value arrays for libpq, ending in null pointers; they point into `settings`.
struct Keywords {
  // `writable`: only a server that takes writes will do (of several hosts, the primary).
  Keywords(const ConnectionSettings& settings, bool writable)
      : options("-c TimeZone=UTC -c DateStyle=ISO -c statement_timeout=" +
                std::to_string(settings.statement_timeout.count()) + "ms") {
    Add("host", settings.host.c_str());
    Add("port", settings.port.c_str());
    Add("user", settings.user.c_str());
    Add("dbname", settings.database.c_str());
    // A pooler in transaction mode refuses startup options: its transactions set these.
    if (!settings.transaction_pooler) {
      Add("options", options.c_str());
    }
    Add("client_encoding", "UTF8");
    Add("connect_timeout", "10");
    if (writable) Add("target_session_attrs", "read-write");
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

  std::string options;
  std::vector<const char*> keys;
  std::vector<const char*> values;
};

sql::Value ColumnValue(const Libpq& pq, const PGresult* res, int row, int column) {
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
std::optional<std::string> ParamText(const sql::Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  if (const auto* real = std::get_if<double>(&value)) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.17g", *real);
    return std::string(buf);
  }
  return std::nullopt;
}

bool HoldsNul(std::span<const sql::Param> params) {
  for (const sql::Param& param : params) {
    const auto* text = std::get_if<std::string>(&param.value);
    if (text != nullptr && text->find('\0') != std::string::npos) return true;
  }
  return false;
}

// Waits until `socket` is ready for `events`; false once `deadline` has passed. A socket that
// cannot be polled counts as ready, so that libpq reports what is wrong with it.
bool WaitFor(int socket, short events, Clock::time_point deadline) {
  if (socket < 0) return true;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{socket, events, 0};
    const int ready =
        ::poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
  }
}

// Drives a session begun with PQconnectStartParams to its end; false when `deadline` came first.
bool Connect(const Libpq& pq, PGconn* handle, Clock::time_point deadline) {
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  while (status == PGRES_POLLING_READING || status == PGRES_POLLING_WRITING) {
    const short events = status == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    if (!WaitFor(pq.PQsocket(handle), events, deadline)) return false;
    status = pq.PQconnectPoll(handle);
  }
  return true;
}

// PQcancel waits until the server closes the cancel connection, which a stopped server never
// does; so it runs on a thread of its own, a few at most (beyond them the session is dropped
// uncancelled, and the server's statement_timeout ends its statement).
constexpr int kMaxCancels = 4;
std::atomic<int> cancels_in_flight{0};

void CancelInBackground(const Libpq& pq, PGcancel* cancel) {
  if (cancel == nullptr) return;
  if (cancels_in_flight.fetch_add(1) >= kMaxCancels) {
    cancels_in_flight.fetch_sub(1);
    pq.PQfreeCancel(cancel);
    return;
  }
  std::thread([&pq, cancel] {
    char error[256];
    pq.PQcancel(cancel, error, sizeof(error));
    pq.PQfreeCancel(cancel);
    cancels_in_flight.fetch_sub(1);
  }).detach();
}

}  // namespace

result::Result<std::unique_ptr<Connection>> Connection::Open(const ConnectionSettings& settings,
                                                             Clock::time_point deadline) {
  result::Result<const Libpq*> loaded = SystemLibpq();
  if (!loaded) return loaded.error();
  const Libpq& pq = **loaded;
  const Keywords keywords(settings, /*writable=*/true);
  PGconn* handle = pq.PQconnectStartParams(keywords.keys.data(), keywords.values.data(), 0);
  if (handle == nullptr) return result::Error{result::Errc::kInternal, "out of memory"};
  auto connection = std::unique_ptr<Connection>(new Connection(
      pq, handle, settings.transaction_pooler ? PooledBegin(settings.statement_timeout) : "",
      settings.query_deadline));
  if (!Connect(pq, handle, deadline)) {
    return result::Error{result::Errc::kUnavailable, std::string(kNoAnswer)};
  }
  if (pq.PQstatus(handle) != CONNECTION_OK) {
    const std::string why = Trimmed(pq.PQerrorMessage(handle));
    // A certificate that does not verify, or a server without TLS where TLS is required,
    // stays so: trying again would only delay the failure.
    if (why.find("certificate") != std::string::npos ||
        why.find("does not support SSL") != std::string::npos) {
      return result::Error{result::Errc::kUnauthenticated, why};
    }
    // A server that answers a ping is up and accepting connections: this one was refused, or
    // every server that answered is read-only (a standby before its promotion), which a session
    // of any kind tells apart.
    bool refused = pq.PQpingParams(keywords.keys.data(), keywords.values.data(), 0) == PQPING_OK;
    if (refused) {
      const Keywords any(settings, /*writable=*/false);
      PGconn* probe = pq.PQconnectdbParams(any.keys.data(), any.values.data(), 0);
      refused = probe != nullptr && pq.PQstatus(probe) != CONNECTION_OK;
      pq.PQfinish(probe);
    }
    return result::Error{refused ? result::Errc::kUnauthenticated : result::Errc::kUnavailable,
                         why};
  }
  pq.PQsetNoticeProcessor(handle, IgnoreNotice, nullptr);
  const char* host = pq.PQhost(handle);
  const char* port = pq.PQport(handle);
  NoteSessionOpened(std::string(host != nullptr ? host : "") + ":" + (port != nullptr ? port : ""));
  return connection;
}

Connection::~Connection() {
  if (Lost()) NoteSessionDropped();
  pq_.PQfinish(handle_);
}

bool Connection::Lost() const {
  return dropped_ || unanswered_ || pq_.PQstatus(handle_) != CONNECTION_OK;
}

PGresult* Connection::Await(int sent) {
  if (sent == 0) return nullptr;
  Clock::time_point deadline = Clock::now() + query_deadline_;
  if (limit_) deadline = std::min(deadline, *limit_);
  PGresult* last = nullptr;
  for (;;) {
    while (pq_.PQisBusy(handle_) == 0) {
      PGresult* res = pq_.PQgetResult(handle_);
      if (res == nullptr) return last;
      if (last != nullptr && pq_.PQresultStatus(last) == PGRES_FATAL_ERROR) {
        pq_.PQclear(res);
        continue;
      }
      pq_.PQclear(last);
      last = res;
    }
    if (!WaitFor(pq_.PQsocket(handle_), POLLIN, deadline)) {
      pq_.PQclear(last);
      unanswered_ = true;
      CancelInBackground(pq_, pq_.PQgetCancel(handle_));
      return nullptr;
    }
    if (pq_.PQconsumeInput(handle_) == 0) {
      pq_.PQclear(last);
      dropped_ = true;
      return nullptr;
    }
  }
}

std::string_view Connection::BeginStatement(sql::Locking /*locking*/) const {
  return pooled_ ? std::string_view(pooled_begin_) : "BEGIN";
}

bool Connection::InTransaction() const {
  const PGTransactionStatusType status = pq_.PQtransactionStatus(handle_);
  return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
}

result::Result<const Connection::Prepared*> Connection::Prepare(std::string_view sql,
                                                                PGresult** failure) {
  std::string key(sql);
  if (auto it = statements_.find(key); it != statements_.end()) return &it->second;
  NumberedText numbered = NumberPlaceholders(sql);
  if (pooled_) {
    // The pooler may run the next statement on another server session: each is sent unnamed,
    // with its text, and only the numbering is kept here.
    Prepared unnamed{"", numbered.parameters, std::move(numbered.text)};
    return &statements_.emplace(std::move(key), std::move(unnamed)).first->second;
  }
  Prepared prepared{"s" + std::to_string(statements_.size() + 1), numbered.parameters, ""};
  PGresult* res =
      Await(pq_.PQsendPrepare(handle_, prepared.name.c_str(), numbered.text.c_str(), 0, nullptr));
  if (res == nullptr || pq_.PQresultStatus(res) != PGRES_COMMAND_OK) {
    *failure = res;
    return result::Error{result::Errc::kInternal, "prepare failed"};
  }
  pq_.PQclear(res);
  return &statements_.emplace(std::move(key), std::move(prepared)).first->second;
}

result::Error Connection::ErrorOf(const PGresult* res) {
  if (unanswered_) return result::Error{result::Errc::kUnavailable, std::string(kNoAnswer)};
  if (pq_.PQstatus(handle_) != CONNECTION_OK)
    return result::Error{result::Errc::kUnavailable, Trimmed(pq_.PQerrorMessage(handle_))};
  const char* state = res != nullptr ? pq_.PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  if (state != nullptr && DropsSession(state)) dropped_ = true;
  const char* primary =
      res != nullptr ? pq_.PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  return result::Error{
      CodeFor(state != nullptr ? state : ""),
      primary != nullptr ? std::string(primary) : Trimmed(pq_.PQerrorMessage(handle_))};
}

sql::Outcome Connection::Read(PGresult* res, sql::Mode mode, std::size_t max_rows) {
  sql::Outcome out;
  out.unanswered = unanswered_;
  const ExecStatusType status = res != nullptr ? pq_.PQresultStatus(res) : PGRES_FATAL_ERROR;
  if (status == PGRES_TUPLES_OK && mode != sql::Mode::kExec) {
    const int rows = pq_.PQntuples(res);
    const int columns = pq_.PQnfields(res);
    for (int r = 0; r < rows && (max_rows == 0 || out.rows.size() < max_rows); ++r) {
      std::vector<sql::Value> values_of_row;
      values_of_row.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) values_of_row.push_back(ColumnValue(pq_, res, r, c));
      out.rows.emplace_back(std::move(values_of_row));
    }
  } else if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
    // A statement's own rows (a lock function's) are not wanted from Exec.
    const char* changed = status == PGRES_COMMAND_OK ? pq_.PQcmdTuples(res) : "";
    std::from_chars(changed, changed + std::char_traits<char>::length(changed), out.changes);
    out.command = pq_.PQcmdStatus(res);
  } else {
    out.failure = ErrorOf(res);
    const char* state = res != nullptr ? pq_.PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    out.refused = state != nullptr && std::string_view(state) == "25006";
  }
  pq_.PQclear(res);
  return out;
}

std::optional<result::Error> Connection::EndOwnTransaction(bool commit) {
  if (Lost()) return std::nullopt;
  sql::Outcome ended =
      Read(Await(pq_.PQsendQuery(handle_, commit ? "COMMIT" : "ROLLBACK")), sql::Mode::kExec, 0);
  if (!commit) return std::nullopt;
  if (ended.failure) return ended.failure;
  if (ended.command != "COMMIT") {
    return result::Error{result::Errc::kInternal, "the transaction was rolled back"};
  }
  return std::nullopt;
}

sql::Outcome Connection::Run(std::string_view sql, std::span<const sql::Param> params,
                             sql::Mode mode, std::size_t max_rows) {
  sql::Outcome out;
  out.unanswered = unanswered_;
  if (unanswered_) {
    out.failure = ErrorOf(nullptr);
    return out;
  }
  if (pooled_ && sql == pooled_begin_)
    return Read(Await(pq_.PQsendQuery(handle_, pooled_begin_.c_str())), mode, max_rows);
  PGresult* failed_prepare = nullptr;
  result::Result<const Prepared*> prepared = Prepare(sql, &failed_prepare);
  if (!prepared) {
    out.unanswered = unanswered_;
    out.failure = ErrorOf(failed_prepare);
    pq_.PQclear(failed_prepare);
    return out;
  }
  if ((*prepared)->parameters != params.size()) {
    out.failure =
        result::Error{result::Errc::kInvalidArgument, "postgres: wrong number of parameters"};
    return out;
  }
  if (HoldsNul(params)) {
    // The server's text values cannot hold one; sent as they are, they would end there.
    out.failure =
        result::Error{result::Errc::kInvalidArgument, "postgres: text value holds a NUL byte"};
    return out;
  }
  std::vector<std::optional<std::string>> texts;
  std::vector<const char*> values;
  texts.reserve(params.size());
  values.reserve(params.size());
  for (const sql::Param& param : params) {
    texts.push_back(ParamText(param.value));
    values.push_back(texts.back() ? texts.back()->c_str() : nullptr);
  }
  // Through a pooler a statement outside a transaction gets one of its own, for the settings.
  const bool own_transaction = pooled_ && !InTransaction();
  if (own_transaction) {
    sql::Outcome begun =
        Read(Await(pq_.PQsendQuery(handle_, pooled_begin_.c_str())), sql::Mode::kExec, 0);
    if (begun.failure) return begun;
  }
  const Prepared& statement = **prepared;
  PGresult* res = Await(pooled_ ? pq_.PQsendQueryParams(handle_, statement.text.c_str(),
                                                        static_cast<int>(values.size()), nullptr,
                                                        values.data(), nullptr, nullptr, 0)
                                : pq_.PQsendQueryPrepared(handle_, statement.name.c_str(),
                                                          static_cast<int>(values.size()),
                                                          values.data(), nullptr, nullptr, 0));
  out = Read(res, mode, max_rows);
  if (own_transaction) {
    std::optional<result::Error> ended = EndOwnTransaction(!out.failure);
    if (ended && !out.failure) out.failure = std::move(ended);
  }
  return out;
}

std::string Connection::TraceText(std::string_view sql, std::span<const sql::Param> params) {
  return ExpandPlaceholders(sql, params);
}

}  // namespace pixvale::postgres
