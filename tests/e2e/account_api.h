#pragma once

// The account API's tests, defined once (account_api_cases.cc) and instantiated per engine by
// the test program that has that engine.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/engine.h"

namespace pixvale::e2e {

// A server with ACCOUNT_API=on and one listed origin.
class AccountAPITest : public OnEngine {
 protected:
  Env BaseEnv() const override;

  // A request with the access token's cookie (none when empty), JSON content type for every
  // method but GET, and the extra headers.
  std::optional<Reply> Call(std::string_view method, std::string_view path,
                            const std::string& access, std::optional<std::string> body = {},
                            const std::vector<Header>& extra = {});
  // A login as admin with this User-Agent; its tokens.
  Tokens Device(std::string_view user_agent);
};

}  // namespace pixvale::e2e

#define PIXVALE_ACCOUNT_API_TESTS_ON(prefix, engine) \
  INSTANTIATE_TEST_SUITE_P(prefix, AccountAPITest, ::testing::Values(engine), EngineParamName)
