// The login body. An independent reading of the same text, event by event, tells which
// top-level members name the user and the password, in the order sent; the decoded
// credentials must be those of the last of each.

#include "internal/api/login_body.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse_options.hpp>

#include "fuzz/check.h"
#include "internal/api/utf8.h"
#include "internal/models/models.h"

namespace {

using namespace pixvale;
using fuzz::Require;
namespace json = boost::json;

// kOther stands for numbers, booleans, arrays and objects, the kinds that a credential member may
// not have.
enum class Kind { kString, kNull, kOther };

// `text` is filled for strings only, so a null member carries an empty one.
struct Member {
  std::string key;
  Kind kind = Kind::kOther;
  std::string text;
};

enum class Top { kNone, kObject, kNull, kOther };

// Records the kind of the top-level value and, for an object, its members in order.
struct Reader {
  // Boost.JSON requires these limits of a handler; the largest size_t leaves sizes unbounded, so
  // no text is refused here for its length.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  Top top = Top::kNone;
  std::vector<Member> members;
  // Counts the open containers. In {"user":{"a":1}} the object under "user" is recorded at depth 1
  // as kOther; "a" and 1 come at depth 2 and leave no member.
  std::size_t depth = 0;
  // The key read last, held until its value starts.
  std::string key;
  std::string text;

  // A value starts at the current depth: the top-level one, or one of a top-level member.
  void Value(Kind kind) {
    if (depth == 0) {
      top = kind == Kind::kNull ? Top::kNull : Top::kOther;
    } else if (depth == 1) {
      // Elements of a top-level array land here too, with empty keys, but Expect returns before it
      // looks at them because `top` is then not kObject.
      members.push_back({key, kind, kind == Kind::kString ? text : std::string()});
    }
    // The key callbacks append, so a key left here would be glued to the front of the next one.
    key.clear();
  }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) {
    if (depth == 0) {
      // Set directly, because Value would record a top-level object as kOther.
      top = Top::kObject;
    } else {
      Value(Kind::kOther);
    }
    // Raised only after the object was recorded, so that it counts as a value of its parent's
    // depth.
    ++depth;
    return true;
  }
  bool on_object_end(std::size_t, json::error_code&) {
    --depth;
    return true;
  }
  bool on_array_begin(json::error_code&) {
    Value(Kind::kOther);
    ++depth;
    return true;
  }
  bool on_array_end(std::size_t, json::error_code&) {
    --depth;
    return true;
  }
  bool on_key_part(json::string_view part, std::size_t, json::error_code&) {
    key.append(part.data(), part.size());
    return true;
  }
  // Receives the last piece of a key, after on_key_part took the earlier ones. Keys outside the
  // top-level object are dropped, since their values are not recorded.
  bool on_key(json::string_view part, std::size_t, json::error_code&) {
    key.append(part.data(), part.size());
    if (depth != 1) key.clear();
    return true;
  }
  bool on_string_part(json::string_view part, std::size_t, json::error_code&) {
    text.append(part.data(), part.size());
    return true;
  }
  // The order matters: Value copies the finished text, and only then is it cleared for the next
  // string.
  bool on_string(json::string_view part, std::size_t, json::error_code&) {
    text.append(part.data(), part.size());
    Value(Kind::kString);
    text.clear();
    return true;
  }
  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(std::int64_t, json::string_view, json::error_code&) { return Scalar(); }
  bool on_uint64(std::uint64_t, json::string_view, json::error_code&) { return Scalar(); }
  bool on_double(double, json::string_view, json::error_code&) { return Scalar(); }
  bool on_bool(bool, json::error_code&) { return Scalar(); }
  bool on_null(json::error_code&) {
    Value(Kind::kNull);
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

  bool Scalar() {
    Value(Kind::kOther);
    return true;
  }
};

// `field` must be lower case, as only the key is folded, and only its ASCII letters. "USER" names
// "user"; a key with the long s (U+017F) does not, because that letter takes two bytes in UTF-8
// and the sizes differ.
bool NamesField(std::string_view key, std::string_view field) {
  if (key.size() != field.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != field[i]) return false;
  }
  return true;
}

// The default is a refusal. After one, `user` and `password` may be partly filled and are not to
// be read.
struct Expected {
  bool decodes = false;
  std::string user;
  std::string password;
};

Expected Expect(std::string_view body) {
  json::parse_options options;
  options.max_depth = 10000;
  options.allow_invalid_utf8 = true;
  json::basic_parser<Reader> parser(options);
  json::error_code ec;
  // The false says that no more input follows, so a truncated text is an error. The count of bytes
  // consumed is not looked at, so bytes after a complete value do not lead to a refusal here.
  parser.write_some(false, body.data(), body.size(), ec);
  Expected expected;
  if (ec || !parser.done()) return expected;
  const Reader& reader = parser.handler();
  // A bare null decodes to empty credentials, while other values that are not objects are refused.
  if (reader.top == Top::kNull) {
    expected.decodes = true;
    return expected;
  }
  if (reader.top != Top::kObject) return expected;
  for (const Member& member : reader.members) {
    std::string* field = nullptr;
    if (NamesField(member.key, "user")) field = &expected.user;
    if (NamesField(member.key, "password")) field = &expected.password;
    if (field == nullptr) continue;
    // One such member refuses the body even when a good one follows: {"user":1,"user":"a"} is
    // refused, while {"user":"a","USER":null} decodes with an empty user.
    if (member.kind == Kind::kOther) return expected;
    // A null member empties the field, as a missing one leaves it empty.
    *field = member.text;
  }
  expected.decodes = true;
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::Text(data, size);
  const Expected expected = Expect(body);
  pixvale::result::Result<models::APICredentials> decoded = api::DecodeAPICredentials(body);
  Require(decoded.has_value() == expected.decodes,
          expected.decodes ? "the body decodes" : "the body is refused", body);
  if (!decoded) return 0;
  // The reader keeps string bytes as sent, invalid UTF-8 included, so the expected value is
  // converted before the comparison.
  Require(decoded->User == api::ToValidUTF8(expected.user), "the last user member names the user",
          body);
  Require(decoded->Password == api::ToValidUTF8(expected.password),
          "the last password member names the password", body);
  return 0;
}
