#pragma once

#include <optional>
#include <string_view>

#include "pkg/httpserver/httpserver.h"

namespace pixvale::httpserver {

// The value of the first request cookie called `name`, from every Cookie header in the order
// sent; nullopt when there is none. Pairs whose name is not a token or whose value holds a byte
// a cookie may not carry are skipped; a value in double quotes is unquoted. The view is into
// the request's header, valid as long as the request.
std::optional<std::string_view> Cookie(const Request& request, std::string_view name);

}  // namespace pixvale::httpserver
