#pragma once

#include <string>

namespace pixvale::textio {

// The current time as "YYYY/MM/DD HH:MM:SS" in the local zone, or "" when the local time
// cannot be had.
std::string LocalStamp();

}  // namespace pixvale::textio
