#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pixvale::config {

// The account page and its API (ACCOUNT_API=on), off by default.
struct AccountSettings {
  bool Enabled = false;
  // Origins besides the request's own host that may send changing requests: ACCOUNT_ORIGINS,
  // separated by commas or white space, as written ("https://photos.example.org").
  std::vector<std::string> Origins;
};

// Reads ACCOUNT_API ("on" enables, anything else leaves it off) and ACCOUNT_ORIGINS. Never
// fails.
AccountSettings ReadAccountSettings(
    const std::function<std::optional<std::string>(const char* name)>& lookup);

}  // namespace pixvale::config
