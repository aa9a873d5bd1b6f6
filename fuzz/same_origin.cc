// The Origin and Host check of changing account requests. The input is the Origin, a line feed,
// the Host, a line feed and one listed origin. What is accepted must read back to itself: an
// origin written from its parts parses to the same parts, a Host always matches an origin of
// the same host and port, and nothing carrying a path, a user or a query is ever allowed.

#include "internal/api/same_origin.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"

namespace {

using namespace pixvale;
using fuzz::Require;

std::string Written(const api::Authority& a) {
  std::string out = a.scheme.empty() ? a.host : a.scheme + "://" + a.host;
  if (!a.port.empty()) out += ":" + a.port;
  return out;
}

bool SameParts(const api::Authority& a, const api::Authority& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

std::string_view Line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = fuzz::Text(data, size);
  const std::string_view input = rest;
  const std::string_view origin = Line(rest);
  const std::string_view host = Line(rest);
  const std::vector<std::string> listed{std::string(Line(rest))};

  const bool allowed = api::OriginAllowed(origin, host, listed);
  const std::optional<api::Authority> parsed = api::ParseOrigin(origin);
  Require(!allowed || parsed.has_value(), "only a well-formed origin is allowed", input);
  if (parsed) {
    const std::string_view after = origin.substr(origin.find("://") + 3);
    Require(after.find_first_of("/?#@") == std::string_view::npos,
            "an origin with a path, query or user is refused", input);
    const std::optional<api::Authority> again = api::ParseOrigin(Written(*parsed));
    Require(again && SameParts(*again, *parsed), "an origin reads back to itself", input);
    Require(api::OriginAllowed(origin, Written(api::Authority{"", parsed->host, parsed->port}), {}),
            "an origin is allowed on its own host and port", input);
    Require(api::OriginAllowed(origin, "", {Written(*parsed)}),
            "an origin is allowed where it is listed", input);
  }
  if (const std::optional<api::Authority> to = api::ParseHost(host)) {
    const std::optional<api::Authority> again = api::ParseHost(Written(*to));
    Require(again && SameParts(*again, *to), "a Host reads back to itself", input);
  }
  return 0;
}
