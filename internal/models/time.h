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

// The calendar date and wall-clock time of an instant in the zone it carries.
struct CivilTime {
  std::int64_t year = 1;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};
CivilTime ToCivil(const Time& time);
// The instant whose wall-clock time in the zone `offset_seconds` is `civil`; fields out of
// range are not checked here.
Time FromCivil(const CivilTime& civil, std::int32_t nanos, std::int32_t offset_seconds);

// RFC 3339 with up to nine fractional digits, trailing zeros dropped, "Z" or "+hh:mm".
std::string FormatRFC3339(const Time& time);
// Reads FormatRFC3339's form (any number of fractional digits); false when it does not fit.
bool ParseRFC3339(std::string_view text, Time& out);

}  // namespace pixvale::models
