// The bcrypt reference for bench/run: how many cost-10 verifications per second this machine
// manages with one thread per core, all hashing at once. A login can be no faster than one
// verification, so this is the ceiling the login figures are compared with.
//
// Usage: bcrypt_limit [--seconds N] [--threads N] [--cost N]
// Prints one line: "BENCH verifications=<n> seconds=<s> per_second=<r> threads=<t> cost=<c>".

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "pkg/bcrypt/bcrypt.h"

namespace {

using Clock = std::chrono::steady_clock;

// Hard bounds, whatever the command line asks for.
constexpr int kMaxSeconds = 60;
constexpr int kMaxThreads = 1024;
constexpr std::uint64_t kMaxVerificationsPerThread = 1'000'000;

struct Options {
  int seconds = 3;
  int threads = 0;  // 0: one per core
  int cost = 10;
};

bool ParseInt(std::string_view text, int low, int high, int& out) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return false;
  }
  out = value;
  return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (i + 1 >= argc) return false;
    std::string_view value = argv[++i];
    bool ok = false;
    if (flag == "--seconds") {
      ok = ParseInt(value, 1, kMaxSeconds, options.seconds);
    } else if (flag == "--threads") {
      ok = ParseInt(value, 1, kMaxThreads, options.threads);
    } else if (flag == "--cost") {
      ok = ParseInt(value, 4, 16, options.cost);
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: bcrypt_limit [--seconds 1..%d] [--threads 1..%d] [--cost 4..16]\n",
                 kMaxSeconds, kMaxThreads);
    return 2;
  }
  if (options.threads == 0) {
    options.threads = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  }

  constexpr std::string_view kPassword = "bench-password";
  auto hash = pixvale::bcrypt::Hash(kPassword, options.cost);
  if (!hash) {
    std::fprintf(stderr, "bcrypt_limit: hashing failed: %s\n", hash.error().message.c_str());
    return 1;
  }
  const std::string stored = *hash;

  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> mismatches{0};
  std::atomic<bool> go{false};
  const auto budget = std::chrono::seconds(options.seconds);

  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(options.threads));
  Clock::time_point start;
  for (int t = 0; t < options.threads; ++t) {
    workers.emplace_back([&] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      const auto deadline = start + budget;
      std::uint64_t done = 0;
      std::uint64_t bad = 0;
      while (done < kMaxVerificationsPerThread && Clock::now() < deadline) {
        if (!pixvale::bcrypt::Verify(kPassword, stored)) ++bad;
        ++done;
      }
      total.fetch_add(done, std::memory_order_relaxed);
      mismatches.fetch_add(bad, std::memory_order_relaxed);
    });
  }
  start = Clock::now();
  go.store(true, std::memory_order_release);
  for (auto& worker : workers) worker.join();
  // The last verification of each thread may end past the deadline; count the real span.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  if (mismatches.load() != 0) {
    std::fprintf(stderr, "bcrypt_limit: %llu verifications of the right password failed\n",
                 static_cast<unsigned long long>(mismatches.load()));
    return 1;
  }
  const auto count = total.load();
  std::printf("BENCH verifications=%llu seconds=%.3f per_second=%.1f threads=%d cost=%d\n",
              static_cast<unsigned long long>(count), seconds, static_cast<double>(count) / seconds,
              options.threads, options.cost);
  return 0;
}
