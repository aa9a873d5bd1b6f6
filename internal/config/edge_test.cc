/*
 * Runs ReadEdge against in-memory variables: none set, all set, each form of the window, and
 * values that must be refused. Each case builds its own lookup, so nothing carries over from one
 * to the next and the process's real environment plays no part.
 */
#include "internal/config/edge.h"

#include <chrono>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/result_matchers.h"

namespace pixvale::config {
namespace {

using namespace std::chrono_literals;

// The closure owns the map, so the lookup outlives this call. A variable mapped to "" is reported
// as present and empty, which the refusal cases below depend on.
EnvLookup FakeEnv(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(EdgeConfigTest, EverythingOffWhenNothingIsSet) {
  result::Result<EdgeConfig> edge = ReadEdge(FakeEnv({}));
  ASSERT_TRUE(edge.has_value());
  EXPECT_TRUE(edge->TrustedProxies.empty());
  EXPECT_EQ(edge->Cookies, CookieSecure::kNever);
  EXPECT_FALSE(edge->ThrottleOn());
  EXPECT_EQ(edge->LoginFailureWindow, 15min);
  EXPECT_FALSE(edge->LoginEvents);
}

TEST(EdgeConfigTest, ReadsThePackagedValues) {
  result::Result<EdgeConfig> edge = ReadEdge(FakeEnv({{"TRUSTED_PROXIES", "127.0.0.1,::1"},
                                                      {"COOKIE_SECURE", "auto"},
                                                      {"LOGIN_FAILURE_LIMIT", "20"},
                                                      {"LOGIN_ACCOUNT_FAILURE_LIMIT", "100"},
                                                      {"LOGIN_FAILURE_WINDOW", "2h"},
                                                      {"LOGIN_EVENTS", "on"}}));
  ASSERT_TRUE(edge.has_value()) << edge.error().message;
  // Two comma-separated addresses, one IPv4 and one IPv6, make one block each.
  EXPECT_EQ(edge->TrustedProxies.blocks.size(), 2u);
  EXPECT_EQ(edge->Cookies, CookieSecure::kAuto);
  EXPECT_EQ(edge->LoginFailureLimit, 20u);
  EXPECT_EQ(edge->LoginAccountFailureLimit, 100u);
  EXPECT_EQ(edge->LoginFailureWindow, 2h);
  EXPECT_TRUE(edge->LoginEvents);
}

TEST(EdgeConfigTest, WindowForms) {
  // A bare number and one with "s" mean the same; 744h is exactly 31 days, the longest window
  // taken.
  for (const auto& [text, seconds] : std::map<std::string, std::chrono::seconds>{
           {"90", 90s}, {"90s", 90s}, {"15m", 15min}, {"1h", 1h}, {"744h", 744h}}) {
    result::Result<EdgeConfig> edge = ReadEdge(FakeEnv({{"LOGIN_FAILURE_WINDOW", text}}));
    ASSERT_TRUE(edge.has_value()) << text;
    EXPECT_EQ(edge->LoginFailureWindow, seconds) << text;
  }
}

TEST(EdgeConfigTest, RefusesValuesNotTakenAndNamesThem) {
  // Several values sit just past a bound: 1000001 is one over the limit, 99999999999 has eleven
  // digits and fails on length alone, 745h is an hour over 31 days, and /40 exceeds the 32 bits of
  // an IPv4 address.
  const std::map<std::string, std::vector<std::string>> bad = {
      {"TRUSTED_PROXIES", {"proxy", "127.0.0.1,", "10.0.0.0/40"}},
      {"COOKIE_SECURE", {"", "yes", "Auto", "true"}},
      {"LOGIN_FAILURE_LIMIT", {"", "0", "-1", "1.5", "ten", " 5", "1000001", "99999999999"}},
      {"LOGIN_ACCOUNT_FAILURE_LIMIT", {"", "0", "5x"}},
      {"LOGIN_FAILURE_WINDOW", {"", "0", "0s", "m", "15 m", "1d", "745h", "-5", "1.5h"}},
      {"LOGIN_EVENTS", {"", "ON", "yes", "1"}},
  };
  for (const auto& [name, values] : bad) {
    for (const std::string& value : values) {
      SCOPED_TRACE(name + "=" + value);
      // Only one variable is set at a time, so the refusal can come from no other.
      result::Result<EdgeConfig> edge = ReadEdge(FakeEnv({{name, value}}));
      ASSERT_THAT(edge, result::HasErrc(result::Errc::kInvalidArgument));
      EXPECT_THAT(edge.error().message, testing::HasSubstr(name));
    }
  }
}

}  // namespace
}  // namespace pixvale::config
