/*
 * Turns bytes into base64url and back, computes HMACs and cuts tokens at their dots, leaving the
 * coding and hashing to OpenSSL. Its block functions use standard padded base64, so the encoder
 * strips the padding and swaps two characters afterwards, while the decoder checks its input,
 * swaps them back and pads before the call.
 */
#include "tests/support/jws_oracle.h"

#include <algorithm>
#include <cstddef>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace pixvale::tests {
namespace {

bool IsUrlAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

std::string Hmac(const EVP_MD* digest, std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(digest, key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac,
           &length) == nullptr) {
    ADD_FAILURE() << "HMAC failed";
    return {};
  }
  return std::string(reinterpret_cast<const char*>(mac), length);
}

}  // namespace

std::string Base64UrlEncode(std::string_view bytes) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL,
  // hence the extra one: 4 bytes need 4 * 2 + 1 = 9.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  // A remainder of 2 or 3 characters ends in one or two bytes, but a single leftover character
  // carries just six bits, less than a byte.
  if (text.size() % 4 == 1 || !std::all_of(text.begin(), text.end(), IsUrlAlphabet)) {
    return std::nullopt;
  }
  std::string padded(text);
  std::replace(padded.begin(), padded.end(), '-', '+');
  std::replace(padded.begin(), padded.end(), '_', '/');
  // Counted for the final resize: "Zg" becomes "Zg==", which decodes to 3 bytes, and 3 - 2 leaves
  // the single byte "f".
  std::size_t padding = 0;
  while (padded.size() % 4 != 0) {
    padded.push_back('=');
    ++padding;
  }
  std::string out(padded.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(padded.data()),
                                static_cast<int>(padded.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the bytes the padding stands for as zeros.
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  return Hmac(EVP_sha256(), key, data);
}

std::string HmacSha512(std::string_view key, std::string_view data) {
  return Hmac(EVP_sha512(), key, data);
}

std::vector<std::string> SplitToken(std::string_view token) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Adds one part per dot; the rest after the last dot follows below, so n dots give n + 1 parts.
  for (std::size_t dot = token.find('.'); dot != std::string_view::npos;
       dot = token.find('.', start)) {
    parts.emplace_back(token.substr(start, dot - start));
    start = dot + 1;
  }
  parts.emplace_back(token.substr(start));
  return parts;
}

}  // namespace pixvale::tests
