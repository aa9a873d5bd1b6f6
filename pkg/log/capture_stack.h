#pragma once

#include <algorithm>
#include <iterator>
#include <vector>

namespace pixvale::log::detail {

// The live captures of one writer. The newest receives what is written; when one ends, in
// whatever order, the newest of those still alive takes over. Not thread-safe: the writer's
// lock guards it.
template <typename Capture>
class CaptureStack {
 public:
  void Push(Capture* capture) { live_.push_back(capture); }
  void Remove(Capture* capture) {
    const auto found = std::find(live_.rbegin(), live_.rend(), capture);
    if (found != live_.rend()) live_.erase(std::next(found).base());
  }
  Capture* Newest() const { return live_.empty() ? nullptr : live_.back(); }

 private:
  std::vector<Capture*> live_;
};

}  // namespace pixvale::log::detail
