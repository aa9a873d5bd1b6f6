#pragma once

#include <initializer_list>
#include <string_view>

#include "pkg/httpserver/httpserver.h"

namespace pixvale::api {

// True when the request method is one of `allowed`, compared byte for byte (so "get" is not
// "GET"). Otherwise writes the 405 error envelope "Method is not supported." and returns false.
bool AllowMethods(httpserver::Response& w, const httpserver::Request& r,
                  std::initializer_list<std::string_view> allowed);

}  // namespace pixvale::api
