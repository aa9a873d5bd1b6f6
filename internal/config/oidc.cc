/*
 * Reads the single sign-on settings into an OidcConfig, checking them in sequence and returning
 * the first failure. The issuer comes first because without it the rest is skipped and a disabled
 * config is returned. Small helpers treat empty variables as unset, split and trim lists, and test
 * URL prefixes; the client secret may instead come from a file through the given reader.
 */
#include "internal/config/oidc.h"

#include <optional>
#include <utility>

namespace pixvale::config {
namespace {

// An empty variable falls back like an absent one, so OIDC_SCOPES set to "" still gives the
// default scopes.
std::string ValueOr(const EnvLookup& lookup, const char* name, const char* fallback) {
  std::optional<std::string> value = lookup(name);
  return value && !value->empty() ? *std::move(value) : std::string(fallback);
}

std::string Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  // A text of blanks alone has no first character to keep; going on would compute a substring from
  // npos.
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string> List(const std::string& text, char separator) {
  std::vector<std::string> items;
  std::size_t start = 0;
  // At the last item end becomes text.size(), so start moves one past it and the loop ends. Empty
  // items are dropped: " family , photos,," gives "family" and "photos".
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    std::string item = Trimmed(std::string_view(text).substr(start, end - start));
    if (!item.empty()) items.push_back(std::move(item));
    start = end + 1;
  }
  return items;
}

bool IsHttps(const std::string& url) {
  return url.rfind("https://", 0) == 0 && url.size() > 8 && url[8] != '/';
}

// Plain HTTP stays on the machine only there (as for native apps' redirects, RFC 8252 7.3).
bool IsLoopbackHttp(const std::string& url) {
  // Each prefix ends in ":" or "/", so a longer host name such as 127.0.0.1.example.com does not
  // match.
  for (const char* prefix : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:",
                             "http://localhost/", "http://[::1]:", "http://[::1]/"}) {
    if (url.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

result::Error Invalid(std::string message) {
  return result::Error{result::Errc::kInvalidArgument, std::move(message)};
}

}  // namespace

result::Result<OidcConfig> ReadOidc(const EnvLookup& lookup, const FileReader& read_file) {
  OidcConfig config;
  config.IssuerURL = ValueOr(lookup, "OIDC_ISSUER_URL", "");
  if (!config.enabled()) return config;
  if (!IsHttps(config.IssuerURL)) return Invalid("OIDC_ISSUER_URL must be an https URL");
  config.ClientID = ValueOr(lookup, "OIDC_CLIENT_ID", "");
  if (config.ClientID.empty()) return Invalid("OIDC_CLIENT_ID must be set with OIDC_ISSUER_URL");
  config.ClientSecret = ValueOr(lookup, "OIDC_CLIENT_SECRET", "");
  // ClientSecret is filled from its own variable first, then handed over for the file variant to
  // be applied.
  if (result::Status secret =
          ReadSecretFile(lookup, read_file, "OIDC_CLIENT_SECRET", config.ClientSecret);
      !secret) {
    return secret.error();
  }
  config.RedirectURL = ValueOr(lookup, "OIDC_REDIRECT_URL", "");
  // The provider sends the code there: over plain HTTP it could be read on the way.
  if (!IsHttps(config.RedirectURL) && !IsLoopbackHttp(config.RedirectURL)) {
    return Invalid("OIDC_REDIRECT_URL must be an https URL");
  }
  // Commas as in every other list, blanks as providers write scopes: either separates.
  std::vector<std::string> scopes;
  for (const std::string& item :
       List(ValueOr(lookup, "OIDC_SCOPES", "openid email profile"), ',')) {
    // Splits each comma item again at blanks: "openid, groups email" gives three scopes.
    for (std::string& part : List(item, ' ')) scopes.push_back(std::move(part));
  }
  bool openid = false;
  for (const std::string& scope : scopes) {
    openid = openid || scope == "openid";
    // Rejoins them with single blanks, whatever separators the variable used.
    config.Scopes += (config.Scopes.empty() ? "" : " ") + scope;
  }
  if (!openid) return Invalid("OIDC_SCOPES must hold openid");
  config.UsernameClaim = ValueOr(lookup, "OIDC_USERNAME_CLAIM", "preferred_username");
  // Compared exactly, so "yes" or "On" is an error and not silently off.
  const std::string auto_register = ValueOr(lookup, "OIDC_AUTO_REGISTER", "off");
  if (auto_register != "on" && auto_register != "off") {
    return Invalid("OIDC_AUTO_REGISTER must be on or off");
  }
  config.AutoRegister = auto_register == "on";
  config.AllowedGroups = List(ValueOr(lookup, "OIDC_ALLOWED_GROUPS", ""), ',');
  config.GroupsClaim = ValueOr(lookup, "OIDC_GROUPS_CLAIM", "groups");
  config.CAFile = ValueOr(lookup, "OIDC_CA_FILE", "");
  config.PostLoginURL = ValueOr(lookup, "OIDC_POST_LOGIN_URL", "/account");
  config.AppRedirects = List(ValueOr(lookup, "OIDC_APP_REDIRECTS", ""), ',');
  return config;
}

}  // namespace pixvale::config
