/*
 * Turns captured standard error into entries that tests can count. SplitLines() cuts the text into
 * lines, ParseLogLine() takes one line apart from left to right and undoes the quoting of its
 * message, and CountEntries() compares the results. A line that breaks the format gives nullopt
 * instead of a half-filled entry, so other output can be told from log entries.
 */
#include "tests/e2e/log_lines.h"

#include <algorithm>
#include <cctype>

namespace pixvale::e2e {
namespace {

// Undoes the quoting of the plain log format.
std::optional<std::string> Unquote(std::string_view q) {
  // The size check keeps a lone quote from passing as both the opening and the closing one.
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i + 1 < q.size(); ++i) {
    char c = q[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // A backslash right before the closing quote has nothing to escape, as in "ab\", so the text
    // is malformed.
    if (i + 2 >= q.size()) return std::nullopt;
    char e = q[++i];
    switch (e) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case 'x': {
        // i is at the "x", and both digits must come before the closing quote. "\x1b" passes and
        // gives 1 * 16 + 11 = 27; "\x1" is rejected.
        if (i + 2 >= q.size() - 1) return std::nullopt;
        unsigned value = 0;
        for (int k = 0; k < 2; ++k) {
          char h = q[++i];
          // Setting bit 0x20 turns an upper-case letter into lower case, so "B" and "b" both give
          // 11.
          value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h))
                                                         ? h - '0'
                                                         : (h | 0x20) - 'a' + 10);
        }
        out.push_back(static_cast<char>(value));
        break;
      }
      default:
        // \u and \U are not expected in this program's messages; keep them visible.
        out.push_back('\\');
        out.push_back(e);
    }
  }
  return out;
}

}  // namespace

// A final line feed adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

std::optional<LogEntry> ParseLogLine(std::string_view line) {
  constexpr std::string_view kTime = "time=\"";
  if (line.substr(0, kTime.size()) != kTime) return std::nullopt;
  size_t time_end = line.find('"', kTime.size());
  if (time_end == std::string_view::npos) return std::nullopt;
  LogEntry entry;
  entry.time = std::string(line.substr(kTime.size(), time_end - kTime.size()));
  std::string_view rest = line.substr(time_end + 1);
  constexpr std::string_view kLevel = " level=";
  if (rest.substr(0, kLevel.size()) != kLevel) return std::nullopt;
  rest.remove_prefix(kLevel.size());
  size_t level_end = rest.find(' ');
  entry.level = std::string(rest.substr(0, level_end));
  // An entry may end after its level; has_msg then stays false, which tells it from one with an
  // empty message.
  if (level_end == std::string_view::npos) return entry;
  rest.remove_prefix(level_end);
  constexpr std::string_view kMsg = " msg=";
  if (rest.substr(0, kMsg.size()) != kMsg) return std::nullopt;
  rest.remove_prefix(kMsg.size());
  entry.has_msg = true;
  if (!rest.empty() && rest.front() == '"') {
    auto msg = Unquote(rest);
    if (!msg) return std::nullopt;
    entry.msg = *msg;
  } else {
    // Without quotes the message is the whole rest of the line, spaces included.
    entry.msg = std::string(rest);
  }
  return entry;
}

size_t CountEntries(const std::vector<LogEntry>& entries, std::string_view level,
                    std::string_view msg) {
  return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [&](const LogEntry& e) {
    return e.level == level && e.msg == msg;
  }));
}

}  // namespace pixvale::e2e
