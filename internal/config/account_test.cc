/*
 * Tests the account settings through Read, with a map in place of the process environment, so that
 * handing the lookup on to them is covered too.
 */
#include "internal/config/account.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/config/config.h"

namespace pixvale::config {
namespace {

// The returned function owns the map and so outlives this call. A missing key gives nullopt, while
// a key with an empty value gives an empty string.
EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(AccountSettingsTest, OffUnlessExactlyOn) {
  EXPECT_FALSE(Read(Env({})).Account.Enabled);
  EXPECT_TRUE(Read(Env({{"ACCOUNT_API", "on"}})).Account.Enabled);
  // The last value has a trailing space: the comparison trims nothing.
  for (const char* other : {"", "ON", "1", "true", "on "}) {
    EXPECT_FALSE(Read(Env({{"ACCOUNT_API", other}})).Account.Enabled) << other;
  }
}

TEST(AccountSettingsTest, OriginsSplitAtCommasAndWhiteSpace) {
  EXPECT_TRUE(Read(Env({})).Account.Origins.empty());
  EXPECT_EQ(Read(Env({{"ACCOUNT_ORIGINS", " https://a.example, http://b.example:8080\thttps://c"}}))
                .Account.Origins,
            (std::vector<std::string>{"https://a.example", "http://b.example:8080", "https://c"}));
  // With separators alone the loop finds no start and stops before adding an entry.
  EXPECT_TRUE(Read(Env({{"ACCOUNT_ORIGINS", " , "}})).Account.Origins.empty());
}

TEST(AccountSettingsTest, SingleSignOnWhenAnIssuerIsSet) {
  EXPECT_FALSE(Read(Env({})).Account.SingleSignOn);
  EXPECT_FALSE(Read(Env({{"OIDC_ISSUER_URL", ""}})).Account.SingleSignOn);
  EXPECT_TRUE(Read(Env({{"OIDC_ISSUER_URL", "https://id.example"}})).Account.SingleSignOn);
}

}  // namespace
}  // namespace pixvale::config
