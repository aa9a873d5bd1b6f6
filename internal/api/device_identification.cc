/*
 * Turns two request headers into a device description: the type from how the User-Agent starts,
 * the requested UUID and name from a comma-separated list of key=value items. The two public
 * functions share no state and read separate headers. An absent header is read as an empty one,
 * which ends in "Unknown" or in a device with neither field set.
 */
#include "internal/api/device_identification.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/log/clip.h"
#include "pkg/log/log.h"
#include "pkg/textio/ascii.h"
#include "pkg/uuid/uuid.h"

namespace pixvale::api {

namespace {

struct TypePrefix {
  std::string_view prefix;
  std::string_view type;
};

// Tested in order; the first prefix of the lower-cased User-Agent decides.
constexpr std::array<TypePrefix, 7> kTypePrefixes = {{
    {"ios-pixvale", "iOS"},
    {"android-pixvale", "Android"},
    {"chrome", "Chrome"},
    {"firefox", "Firefox"},
    {"msie", "Internet Explorer"},
    {"edge", "Edge"},
    {"safari", "Safari"},
}};

// The result is a view into `text`, so that buffer must outlive it; blank input gives an empty
// view.
std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string deriveDeviceType(const httpserver::Request& r) {
  // Only the beginning decides, so only that much is lower-cased.
  constexpr std::size_t kLongestPrefix = std::string_view("android-pixvale").size();
  // At most 15 characters are kept, so a longer entry in kTypePrefixes would never match unless
  // kLongestPrefix grew with it.
  const std::string agent = textio::AsciiLower(
      r.Header("User-Agent").value_or(std::string_view{}).substr(0, kLongestPrefix));
  for (const TypePrefix& entry : kTypePrefixes) {
    if (std::string_view(agent).starts_with(entry.prefix)) return std::string(entry.type);
  }
  return "Unknown";
}

models::Device deriveRequestedDevice(const httpserver::Request& r) {
  models::Device requested;
  std::string_view header = r.Header("X-Pixvale-Authorization").value_or(std::string_view{});
  // Commas always split: quoting does not protect one.
  while (true) {
    const std::size_t comma = header.find(',');
    const std::string_view item = Trim(header.substr(0, comma));

    // The first equals sign splits, so "devicename=a=b" gives the value "a=b".
    const std::size_t equals = item.find('=');
    if (equals != std::string_view::npos) {
      const std::string key = textio::AsciiLower(Trim(item.substr(0, equals)));
      std::string value = textio::AsciiLower(Trim(item.substr(equals + 1)));
      // Without the size check a lone quote would count as both ends and be dropped.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      if (key == "deviceuuid") {
        result::Result<uuid::UUID> parsed = uuid::Parse(value);
        if (parsed) {
          // A later valid UUID replaces an earlier one, while a failed parse leaves it in place.
          requested.UUID = *parsed;
        } else {
          log::Warning("[auth] deriveRequestedDevice - Unable to parse requested DeviceUUID: ",
                       log::Clip(value));
        }
      } else if (key == "devicename") {
        requested.Name = std::move(value);
      }
    }

    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return requested;
}

}  // namespace pixvale::api
