/*
 * Exercises the key cache with a fake provider: a lambda that returns the keys currently published
 * and either counts its calls or fails on demand. Time is passed in as steady_clock points, so
 * minutes go by without waiting. The steps within a test build on each other, because a fetch
 * moves the start of the next waiting period.
 */
#include "pkg/oidc/key_cache.h"

#include <string>
#include <vector>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "pkg/oidc/id_token_test_support.h"
#include "tests/support/jws_signer.h"
#include "tests/support/result_matchers.h"

namespace pixvale::oidc {
namespace {

namespace json = boost::json;
using jws::Algorithm;
using result::Errc;
using result::HasErrc;
using result::IsOk;
using std::chrono::seconds;
using tests::TestSigner;

using testing_support::Rules;

// The claims are valid under Rules(), so acceptance hangs on the key alone.
std::string Token(const TestSigner& signer) {
  return signer.Sign(json::serialize(testing_support::Claims()));
}

TEST(KeyCache, RotatedKeyIsAcceptedAfterOneFetchAtMostOnceAMinute) {
  const TestSigner old_key(Algorithm::kRS256, "2026");
  const TestSigner new_key(Algorithm::kEdDSA, "2027");
  // Captured by reference below: changing this list is how the test rotates the provider's keys.
  std::vector<const TestSigner*> published = {&old_key};
  int fetches = 0;
  KeyCache cache([&]() -> result::Result<std::vector<jws::PublicKey>> {
    ++fetches;
    std::vector<jws::PublicKey> keys;
    for (const TestSigner* signer : published) {
      keys.push_back(jws::PublicKeyFromJWK(signer->PublicJWK()).value());
    }
    return keys;
  });
  const auto start = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  // Fills the cache and starts the first minute at `start`.
  ASSERT_THAT(cache.Refresh(start), IsOk());
  EXPECT_THAT(cache.Verify(Token(old_key), Rules(), start), IsOk());
  EXPECT_EQ(fetches, 1);

  // The provider rotates. Within the minute the new key id is refused without a fetch.
  published = {&old_key, &new_key};
  // 59 seconds after the fetch is still inside the interval.
  EXPECT_THAT(cache.Verify(Token(new_key), Rules(), start + seconds(59)),
              HasErrc(Errc::kUnauthenticated));
  EXPECT_EQ(fetches, 1);
  // Then one fetch finds it, and later tokens need none.
  EXPECT_THAT(cache.Verify(Token(new_key), Rules(), start + seconds(60)), IsOk());
  // The fetch at 60 seconds falls exactly on the limit and begins a new minute.
  EXPECT_EQ(fetches, 2);
  EXPECT_THAT(cache.Verify(Token(new_key), Rules(), start + seconds(61)), IsOk());
  // The old key was published alongside the new one, so it survives the replacement of the list.
  EXPECT_THAT(cache.Verify(Token(old_key), Rules(), start + seconds(61)), IsOk());
  EXPECT_EQ(fetches, 2);

  // A key id nobody publishes costs one fetch a minute, however many tokens name it.
  const TestSigner forged(Algorithm::kEdDSA, "forged");
  // The last fetch was at 60 seconds. The first pass, at 130, is 70 seconds later and fetches; the
  // passes at 131 to 134 are 1 to 4 seconds after that and do not, so the count rises from 2 to 3.
  for (int i = 0; i < 5; ++i) {
    EXPECT_THAT(cache.Verify(Token(forged), Rules(), start + seconds(130 + i)),
                HasErrc(Errc::kUnauthenticated));
  }
  EXPECT_EQ(fetches, 3);
}

// Covers both sides of an outage: known keys go on working, and an unknown one reports the outage.
TEST(KeyCache, AFailedFetchKeepsTheKeysItHad) {
  const TestSigner signer(Algorithm::kES256, "k");
  bool up = true;
  KeyCache cache([&]() -> result::Result<std::vector<jws::PublicKey>> {
    if (!up) return result::Error{Errc::kUnavailable, "down"};
    return std::vector<jws::PublicKey>{jws::PublicKeyFromJWK(signer.PublicJWK()).value()};
  });
  const auto start = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  ASSERT_THAT(cache.Refresh(start), IsOk());
  up = false;
  EXPECT_THAT(cache.Refresh(start + seconds(120)), HasErrc(Errc::kUnavailable));
  // The failed refresh did not empty the cache, and a known key id needs no fetch.
  EXPECT_THAT(cache.Verify(Token(signer), Rules(), start + seconds(121)), IsOk());
  const TestSigner other(Algorithm::kES256, "other");
  // 80 seconds after the failed attempt at 120, so a fetch is tried again. Its error comes back in
  // place of a refusal, since nobody can tell whether the key exists.
  EXPECT_THAT(cache.Verify(Token(other), Rules(), start + seconds(200)),
              HasErrc(Errc::kUnavailable));
}

}  // namespace
}  // namespace pixvale::oidc
