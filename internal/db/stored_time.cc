/*
 * Converts times to and from their stored text and adjusts them to what PostgreSQL keeps and
 * returns. One syntax serves both directions, so what FormatStoredTime writes ParseStoredTime can
 * read; text it cannot read becomes the zero time.
 */
#include "internal/db/stored_time.h"

#include <time.h>

#include <cstdint>
#include <string>

namespace pixvale::db {
namespace {

// Written with a space and a numeric offset; read leniently, as other writers store times.
constexpr models::TimeSyntax kStoredSyntax = {.separator = ' ',
                                              .separators_read = " T",
                                              .time_optional = true,
                                              .seconds_optional = true,
                                              .offset_optional = true,
                                              .final_z_ignored = true};

}  // namespace

std::string FormatStoredTime(const models::Time& time) {
  return models::FormatTime(time, kStoredSyntax);
}

models::Time ParseStoredTime(std::string_view text) {
  models::Time out;
  if (models::ParseTime(text, kStoredSyntax, out)) return out;
  // "...:31+00": a sign and two digits after the time of day.
  const std::size_t sign = text.size() >= 3 ? text.size() - 3 : std::string_view::npos;
  // The last colon must stand before the sign, or the tail is no offset. In "2021-01-05
  // 17:04:31+00" the sign is at 19 and the colon at 16, so ":00" is added and "+00:00" parsed.
  const std::size_t colon = text.rfind(':');
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (sign == std::string_view::npos || colon == std::string_view::npos || colon > sign ||
      (text[sign] != '+' && text[sign] != '-') || !digit(text[sign + 1]) ||
      !digit(text[sign + 2])) {
    return models::Time{};
  }
  if (!models::ParseTime(std::string(text) + ":00", kStoredSyntax, out)) return models::Time{};
  return out;
}

models::Time TruncatedToMicroseconds(models::Time time) {
  // 123456789 becomes 123456000.
  time.nanos -= time.nanos % 1000;
  return time;
}

models::Time InLocalZone(models::Time time) {
  // The zero time stands for no time and keeps its offset.
  if (time.IsZero()) return time;
  const time_t seconds = static_cast<time_t>(time.seconds);
  tm local{};
  // The offset is the one in force at that instant, so summer and winter times can differ. If the
  // conversion fails, it is UTC.
  time.offset_seconds =
      localtime_r(&seconds, &local) != nullptr ? static_cast<std::int32_t>(local.tm_gmtoff) : 0;
  return time;
}

}  // namespace pixvale::db
