/*
 * Answers the five listed methods with 200 and an empty body, others with 405.
 */
#include "internal/api/api.h"
#include "internal/api/method_check.h"

namespace pixvale::api {

void API::mediaItemsHandler(httpserver::Response& w, const httpserver::Request& r) {
  if (!AllowMethods(w, r, {"POST", "PUT", "PATCH", "DELETE", "GET"})) return;
}

}  // namespace pixvale::api
