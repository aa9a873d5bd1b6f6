#pragma once

// One budget for the bytes that partial request heads hold across every connection and loop.

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

namespace pixvale::httpserver {

class HeadBudget {
 public:
  // What one partial head holds. Made and used on its connection's loop; `evict` may be called
  // from any loop's thread and must only post to the connection's own.
  struct Charge {
    // Written by its connection's loop alone: a head never charged costs its release nothing.
    bool charged = false;
    // Under the budget's lock.
    std::size_t bytes = 0;
    bool listed = false;
    std::atomic<bool> evicted{false};
    std::function<void()> evict;
  };

  // `limit` bytes in all; 0 for no limit.
  explicit HeadBudget(std::size_t limit) : limit_(limit) {}
  HeadBudget(const HeadBudget&) = delete;
  HeadBudget& operator=(const HeadBudget&) = delete;

  // Sets what `charge`'s head holds now. When the total goes over the limit, the largest
  // partial heads are evicted (marked and their `evict` called) until the rest fit. False when
  // `charge` is itself among them: its connection ends the head with 431, as every evicted one.
  bool Set(Charge& charge, std::size_t bytes);

  // The head is complete or its connection ends: it holds nothing of the budget any more.
  void Release(Charge& charge);

  std::size_t total() const;

 private:
  void Unlist(Charge& charge);

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::size_t total_ = 0;
  // By size, the largest last.
  std::set<std::pair<std::size_t, Charge*>> heads_;
};

// Hands the memory freed since the last call back to the system: the allocator keeps freed
// heap pages of large heads otherwise.
void ReturnFreedMemory();

}  // namespace pixvale::httpserver
