#include "pkg/ldap/dn.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace pixvale::ldap {
namespace {

result::Error Invalid(std::string_view why) {
  return result::Error{result::Errc::kInvalidArgument, "invalid DN: " + std::string(why)};
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<int> HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

bool IsSpecial(char c) {
  return c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';' ||
         c == '=' || c == '#' || c == ' ';
}

// The value written back with one escape per special or unprintable byte.
std::string Escaped(const std::string& value) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsSpecial(c) || byte < 0x20 || byte >= 0x7f) {
      out += '\\';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    } else {
      out += c;
    }
  }
  return out;
}

// Reads one DN at a time; `at` moves past what each step consumed.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool Done() const { return at_ >= text_.size(); }
  char Peek() const { return text_[at_]; }
  void Next() { ++at_; }
  void SkipSpaces() {
    while (!Done() && Peek() == ' ') ++at_;
  }

  // descr (a letter, then letters, digits, hyphens) or a numeric OID, in lower case.
  result::Result<std::string> Type() {
    std::string type;
    while (!Done()) {
      const char c = Peek();
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      const bool digit = c >= '0' && c <= '9';
      if (!letter && !digit && c != '-' && c != '.') break;
      type += Lower(c);
      ++at_;
    }
    if (type.empty()) return Invalid("an attribute type is missing");
    return type;
  }

  // The value up to the next unescaped `,` or `+`, in lower case and written with one escape
  // per special or unprintable byte; a hex string (`#...`) is kept as written, in lower case.
  result::Result<std::string> Value() {
    std::string value;
    if (!Done() && Peek() == '#') {
      value += '#';
      ++at_;
      std::size_t digits = 0;
      while (!Done() && HexDigit(Peek())) {
        value += Lower(Peek());
        ++at_;
        ++digits;
      }
      if (digits == 0 || digits % 2 != 0) return Invalid("a bad hex string");
      SkipSpaces();
      return value;
    }
    // Spaces at the end are no part of the value unless escaped.
    std::size_t kept = 0;
    while (!Done()) {
      const char c = Peek();
      if (c == ',' || c == '+') break;
      if (c == '\\') {
        ++at_;
        if (Done()) return Invalid("an escape at the end");
        const char next = Peek();
        if (IsSpecial(next)) {
          value += Lower(next);
          ++at_;
        } else {
          const std::optional<int> high = HexDigit(next);
          if (!high || at_ + 1 >= text_.size()) return Invalid("a bad escape");
          const std::optional<int> low = HexDigit(text_[at_ + 1]);
          if (!low) return Invalid("a bad escape");
          value += Lower(static_cast<char>((*high << 4) | *low));
          at_ += 2;
        }
        kept = value.size();
        continue;
      }
      if (c == '"' || c == ';' || c == '<' || c == '>' || c == '\0') {
        return Invalid("an unescaped special character in a value");
      }
      value += Lower(c);
      ++at_;
      if (c != ' ') kept = value.size();
    }
    value.resize(kept);
    return Escaped(value);
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

result::Result<std::string> NormalizeDN(std::string_view dn) {
  Reader reader(dn);
  reader.SkipSpaces();
  if (reader.Done()) return Invalid("it is empty");
  std::string normalized;
  std::vector<std::string> rdn;
  for (;;) {
    reader.SkipSpaces();
    result::Result<std::string> type = reader.Type();
    if (!type) return type.error();
    reader.SkipSpaces();
    if (reader.Done() || reader.Peek() != '=') return Invalid("a part without '='");
    reader.Next();
    reader.SkipSpaces();
    result::Result<std::string> value = reader.Value();
    if (!value) return value.error();
    rdn.push_back(*type + "=" + *value);
    const bool more_of_rdn = !reader.Done() && reader.Peek() == '+';
    if (!more_of_rdn) {
      std::sort(rdn.begin(), rdn.end());
      if (!normalized.empty()) normalized += ',';
      for (std::size_t i = 0; i < rdn.size(); ++i) {
        if (i > 0) normalized += '+';
        normalized += rdn[i];
      }
      rdn.clear();
    }
    if (reader.Done()) break;
    reader.Next();  // past `,` or `+`
    if (reader.Done()) return Invalid("a separator at the end");
  }
  return normalized;
}

bool SameDN(std::string_view a, std::string_view b) {
  result::Result<std::string> left = NormalizeDN(a);
  if (!left) return false;
  result::Result<std::string> right = NormalizeDN(b);
  return right && *left == *right;
}

}  // namespace pixvale::ldap
