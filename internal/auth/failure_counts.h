#pragma once

// Where refused logins are counted, by key (a client's address group, an account name), each
// key in a window of its own that opens with its first refusal.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "internal/db/db.h"
#include "pkg/result/result.h"

namespace pixvale::auth {

class FailureCounts {
 public:
  virtual ~FailureCounts() = default;

  // How long until `key` has fewer than `limit` refusals in its window again: zero when it has
  // now. kWouldWait, at once, when `wait` is kNever and the answer would wait.
  virtual result::Result<std::chrono::seconds> HeldFor(std::string_view key, std::uint32_t limit,
                                                       db::Wait wait) = 0;
  // Counts one refusal of `key`; a key whose window has ended starts a new one.
  virtual result::Status Add(std::string_view key) = 0;
  // Forgets `key`'s refusals.
  virtual result::Status Clear(std::string_view key) = 0;
};

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// Counts in this process, for a server alone on its database. Never waits: a few short,
// sharded locks. Thread-safe. Without `clock` it uses std::chrono::steady_clock.
std::unique_ptr<FailureCounts> NewMemoryFailureCounts(std::chrono::seconds window,
                                                      SteadyClock clock = {});

// Counts in the PostgreSQL database, shared by every server on it; creates their table where it
// is missing (the error when it cannot, kInvalidArgument on another engine). HeldFor answers
// kWouldWait to Wait::kNever: every statement waits for the database server. Thread-safe.
result::Result<std::unique_ptr<FailureCounts>> NewDatabaseFailureCounts(
    std::shared_ptr<db::DBManager> database, std::chrono::seconds window);

}  // namespace pixvale::auth
