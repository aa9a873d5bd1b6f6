// Cost of the login throttle in the process: the check every login pays before its password,
// the count a refusal adds and the clearing a success does, alone and from many threads.
#include <chrono>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "internal/auth/failure_counts.h"
#include "internal/auth/login_throttle.h"
#include "internal/config/edge.h"
#include "pkg/netaddr/netaddr.h"

namespace {

using namespace pixvale;
using namespace std::chrono_literals;

auth::LoginThrottle& Throttle() {
  static auth::LoginThrottle throttle = [] {
    config::EdgeConfig edge;
    edge.LoginFailureLimit = 20;
    edge.LoginAccountFailureLimit = 100;
    return auth::LoginThrottle(edge, auth::NewMemoryFailureCounts(15min));
  }();
  return throttle;
}

// An address per thread and iteration, from a pool of 64 Ki, as a spread of guessers gives.
netaddr::Address AddressOf(std::size_t i) {
  return *netaddr::Address::Parse("10." + std::to_string((i >> 8) & 0xff) + "." +
                                  std::to_string(i & 0xff) + ".7");
}

void BM_CheckThenRefuse(benchmark::State& state) {
  std::size_t i = static_cast<std::size_t>(state.thread_index()) << 12;
  for (auto _ : state) {
    const netaddr::Address client = AddressOf(++i & 0xffff);
    auto hold = Throttle().Check(client, "admin", db::Wait::kNever);
    benchmark::DoNotOptimize(hold);
    Throttle().Refused(client, "admin");
  }
}
BENCHMARK(BM_CheckThenRefuse)->ThreadRange(1, 8)->UseRealTime();

void BM_CheckThenAccept(benchmark::State& state) {
  const netaddr::Address client = AddressOf(static_cast<std::size_t>(state.thread_index()));
  for (auto _ : state) {
    auto hold = Throttle().Check(client, "admin", db::Wait::kNever);
    benchmark::DoNotOptimize(hold);
    Throttle().Accepted(client);
  }
}
BENCHMARK(BM_CheckThenAccept)->ThreadRange(1, 8)->UseRealTime();

}  // namespace
