/*
 * Text helpers for the tool's output; fractions of a second are cut off, not rounded, so 5.9
 * seconds shows as 05.
 */
#include "cmd/pixvale-admin/format.h"

namespace pixvale::admin {

std::string UTCSeconds(const models::Time& time) {
  models::Time utc = time;
  utc.offset_seconds = 0;
  utc.nanos = 0;
  return models::FormatRFC3339(utc);
}

std::string Devices(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " device" : " devices");
}

}  // namespace pixvale::admin
