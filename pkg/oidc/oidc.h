#pragma once

// The relying party's side of OpenID Connect: the provider's discovery document, the token
// endpoint's reply and the ID token's checks. Parsers of what a provider sends; no I/O here.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "pkg/jws/public_key.h"
#include "pkg/result/result.h"

namespace pixvale::oidc {

struct ProviderMetadata {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string userinfo_endpoint;  // empty when the provider has none
  std::string jwks_uri;
  std::vector<std::string> id_token_signing_alg_values_supported;
};

// The discovery document (OpenID Connect Discovery 1.0): its "issuer" must equal
// `expected_issuer` exactly, and the endpoints and "jwks_uri" must be https URLs.
// kInvalidArgument naming what breaks a rule.
result::Result<ProviderMetadata> ParseDiscovery(std::string_view json_text,
                                                std::string_view expected_issuer);

// Where the discovery document of `issuer` lives: issuer + "/.well-known/openid-configuration",
// without doubling a trailing slash.
std::string DiscoveryURL(std::string_view issuer);

struct TokenResponse {
  std::string id_token;
  std::string access_token;  // empty when none came
};

// The token endpoint's JSON reply: "id_token" required, "token_type" Bearer (any case) when an
// "access_token" is given. kInvalidArgument otherwise.
result::Result<TokenResponse> ParseTokenResponse(std::string_view json_text);

// What an ID token must satisfy.
struct IdTokenRules {
  std::string issuer;
  std::string client_id;
  std::string nonce;
  std::chrono::system_clock::time_point now;
  // With a client secret, HS256 tokens signed with it are accepted when `hs256_allowed`.
  std::string client_secret;
  bool hs256_allowed = false;
  std::chrono::seconds max_iat_ahead{300};
};

// The ID token's claims once its signature and claims pass (OpenID Connect Core 3.1.3.7):
// "alg" RS256, PS256, ES256 or EdDSA by a key of `keys` that the "kid" names (any fitting key
// when there is no "kid"), or HS256 as the rules allow, never "none"; "iss" equal to the
// issuer; "aud" holding the client id, and "azp" equal to it when there are several audiences or
// an "azp" at all; "exp" in the future; "iat" present and at most max_iat_ahead ahead; "nonce"
// equal; "sub" a non-empty text.
// kNotFound when the "kid" names none of `keys` (the caller may fetch the keys again);
// kUnauthenticated naming the failed check; kInvalidArgument for text that is no JWS.
result::Result<boost::json::object> VerifyIdToken(std::string_view token,
                                                  const std::vector<jws::PublicKey>& keys,
                                                  const IdTokenRules& rules);

// The PKCE S256 challenge of a verifier: base64url(SHA-256(verifier)).
result::Result<std::string> CodeChallenge(std::string_view verifier);

// Whether a PKCE verifier is well formed (RFC 7636 4.1: 43 to 128 of [A-Za-z0-9-._~]).
bool IsCodeVerifier(std::string_view verifier);

// A fresh random text for state, nonce or a PKCE verifier: base64url of 32 random bytes.
result::Result<std::string> RandomToken();

}  // namespace pixvale::oidc
