#include <array>
#include <cstdint>
#include <string>
#include <string_view>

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

// Sextet() for every byte, looked up per character while decoding.
constexpr std::array<std::int8_t, 256> kSextets = [] {
  std::array<std::int8_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    table[static_cast<std::size_t>(b)] = static_cast<std::int8_t>(Sextet(static_cast<char>(b)));
  }
  return table;
}();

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

result::Result<std::string> Base64Decode(std::string_view text) {
  // Padding, when present, must complete the last group of four exactly.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  if (padding > 0 && text.size() % 4 != 0) return DecodeError("misplaced padding");
  const std::string_view body = text.substr(0, text.size() - padding);
  if (body.size() % 4 == 1) return DecodeError("truncated group");
  if (padding > 0 && (body.size() % 4) + padding != 4) return DecodeError("wrong padding length");

  bool url = false;
  bool standard = false;
  // Every four characters give three bytes, a last group of two or three gives one or two.
  std::string out(body.size() / 4 * 3 + (body.size() % 4 == 0 ? 0 : body.size() % 4 - 1), '\0');
  std::size_t written = 0;
  std::uint32_t group = 0;
  int bits = 0;
  for (char c : body) {
    const int sextet = kSextets[static_cast<unsigned char>(c)];
    if (sextet == kInvalid) return DecodeError("character outside the alphabet");
    // Only 62 and 63 differ between the alphabets.
    if (sextet >= 62) {
      url = url || c == '-' || c == '_';
      standard = standard || c == '+' || c == '/';
    }
    group = (group << 6 | static_cast<std::uint32_t>(sextet)) & 0xffffff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[written++] = static_cast<char>(group >> bits & 0xff);
    }
  }
  if (url && standard) return DecodeError("mixed alphabets");
  // Leftover bits must be zero, so that each byte string has exactly one encoding per alphabet.
  if (bits > 0 && (group & ((1U << bits) - 1)) != 0) return DecodeError("non-zero trailing bits");
  return out;
}

}  // namespace pixvale::jws
