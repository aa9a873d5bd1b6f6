#include "pkg/sqlite/writer_turn.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "pkg/sql/trace.h"

namespace pixvale::sqlite {
namespace {

// The engine's own text for a lock held too long, which a write also gets when its budget is
// spent waiting behind this process's other writers.
constexpr std::string_view kLocked = "database is locked";

std::atomic<ClockForTest> write_clock{&std::chrono::steady_clock::now};

}  // namespace

std::chrono::steady_clock::time_point WriteClockNow() { return write_clock.load()(); }

ClockForTest SetClockForTest(ClockForTest clock) { return write_clock.exchange(clock); }

result::Status WriterTurn::Take(std::chrono::steady_clock::time_point deadline,
                                const std::source_location& where) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (taken_ && holder_ == std::this_thread::get_id()) {
    lock.unlock();
    sql::TraceNote(kNestedTransaction, where);
    return result::Error{result::Errc::kInternal, std::string(kNestedTransaction)};
  }
  const std::uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  const auto left = std::chrono::floor<std::chrono::milliseconds>(deadline - WriteClockNow());
  if (!free_.wait_for(lock, std::max(left, std::chrono::milliseconds(0)),
                      [this, ticket] { return !taken_ && queue_.front() == ticket; })) {
    std::erase(queue_, ticket);
    lock.unlock();
    // The writer behind this one may be first now.
    free_.notify_all();
    sql::TraceNote(std::string(kLocked) + " (waited behind this process's other writers)", where);
    return result::Error{result::Errc::kUnavailable, std::string(kLocked)};
  }
  queue_.pop_front();
  taken_ = true;
  holder_ = std::this_thread::get_id();
  return result::Ok();
}

void WriterTurn::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    taken_ = false;
    holder_ = std::thread::id{};
  }
  // Every waiter checks whether it is first in the queue.
  free_.notify_all();
}

std::size_t WriterTurn::QueuedForTest() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

}  // namespace pixvale::sqlite
