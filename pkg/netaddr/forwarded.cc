#include "pkg/netaddr/forwarded.h"

#include <cstddef>
#include <string_view>

#include "pkg/netaddr/internal/blanks.h"

namespace pixvale::netaddr {

namespace {

bool AllDigits(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// One element of X-Forwarded-For: an address, a bracketed IPv6 address, either with a port.
result::Result<Address> ParseHop(std::string_view element) {
  if (!element.empty() && element.front() == '[') {
    const std::size_t close = element.find(']');
    if (close == std::string_view::npos) return Address::Parse(element);
    const std::string_view rest = element.substr(close + 1);
    if (!rest.empty() && !(rest.front() == ':' && AllDigits(rest.substr(1)))) {
      return Address::Parse(element);
    }
    result::Result<Address> inner = Address::Parse(element.substr(1, close - 1));
    if (inner && inner->is_v4()) return Address::Parse(element);  // "[192.0.2.1]" is no form
    return inner;
  }
  const std::size_t colon = element.find(':');
  if (colon != std::string_view::npos && element.find(':', colon + 1) == std::string_view::npos) {
    // One colon: IPv4 with a port; an IPv6 address has at least two.
    if (!AllDigits(element.substr(colon + 1))) return Address::Parse(element);
    result::Result<Address> inner = Address::Parse(element.substr(0, colon));
    if (inner && !inner->is_v4()) return Address::Parse(element);
    return inner;
  }
  return Address::Parse(element);
}

// Calls `each` with the elements of the fields from the last to the first; stops when it
// returns false.
template <typename Each>
void FromTheRight(const std::vector<std::string_view>& fields, Each each) {
  for (auto field = fields.rbegin(); field != fields.rend(); ++field) {
    std::string_view rest = *field;
    for (;;) {
      const std::size_t comma = rest.rfind(',');
      const std::string_view element =
          internal::TrimBlanks(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
      if (!element.empty() && !each(element)) return;
      if (comma == std::string_view::npos) break;
      rest = rest.substr(0, comma);
    }
  }
}

}  // namespace

Address ForwardedClient(const Address& peer, const std::vector<std::string_view>& fields,
                        const TrustList& trusted) {
  Address client = peer;
  FromTheRight(fields, [&](std::string_view element) {
    result::Result<Address> hop = ParseHop(element);
    if (!hop) return false;
    client = *hop;
    return trusted.Contains(*hop);
  });
  return client;
}

std::optional<std::string_view> LastForwardedProto(const std::vector<std::string_view>& fields) {
  std::optional<std::string_view> last;
  FromTheRight(fields, [&](std::string_view element) {
    last = element;
    return false;
  });
  return last;
}

}  // namespace pixvale::netaddr
