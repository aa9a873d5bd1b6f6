/*
 * Starts from the direct peer and lets the forwarding headers replace its address and set https
 * once that peer has passed the trust check.
 */
#include "internal/api/client.h"

#include <optional>
#include <string_view>

#include "pkg/netaddr/forwarded.h"
#include "pkg/textio/ascii.h"

namespace pixvale::api {

Client ClientOf(const httpserver::Request& r, const netaddr::TrustList& trusted) {
  Client client;
  bool peer_trusted = false;
  if (r.peer_is_unix()) {
    peer_trusted = trusted.unix_socket;
  } else if (result::Result<netaddr::Address> peer = netaddr::Address::Parse(r.peer_ip())) {
    client.address = *peer;
    peer_trusted = trusted.Contains(*peer);
  }
  // A peer IP that does not parse ends here too, with address and https at their defaults, because
  // peer_trusted stayed false.
  if (!peer_trusted) return client;
  client.address = netaddr::ForwardedClient(client.address, r.Headers("X-Forwarded-For"), trusted);
  const std::optional<std::string_view> proto =
      netaddr::LastForwardedProto(r.Headers("X-Forwarded-Proto"));
  client.https = proto && textio::EqualsIgnoreCase(*proto, "https");
  return client;
}

}  // namespace pixvale::api
