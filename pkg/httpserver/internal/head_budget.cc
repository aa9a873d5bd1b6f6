/*
 * Keeps a running total and a set of heads ordered by size, both changed under one mutex; Set
 * evicts from the large end, and Release takes a head out.
 */
#include "pkg/httpserver/internal/head_budget.h"

#include <malloc.h>

#include <vector>

namespace pixvale::httpserver {

bool HeadBudget::Set(Charge& charge, std::size_t bytes) {
  if (limit_ == 0) return true;
  if (charge.evicted.load()) return false;
  charge.charged = true;
  std::vector<Charge*> evicted;
  bool self_evicted = false;
  {
    const std::lock_guard lock(mutex_);
    // The set's key contains the old size, so the entry must go before bytes changes.
    Unlist(charge);
    charge.bytes = bytes;
    heads_.emplace(bytes, &charge);
    charge.listed = true;
    total_ += bytes;
    // With a limit of 100, heads of 40, 30, 20 and 25 make 115; evicting the 40 leaves 75.
    while (total_ > limit_ && !heads_.empty()) {
      Charge* largest = std::prev(heads_.end())->second;
      Unlist(*largest);
      largest->evicted.store(true);
      if (largest == &charge) {
        self_evicted = true;
      } else {
        evicted.push_back(largest);
      }
    }
    // Told under the lock: a connection releases its charge under it too, so none of these is
    // gone before it has been told.
    for (Charge* other : evicted) other->evict();
  }
  return !self_evicted;
}

void HeadBudget::Release(Charge& charge) {
  if (!charge.charged) return;
  const std::lock_guard lock(mutex_);
  Unlist(charge);
}

std::size_t HeadBudget::total() const {
  const std::lock_guard lock(mutex_);
  return total_;
}

void HeadBudget::Unlist(Charge& charge) {
  // Makes a second release, or one after an eviction, do nothing.
  if (!charge.listed) return;
  heads_.erase({charge.bytes, &charge});
  total_ -= charge.bytes;
  charge.listed = false;
}

void ReturnFreedMemory() { ::malloc_trim(0); }

}  // namespace pixvale::httpserver
