#include "internal/models/time.h"

#include <time.h>

#include "pkg/textio/rfc3339.h"

namespace pixvale::models {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // The year is counted from March, which puts the leap day last; January and February belong to
  // the year before.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so a negative year is shifted first: -1 gives era -1 and yoe
  // 399, keeping yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = m > 2 ? m - 3 : m + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the distance from 0000-03-01 to 1970-01-01. For 1970-01-01 itself, era 4 and doe
  // 135080 give 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// Reads exactly `width` decimal digits at `pos`.
bool ReadDigits(std::string_view text, std::size_t& pos, std::size_t width, int& out) {
  // On failure neither pos nor out changes.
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

// Leaves pos alone when the character is not there, so it serves for optional characters as well
// as required ones.
bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

int DaysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Only February is special. month must be 1 to 12, since it indexes the table below.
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
  // The offset is the one in force at this instant, summer time included. If the conversion fails,
  // offset_seconds keeps its default.
  if (localtime_r(&secs, &local) != nullptr) {
    t.offset_seconds = static_cast<std::int32_t>(local.tm_gmtoff);
  }
  return t;
}

std::string FormatTime(const Time& time, const TimeSyntax& syntax) {
  return textio::FormatRFC3339(time.seconds, time.nanos, time.offset_seconds,
                               {.separator = syntax.separator, .utc_as_z = syntax.utc_as_z});
}

bool ParseTime(std::string_view text, const TimeSyntax& syntax, Time& out) {
  // Dropped before anything is read, so a time whose only zone mark was this Z counts as having no
  // offset and needs offset_optional.
  if (syntax.final_z_ignored && !text.empty() && text.back() == 'Z') text.remove_suffix(1);
  std::size_t pos = 0;
  int year = 0;
  int month = 0;
  int day = 0;
  // The order matters: month is checked before DaysInMonth uses it as an index.
  if (!ReadDigits(text, pos, 4, year) || !Expect(text, pos, '-') ||
      !ReadDigits(text, pos, 2, month) || !Expect(text, pos, '-') ||
      !ReadDigits(text, pos, 2, day) || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return false;
  }

  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int32_t nanos = 0;
  std::int32_t offset = 0;
  const bool has_time =
      pos < text.size() && syntax.separators_read.find(text[pos]) != std::string_view::npos;
  // A date alone passes only if the text ends right after it; other text there is refused.
  if (!has_time && !(syntax.time_optional && pos == text.size())) return false;
  if (has_time) {
    ++pos;
    if (!ReadDigits(text, pos, 2, hour) || !Expect(text, pos, ':') ||
        !ReadDigits(text, pos, 2, minute) || hour > 23 || minute > 59) {
      return false;
    }
    const bool has_seconds = Expect(text, pos, ':');
    if (!has_seconds && !syntax.seconds_optional) return false;
    if (has_seconds) {
      if (!ReadDigits(text, pos, 2, second) || second > 59) return false;
      if (Expect(text, pos, '.')) {
        std::size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
          // Digits after the ninth are read but cut off, which also keeps nanos within 32 bits.
          if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
          ++digits;
          ++pos;
        }
        if (digits == 0) return false;
        // Scales a short fraction up to nanoseconds: ".5" reads as 5 and becomes 500000000.
        for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
      }
    }
    if (syntax.utc_as_z && Expect(text, pos, 'Z')) {
      // UTC: the offset stays 0.
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      const bool negative = text[pos] == '-';
      ++pos;
      int hours = 0;
      int minutes = 0;
      if (!ReadDigits(text, pos, 2, hours) || !Expect(text, pos, ':') ||
          !ReadDigits(text, pos, 2, minutes) || hours > 23 || minutes > 59) {
        return false;
      }
      // The sign covers the minutes too, so -04:30 is -16200.
      offset = (hours * 3600 + minutes * 60) * (negative ? -1 : 1);
    } else if (!syntax.offset_optional) {
      return false;
    }
  }
  // Anything left over refuses the whole text. out is written only after this, so a failed read
  // leaves it unchanged.
  if (pos != text.size()) return false;

  // The text holds local time, so the offset is subtracted: 19:04:31 at +01:00 is 18:04:31 in UTC.
  out.seconds = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 +
                second - offset;
  out.nanos = nanos;
  out.offset_seconds = offset;
  return true;
}

}  // namespace pixvale::models
