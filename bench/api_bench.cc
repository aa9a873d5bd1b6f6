// Cost of reading the device headers of a login request.

#include <string>
#include <utility>

#include <benchmark/benchmark.h>

#include "internal/api/device_identification.h"
#include "pkg/httpserver/httpserver.h"

namespace {

using pixvale::httpserver::Request;

// Builds the request once, outside the timed loops. Both strings are taken by value and moved into
// the headers. An empty authorization adds no X-Pixvale-Authorization header at all, so the code
// under test meets an absent header rather than one with an empty value.
Request LoginRequest(std::string user_agent, std::string authorization) {
  Request r;
  r.set_method("POST");
  r.set_path("/api/v1/Login");
  r.AddHeader("Host", "localhost:8484");
  r.AddHeader("User-Agent", std::move(user_agent));
  r.AddHeader("Content-Type", "application/json");
  if (!authorization.empty()) r.AddHeader("X-Pixvale-Authorization", std::move(authorization));
  return r;
}

void BM_DeriveDeviceType(benchmark::State& state) {
  const Request r = LoginRequest(
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0", "");
  // DoNotOptimize makes the result count as used; without it the compiler could drop the call and
  // the loop would time nothing.
  for (auto _ : state) benchmark::DoNotOptimize(pixvale::api::deriveDeviceType(r));
}
BENCHMARK(BM_DeriveDeviceType);

void BM_DeriveRequestedDevice(benchmark::State& state) {
  const Request r =
      LoginRequest("ios-pixvale/1.4.2",
                   R"(deviceUUID="0E8C2D1A-3B4F-4C5D-8E6F-7A8B9C0D1E2F", deviceName="My Phone")");
  for (auto _ : state) benchmark::DoNotOptimize(pixvale::api::deriveRequestedDevice(r));
}
BENCHMARK(BM_DeriveRequestedDevice);

void BM_DeriveRequestedDeviceNoHeader(benchmark::State& state) {
  // The empty second argument leaves the authorization header out, so this loop times the path
  // where only the other headers are present.
  const Request r = LoginRequest("ios-pixvale/1.4.2", "");
  for (auto _ : state) benchmark::DoNotOptimize(pixvale::api::deriveRequestedDevice(r));
}
BENCHMARK(BM_DeriveRequestedDeviceNoHeader);

}  // namespace
