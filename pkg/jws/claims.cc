#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "pkg/jws/claim_set.h"
#include "pkg/jws/jws.h"

namespace pixvale::jws {

namespace json = boost::json;
using result::Errc;
using result::Error;

namespace {

bool IsTimeClaim(std::string_view name) { return name == "exp" || name == "iat" || name == "nbf"; }
bool IsTextClaim(std::string_view name) { return name == "iss" || name == "jti" || name == "sub"; }

Error ClaimError(std::string_view name, std::string_view rule) {
  return Error{Errc::kInvalidArgument,
               "malformed claims: \"" + std::string(name) + "\" must be " + std::string(rule)};
}

// Non-finite numbers have no JSON form; the serializer would write text no parser reads back.
bool Writable(const json::value& value) {
  switch (value.kind()) {
    case json::kind::double_:
      return std::isfinite(value.get_double());
    case json::kind::array:
      for (const json::value& element : value.get_array()) {
        if (!Writable(element)) return false;
      }
      return true;
    case json::kind::object:
      for (const json::key_value_pair& member : value.get_object()) {
        if (!Writable(member.value())) return false;
      }
      return true;
    default:
      return true;
  }
}

result::Result<std::chrono::sys_seconds> ReadTime(std::string_view name, const json::value& value) {
  using Seconds = std::chrono::sys_seconds;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr double kLimit = 9223372036854775808.0;  // 2^63: the first double out of range
  switch (value.kind()) {
    case json::kind::int64:
      return Seconds(std::chrono::seconds(value.get_int64()));
    case json::kind::uint64:
      if (value.get_uint64() > static_cast<std::uint64_t>(kMax)) {
        return ClaimError(name, "a number of seconds in range");
      }
      return Seconds(std::chrono::seconds(static_cast<std::int64_t>(value.get_uint64())));
    case json::kind::double_: {
      const double truncated = std::trunc(value.get_double());
      if (!std::isfinite(truncated) || truncated >= kLimit || truncated < -kLimit) {
        return ClaimError(name, "a number of seconds in range");
      }
      return Seconds(std::chrono::seconds(static_cast<std::int64_t>(truncated)));
    }
    case json::kind::string: {
      const json::string& text = value.get_string();
      if (text.empty()) return ClaimError(name, "a number or a string of decimal digits");
      for (char c : text) {
        if (c < '0' || c > '9') return ClaimError(name, "a number or a string of decimal digits");
      }
      std::int64_t seconds = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
      if (ec != std::errc() || end != text.data() + text.size()) {
        return ClaimError(name, "a number of seconds in range");
      }
      return Seconds(std::chrono::seconds(seconds));
    }
    default:
      return ClaimError(name, "a number or a string of decimal digits");
  }
}

bool IsAudience(const json::value& value) {
  if (value.is_string()) return true;
  const json::array* list = value.if_array();
  if (list == nullptr) return false;
  for (const json::value& element : *list) {
    if (!element.is_string()) return false;
  }
  return true;
}

// The audience of a value IsAudience accepted.
std::vector<std::string> Audience(const json::value& value) {
  if (const json::string* single = value.if_string()) {
    return std::vector<std::string>{std::string(*single)};
  }
  const json::array& list = value.get_array();
  std::vector<std::string> audience;
  audience.reserve(list.size());
  for (const json::value& element : list) audience.emplace_back(element.get_string());
  return audience;
}

enum class ClaimKind { kAudience, kTime, kText, kOther };

// Parses a payload into `storage` and checks each member against the rule of its name, then
// hands it to `keep(kind, name, value, time)` in order; `time` is the value of a time claim.
template <typename Keep>
result::Status WalkClaimSet(std::string_view json_text, json::storage_ptr storage, Keep&& keep) {
  std::error_code ec;
  json::value parsed =
      json::parse(json::string_view(json_text.data(), json_text.size()), ec, std::move(storage));
  if (ec)
    return Error{Errc::kInvalidArgument, "malformed claims: payload is no JSON: " + ec.message()};
  json::object* object = parsed.if_object();
  if (object == nullptr) {
    return Error{Errc::kInvalidArgument, "malformed claims: payload is no JSON object"};
  }
  for (json::key_value_pair& member : *object) {
    const std::string_view name(member.key().data(), member.key().size());
    if (name == "aud") {
      if (!IsAudience(member.value())) return ClaimError("aud", "a string or an array of strings");
      keep(ClaimKind::kAudience, name, member.value(), std::chrono::sys_seconds());
    } else if (IsTimeClaim(name)) {
      auto time = ReadTime(name, member.value());
      if (!time) return std::move(time).error();
      keep(ClaimKind::kTime, name, member.value(), *time);
    } else if (IsTextClaim(name)) {
      if (!member.value().is_string()) return ClaimError(name, "a string");
      keep(ClaimKind::kText, name, member.value(), std::chrono::sys_seconds());
    } else {
      keep(ClaimKind::kOther, name, member.value(), std::chrono::sys_seconds());
    }
  }
  return result::Ok();
}

using detail::ClaimTimes;

bool EndsPlainText(unsigned char b) { return b < 0x20 || b > 0x7E || b == '"' || b == '\\'; }

using Bytes = unsigned char __attribute__((vector_size(16)));

// The first of eight vector lanes, copied into `lanes`, that is set (all ones); `lanes` is not 0.
std::size_t FirstLane(std::uint64_t lanes) {
  const int bits = std::endian::native == std::endian::little ? std::countr_zero(lanes)
                                                              : std::countl_zero(lanes);
  return static_cast<std::size_t>(bits) / 8;
}

// The first byte at or after `from` that cannot stand inside a plain text (the closing quote is
// one), else the size of `text`. Sixteen bytes are looked at a time, in the compiler's vector
// types: the texts of a claim set are most of the payload each gated request reads.
std::size_t PlainTextEnd(std::string_view text, std::size_t from) {
  std::size_t i = from;
  for (; i + sizeof(Bytes) <= text.size(); i += sizeof(Bytes)) {
    Bytes bytes;
    std::memcpy(&bytes, text.data() + i, sizeof bytes);
    const auto ends = (bytes < 0x20) | (bytes > 0x7E) | (bytes == '"') | (bytes == '\\');
    std::uint64_t halves[2];
    std::memcpy(halves, &ends, sizeof halves);
    if (halves[0] != 0) return i + FirstLane(halves[0]);
    if (halves[1] != 0) return i + 8 + FirstLane(halves[1]);
  }
  while (i < text.size() && !EndsPlainText(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

// The claim sets this server writes: no white space, names and texts of printable ASCII without
// escapes, whole numbers without sign or leading zero, "aud" a text or a list of texts; of a
// repeated name the last counts, as with the full parser. Read directly, as the full parser and
// the rules would read them; nullopt for anything else, which then takes that path.
class PlainClaimSet {
 public:
  explicit PlainClaimSet(std::string_view text) : text_(text) {}

  std::optional<ClaimTimes> Read() {
    ClaimTimes times;
    if (!Take('{')) return std::nullopt;
    if (Take('}')) return AtEnd() ? std::optional<ClaimTimes>(times) : std::nullopt;
    do {
      const std::optional<std::string_view> name = Text();
      if (!name || !Take(':')) return std::nullopt;
      if (*name == "aud") {
        if (!Audience()) return std::nullopt;
      } else if (IsTimeClaim(*name)) {
        const std::optional<std::int64_t> seconds = Number();
        if (!seconds) return std::nullopt;
        const std::chrono::sys_seconds time{std::chrono::seconds(*seconds)};
        (*name == "exp" ? times.exp : *name == "iat" ? times.iat : times.nbf) = time;
      } else if (IsTextClaim(*name)) {
        if (!Text()) return std::nullopt;
      } else if (!Text() && !Number()) {
        return std::nullopt;
      }
    } while (Take(','));
    if (!Take('}') || !AtEnd()) return std::nullopt;
    return times;
  }

 private:
  bool AtEnd() const { return at_ == text_.size(); }
  bool Take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  // A text in double quotes of printable ASCII other than the quote and the backslash.
  std::optional<std::string_view> Text() {
    if (!Take('"')) return std::nullopt;
    const std::size_t first = at_;
    const std::size_t end = PlainTextEnd(text_, first);
    if (end == text_.size() || text_[end] != '"') {
      --at_;
      return std::nullopt;
    }
    at_ = end + 1;
    return text_.substr(first, end - first);
  }
  // Digits without a leading zero, few enough to fit any signed 64-bit integer.
  std::optional<std::int64_t> Number() {
    const std::size_t start = at_;
    std::int64_t value = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      // Past 18 digits the number is refused below; accumulating them could overflow.
      if (at_ - start < 18) value = value * 10 + (text_[at_] - '0');
      ++at_;
    }
    const std::size_t digits = at_ - start;
    if (digits == 0 || digits > 18 || (digits > 1 && text_[start] == '0')) {
      at_ = start;
      return std::nullopt;
    }
    return value;
  }
  bool Audience() {
    if (Text()) return true;
    if (!Take('[')) return false;
    if (Take(']')) return true;
    do {
      if (!Text()) return false;
    } while (Take(','));
    return Take(']');
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<Claims::Value> Claims::Get(std::string_view name) const {
  const auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Claims::GetString(std::string_view name) const {
  const auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  if (const std::string* text = std::get_if<std::string>(&it->second)) return *text;
  if (const json::value* value = std::get_if<json::value>(&it->second)) {
    if (const json::string* text = value->if_string()) return std::string(*text);
  }
  return std::nullopt;
}

void Claims::Set(std::string name, Value value) {
  values_.insert_or_assign(std::move(name), std::move(value));
}

result::Result<std::string> EncodePayload(const Claims& claims) {
  // std::map orders std::string keys by char_traits<char>, which compares as unsigned bytes.
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : claims.values()) {
    if (!first) out.push_back(',');
    first = false;
    out += json::serialize(json::string_view(name));
    out.push_back(':');
    if (const std::string* text = std::get_if<std::string>(&value)) {
      out += json::serialize(json::string_view(*text));
    } else if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
      out.push_back('[');
      for (std::size_t i = 0; i < list->size(); ++i) {
        if (i > 0) out.push_back(',');
        out += json::serialize(json::string_view((*list)[i]));
      }
      out.push_back(']');
    } else if (const auto* time = std::get_if<std::chrono::sys_seconds>(&value)) {
      out += std::to_string(time->time_since_epoch().count());
    } else {
      const json::value& other = std::get<json::value>(value);
      if (!Writable(other)) {
        return Error{Errc::kInternal, "claim \"" + name + "\" holds a number JSON cannot express"};
      }
      out += json::serialize(other);
    }
  }
  out.push_back('}');
  return out;
}

namespace detail {

result::Result<Claims> ReadClaimSet(std::string_view json_text) {
  Claims claims;
  auto keep = [&claims](ClaimKind kind, std::string_view name, json::value& value,
                        std::chrono::sys_seconds time) {
    switch (kind) {
      case ClaimKind::kAudience:
        claims.Set(std::string(name), Audience(value));
        break;
      case ClaimKind::kTime:
        claims.Set(std::string(name), time);
        break;
      case ClaimKind::kText:
        claims.Set(std::string(name), std::string(value.get_string()));
        break;
      case ClaimKind::kOther:
        claims.Set(std::string(name), std::move(value));
        break;
    }
  };
  result::Status walked = WalkClaimSet(json_text, json::storage_ptr(), keep);
  if (!walked) return std::move(walked).error();
  return claims;
}

std::optional<ClaimTimes> ReadPlainClaimSet(std::string_view json_text) {
  return PlainClaimSet(json_text).Read();
}

result::Result<ClaimTimes> CheckClaimSet(std::string_view json_text) {
  if (std::optional<ClaimTimes> plain = ReadPlainClaimSet(json_text)) return *plain;
  // The parsed text lives only as long as this call: a buffer on the stack spares the heap.
  std::array<unsigned char, 2048> buffer;
  json::monotonic_resource resource(buffer.data(), buffer.size());
  ClaimTimes times;
  auto keep = [&times](ClaimKind kind, std::string_view name, const json::value&,
                       std::chrono::sys_seconds time) {
    if (kind != ClaimKind::kTime) return;
    if (name == "exp") {
      times.exp = time;
    } else if (name == "iat") {
      times.iat = time;
    } else {
      times.nbf = time;
    }
  };
  result::Status walked = WalkClaimSet(json_text, json::storage_ptr(&resource), keep);
  if (!walked) return std::move(walked).error();
  return times;
}

}  // namespace detail

}  // namespace pixvale::jws
