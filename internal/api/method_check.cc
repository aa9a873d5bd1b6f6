/*
 * Gates a handler by request method. On false the reply is already written, so the caller must
 * return at once; an empty list refuses every method.
 */
#include "internal/api/method_check.h"

#include "internal/api/messages.h"
#include "internal/api/replies.h"

namespace pixvale::api {

bool AllowMethods(httpserver::Response& w, const httpserver::Request& r,
                  std::initializer_list<std::string_view> allowed) {
  for (std::string_view method : allowed) {
    if (r.method() == method) return true;
  }
  errorJSON(w, kMethodNotSupported, 405);
  return false;
}

}  // namespace pixvale::api
