#pragma once

#include <string>
#include <vector>

namespace pixvale::config {

// Single sign-on through an OpenID provider; nothing of it exists without OIDC_ISSUER_URL.
struct OidcConfig {
  std::string IssuerURL;
  std::string ClientID;
  std::string ClientSecret;  // empty for a public client, which relies on PKCE alone
  std::string RedirectURL;
  std::string Scopes;  // space-separated, as the provider takes them
  std::string UsernameClaim;
  bool AutoRegister = false;
  std::vector<std::string> AllowedGroups;  // empty: no group is required
  std::string GroupsClaim;
  std::string CAFile;
  std::string PostLoginURL;
  std::vector<std::string> AppRedirects;

  bool enabled() const { return !IssuerURL.empty(); }
};

}  // namespace pixvale::config
