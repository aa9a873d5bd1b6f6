/*
 * Checks that several threads can create devices and read them back through one shared DBManager
 * without errors, repeated UUIDs or repeated refresh keys. The threads only collect results; the
 * main thread joins them all and then makes the comparisons.
 */
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/db/db.h"
#include "internal/db/db_test_support.h"

namespace pixvale::db {
namespace {

using ConcurrencyTest = testing_support::DBTest;

TEST_F(ConcurrencyTest, ManyThreadsCreatingDevicesAllSucceed) {
  std::shared_ptr<DBManager> db = Start();
  // Owned by a stored account, as every device the server makes is.
  result::Result<models::User> admin = db->User(testing_support::UserNamed("admin"));
  ASSERT_TRUE(admin.has_value());
  constexpr int kThreads = 8;
  constexpr int kPerThread = 10;
  // Sized before any thread starts, with one slot per thread: each thread touches only its own
  // inner vector, so no lock is needed.
  std::vector<std::vector<models::Device>> made(kThreads);
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it; the objects captured by
    // reference outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        models::Device device;
        device.Name = "d" + std::to_string(t) + "-" + std::to_string(i);
        device.Type = "Unknown";
        device.User = *admin;
        result::Result<models::Device> created = db->CreateDevice(device);
        if (!created) {
          failures[static_cast<std::size_t>(t)].push_back(created.error().message);
          continue;
        }
        made[static_cast<std::size_t>(t)].push_back(*created);
        // Looks the device up by UUID alone, while other threads may still be writing.
        models::Device query;
        query.UUID = created->UUID;
        if (!db->Device(query)) failures[static_cast<std::size_t>(t)].push_back("not found");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::set<std::string> uuids;
  std::set<std::string> keys;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(failures[static_cast<std::size_t>(t)].empty())
        << failures[static_cast<std::size_t>(t)].front();
    for (const models::Device& device : made[static_cast<std::size_t>(t)]) {
      uuids.insert(device.UUID.String());
      keys.insert(device.RefreshKey);
    }
  }
  // Eight threads with ten devices each make 80; a repeated UUID or key would leave its set
  // smaller.
  EXPECT_EQ(uuids.size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_EQ(Count("SELECT count(DISTINCT uuid) FROM devices"), kThreads * kPerThread);
}

}  // namespace
}  // namespace pixvale::db
