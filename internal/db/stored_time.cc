#include "internal/db/stored_time.h"

#include <cstdio>

namespace pixvale::db {
namespace {

bool ReadDigits(std::string_view text, std::size_t& pos, std::size_t width, int& out) {
  if (pos + width > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += width;
  out = value;
  return true;
}

bool Take(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

bool ValidDate(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= (month == 2 && leap ? 29 : kDays[month - 1]);
}

bool Parse(std::string_view text, models::Time& out) {
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  std::size_t pos = 0;
  int year = 0;
  models::CivilTime c;
  if (!ReadDigits(text, pos, 4, year) || !Take(text, pos, '-') ||
      !ReadDigits(text, pos, 2, c.month) || !Take(text, pos, '-') ||
      !ReadDigits(text, pos, 2, c.day) || !ValidDate(year, c.month, c.day)) {
    return false;
  }
  c.year = year;
  std::int32_t nanos = 0;
  std::int32_t offset = 0;
  if (pos < text.size()) {
    if (text[pos] != ' ' && text[pos] != 'T') return false;
    ++pos;
    if (!ReadDigits(text, pos, 2, c.hour) || !Take(text, pos, ':') ||
        !ReadDigits(text, pos, 2, c.minute) || c.hour > 23 || c.minute > 59) {
      return false;
    }
    if (Take(text, pos, ':')) {
      if (!ReadDigits(text, pos, 2, c.second) || c.second > 59) return false;
      if (Take(text, pos, '.')) {
        std::size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
          if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
          ++digits;
          ++pos;
        }
        if (digits == 0) return false;
        for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
      }
    }
    if (pos < text.size()) {
      const char sign = text[pos];
      if (sign != '+' && sign != '-') return false;
      ++pos;
      int hours = 0;
      int minutes = 0;
      if (!ReadDigits(text, pos, 2, hours) || !Take(text, pos, ':') ||
          !ReadDigits(text, pos, 2, minutes) || hours > 23 || minutes > 59) {
        return false;
      }
      offset = (hours * 3600 + minutes * 60) * (sign == '-' ? -1 : 1);
    }
  }
  if (pos != text.size()) return false;
  out = models::FromCivil(c, nanos, offset);
  return true;
}

}  // namespace

std::string FormatStoredTime(const models::Time& time) {
  const models::CivilTime c = models::ToCivil(time);
  char buf[80];
  int n = std::snprintf(buf, sizeof(buf), "%04lld-%02d-%02d %02d:%02d:%02d",
                        static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute,
                        c.second);
  std::string out(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (time.nanos != 0) {
    std::snprintf(buf, sizeof(buf), ".%09d", time.nanos);
    std::string fraction(buf);
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  int offset = time.offset_seconds;
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  std::snprintf(buf, sizeof(buf), "%c%02d:%02d", sign, offset / 3600, offset % 3600 / 60);
  out += buf;
  return out;
}

models::Time ParseStoredTime(std::string_view text) {
  models::Time out;
  if (!Parse(text, out)) return models::Time{};
  return out;
}

}  // namespace pixvale::db
