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

// Which alphabet a character belongs to alone: 1 for "-_", 2 for "+/", 0 when shared.
constexpr std::array<std::uint8_t, 256> kAlphabets = [] {
  std::array<std::uint8_t, 256> table{};
  table['-'] = table['_'] = 1;
  table['+'] = table['/'] = 2;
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

  // Every four characters give three bytes, a last group of two or three gives one or two.
  std::string out(body.size() / 4 * 3 + (body.size() % 4 == 0 ? 0 : body.size() % 4 - 1), '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(body.data());
  const std::size_t whole = body.size() / 4 * 4;
  unsigned alphabets = 0;
  bool invalid = false;
  std::size_t written = 0;
  for (std::size_t i = 0; i < whole; i += 4) {
    const int a = kSextets[in[i]], b = kSextets[in[i + 1]], c = kSextets[in[i + 2]],
              d = kSextets[in[i + 3]];
    invalid = invalid || (a | b | c | d) < 0;
    alphabets |= static_cast<unsigned>(kAlphabets[in[i]] | kAlphabets[in[i + 1]] |
                                       kAlphabets[in[i + 2]] | kAlphabets[in[i + 3]]);
    // Masked so that an invalid character (refused below) shifts no negative value.
    const auto group = static_cast<std::uint32_t>((a & 0x3f) << 18 | (b & 0x3f) << 12 |
                                                  (c & 0x3f) << 6 | (d & 0x3f));
    out[written++] = static_cast<char>(group >> 16 & 0xff);
    out[written++] = static_cast<char>(group >> 8 & 0xff);
    out[written++] = static_cast<char>(group & 0xff);
  }
  std::uint32_t group = 0;
  for (std::size_t i = whole; i < body.size(); ++i) {
    const int sextet = kSextets[in[i]];
    invalid = invalid || sextet < 0;
    alphabets |= kAlphabets[in[i]];
    group = group << 6 | static_cast<std::uint32_t>(sextet & 0x3f);
  }
  if (invalid) return DecodeError("character outside the alphabet");
  if (alphabets == 3) return DecodeError("mixed alphabets");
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
  return out;
}

}  // namespace pixvale::jws
