#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "pkg/result/result.h"

namespace pixvale::log {

enum class Level { kPanic, kFatal, kError, kWarning, kInfo, kDebug, kTrace };

// An instant with nanosecond resolution and the zone offset it is expressed in.
struct Time {
  std::chrono::sys_time<std::chrono::nanoseconds> instant;
  std::int32_t utc_offset_seconds = 0;
};

struct Entry {
  Time time;
  Level level = Level::kInfo;
  std::string message;
};

class Formatter {
 public:
  virtual ~Formatter() = default;
  // The bytes of one line for `entry`, or why it could not be formatted.
  virtual result::Result<std::string> Format(const Entry& entry) = 0;
};

// Writes "time=… level=… msg=…" lines, or coloured lines when standard error is a terminal
// (decided once, at the first entry). Plain lines always carry the full time stamp; coloured
// lines carry it when `full_timestamp`, else the whole seconds since the formatter was made.
// Not thread-safe on its own: the logger calls it under its lock.
class TextFormatter : public Formatter {
 public:
  explicit TextFormatter(bool full_timestamp = true);
  result::Result<std::string> Format(const Entry& entry) override;

  // Fixes the colour decision instead of asking the terminal; for tests.
  void ForceColoursForTest(bool colours);

 private:
  bool full_timestamp_;
  int colours_ = -1;  // -1 undecided, 0 plain, 1 coloured
  std::chrono::steady_clock::time_point created_;
};

// Expresses every entry's time in UTC, then hands it to the wrapped formatter.
class UTCFormatter : public Formatter {
 public:
  explicit UTCFormatter(std::unique_ptr<Formatter> formatter);
  result::Result<std::string> Format(const Entry& entry) override;

 private:
  std::unique_ptr<Formatter> formatter_;
};

// Installs the process-wide formatter. Call once, before the first entry; without it the
// logger uses UTCFormatter(TextFormatter(true)).
void SetFormatter(std::unique_ptr<Formatter> formatter);

// The current instant with the local zone offset.
Time Now();

// True when entries of `level` pass the threshold (info); read without a lock.
bool Enabled(Level level);

// Formats and writes one entry under the logger's lock with a single write to standard error.
// A formatter or write failure loses the entry and writes a note to standard error instead.
// Thread-safe.
void Write(Level level, std::string message);

// The text of one message part: text unchanged, numbers in decimal, an Error as its message.
inline void AppendPart(std::string& out, std::string_view text) { out.append(text); }
inline void AppendPart(std::string& out, const char* text) { out.append(text); }
inline void AppendPart(std::string& out, const std::string& text) { out.append(text); }
inline void AppendPart(std::string& out, const result::Error& error) { out.append(error.message); }
template <typename T>
  requires std::integral<T>
void AppendPart(std::string& out, T value) {
  if constexpr (std::is_same_v<T, bool>) {
    out.append(value ? "true" : "false");
  } else {
    out.append(std::to_string(value));
  }
}

template <typename... Parts>
void Log(Level level, const Parts&... parts) {
  if (!Enabled(level)) return;
  std::string message;
  (AppendPart(message, parts), ...);
  Write(level, std::move(message));
}

template <typename... Parts>
void Error(const Parts&... parts) {
  Log(Level::kError, parts...);
}
template <typename... Parts>
void Warning(const Parts&... parts) {
  Log(Level::kWarning, parts...);
}
template <typename... Parts>
void Info(const Parts&... parts) {
  Log(Level::kInfo, parts...);
}
template <typename... Parts>
void Debug(const Parts&... parts) {
  Log(Level::kDebug, parts...);
}

// Writes the fatal entry, then ends the process with exit status 1.
[[noreturn]] void FatalMessage(std::string message);
template <typename... Parts>
[[noreturn]] void Fatal(const Parts&... parts) {
  std::string message;
  (AppendPart(message, parts), ...);
  FatalMessage(std::move(message));
}

}  // namespace pixvale::log
