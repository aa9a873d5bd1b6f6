#include "internal/api/routes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "internal/api/api.h"
#include "internal/api/login_body.h"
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
  w.SetHeader("Content-Type", "application/json; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body;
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

void API::registerRoutes() {
  struct GatedRoute {
    const char* path;
    void (API::*handler)(httpserver::Response&, const httpserver::Request&);
  };
  const GatedRoute gated[] = {
      {"/api/v1/MediaItems", &API::mediaItemsHandler},
      {"/api/v1/Devices", &API::devicesHandler},
      {"/api/v1/Upload", &API::uploadHandler},
      {"/api/v1/Albums", &API::albumsHandler},
      {"/api/v1/Users", &API::usersHandler},
      {"/api/v1/Tags", &API::tagsHandler},
      {"/api/v1/Info", &API::infoHandler},
      {"/api/v1/Me", &API::meHandler},
  };
  // The API lives as long as the router (both for the whole process), so the handlers may
  // hold a plain pointer to it.
  const std::vector<Middleware> gate = {
      [this](Handler next) { return authMiddleware(std::move(next)); }};
  for (const GatedRoute& route : gated) {
    auto handler = route.handler;
    Router->Handle(route.path,
                   multipleMiddleware(
                       [this, handler](httpserver::Response& w, const httpserver::Request& r) {
                         (this->*handler)(w, r);
                       },
                       gate));
  }

  Router->Handle("/api/v1/Logout", [this](httpserver::Response& w, const httpserver::Request& r) {
    logoutHandler(w, r);
  });
  // bcrypt and the database work run on the worker pool; the body is bounded.
  httpserver::RouteOptions login_options;
  login_options.may_block = true;
  login_options.body_limit = kLoginBodyLimit;
  Router->Handle(
      "/api/v1/Login",
      [this](httpserver::Response& w, const httpserver::Request& r) { loginHandler(w, r); },
      login_options);
  Router->Handle(
      "/api/v1/RefreshLogin",
      [this](httpserver::Response& w, const httpserver::Request& r) { refreshLoginHandler(w, r); });
}

}  // namespace pixvale::api
