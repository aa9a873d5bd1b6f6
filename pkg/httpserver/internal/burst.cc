#include "pkg/httpserver/internal/burst.h"

#include <memory>
#include <utility>

namespace pixvale::httpserver {
namespace {

// A loop keeps one burst's state for the next burst, unless its buffer has grown past this.
constexpr std::size_t kSpareBufferLimit = 16 * 1024;

// Idle connections hold no burst. A loop serves its connections' bursts one at a time as far
// as they go without waiting and keeps the state of the last one for the next: a request
// answered at once allocates no buffer, parser state or coroutine frame of its own.
thread_local std::unique_ptr<Burst> spare_burst;

}  // namespace

std::unique_ptr<Burst> TakeBurst(const std::shared_ptr<HeadBudget>& budget) {
  std::unique_ptr<Burst> burst = spare_burst ? std::move(spare_burst) : std::make_unique<Burst>();
  if (burst->budget != budget) burst->budget = budget;
  return burst;
}

void KeepSpare(std::unique_ptr<Burst> burst) {
  if (spare_burst || burst->buffer.capacity() > kSpareBufferLimit) return;
  burst->buffer.clear();
  burst->charge.evict = nullptr;
  burst->consumed = 0;
  burst->head_error.reset();
  burst->stage = Stage::kHead;
  burst->pool = nullptr;
  burst->written = 0;
  spare_burst = std::move(burst);
}

}  // namespace pixvale::httpserver
