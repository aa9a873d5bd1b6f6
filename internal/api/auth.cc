#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/json/value.hpp>

#include "internal/api/api.h"
#include "internal/api/device_identification.h"
#include "internal/api/login_body.h"
#include "internal/api/routes.h"
#include "pkg/httpserver/cookies.h"
#include "pkg/log/log.h"
#include "pkg/textio/ascii.h"
#include "pkg/uuid/uuid.h"

namespace pixvale::api {

namespace {

namespace json = boost::json;

constexpr std::string_view kAccessCookie = "AccessToken";
constexpr std::string_view kRefreshCookie = "RefreshToken";
constexpr std::string_view kEpochExpiry = "; Expires=Thu, 01 Jan 1970 00:00:00 GMT";

struct TypePrefix {
  std::string_view prefix;
  std::string_view type;
};

// Tested in order; the first prefix of the lower-cased User-Agent decides.
constexpr std::array<TypePrefix, 7> kTypePrefixes = {{
    {"ios-pixvale", "iOS"},
    {"android-pixvale", "Android"},
    {"chrome", "Chrome"},
    {"firefox", "Firefox"},
    {"msie", "Internet Explorer"},
    {"edge", "Edge"},
    {"safari", "Safari"},
}};

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

void AddClearingCookies(httpserver::Response& w) {
  w.AddHeader("Set-Cookie", std::string(kAccessCookie) + "=" + std::string(kEpochExpiry));
  w.AddHeader("Set-Cookie", std::string(kRefreshCookie) + "=" + std::string(kEpochExpiry));
}

std::string SessionCookie(std::string_view name, std::string_view token) {
  std::string cookie(name);
  cookie.append("=").append(token).append("; HttpOnly");
  return cookie;
}

// The text of a claim that holds one ("sub" comes as text, "did" as a JSON string).
std::optional<std::string> ClaimText(const jws::Claims::Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* json_value = std::get_if<json::value>(&value)) {
    if (const json::string* text = json_value->if_string()) return std::string(*text);
  }
  return std::nullopt;
}

std::optional<uuid::UUID> ClaimUUID(const jws::Claims& claims, std::string_view name) {
  std::optional<jws::Claims::Value> value = claims.Get(name);
  if (!value) return std::nullopt;
  std::optional<std::string> text = ClaimText(*value);
  if (!text) return std::nullopt;
  result::Result<uuid::UUID> parsed = uuid::Parse(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace

std::string deriveDeviceType(const httpserver::Request& r) {
  // Only the beginning decides, so only that much is lower-cased.
  constexpr std::size_t kLongestPrefix = std::string_view("android-pixvale").size();
  const std::string agent = textio::AsciiLower(
      r.Header("User-Agent").value_or(std::string_view{}).substr(0, kLongestPrefix));
  for (const TypePrefix& entry : kTypePrefixes) {
    if (std::string_view(agent).starts_with(entry.prefix)) return std::string(entry.type);
  }
  return "Unknown";
}

models::Device deriveRequestedDevice(const httpserver::Request& r) {
  models::Device requested;
  std::string_view header = r.Header("X-Pixvale-Authorization").value_or(std::string_view{});
  // Commas always split: quoting does not protect one.
  while (true) {
    const std::size_t comma = header.find(',');
    const std::string_view item = Trim(header.substr(0, comma));

    const std::size_t equals = item.find('=');
    if (equals != std::string_view::npos) {
      const std::string key = textio::AsciiLower(Trim(item.substr(0, equals)));
      std::string value = textio::AsciiLower(Trim(item.substr(equals + 1)));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      if (key == "deviceuuid") {
        result::Result<uuid::UUID> parsed = uuid::Parse(value);
        if (parsed) {
          requested.UUID = *parsed;
        } else {
          log::Warning("[auth] deriveRequestedDevice - Unable to parse requested DeviceUUID: ",
                       value);
        }
      } else if (key == "devicename") {
        requested.Name = std::move(value);
      }
    }

    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return requested;
}

result::Result<models::Device> API::upsertRequestedDevice(const models::User& user,
                                                          const httpserver::Request& r) {
  models::Device requested = deriveRequestedDevice(r);
  requested.Type = deriveDeviceType(r);
  if (requested.Name.empty()) requested.Name = requested.Type;
  requested.User = user;

  if (requested.UUID.IsNil()) return DB->CreateDevice(std::move(requested));

  // The owner is part of the query: a UUID of another account's device is refused like an
  // unknown one, so a client cannot take over a device it was never issued.
  models::Device query;
  query.UUID = requested.UUID;
  query.User = user;
  return DB->Device(query);
}

void API::loginHandler(httpserver::Response& w, const httpserver::Request& r) {
  if (r.method() != "POST") {
    errorJSON(w, "Method is not supported.", 405);
    return;
  }
  if (r.body_too_large()) {
    w.set_close();
    errorJSON(w, "Invalid parameters.", 400);
    return;
  }
  result::Result<models::APICredentials> credentials = DecodeAPICredentials(r.body());
  if (!credentials || credentials->User.empty() || credentials->Password.empty()) {
    errorJSON(w, "Invalid parameters.", 400);
    return;
  }

  auto [authenticated, user] = Auth->AuthenticateUser(*credentials);
  if (!authenticated) {
    errorJSON(w, "Invalid credentials.", 401);
    return;
  }

  result::Result<models::Device> device = upsertRequestedDevice(user, r);
  if (!device) {
    log::Error("[api] loginHandler - Failed to upsert device: ", device.error());
    errorJSON(w, "DB error. Unable to proceed.", 401);
    return;
  }

  result::Result<std::string> access_token = Auth->CreateJWTAccessToken(user, *device);
  if (!access_token) {
    log::Error("[api] loginHandler - Failed to issue token: ", access_token.error());
    errorJSON(w, "Invalid credentials.", 401);
    return;
  }
  result::Result<std::string> refresh_token = Auth->CreateJWTRefreshToken(user, *device);
  if (!refresh_token) {
    log::Error("[api] loginHandler - Failed to issue token: ", refresh_token.error());
    errorJSON(w, "Invalid credentials.", 401);
    return;
  }

  w.AddHeader("Set-Cookie", SessionCookie(kAccessCookie, *access_token));
  w.AddHeader("Set-Cookie", SessionCookie(kRefreshCookie, *refresh_token));
  successJSON(w, "Login success.", 200);
}

void API::logoutHandler(httpserver::Response& w, const httpserver::Request& r) {
  if (r.method() != "POST") {
    PlainTextError(w, "Method is not supported.", 405);
    return;
  }
  AddClearingCookies(w);
  successJSON(w, "Logout success.", 200);
}

void API::refreshLoginHandler(httpserver::Response& w, const httpserver::Request& r) {
  std::optional<std::string> cookie = httpserver::Cookie(r, kRefreshCookie);
  if (!cookie) {
    log::Warning("[middleware] Cookie not found");
    w.WriteHeader(401);
    return;
  }

  std::optional<jws::Claims> claims = Auth->ValidateJWTRefreshToken(*cookie);
  if (!claims) {
    AddClearingCookies(w);
    errorJSON(w, "Invalid credentials.", 401);
    return;
  }

  std::optional<uuid::UUID> device_uuid = ClaimUUID(*claims, "did");
  std::optional<uuid::UUID> user_uuid = ClaimUUID(*claims, "sub");
  if (!device_uuid || !user_uuid) {
    errorJSON(w, "Invalid credentials.", 401);
    return;
  }

  models::User user;
  user.UUID = *user_uuid;
  models::Device device;
  device.UUID = *device_uuid;
  result::Result<std::string> access_token = Auth->CreateJWTAccessToken(user, device);
  if (!access_token) {
    log::Error("[api] refreshLoginHandler - Failed to issue token: ", access_token.error());
    errorJSON(w, "Invalid credentials.", 401);
    return;
  }

  // HttpOnly as at login: the renewed token is as sensitive as the first.
  w.AddHeader("Set-Cookie", SessionCookie(kAccessCookie, *access_token));
  successJSON(w, "Refresh success.", 200);
}

}  // namespace pixvale::api
