/*
 * Turns the two JSON texts a provider sends, its discovery document and its token reply, into
 * plain structs, or into kInvalidArgument with a message saying what was wrong. Both parsers go
 * the same way: parse with an error code, require an object at the top, copy members out as
 * strings, then check them. Nothing is kept between calls.
 */
#include <system_error>

#include <boost/json/parse.hpp>

#include "pkg/https/https.h"
#include "pkg/oidc/oidc.h"

namespace pixvale::oidc {

namespace {

namespace json = boost::json;
using result::Errc;
using result::Error;

Error Invalid(std::string message) { return Error{Errc::kInvalidArgument, std::move(message)}; }

// An absent member and one of another type both read as empty text, so the callers' checks on the
// text cover missing, null and numeric members as well.
std::string Text(const json::object& object, std::string_view name) {
  const json::value* value = object.if_contains(name);
  if (value == nullptr || !value->is_string()) return {};
  return std::string(value->get_string());
}

}  // namespace

std::string DiscoveryURL(std::string_view issuer) {
  std::string url(issuer);
  // One trailing slash is dropped, so an issuer ending in "/home/" and one ending in "/home" give
  // the same address.
  if (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/.well-known/openid-configuration";
}

result::Result<ProviderMetadata> ParseDiscovery(std::string_view json_text,
                                                std::string_view expected_issuer) {
  std::error_code ec;
  const json::value document =
      json::parse(json::string_view(json_text.data(), json_text.size()), ec);
  if (ec || !document.is_object()) return Invalid("discovery document is no JSON object");
  const json::object& object = document.get_object();
  ProviderMetadata metadata;
  metadata.issuer = Text(object, "issuer");
  // Compared character by character, with no normalising of slashes or case.
  if (metadata.issuer != expected_issuer) {
    return Invalid("discovery document names another issuer: " + metadata.issuer);
  }
  metadata.authorization_endpoint = Text(object, "authorization_endpoint");
  metadata.token_endpoint = Text(object, "token_endpoint");
  metadata.jwks_uri = Text(object, "jwks_uri");
  metadata.userinfo_endpoint = Text(object, "userinfo_endpoint");
  // The pairs point into metadata, so its fields must be filled before the loop reads them.
  const std::pair<const char*, const std::string*> required[] = {
      {"authorization_endpoint", &metadata.authorization_endpoint},
      {"token_endpoint", &metadata.token_endpoint},
      {"jwks_uri", &metadata.jwks_uri}};
  for (const auto& [name, url] : required) {
    if (!https::IsHttpsURL(*url)) {
      return Invalid(std::string("discovery document: \"") + name + "\" is no https URL");
    }
  }
  // Empty stands for an absent or non-text member and passes; a relative value such as "/me" does
  // not.
  if (!metadata.userinfo_endpoint.empty() && !https::IsHttpsURL(metadata.userinfo_endpoint)) {
    return Invalid("discovery document: \"userinfo_endpoint\" is no https URL");
  }
  // Without this member the list stays empty and parsing succeeds. Entries that are not strings
  // are skipped, so ["RS256", 3] yields RS256 alone.
  if (const json::value* algs = object.if_contains("id_token_signing_alg_values_supported")) {
    if (!algs->is_array()) return Invalid("discovery document: signing algorithms no list");
    for (const json::value& alg : algs->get_array()) {
      if (alg.is_string()) {
        metadata.id_token_signing_alg_values_supported.emplace_back(alg.get_string());
      }
    }
  }
  return metadata;
}

result::Result<TokenResponse> ParseTokenResponse(std::string_view json_text) {
  std::error_code ec;
  const json::value document =
      json::parse(json::string_view(json_text.data(), json_text.size()), ec);
  if (ec || !document.is_object()) return Invalid("token reply is no JSON object");
  const json::object& object = document.get_object();
  TokenResponse response;
  response.id_token = Text(object, "id_token");
  if (response.id_token.empty()) return Invalid("token reply without \"id_token\"");
  response.access_token = Text(object, "access_token");
  // The type matters just when there is an access token to use; otherwise it is not looked at.
  if (!response.access_token.empty()) {
    std::string type = Text(object, "token_type");
    // Folds ASCII letters without consulting the locale: "Bearer" and "BEARER" both become
    // "bearer".
    for (char& c : type) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (type != "bearer") return Invalid("token reply: \"token_type\" is not Bearer");
  }
  return response;
}

}  // namespace pixvale::oidc
