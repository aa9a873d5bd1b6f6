/*
 * Builds a session cookie's name and value, marked HttpOnly so that page scripts cannot read it.
 */
#include "internal/api/session_cookies.h"

namespace pixvale::api {

std::string SessionCookie(std::string_view name, std::string_view token) {
  std::string cookie(name);
  cookie.append("=").append(token).append("; HttpOnly");
  return cookie;
}

}  // namespace pixvale::api
