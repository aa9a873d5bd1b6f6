// Device creation and look-up by UUID on a temporary database file.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "internal/config/config.h"
#include "internal/db/db.h"
#include "pkg/log/capture.h"
#include "pkg/tempdir/tempdir.h"

namespace {

using pixvale::db::DBManager;

// Owns a temporary directory and a SQLite manager configured to live in it. The directory is
// declared first, so it is built before the manager that needs its path and destroyed after it.
class TempManager {
 public:
  TempManager() {
    pixvale::config::Config config;
    config.DBType = pixvale::config::DatabaseType::kSQLite;
    config.ConfigPath = dir_.path();
    config.AdminPassword = "bench-password";
    manager_ = DBManager::NewMgr(config);
  }
  // The destructor body runs before any member is destroyed, so this reference to the manager is
  // dropped while the directory still exists.
  ~TempManager() { manager_.reset(); }
  DBManager& manager() { return *manager_; }

 private:
  pixvale::tempdir::TempDir dir_{"pixvale-bench"};
  std::shared_ptr<DBManager> manager_;
};

// Each pass hands the same unsaved device to CreateDevice, so what is timed is one creation after
// another on a single database.
void BM_CreateDevice(benchmark::State& state) {
  pixvale::log::CaptureForTest quiet;  // keeps "[db] Creating device: " off standard error
  TempManager db;
  pixvale::models::Device device;
  device.Name = "bench";
  device.Type = "Unknown";
  for (auto _ : state) {
    auto created = db.manager().CreateDevice(device);
    if (!created) state.SkipWithError(created.error().message.c_str());
    benchmark::DoNotOptimize(created);
  }
}
BENCHMARK(BM_CreateDevice)->Unit(benchmark::kMicrosecond);

// Creates 1000 devices before timing starts and keeps the returned records, whose UUIDs the
// look-ups then use.
void BM_DeviceByUUID(benchmark::State& state) {
  pixvale::log::CaptureForTest quiet;
  TempManager db;
  std::vector<pixvale::models::Device> devices;
  for (int i = 0; i < 1000; ++i) {
    pixvale::models::Device device;
    device.Name = "bench";
    device.Type = "Unknown";
    auto created = db.manager().CreateDevice(device);
    if (!created) {
      state.SkipWithError(created.error().message.c_str());
      return;
    }
    devices.push_back(*created);
  }
  std::size_t next = 0;
  for (auto _ : state) {
    pixvale::models::Device query;
    // Walks the devices in turn and wraps around: look-up 999 takes the last one and look-up 1000
    // takes index 0 again. The list cannot be empty here, because a failed creation has already
    // returned.
    query.UUID = devices[next++ % devices.size()].UUID;
    auto found = db.manager().Device(query);
    if (!found) state.SkipWithError(found.error().message.c_str());
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_DeviceByUUID)->Unit(benchmark::kMicrosecond);

}  // namespace

// Supplies the main function that runs the registered benchmarks.
BENCHMARK_MAIN();
