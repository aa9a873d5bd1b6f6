/*
 * Reads the two database time limits from their configured texts. Each public getter supplies its
 * variable's name and default to DurationVariable, which takes the default for an empty text and
 * otherwise turns a refusal by ParseDuration into an error naming the variable.
 */
#include "internal/config/database_timeouts.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace pixvale::config {
namespace {

// Counted in milliseconds, 86400000, which the range check in ParseDuration relies on.
constexpr std::chrono::milliseconds kMaxDuration = std::chrono::hours(24);

result::Result<std::chrono::milliseconds> DurationVariable(const char* name,
                                                           const std::string& text,
                                                           std::chrono::milliseconds fallback) {
  if (text.empty()) return fallback;
  if (std::optional<std::chrono::milliseconds> duration = ParseDuration(text)) return *duration;
  return result::Error{result::Errc::kInvalidArgument,
                       std::string(name) +
                           " must be a whole number of seconds, or of milliseconds with \"ms\" "
                           "(such as 30, 30s or 1500ms), more than 0 and at most a day"};
}

}  // namespace

std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  std::int64_t scale = 1000;
  // Tested before "s", which "1500ms" ends with too: taking off just the s would leave "1500m", no
  // number.
  if (text.ends_with("ms")) {
    scale = 1;
    text.remove_suffix(2);
  } else if (text.ends_with("s")) {
    text.remove_suffix(1);
  }
  std::int64_t number = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || failure != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  // Dividing the limit instead of multiplying the number avoids overflow. In seconds the bound is
  // 86400000 / 1000 = 86400, so "86400" passes and "86401" does not.
  if (number <= 0 || number > kMaxDuration.count() / scale) return std::nullopt;
  return std::chrono::milliseconds(number * scale);
}

result::Result<std::chrono::milliseconds> DatabaseStatementTimeout(const Config& config) {
  return DurationVariable("DATABASE_STATEMENT_TIMEOUT", config.DBStatementTimeout,
                          std::chrono::seconds(30));
}

result::Result<std::chrono::milliseconds> DatabaseQueryDeadline(const Config& config) {
  return DurationVariable("DATABASE_QUERY_DEADLINE", config.DBQueryDeadline,
                          std::chrono::seconds(10));
}

}  // namespace pixvale::config
