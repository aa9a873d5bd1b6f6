/*
 * Turns the JSON bodies of a device rename and a password change into checked values. Both
 * decoders parse the body into an object, take out string members by name and then apply their own
 * limits, stopping at the first check that fails. The results own their text, so the body need not
 * outlive the call.
 */
#include "internal/api/account_body.h"

#include <optional>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "internal/api/utf8.h"

namespace pixvale::api {
namespace {

namespace json = boost::json;

constexpr std::size_t kPasswordLimit = 72;

result::Error Invalid(std::string message) {
  return result::Error{result::Errc::kInvalidArgument, std::move(message)};
}

// Bad syntax is reported through ec instead of an exception, so ec is tested before value is
// looked at. An array or a bare string is valid JSON and still gives nullopt.
std::optional<json::object> ParseObject(std::string_view body) {
  boost::system::error_code ec;
  json::value value = json::parse(body, ec);
  if (ec || !value.is_object()) return std::nullopt;
  return std::move(value.get_object());
}

std::optional<std::string> StringMember(const json::object& object, std::string_view name) {
  const json::value* member = object.if_contains(name);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return std::string(member->get_string());
}

// C0 controls, DEL and the C1 controls (U+0080..U+009F, C2 80..C2 9F in UTF-8).
bool HasControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    // U+0085 arrives as C2 85 and is caught; U+00A0 is C2 A0 and passes.
    if (byte == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

bool ValidUTF8(std::string_view text) {
  // The step is the sequence's own length, so a length of 0 has to return or the loop would never
  // advance.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = UTF8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  // For "  phone  " first is 2 and the last non-space is 6, which gives 5 bytes.
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

result::Result<std::string> DecodeDeviceName(std::string_view body) {
  std::optional<json::object> object = ParseObject(body);
  if (!object) return Invalid("not a JSON object");
  std::optional<std::string> name = StringMember(*object, "name");
  if (!name) return Invalid("no name");
  // A view into *name, copied only on return. The limit counts the trimmed bytes; a tab at either
  // end is not trimmed and fails HasControl.
  const std::string_view trimmed = Trimmed(*name);
  if (trimmed.empty() || trimmed.size() > kDeviceNameLimit) return Invalid("name length");
  if (!ValidUTF8(trimmed) || HasControl(trimmed)) return Invalid("name characters");
  return std::string(trimmed);
}

result::Result<PasswordChange> DecodePasswordChange(std::string_view body) {
  std::optional<json::object> object = ParseObject(body);
  if (!object) return Invalid("not a JSON object");
  std::optional<std::string> current = StringMember(*object, "current");
  std::optional<std::string> replacement = StringMember(*object, "new");
  if (!current || !replacement || current->empty()) return Invalid("missing password");
  if (replacement->empty() || replacement->size() > kPasswordLimit ||
      replacement->find('\0') != std::string::npos) {
    return Invalid("new password refused");
  }
  return PasswordChange{std::move(*current), std::move(*replacement)};
}

}  // namespace pixvale::api
