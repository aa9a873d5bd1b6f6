#include "pkg/textio/rfc3339.h"

#include <cstdio>

namespace pixvale::textio {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// The proleptic Gregorian date of a day counted from 1970-01-01 (H. Hinnant's algorithm).
void CivilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// `value` = days * `unit` + rest with 0 <= rest < `unit`, without forming days * `unit`.
std::int64_t FloorRest(std::int64_t value, std::int64_t unit) {
  const std::int64_t rest = value % unit;
  return rest < 0 ? rest + unit : rest;
}

struct LocalTime {
  std::int64_t days;           // since 1970-01-01, in the time's zone
  std::int64_t second_of_day;  // 0 to 86399
  std::int32_t nanos;          // 0 to 999,999,999
};

// The seconds, the offset and the whole seconds held in the nanoseconds are each split into
// days and a rest before they are added, so that no value of the arguments overflows: the days of
// each are far from the ends of the range, and the rests are small.
LocalTime ToLocal(std::int64_t seconds, std::int32_t nanos, std::int32_t offset_seconds) {
  constexpr std::int64_t kNanosPerSecond = 1000000000;
  const std::int64_t carry = FloorDiv(nanos, kNanosPerSecond);
  const std::int64_t rest =
      FloorRest(seconds, kSecondsPerDay) + FloorRest(offset_seconds, kSecondsPerDay) + carry;
  return LocalTime{FloorDiv(seconds, kSecondsPerDay) + FloorDiv(offset_seconds, kSecondsPerDay) +
                       FloorDiv(rest, kSecondsPerDay),
                   FloorRest(rest, kSecondsPerDay),
                   static_cast<std::int32_t>(FloorRest(nanos, kNanosPerSecond))};
}

}  // namespace

std::string FormatRFC3339(std::int64_t seconds, std::int32_t nanos, std::int32_t offset_seconds,
                          RFC3339Form form) {
  const LocalTime local = ToLocal(seconds, nanos, offset_seconds);
  const std::int64_t rest = local.second_of_day;
  std::int64_t year = 0;
  int month = 0;
  int day = 0;
  CivilFromDays(local.days, year, month, day);

  char buf[64];
  int n = std::snprintf(buf, sizeof(buf), "%04lld-%02d-%02d%c%02d:%02d:%02d",
                        static_cast<long long>(year), month, day, form.separator,
                        static_cast<int>(rest / 3600), static_cast<int>(rest % 3600 / 60),
                        static_cast<int>(rest % 60));
  std::string out(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (local.nanos != 0) {
    std::snprintf(buf, sizeof(buf), ".%09d", local.nanos);
    std::string fraction(buf);
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  if (offset_seconds == 0 && form.utc_as_z) {
    out += 'Z';
  } else {
    std::int64_t offset = offset_seconds;  // wide enough to negate the lowest
    const char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    std::snprintf(buf, sizeof(buf), "%c%02lld:%02lld", sign, static_cast<long long>(offset / 3600),
                  static_cast<long long>(offset % 3600 / 60));
    out += buf;
  }
  return out;
}

}  // namespace pixvale::textio
