#include "pkg/jws/sealed.h"

#include <string>

#include <gtest/gtest.h>

#include "pkg/jws/jws.h"
#include "tests/support/result_matchers.h"

namespace pixvale::jws {
namespace {

using result::Errc;
using result::HasErrc;
using result::IsOk;
using result::IsOkAndHolds;

TEST(Sealer, OpensWhatItSealedUnderTheSameContextOnly) {
  result::Result<Sealer> sealer = Sealer::Derive("server secret", "login state");
  ASSERT_THAT(sealer, IsOk());
  result::Result<std::string> sealed = sealer->Seal("state text", "v1");
  ASSERT_THAT(sealed, IsOk());
  EXPECT_EQ(sealed->find("state"), std::string::npos);
  EXPECT_THAT(sealer->Open(*sealed, "v1"), IsOkAndHolds(std::string("state text")));
  EXPECT_THAT(sealer->Open(*sealed, "v2"), HasErrc(Errc::kUnauthenticated));

  // Two seals of one text differ (fresh nonce).
  result::Result<std::string> again = sealer->Seal("state text", "v1");
  ASSERT_THAT(again, IsOk());
  EXPECT_NE(*again, *sealed);

  // Another secret, or the same secret for another purpose, cannot open it.
  for (auto [secret, purpose] :
       {std::pair{"other secret", "login state"}, std::pair{"server secret", "other purpose"}}) {
    result::Result<Sealer> other = Sealer::Derive(secret, purpose);
    ASSERT_THAT(other, IsOk());
    EXPECT_THAT(other->Open(*sealed, "v1"), HasErrc(Errc::kUnauthenticated)) << purpose;
  }

  // Any changed byte is refused, as are truncations and text that is no base64.
  result::Result<std::string> raw = Base64Decode(*sealed);
  ASSERT_THAT(raw, IsOk());
  for (std::size_t i = 0; i < raw->size(); ++i) {
    std::string changed = *raw;
    changed[i] = static_cast<char>(changed[i] ^ 1);
    EXPECT_THAT(sealer->Open(Base64URLEncode(changed), "v1"), HasErrc(Errc::kUnauthenticated)) << i;
  }
  EXPECT_THAT(sealer->Open(Base64URLEncode(raw->substr(0, 27)), "v1"),
              HasErrc(Errc::kUnauthenticated));
  EXPECT_THAT(sealer->Open("***", "v1"), HasErrc(Errc::kUnauthenticated));
  EXPECT_THAT(Sealer::Derive("", "x"), HasErrc(Errc::kInvalidArgument));
}

TEST(Sha256, KnownDigest) {
  result::Result<std::string> digest = Sha256("abc");
  ASSERT_THAT(digest, IsOk());
  EXPECT_EQ(Base64URLEncode(*digest), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
}

TEST(RandomBytes, GivesTheCountAsked) {
  result::Result<std::string> a = RandomBytes(32);
  result::Result<std::string> b = RandomBytes(32);
  ASSERT_THAT(a, IsOk());
  ASSERT_THAT(b, IsOk());
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace pixvale::jws
