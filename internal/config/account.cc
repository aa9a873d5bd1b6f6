/*
 * Turns two looked-up variables into the account settings, cutting the origin list into pieces by
 * moving the front of a single view forward.
 */
#include "internal/config/account.h"

#include <algorithm>
#include <string_view>

namespace pixvale::config {

AccountSettings ReadAccountSettings(
    const std::function<std::optional<std::string>(const char* name)>& lookup) {
  AccountSettings settings;
  std::optional<std::string> enabled = lookup("ACCOUNT_API");
  settings.Enabled = enabled && *enabled == "on";
  if (std::optional<std::string> origins = lookup("ACCOUNT_ORIGINS")) {
    std::string_view rest = *origins;
    constexpr std::string_view kSeparators = ", \t\n";
    while (!rest.empty()) {
      const std::size_t start = rest.find_first_not_of(kSeparators);
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      // For the last origin find_first_of gives npos; min turns that into the remaining length,
      // which keeps remove_prefix below within the view.
      const std::size_t end = std::min(rest.find_first_of(kSeparators), rest.size());
      settings.Origins.emplace_back(rest.substr(0, end));
      rest.remove_prefix(end);
    }
  }
  return settings;
}

}  // namespace pixvale::config
