#pragma once

#include <functional>
#include <optional>
#include <string>

namespace pixvale::config {

// Looks a variable up: nullopt when it is absent, its text (possibly empty) when present.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

}  // namespace pixvale::config
