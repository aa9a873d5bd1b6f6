#pragma once

// The lines of the plain log format that the programs write to standard error.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pixvale::e2e {

// One entry of the plain log format: time="..." level=... msg=...
struct LogEntry {
  std::string time;
  std::string level;
  std::string msg;  // unquoted
  bool has_msg = false;
};
// Parses one line (without its line feed); nullopt when it is not a plain log entry.
std::optional<LogEntry> ParseLogLine(std::string_view line);
std::vector<std::string> SplitLines(std::string_view text);

size_t CountEntries(const std::vector<LogEntry>& entries, std::string_view level,
                    std::string_view msg);

}  // namespace pixvale::e2e
