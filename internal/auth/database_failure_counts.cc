/*
 * Keeps the counts of failed logins in the database, where several servers can share them. Holds
 * that were read are also handed to known_, which is asked first and can spare a statement. The
 * factory prepares the database before it builds the object, so a failure there yields an error
 * and no object.
 */
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "internal/auth/failure_counts.h"
#include "internal/auth/known_holds.h"

namespace pixvale::auth {

namespace {

// One refusal in so many also drops the windows that have ended, of every server.
constexpr std::uint64_t kSweepEvery = 1024;

class DatabaseFailureCounts final : public FailureCounts {
 public:
  DatabaseFailureCounts(std::shared_ptr<db::DBManager> database, std::chrono::seconds window)
      : database_(std::move(database)), window_(window) {}

  result::Result<std::chrono::seconds> HeldFor(std::string_view key, std::uint32_t limit,
                                               db::Wait wait) override {
    // Asked before `wait` is looked at: even a caller that must not wait gets an answer when the
    // hold is known here.
    if (std::optional<std::chrono::seconds> known = known_.HeldFor(key)) return *known;
    // Every statement may wait for the database server's answer.
    if (wait == db::Wait::kNever) {
      return result::Error{result::Errc::kWouldWait, "the counts are in the database"};
    }
    result::Result<std::chrono::seconds> held = database_->LoginFailureHold(key, limit, window_);
    if (held) known_.Remember(key, *held);
    return held;
  }

  result::Status Add(std::string_view key) override {
    // fetch_add returns the value before the addition, so the 1024th call sees 1023 and sweeps,
    // then the 2048th. Relaxed order is enough, as the counter guards no other data.
    if (adds_.fetch_add(1, std::memory_order_relaxed) % kSweepEvery == kSweepEvery - 1) {
      if (result::Status swept = database_->SweepLoginFailures(window_); !swept) return swept;
    }
    return database_->AddLoginFailure(key, window_);
  }

  result::Status Clear(std::string_view key) override {
    // Without this a remembered hold could still be reported after the counts are gone.
    known_.Forget(key);
    return database_->ClearLoginFailures(key);
  }

 private:
  std::shared_ptr<db::DBManager> database_;
  const std::chrono::seconds window_;
  std::atomic<std::uint64_t> adds_{0};
  KnownHolds known_;
};

}  // namespace

result::Result<std::unique_ptr<FailureCounts>> NewDatabaseFailureCounts(
    std::shared_ptr<db::DBManager> database, std::chrono::seconds window) {
  if (result::Status prepared = database->PrepareLoginFailures(); !prepared) {
    return prepared.error();
  }
  return std::unique_ptr<FailureCounts>(
      std::make_unique<DatabaseFailureCounts>(std::move(database), window));
}

}  // namespace pixvale::auth
