/*
 * Builds an EdgeConfig from looked-up variables, stopping at the first one whose text is refused.
 * ReadEdge starts from the struct's defaults and overwrites a field only when its variable is
 * present, so an absent variable keeps the default while an empty one is refused. Numbers pass
 * through one digit parser with a caller-given maximum, and most refusals share one message
 * format.
 */
#include "internal/config/edge.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pixvale::config {

namespace {

constexpr std::uint64_t kMaxLimit = 1'000'000;
// A window longer than a month would keep counts that no longer mean anything.
constexpr std::uint64_t kMaxWindowSeconds = 31ULL * 24 * 3600;

result::Error Refused(const char* name, std::string_view value, std::string_view wanted) {
  return {result::Errc::kInvalidArgument, std::string(name) + " must be " + std::string(wanted) +
                                              ", not \"" + std::string(value) + "\""};
}

// Takes digits only, with no sign or blank. The ten-character cap keeps the value below 10^10, so
// the multiplication cannot overflow before the check against max; it counts leading zeros too.
std::optional<std::uint64_t> WholeNumber(std::string_view text, std::uint64_t max) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value == 0 || value > max) return std::nullopt;
  return value;
}

// Leaves field untouched when the variable is absent. As "0" is refused, "no limit" is expressed
// by leaving the variable out.
result::Status ReadLimit(const EnvLookup& lookup, const char* name, std::uint32_t& field) {
  const std::optional<std::string> value = lookup(name);
  if (!value) return result::Ok();
  const std::optional<std::uint64_t> limit = WholeNumber(*value, kMaxLimit);
  if (!limit) return Refused(name, *value, "a whole number from 1 to 1000000");
  // The narrowing loses nothing, since kMaxLimit fits in 32 bits.
  field = static_cast<std::uint32_t>(*limit);
  return result::Ok();
}

result::Status ReadWindow(const EnvLookup& lookup, EdgeConfig& edge) {
  constexpr const char* kName = "LOGIN_FAILURE_WINDOW";
  const std::optional<std::string> value = lookup(kName);
  if (!value) return result::Ok();
  std::string_view number = *value;
  std::uint64_t unit = 1;
  if (!number.empty()) {
    switch (number.back()) {
      case 's':
        unit = 1;
        break;
      case 'm':
        unit = 60;
        break;
      case 'h':
        unit = 3600;
        break;
      default:
        // Zero marks a text without a unit letter: its last character stays in the number, so "90"
        // reads as 90 seconds and "1d" fails on the "d".
        unit = 0;
        break;
    }
    if (unit != 0) number.remove_suffix(1);
  }
  // Dividing the maximum by the unit applies the 31-day bound before multiplying: for hours it is
  // 2678400 / 3600 = 744, so "744h" passes and "745h" is refused.
  const std::optional<std::uint64_t> count = unit == 0
                                                 ? WholeNumber(number, kMaxWindowSeconds)
                                                 : WholeNumber(number, kMaxWindowSeconds / unit);
  if (!count) {
    return Refused(kName, *value,
                   "a duration of 1s to 31 days: seconds, or a number with s, m or h");
  }
  edge.LoginFailureWindow = std::chrono::seconds(*count * (unit == 0 ? 1 : unit));
  return result::Ok();
}

}  // namespace

result::Result<EdgeConfig> ReadEdge(const EnvLookup& lookup) {
  EdgeConfig edge;
  if (const std::optional<std::string> proxies = lookup("TRUSTED_PROXIES")) {
    result::Result<netaddr::TrustList> list = netaddr::ParseTrustList(*proxies);
    if (!list) {
      return result::Error{result::Errc::kInvalidArgument,
                           "TRUSTED_PROXIES: " + list.error().message};
    }
    edge.TrustedProxies = *std::move(list);
  }
  if (const std::optional<std::string> cookies = lookup("COOKIE_SECURE")) {
    if (*cookies == "never") {
      edge.Cookies = CookieSecure::kNever;
    } else if (*cookies == "always") {
      edge.Cookies = CookieSecure::kAlways;
    } else if (*cookies == "auto") {
      edge.Cookies = CookieSecure::kAuto;
    } else {
      return Refused("COOKIE_SECURE", *cookies, "never, always or auto");
    }
  }
  if (result::Status s = ReadLimit(lookup, "LOGIN_FAILURE_LIMIT", edge.LoginFailureLimit); !s) {
    return s.error();
  }
  if (result::Status s =
          ReadLimit(lookup, "LOGIN_ACCOUNT_FAILURE_LIMIT", edge.LoginAccountFailureLimit);
      !s) {
    return s.error();
  }
  if (result::Status s = ReadWindow(lookup, edge); !s) return s.error();
  if (const std::optional<std::string> events = lookup("LOGIN_EVENTS")) {
    if (*events == "on") {
      edge.LoginEvents = true;
    } else if (*events != "off") {
      // "off" needs no branch of its own, as the field already starts false.
      return Refused("LOGIN_EVENTS", *events, "on or off");
    }
  }
  return edge;
}

}  // namespace pixvale::config
