/*
 * Adds a Set-Cookie header, appending Secure as the configured mode demands.
 */
#include <string>
#include <utility>

#include "internal/api/api.h"

namespace pixvale::api {

void API::SetCookie(httpserver::Response& w, const httpserver::Request& r,
                    std::string cookie) const {
  bool secure = false;
  switch (Auth->Config->Edge.Cookies) {
    case config::CookieSecure::kNever:
      break;
    case config::CookieSecure::kAlways:
      secure = true;
      break;
    case config::CookieSecure::kAuto:
      // Follows the scheme RequestClient works out from the request and the trusted proxies, so
      // the same server can answer with and without Secure.
      secure = RequestClient(r).https;
      break;
  }
  if (secure) cookie.append("; Secure");
  w.AddHeader("Set-Cookie", std::move(cookie));
}

Client API::RequestClient(const httpserver::Request& r) const {
  return ClientOf(r, Auth->Config->Edge.TrustedProxies);
}

}  // namespace pixvale::api
