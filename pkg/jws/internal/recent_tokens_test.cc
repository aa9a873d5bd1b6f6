/*
 * Exercises the per-thread table of verified tokens through its two operations, entering a token
 * under a key and looking it up again. The cases aim at what a lookup must tell apart: another
 * key, a key that is a prefix, a token sharing the slot, an empty token, one too long to keep.
 */
#include "pkg/jws/internal/recent_tokens.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace pixvale::jws::detail {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

ClaimTimes Expiring(int at) {
  return ClaimTimes{sys_seconds(seconds(at)), std::nullopt, std::nullopt};
}

TEST(RecentTokensTest, FindsATokenOnlyWithItsOwnKey) {
  RecentTokens recent;
  EXPECT_EQ(recent.Find("a.b.signature", "key"), std::nullopt);
  recent.Enter("a.b.signature", "key", Expiring(100));
  const std::optional<ClaimTimes> found = recent.Find("a.b.signature", "key");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->exp, sys_seconds(seconds(100)));
  EXPECT_EQ(recent.Find("a.b.signature", "other key"), std::nullopt);
  EXPECT_EQ(recent.Find("a.b.signature", "ke"), std::nullopt);
  EXPECT_EQ(recent.Find("a.c.signature", "key"), std::nullopt);  // same tail, other token
  // The last byte takes part in the slot choice, so this lookup may read another slot; the
  // whole-token comparison refuses it in either case.
  EXPECT_EQ(recent.Find("a.b.signaturf", "key"), std::nullopt);
  EXPECT_EQ(recent.Find("", "key"), std::nullopt);
}

TEST(RecentTokensTest, ATokenTakesItsSlotAndHugeOnesAreNotKept) {
  RecentTokens recent;
  // More tokens than slots: the last ones entered are found, each with its own times.
  for (int i = 0; i < 1000; ++i) {
    recent.Enter("t." + std::to_string(i) + ".sig" + std::to_string(i * 7919), "key", Expiring(i));
  }
  // Nothing is entered after i = 999, so no later token can have displaced it.
  const std::optional<ClaimTimes> last =
      recent.Find("t.999.sig" + std::to_string(999 * 7919), "key");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->exp, sys_seconds(seconds(999)));
  const std::string huge(RecentTokens::kLongest + 1, 'x');
  recent.Enter(huge, "key", Expiring(1));
  EXPECT_EQ(recent.Find(huge, "key"), std::nullopt);
}

}  // namespace
}  // namespace pixvale::jws::detail
