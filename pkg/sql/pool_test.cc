/*
 * Runs the pool, its leases and transactions against a fake engine, so that each answer and each
 * lost connection is scripted. One Script per test is shared by reference: the driver and its
 * connections count what happens in it and take their answers from it. A test drives the pool or a
 * lease, then compares the counters, the statement log or the captured trace. Answers are used up
 * in order by whatever statement runs next, BEGIN and COMMIT included, so a test queues them only
 * once the statements before the interesting one have run.
 */
#include "pkg/sql/pool.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/sql/lease.h"
#include "pkg/tempdir/tempdir.h"
#include "tests/support/result_matchers.h"
#include "tests/support/trace_capture.h"
#include "tests/support/trace_form.h"

namespace pixvale::sql {
namespace {

using ::pixvale::result::HasErrc;
using ::pixvale::result::IsOk;
using ::testing::ElementsAre;

// What the fake connections of one test did, and what they answer next.
struct Script {
  // Taken from the front, one for each Run on any connection of the test; a transaction's own
  // statements use them up as well.
  std::deque<Outcome> outcomes;  // empty: a statement succeeds with no rows
  std::vector<std::string> statements;
  int opened = 0;
  int closed = 0;
  int entered = 0;
  int left = 0;
  bool fail_open = false;
  bool lose_on_failure = false;  // a failed statement leaves its connection lost
};

class FakeConnection : public Connection {
 public:
  explicit FakeConnection(Script& script) : script_(script) {}
  ~FakeConnection() override { ++script_.closed; }

  // Logs the statement before answering, so failed ones are in the log too. open_ follows the text
  // alone, whatever outcome was scripted: BEGIN IMMEDIATE opens by its prefix, and only the exact
  // COMMIT or ROLLBACK closes.
  Outcome Run(std::string_view sql, std::span<const Param> /*params*/, Mode /*mode*/,
              std::size_t /*max_rows*/) override {
    script_.statements.emplace_back(sql);
    if (sql.starts_with("BEGIN")) open_ = true;
    if (sql == "COMMIT" || sql == "ROLLBACK") open_ = false;
    if (script_.outcomes.empty()) return Outcome{};
    Outcome out = std::move(script_.outcomes.front());
    script_.outcomes.pop_front();
    // Only a scripted failure loses the connection; successful statements leave it usable even
    // while lose_on_failure is set.
    if (out.failure && script_.lose_on_failure) lost = true;
    return out;
  }
  // The prefix marks text that came through here, so a trace check can tell it from the plain
  // statement text that is traced when a statement never ran.
  std::string TraceText(std::string_view sql, std::span<const Param> /*params*/) override {
    return "expanded " + std::string(sql);
  }
  std::string_view BeginStatement(Locking locking) const override {
    return locking == Locking::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN";
  }
  // Grants every transaction at once. Tests compare entered with left to see that each hold taken
  // is given up exactly once.
  result::Status EnterTransaction(const std::source_location& /*where*/) override {
    ++script_.entered;
    return result::Ok();
  }
  void LeaveTransaction() override { ++script_.left; }
  bool InTransaction() const override { return open_; }
  bool Lost() const override { return lost; }
  std::size_t PreparedStatements() const override { return 0; }

  bool lost = false;

 private:
  Script& script_;
  bool open_ = false;
};

class FakeDriver : public Driver {
 public:
  explicit FakeDriver(Script& script) : script_(script) {}
  // A refused open returns before the count, so opened holds only the connections that were really
  // handed out.
  result::Result<std::unique_ptr<Connection>> Open() override {
    if (script_.fail_open) return result::Error{result::Errc::kUnavailable, "no server"};
    ++script_.opened;
    return std::unique_ptr<Connection>(std::make_unique<FakeConnection>(script_));
  }

 private:
  Script& script_;
};

// With ran false the outcome stands for a statement that never ran, which the trace shows as rows
// "-" instead of a number.
Outcome Failed(result::Errc code, std::string message, bool ran = true) {
  Outcome out;
  out.failure = result::Error{code, std::move(message)};
  out.ran = ran;
  return out;
}

class PoolTest : public testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs without its directory and
  // trace file.
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty()) << temp_.why();
    trace_.emplace(temp_.path() + "/trace.txt");
    ASSERT_TRUE(trace_->ok());
  }
  void TearDown() override { trace_.reset(); }

  std::string Trace() const { return tests::NormaliseTrace(trace_->Text()); }

  // The downcast holds because pool_ gets its connections from FakeDriver, which makes nothing
  // else.
  static FakeConnection& Fake(Lease& lease) {
    return static_cast<FakeConnection&>(lease.connection());
  }

  // Declared before pool_ and so destroyed after it: the connections that the pool still keeps add
  // to closed in their destructors.
  Script script_;
  Pool pool_{std::make_unique<FakeDriver>(script_), 2};
  tempdir::TempDir temp_{"pixvale-sql"};
  std::optional<tests::TraceCapture> trace_;
};

TEST_F(PoolTest, KeepsIdleConnectionsUpToItsBound) {
  {
    result::Result<Lease> a = pool_.Acquire();
    result::Result<Lease> b = pool_.Acquire();
    result::Result<Lease> c = pool_.Acquire();
    ASSERT_THAT(a, IsOk());
    ASSERT_THAT(b, IsOk());
    ASSERT_THAT(c, IsOk());
  }
  // Three leases were out at once, so nothing could be reused. At the end of the block two
  // connections are kept and one is closed.
  EXPECT_EQ(script_.opened, 3);
  EXPECT_EQ(script_.closed, 1);  // the third beyond the bound of two
  result::Result<Lease> again = pool_.Acquire();
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(script_.opened, 3);
  // AcquireIdle gives out the second kept connection. The call after it finds none and returns
  // empty instead of opening a fourth.
  std::optional<Lease> idle = pool_.AcquireIdle();
  EXPECT_TRUE(idle.has_value());
  EXPECT_FALSE(pool_.AcquireIdle().has_value());  // both kept ones are out
}

// A lost connection is closed when given back, and the idle ones with it: they most likely
// went with the same server.
TEST_F(PoolTest, LostConnectionTakesTheIdleOnesWithIt) {
  std::optional<Lease> lost;
  {
    result::Result<Lease> idle = pool_.Acquire();
    result::Result<Lease> second = pool_.Acquire();
    ASSERT_THAT(idle, IsOk());
    ASSERT_THAT(second, IsOk());
    // Moves the second lease out of the block. At the brace the first connection goes back to the
    // pool as idle, while this one stays out; closed is still 0 after it.
    lost.emplace(std::move(*second));
  }
  EXPECT_EQ(script_.closed, 0);
  Fake(*lost).lost = true;
  lost.reset();
  // The lost connection and the idle one make two, so the next Acquire has nothing to reuse and
  // opens the third.
  EXPECT_EQ(script_.closed, 2);
  result::Result<Lease> next = pool_.Acquire();
  ASSERT_THAT(next, IsOk());
  EXPECT_EQ(script_.opened, 3);
}

// A statement that fails and loses its connection runs once more on a new one when it cannot
// have written anything.
struct RunAgainCase {
  const char* name;
  bool kept;         // the lease's connection was idle in the pool
  int before;        // statements run on the lease before the failing one
  bool transaction;  // the failing one runs in a transaction
  bool refused;      // the engine says the statement had no effect
  bool runs_again;
  bool unanswered = false;  // no answer came in time: the server may have run it
};

class RunAgainTest : public PoolTest, public testing::WithParamInterface<RunAgainCase> {};

// Brings the lease into the state the case describes, then fails one INSERT and loses its
// connection. Whether it ran again shows three ways: in the result, in the number of connections
// opened and in how often the INSERT was logged.
TEST_P(RunAgainTest, OnlyWhatCannotHaveWritten) {
  const RunAgainCase& c = GetParam();
  // The lease ends with this block, which leaves its connection idle for the Acquire below to pick
  // up.
  if (c.kept) {
    result::Result<Lease> first = pool_.Acquire();
    ASSERT_THAT(first, IsOk());
  }
  result::Result<Lease> lease = pool_.Acquire();
  ASSERT_THAT(lease, IsOk());
  for (int i = 0; i < c.before; ++i) ASSERT_THAT(lease->Exec("SELECT 1", {}, {}), IsOk());
  // Declared after lease, so that it ends first, while the connection it uses is still leased.
  std::optional<Transaction> tx;
  if (c.transaction) {
    result::Result<Transaction> begun = Transaction::Begin(*lease, {});
    ASSERT_THAT(begun, IsOk());
    tx.emplace(std::move(*begun));
  }
  Outcome failure = Failed(result::Errc::kUnavailable, "server closed the connection");
  failure.refused = c.refused;
  failure.unanswered = c.unanswered;
  // Queued after the setup statements, which would otherwise use it up. It is the only outcome, so
  // a second run finds the queue empty and succeeds.
  script_.outcomes.push_back(std::move(failure));
  script_.lose_on_failure = true;
  // Read after the setup, so that only a connection opened for the second run counts.
  const int opened = script_.opened;
  result::Result<std::int64_t> done = lease->Exec("INSERT INTO t VALUES (1)", {}, {});
  if (c.runs_again) {
    EXPECT_THAT(done, IsOk());
    EXPECT_EQ(script_.opened, opened + 1);
    EXPECT_THAT(Trace(), testing::HasSubstr("statement run again"));
  } else {
    EXPECT_THAT(done, HasErrc(result::Errc::kUnavailable));
    EXPECT_EQ(script_.opened, opened);
  }
  EXPECT_EQ(
      std::count(script_.statements.begin(), script_.statements.end(), "INSERT INTO t VALUES (1)"),
      c.runs_again ? 2 : 1);
}

// The cases agree on one rule: outside a transaction and with an answer received, a statement runs
// again if the engine refused it, or if it is the first on a kept connection. Two earlier
// statements do not matter for a refused one, but one is enough to stop a statement that was not
// refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunAgainTest,
    testing::Values(RunAgainCase{"FirstOnAKeptConnection", true, 0, false, false, true},
                    RunAgainCase{"FirstOnANewConnection", false, 0, false, false, false},
                    RunAgainCase{"AfterAnotherStatement", true, 1, false, false, false},
                    RunAgainCase{"InATransaction", true, 0, true, false, false},
                    RunAgainCase{"RefusedAfterAnotherStatement", false, 2, false, true, true},
                    RunAgainCase{"RefusedInATransaction", false, 0, true, true, false},
                    RunAgainCase{"UnansweredFirstOnAKeptConnection", true, 0, false, false, false,
                                 /*unanswered=*/true}),
    [](const testing::TestParamInfo<RunAgainCase>& p) { return std::string(p.param.name); });

// Four failures, each with its own trace: one that never ran shows rows "-" and its plain text,
// one that broke midway shows the 1 row it had, kWouldWait leaves no entry, and a look-up without
// a match shows 0 rows.
TEST_F(PoolTest, TracesFailuresAsEachWasRun) {
  script_.outcomes.push_back(Failed(result::Errc::kInternal, "broken", /*ran=*/false));
  EXPECT_THAT(pool_.Exec("SELEC 1", {}, std::source_location::current()),
              HasErrc(result::Errc::kInternal));
  Outcome partial = Failed(result::Errc::kInternal, "midway");
  partial.rows.emplace_back(std::vector<Value>{std::int64_t{1}});
  script_.outcomes.push_back(std::move(partial));
  EXPECT_THAT(pool_.Query("SELECT a FROM t", {}, std::source_location::current()),
              HasErrc(result::Errc::kInternal));
  script_.outcomes.push_back(Failed(result::Errc::kWouldWait, "locked"));
  EXPECT_THAT(pool_.QueryRow("SELECT b FROM t", {}, std::source_location::current()),
              HasErrc(result::Errc::kWouldWait));
  // The queue is empty by now, so the statement succeeds without rows, and QueryRow itself turns
  // that into kNotFound.
  EXPECT_THAT(pool_.QueryRow("SELECT c FROM t", {}, std::source_location::current()),
              HasErrc(result::Errc::kNotFound));
  const std::string trace = Trace();
  EXPECT_THAT(
      trace, testing::HasSubstr("broken\n\x1b[0m\x1b[33m[<ms>] \x1b[34;1m[rows:-]\x1b[0m SELEC 1"));
  EXPECT_THAT(
      trace,
      testing::HasSubstr(
          "midway\n\x1b[0m\x1b[33m[<ms>] \x1b[34;1m[rows:1]\x1b[0m expanded SELECT a FROM t"));
  EXPECT_THAT(trace, testing::Not(testing::HasSubstr("SELECT b")));
  EXPECT_THAT(trace, testing::HasSubstr("record not found\n\x1b[0m\x1b[33m[<ms>] "
                                        "\x1b[34;1m[rows:0]\x1b[0m expanded SELECT c FROM t"));
}

// A failed open leaves two entries: a note about the database, then the statement with rows "-",
// as it never reached a connection.
TEST_F(PoolTest, NoConnectionIsTheStatementsFailure) {
  script_.fail_open = true;
  EXPECT_THAT(pool_.Exec("DELETE FROM t", {}, std::source_location::current()),
              HasErrc(result::Errc::kUnavailable));
  const std::string trace = Trace();
  EXPECT_THAT(trace, testing::HasSubstr(
                         "[error] \x1b[0mfailed to initialize database, got error no server"));
  EXPECT_THAT(trace,
              testing::HasSubstr(
                  "no server\n\x1b[0m\x1b[33m[<ms>] \x1b[34;1m[rows:-]\x1b[0m DELETE FROM t"));
}

TEST_F(PoolTest, CommitReportedAsAnotherCommandIsAnError) {
  result::Result<Lease> lease = pool_.Acquire();
  ASSERT_THAT(lease, IsOk());
  {
    result::Result<Transaction> tx = Transaction::Begin(*lease, std::source_location::current());
    ASSERT_THAT(tx, IsOk());
    script_.outcomes.push_back(Outcome{});  // a statement inside
    // The COMMIT itself succeeds, but its outcome names another command. PostgreSQL answers this
    // way when it is told to commit a transaction that has already failed.
    Outcome rolled_back;
    rolled_back.command = "ROLLBACK";
    script_.outcomes.push_back(std::move(rolled_back));
    EXPECT_THAT(lease->Exec("UPDATE t SET a = 1", {}, std::source_location::current()), IsOk());
    result::Status committed = tx->Commit();
    ASSERT_THAT(committed, HasErrc(result::Errc::kInternal));
    EXPECT_EQ(committed.error().message, "the transaction was rolled back");
  }
  // The end of tx adds no ROLLBACK after the failed Commit, and the hold is released once, not
  // twice.
  EXPECT_THAT(script_.statements, ElementsAre("BEGIN", "UPDATE t SET a = 1", "COMMIT"));
  EXPECT_EQ(script_.entered, 1);
  EXPECT_EQ(script_.left, 1);
}

// Whatever ends first, an open transaction is rolled back and its engine's hold released.
TEST_F(PoolTest, OpenTransactionRollsBackAtItsEnd) {
  {
    result::Result<Lease> lease = pool_.Acquire();
    ASSERT_THAT(lease, IsOk());
    // Ends before lease, being declared after it, so the ROLLBACK still has a connection to run
    // on.
    result::Result<Transaction> tx =
        Transaction::Begin(*lease, std::source_location::current(), Locking::kImmediate);
    ASSERT_THAT(tx, IsOk());
  }
  {
    result::Result<Lease> lease = pool_.Acquire();
    ASSERT_THAT(lease, IsOk());
    script_.outcomes.push_back(Failed(result::Errc::kUnavailable, "database is locked"));
    EXPECT_THAT(Transaction::Begin(*lease, std::source_location::current()),
                HasErrc(result::Errc::kUnavailable));
  }
  // The failed BEGIN is logged but gets no ROLLBACK, as no transaction was opened. Its hold was
  // taken before the statement ran and has to be released all the same, hence 2 and 2.
  EXPECT_THAT(script_.statements, ElementsAre("BEGIN IMMEDIATE", "ROLLBACK", "BEGIN"));
  EXPECT_EQ(script_.entered, 2);
  EXPECT_EQ(script_.left, 2);
}

}  // namespace
}  // namespace pixvale::sql
