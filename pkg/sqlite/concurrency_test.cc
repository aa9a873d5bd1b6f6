/*
 * Puts several threads, and in one test a second Database, on the same file to check how writers
 * wait for each other. Transactions of one Database take a turn before their BEGIN and give it up
 * when they end, whereas a lock held by another connection is waited out inside the engine.
 * Threads store their results in places of their own, and the test thread checks them after
 * joining.
 */
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/sqlite/sqlite.h"
#include "pkg/tempdir/tempdir.h"
#include "tests/support/result_matchers.h"

namespace pixvale::sqlite {
namespace {

using ::pixvale::result::IsOk;
using sql::Int;
using sql::Param;
using sql::Row;
using sql::Transaction;

namespace fs = std::filesystem;

class SqliteConcurrencyTest : public testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("pixvale-sqlite-conc");
    ASSERT_FALSE(temp_->path().empty()) << temp_->why();
    dir_ = temp_->path();
    db_ = Database::Open((dir_ / "test.db").string());
  }
  void TearDown() override { db_.reset(); }

  // Returns -1 when the query fails, a value that no test expects, as ASSERT cannot be used in a
  // function that returns one.
  std::int64_t CounterValue() {
    result::Result<Row> row = db_->QueryRow("SELECT n FROM counter", {}, Here());
    EXPECT_THAT(row, IsOk());
    return row ? row->Int(0) : -1;
  }

  // A default argument is evaluated where the call is written, so Here() gives the caller's line
  // and not this one.
  static std::source_location Here(std::source_location where = std::source_location::current()) {
    return where;
  }

  std::optional<tempdir::TempDir> temp_;
  fs::path dir_;
  std::shared_ptr<Database> db_;
};

// Two deferred transactions that both read, then both write, deadlock on the file's locks; the
// engine fails one of them at once. Transactions of one Database must queue instead.
TEST_F(SqliteConcurrencyTest, ReadThenWriteTransactionsFromManyThreadsAllCommit) {
  ASSERT_TRUE(db_->Exec("CREATE TABLE counter (n integer)", {}, Here()));
  ASSERT_TRUE(db_->Exec("INSERT INTO counter (n) VALUES (0)", {}, Here()));
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;
  // One list for each thread, all made before the first starts, so the threads need no lock and
  // the outer vector never moves under them.
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, &failures, t] {
      std::vector<std::string>& mine = failures[static_cast<std::size_t>(t)];
      for (int i = 0; i < kPerThread; ++i) {
        result::Result<sql::Lease> lease = db_->Acquire();
        if (!lease) {
          mine.push_back(lease.error().message);
          continue;
        }
        // Takes the turn before anything is read, so the read and the update below are one step to
        // the other threads. If two could read the same n, one increment would be lost.
        result::Result<Transaction> tx = Transaction::Begin(*lease, Here());
        if (!tx) {
          mine.push_back(tx.error().message);
          continue;
        }
        result::Result<Row> row = lease->QueryRow("SELECT n FROM counter", {}, Here());
        if (!row) {
          mine.push_back(row.error().message);
          // Leaving the round ends tx and then lease, which rolls back and passes the turn on, so
          // one failure does not hold up the other threads.
          continue;
        }
        const Param next[] = {Int(row->Int(0) + 1)};
        if (auto updated = lease->Exec("UPDATE counter SET n = ?", next, Here()); !updated) {
          mine.push_back(updated.error().message);
          continue;
        }
        if (result::Status done = tx->Commit(); !done) mine.push_back(done.error().message);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::vector<std::string>& mine : failures) {
    EXPECT_TRUE(mine.empty()) << mine.front();
  }
  // 8 threads with 25 rounds each make 200; a lower value would mean a lost increment.
  EXPECT_EQ(CounterValue(), kThreads * kPerThread);
}

// A lock held for a while by another connection (as by another process) is waited out.
TEST_F(SqliteConcurrencyTest, StatementWaitsForALockHeldElsewhere) {
  ASSERT_TRUE(db_->Exec("CREATE TABLE counter (n integer)", {}, Here()));
  ASSERT_TRUE(db_->Exec("INSERT INTO counter (n) VALUES (0)", {}, Here()));
  // A Database of its own brings a connection of its own, so the writer meets a real lock on the
  // file.
  std::shared_ptr<Database> other = Database::Open(db_->path());
  result::Result<sql::Lease> holder = other->Acquire();
  ASSERT_THAT(holder, IsOk());
  // Sent as plain SQL because Transaction::Begin offers only BEGIN and BEGIN IMMEDIATE. The
  // exclusive lock keeps the writer out until the COMMIT below.
  ASSERT_TRUE(holder->Exec("BEGIN EXCLUSIVE", {}, Here()));
  ASSERT_TRUE(holder->Exec("UPDATE counter SET n = n + 1", {}, Here()));

  std::atomic<bool> started{false};
  // Starts as an error, so the check fails if the writer never stores a result. It is read only
  // after the join.
  result::Result<std::int64_t> blocked = result::Error{result::Errc::kInternal, "not run"};
  std::thread writer([&] {
    started.store(true);
    blocked = db_->Exec("UPDATE counter SET n = n + 10", {}, Here());
  });
  for (int i = 0; i < 1000 && !started.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Long enough for the writer to meet the lock and wait on it at least once.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(holder->Exec("COMMIT", {}, Here()));
  writer.join();
  ASSERT_THAT(blocked, IsOk());
  // One row changed by the blocked update; the counter shows both writes, 0 + 1 + 10.
  EXPECT_EQ(*blocked, 1);
  EXPECT_EQ(CounterValue(), 11);
}

// A writer queued behind this process's own open transaction waits no longer than a write's
// budget, then gets the busy error, while the transaction ahead of it goes on undisturbed.
TEST_F(SqliteConcurrencyTest, QueuedWriterGivesUpWhenItsBudgetIsSpent) {
  ASSERT_TRUE(db_->Exec("CREATE TABLE counter (n integer)", {}, Here()));
  ASSERT_TRUE(db_->Exec("INSERT INTO counter (n) VALUES (0)", {}, Here()));
  result::Result<sql::Lease> first = db_->Acquire();
  ASSERT_TRUE(first.has_value());
  result::Result<Transaction> open = Transaction::Begin(*first, Here());
  ASSERT_TRUE(open.has_value()) << open.error().message;

  // A future can be waited on with a limit, which a join cannot. Each path through the writer sets
  // the promise exactly once.
  std::promise<result::Status> outcome;
  std::future<result::Status> queued = outcome.get_future();
  std::thread writer([&] {
    result::Result<sql::Lease> lease = db_->Acquire();
    if (!lease) {
      outcome.set_value(lease.error());
      return;
    }
    // Waits here for the turn that the open transaction holds, until kBusyTimeoutMs has passed.
    result::Result<Transaction> tx = Transaction::Begin(*lease, Here());
    if (!tx) {
      outcome.set_value(tx.error());
      return;
    }
    result::Result<std::int64_t> done = lease->Exec("UPDATE counter SET n = n + 10", {}, Here());
    outcome.set_value(done ? tx->Commit() : result::Status(done.error()));
  });
  // Bounded: a writer that waits for the first transaction to end would wait here for ever.
  const bool gave_up = queued.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // This transaction began before the writer did, so its own budget is spent too and its
  // statements run with a busy timeout of 0. They still succeed, because no other connection holds
  // a lock on the file.
  ASSERT_TRUE(first->Exec("UPDATE counter SET n = n + 1", {}, Here()));
  ASSERT_TRUE(open->Commit());
  writer.join();
  // Checked only after the commit and the join: had the writer not given up, the commit would hand
  // it the turn and let the thread end.
  EXPECT_TRUE(gave_up);
  const result::Status status = queued.get();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().code, result::Errc::kUnavailable);
  EXPECT_EQ(status.error().message, "database is locked");
  // 1 and not 11: the writer that gave up has written nothing.
  EXPECT_EQ(CounterValue(), 1);
}

// Writers get the turn in the order they asked for it; the holder that asks again right after
// releasing it comes after every writer already waiting.
TEST_F(SqliteConcurrencyTest, WritersGetTheTurnInTheOrderTheyAsked) {
  ASSERT_TRUE(db_->Exec("CREATE TABLE turns (writer integer)", {}, Here()));
  constexpr int kWriters = 6;
  // One whole transaction that records its writer's number, used by the queued threads and by the
  // test thread alike.
  auto write = [this](int writer) -> result::Status {
    result::Result<sql::Lease> lease = db_->Acquire();
    if (!lease) return lease.error();
    result::Result<Transaction> tx = Transaction::Begin(*lease, Here());
    if (!tx) return tx.error();
    const Param id[] = {Int(writer)};
    result::Result<std::int64_t> done = lease->Exec("INSERT INTO turns VALUES (?)", id, Here());
    return done ? tx->Commit() : result::Status(done.error());
  };
  result::Result<sql::Lease> first = db_->Acquire();
  ASSERT_TRUE(first.has_value());
  // Holds the turn while the writers line up behind it.
  result::Result<Transaction> open = Transaction::Begin(*first, Here());
  ASSERT_TRUE(open.has_value()) << open.error().message;

  std::vector<result::Status> outcomes(kWriters, result::Ok());
  std::vector<std::thread> writers;
  bool all_queued = true;
  for (int w = 0; w < kWriters && all_queued; ++w) {
    // w is copied, since the loop goes on changing it; each thread fills only its own element of
    // outcomes.
    writers.emplace_back([&, w] { outcomes[static_cast<std::size_t>(w)] = write(w); });
    // Bounded: the next writer starts only once this one waits in the queue.
    all_queued = false;
    for (int i = 0; i < 100000 && !all_queued; ++i) {
      // Writer 0 makes the queue 1 long, writer 5 makes it 6. Starting them one by one fixes the
      // order in which they ask.
      all_queued = db_->QueuedWritersForTest() == static_cast<std::size_t>(w + 1);
      if (!all_queued) std::this_thread::yield();
    }
  }
  // Not an ASSERT, as the threads already started still have to be joined.
  EXPECT_TRUE(all_queued);
  ASSERT_TRUE(open->Commit());
  // Asks again at once, on the thread that has just released the turn, and has to come after all
  // six that were waiting.
  const result::Status again = write(kWriters);
  for (std::thread& writer : writers) writer.join();
  ASSERT_TRUE(again.has_value()) << again.error().message;
  for (const result::Status& outcome : outcomes) {
    EXPECT_TRUE(outcome.has_value()) << outcome.error().message;
  }
  // Rows are numbered as they are inserted, so rowid order is the order in which the writers had
  // the turn: 0 to 5, then 6 for the test thread.
  result::Result<std::vector<Row>> rows =
      db_->Query("SELECT writer FROM turns ORDER BY rowid", {}, Here());
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  std::vector<std::int64_t> order;
  for (const Row& row : *rows) order.push_back(row.Int(0));
  std::vector<std::int64_t> expected;
  for (int w = 0; w <= kWriters; ++w) expected.push_back(w);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(db_->QueuedWritersForTest(), 0u);
}

}  // namespace
}  // namespace pixvale::sqlite
