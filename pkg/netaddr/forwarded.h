#pragma once

// What a chain of proxies says about the client: the de facto X-Forwarded-For and
// X-Forwarded-Proto headers, every field of a name taken together as one list, in order.

#include <optional>
#include <string_view>
#include <vector>

#include "pkg/netaddr/netaddr.h"

namespace pixvale::netaddr {

// The client behind `peer`, a proxy the caller already trusts, from its X-Forwarded-For
// fields. The walk goes from the right, each hop having been appended by the one after it:
// trusted addresses are skipped and the first untrusted one is the client; an entry that is no
// address (a name, "unknown", garbage) stops the walk at the hop after it, since only trusted
// hops vouch for what follows them; a chain of only trusted hops gives its leftmost. An entry
// may carry a port ("192.0.2.1:4711", "[2001:db8::1]:4711"); empty elements are skipped.
Address ForwardedClient(const Address& peer, const std::vector<std::string_view>& fields,
                        const TrustList& trusted);

// The last element of the X-Forwarded-Proto fields, blanks trimmed: the scheme the client used
// at the edge, as the last proxy passed it on. nullopt when there is none.
std::optional<std::string_view> LastForwardedProto(const std::vector<std::string_view>& fields);

}  // namespace pixvale::netaddr
