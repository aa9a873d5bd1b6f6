/*
 * Builds handler chains and guards handlers with the access token cookie. multipleMiddleware nests
 * the wrappers, and authMiddleware makes a wrapper that calls next only when the token is present
 * and valid, and otherwise sends a 401 without a body.
 */
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/api/api.h"
#include "internal/api/cookie_names.h"
#include "pkg/httpserver/cookies.h"
#include "pkg/log/log.h"

namespace pixvale::api {

Handler multipleMiddleware(Handler handler, const std::vector<Middleware>& middlewares) {
  // Wrapping from the last to the first leaves the first outermost.
  for (auto it = middlewares.rbegin(); it != middlewares.rend(); ++it) {
    handler = (*it)(std::move(handler));
  }
  return handler;
}

Handler API::authMiddleware(Handler next) {
  // Captures this, so the API object must outlive the handler returned here.
  return [this, next = std::move(next)](httpserver::Response& w, const httpserver::Request& r) {
    const std::optional<std::string_view> token = httpserver::Cookie(r, kAccessCookie);
    if (!token) {
      log::Warning("[middleware] AccessToken not found");
      w.WriteHeader(401);
      return;
    }
    if (!Auth->AccessTokenValid(*token)) {
      w.WriteHeader(401);
      return;
    }
    next(w, r);
  };
}

}  // namespace pixvale::api
