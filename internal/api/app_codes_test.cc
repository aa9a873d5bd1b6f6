/*
 * Takes codes through their life with invented times: redeemed in time, redeemed twice, tried with
 * a wrong verifier, and left until stale. Each part issues a fresh code, because any attempt on an
 * issued code uses it up.
 */
#include "internal/api/app_codes.h"

#include <gtest/gtest.h>

#include "pkg/oidc/oidc.h"
#include "tests/support/result_matchers.h"

namespace pixvale::api {
namespace {

using result::Errc;
using result::HasErrc;
using result::IsOk;
using result::IsOkAndHolds;

constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";

TEST(AppCodes, RedeemedOnceWithTheVerifierWithinAMinute) {
  AppCodes codes;
  const uuid::UUID account = uuid::NewRandom().value();
  const std::string challenge = oidc::CodeChallenge(kVerifier).value();
  // A fixed starting point lets the test reach the 60-second limit by adding to it instead of
  // sleeping.
  const auto start = std::chrono::steady_clock::time_point(std::chrono::hours(1));

  result::Result<std::string> code = codes.Issue(account, challenge, start);
  ASSERT_THAT(code, IsOk());
  EXPECT_THAT(codes.Redeem(*code, kVerifier, start + std::chrono::seconds(59)),
              IsOkAndHolds(account));
  EXPECT_THAT(codes.Redeem(*code, kVerifier, start + std::chrono::seconds(59)),
              HasErrc(Errc::kUnauthenticated));

  // A wrong verifier spends the code too.
  code = codes.Issue(account, challenge, start);
  ASSERT_THAT(code, IsOk());
  // Only the first character changes, from "d" to "x", so the verifier keeps its length and just
  // its challenge differs.
  EXPECT_THAT(codes.Redeem(*code, "x" + std::string(kVerifier).substr(1), start),
              HasErrc(Errc::kUnauthenticated));
  EXPECT_THAT(codes.Redeem(*code, kVerifier, start), HasErrc(Errc::kUnauthenticated));

  code = codes.Issue(account, challenge, start);
  ASSERT_THAT(code, IsOk());
  // Exactly 60 seconds is already too late, while 59 seconds passed above.
  EXPECT_THAT(codes.Redeem(*code, kVerifier, start + AppCodes::kLifetime),
              HasErrc(Errc::kUnauthenticated));
  EXPECT_THAT(codes.Redeem("made-up", kVerifier, start), HasErrc(Errc::kUnauthenticated));
}

}  // namespace
}  // namespace pixvale::api
