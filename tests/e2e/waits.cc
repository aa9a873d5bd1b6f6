/*
 * Looks first, sleeps after, and looks once more past the deadline, so even a zero timeout tests
 * the condition.
 */
#include "tests/e2e/waits.h"

#include <thread>

namespace pixvale::e2e {

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return cond();
    std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

}  // namespace pixvale::e2e
