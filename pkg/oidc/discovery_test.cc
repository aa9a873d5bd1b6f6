/*
 * Checks the parsers of the discovery document and the token reply against literal JSON. One valid
 * document serves as the base: the first test reads it as it is, and the second swaps one piece of
 * its text at a time, so that each changed document breaks a single rule. Failures are compared by
 * error code, not by message.
 */
#include <string>

#include <gtest/gtest.h>

#include "pkg/oidc/oidc.h"
#include "tests/support/result_matchers.h"

namespace pixvale::oidc {
namespace {

using result::Errc;
using result::HasErrc;
using result::IsOk;

// The 3 among the algorithms is deliberate: the parser has to skip it and keep the two names.
constexpr const char* kDocument = R"({
  "issuer": "https://id.example.com/realms/home",
  "authorization_endpoint": "https://id.example.com/auth",
  "token_endpoint": "https://id.example.com/token",
  "userinfo_endpoint": "https://id.example.com/me",
  "jwks_uri": "https://id.example.com/jwks",
  "id_token_signing_alg_values_supported": ["RS256", "EdDSA", 3]
})";

TEST(ParseDiscovery, ReadsTheEndpointsOfTheExpectedIssuer) {
  result::Result<ProviderMetadata> metadata =
      ParseDiscovery(kDocument, "https://id.example.com/realms/home");
  ASSERT_THAT(metadata, IsOk());
  EXPECT_EQ(metadata->token_endpoint, "https://id.example.com/token");
  EXPECT_EQ(metadata->userinfo_endpoint, "https://id.example.com/me");
  EXPECT_EQ(metadata->id_token_signing_alg_values_supported,
            (std::vector<std::string>{"RS256", "EdDSA"}));
  // The issuer is given with a trailing slash here, which must not come out doubled.
  EXPECT_EQ(DiscoveryURL("https://id.example.com/realms/home/"),
            "https://id.example.com/realms/home/.well-known/openid-configuration");
}

TEST(ParseDiscovery, RefusesAnotherIssuerAndPlainEndpoints) {
  const std::string document = kDocument;
  // `from` must occur in the document: otherwise find returns npos and replace throws
  // std::out_of_range.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = document;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // In order: no JSON, no object, a plain http endpoint, a number for a URL, a required member
  // missing under its name, a relative optional endpoint, and a string in place of the algorithm
  // list.
  const std::string cases[] = {
      "",
      "[]",
      replaced("\"https://id.example.com/token\"", "\"http://id.example.com/token\""),
      replaced("\"https://id.example.com/jwks\"", "1"),
      replaced("\"authorization_endpoint\"", "\"authorization\""),
      replaced("\"https://id.example.com/me\"", "\"/me\""),
      replaced("[\"RS256\", \"EdDSA\", 3]", "\"RS256\""),
  };
  for (const std::string& text : cases) {
    EXPECT_THAT(ParseDiscovery(text, "https://id.example.com/realms/home"),
                HasErrc(Errc::kInvalidArgument))
        << text;
  }
  // The issuer must match exactly: a trailing slash is another issuer.
  EXPECT_THAT(ParseDiscovery(document, "https://id.example.com/realms/home/"),
              HasErrc(Errc::kInvalidArgument));
}

TEST(ParseTokenResponse, NeedsAnIdTokenAndABearerAccessToken) {
  result::Result<TokenResponse> response = ParseTokenResponse(
      R"({"id_token":"a.b.c","access_token":"at","token_type":"bearer","expires_in":60})");
  ASSERT_THAT(response, IsOk());
  EXPECT_EQ(response->id_token, "a.b.c");
  EXPECT_EQ(response->access_token, "at");
  // In order: no JSON, no members, an access token without an ID token, and a token type other
  // than Bearer.
  for (const char* text : {"", "{}", R"({"access_token":"at","token_type":"Bearer"})",
                           R"({"id_token":"a.b.c","access_token":"at","token_type":"DPoP"})"}) {
    EXPECT_THAT(ParseTokenResponse(text), HasErrc(Errc::kInvalidArgument)) << text;
  }
}

}  // namespace
}  // namespace pixvale::oidc
