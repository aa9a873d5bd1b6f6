#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pixvale::models {

// An instant with nanosecond resolution and the zone offset it is expressed in. The zero value
// is 0001-01-01 00:00:00 UTC.
struct Time {
  static constexpr std::int64_t kZeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z

  std::int64_t seconds = kZeroSeconds;  // since 1970-01-01T00:00:00Z
  std::int32_t nanos = 0;               // 0 to 999,999,999
  std::int32_t offset_seconds = 0;      // east of UTC

  bool IsZero() const { return seconds == kZeroSeconds && nanos == 0; }
  // The current instant in the server's local time zone.
  static Time Now();

  friend bool operator==(const Time&, const Time&) = default;
};

// How the text of a time is laid out. The JSON form and the stored form share one writer and
// one reader and differ only in these choices.
struct TimeSyntax {
  char separator;                    // written between the date and the time of day
  std::string_view separators_read;  // accepted between them when reading
  bool utc_as_z = false;             // UTC written (and read) as "Z" rather than "+00:00"
  bool time_optional = false;        // reading: the date alone is midnight UTC
  bool seconds_optional = false;     // reading: "hh:mm" is enough
  bool offset_optional = false;      // reading: no offset means UTC
  bool final_z_ignored = false;      // reading: a final "Z" is dropped first
};

// RFC 3339: "2021-01-05T18:04:31.5+01:00", "Z" for UTC, every part required.
inline constexpr TimeSyntax kRFC3339 = {.separator = 'T', .separators_read = "T", .utc_as_z = true};

// The date, the time of day, a fraction of up to nine digits only when not zero (trailing zeros
// dropped), then the offset, all in the zone the time carries.
std::string FormatTime(const Time& time, const TimeSyntax& syntax);
// False when the text does not fit the syntax; `out` is then unchanged.
bool ParseTime(std::string_view text, const TimeSyntax& syntax, Time& out);

inline std::string FormatRFC3339(const Time& time) { return FormatTime(time, kRFC3339); }
inline bool ParseRFC3339(std::string_view text, Time& out) {
  return ParseTime(text, kRFC3339, out);
}

}  // namespace pixvale::models
