/*
 * Turns log entries into lines on standard error, or into records while a capture is live. Write
 * drops entries that do not pass the threshold, stamps the rest with the time and then, under the
 * Logger's mutex, hands each to the newest capture or formats and writes it. The same mutex guards
 * the formatter and the list of captures, so formatters need no lock of their own when called from
 * here. FatalMessage goes through Write and then ends the process.
 */
#include "pkg/log/log.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <mutex>
#include <utility>

#include "pkg/log/capture.h"
#include "pkg/log/capture_stack.h"
#include "pkg/textio/escape.h"
#include "pkg/textio/fd_write.h"
#include "pkg/textio/rfc3339.h"
#include "pkg/textio/utf8.h"

namespace pixvale::log {

namespace detail {

struct Logger {
  std::mutex mutex;
  std::unique_ptr<Formatter> formatter;
  CaptureStack<CaptureForTest> captures;

  static Logger& Instance() {
    // Never destroyed, so that entries logged while the process exits still find it.
    static Logger* logger = new Logger;
    return *logger;
  }

  // CaptureForTest befriends this struct, which lets the free function Write reach its private
  // Record.
  static void Record(CaptureForTest& capture, const Entry& entry) { capture.Record(entry); }
};

}  // namespace detail

namespace {

using detail::Logger;

// Coloured messages are padded to this many code points; longer ones are not cut.
constexpr std::size_t kColouredMessageWidth = 44;

// How each level is written: its name in plain lines, its four letters and colour on a terminal.
struct LevelForm {
  std::string_view plain;
  std::string_view terminal;
  int colour;
};

// In the order of Level, whose value is the index. The assertion below checks the number of forms,
// not their order.
constexpr LevelForm kLevelForms[] = {
    {"panic", "PANI", 31}, {"fatal", "FATA", 31}, {"error", "ERRO", 31}, {"warning", "WARN", 33},
    {"info", "INFO", 36},  {"debug", "DEBU", 37}, {"trace", "TRAC", 37},
};
static_assert(std::size(kLevelForms) == static_cast<std::size_t>(Level::kTrace) + 1,
              "one form per level");

LevelForm FormOf(Level level) {
  const auto index = static_cast<std::size_t>(level);
  // A value outside the enum gets a placeholder; a negative one becomes a huge index and ends up
  // there too.
  return index < std::size(kLevelForms) ? kLevelForms[index] : LevelForm{"unknown", "UNKN", 0};
}

// An empty value needs no quotes. A space, a colon or an equals sign does, so the time in a plain
// line is quoted for its colons.
bool NeedsQuoting(std::string_view value) {
  for (char c : value) {
    const bool bare = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' ||
                      c == '+';
    if (!bare) return true;
  }
  return false;
}

void AppendValue(std::string& out, std::string_view value) {
  if (!NeedsQuoting(value)) {
    out.append(value);
    return;
  }
  out.push_back('"');
  textio::AppendEscaped(out, value, textio::Escaping::kQuoted);
  out.push_back('"');
}

// RFC 3339 to whole seconds at the time's own offset.
std::string Timestamp(const Time& time) {
  // floor rounds towards the past: half a second before the epoch gives -1, where a plain cast
  // would give 0.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time.instant);
  return textio::FormatRFC3339(seconds.time_since_epoch().count(), 0, time.utc_offset_seconds);
}

bool StandardErrorIsTerminal() {
  // tcgetattr succeeds only on a terminal, so a file or a pipe gets plain lines.
  termios attributes{};
  return ::tcgetattr(STDERR_FILENO, &attributes) == 0;
}

void WriteNote(std::string_view prefix, const result::Error& error) {
  std::string note(prefix);
  note.append(error.message);
  note.push_back('\n');
  // The note is the last resort: if it cannot be written either, nothing is left to tell.
  (void)textio::WriteAll(STDERR_FILENO, note);
}

}  // namespace

TextFormatter::TextFormatter(bool full_timestamp)
    : full_timestamp_(full_timestamp), created_(std::chrono::steady_clock::now()) {}

void TextFormatter::ForceColoursForTest(bool colours) { colours_ = colours ? 1 : 0; }

result::Result<std::string> TextFormatter::Format(const Entry& entry) {
  if (colours_ < 0) colours_ = StandardErrorIsTerminal() ? 1 : 0;
  std::string line;
  if (colours_ == 0) {
    line.append("time=");
    AppendValue(line, Timestamp(entry.time));
    line.append(" level=");
    line.append(FormOf(entry.level).plain);
    if (!entry.message.empty()) {
      line.append(" msg=");
      AppendValue(line, entry.message);
    }
    line.push_back('\n');
    return line;
  }

  line.append("\x1b[");
  line.append(std::to_string(FormOf(entry.level).colour));
  line.push_back('m');
  line.append(FormOf(entry.level).terminal);
  line.append("\x1b[0m[");
  if (full_timestamp_) {
    line.append(Timestamp(entry.time));
  } else {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - created_);
    // Room for the 20 characters of the longest 64-bit number and the NUL, so length is what was
    // really written. 7 seconds give "0007", 12345 give "12345".
    char buffer[24];
    const int length =
        std::snprintf(buffer, sizeof buffer, "%04lld", static_cast<long long>(elapsed.count()));
    line.append(buffer, static_cast<std::size_t>(length));
  }
  line.append("] ");
  std::string_view message = entry.message;
  // The line ends with its own newline, so one at the end of the message is dropped before
  // escaping.
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  // A message may carry text a client sent: escape whatever could drive the terminal.
  const std::size_t start = line.size();
  textio::AppendEscaped(line, message, textio::Escaping::kTerminal);
  // Measured after escaping, which can lengthen the text, and in code points, since bytes would
  // pad non-ASCII text too little. A 10-character message gets 34 spaces. The comparison below
  // also keeps the unsigned subtraction from wrapping.
  const std::size_t width = textio::CountCodePoints(std::string_view(line).substr(start));
  if (width < kColouredMessageWidth) line.append(kColouredMessageWidth - width, ' ');
  line.append(" \n");
  return line;
}

UTCFormatter::UTCFormatter(std::unique_ptr<Formatter> formatter)
    : formatter_(std::move(formatter)) {}

result::Result<std::string> UTCFormatter::Format(const Entry& entry) {
  // Works on a copy, as the entry is const. Only the offset changes; the instant stays the same.
  Entry utc = entry;
  utc.time.utc_offset_seconds = 0;
  return formatter_->Format(utc);
}

void SetFormatter(std::unique_ptr<Formatter> formatter) {
  Logger& logger = Logger::Instance();
  std::lock_guard lock(logger.mutex);
  logger.formatter = std::move(formatter);
}

Time Now() {
  const auto now = std::chrono::system_clock::now();
  Time time{std::chrono::time_point_cast<std::chrono::nanoseconds>(now), 0};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // If the conversion fails, the offset stays 0 and the time is expressed in UTC.
  if (::localtime_r(&seconds, &local) != nullptr) {
    time.utc_offset_seconds = static_cast<std::int32_t>(local.tm_gmtoff);
  }
  return time;
}

// More severe levels have smaller values: kInfo (4) passes, kDebug (5) does not.
bool Enabled(Level level) { return static_cast<int>(level) <= static_cast<int>(Level::kInfo); }

void Write(Level level, std::string message) {
  if (!Enabled(level)) return;
  // The time is taken before waiting for the lock, so it tells when the entry was logged, not when
  // its turn came.
  Entry entry{Now(), level, std::move(message)};
  Logger& logger = Logger::Instance();
  std::lock_guard lock(logger.mutex);
  if (CaptureForTest* capture = logger.captures.Newest(); capture != nullptr) {
    Logger::Record(*capture, entry);
    return;
  }
  // Also reached after SetFormatter was given a null pointer.
  if (!logger.formatter) {
    logger.formatter = std::make_unique<UTCFormatter>(std::make_unique<TextFormatter>(true));
  }
  result::Result<std::string> line = logger.formatter->Format(entry);
  if (!line) {
    // Fixed output: the note reads "reader" although the formatter failed.
    WriteNote("Failed to obtain reader, ", line.error());
    return;
  }
  if (result::Status written = textio::WriteAll(STDERR_FILENO, *line); !written) {
    WriteNote("Failed to write to log, ", written.error());
  }
}

// kFatal passes the threshold, so the entry is written or captured first. A live capture does not
// stop the exit.
void FatalMessage(std::string message) {
  Write(Level::kFatal, std::move(message));
  // Help text may still sit in the stdio buffers; the process ends without running
  // destructors, as other threads may still be using what they would release. Clean-up that
  // must happen on a fatal entry cannot live in a destructor.
  std::fflush(nullptr);
  std::_Exit(1);
}

CaptureForTest::CaptureForTest() {
  Logger& logger = Logger::Instance();
  std::lock_guard lock(logger.mutex);
  logger.captures.Push(this);
}

// Waits for the logger's lock, so no Write can still be recording into this capture when its
// members go.
CaptureForTest::~CaptureForTest() {
  Logger& logger = Logger::Instance();
  std::lock_guard lock(logger.mutex);
  logger.captures.Remove(this);
}

// Called with the logger's lock held, and takes the capture's lock second. Code holding mutex_
// must not log, or the two could deadlock.
void CaptureForTest::Record(const Entry& entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(entry);
}

// Returns a copy, so entries recorded later do not change what the caller holds.
std::vector<Entry> CaptureForTest::Entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> CaptureForTest::Messages(Level level) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> messages;
  for (const Entry& entry : entries_) {
    if (entry.level == level) messages.push_back(entry.message);
  }
  return messages;
}

}  // namespace pixvale::log
