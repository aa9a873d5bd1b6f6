#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/db/db.h"
#include "internal/db/db_test_support.h"
#include "tests/support/result_matchers.h"

// The manager while its PostgreSQL server goes away and comes back. The server is this
// program's alone: stopping it would fail any other test running on it.
namespace pixvale::db {
namespace {
using ::pixvale::result::HasErrc;
using ::pixvale::result::IsOk;
using ::testing::HasSubstr;
using ::testing::Not;

using OutageTest = testing_support::DBTest;
using testing_support::UserNamed;

// The server stopped until Start, or the end of the scope whatever the test did, so that the
// next test finds it running.
class StoppedServer {
 public:
  explicit StoppedServer(const tests::TestServer& server)
      : server_(server), stopped_(server.Stop()) {}
  ~StoppedServer() {
    if (!started_) (void)server_.Start();
  }
  StoppedServer(const StoppedServer&) = delete;
  StoppedServer& operator=(const StoppedServer&) = delete;

  const result::Status& stopped() const { return stopped_; }
  result::Status Start() {
    started_ = true;
    return server_.Start();
  }

 private:
  const tests::TestServer& server_;
  result::Status stopped_;
  bool started_ = false;
};

TEST_F(OutageTest, LostConnectionFailsThatRequestAndTheNextSucceeds) {
  std::shared_ptr<DBManager> db = Start();
  ASSERT_THAT(db->User(UserNamed("admin")), IsOk());
  {
    StoppedServer stopped(*server_);
    ASSERT_THAT(stopped.stopped(), IsOk());
    result::Result<models::User> during = db->User(UserNamed("admin"));
    ASSERT_FALSE(during.has_value());
    EXPECT_THAT(during, HasErrc(result::Errc::kUnavailable));
    EXPECT_FALSE(db->Ping(std::chrono::milliseconds(1000)));
    ASSERT_THAT(stopped.Start(), IsOk());
  }
  // The pool's sessions died with the server: the next request connects anew.
  EXPECT_THAT(db->User(UserNamed("admin")), IsOk());
  EXPECT_THAT(db->Ping(std::chrono::milliseconds(1000)), IsOk());
}

// A server that is still starting beside this one is waited for, each attempt a warning.
TEST_F(OutageTest, StartWaitsForAServerThatComesUp) {
  std::shared_ptr<DBManager> db;
  {
    StoppedServer stopped(*server_);
    ASSERT_THAT(stopped.stopped(), IsOk());
    std::thread start([&] { db = Start(); });
    // Bounded: the start gives up after its own 30 s, and this loop sooner.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (capture_.Messages(log::Level::kWarning).empty() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const bool warned = !capture_.Messages(log::Level::kWarning).empty();
    EXPECT_THAT(stopped.Start(), IsOk());
    start.join();
    ASSERT_TRUE(warned);
  }
  ASSERT_NE(db, nullptr);
  EXPECT_THAT(db->User(UserNamed("admin")), IsOk());
  const std::vector<std::string> warnings = capture_.Messages(log::Level::kWarning);
  ASSERT_FALSE(warnings.empty());
  EXPECT_THAT(warnings.front(),
              HasSubstr("[db] PostgreSQL cannot be reached yet (host \"" + config_.DBHost +
                        "\", port " + config_.DBPort + ", user \"" + config_.DBUser +
                        "\", database \"" + config_.DBName + "\"), attempt 1: "));
  for (const std::string& warning : warnings) {
    EXPECT_THAT(warning, Not(HasSubstr(config_.DBPassword)));
  }
}

}  // namespace
}  // namespace pixvale::db
