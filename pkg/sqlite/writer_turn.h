#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <source_location>
#include <string_view>
#include <thread>

#include "pkg/result/result.h"

namespace pixvale::sqlite {

// The error text of a transaction begun on a thread whose transaction on the same Database is
// still open (code kInternal): waiting there would wait for itself.
inline constexpr std::string_view kNestedTransaction =
    "sqlite: this thread already has a transaction open on this database";

// The writer's turn of one Database, taken by each of its open transactions: writers of this
// process queue for it instead of sleeping in the busy timeout, and two deferred transactions
// never deadlock upgrading their locks. The turn goes to the writers in the order they asked:
// with a plain free flag, a writer arriving as the turn is released could take it ahead of
// those already waiting, and on a busy machine some waited behind many later ones. (A condition
// variable rather than a timed mutex, whose timed lock ThreadSanitizer does not follow.)
// Thread-safe.
class WriterTurn {
 public:
  // Waits until `deadline` for the turn. kInternal kNestedTransaction when this thread holds it
  // already, kUnavailable "database is locked" when the deadline passes; both also traced.
  result::Status Take(std::chrono::steady_clock::time_point deadline,
                      const std::source_location& where);
  // Gives the turn to the next writer in the queue.
  void Release();

  // How many writers wait for the turn. For tests.
  std::size_t QueuedForTest();

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool taken_ = false;               // guarded by mutex_
  std::thread::id holder_;           // guarded by mutex_
  std::deque<std::uint64_t> queue_;  // guarded by mutex_; tickets of the waiters
  std::uint64_t next_ticket_ = 0;    // guarded by mutex_
};

// The clock that measures a write's budget (std::chrono::steady_clock::now unless changed);
// returns the previous one. For tests.
using ClockForTest = std::chrono::steady_clock::time_point (*)();
ClockForTest SetClockForTest(ClockForTest clock);

// Now, by that clock.
std::chrono::steady_clock::time_point WriteClockNow();

}  // namespace pixvale::sqlite
