/*
 * Exercises Database against real files in a temporary directory made for each test. Statements go
 * through the fixture's pool or through leases taken from it, and what is traced is read back from
 * a captured file, with stamps and durations normalised where the whole text is compared. Tests
 * that need a lock held elsewhere open a second Database on the same path: it has its own
 * WriterTurn, so the two meet only at the engine's file lock. Waiting is checked through a fake
 * clock or an immediate refusal, so no test sits out the busy timeout.
 */
#include "pkg/sqlite/sqlite.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/tempdir/tempdir.h"
#include "tests/support/result_matchers.h"
#include "tests/support/trace_capture.h"
#include "tests/support/trace_form.h"

namespace pixvale::sqlite {
namespace {

using ::pixvale::result::HasErrc;
using ::pixvale::result::IsOk;
using sql::Int;
using sql::Null;
using sql::Param;
using sql::Row;
using sql::SecretText;
using sql::Text;
using sql::TraceNote;
using sql::Transaction;

namespace fs = std::filesystem;
using namespace std::string_literals;

// Gives each test its own directory, trace file and Database. Database::Open touches no file, so a
// test starts without a test.db. temp_ is declared first and therefore destroyed last, after
// everything that uses the directory.
class SqliteTest : public testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("pixvale-sqlite");
    // A fatal failure in SetUp makes GoogleTest skip the test body but still run TearDown, which
    // copes with members never set: resetting an empty pointer or optional does nothing.
    ASSERT_FALSE(temp_->path().empty()) << temp_->why();
    dir_ = temp_->path();
    trace_.emplace((dir_ / "trace.txt").string());
    ASSERT_TRUE(trace_->ok());
    db_ = Database::Open((dir_ / "test.db").string());
  }
  void TearDown() override {
    // The database goes before the capture, so the capture is still in place while the Database is
    // destroyed.
    db_.reset();
    trace_.reset();
  }

  std::string Trace() const { return trace_->Text(); }

  // The location passed on is that of this helper, not of its caller, so tests that check a traced
  // line call the pool directly with their own `where`. A failed assertion here returns from the
  // helper only; the test goes on.
  void Exec(std::string_view sql, std::vector<Param> params = {}) {
    result::Result<std::int64_t> done = db_->Exec(sql, params, std::source_location::current());
    ASSERT_THAT(done, IsOk()) << sql;
  }

  std::optional<tempdir::TempDir> temp_;
  fs::path dir_;
  std::optional<tests::TraceCapture> trace_;
  std::shared_ptr<Database> db_;
};

TEST_F(SqliteTest, NothingIsOpenedUntilTheFirstStatement) {
  // SetUp has already called Database::Open, so the absent file shows that making the pool opens
  // no connection.
  EXPECT_FALSE(fs::exists(dir_ / "test.db"));
  Exec("CREATE TABLE t (a text)");
  EXPECT_TRUE(fs::exists(dir_ / "test.db"));
}

TEST_F(SqliteTest, NewFilesAreForTheOwnerAloneAndExistingOnesKeepTheirMode) {
  // A umask that would leave a new file readable by everyone.
  const mode_t previous = ::umask(022);
  Exec("CREATE TABLE t (a text)");
  // Write-ahead logging adds the -wal and -shm files. SQLite removes them when the last connection
  // closes, so they are checked while db_ still keeps its connection.
  Exec("PRAGMA journal_mode=WAL");
  Exec("INSERT INTO t VALUES ('x')");
  for (const char* name : {"test.db", "test.db-wal", "test.db-shm"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::exists(dir_ / name));
    EXPECT_EQ(fs::status(dir_ / name).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  db_.reset();
  const fs::path shared = dir_ / "shared.db";
  // close(-1) fails, so this one assertion also covers a failed open.
  ASSERT_EQ(::close(::open(shared.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
  // The mode given to open is cut down by the umask; chmod is not, so the file is 0644 whatever
  // the umask.
  ASSERT_EQ(::chmod(shared.c_str(), 0644), 0);
  std::shared_ptr<Database> other = Database::Open(shared.string());
  ASSERT_THAT(other->Exec("CREATE TABLE t (a text)", {}, std::source_location::current()), IsOk());
  other.reset();
  ::umask(previous);
  EXPECT_EQ(fs::status(shared).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

struct PragmaCase {
  std::string pragma;
  std::string value;
};

class ConnectionSettingsTest : public SqliteTest, public testing::WithParamInterface<PragmaCase> {};

TEST_P(ConnectionSettingsTest, EveryConnectionHasTheSettings) {
  // Two leases at once force two connections; both must carry the settings.
  result::Result<sql::Lease> first = db_->Acquire();
  result::Result<sql::Lease> second = db_->Acquire();
  ASSERT_THAT(first, IsOk());
  ASSERT_THAT(second, IsOk());
  for (sql::Lease* lease : {&*first, &*second}) {
    result::Result<Row> row =
        lease->QueryRow("PRAGMA " + GetParam().pragma, {}, std::source_location::current());
    ASSERT_THAT(row, IsOk());
    EXPECT_EQ(row->Text(0), GetParam().value) << GetParam().pragma;
  }
}

// connection.h sets the locking mode, synchronous and the busy timeout; "delete" and "0" are
// SQLite's own defaults for the journal and for foreign key enforcement.
INSTANTIATE_TEST_SUITE_P(Pragmas, ConnectionSettingsTest,
                         testing::Values(PragmaCase{"locking_mode", "normal"},
                                         PragmaCase{"synchronous", "1"},
                                         PragmaCase{"journal_mode", "delete"},
                                         PragmaCase{"foreign_keys", "0"},
                                         PragmaCase{"busy_timeout", "5000"}));

TEST_F(SqliteTest, EachStatementTextIsPreparedOncePerConnection) {
  Exec("CREATE TABLE t (a text)");
  result::Result<sql::Lease> lease = db_->Acquire();
  ASSERT_THAT(lease, IsOk());
  // The pooled connection may already hold the CREATE TABLE statement from Exec, so the test
  // compares differences and not absolute counts.
  const std::size_t before = lease->PreparedStatements();
  for (int i = 0; i < 3; ++i) {
    // The value changes each round while the text stays the same: statements are kept by text, so
    // three runs add one.
    std::vector<Param> params{Text("v" + std::to_string(i))};
    ASSERT_TRUE(
        lease->Exec("INSERT INTO t (a) VALUES (?)", params, std::source_location::current()));
  }
  EXPECT_EQ(lease->PreparedStatements(), before + 1);
  ASSERT_TRUE(lease->Query("SELECT a FROM t", {}, std::source_location::current()));
  EXPECT_EQ(lease->PreparedStatements(), before + 2);
}

TEST_F(SqliteTest, BindsAndReadsTypedValues) {
  Exec("CREATE TABLE t (n integer, s text, z text)");
  // The quote in the value would end the literal early if values were pasted into the statement
  // instead of bound.
  Exec("INSERT INTO t (n, s, z) VALUES (?, ?, ?)", {Int(-42), Text("it's"), Null()});
  result::Result<Row> row =
      db_->QueryRow("SELECT n, s, z FROM t WHERE s = ?", std::vector{Text("it's")},
                    std::source_location::current());
  ASSERT_THAT(row, IsOk());
  EXPECT_EQ(row->Int(0), -42);
  EXPECT_EQ(row->Text(1), "it's");
  EXPECT_TRUE(row->IsNull(2));
  EXPECT_FALSE(row->IsNull(1));
  // An integer column can be read as text too, in its decimal form.
  EXPECT_EQ(row->Text(0), "-42");
}

TEST_F(SqliteTest, QueryHonoursRowLimit) {
  Exec("CREATE TABLE t (a integer)");
  for (int i = 0; i < 5; ++i) Exec("INSERT INTO t (a) VALUES (?)", {Int(i)});
  result::Result<std::vector<Row>> all =
      db_->Query("SELECT a FROM t ORDER BY a", {}, std::source_location::current());
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(all->size(), 5u);
  result::Result<std::vector<Row>> two =
      db_->Query("SELECT a FROM t ORDER BY a", {}, std::source_location::current(), 2);
  ASSERT_THAT(two, IsOk());
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].Int(0), 1);
  // Quick statements that succeed leave no trace, and neither does stopping at the limit with
  // three of the five rows unread.
  EXPECT_TRUE(Trace().empty());
}

TEST_F(SqliteTest, NoRowIsNotFoundAndTracedInColour) {
  Exec("CREATE TABLE t (a text)");
  // Taken once and passed on, so that the line expected in the trace is this one and not the line
  // of the call.
  const std::source_location where = std::source_location::current();
  result::Result<Row> row =
      db_->QueryRow("SELECT a FROM t WHERE a = ?", std::vector{Text("x")}, where);
  ASSERT_THAT(row, HasErrc(result::Errc::kNotFound));
  EXPECT_EQ(row.error().message, "record not found");

  const std::string location = "pkg/sqlite/sqlite_test.cc:" + std::to_string(where.line());
  // A missing row is traced like an error, with rows:0 and the bound value quoted in place of its
  // question mark.
  EXPECT_EQ(tests::NormaliseTrace(Trace()),
            "\r\n<stamp> \x1b[31;1m" + location +
                " \x1b[35;1mrecord not found\n\x1b[0m\x1b[33m[<ms>] \x1b[34;1m[rows:0]\x1b[0m "
                "SELECT a FROM t WHERE a = 'x'\n");
}

TEST_F(SqliteTest, FailedStatementTracedWithSecretsRedacted) {
  Exec("CREATE TABLE t (name text UNIQUE, password text)");
  Exec("INSERT INTO t (name, password) VALUES (?, ?)", {Text("a"), SecretText("hunter2")});
  // With nothing traced so far, whatever is found below comes from the second insert.
  ASSERT_TRUE(Trace().empty());
  // The same name again breaks the UNIQUE constraint on name. The secret is bound as before, but
  // the trace must show a placeholder for it.
  std::vector<Param> params{Text("a"), SecretText("hunter2")};
  result::Result<std::int64_t> again = db_->Exec("INSERT INTO t (name, password) VALUES (?, ?)",
                                                 params, std::source_location::current());
  ASSERT_THAT(again, HasErrc(result::Errc::kAlreadyExists));
  EXPECT_EQ(again.error().message, "UNIQUE constraint failed: t.name");
  const std::string trace = Trace();
  EXPECT_NE(trace.find("UNIQUE constraint failed: t.name\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("INSERT INTO t (name, password) VALUES ('a', '[redacted]')\n"),
            std::string::npos)
      << trace;
  // Searches the whole trace, so the secret may not turn up outside the statement either.
  EXPECT_EQ(trace.find("hunter2"), std::string::npos);
}

// A client's bytes in a bound value must not drive the terminal that shows the trace; the
// statement's own text and the other characters of values stay as they are.
TEST_F(SqliteTest, ControlCharactersOfValuesAreTracedEscaped) {
  Exec("CREATE TABLE t (name text UNIQUE, note text)");
  // The s suffix keeps the literal's length, so the NUL inside does not cut the value short. The
  // bytes c2 9b are the UTF-8 form of the control character U+009B. The second value holds what
  // must pass unchanged: an accented letter, quotes, a backslash and a lone ff byte that is not
  // valid UTF-8.
  std::vector<Param> params{Text("a\x1b[2J\a\r\nb\x7f\xc2\x9b\x00z"s),
                            Text("caf\xc3\xa9 \"q\" \\ \xff")};
  Exec("INSERT INTO t (name, note) VALUES (?, ?)", params);
  // Repeating the name makes the insert fail, which gets its values traced. The newline in the
  // statement's own text must come out raw, while the one in the value is escaped.
  result::Result<std::int64_t> again = db_->Exec("INSERT INTO t (name, note)\nVALUES (?, ?)",
                                                 params, std::source_location::current());
  ASSERT_FALSE(again.has_value());
  const std::string trace = Trace();
  EXPECT_NE(trace.find("\x1b[0m INSERT INTO t (name, note)\nVALUES ('a\\x1b[2J\\a\\r\\nb\\x7f"
                       "\\u009b\\x00z', 'caf\xc3\xa9 \"q\" \\ \xff')\n"),
            std::string::npos)
      << trace;
  // The values as stored are untouched.
  result::Result<Row> row =
      db_->QueryRow("SELECT name FROM t", {}, std::source_location::current());
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->Text(0), "a\x1b[2J\a\r\nb\x7f\xc2\x9b\x00z"s);
}

// A statement run against a table that already holds the row ('k', 'u'), and the code its failure
// must map to.
struct ErrorCase {
  std::string sql;
  result::Errc code;
};

class StatementErrorTest : public SqliteTest, public testing::WithParamInterface<ErrorCase> {};

TEST_P(StatementErrorTest, MapsEngineErrors) {
  Exec("CREATE TABLE t (a text PRIMARY KEY, b text NOT NULL UNIQUE)");
  Exec("INSERT INTO t (a, b) VALUES ('k', 'u')");
  result::Result<std::int64_t> done =
      db_->Exec(GetParam().sql, {}, std::source_location::current());
  ASSERT_THAT(done, HasErrc(GetParam().code)) << GetParam().sql;
  EXPECT_NE(Trace().find(done.error().message), std::string::npos);
}

// The first two collide on the primary key and on the UNIQUE column, the two constraint codes that
// CodeFor turns into kAlreadyExists. NOT NULL is another constraint, hence kInvalidArgument. A
// missing table and a syntax error are both SQLite's generic error and fall to kInternal.
INSTANTIATE_TEST_SUITE_P(
    Errors, StatementErrorTest,
    testing::Values(
        ErrorCase{"INSERT INTO t (a, b) VALUES ('k', 'v')", result::Errc::kAlreadyExists},
        ErrorCase{"INSERT INTO t (a, b) VALUES ('j', 'u')", result::Errc::kAlreadyExists},
        ErrorCase{"INSERT INTO t (a, b) VALUES ('j', NULL)", result::Errc::kInvalidArgument},
        ErrorCase{"INSERT INTO missing VALUES (1)", result::Errc::kInternal},
        ErrorCase{"NOT SQL", result::Errc::kInternal}));

TEST_F(SqliteTest, TransactionCommitsOrRollsBack) {
  Exec("CREATE TABLE t (a text)");
  {
    result::Result<sql::Lease> lease = db_->Acquire();
    ASSERT_THAT(lease, IsOk());
    // Declared after the lease, the transaction is destroyed first, so it rolls back while its
    // connection is still leased.
    result::Result<Transaction> tx = Transaction::Begin(*lease, std::source_location::current());
    ASSERT_THAT(tx, IsOk());
    ASSERT_TRUE(
        lease->Exec("INSERT INTO t (a) VALUES ('dropped')", {}, std::source_location::current()));
  }  // not committed
  {
    result::Result<sql::Lease> lease = db_->Acquire();
    ASSERT_THAT(lease, IsOk());
    // This Begin also shows that the abandoned transaction gave up its turn; otherwise the same
    // thread would be refused as nested.
    result::Result<Transaction> tx = Transaction::Begin(*lease, std::source_location::current());
    ASSERT_THAT(tx, IsOk());
    ASSERT_TRUE(
        lease->Exec("INSERT INTO t (a) VALUES ('kept')", {}, std::source_location::current()));
    ASSERT_TRUE(tx->Commit());
  }
  result::Result<std::vector<Row>> rows =
      db_->Query("SELECT a FROM t", {}, std::source_location::current());
  ASSERT_THAT(rows, IsOk());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Text(0), "kept");
}

// The writer lock is not re-entrant: a second Begin on the thread that holds it would wait for
// itself. It is refused, on a second connection as on the same one, and the first goes on.
TEST_F(SqliteTest, SecondTransactionOfOneThreadIsRefused) {
  Exec("CREATE TABLE t (a text)");
  result::Result<sql::Lease> first = db_->Acquire();
  result::Result<sql::Lease> second = db_->Acquire();
  ASSERT_TRUE(first.has_value() && second.has_value());
  result::Result<Transaction> open = Transaction::Begin(*first, std::source_location::current());
  ASSERT_TRUE(open.has_value()) << open.error().message;
  // The refusal goes by thread, not by connection: second has no transaction of its own, while
  // first is the one that has it.
  for (sql::Lease* lease : {&*second, &*first}) {
    const std::source_location where = std::source_location::current();
    result::Result<Transaction> nested = Transaction::Begin(*lease, where);
    ASSERT_FALSE(nested.has_value());
    EXPECT_EQ(nested.error().code, result::Errc::kInternal);
    EXPECT_EQ(nested.error().message, kNestedTransaction);
    EXPECT_NE(Trace().find(":" + std::to_string(where.line()) + "\n\x1b[0m\x1b[31m[error] \x1b[0m" +
                           std::string(kNestedTransaction)),
              std::string::npos)
        << Trace();
  }
  ASSERT_TRUE(
      first->Exec("INSERT INTO t (a) VALUES ('kept')", {}, std::source_location::current()));
  // Commit itself gives up the turn: `open` is still in scope when the next Begin succeeds.
  ASSERT_TRUE(open->Commit());
  // Once the first has ended, the thread may begin again.
  result::Result<Transaction> again = Transaction::Begin(*second, std::source_location::current());
  ASSERT_TRUE(again.has_value()) << again.error().message;
  ASSERT_TRUE(again->Commit());
  result::Result<Row> row =
      db_->QueryRow("SELECT count(*) FROM t", {}, std::source_location::current());
  ASSERT_TRUE(row.has_value());
  // One row means the refused begins neither rolled back nor replaced the first transaction.
  EXPECT_EQ(row->Int(0), 1);
}

// Counting to five million takes far longer than the threshold on any machine.
TEST_F(SqliteTest, SlowStatementIsTracedWithItsValues) {
  const std::source_location where = std::source_location::current();
  result::Result<Row> row = db_->QueryRow(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ?) "
      "SELECT count(*) FROM c",
      std::vector<Param>{Int(5000000)}, where);
  ASSERT_TRUE(row.has_value()) << row.error().message;
  // The statement succeeds and is traced for its duration alone. The bound 5000000 stands in place
  // of the question mark, and rows:1 is the single row of the count.
  EXPECT_EQ(tests::NormaliseTrace(Trace()),
            "\r\n<stamp> \x1b[32mpkg/sqlite/sqlite_test.cc:" + std::to_string(where.line()) +
                " \x1b[33mSLOW SQL >= 200ms\n\x1b[0m\x1b[31;1m[<ms>] \x1b[33m[rows:1]\x1b[35m WITH "
                "RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000000) "
                "SELECT count(*) FROM c\x1b[0m\n");
}

// The fake clock's reading in milliseconds. The start value does not matter, since only
// differences count; being atomic, it may be advanced while another thread reads it.
std::atomic<std::int64_t> fake_ms{1000000};

std::chrono::steady_clock::time_point FakeNow() {
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(fake_ms.load()));
}

// A write's statements share one budget from Begin: each gives the engine's busy handler only
// what is left of it, and a statement after the transaction a whole one again.
TEST_F(SqliteTest, EachStatementOfAWriteWaitsOnlyForWhatIsLeftOfItsBudget) {
  // Hands back the clock it replaces, which the end of the test restores for later tests in the
  // same process.
  const ClockForTest previous = SetClockForTest(&FakeNow);
  Exec("CREATE TABLE t (a text)");
  std::shared_ptr<Database> other = Database::Open(db_->path());
  {
    result::Result<sql::Lease> lease = db_->Acquire();
    ASSERT_TRUE(lease.has_value());
    EXPECT_EQ(BusyTimeoutMsForTest(*lease), 5000);
    result::Result<Transaction> tx = Transaction::Begin(*lease, std::source_location::current());
    ASSERT_TRUE(tx.has_value()) << tx.error().message;
    // How far the clock moves before an insert, and the busy timeout the engine must have been
    // given for that insert.
    struct Step {
      std::int64_t advance_ms;
      int left_ms;
    };
    // Counting down from 5000: less 1234 leaves 3766, less 3000 leaves 766, less 765 leaves 1, and
    // one more leaves 0. A further minute stays at 0 instead of going negative. The inserts still
    // succeed with nothing left, because nobody else holds the file.
    for (const Step step :
         {Step{1234, 3766}, Step{3000, 766}, Step{765, 1}, Step{1, 0}, Step{60000, 0}}) {
      fake_ms += step.advance_ms;
      ASSERT_TRUE(
          lease->Exec("INSERT INTO t (a) VALUES ('x')", {}, std::source_location::current()));
      EXPECT_EQ(BusyTimeoutMsForTest(*lease), step.left_ms) << step.advance_ms;
    }
    ASSERT_TRUE(tx->Commit());
    EXPECT_EQ(BusyTimeoutMsForTest(*lease), 5000);

    // With the budget spent, a lock held elsewhere is the busy error at once.
    result::Result<sql::Lease> holder = other->Acquire();
    ASSERT_TRUE(holder.has_value());
    // Sent as a plain statement, it locks the file without going through Transaction. The other
    // Database has its own turn, so the Begin below does not queue behind it.
    ASSERT_TRUE(holder->Exec("BEGIN EXCLUSIVE", {}, std::source_location::current()));
    // Begin succeeds although the file is locked; the lock is first needed by the insert.
    result::Result<Transaction> late = Transaction::Begin(*lease, std::source_location::current());
    ASSERT_TRUE(late.has_value()) << late.error().message;
    // Spends the new budget exactly, so the insert gets a timeout of 0 and fails without waiting.
    fake_ms += 5000;
    result::Result<std::int64_t> refused =
        lease->Exec("INSERT INTO t (a) VALUES ('y')", {}, std::source_location::current());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, result::Errc::kUnavailable);
    EXPECT_EQ(refused.error().message, "database is locked");
    // Ends the hand-made transaction before the lease returns its connection to the pool.
    ASSERT_TRUE(holder->Exec("COMMIT", {}, std::source_location::current()));
  }
  SetClockForTest(previous);
}

// A read that must not wait reports the wait it would need, untraced, and leaves the connection
// with the usual busy timeout for the next caller.
TEST_F(SqliteTest, ReadWithoutWaitingReportsALockOrAnEmptyPoolInsteadOfWaiting) {
  Exec("CREATE TABLE t (a text)");
  Exec("INSERT INTO t (a) VALUES ('x')");
  const std::string select = "SELECT a FROM t WHERE a = ?";
  const std::vector<Param> params = {Text("x")};
  const auto here = std::source_location::current();

  // Works only because the statements above left an idle connection; on an unused pool the answer
  // would be kWouldWait.
  result::Result<Row> free = db_->QueryRowWithoutWaiting(select, params, here);
  ASSERT_TRUE(free.has_value()) << free.error().message;
  EXPECT_EQ(free->Text(0), "x");

  std::shared_ptr<Database> other = Database::Open(db_->path());
  result::Result<sql::Lease> holder = other->Acquire();
  ASSERT_TRUE(holder.has_value());
  // Exclusive, because with a rollback journal a merely reserved write lock would still let
  // readers in.
  ASSERT_TRUE(holder->Exec("BEGIN EXCLUSIVE", {}, here));
  // Waiting would end after the busy timeout with kUnavailable "database is locked".
  result::Result<Row> locked = db_->QueryRowWithoutWaiting(select, params, here);
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().code, result::Errc::kWouldWait) << locked.error().message;
  // Frees the file, so that the next refusal can come only from the pool.
  ASSERT_TRUE(holder->Exec("ROLLBACK", {}, here));
  {
    // The pool's only connection, handed back after the refusal.
    result::Result<sql::Lease> lease = db_->Acquire();
    ASSERT_TRUE(lease.has_value());
    EXPECT_EQ(BusyTimeoutMsForTest(*lease), 5000);
    // With it leased, none is idle: a new one would have to be opened.
    result::Result<Row> busy_pool = db_->QueryRowWithoutWaiting(select, params, here);
    ASSERT_FALSE(busy_pool.has_value());
    EXPECT_EQ(busy_pool.error().code, result::Errc::kWouldWait);
    // Both refusals share the code kWouldWait; the message tells an empty pool from a locked file.
    EXPECT_EQ(busy_pool.error().message, kNoIdleConnection);
  }
  EXPECT_EQ(Trace(), "");
}

TEST_F(SqliteTest, UnopenableFileIsNotedAndFails) {
  // SQLite creates a missing file but not a missing directory. Database::Open still succeeds, as
  // it touches no file, and the failure appears with the first statement.
  std::shared_ptr<Database> db = Database::Open((dir_ / "missing" / "x.db").string());
  const std::source_location where = std::source_location::current();
  result::Result<std::int64_t> done = db->Exec("CREATE TABLE t (a text)", {}, where);
  ASSERT_THAT(done, HasErrc(result::Errc::kUnavailable));
  const std::string trace = Trace();
  const std::string note = "\x1b[35mpkg/sqlite/sqlite_test.cc:" + std::to_string(where.line()) +
                           "\n\x1b[0m\x1b[31m[error] \x1b[0mfailed to initialize database, got "
                           "error unable to open database file\n";
  // The failure is traced twice: as a note about opening the database, and with the statement,
  // whose row count is "-" because it never ran.
  EXPECT_NE(trace.find(note), std::string::npos) << trace;
  EXPECT_NE(trace.find("[rows:-]\x1b[0m CREATE TABLE t (a text)\n"), std::string::npos) << trace;
}

TEST_F(SqliteTest, NoteHasItsForm) {
  const std::source_location where = std::source_location::current();
  TraceNote("something broke", where);
  // A note carries only the stamp, the location and the text, without duration, row count or
  // statement.
  EXPECT_EQ(tests::NormaliseTrace(Trace()),
            "\r\n<stamp> \x1b[35mpkg/sqlite/sqlite_test.cc:" + std::to_string(where.line()) +
                "\n\x1b[0m\x1b[31m[error] \x1b[0msomething broke\n");
}

}  // namespace
}  // namespace pixvale::sqlite
