// Cost of the token round trip behind every protected request, and of one bcrypt check, which
// every login pays once.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "internal/auth/auth.h"
#include "internal/config/config.h"
#include "internal/models/models.h"
#include "internal/session/session.h"
#include "pkg/bcrypt/bcrypt.h"
#include "pkg/uuid/uuid.h"

namespace {

using pixvale::auth::AuthManager;

// Access tokens never touch the database, so the manager is built without one.
std::unique_ptr<AuthManager> TokenOnlyManager() {
  // The configuration sets nothing but the signing secret, since the benchmarks use the manager
  // for access tokens alone; the null first argument stands where the database would go.
  auto config = std::make_shared<pixvale::config::Config>();
  config->JWTSecret = "a benchmark secret of ordinary length";
  return std::make_unique<AuthManager>(nullptr, config,
                                       std::make_shared<pixvale::session::SessionManager>());
}

// Manager, user and device are made once before the loop, so their set-up stays out of the time
// measured per token.
void BM_IssueAccessToken(benchmark::State& state) {
  const auto manager = TokenOnlyManager();
  pixvale::models::User user;
  pixvale::models::Device device;
  user.UUID = *pixvale::uuid::NewRandom();
  device.UUID = *pixvale::uuid::NewRandom();
  for (auto _ : state) {
    auto token = manager->CreateJWTAccessToken(user, device);
    // SkipWithError does not leave the loop body: this pass still reaches DoNotOptimize, and the
    // loop ends after it.
    if (!token) state.SkipWithError(token.error().message.c_str());
    benchmark::DoNotOptimize(token);
  }
}
BENCHMARK(BM_IssueAccessToken);

// One token is issued up front and validated again on each pass, so the figure holds no issuing
// cost.
void BM_ValidateAccessToken(benchmark::State& state) {
  const auto manager = TokenOnlyManager();
  pixvale::models::User user;
  pixvale::models::Device device;
  user.UUID = *pixvale::uuid::NewRandom();
  device.UUID = *pixvale::uuid::NewRandom();
  auto token = manager->CreateJWTAccessToken(user, device);
  if (!token) {
    // Returning here keeps the loop from dereferencing a token that was never made.
    state.SkipWithError(token.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    auto claims = manager->ValidateJWTAccessToken(*token);
    if (!claims) state.SkipWithError("token refused");
    benchmark::DoNotOptimize(claims);
  }
}
BENCHMARK(BM_ValidateAccessToken);

// The hash is made once, outside the timed loop, and checked against the password it came from, so
// a refusal can only mean an error and marks the run as failed.
void BM_BcryptVerifyCost10(benchmark::State& state) {
  auto hash = pixvale::bcrypt::Hash("correct horse battery staple", 10);
  if (!hash) {
    state.SkipWithError(hash.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    bool ok = pixvale::bcrypt::Verify("correct horse battery staple", *hash);
    if (!ok) state.SkipWithError("verification failed");
    benchmark::DoNotOptimize(ok);
  }
}
// Cost 10 means 2^10 = 1024 rounds of key set-up, so milliseconds read better than the default
// nanoseconds.
BENCHMARK(BM_BcryptVerifyCost10)->Unit(benchmark::kMillisecond);

}  // namespace
