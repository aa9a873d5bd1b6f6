#pragma once

// The environment of the configuration's tests: the variables of a map, every other one absent.

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "internal/config/env_lookup.h"

namespace pixvale::config::testing_support {

using Vars = std::map<std::string, std::string>;

inline EnvLookup FakeEnv(Vars vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace pixvale::config::testing_support
