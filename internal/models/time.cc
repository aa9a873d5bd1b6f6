#include "internal/models/time.h"

#include <time.h>

#include <cstdio>

namespace pixvale::models {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = m > 2 ? m - 3 : m + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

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

// Reads exactly `width` decimal digits at `pos`.
bool ReadDigits(std::string_view text, std::size_t& pos, std::size_t width, int& out) {
  if (pos + width > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += width;
  out = value;
  return true;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

int DaysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

}  // namespace

Time Time::Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  Time t;
  t.seconds = now.tv_sec;
  t.nanos = static_cast<std::int32_t>(now.tv_nsec);
  tm local{};
  time_t secs = now.tv_sec;
  if (localtime_r(&secs, &local) != nullptr) {
    t.offset_seconds = static_cast<std::int32_t>(local.tm_gmtoff);
  }
  return t;
}

CivilTime ToCivil(const Time& time) {
  const std::int64_t local = time.seconds + time.offset_seconds;
  const std::int64_t days = FloorDiv(local, kSecondsPerDay);
  const std::int64_t rest = local - days * kSecondsPerDay;
  CivilTime c;
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest % 3600 / 60);
  c.second = static_cast<int>(rest % 60);
  return c;
}

Time FromCivil(const CivilTime& civil, std::int32_t nanos, std::int32_t offset_seconds) {
  Time t;
  t.seconds = DaysFromCivil(civil.year, civil.month, civil.day) * kSecondsPerDay +
              civil.hour * 3600 + civil.minute * 60 + civil.second - offset_seconds;
  t.nanos = nanos;
  t.offset_seconds = offset_seconds;
  return t;
}

std::string FormatRFC3339(const Time& time) {
  CivilTime c = ToCivil(time);
  char buf[64];
  int n = std::snprintf(buf, sizeof(buf), "%04lld-%02d-%02dT%02d:%02d:%02d",
                        static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute,
                        c.second);
  std::string out(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (time.nanos != 0) {
    std::snprintf(buf, sizeof(buf), ".%09d", time.nanos);
    std::string fraction(buf);
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  if (time.offset_seconds == 0) {
    out += 'Z';
  } else {
    int offset = time.offset_seconds;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    std::snprintf(buf, sizeof(buf), "%c%02d:%02d", sign, offset / 3600, offset % 3600 / 60);
    out += buf;
  }
  return out;
}

bool ParseRFC3339(std::string_view text, Time& out) {
  std::size_t pos = 0;
  CivilTime c;
  int year = 0;
  if (!ReadDigits(text, pos, 4, year) || !Expect(text, pos, '-') ||
      !ReadDigits(text, pos, 2, c.month) || !Expect(text, pos, '-') ||
      !ReadDigits(text, pos, 2, c.day) || !Expect(text, pos, 'T') ||
      !ReadDigits(text, pos, 2, c.hour) || !Expect(text, pos, ':') ||
      !ReadDigits(text, pos, 2, c.minute) || !Expect(text, pos, ':') ||
      !ReadDigits(text, pos, 2, c.second)) {
    return false;
  }
  c.year = year;
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > DaysInMonth(c.year, c.month) ||
      c.hour > 23 || c.minute > 59 || c.second > 59) {
    return false;
  }
  std::int32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return false;
    for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
  }
  std::int32_t offset = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else {
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return false;
    const bool negative = text[pos] == '-';
    ++pos;
    int hours = 0;
    int minutes = 0;
    if (!ReadDigits(text, pos, 2, hours) || !Expect(text, pos, ':') ||
        !ReadDigits(text, pos, 2, minutes) || hours > 23 || minutes > 59) {
      return false;
    }
    offset = (hours * 3600 + minutes * 60) * (negative ? -1 : 1);
  }
  if (pos != text.size()) return false;
  out = FromCivil(c, nanos, offset);
  return true;
}

}  // namespace pixvale::models
