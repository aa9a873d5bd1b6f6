/*
 * Turns log entries into single lines on standard error. Write drops entries below info, stamps
 * the rest and, under one process-wide mutex, either gives the entry to the newest live test
 * capture or formats and writes it. The formatter comes from SetFormatter or is made by the first
 * entry that finds none. As the mutex stays held through formatting and writing, a formatter must
 * never log: it would wait for a lock its own thread holds. FatalMessage takes the same path, then
 * ends the process.
 */
#include "pkg/log/log.h"

#include <locale.h>
#include <termios.h>
#include <unistd.h>
#include <wctype.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <utility>

#include "pkg/log/capture.h"
#include "pkg/log/capture_stack.h"
#include "pkg/textio/escape.h"
#include "pkg/textio/fd_write.h"
#include "pkg/textio/utf8.h"

namespace pixvale::log {

namespace detail {

// The one state shared by all logging. The mutex guards both the formatter and the captures, so
// any code that touches either must hold it.
struct Logger {
  std::mutex mutex;
  std::unique_ptr<Formatter> formatter;
  CaptureStack<CaptureForTest> captures;

  // A function-local static is initialised once even when several threads log their first entry
  // together.
  static Logger& Instance() {
    // Never destroyed, so that entries logged while the process exits still find it.
    static Logger* logger = new Logger;
    return *logger;
  }

  // Called with the logger's mutex held. The capture then takes its own mutex, so the lock order
  // is logger first, capture second; taking them the other way round could deadlock.
  static void Record(CaptureForTest& capture, const Entry& entry) { capture.Record(entry); }
};

}  // namespace detail

namespace {

using detail::Logger;

// A minimum in code points, not a limit: shorter messages are padded to it and longer ones are
// written in full.
constexpr std::size_t kColouredMessageWidth = 44;

// The switch has no default, so a compiler can warn when a new level is not handled. The return
// after it covers a value outside the enumerators.
std::string_view PlainName(Level level) {
  switch (level) {
    case Level::kPanic:
      return "panic";
    case Level::kFatal:
      return "fatal";
    case Level::kError:
      return "error";
    case Level::kWarning:
      return "warning";
    case Level::kInfo:
      return "info";
    case Level::kDebug:
      return "debug";
    case Level::kTrace:
      return "trace";
  }
  return "unknown";
}

// Each name has four letters, so the text after it starts in the same column for every level.
std::string_view TerminalName(Level level) {
  switch (level) {
    case Level::kPanic:
      return "PANI";
    case Level::kFatal:
      return "FATA";
    case Level::kError:
      return "ERRO";
    case Level::kWarning:
      return "WARN";
    case Level::kInfo:
      return "INFO";
    case Level::kDebug:
      return "DEBU";
    case Level::kTrace:
      return "TRAC";
  }
  return "UNKN";
}

// ANSI foreground colours: 31 red, 33 yellow, 36 cyan, 37 white. The fallback 0 resets the
// attributes.
int ColourCode(Level level) {
  switch (level) {
    case Level::kPanic:
    case Level::kFatal:
    case Level::kError:
      return 31;
    case Level::kWarning:
      return 33;
    case Level::kInfo:
      return 36;
    case Level::kDebug:
    case Level::kTrace:
      return 37;
  }
  return 0;
}

// Made once and never freed. It does not depend on the locale the process has set; it is null when
// the C library has no such locale, and that result is kept too.
locale_t Utf8Locale() {
  static const locale_t locale =
      newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

// Printable as a log line should show it: letters, marks, numbers, punctuation and symbols.
// The C library's table knows which characters are assigned, but also counts spaces other
// than U+0020, format characters and private use as printable; those are listed here.
bool IsPrintable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c < 0x7F) return true;
  // The mask test catches the last two code points of every plane: 0x1FFFF & 0xFFFE is 0xFFFE, as
  // it is for 0xFFFF.
  const bool hidden = c == 0xA0 || c == 0xAD || (c >= 0x600 && c <= 0x605) || c == 0x61C ||
                      c == 0x6DD || c == 0x70F || c == 0x890 || c == 0x891 || c == 0x8E2 ||
                      c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200F) ||
                      (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0x3000 ||
                      (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xFDD0 && c <= 0xFDEF) || c == 0xFEFF ||
                      (c >= 0xFFF9 && c <= 0xFFFB) || (c & 0xFFFE) == 0xFFFE || c == 0x110BD ||
                      c == 0x110CD || (c >= 0x13430 && c <= 0x1343F) ||
                      (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) ||
                      (c >= 0xE0000 && c <= 0xE007F) || c >= 0xF0000;
  if (hidden) return false;
  locale_t locale = Utf8Locale();
  // Without the table, unassigned characters cannot be told apart, so whatever is not listed above
  // counts as printable.
  if (locale == static_cast<locale_t>(nullptr)) return true;
  return iswprint_l(static_cast<wint_t>(c), locale) != 0;
}

enum class Escaping {
  kQuoted,    // inside double quotes: quotes, backslashes and everything non-printable
  kTerminal,  // bare text on a terminal: only what could drive the terminal
};

// Each round removes at least one byte from the text, so the loop ends on any input, valid UTF-8
// or not.
void AppendEscaped(std::string& out, std::string_view text, Escaping escaping) {
  while (!text.empty()) {
    std::optional<textio::Utf8Sequence> decoded = textio::DecodeUtf8(text);
    // Only one byte is given up, then decoding starts again at the next. A lead byte C3 followed
    // by "(" becomes \xc3 and the bracket survives as itself.
    if (!decoded) {
      textio::AppendHexEscape(out, "\\x", static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    const char32_t c = decoded->code_point;
    const std::string_view bytes = text.substr(0, decoded->length);
    text.remove_prefix(decoded->length);
    if (textio::AppendControlEscape(out, c)) continue;
    if (c == U'"' || c == U'\\') {
      if (escaping == Escaping::kQuoted) out.push_back('\\');
      out.append(bytes);
      continue;
    }
    // Controls are escaped above; a terminal is driven by nothing else.
    if (escaping == Escaping::kQuoted && !IsPrintable(c)) {
      if (c < 0x10000) {
        textio::AppendHexEscape(out, "\\u", c, 4);
      } else {
        textio::AppendHexEscape(out, "\\U", c, 8);
      }
    } else {
      out.append(bytes);
    }
  }
}

// An allow list, so spaces, "=", quotes, controls and every byte of a non-ASCII character ask for
// quotes. An empty value does not, and would be written as nothing.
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
  AppendEscaped(out, value, Escaping::kQuoted);
  out.push_back('"');
}

// RFC 3339 to whole seconds at the time's own offset.
std::string Timestamp(const Time& time) {
  using namespace std::chrono;
  // floor goes to the earlier second even before 1970, where a plain cast would round towards
  // zero. Adding the offset makes this a wall-clock reading, so the day below is the local day and
  // what remains lies between 0 and 24 hours.
  const sys_seconds local = floor<seconds>(time.instant) + seconds(time.utc_offset_seconds);
  const sys_days day = floor<days>(local);
  const year_month_day date{day};
  const hh_mm_ss clock{local - day};
  char buffer[48];
  int length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02lld:%02lld:%02lld",
                             static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                             static_cast<unsigned>(date.day()),
                             static_cast<long long>(clock.hours().count()),
                             static_cast<long long>(clock.minutes().count()),
                             static_cast<long long>(clock.seconds().count()));
  std::string out(buffer, static_cast<std::size_t>(length));
  if (time.utc_offset_seconds == 0) {
    out.push_back('Z');
  } else {
    const std::int32_t offset = time.utc_offset_seconds;
    // The sign is written separately, so the division works on a positive number: 19800 seconds
    // give 330 minutes and "+05:30", -18000 give 300 and "-05:00".
    const std::int32_t minutes = (offset < 0 ? -offset : offset) / 60;
    length = std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", offset < 0 ? '-' : '+',
                           static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
    out.append(buffer, static_cast<std::size_t>(length));
  }
  return out;
}

// tcgetattr succeeds only on a terminal; the attributes it fills in are not used.
bool StandardErrorIsTerminal() {
  termios attributes{};
  return ::tcgetattr(STDERR_FILENO, &attributes) == 0;
}

// Goes round the formatter and the logger, so it works when the formatter has failed and while the
// mutex is held.
void WriteNote(std::string_view prefix, const result::Error& error) {
  std::string note(prefix);
  note.append(error.message);
  note.push_back('\n');
  // The note is the last resort: if it cannot be written either, nothing is left to tell.
  (void)textio::WriteAll(STDERR_FILENO, note);
}

}  // namespace

// The steady clock keeps the elapsed seconds right when the system time is changed.
TextFormatter::TextFormatter(bool full_timestamp)
    : full_timestamp_(full_timestamp), created_(std::chrono::steady_clock::now()) {}

void TextFormatter::ForceColoursForTest(bool colours) { colours_ = colours ? 1 : 0; }

result::Result<std::string> TextFormatter::Format(const Entry& entry) {
  // Asked on first use and not in the constructor, so a test can settle the choice beforehand. The
  // answer is kept even if standard error is redirected later.
  if (colours_ < 0) colours_ = StandardErrorIsTerminal() ? 1 : 0;
  std::string line;
  if (colours_ == 0) {
    line.append("time=");
    // The stamp contains colons, so it always comes out in quotes.
    AppendValue(line, Timestamp(entry.time));
    line.append(" level=");
    line.append(PlainName(entry.level));
    if (!entry.message.empty()) {
      line.append(" msg=");
      AppendValue(line, entry.message);
    }
    line.push_back('\n');
    return line;
  }

  line.append("\x1b[");
  line.append(std::to_string(ColourCode(entry.level)));
  line.push_back('m');
  line.append(TerminalName(entry.level));
  line.append("\x1b[0m[");
  if (full_timestamp_) {
    line.append(Timestamp(entry.time));
  } else {
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - created_);
    char buffer[24];
    // Four digits are a minimum: 7 seconds give "0007", 12345 give "12345".
    const int length =
        std::snprintf(buffer, sizeof buffer, "%04lld", static_cast<long long>(elapsed.count()));
    line.append(buffer, static_cast<std::size_t>(length));
  }
  line.append("] ");
  std::string_view message = entry.message;
  // Drops one line feed only. A second one stays in the message and is escaped, so an entry still
  // takes a single line.
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  // A message may carry text a client sent: escape whatever could drive the terminal.
  const std::size_t start = line.size();
  AppendEscaped(line, message, Escaping::kTerminal);
  // Measured after escaping and in code points, since escapes lengthen the text and a multi-byte
  // character should count once. "done" has width 4 and gets 40 spaces, plus the one before the
  // line feed.
  const std::size_t width = textio::CountCodePoints(std::string_view(line).substr(start));
  // The comparison also keeps the unsigned subtraction from wrapping for messages wider than the
  // column.
  if (width < kColouredMessageWidth) line.append(kColouredMessageWidth - width, ' ');
  line.append(" \n");
  return line;
}

// Takes ownership. The wrapped formatter must not be null, as Format calls it unchecked.
UTCFormatter::UTCFormatter(std::unique_ptr<Formatter> formatter)
    : formatter_(std::move(formatter)) {}

result::Result<std::string> UTCFormatter::Format(const Entry& entry) {
  // The entry is const, so a copy is changed. The instant stays the same; only the offset it is
  // written with becomes zero.
  Entry utc = entry;
  utc.time.utc_offset_seconds = 0;
  return formatter_->Format(utc);
}

// The replaced formatter is destroyed under the lock, so its destructor must not log. Passing null
// brings the default back at the next entry.
void SetFormatter(std::unique_ptr<Formatter> formatter) {
  Logger& logger = Logger::Instance();
  std::lock_guard lock(logger.mutex);
  logger.formatter = std::move(formatter);
}

Time Now() {
  const auto now = std::chrono::system_clock::now();
  // The offset starts at zero, so the time reads as UTC if the local zone cannot be worked out.
  Time time{std::chrono::time_point_cast<std::chrono::nanoseconds>(now), 0};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  if (::localtime_r(&seconds, &local) != nullptr) {
    time.utc_offset_seconds = static_cast<std::int32_t>(local.tm_gmtoff);
  }
  return time;
}

// Relies on the enumerators running from most to least severe: info is 4 and passes, debug is 5
// and does not. Reordering Level would change what is logged.
bool Enabled(Level level) { return static_cast<int>(level) <= static_cast<int>(Level::kInfo); }

void Write(Level level, std::string message) {
  if (!Enabled(level)) return;
  // The time is taken before the lock, so lines from competing threads can appear slightly out of
  // time order.
  Entry entry{Now(), level, std::move(message)};
  Logger& logger = Logger::Instance();
  std::lock_guard lock(logger.mutex);
  // The newest capture takes the entry instead of standard error; older captures do not see it.
  // The held lock keeps the capture alive, because its destructor needs the same lock to
  // unregister.
  if (CaptureForTest* capture = logger.captures.Newest(); capture != nullptr) {
    Logger::Record(*capture, entry);
    return;
  }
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

// The process ends even when a capture took the entry or writing it failed.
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
  // The logger keeps this object's address, so the capture must stay in place until its destructor
  // removes it.
  logger.captures.Push(this);
}

CaptureForTest::~CaptureForTest() {
  Logger& logger = Logger::Instance();
  std::lock_guard lock(logger.mutex);
  logger.captures.Remove(this);
}

// A mutex of its own lets a test read the entries while other threads are still logging.
void CaptureForTest::Record(const Entry& entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(entry);
}

// The copy is made under the lock; entries recorded later do not show up in it.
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
