// The account API on SQLite, and what the server answers without it.
#include <gtest/gtest.h>

#include "tests/e2e/account_api.h"

namespace pixvale::e2e {

PIXVALE_ACCOUNT_API_TESTS_ON(SQLite, Engine::kSQLite);

namespace {

using AccountAPIOffTest = ServerTest;

TEST_F(AccountAPIOffTest, NothingOfItExistsUnlessTurnedOn) {
  for (const char* setting : {"", "off", "ON"}) {
    Env env = BaseEnv();
    if (*setting != '\0') env["ACCOUNT_API"] = setting;
    std::unique_ptr<Process> server = Start(env);
    ASSERT_NE(server, nullptr);
    for (const char* path : {"/account", "/account/account.js", "/api/v1/Account",
                             "/api/v1/Account/Devices", "/api/v1/Account/Devices/x"}) {
      auto reply = Exchange(port_, Request("GET", path));
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(reply->status, 404) << setting << " " << path;
      EXPECT_EQ(reply->body, "404 page not found\n");
    }
    EXPECT_EQ(Stop(*server), Exited(0));
  }
}

}  // namespace
}  // namespace pixvale::e2e
