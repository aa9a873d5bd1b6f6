// Time texts in their JSON and stored forms. The first byte chooses: even, the rest is a text
// to read in both forms; odd, the next 16 bytes are a time (seconds, nanoseconds, zone offset)
// to write in both forms.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "internal/db/stored_time.h"
#include "internal/models/time.h"

namespace {

using namespace pixvale;
using fuzz::Require;

// Local times the text forms hold: four-digit years, from 0000-01-01 to 9999-12-31.
constexpr std::int64_t kFirstWritable = -62167219200;
constexpr std::int64_t kPastLastWritable = 253402300800;

void CheckJSONRoundTrip(const models::Time& time) {
  const std::string text = models::FormatRFC3339(time);
  models::Time back;
  Require(models::ParseRFC3339(text, back), "a written JSON time reads back", text);
  Require(back == time, "a JSON time reads back as written", text);
  Require(models::FormatRFC3339(back) == text, "writing a JSON time again gives the same text",
          text);
  // The stored reader takes the JSON form too.
  Require(db::ParseStoredTime(text) == time, "the stored reader takes the JSON form", text);
}

void CheckStoredRoundTrip(const models::Time& time) {
  const std::string text = db::FormatStoredTime(time);
  Require(db::ParseStoredTime(text) == time, "a stored time reads back as written", text);
  Require(db::FormatStoredTime(db::ParseStoredTime(text)) == text,
          "writing a stored time again gives the same text", text);
}

void Read(std::string_view text) {
  models::Time json;
  if (models::ParseRFC3339(text, json)) {
    Require(json.nanos >= 0 && json.nanos < 1000000000, "nanoseconds stay below a second", text);
    CheckJSONRoundTrip(json);
    CheckStoredRoundTrip(json);
    Require(db::ParseStoredTime(text) == json, "the stored reader reads JSON times alike", text);
  }
  const models::Time stored = db::ParseStoredTime(text);
  Require(stored.nanos >= 0 && stored.nanos < 1000000000, "nanoseconds stay below a second", text);
  CheckStoredRoundTrip(stored);
  CheckJSONRoundTrip(stored);
}

void Write(const std::uint8_t* data) {
  models::Time time;
  std::uint32_t nanos = 0;
  std::memcpy(&time.seconds, data, sizeof(time.seconds));
  std::memcpy(&nanos, data + 8, sizeof(nanos));
  std::memcpy(&time.offset_seconds, data + 12, sizeof(time.offset_seconds));
  time.nanos = static_cast<std::int32_t>(nanos % 1000000000);
  const std::string json = models::FormatRFC3339(time);
  const std::string stored = db::FormatStoredTime(time);
  Require(!json.empty() && !stored.empty(), "every time has a text");

  // Where the text forms can hold the time, it reads back unchanged.
  const __int128 local = static_cast<__int128>(time.seconds) + time.offset_seconds;
  const bool writable = time.offset_seconds % 60 == 0 && time.offset_seconds > -86400 &&
                        time.offset_seconds < 86400 && local >= kFirstWritable &&
                        local < kPastLastWritable;
  if (!writable) return;
  CheckJSONRoundTrip(time);
  CheckStoredRoundTrip(time);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    Read(fuzz::Text(data + 1, size - 1));
  } else if (size >= 17) {
    Write(data + 1);
  }
  return 0;
}
