#include "internal/api/api.h"

namespace pixvale::api {

// Answers every method with 200 and an empty body.
void API::devicesHandler(httpserver::Response& /*w*/, const httpserver::Request& /*r*/) {}

}  // namespace pixvale::api
