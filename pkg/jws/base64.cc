#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/jws/jws.h"

namespace pixvale::jws {

namespace {

constexpr std::string_view kURLAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr int kInvalid = -1;

// Sextet of a character of either alphabet, kInvalid for anything else.
constexpr int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-' || c == '+') return 62;
  if (c == '_' || c == '/') return 63;
  return kInvalid;
}

// Per byte, looked up per character while decoding: the sextet in the low six bits, then
// whether the character belongs to one alphabet alone (kUrlOnly for "-_", kStandardOnly for
// "+/"), and kNotBase64 for anything outside both. The flags sit above the 24 bits of a group.
constexpr std::uint32_t kUrlOnly = 1U << 24;
constexpr std::uint32_t kStandardOnly = 1U << 25;
constexpr std::uint32_t kNotBase64 = 1U << 26;
constexpr std::uint32_t kFlags = kUrlOnly | kStandardOnly | kNotBase64;
using CodeTable = std::array<std::uint32_t, 256>;
constexpr CodeTable kCodes = [] {
  CodeTable table{};
  for (int b = 0; b < 256; ++b) {
    const int sextet = Sextet(static_cast<char>(b));
    table[static_cast<std::size_t>(b)] =
        sextet == kInvalid ? kNotBase64 : static_cast<std::uint32_t>(sextet);
  }
  table['-'] |= kUrlOnly;
  table['_'] |= kUrlOnly;
  table['+'] |= kStandardOnly;
  table['/'] |= kStandardOnly;
  return table;
}();

// kCodes with the sextet moved to its place in a group of four characters, so that a group is
// the OR of four lookups, flags included.
constexpr CodeTable Shifted(unsigned shift) {
  CodeTable table{};
  for (std::size_t b = 0; b < table.size(); ++b) {
    table[b] = (kCodes[b] & kFlags) | (kCodes[b] & 0x3f) << shift;
  }
  return table;
}
constexpr CodeTable kFirst = Shifted(18);
constexpr CodeTable kSecond = Shifted(12);
constexpr CodeTable kThird = Shifted(6);

result::Error DecodeError(std::string_view why) {
  return result::Error{result::Errc::kInvalidArgument, "invalid base64: " + std::string(why)};
}

}  // namespace

std::string Base64URLEncode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto byte = [&bytes](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out.push_back(kURLAlphabet[group >> 18 & 0x3f]);
    out.push_back(kURLAlphabet[group >> 12 & 0x3f]);
    out.push_back(kURLAlphabet[group >> 6 & 0x3f]);
    out.push_back(kURLAlphabet[group & 0x3f]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t group = byte(i) << 16;
    out.push_back(kURLAlphabet[group >> 18 & 0x3f]);
    out.push_back(kURLAlphabet[group >> 12 & 0x3f]);
  } else if (rest == 2) {
    const std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8;
    out.push_back(kURLAlphabet[group >> 18 & 0x3f]);
    out.push_back(kURLAlphabet[group >> 12 & 0x3f]);
    out.push_back(kURLAlphabet[group >> 6 & 0x3f]);
  }
  return out;
}

result::Status Base64DecodeTo(std::string_view text, std::string& out) {
  // Padding, when present, must complete the last group of four exactly.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  if (padding > 0 && text.size() % 4 != 0) return DecodeError("misplaced padding");
  const std::string_view body = text.substr(0, text.size() - padding);
  if (body.size() % 4 == 1) return DecodeError("truncated group");
  if (padding > 0 && (body.size() % 4) + padding != 4) return DecodeError("wrong padding length");

  // Every four characters give three bytes, a last group of two or three gives one or two.
  out.resize(body.size() / 4 * 3 + (body.size() % 4 == 0 ? 0 : body.size() % 4 - 1));
  const auto* in = reinterpret_cast<const unsigned char*>(body.data());
  const std::size_t whole = body.size() / 4 * 4;
  std::uint32_t seen = 0;  // the OR of every character's code
  // Through a pointer of its own: a store through out[] may alias the string's own pointer,
  // which would then be loaded again for every byte.
  char* const bytes = out.data();
  std::size_t written = 0;
  for (std::size_t i = 0; i < whole; i += 4) {
    const std::uint32_t group =
        kFirst[in[i]] | kSecond[in[i + 1]] | kThird[in[i + 2]] | kCodes[in[i + 3]];
    seen |= group;
    bytes[written] = static_cast<char>(group >> 16 & 0xff);
    bytes[written + 1] = static_cast<char>(group >> 8 & 0xff);
    bytes[written + 2] = static_cast<char>(group & 0xff);
    written += 3;
  }
  std::uint32_t group = 0;
  for (std::size_t i = whole; i < body.size(); ++i) {
    const unsigned code = kCodes[in[i]];
    seen |= code;
    group = group << 6 | (code & 0x3f);
  }
  if ((seen & kNotBase64) != 0) return DecodeError("character outside the alphabet");
  if ((seen & kUrlOnly) != 0 && (seen & kStandardOnly) != 0) {
    return DecodeError("mixed alphabets");
  }
  // Leftover bits must be zero, so that each byte string has exactly one encoding per alphabet.
  const std::size_t rest = body.size() - whole;
  if (rest == 2) {
    if ((group & 0xf) != 0) return DecodeError("non-zero trailing bits");
    out[written] = static_cast<char>(group >> 4 & 0xff);
  } else if (rest == 3) {
    if ((group & 0x3) != 0) return DecodeError("non-zero trailing bits");
    out[written] = static_cast<char>(group >> 10 & 0xff);
    out[written + 1] = static_cast<char>(group >> 2 & 0xff);
  }
  return result::Ok();
}

result::Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  result::Status decoded = Base64DecodeTo(text, out);
  if (!decoded) return std::move(decoded).error();
  return out;
}

}  // namespace pixvale::jws
