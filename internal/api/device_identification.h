#pragma once

#include <string>

#include "internal/models/models.h"
#include "pkg/httpserver/httpserver.h"

namespace pixvale::api {

// The device type from the start of the User-Agent header ("iOS", "Android", "Chrome",
// "Firefox", "Internet Explorer", "Edge", "Safari"), "Unknown" when no prefix matches.
std::string deriveDeviceType(const httpserver::Request& r);

// What X-Pixvale-Authorization says about the device: at most UUID (nil when absent or
// unparsable; a parse failure logs a warning) and Name (lower-cased, empty when absent).
models::Device deriveRequestedDevice(const httpserver::Request& r);

}  // namespace pixvale::api
