/*
 * Tests key import, JWK Set filtering, token splitting and signature checks against keys and
 * tokens made by a test signer. The parameterized suite runs one round trip per public-key
 * algorithm, from signer to JWK to PublicKey and from signed token to SplitSigned to Verify. The
 * other tests alter valid JWKs or tokens one part at a time and expect a particular error code, so
 * a failure points at the check that changed.
 */
#include "pkg/jws/public_key.h"

#include <string>
#include <vector>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "pkg/jws/jws.h"
#include "tests/support/jws_signer.h"
#include "tests/support/result_matchers.h"

namespace pixvale::jws {
namespace {

namespace json = boost::json;
using result::Errc;
using result::HasErrc;
using result::IsOk;
using tests::TestSigner;

// Wraps the keys in a JWK Set and serializes it, so that ParseJWKS is tested from text as its
// callers use it.
std::string Keys(const std::vector<json::object>& keys) {
  json::array array;
  for (const json::object& key : keys) array.push_back(key);
  return json::serialize(json::object{{"keys", array}});
}

class EachAlgorithm : public ::testing::TestWithParam<Algorithm> {};

TEST_P(EachAlgorithm, VerifiesItsOwnSignatureAndNothingElse) {
  const TestSigner signer(GetParam(), "k1");
  result::Result<PublicKey> key = PublicKeyFromJWK(signer.PublicJWK());
  ASSERT_THAT(key, IsOk());
  EXPECT_EQ(key->id(), "k1");
  EXPECT_TRUE(key->Fits(GetParam()));

  result::Result<SignedToken> token = SplitSigned(signer.Sign(R"({"sub":"a"})"));
  ASSERT_THAT(token, IsOk());
  EXPECT_EQ(token->algorithm, AlgorithmName(GetParam()));
  EXPECT_EQ(token->key_id, "k1");
  EXPECT_EQ(token->payload, R"({"sub":"a"})");
  EXPECT_THAT(key->Verify(GetParam(), token->signing_input, token->signature), IsOk());

  // Replaces the last character of the encoded payload with one that is sure to differ: A becomes
  // B, anything else becomes A. Without the condition, an input that already ended in A would stay
  // unchanged and verify.
  std::string changed = token->signing_input;
  changed.back() = changed.back() == 'A' ? 'B' : 'A';
  EXPECT_THAT(key->Verify(GetParam(), changed, token->signature), HasErrc(Errc::kUnauthenticated));
  // Drops the first signature byte. For ES256 this leaves 63 bytes, which the conversion to DER
  // refuses before OpenSSL verifies anything.
  EXPECT_THAT(key->Verify(GetParam(), token->signing_input, token->signature.substr(1)),
              HasErrc(Errc::kUnauthenticated));

  // The same type of key, another pair.
  const TestSigner other(GetParam(), "k1");
  result::Result<PublicKey> other_key = PublicKeyFromJWK(other.PublicJWK());
  ASSERT_THAT(other_key, IsOk());
  // Both signers use the key id "k1", so only the key material can tell them apart.
  EXPECT_THAT(other_key->Verify(GetParam(), token->signing_input, token->signature),
              HasErrc(Errc::kUnauthenticated));
}

// HS256 is left out because it has no public key; PublicKeyFromJWK refuses symmetric keys.
INSTANTIATE_TEST_SUITE_P(PublicKey, EachAlgorithm,
                         ::testing::Values(Algorithm::kRS256, Algorithm::kPS256, Algorithm::kES256,
                                           Algorithm::kEdDSA));

TEST(PublicKey, FitsOnlyItsTypeAndItsStatedAlgorithm) {
  const TestSigner rsa(Algorithm::kRS256, "r");
  json::object jwk = rsa.PublicJWK();
  // Without "alg" the key is limited by its type alone, so it fits both RSA algorithms.
  jwk.erase("alg");
  result::Result<PublicKey> key = PublicKeyFromJWK(jwk);
  ASSERT_THAT(key, IsOk());
  EXPECT_TRUE(key->Fits(Algorithm::kRS256));
  EXPECT_TRUE(key->Fits(Algorithm::kPS256));
  EXPECT_FALSE(key->Fits(Algorithm::kES256));
  EXPECT_FALSE(key->Fits(Algorithm::kHS256));

  // A key stated for RS256 is not used for PS256, nor one stated for an unknown algorithm.
  key = PublicKeyFromJWK(rsa.PublicJWK());
  ASSERT_THAT(key, IsOk());
  EXPECT_FALSE(key->Fits(Algorithm::kPS256));
  // RS512 is a real algorithm but not one AlgorithmNamed knows. The key must still parse, and then
  // fit nothing, not even RS256.
  jwk["alg"] = "RS512";
  key = PublicKeyFromJWK(jwk);
  ASSERT_THAT(key, IsOk());
  EXPECT_FALSE(key->Fits(Algorithm::kRS256));

  // An RS256 signature checked as PS256 with a key that fits both.
  jwk.erase("alg");
  key = PublicKeyFromJWK(jwk);
  ASSERT_THAT(key, IsOk());
  result::Result<SignedToken> token = SplitSigned(rsa.Sign("{}"));
  ASSERT_THAT(token, IsOk());
  // Fits lets this key through, so the refusal has to come from the PSS padding check itself.
  EXPECT_THAT(key->Verify(Algorithm::kPS256, token->signing_input, token->signature),
              HasErrc(Errc::kUnauthenticated));
}

TEST(PublicKey, RefusesMalformedKeys) {
  const TestSigner ec(Algorithm::kES256, "e");
  struct Case {
    const char* name;
    json::object jwk;
  };
  json::object no_y = ec.PublicJWK();
  no_y.erase("y");
  json::object short_x = ec.PublicJWK();
  // Four base64 characters decode to 3 bytes, so the value is valid base64url but fails the
  // 32-byte length check.
  short_x["x"] = "AAAA";
  json::object off_curve = ec.PublicJWK();
  // Keeps both coordinates at their proper length, so the size check passes and the key is refused
  // only when OpenSSL imports the point.
  off_curve["y"] = off_curve["x"];
  json::object other_curve = ec.PublicJWK();
  other_curve["crv"] = "P-384";
  json::object bad_base64 = ec.PublicJWK();
  bad_base64["x"] = "!!!";
  // The cases stop at different steps: reading "kty", choosing a builder, decoding a member,
  // checking the curve or length, and importing the key. The name is printed on failure to show
  // which one.
  const std::vector<Case> cases = {
      {"no kty", {{"n", "AQAB"}}},
      {"symmetric", {{"kty", "oct"}, {"k", "c2VjcmV0"}}},
      {"rsa without e", {{"kty", "RSA"}, {"n", "AQAB"}}},
      {"no y", no_y},
      {"short x", short_x},
      {"off the curve", off_curve},
      {"P-384", other_curve},
      {"bad base64", bad_base64},
      {"ed25519 short", {{"kty", "OKP"}, {"crv", "Ed25519"}, {"x", "AAAA"}}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(PublicKeyFromJWK(c.jwk), HasErrc(Errc::kInvalidArgument)) << c.name;
  }
}

TEST(PublicKey, SmallRSAKeyFitsNothing) {
  // 1024-bit modulus: n of 128 bytes, all ones but a valid odd number.
  json::object jwk{{"kty", "RSA"}, {"n", Base64URLEncode(std::string(128, '\xff'))}, {"e", "AQAB"}};
  // 128 bytes of eight set bits make a 1024-bit modulus. The import has to succeed, as the
  // 2048-bit minimum is enforced by Fits.
  result::Result<PublicKey> key = PublicKeyFromJWK(jwk);
  ASSERT_THAT(key, IsOk());
  EXPECT_FALSE(key->Fits(Algorithm::kRS256));
}

TEST(ParseJWKS, KeepsSignatureKeysOnly) {
  const TestSigner rsa(Algorithm::kRS256, "r");
  const TestSigner ed(Algorithm::kEdDSA, "d");
  json::object encryption = rsa.PublicJWK();
  encryption["use"] = "enc";
  encryption["kid"] = "enc";
  const json::object symmetric{{"kty", "oct"}, {"k", "c2VjcmV0"}, {"kid", "o"}};
  // Has no coordinates at all, so the set parses only if the curve is checked before the key is
  // built.
  const json::object p521{{"kty", "EC"}, {"crv", "P-521"}, {"kid", "p"}};
  result::Result<std::vector<PublicKey>> keys =
      ParseJWKS(Keys({rsa.PublicJWK(), encryption, symmetric, p521, ed.PublicJWK()}));
  ASSERT_THAT(keys, IsOk());
  ASSERT_EQ(keys->size(), 2u);
  // The two remaining keys keep their order from the set.
  EXPECT_EQ((*keys)[0].id(), "r");
  EXPECT_EQ((*keys)[1].id(), "d");

  // In turn: no JSON, not an object, no "keys", "keys" not an array, an entry that is not an
  // object, and an RSA key without "e". The last shows that a broken key of a supported type fails
  // the set instead of being skipped.
  for (const char* text : {"", "[]", "{}", R"({"keys":{}})", R"({"keys":[1]})",
                           R"({"keys":[{"kty":"RSA","n":"AQAB"}]})"}) {
    EXPECT_THAT(ParseJWKS(text), HasErrc(Errc::kInvalidArgument)) << text;
  }
}

TEST(SplitSigned, RefusesMalformedTokens) {
  const std::string header = Base64URLEncode(R"({"alg":"RS256"})");
  const std::string payload = Base64URLEncode("{}");
  // Covers too few and too many segments, a header that is no object, one without "alg", one with
  // a numeric "kid", and a payload that is not base64url.
  for (const std::string& token :
       {std::string("a.b"), header + "." + payload, header + "." + payload + ".x.y",
        Base64URLEncode("[]") + "." + payload + ".",
        Base64URLEncode(R"({"typ":"JWT"})") + "." + payload + ".",
        Base64URLEncode(R"({"alg":"RS256","kid":3})") + "." + payload + ".",
        header + ".!!." + "AA"}) {
    EXPECT_THAT(SplitSigned(token), HasErrc(Errc::kInvalidArgument)) << token;
  }
  // An empty signature segment is well formed at this stage; refusing it is the job of the
  // verification step.
  EXPECT_THAT(SplitSigned(header + "." + payload + "."), IsOk());
}

TEST(VerifyHS256, ChecksTheMac) {
  const std::string token =
      tests::SignWithSecret({{"alg", "HS256"}}, R"({"sub":"a"})", "client secret");
  result::Result<SignedToken> split = SplitSigned(token);
  ASSERT_THAT(split, IsOk());
  EXPECT_THAT(VerifyHS256("client secret", split->signing_input, split->signature), IsOk());
  EXPECT_THAT(VerifyHS256("other secret", split->signing_input, split->signature),
              HasErrc(Errc::kUnauthenticated));
}

}  // namespace
}  // namespace pixvale::jws
