/*
 * Talks to one OpenID provider over HTTPS on behalf of a client: discovery, the login address, the
 * exchange of a code for tokens, the check of the ID token and the user's claims. Discover has to
 * succeed first, because the other public operations begin with Metadata() and fail with
 * kUnavailable until then. HTTP replies pass through Body, which turns failures into error codes,
 * before a parser sees them. The mutex guards the metadata and the key address and is not held
 * during requests.
 */
#include "pkg/oidc/provider.h"

#include <system_error>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <boost/url/url.hpp>

#include "pkg/jws/jws.h"

namespace pixvale::oidc {

namespace {

namespace json = boost::json;
using result::Errc;
using result::Error;

// Escapes everything but letters, digits and "-._~", so "&", "=", "+" and ":" inside a value
// cannot be taken for separators. A space becomes %20.
std::string FormEncode(std::string_view text) {
  return boost::urls::encode(text, boost::urls::unreserved_chars);
}

// A reply's JSON body when the status is 200; the provider's "error" otherwise.
result::Result<std::string> Body(const result::Result<https::Reply>& reply, std::string_view what) {
  // No reply at all, as opposed to a reply with a bad status.
  if (!reply) {
    return Error{Errc::kUnavailable, std::string(what) + ": " + reply.error().message};
  }
  if (reply->status == 200) return reply->body;
  // Optional detail for the message: if the body is not JSON or has no textual "error", it stays
  // empty and the status alone is reported, as in "keys: status 503".
  std::string error;
  std::error_code ec;
  const json::value body = json::parse(reply->body, ec);
  if (!ec && body.is_object()) {
    if (const json::value* code = body.get_object().if_contains("error");
        code != nullptr && code->is_string()) {
      error = std::string(" (") + std::string(code->get_string()) + ")";
    }
  }
  // A refused grant is the client's fault; anything else is the provider's.
  const Errc code =
      reply->status == 400 || reply->status == 401 ? Errc::kUnauthenticated : Errc::kUnavailable;
  return Error{code, std::string(what) + ": status " + std::to_string(reply->status) + error};
}

}  // namespace

// The key cache calls FetchKeys through `this`, so the object must stay at its address for as long
// as the cache may fetch.
Provider::Provider(ClientSettings settings, https::Client client)
    : settings_(std::move(settings)),
      client_(std::move(client)),
      keys_([this] { return FetchKeys(); }) {}

// Works in three steps: fetch the document, fetch the keys it points to, then publish the
// metadata. Once it has succeeded, further calls return at once; after a failure it can simply be
// called again.
result::Status Provider::Discover() {
  {
    std::lock_guard lock(mutex_);
    if (metadata_) return result::Ok();
  }
  result::Result<std::string> document =
      Body(client_.Get(DiscoveryURL(settings_.issuer)), "discovery");
  if (!document) return document.error();
  result::Result<ProviderMetadata> metadata = ParseDiscovery(*document, settings_.issuer);
  if (!metadata) return metadata.error();
  {
    std::lock_guard lock(mutex_);
    // Must be set before the refresh, which comes back through FetchKeys to read it. The block
    // ends the lock first, because FetchKeys takes the same mutex.
    jwks_uri_ = metadata->jwks_uri;
  }
  if (result::Status keys = keys_.Refresh(std::chrono::steady_clock::now()); !keys) return keys;
  std::lock_guard lock(mutex_);
  // Set last, so that metadata being present means the keys were fetched too. Had it been set
  // before a failing refresh, the next Discover would return early without any keys.
  metadata_ = std::move(*metadata);
  return result::Ok();
}

// Returns a copy made under the lock, so callers can use it during slow requests without holding
// the mutex.
result::Result<ProviderMetadata> Provider::Metadata() const {
  std::lock_guard lock(mutex_);
  if (!metadata_) return Error{Errc::kUnavailable, "provider not discovered yet"};
  return *metadata_;
}

// Called by the key cache, during Discover and again when a token names an unknown key.
result::Result<std::vector<jws::PublicKey>> Provider::FetchKeys() {
  std::optional<std::string> uri;
  {
    std::lock_guard lock(mutex_);
    // Copied out so that the request below runs without the lock. It reads jwks_uri_ and not the
    // metadata, which is still empty during the first fetch.
    uri = jwks_uri_;
  }
  if (!uri) return Error{Errc::kUnavailable, "provider not discovered yet"};
  result::Result<std::string> body = Body(client_.Get(*uri), "keys");
  if (!body) return body.error();
  return jws::ParseJWKS(*body);
}

// Builds the address to send the browser to and makes no request itself. The state, the nonce and
// the verifier behind the challenge have to be kept by the caller, who needs them when the user
// comes back.
result::Result<std::string> Provider::AuthorizationURL(const AuthorizationRequest& request) const {
  result::Result<ProviderMetadata> metadata = Metadata();
  if (!metadata) return metadata.error();
  boost::system::result<boost::urls::url> url =
      boost::urls::parse_uri(metadata->authorization_endpoint);
  if (!url) return Error{Errc::kInvalidArgument, "authorization endpoint malformed"};
  boost::urls::params_ref params = url->params();
  // Appending keeps a query that the endpoint already has, and the params view escapes the values
  // as it writes them into url.
  params.append({"response_type", "code"});
  params.append({"client_id", settings_.client_id});
  params.append({"redirect_uri", settings_.redirect_url});
  params.append({"scope", settings_.scopes});
  params.append({"state", request.state});
  params.append({"nonce", request.nonce});
  params.append({"code_challenge", request.code_challenge});
  params.append({"code_challenge_method", "S256"});
  return std::string(url->buffer());
}

// The redirect address is the same setting that AuthorizationURL sent, and the verifier must be
// the one whose challenge went into that request.
result::Result<TokenResponse> Provider::RedeemCode(std::string_view code,
                                                   std::string_view verifier) {
  result::Result<ProviderMetadata> metadata = Metadata();
  if (!metadata) return metadata.error();
  std::string form = "grant_type=authorization_code&code=" + FormEncode(code) +
                     "&redirect_uri=" + FormEncode(settings_.redirect_url) +
                     "&code_verifier=" + FormEncode(verifier);
  std::vector<https::Header> headers;
  // A client without a secret names itself in the form; one with a secret does so in the header
  // instead.
  if (settings_.client_secret.empty()) {
    form += "&client_id=" + FormEncode(settings_.client_id);
  } else {
    // client_secret_basic (RFC 6749 2.3.1): both parts form-encoded before base64.
    const std::string pair =
        FormEncode(settings_.client_id) + ":" + FormEncode(settings_.client_secret);
    // The encoder writes the URL alphabet without padding, while Basic needs the standard one, so
    // two characters are swapped back and "=" is added up to a multiple of four. A pair of 4
    // bytes, such as "id:s", gives 6 characters and then two "=".
    std::string basic = jws::Base64URLEncode(pair);
    for (char& c : basic) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (basic.size() % 4 != 0) basic.push_back('=');
    headers.push_back({"Authorization", "Basic " + basic});
  }
  result::Result<std::string> body = Body(
      client_.Post(metadata->token_endpoint, "application/x-www-form-urlencoded", form, headers),
      "token endpoint");
  if (!body) return body.error();
  return ParseTokenResponse(*body);
}

// Gathers the rules from the settings, the metadata and the login at hand, and leaves the checking
// to the key cache. The nonce must be the one sent in the authorization request.
result::Result<json::object> Provider::VerifyIdToken(std::string_view token, std::string_view nonce,
                                                     std::chrono::system_clock::time_point now) {
  result::Result<ProviderMetadata> metadata = Metadata();
  if (!metadata) return metadata.error();
  IdTokenRules rules;
  rules.issuer = settings_.issuer;
  rules.client_id = settings_.client_id;
  rules.nonce = std::string(nonce);
  rules.now = now;
  rules.client_secret = settings_.client_secret;
  // HS256 has to be listed by the provider itself; a missing or empty list leaves it switched off.
  for (const std::string& alg : metadata->id_token_signing_alg_values_supported) {
    rules.hs256_allowed = rules.hs256_allowed || alg == "HS256";
  }
  // Two clocks are in use: `now` is wall time for exp and iat, while the steady clock measures the
  // wait between key fetches and is not disturbed when the system time is set.
  return keys_.Verify(token, rules, std::chrono::steady_clock::now());
}

result::Result<json::object> Provider::UserInfo(std::string_view access_token) {
  result::Result<ProviderMetadata> metadata = Metadata();
  if (!metadata) return metadata.error();
  // The endpoint is optional in the discovery document, so this has a code of its own, apart from
  // a request that failed.
  if (metadata->userinfo_endpoint.empty()) {
    return Error{Errc::kNotFound, "provider has no userinfo endpoint"};
  }
  result::Result<std::string> body =
      Body(client_.Get(metadata->userinfo_endpoint,
                       {{"Authorization", "Bearer " + std::string(access_token)}}),
           "userinfo");
  if (!body) return body.error();
  std::error_code ec;
  json::value claims = json::parse(*body, ec);
  if (ec || !claims.is_object()) return Error{Errc::kInvalidArgument, "userinfo is no object"};
  // Moves the object out of the local value, leaving the caller as its owner without a copy.
  return std::move(claims.get_object());
}

}  // namespace pixvale::oidc
