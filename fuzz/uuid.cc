// UUID texts: every form that parses prints as the one canonical form, which parses back to
// the same identifier; any 16 bytes survive printing and parsing in every form.

#include "pkg/uuid/uuid.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/check.h"

namespace {

using namespace pixvale;
using fuzz::Require;

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char may hold.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Keeps the hex digits of a text, in lower case, and drops the rest. A "urn:uuid:" prefix does not
// vanish whole: its d is itself a hex digit, so a text in that form yields 33 characters, not 32.
std::string Digits(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

void CheckForms(const uuid::UUID& id) {
  const std::string text = id.String();
  Require(text.size() == 36, "the printed form has 36 characters", text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    Require(hyphen ? text[i] == '-' : std::strchr("0123456789abcdef", text[i]) != nullptr,
            "the printed form is lower-case hex with four hyphens", text);
  }
  // The six spellings are 36, 36, 38, 45, 45 and 32 characters long, so each of the four lengths
  // that may parse is tried.
  for (const std::string& form : {text, Upper(text), "{" + text + "}", "urn:uuid:" + text,
                                  "URN:UUID:" + Upper(text), Digits(text)}) {
    pixvale::result::Result<uuid::UUID> parsed = uuid::Parse(form);
    Require(parsed && *parsed == id, "every form parses back to the same identifier", form);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  pixvale::result::Result<uuid::UUID> parsed = uuid::Parse(text);
  if (parsed) {
    Require(text.size() == 32 || text.size() == 36 || text.size() == 38 || text.size() == 45,
            "only the four lengths parse", text);
    // The 38-character form ignores its first and last character.
    const std::string_view inner = text.size() == 38 ? text.substr(1, 36) : text;
    // Compares the ends rather than the whole, because the d of a "urn:uuid:" prefix stays in
    // front of the 32 digits.
    Require(
        Digits(inner).ends_with(Digits(parsed->String())) && Digits(parsed->String()).size() == 32,
        "the identifier holds the digits of the text", text);
    CheckForms(*parsed);
  }
  // Runs whether or not the same input parsed as text; the size check keeps the copy within the
  // input.
  if (size >= 16) {
    uuid::UUID raw;
    std::memcpy(raw.bytes.data(), data, raw.bytes.size());
    CheckForms(raw);
  }
  return 0;
}
