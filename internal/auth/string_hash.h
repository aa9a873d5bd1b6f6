#pragma once

// The hash of the throttle's in-memory maps, keyed by std::string and looked up by
// std::string_view without a copy.

#include <cstddef>
#include <functional>
#include <string_view>

namespace pixvale::auth {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

}  // namespace pixvale::auth
