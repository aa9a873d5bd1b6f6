#pragma once

// One OpenID provider as a relying party reaches it: its metadata and keys, fetched and kept,
// and the requests of the authorization-code flow. Every method that reaches the provider
// blocks the calling thread up to the HTTPS client's bound: call them where waiting is allowed.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "pkg/https/https.h"
#include "pkg/oidc/key_cache.h"
#include "pkg/oidc/oidc.h"
#include "pkg/result/result.h"

namespace pixvale::oidc {

struct ClientSettings {
  std::string issuer;
  std::string client_id;
  std::string client_secret;  // empty for a public client
  std::string redirect_url;
  std::string scopes;  // space-separated
};

// What a login sends the browser to the provider with.
struct AuthorizationRequest {
  std::string state;
  std::string nonce;
  std::string code_challenge;  // S256
};

// Thread-safe.
class Provider {
 public:
  Provider(ClientSettings settings, https::Client client);

  // Fetches the discovery document and the keys unless they are kept already. kUnavailable
  // when the provider cannot be reached or answers with an error, kInvalidArgument when what it
  // sends breaks a rule.
  result::Status Discover();
  // The kept metadata; kUnavailable before a Discover succeeded.
  result::Result<ProviderMetadata> Metadata() const;

  // The authorization endpoint's URL for `request`.
  result::Result<std::string> AuthorizationURL(const AuthorizationRequest& request) const;
  // Redeems the code at the token endpoint with the PKCE verifier. kUnauthenticated when the
  // provider refuses it (a replayed or stale code), kUnavailable when it cannot be reached.
  result::Result<TokenResponse> RedeemCode(std::string_view code, std::string_view verifier);
  // VerifyIdToken with the kept keys (KeyCache).
  result::Result<boost::json::object> VerifyIdToken(std::string_view token, std::string_view nonce,
                                                    std::chrono::system_clock::time_point now);
  // The userinfo endpoint's claims for the access token; kNotFound when the provider has none.
  result::Result<boost::json::object> UserInfo(std::string_view access_token);

  const ClientSettings& settings() const { return settings_; }

 private:
  // The keys at the kept metadata's "jwks_uri".
  result::Result<std::vector<jws::PublicKey>> FetchKeys();

  const ClientSettings settings_;
  const https::Client client_;
  mutable std::mutex mutex_;
  std::optional<ProviderMetadata> metadata_;
  std::optional<std::string> jwks_uri_;  // set by Discover, before the metadata
  KeyCache keys_;
};

}  // namespace pixvale::oidc
