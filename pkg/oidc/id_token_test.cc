/*
 * Runs the ID token verifier on tokens signed during the test with generated signers, and checks
 * the PKCE helpers. The shared Claims and Rules describe a token that passes; a test changes one
 * side and looks at the error code. The clock is the fixed kNow inside the rules, so the outcome
 * does not depend on the day the tests run.
 */
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "pkg/oidc/id_token_test_support.h"
#include "pkg/oidc/oidc.h"
#include "tests/support/jws_signer.h"
#include "tests/support/result_matchers.h"

namespace pixvale::oidc {
namespace {

namespace json = boost::json;
using jws::Algorithm;
using result::Errc;
using result::HasErrc;
using result::IsOk;
using tests::TestSigner;

using testing_support::Claims;
using testing_support::kNow;
using testing_support::Rules;

// Goes through the public JWK, as keys from a provider do. A key that fails to parse is left out,
// and shows up later as a token that does not verify.
std::vector<jws::PublicKey> KeysOf(const std::vector<const TestSigner*>& signers) {
  std::vector<jws::PublicKey> keys;
  for (const TestSigner* signer : signers) {
    result::Result<jws::PublicKey> key = jws::PublicKeyFromJWK(signer->PublicJWK());
    if (key) keys.push_back(*key);
  }
  return keys;
}

TEST(VerifyIdToken, AcceptsEachAlgorithmByTheNamedKey) {
  for (Algorithm algorithm :
       {Algorithm::kRS256, Algorithm::kPS256, Algorithm::kES256, Algorithm::kEdDSA}) {
    const TestSigner signer(algorithm, "k-" + std::string(jws::AlgorithmName(algorithm)));
    // Same algorithm but another id, and placed first in the key list: the verifier has to pass
    // over it by id to reach the right key.
    const TestSigner other(algorithm, "other");
    result::Result<json::object> claims =
        VerifyIdToken(signer.Sign(json::serialize(Claims())), KeysOf({&other, &signer}), Rules());
    ASSERT_THAT(claims, IsOk()) << jws::AlgorithmName(algorithm);
    EXPECT_EQ(claims->at("sub"), "alice-1");
  }
}

// Each case starts from valid claims and is signed with the right key, so a refusal comes from the
// edited claim and not from the signature.
TEST(VerifyIdToken, RefusesWhatBreaksARule) {
  const TestSigner signer(Algorithm::kES256, "k1");
  // Shares the id "k1" with signer but has a key pair of its own.
  const TestSigner stranger(Algorithm::kES256, "k1");
  const std::vector<jws::PublicKey> keys = KeysOf({&signer});
  using Edit = std::function<void(json::object&)>;
  struct Case {
    const char* name;
    Edit edit;
    Errc code = Errc::kUnauthenticated;
  };
  // An exp equal to now is already expired. The exp given as text names a later time, so its type
  // alone is what fails. The other issuer differs from the expected one by just a trailing slash.
  const std::vector<Case> cases = {
      {"expired", [](json::object& c) { c["exp"] = kNow; }},
      {"no exp", [](json::object& c) { c.erase("exp"); }},
      {"exp as text", [](json::object& c) { c["exp"] = "1900000000"; }},
      {"iat beyond five minutes", [](json::object& c) { c["iat"] = kNow + 301; }},
      {"no iat", [](json::object& c) { c.erase("iat"); }},
      {"other issuer", [](json::object& c) { c["iss"] = "https://id.example.com/"; }},
      {"other audience", [](json::object& c) { c["aud"] = "photos"; }},
      {"audiences without azp", [](json::object& c) { c["aud"] = {"photos", "pixvale"}; }},
      {"azp of another",
       [](json::object& c) {
         c["aud"] = {"photos", "pixvale"};
         c["azp"] = "photos";
       }},
      {"single audience, azp of another", [](json::object& c) { c["azp"] = "photos"; }},
      {"wrong nonce", [](json::object& c) { c["nonce"] = "n-2"; }},
      {"no nonce", [](json::object& c) { c.erase("nonce"); }},
      {"empty sub", [](json::object& c) { c["sub"] = ""; }},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that edits do not add up.
    json::object claims = Claims();
    c.edit(claims);
    EXPECT_THAT(VerifyIdToken(signer.Sign(json::serialize(claims)), keys, Rules()), HasErrc(c.code))
        << c.name;
  }
  // The edge cases that pass: iat exactly five minutes ahead, several audiences with our azp.
  json::object ahead = Claims();
  // One second less than the refused case above, which pins the limit as inclusive.
  ahead["iat"] = kNow + 300;
  EXPECT_THAT(VerifyIdToken(signer.Sign(json::serialize(ahead)), keys, Rules()), IsOk());
  json::object several = Claims();
  several["aud"] = {"photos", "pixvale"};
  several["azp"] = "pixvale";
  EXPECT_THAT(VerifyIdToken(signer.Sign(json::serialize(several)), keys, Rules()), IsOk());

  // Signed by a key of the same id that is not the provider's.
  EXPECT_THAT(VerifyIdToken(stranger.Sign(json::serialize(Claims())), keys, Rules()),
              HasErrc(Errc::kUnauthenticated));
  // A key id the provider's keys do not hold: the caller may fetch them again.
  const TestSigner rotated(Algorithm::kES256, "k2");
  // The claims and the signature are sound; just the id "k2" is missing from the keys, and this
  // must be told apart from the kUnauthenticated of the wrong key above.
  EXPECT_THAT(VerifyIdToken(rotated.Sign(json::serialize(Claims())), keys, Rules()),
              HasErrc(Errc::kNotFound));
  // The header says RS256 over an ES256 key.
  EXPECT_THAT(
      VerifyIdToken(signer.Sign(json::serialize(Claims()), {{"alg", "RS256"}}), keys, Rules()),
      HasErrc(Errc::kUnauthenticated));
  // Three parts, yet not a signed token: splitting fails first, and its own error code comes
  // through unchanged.
  EXPECT_THAT(VerifyIdToken("not.a.token", keys, Rules()), HasErrc(Errc::kInvalidArgument));
}

// The same tokens are verified again and again while the rules open up step by step, so the order
// of the lines below matters.
TEST(VerifyIdToken, RefusesNoneAndHmacUnlessTheSecretAndTheProviderAllowIt) {
  const TestSigner signer(Algorithm::kRS256, "k1");
  const std::vector<jws::PublicKey> keys = KeysOf({&signer});
  const std::string payload = json::serialize(Claims());
  // An unsigned token: the algorithm name "none" has to be refused whatever the rules say.
  const std::string none = tests::SignWithSecret({{"alg", "none"}}, payload, "");
  const std::string hs256 = tests::SignWithSecret({{"alg", "HS256"}}, payload, "client secret");
  const std::string hs512 = tests::SignWithSecret({{"alg", "HS512"}}, payload, "client secret");

  IdTokenRules rules = Rules();
  EXPECT_THAT(VerifyIdToken(none, keys, rules), HasErrc(Errc::kUnauthenticated));
  // Neither a secret nor the permission is set yet.
  EXPECT_THAT(VerifyIdToken(hs256, keys, rules), HasErrc(Errc::kUnauthenticated));
  rules.client_secret = "client secret";
  // The secret alone is not enough while hs256_allowed is still false.
  EXPECT_THAT(VerifyIdToken(hs256, keys, rules), HasErrc(Errc::kUnauthenticated));
  rules.hs256_allowed = true;
  // With both set, the token passes although the RSA key in `keys` plays no part.
  EXPECT_THAT(VerifyIdToken(hs256, keys, rules), IsOk());
  // Allowing HS256 must not let the other two in: "none" stays refused, and so does HS512 although
  // it is signed with the right secret.
  EXPECT_THAT(VerifyIdToken(none, keys, rules), HasErrc(Errc::kUnauthenticated));
  EXPECT_THAT(VerifyIdToken(hs512, keys, rules), HasErrc(Errc::kUnauthenticated));
  rules.client_secret = "other secret";
  // HS256 is still allowed here, so this refusal comes from the signature itself.
  EXPECT_THAT(VerifyIdToken(hs256, keys, rules), HasErrc(Errc::kUnauthenticated));
}

TEST(Pkce, ChallengeAndVerifierForm) {
  // RFC 7636 appendix B.
  result::Result<std::string> challenge =
      CodeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  ASSERT_THAT(challenge, IsOk());
  EXPECT_EQ(*challenge, "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_TRUE(IsCodeVerifier("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"));
  EXPECT_FALSE(IsCodeVerifier("short"));
  // One character above the upper limit of 128.
  EXPECT_FALSE(IsCodeVerifier(std::string(129, 'a')));
  // 43 characters in all, so the length is right and the plus sign alone makes it fail.
  EXPECT_FALSE(IsCodeVerifier(std::string(42, 'a') + "+"));
  result::Result<std::string> token = RandomToken();
  ASSERT_THAT(token, IsOk());
  // Ties the two helpers together: a random token must be usable as a verifier as it stands, which
  // padding with "=" would prevent.
  EXPECT_TRUE(IsCodeVerifier(*token));
}

}  // namespace
}  // namespace pixvale::oidc
