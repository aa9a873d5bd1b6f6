/*
 * Runs the pool, its sessions and its transactions against a real server. The fixture gives each
 * test a database of its own, a pool on it and a captured trace; tests send SQL through the public
 * interface and compare rows, error codes and traced text. Those that have to disturb the sessions
 * or the database's defaults do so through a second pool on the "postgres" database, or by
 * stopping the server.
 */
#include "pkg/postgres/postgres.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/tempdir/tempdir.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/trace_capture.h"
#include "tests/support/trace_form.h"

namespace pixvale::postgres {
namespace {

using sql::Int;
using sql::Null;
using sql::Param;
using sql::Row;
using sql::SecretText;
using sql::Text;
using sql::Transaction;

namespace fs = std::filesystem;

// The default argument is evaluated where Here() is called, so the result names the caller's line,
// not this one.
std::source_location Here(std::source_location where = std::source_location::current()) {
  return where;
}

// A failed assertion in SetUp leaves the later members unset, and TearDown still runs; it has to
// cope with a null pool, an empty database name and no trace.
class PostgresTest : public testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("pixvale-postgres");
    ASSERT_FALSE(temp_->path().empty()) << temp_->why();
    dir_ = temp_->path();
    trace_.emplace((dir_ / "trace.txt").string());
    ASSERT_TRUE(trace_->ok());
    result::Result<tests::TestServer> server = tests::TestServer::FromEnvironment();
    ASSERT_TRUE(server.has_value()) << server.error().message;
    server_ = *server;
    result::Result<std::string> name = server_.CreateDatabase();
    ASSERT_TRUE(name.has_value()) << name.error().message;
    // Set only once the database exists, so a name that is not empty tells TearDown there is
    // something to drop.
    database_ = *name;
    db_ = Database::Open(server_.Superuser(database_));
  }
  void TearDown() override {
    // The pool goes before the database, because PostgreSQL refuses a plain DROP DATABASE while
    // other sessions are connected to it.
    db_.reset();
    if (!database_.empty()) {
      EXPECT_TRUE(server_.DropDatabase(database_));
    }
    trace_.reset();
  }

  std::string Trace() const { return trace_->Text(); }

  // For set-up statements that must succeed. The assertion returns from this helper only: the test
  // is marked as failed but goes on with its next line.
  void Exec(std::string_view sql, std::vector<Param> params = {}) {
    result::Result<std::int64_t> done = db_->Exec(sql, params, Here());
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().message;
  }

  // Declared first and so destroyed last: the trace file lies in this directory.
  std::optional<tempdir::TempDir> temp_;
  fs::path dir_;
  std::optional<tests::TraceCapture> trace_;
  tests::TestServer server_;
  std::string database_;
  std::shared_ptr<Database> db_;
};

TEST_F(PostgresTest, SessionsRunInUtcWithIsoDatesAndAStatementTimeOut) {
  // Two leases at once force two connections; both must carry the settings.
  result::Result<sql::Lease> first = db_->Acquire();
  result::Result<sql::Lease> second = db_->Acquire();
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_TRUE(second.has_value()) << second.error().message;
  for (sql::Lease* lease : {&*first, &*second}) {
    result::Result<Row> row = lease->QueryRow(
        "SELECT current_setting('TimeZone'), current_setting('DateStyle'), "
        "'2024-02-03 04:05:06.789+02'::timestamptz, current_setting('statement_timeout')",
        {}, Here());
    ASSERT_TRUE(row.has_value()) << row.error().message;
    EXPECT_EQ(row->Text(0), "UTC");
    EXPECT_EQ(row->Text(1), "ISO, MDY");
    // 04:05:06.789 at +02 is 02:05:06.789 in UTC. The +00 ending and the year-first form come from
    // the session's two settings.
    EXPECT_EQ(row->Text(2), "2024-02-03 02:05:06.789+00");
    // The default statement_timeout of 30000 ms; the server prints it in the largest unit that
    // divides it evenly.
    EXPECT_EQ(row->Text(3), "30s");
  }
}

TEST_F(PostgresTest, EachStatementTextIsPreparedOncePerConnection) {
  Exec("CREATE TABLE t (a text)");
  result::Result<sql::Lease> lease = db_->Acquire();
  ASSERT_TRUE(lease.has_value());
  // The session may have prepared texts already, such as the CREATE TABLE above when it is the
  // same one reused, so the counts below are relative to this.
  const std::size_t before = lease->PreparedStatements();
  for (int i = 0; i < 3; ++i) {
    std::vector<Param> params{Text("v" + std::to_string(i))};
    ASSERT_TRUE(lease->Exec("INSERT INTO t (a) VALUES (?)", params, Here()));
  }
  // Three inserts with different values share one text, so they add one prepared statement. The
  // SELECT below is a second text and brings the total to two.
  EXPECT_EQ(lease->PreparedStatements(), before + 1);
  result::Result<std::vector<Row>> rows = lease->Query("SELECT a FROM t ORDER BY a", {}, Here());
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(lease->PreparedStatements(), before + 2);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[2].Text(0), "v2");
}

TEST_F(PostgresTest, BindsAndReadsTypedValues) {
  Exec(
      "CREATE TABLE t (n bigint, i integer, s text, z text, b boolean, u uuid, f double "
      "precision)");
  // The values are chosen to expose mistakes: -4200000000 does not fit in 32 bits, and "it's ?"
  // holds both a quote and a question mark, which must reach the server as data and not be taken
  // for a string's end or a placeholder.
  result::Result<std::int64_t> inserted =
      db_->Exec("INSERT INTO t (n, i, s, z, b, u, f) VALUES (?, ?, ?, ?, ?, ?, ?)",
                std::vector{Int(-4200000000), Int(7), Text("it's ?"), Null(), Text("true"),
                            Text("0b9ba4a8-6d31-4bb4-a4d2-2a0fb8b29b7d"), Param{2.5, false}},
                Here());
  ASSERT_TRUE(inserted.has_value()) << inserted.error().message;
  EXPECT_EQ(*inserted, 1);
  result::Result<Row> row = db_->QueryRow("SELECT n, i, s, z, b, u, f FROM t WHERE s = ?",
                                          std::vector{Text("it's ?")}, Here());
  ASSERT_TRUE(row.has_value()) << row.error().message;
  EXPECT_EQ(row->Int(0), -4200000000);
  EXPECT_EQ(row->Int(1), 7);
  // The same column is read as a number and as text: a row converts on reading, whatever the
  // column's type.
  EXPECT_EQ(row->Text(1), "7");
  EXPECT_EQ(row->Text(2), "it's ?");
  EXPECT_TRUE(row->IsNull(3));
  EXPECT_FALSE(row->IsNull(2));
  // A boolean reads as 1 for true; other tests rely on this for functions that return a boolean.
  EXPECT_EQ(row->Int(4), 1);
  EXPECT_EQ(row->Text(5), "0b9ba4a8-6d31-4bb4-a4d2-2a0fb8b29b7d");
  EXPECT_EQ(row->Text(6), "2.5");
  // Statements that succeed in less than 200 ms leave nothing in the trace.
  EXPECT_TRUE(Trace().empty()) << Trace();
}

TEST_F(PostgresTest, ExecCountsChangedRows) {
  Exec("CREATE TABLE t (a integer)");
  for (int i = 0; i < 5; ++i) Exec("INSERT INTO t (a) VALUES (?)", {Int(i)});
  // The rows are 0 to 4. Those from 2 up, namely 2, 3 and 4, become 12, 13 and 14, so three are
  // counted.
  result::Result<std::int64_t> changed =
      db_->Exec("UPDATE t SET a = a + 10 WHERE a >= ?", std::vector{Int(2)}, Here());
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(*changed, 3);
  // The last argument caps the rows returned. In order the table now holds 0, 1, 12, 13, 14, so a
  // cap of 2 gives 0 and 1.
  result::Result<std::vector<Row>> two = db_->Query("SELECT a FROM t ORDER BY a", {}, Here(), 2);
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].Int(0), 1);
}

TEST_F(PostgresTest, NoRowIsNotFoundAndTracedInColour) {
  Exec("CREATE TABLE t (a text)");
  // Taken on a line of its own and passed in, so the test knows which line number the trace must
  // show.
  const std::source_location where = Here();
  result::Result<Row> row =
      db_->QueryRow("SELECT a FROM t WHERE a = ?", std::vector{Text("x")}, where);
  ASSERT_FALSE(row.has_value());
  EXPECT_EQ(row.error().code, result::Errc::kNotFound);
  EXPECT_EQ(row.error().message, "record not found");
  const std::string location = "pkg/postgres/postgres_test.cc:" + std::to_string(where.line());
  // Time stamp and duration change from run to run, so the normalised trace has <stamp> and <ms>
  // in their place. The rest must match to the byte, colour codes and the value put in for the
  // placeholder included.
  EXPECT_EQ(tests::NormaliseTrace(Trace()),
            "\r\n<stamp> \x1b[31;1m" + location +
                " \x1b[35;1mrecord not found\n\x1b[0m\x1b[33m[<ms>] \x1b[34;1m[rows:0]\x1b[0m "
                "SELECT a FROM t WHERE a = 'x'\n");
}

TEST_F(PostgresTest, SlowStatementTracedWithValuesInPlace) {
  // Sleeps 250 ms, which is over the 200 ms from which a statement is traced as slow even though
  // it succeeds.
  result::Result<Row> row =
      db_->QueryRow("SELECT pg_sleep(0.25), ?::text", std::vector{Text("slow")}, Here());
  ASSERT_TRUE(row.has_value()) << row.error().message;
  const std::string trace = tests::NormaliseTrace(Trace());
  EXPECT_NE(trace.find(" \x1b[33mSLOW SQL >= 200ms\n\x1b[0m\x1b[31;1m[<ms>] \x1b[33m[rows:1]"
                       "\x1b[35m SELECT pg_sleep(0.25), 'slow'::text\x1b[0m\n"),
            std::string::npos)
      << trace;
}

TEST_F(PostgresTest, FailedStatementTracedWithSecretsRedacted) {
  Exec("CREATE TABLE t (name text UNIQUE, password text)");
  // The same parameters are used twice. The first insert passes and leaves no trace; the second
  // breaks the UNIQUE on name, which forces the statement and its secret value through the tracing
  // code.
  std::vector<Param> params{Text("a"), SecretText("hunter2")};
  Exec("INSERT INTO t (name, password) VALUES (?, ?)", params);
  ASSERT_TRUE(Trace().empty());
  result::Result<std::int64_t> again =
      db_->Exec("INSERT INTO t (name, password) VALUES (?, ?)", params, Here());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, result::Errc::kAlreadyExists);
  // t_name_key is the name PostgreSQL itself gives a UNIQUE constraint on column name of table t.
  EXPECT_EQ(again.error().message, "duplicate key value violates unique constraint \"t_name_key\"");
  const std::string trace = Trace();
  EXPECT_NE(trace.find("duplicate key value violates unique constraint \"t_name_key\"\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(
      trace.find("[rows:0]\x1b[0m INSERT INTO t (name, password) VALUES ('a', '[redacted]')\n"),
      std::string::npos)
      << trace;
  // Searches the whole trace, not just the statement's line: the value must not slip out through
  // the error text either.
  EXPECT_EQ(trace.find("hunter2"), std::string::npos);
}

TEST_F(PostgresTest, TextWithANulByteIsRefusedNotCut) {
  using std::string_literals::operator""s;
  Exec("CREATE TABLE t (a text)");
  // The literal is split because a hex escape takes as many hex digits as follow: "\x00b" in one
  // piece would be the single character 0x0b. The s suffix keeps the length, so the string has
  // three characters with the NUL in the middle.
  result::Result<std::int64_t> done = db_->Exec("INSERT INTO t (a) VALUES (?)",
                                                std::vector{Text("a\x00"
                                                                 "b"s)},
                                                Here());
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().code, result::Errc::kInvalidArgument);
  // The trace writes the NUL as the four characters \x00, so the refused value can still be read
  // in full.
  EXPECT_NE(Trace().find("INSERT INTO t (a) VALUES ('a\\x00b')\n"), std::string::npos) << Trace();
  // The table must be empty. Had the text been passed on as a C string, a row with just "a" would
  // be here.
  result::Result<std::vector<Row>> rows = db_->Query("SELECT a FROM t", {}, Here());
  ASSERT_TRUE(rows.has_value());
  EXPECT_TRUE(rows->empty());
}

struct ErrorCase {
  std::string sql;
  result::Errc code;
};

// PostgresTest is a plain fixture, so the parameter comes in through WithParamInterface instead of
// TestWithParam.
class StatementErrorTest : public PostgresTest, public testing::WithParamInterface<ErrorCase> {};

// The row ('k', 'u') is what the cases collide with: 'k' takes the primary key and 'u' the unique
// column b. Table c exists for the foreign key case.
TEST_P(StatementErrorTest, MapsServerErrors) {
  Exec("CREATE TABLE t (a text PRIMARY KEY, b text NOT NULL UNIQUE)");
  Exec("CREATE TABLE c (a text REFERENCES t (a))");
  Exec("INSERT INTO t (a, b) VALUES ('k', 'u')");
  result::Result<std::int64_t> done = db_->Exec(GetParam().sql, {}, Here());
  ASSERT_FALSE(done.has_value()) << GetParam().sql;
  EXPECT_EQ(done.error().code, GetParam().code) << done.error().message;
  EXPECT_NE(Trace().find(done.error().message), std::string::npos);
}

// The first two cases conflict on the primary key and on the unique column; the next two break NOT
// NULL and the foreign key. "SELECT 1 WHERE 1 = ?" is run without parameters, so its placeholder
// has no value. The unknown table and the syntax error fall to the general code.
INSTANTIATE_TEST_SUITE_P(
    Errors, StatementErrorTest,
    testing::Values(
        ErrorCase{"INSERT INTO t (a, b) VALUES ('k', 'v')", result::Errc::kAlreadyExists},
        ErrorCase{"INSERT INTO t (a, b) VALUES ('j', 'u')", result::Errc::kAlreadyExists},
        ErrorCase{"INSERT INTO t (a, b) VALUES ('j', NULL)", result::Errc::kInvalidArgument},
        ErrorCase{"INSERT INTO c (a) VALUES ('nobody')", result::Errc::kInvalidArgument},
        ErrorCase{"INSERT INTO missing VALUES (1)", result::Errc::kInternal},
        ErrorCase{"SELECT 1 WHERE 1 = ?", result::Errc::kInvalidArgument},
        ErrorCase{"NOT SQL", result::Errc::kInternal}));

TEST_F(PostgresTest, TransactionCommitsOrRollsBack) {
  Exec("CREATE TABLE t (a text)");
  {
    result::Result<sql::Lease> lease = db_->Acquire();
    ASSERT_TRUE(lease.has_value());
    // Declared after the lease and so destroyed before it: the rollback at the end of the block
    // runs while the session is still held.
    result::Result<Transaction> tx = Transaction::Begin(*lease, Here());
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(lease->Exec("INSERT INTO t (a) VALUES ('dropped')", {}, Here()));
  }  // not committed
  {
    result::Result<sql::Lease> lease = db_->Acquire();
    ASSERT_TRUE(lease.has_value());
    result::Result<Transaction> tx = Transaction::Begin(*lease, Here());
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(lease->Exec("INSERT INTO t (a) VALUES ('kept')", {}, Here()));
    ASSERT_TRUE(tx->Commit());
  }
  result::Result<std::vector<Row>> rows = db_->Query("SELECT a FROM t", {}, Here());
  ASSERT_TRUE(rows.has_value());
  // One row, not two: the insert of the first block went with its transaction.
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Text(0), "kept");
}

TEST_F(PostgresTest, CommitOfAFailedTransactionIsAnError) {
  Exec("CREATE TABLE t (a text UNIQUE)");
  Exec("INSERT INTO t (a) VALUES ('x')");
  result::Result<sql::Lease> lease = db_->Acquire();
  ASSERT_TRUE(lease.has_value());
  {
    result::Result<Transaction> tx = Transaction::Begin(*lease, Here());
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(lease->Exec("INSERT INTO t (a) VALUES ('y')", {}, Here()));
    // The duplicate key puts the server's transaction into the failed state, which also dooms the
    // 'y' inserted before it.
    ASSERT_FALSE(lease->Exec("INSERT INTO t (a) VALUES ('x')", {}, Here()));
    // PostgreSQL does not answer this COMMIT with an error: it rolls back and reports ROLLBACK as
    // the command done. Commit has to notice that, or the caller would believe 'y' was stored.
    result::Status committed = tx->Commit();
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error().code, result::Errc::kInternal);
  }
  // The connection is usable again and nothing of the transaction stayed.
  result::Result<std::vector<Row>> rows = lease->Query("SELECT a FROM t", {}, Here());
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Text(0), "x");
}

// One way for a session to fail to open. Empty fields keep the working setting, so each case below
// breaks a single thing and its code can be put down to that.
struct RefusalCase {
  // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
  std::string name;
  std::string user;      // empty: the superuser
  std::string password;  // empty: the right one
  std::string database;  // empty: the test's own
  bool missing_socket = false;
  result::Errc code;
};

class ConnectionFailureTest : public PostgresTest,
                              public testing::WithParamInterface<RefusalCase> {};

TEST_P(ConnectionFailureTest, IsNotedWithoutThePasswordAndClassified) {
  const RefusalCase& c = GetParam();
  ConnectionSettings settings = server_.Superuser(c.database.empty() ? database_ : c.database);
  if (!c.user.empty()) settings.user = c.user;
  if (!c.password.empty()) settings.password = c.password;
  // A path in the test's own directory that was never created, so no socket can be found there and
  // no server answers.
  if (c.missing_socket) settings.host = (dir_ / "nothing-here").string();
  std::shared_ptr<Database> db = Database::Open(settings);
  const std::source_location where = Here();
  result::Result<std::int64_t> done = db->Exec("SELECT 1", {}, where);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().code, c.code) << done.error().message;
  const std::string trace = Trace();
  EXPECT_NE(trace.find("\x1b[35mpkg/postgres/postgres_test.cc:" + std::to_string(where.line()) +
                       "\n\x1b[0m\x1b[31m[error] \x1b[0mfailed to initialize database, got error " +
                       done.error().message + "\n"),
            std::string::npos)
      << trace;
  // The statement is traced too, with a dash for the row count since it never ran.
  EXPECT_NE(trace.find("[rows:-]\x1b[0m SELECT 1\n"), std::string::npos) << trace;
  // Looks for the password actually used, right or wrong. It must not be empty, as an empty string
  // is found in any text.
  EXPECT_EQ(trace.find(settings.password), std::string::npos) << trace;
}

INSTANTIATE_TEST_SUITE_P(Failures, ConnectionFailureTest,
                         testing::Values(RefusalCase{"WrongPassword", "", "wrong-password-9f3", "",
                                                     false, result::Errc::kUnauthenticated},
                                         RefusalCase{"UnknownUser", "nobody_here", "", "", false,
                                                     result::Errc::kUnauthenticated},
                                         RefusalCase{"UnknownDatabase", "", "", "no_such_database",
                                                     false, result::Errc::kUnauthenticated},
                                         RefusalCase{"NoServer", "", "", "", true,
                                                     result::Errc::kUnavailable}),
                         [](const testing::TestParamInfo<RefusalCase>& p) { return p.param.name; });

// The server-side process of a lease's session.
std::int64_t BackendOf(sql::Lease& lease) {
  // Process numbers are positive, so -1 can stand for a failed query; the callers' checks must
  // allow for it.
  result::Result<Row> row = lease.QueryRow("SELECT pg_backend_pid()", {}, Here());
  return row ? row->Int(0) : -1;
}

TEST_F(PostgresTest, LostIdleSessionsCostNoRequest) {
  Exec("CREATE TABLE t (a text)");
  std::vector<std::int64_t> backends;
  {
    // Two sessions in the idle set.
    result::Result<sql::Lease> first = db_->Acquire();
    // Taken while the first lease is still held, so it cannot share that session. Both go back to
    // the pool at the end of the block.
    result::Result<sql::Lease> second = db_->Acquire();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    backends = {BackendOf(*first), BackendOf(*second)};
  }
  // A pool of its own, so that ending the sessions does not use, and thereby discover as lost,
  // those idle in db_.
  std::shared_ptr<Database> admin = Database::Open(server_.Superuser("postgres"));
  for (std::int64_t backend : backends) {
    ASSERT_GT(backend, 0);
    // With a timeout in milliseconds the function waits for the process to end and returns true
    // once it has, so both sessions are really gone before db_ is used again. The cast fits the
    // parameter to the function's integer argument.
    result::Result<Row> ended = admin->QueryRow("SELECT pg_terminate_backend(?::integer, 10000)",
                                                std::vector{Int(backend)}, Here());
    ASSERT_TRUE(ended.has_value()) << ended.error().message;
    EXPECT_EQ(ended->Int(0), 1);
  }
  // The first statement on a kept session that turns out lost runs again on a new one; the
  // other idle session goes with the first.
  result::Result<std::vector<Row>> lost = db_->Query("SELECT a FROM t", {}, Here());
  ASSERT_TRUE(lost.has_value()) << lost.error().message;
  EXPECT_THAT(Trace(), testing::HasSubstr("statement run again"));
  // A write after the recovery: the new session is kept and works for later statements.
  result::Result<std::int64_t> next = db_->Exec("INSERT INTO t (a) VALUES ('after')", {}, Here());
  ASSERT_TRUE(next.has_value()) << next.error().message;
  result::Result<Row> row = db_->QueryRow("SELECT a FROM t", {}, Here());
  ASSERT_TRUE(row.has_value()) << row.error().message;
  EXPECT_EQ(row->Text(0), "after");
}

TEST_F(PostgresTest, ServerRestartFailsRequestsDuringItAndNotAfter) {
  Exec("CREATE TABLE t (a text)");
  ASSERT_TRUE(db_->Exec("INSERT INTO t (a) VALUES ('before')", {}, Here()));
  ASSERT_TRUE(server_.Stop());
  // The earlier statements may have left an idle session, now dead, for this query to find; the
  // next one shows that the failure stays the same when asked again.
  result::Result<std::vector<Row>> during = db_->Query("SELECT a FROM t", {}, Here());
  result::Result<std::vector<Row>> still = db_->Query("SELECT a FROM t", {}, Here());
  // Started again before any result is checked, since a failed assertion would otherwise leave the
  // server down for TearDown and the tests that follow.
  const bool started = server_.Start().has_value();
  ASSERT_TRUE(started);
  for (const auto* failed : {&during, &still}) {
    ASSERT_FALSE(failed->has_value());
    EXPECT_EQ(failed->error().code, result::Errc::kUnavailable) << failed->error().message;
  }
  result::Result<std::vector<Row>> after = db_->Query("SELECT a FROM t", {}, Here());
  ASSERT_TRUE(after.has_value()) << after.error().message;
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ((*after)[0].Text(0), "before");
}

TEST_F(PostgresTest, SessionOnAReadOnlyServerIsDroppedAndTheRefusedWriteRunsAgain) {
  Exec("CREATE TABLE t (a text)");
  {
    // A session made read-only, as a fenced primary's are, kept idle.
    result::Result<sql::Lease> lease = db_->Acquire();
    ASSERT_TRUE(lease.has_value());
    ASSERT_TRUE(lease->Exec("SET default_transaction_read_only = on", {}, Here()));
  }
  result::Result<sql::Lease> lease = db_->Acquire();
  ASSERT_TRUE(lease.has_value());
  const std::int64_t fenced = BackendOf(*lease);  // its first statement, a read, works there
  // The idle session refuses this write as read-only. Outside a transaction nothing depends on
  // that session, so it is dropped and the insert runs on a new one, whose default is writable.
  result::Result<std::int64_t> written =
      lease->Exec("INSERT INTO t (a) VALUES ('written')", {}, Here());
  ASSERT_TRUE(written.has_value()) << written.error().message;
  // A different server process shows that the lease was given a new session underneath.
  EXPECT_NE(BackendOf(*lease), fenced);
  // In a transaction the refusal is the transaction's: it may have read from that server.
  ASSERT_TRUE(lease->Exec("SET default_transaction_read_only = on", {}, Here()));
  {
    result::Result<Transaction> tx = Transaction::Begin(*lease, Here());
    ASSERT_TRUE(tx.has_value());
    result::Result<std::int64_t> refused =
        lease->Exec("INSERT INTO t (a) VALUES ('refused')", {}, Here());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, result::Errc::kUnavailable) << refused.error().message;
  }
  // The error ends the transaction, and the session is marked lost as well, so it will not be lent
  // again.
  EXPECT_TRUE(lease->connection().Lost());
  result::Result<std::vector<Row>> rows = db_->Query("SELECT a FROM t", {}, Here());
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Text(0), "written");
}

TEST_F(PostgresTest, OnlyAWritableServerIsConnectedTo) {
  std::shared_ptr<Database> admin = Database::Open(server_.Superuser("postgres"));
  // A database's default applies to sessions that start after the change, which is why the pool
  // under test is opened afterwards.
  ASSERT_TRUE(admin->Exec("ALTER DATABASE " + database_ + " SET default_transaction_read_only = on",
                          {}, Here()));
  std::shared_ptr<Database> fenced = Database::Open(server_.Superuser(database_));
  // Acquire itself must fail: a read-only server is turned down while connecting, not at the first
  // write.
  result::Result<sql::Lease> lease = fenced->Acquire();
  ASSERT_FALSE(lease.has_value());
  // Not a refusal of the credentials: the server may be promoted or unfenced any moment.
  EXPECT_EQ(lease.error().code, result::Errc::kUnavailable) << lease.error().message;
  EXPECT_THAT(lease.error().message, testing::HasSubstr("read-only"));
}

TEST_F(PostgresTest, ThroughATransactionPoolerEachTransactionSetsWhatItNeeds) {
  std::shared_ptr<Database> admin = Database::Open(server_.Superuser("postgres"));
  // The server's own default, which a pooled session starts with.
  ASSERT_TRUE(
      admin->Exec("ALTER DATABASE " + database_ + " SET timezone = 'Asia/Tokyo'", {}, Here()));
  ConnectionSettings settings = server_.Superuser(database_);
  settings.transaction_pooler = true;
  // Unlike the default of 30 s, so the check cannot pass by accident. As it is not a whole number
  // of seconds, the server prints it as 4500ms.
  settings.statement_timeout = std::chrono::milliseconds(4500);
  std::shared_ptr<Database> pooled = Database::Open(settings);
  result::Result<sql::Lease> lease = pooled->Acquire();
  ASSERT_TRUE(lease.has_value()) << lease.error().message;
  constexpr std::string_view kSettings =
      "SELECT current_setting('TimeZone'), current_setting('DateStyle'), "
      "'2024-02-03 04:05:06.789+02'::timestamptz, "
      "(SELECT count(*) FROM pg_prepared_statements), current_setting('statement_timeout')";
  // Run once outside and once inside a transaction; the trace label tells which of the two failed.
  // A failed assertion leaves only the lambda.
  auto expect_settings = [&](const char* where) {
    SCOPED_TRACE(where);
    result::Result<Row> row = lease->QueryRow(kSettings, {}, Here());
    ASSERT_TRUE(row.has_value()) << row.error().message;
    EXPECT_EQ(row->Text(0), "UTC");
    EXPECT_EQ(row->Text(1), "ISO, MDY");
    EXPECT_EQ(row->Text(2), "2024-02-03 02:05:06.789+00");
    EXPECT_EQ(row->Int(3), 0);  // nothing prepared under a name
    EXPECT_EQ(row->Text(4), "4500ms");
  };
  expect_settings("a statement of its own");
  {
    result::Result<Transaction> tx = Transaction::Begin(*lease, Here());
    ASSERT_TRUE(tx.has_value()) << tx.error().message;
    expect_settings("in a transaction");
    ASSERT_TRUE(tx->Commit());
  }
  EXPECT_EQ(lease->PreparedStatements(), 0u);
  // Each statement of its own was a transaction, committed.
  ASSERT_TRUE(lease->Exec("CREATE TABLE t (a text)", {}, Here()));
  ASSERT_TRUE(lease->Exec("INSERT INTO t (a) VALUES ('kept')", {}, Here()));
  EXPECT_FALSE(lease->connection().InTransaction());
  // Read through db_, which uses another session and so sees the row only if the insert was
  // committed.
  result::Result<std::vector<Row>> rows = db_->Query("SELECT a FROM t", {}, Here());
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
}

TEST_F(PostgresTest, ConcurrentTransactionsLoseNoUpdate) {
  Exec("CREATE TABLE counter (n integer)");
  Exec("INSERT INTO counter (n) VALUES (0)");
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        result::Result<sql::Lease> lease = db_->Acquire();
        if (!lease) {
          ++failures;
          continue;
        }
        result::Result<Transaction> tx = Transaction::Begin(*lease, Here());
        // FOR UPDATE locks the row until the transaction ends, so the next thread waits and then
        // reads the new value. Without it two threads could both read 5 and both write 6, losing
        // one update. If Begin failed, its error is passed on as the row's.
        result::Result<Row> row =
            tx ? lease->QueryRow("SELECT n FROM counter FOR UPDATE", {}, Here())
               : result::Result<Row>(tx.error());
        // Each step runs only if the one before it succeeded. When one fails, Commit is skipped
        // and the transaction is rolled back as the round ends, before its lease is returned.
        const bool done =
            row &&
            lease->Exec("UPDATE counter SET n = ?", std::vector{Int(row->Int(0) + 1)}, Here()) &&
            tx->Commit();
        if (!done) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  result::Result<Row> row = db_->QueryRow("SELECT n FROM counter", {}, Here());
  ASSERT_TRUE(row.has_value());
  // 8 threads of 20 rounds each add one per round, so the counter must end at 160.
  EXPECT_EQ(row->Int(0), kThreads * kRounds);
}

}  // namespace
}  // namespace pixvale::postgres
