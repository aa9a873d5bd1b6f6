/*
 * Decodes a login body by streaming it through Boost.JSON's basic_parser with CredentialsReader as
 * its handler. The parser reports keys and values as events; depth_ and target_ track where they
 * stand, Accept decides whether a value may stand there, and text_ gathers a string until it is
 * whole. DecodeAPICredentials runs the parse, turns a refusal or a parser error into
 * kInvalidArgument, and repairs invalid UTF-8 last.
 */
#include "internal/api/login_body.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse_options.hpp>

#include "internal/api/utf8.h"
#include "pkg/textio/ascii.h"

namespace pixvale::api {

namespace {

namespace json = boost::json;

// Raises the parser's default limit of 32 levels. Deep nesting can only sit inside ignored
// members, since Accept refuses an array at the top and any container as a credential.
constexpr std::size_t kMaxBodyDepth = 10000;

// Reads the credentials straight from the parser's events, member after member: a parsed
// object would keep one member per name and so lose the order the members came in.
class CredentialsReader {
 public:
  // basic_parser requires these four limits from its handler. The largest size_t switches them
  // off, so sizes are bounded only by the length of the body passed in.
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

  models::APICredentials credentials;
  // Set when a value of the wrong kind ended the parse.
  std::string refusal;

  // A handler function that returns false ends the parse and must have set the error code first,
  // as Accept does.
  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }

  bool on_object_begin(json::error_code& ec) {
    // Judged before depth_ grows, because the object itself stands one level above its members;
    // the top object is checked at depth 0.
    if (!Accept(Kind::kObject, ec)) return false;
    ++depth_;
    return true;
  }
  bool on_object_end(std::size_t, json::error_code&) {
    --depth_;
    return true;
  }
  bool on_array_begin(json::error_code& ec) {
    if (!Accept(Kind::kArray, ec)) return false;
    ++depth_;
    return true;
  }
  bool on_array_end(std::size_t, json::error_code&) {
    --depth_;
    return true;
  }

  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    // Keys count only directly inside the top object, so in {"x":{"user":"a"}} the inner "user" is
    // skipped. A long key may arrive in several parts, with on_key bringing the last one.
    if (depth_ == 1) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    if (depth_ != 1) return true;
    key_.append(s.data(), s.size());
    // Stays in force until the next key at this depth, and so covers the value that follows. It is
    // null for an ignored member.
    target_ = Field(key_);
    target_name_ = key_;
    key_.clear();
    return true;
  }

  bool on_string_part(json::string_view s, std::size_t, json::error_code& ec) {
    if (!Accept(Kind::kString, ec)) return false;
    if (depth_ == 1 && target_ != nullptr) text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
    if (!Accept(Kind::kString, ec)) return false;
    if (depth_ == 1 && target_ != nullptr) {
      // The finished text replaces the field instead of extending it, so {"user":"a","USER":"b"}
      // leaves "b".
      text_.append(s.data(), s.size());
      *target_ = std::move(text_);
      // A moved-from string has no specified content, and the next value must start empty.
      text_.clear();
    }
    return true;
  }

  bool on_number_part(json::string_view, json::error_code& ec) { return Accept(Kind::kScalar, ec); }
  bool on_int64(std::int64_t, json::string_view, json::error_code& ec) {
    return Accept(Kind::kScalar, ec);
  }
  bool on_uint64(std::uint64_t, json::string_view, json::error_code& ec) {
    return Accept(Kind::kScalar, ec);
  }
  bool on_double(double, json::string_view, json::error_code& ec) {
    return Accept(Kind::kScalar, ec);
  }
  bool on_bool(bool, json::error_code& ec) { return Accept(Kind::kScalar, ec); }
  bool on_null(json::error_code& ec) {
    if (!Accept(Kind::kNull, ec)) return false;
    if (depth_ == 1 && target_ != nullptr) target_->clear();
    return true;
  }

  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  enum class Kind { kObject, kArray, kString, kScalar, kNull };

  // The result points into this reader's own credentials, so it is valid only while the reader
  // stays where it is.
  std::string* Field(std::string_view key) {
    if (textio::EqualsIgnoreCase(key, "user")) return &credentials.User;
    if (textio::EqualsIgnoreCase(key, "password")) return &credentials.Password;
    return nullptr;
  }

  // Whether a value of `kind` may stand where the parser is: at the top an object or null, as
  // a credentials member a string or null, anywhere else anything. Events of one value may come
  // in parts, so this holds for every part alike.
  bool Accept(Kind kind, json::error_code& ec) {
    bool ok = true;
    if (depth_ == 0) {
      ok = kind == Kind::kObject || kind == Kind::kNull;
      if (!ok) refusal = "the credentials are not an object";
    } else if (depth_ == 1 && target_ != nullptr) {
      ok = kind == Kind::kString || kind == Kind::kNull;
      if (!ok) refusal = "member " + target_name_ + " is not a string";
    }
    if (!ok) ec = json::make_error_code(json::error::syntax);
    return ok;
  }

  // Number of open objects and arrays: 0 at the top value, 1 among the members of the top object.
  std::size_t depth_ = 0;
  std::string* target_ = nullptr;
  std::string target_name_;
  std::string key_;
  std::string text_;
};

}  // namespace

result::Result<models::APICredentials> DecodeAPICredentials(std::string_view body) {
  json::parse_options options;
  options.max_depth = kMaxBodyDepth;
  options.allow_invalid_utf8 = true;
  json::basic_parser<CredentialsReader> parser(options);

  json::error_code ec;
  parser.write_some(true, body.data(), body.size(), ec);
  // The first call stops after one complete value. If the body ended before that, this call says
  // no more input will come, which makes the parser report the value as incomplete.
  if (!ec && !parser.done()) parser.write_some(false, nullptr, 0, ec);
  CredentialsReader& reader = parser.handler();
  // Checked before ec, because a refusal also sets ec and its more exact message would otherwise
  // be lost.
  if (!reader.refusal.empty()) {
    return result::Error{result::Errc::kInvalidArgument, "json: " + reader.refusal};
  }
  if (ec || !parser.done()) {
    return result::Error{result::Errc::kInvalidArgument, "malformed login body: " + ec.message()};
  }

  // The texts are repaired only now that they are whole: a multi-byte character split between two
  // parts would look invalid in each half.
  models::APICredentials credentials = std::move(reader.credentials);
  // The parser keeps invalid UTF-8 as raw bytes.
  credentials.User = ToValidUTF8(credentials.User);
  credentials.Password = ToValidUTF8(credentials.Password);
  return credentials;
}

}  // namespace pixvale::api
