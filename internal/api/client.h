#pragma once

// Who is on the other end of a request: the peer itself, or the client that a trusted proxy
// names in X-Forwarded-For, and the scheme it used.

#include "pkg/httpserver/httpserver.h"
#include "pkg/netaddr/netaddr.h"

namespace pixvale::api {

struct Client {
  netaddr::Address address;
  // The peer is a trusted proxy whose last X-Forwarded-Proto is "https" (in any case).
  bool https = false;
};

// From a peer not in `trusted`, both headers are ignored and the peer is the client. A peer on
// a Unix socket has the unspecified address "::".
Client ClientOf(const httpserver::Request& r, const netaddr::TrustList& trusted);

}  // namespace pixvale::api
