/*
 * Writes the API's JSON replies. errorJSON and successJSON differ only in the member name they
 * hand to WriteEnvelope, which sets the headers, sends the status and builds the body with
 * AppendJSONString, so quotes or broken UTF-8 in a message still give valid JSON.
 */
#include "internal/api/replies.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "internal/api/utf8.h"

namespace pixvale::api {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, std::uint32_t code) {
  out.append("\\u");
  for (int shift = 12; shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(code >> static_cast<unsigned>(shift)) & 0xFU]);
  }
}

void WriteEnvelope(httpserver::Response& w, std::string_view member, std::string_view message,
                   int status) {
  // Headers come before WriteHeader, which sends them along with the status.
  w.SetHeader("Content-Type", "application/json; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body;
  // The 8 covers two braces, four quotes, the colon and the line feed; escapes may still make the
  // body grow.
  body.reserve(member.size() + message.size() + 8);
  body.push_back('{');
  AppendJSONString(body, member);
  body.push_back(':');
  AppendJSONString(body, message);
  body.append("}\n");
  w.Write(body);
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    // char may be signed, and a byte such as 0xE2 would then be negative and pass for ASCII.
    const auto byte = static_cast<std::uint8_t>(text[pos]);
    if (byte < 0x80U) {
      switch (byte) {
        case '"':
          out.append("\\\"");
          break;
        case '\\':
          out.append("\\\\");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        case '<':
        case '>':
        case '&':
          AppendUnicodeEscape(out, byte);
          break;
        default:
          if (byte < 0x20U) {
            AppendUnicodeEscape(out, byte);
          } else {
            out.push_back(static_cast<char>(byte));
          }
      }
      ++pos;
      continue;
    }
    const std::size_t length = UTF8SequenceLength(text, pos);
    if (length == 0) {
      out.append("\\ufffd");
      ++pos;
      continue;
    }
    const std::string_view sequence = text.substr(pos, length);
    // U+2028 and U+2029 end a line in JavaScript source.
    if (sequence == "\xE2\x80\xA8") {
      out.append("\\u2028");
    } else if (sequence == "\xE2\x80\xA9") {
      out.append("\\u2029");
    } else {
      out.append(sequence);
    }
    pos += length;
  }
  out.push_back('"');
}

void errorJSON(httpserver::Response& w, std::string_view message, int status) {
  WriteEnvelope(w, "error", message, status);
}

void successJSON(httpserver::Response& w, std::string_view message, int status) {
  WriteEnvelope(w, "success", message, status);
}

}  // namespace pixvale::api
