/*
 * Turns the LDAP_* variables into an LdapConfig, or into an error whose message starts with the
 * variable at fault. ReadLdap drives the work: it looks at LDAP_URL first and stops there when
 * that is absent or empty, so bad values elsewhere go unnoticed while directory accounts are off.
 * After that the helpers parse the URLs, switches and time-out, and the first failure ends the
 * read. An empty variable counts as an absent one, except where ReadSecretFile looks at the bind
 * password.
 */
#include "internal/config/read_ldap.h"

#include <cmath>
#include <string_view>
#include <utility>

namespace pixvale::config {
namespace {

result::Error Bad(const char* variable, const std::string& why) {
  return result::Error{result::Errc::kInvalidArgument, std::string(variable) + " " + why};
}

// scheme://host[:port][/], nothing after: a DN, attributes or extensions in the URL would
// be ignored or contradict the other variables.
bool IsServerURL(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("ldap://")) {
    rest = url.substr(7);
  } else if (url.starts_with("ldaps://")) {
    rest = url.substr(8);
  } else {
    return false;
  }
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty()) return false;
  std::string_view host = rest;
  if (rest.front() == '[') {
    // For "[::1]:389" close is 4, so host becomes "::1" and rest ":389". Only the characters of
    // the address are checked, not its shape.
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    for (const char c : host) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return false;
    }
  } else {
    // An IPv6 address without brackets fails here or at the port: "::1" has an empty host, and
    // "fe80::1" leaves "::1" to be read as a port.
    const std::size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
    if (host.empty()) return false;
    for (const char c : host) {
      const bool name = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                        (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
      if (!name) return false;
    }
  }
  if (rest.empty()) return true;
  // A colon and one to five digits: the size limit keeps port at 99999 or less, so the sum cannot
  // overflow before the range check.
  if (rest.front() != ':' || rest.size() == 1 || rest.size() > 6) return false;
  unsigned port = 0;
  for (const char c : rest.substr(1)) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  return port >= 1 && port <= 65535;
}

// Splits at runs of spaces and tabs, keeping order and duplicates. Blank text gives an empty list,
// which ReadLdap refuses; one bad URL refuses the whole list.
result::Result<std::vector<std::string>> ParseURLs(std::string_view text) {
  std::vector<std::string> urls;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == ' ' || text[at] == '\t') {
      ++at;
      continue;
    }
    const std::size_t end = text.find_first_of(" \t", at);
    std::string_view url = text.substr(at, end == std::string_view::npos ? end : end - at);
    if (!IsServerURL(url)) {
      return Bad("LDAP_URL", "has \"" + std::string(url) +
                                 "\": expected ldap://HOST[:PORT] or ldaps://HOST[:PORT]");
    }
    urls.emplace_back(url);
    at += url.size();
  }
  return urls;
}

// The words must match exactly: "ON" or "1" is an error rather than a silent off.
result::Result<bool> Switch(const EnvLookup& lookup, const char* variable) {
  std::optional<std::string> value = lookup(variable);
  if (!value || value->empty() || *value == "off") return false;
  if (*value == "on") return true;
  return Bad(variable, "must be on or off");
}

// Seconds, whole or with a fraction, optionally followed by "s"; more than 0, at most an hour.
result::Result<std::chrono::milliseconds> Timeout(const EnvLookup& lookup) {
  std::optional<std::string> value = lookup("LDAP_TIMEOUT");
  if (!value || value->empty()) return std::chrono::milliseconds(5000);
  std::string_view text = *value;
  if (text.ends_with('s')) text.remove_suffix(1);
  double seconds = 0;
  double scale = 0;  // 0 before the point, then 0.1, 0.01, ...
  std::size_t digits = 0;
  for (const char c : text) {
    if (c == '.' && scale == 0) {
      scale = 0.1;
      continue;
    }
    // The eleventh digit is refused, so seconds stays below 10^10 and the conversion to long long
    // fits. A second point ends up here too, as scale is no longer 0.
    if (c < '0' || c > '9' || digits > 9)
      return Bad("LDAP_TIMEOUT", "must be seconds, like 5 or 2.5s");
    ++digits;
    if (scale == 0) {
      seconds = seconds * 10 + (c - '0');
    } else {
      seconds += (c - '0') * scale;
      scale /= 10;
    }
  }
  // "2.5s" gives 2500. Rounding comes before the range check, so 0.0004 becomes 0 and is refused;
  // "s" or "." has no digit and is refused by the count.
  const auto millis = static_cast<long long>(std::llround(seconds * 1000));
  if (digits == 0 || millis < 1 || millis > 3600 * 1000) {
    return Bad("LDAP_TIMEOUT", "must be seconds, like 5 or 2.5s, above 0 and at most 3600");
  }
  return std::chrono::milliseconds(millis);
}

std::string ValueOr(const EnvLookup& lookup, const char* name, std::string fallback) {
  std::optional<std::string> value = lookup(name);
  return value && !value->empty() ? *std::move(value) : std::move(fallback);
}

}  // namespace

result::Result<std::optional<LdapConfig>> ReadLdap(const EnvLookup& lookup,
                                                   const FileReader& read_file) {
  std::optional<std::string> url_text = lookup("LDAP_URL");
  if (!url_text || url_text->empty()) return std::optional<LdapConfig>();
  LdapConfig config;
  result::Result<std::vector<std::string>> urls = ParseURLs(*url_text);
  if (!urls) return urls.error();
  if (urls->empty()) return Bad("LDAP_URL", "names no URL");
  config.URLs = *std::move(urls);

  result::Result<bool> start_tls = Switch(lookup, "LDAP_START_TLS");
  if (!start_tls) return start_tls.error();
  config.StartTLS = *start_tls;
  if (config.StartTLS) {
    for (const std::string& url : config.URLs) {
      if (url.starts_with("ldaps://")) {
        return Bad("LDAP_START_TLS", "is on, but LDAP_URL has the ldaps:// URL \"" + url +
                                         "\", which is TLS from the start");
      }
    }
  }
  result::Result<bool> auto_create = Switch(lookup, "LDAP_AUTO_CREATE");
  if (!auto_create) return auto_create.error();
  config.AutoCreate = *auto_create;
  result::Result<std::chrono::milliseconds> timeout = Timeout(lookup);
  if (!timeout) return timeout.error();
  config.Timeout = *timeout;

  config.CAFile = ValueOr(lookup, "LDAP_CA_FILE", "");
  config.BindDN = ValueOr(lookup, "LDAP_BIND_DN", "");
  config.BindPassword = ValueOr(lookup, "LDAP_BIND_PASSWORD", "");
  // BindPassword already holds the direct value, and this call overwrites it only when
  // LDAP_BIND_PASSWORD_FILE is set.
  if (result::Status secret =
          ReadSecretFile(lookup, read_file, "LDAP_BIND_PASSWORD", config.BindPassword);
      !secret) {
    return secret.error();
  }
  config.BaseDN = ValueOr(lookup, "LDAP_BASE_DN", "");
  // The fallback is the default that LdapConfig starts with, so an empty variable keeps it, and
  // the placeholder check below covers the default as well.
  config.UserFilter = ValueOr(lookup, "LDAP_USER_FILTER", config.UserFilter);
  if (config.UserFilter.find(kUserPlaceholder) == std::string::npos) {
    return Bad("LDAP_USER_FILTER", "must hold {user}, where the user name goes");
  }
  config.UsernameAttribute = ValueOr(lookup, "LDAP_USERNAME_ATTRIBUTE", config.UsernameAttribute);
  config.RequiredGroup = ValueOr(lookup, "LDAP_REQUIRED_GROUP", "");
  return std::optional<LdapConfig>(std::move(config));
}

}  // namespace pixvale::config
