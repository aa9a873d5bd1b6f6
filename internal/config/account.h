#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pixvale::config {

// The account page and its API (ACCOUNT_API=on), off by default.
struct AccountSettings {
  bool Enabled = false;
  // Origins besides the request's own host that may send changing requests: ACCOUNT_ORIGINS,
  // separated by commas or white space, as written ("https://photos.example.org").
  std::vector<std::string> Origins;
  // OIDC_ISSUER_URL is set: the sign-in form offers single sign-on.
  bool SingleSignOn = false;
};

// Reads ACCOUNT_API ("on" enables, anything else leaves it off), ACCOUNT_ORIGINS and whether
// OIDC_ISSUER_URL is set to a non-empty value. Never fails.
AccountSettings ReadAccountSettings(
    const std::function<std::optional<std::string>(const char* name)>& lookup);

}  // namespace pixvale::config
