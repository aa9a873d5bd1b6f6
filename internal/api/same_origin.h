#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pixvale::api {

// A web origin or a Host header's authority, lower-cased; `port` is empty when none was written.
struct Authority {
  std::string scheme;  // "http" or "https"; empty for a Host header
  std::string host;    // a name, an IPv4 address or a bracketed IPv6 literal
  std::string port;    // decimal digits without leading zeros, at most 65535
};

// An `Origin` header's value: "http" or "https", "://", a host and an optional port, nothing
// else (no path, user or trailing slash). nullopt otherwise, "null" included.
std::optional<Authority> ParseOrigin(std::string_view text);
// A `Host` header's value: a host and an optional port. nullopt when it is none.
std::optional<Authority> ParseHost(std::string_view text);

// Whether a changing request that carries this `Origin` may proceed: it names the host the
// request was sent to (`host`, the Host header; without a port there, the origin's must be its
// scheme's default), or an origin listed in `allowed` (each written as an origin).
bool OriginAllowed(std::string_view origin, std::string_view host,
                   const std::vector<std::string>& allowed);

// Whether a Content-Type value names application/json, with any parameters.
bool IsJSONContentType(std::string_view value);

}  // namespace pixvale::api
