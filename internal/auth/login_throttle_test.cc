/*
 * Exercises the login throttle over the in-memory counts, with a clock that the tests move by
 * hand. The fixture builds a throttle with the two limits a test needs; the tests then mix checks
 * with refusals and successes and compare the seconds held.
 */
#include "internal/auth/login_throttle.h"

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "internal/auth/failure_counts.h"
#include "tests/support/result_matchers.h"

namespace pixvale::auth {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// `text` must be a valid address, as the parsed result is dereferenced directly.
netaddr::Address Addr(const char* text) { return *netaddr::Address::Parse(text); }

class LoginThrottleTest : public ::testing::Test {
 protected:
  LoginThrottle Make(std::uint32_t address_limit, std::uint32_t account_limit) {
    config::EdgeConfig edge;
    edge.LoginFailureLimit = address_limit;
    edge.LoginAccountFailureLimit = account_limit;
    edge.LoginFailureWindow = 60s;
    // The window takes effect through the counts: LoginThrottle reads only the two limits from
    // `edge`. The clock captures the fixture, so the throttle must not outlive it.
    return LoginThrottle(edge, NewMemoryFailureCounts(60s, [this] { return now_; }));
  }
  LoginThrottle::Hold Check(const LoginThrottle& throttle, const char* address,
                            const char* account) {
    result::Result<LoginThrottle::Hold> hold =
        throttle.Check(Addr(address), account, db::Wait::kNever);
    EXPECT_TRUE(hold.has_value());
    return hold ? *hold : LoginThrottle::Hold{};
  }

  Clock::time_point now_ = Clock::time_point() + 1000h;
};

TEST_F(LoginThrottleTest, HoldsAnAddressBackAtItsLimitUntilTheWindowEnds) {
  const LoginThrottle throttle = Make(3, 0);
  // Refusals fall at 0, 10 and 20 s. Each check comes before its refusal and sees 0, 1 and 2 of
  // them, still under the limit of 3.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Check(throttle, "192.0.2.1", "admin").by_address, 0s) << i;
    throttle.Refused(Addr("192.0.2.1"), "admin");
    now_ += 10s;
  }
  // The window opened with the first refusal, 30 s ago.
  EXPECT_EQ(Check(throttle, "192.0.2.1", "admin").by_address, 30s);
  now_ += 500ms;
  EXPECT_EQ(Check(throttle, "192.0.2.1", "admin").by_address, 30s);  // rounded up
  EXPECT_EQ(Check(throttle, "192.0.2.2", "admin").by_address, 0s);   // another address
  EXPECT_EQ(Check(throttle, "192.0.2.1", "admin").by_account, 0s);   // no account limit
  // 30 s + 500 ms + 29500 ms is 60 s after the first refusal, the exact end of the window.
  now_ += 29500ms;
  EXPECT_EQ(Check(throttle, "192.0.2.1", "admin").by_address, 0s);
  // A new window: one refusal is far from the limit.
  throttle.Refused(Addr("192.0.2.1"), "admin");
  EXPECT_EQ(Check(throttle, "192.0.2.1", "admin").by_address, 0s);
}

TEST_F(LoginThrottleTest, GroupsIPv6ByItsPrefixAndClearsOnSuccess) {
  const LoginThrottle throttle = Make(2, 0);
  // Both addresses begin with 2001:db8:1:2, the same /64, so they make two refusals of one key;
  // 2001:db8:1:3 is another group.
  throttle.Refused(Addr("2001:db8:1:2::a"), "x");
  throttle.Refused(Addr("2001:db8:1:2:ffff::b"), "y");
  EXPECT_EQ(Check(throttle, "2001:db8:1:2::c", "z").by_address, 60s);
  EXPECT_EQ(Check(throttle, "2001:db8:1:3::a", "z").by_address, 0s);
  throttle.Accepted(Addr("2001:db8:1:2::1"));
  EXPECT_EQ(Check(throttle, "2001:db8:1:2::c", "z").by_address, 0s);
}

TEST_F(LoginThrottleTest, CountsAnAccountNameFromEveryAddress) {
  const LoginThrottle throttle = Make(0, 3);
  // Three addresses give one refusal each, which together reach the account limit of 3 and hold
  // back a fourth address.
  throttle.Refused(Addr("192.0.2.1"), "alice");
  throttle.Refused(Addr("192.0.2.2"), "alice");
  throttle.Refused(Addr("2001:db8::1"), "alice");
  const LoginThrottle::Hold hold = Check(throttle, "198.51.100.9", "alice");
  EXPECT_EQ(hold.by_account, 60s);
  EXPECT_EQ(hold.by_address, 0s);
  EXPECT_EQ(Check(throttle, "192.0.2.1", "bob").by_account, 0s);
  // Success clears the address only: the name stays under attack.
  throttle.Accepted(Addr("192.0.2.1"));
  EXPECT_EQ(Check(throttle, "192.0.2.1", "alice").by_account, 60s);
  // An account named like an address key shares nothing with it.
  EXPECT_EQ(Check(throttle, "192.0.2.1", "192.0.2.1").by_account, 0s);
}

TEST_F(LoginThrottleTest, ManyKeysAreSweptOnceTheirWindowsEnd) {
  auto counts = NewMemoryFailureCounts(60s, [this] { return now_; });
  // 40000 keys over 32 shards are about 1250 in each, past the first sweep at 1024, so the second
  // batch sweeps windows that have ended.
  for (int i = 0; i < 40000; ++i) ASSERT_TRUE(counts->Add("old " + std::to_string(i)).has_value());
  now_ += 61s;
  for (int i = 0; i < 40000; ++i) ASSERT_TRUE(counts->Add("new " + std::to_string(i)).has_value());
  // Nothing of the ended windows holds anything back, swept or not.
  EXPECT_EQ(*counts->HeldFor("old 1", 1, db::Wait::kNever), 0s);
  EXPECT_EQ(*counts->HeldFor("new 1", 1, db::Wait::kNever), 60s);
}

}  // namespace
}  // namespace pixvale::auth
