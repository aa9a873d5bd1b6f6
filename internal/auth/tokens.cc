/*
 * Issues and checks the signed tokens of a login. Access tokens are signed with the server's
 * secret and refresh tokens with the key of their device, so checking a refresh token needs a
 * database read first. Both kinds are built from CommonClaims and signed by Issue. On the checking
 * side, refusals by the token checks end in ReportRefused, which prints the one fixed line.
 */
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/auth/auth.h"
#include "pkg/jws/jws.h"
#include "pkg/log/direct.h"
#include "pkg/log/log.h"
#include "pkg/uuid/uuid.h"

namespace pixvale::auth {

namespace {

// Access tokens last two hours, and refresh tokens that expire last one day.
constexpr std::chrono::seconds kAccessLifetime(7200);
constexpr std::chrono::seconds kRefreshLifetime(86400);

// Claims shared by both kinds of token, issued at `now` cut down to whole seconds.
jws::Claims CommonClaims(const models::User& user, const models::Device& device,
                         std::chrono::sys_seconds now) {
  jws::Claims claims;
  claims.Set("aud", std::vector<std::string>{"pixvale"});
  claims.Set("did", device.UUID.String());
  claims.Set("iat", now);
  claims.Set("sub", user.UUID.String());
  return claims;
}

// The two failures are reported in different places, an encoding error on standard output and a
// signing error in the log, but both are also returned to the caller.
result::Result<std::string> Issue(const jws::Claims& claims, std::string_view key) {
  auto payload = jws::EncodePayload(claims);
  if (!payload) {
    log::DirectStdout("failed to generate JSON: " + payload.error().message + "\n");
    return std::move(payload).error();
  }
  auto token = jws::Sign(*payload, key);
  if (!token) {
    log::Info("failed to sign token: ", token.error());
    return std::move(token).error();
  }
  return token;
}

void ReportRefused(const result::Error& error) {
  // Two spaces after the colon: the line's bytes are fixed output.
  log::DirectStdout("failed to parse payload:  " + error.message + "\n");
}

std::optional<jws::Claims> VerifiedOrReport(std::string_view token, std::string_view key,
                                            std::chrono::system_clock::time_point now) {
  auto claims = jws::Verify(token, key, now);
  if (!claims) {
    ReportRefused(claims.error());
    return std::nullopt;
  }
  return std::move(*claims);
}

}  // namespace

result::Result<std::string> AuthManager::CreateJWTAccessToken(const models::User& user,
                                                              const models::Device& device) const {
  // The clock is read once and cut to whole seconds, so that "iat" and "exp" lie exactly one
  // lifetime apart: at 100.9 seconds they become 100 and 7300.
  const auto now = std::chrono::floor<std::chrono::seconds>(Now());
  jws::Claims claims = CommonClaims(user, device, now);
  claims.Set("exp", now + kAccessLifetime);
  claims.Set("role", std::string("User"));
  return Issue(claims, Config->JWTSecret);
}

result::Result<std::string> AuthManager::CreateJWTRefreshToken(const models::User& user,
                                                               const models::Device& device) const {
  const auto now = std::chrono::floor<std::chrono::seconds>(Now());
  jws::Claims claims = CommonClaims(user, device, now);
  // Mobile clients keep their refresh token for good.
  if (device.Type != "iOS" && device.Type != "Android") claims.Set("exp", now + kRefreshLifetime);
  // Because the key is the device's own, giving the device a new RefreshKey makes its earlier
  // refresh tokens fail the signature check. For tokens without "exp" no time limit does this.
  return Issue(claims, device.RefreshKey);
}

std::optional<jws::Claims> AuthManager::ValidateJWTAccessToken(const std::string& token) const {
  return VerifiedOrReport(token, Config->JWTSecret, Now());
}

// Uses jws::Check, which yields a status and no claims, and so has to report the refusal itself.
bool AuthManager::AccessTokenValid(std::string_view token) const {
  const result::Status checked = jws::Check(token, Config->JWTSecret, Now());
  if (!checked) ReportRefused(checked.error());
  return checked.has_value();
}

// Callers that use this form may wait for the database and learn only that the token was refused,
// not why.
std::optional<jws::Claims> AuthManager::ValidateJWTRefreshToken(const std::string& token) const {
  result::Result<jws::Claims> claims = CheckJWTRefreshToken(token, db::Wait::kMay);
  if (!claims) return std::nullopt;
  return std::move(*claims);
}

result::Result<jws::Claims> AuthManager::CheckJWTRefreshToken(const std::string& token,
                                                              db::Wait wait) const {
  // One error serves all refusals, so the caller cannot tell an unreadable token from an unknown
  // device or a bad signature.
  const result::Error refused{result::Errc::kUnauthenticated, "refresh token refused"};
  // The key belongs to the device the token names, so read the claims once without it.
  auto unverified = jws::ParseUnverified(token);
  if (!unverified) return refused;
  const std::optional<std::string> did = unverified->GetString("did");
  if (!did) return refused;
  auto device_uuid = uuid::Parse(*did);
  if (!device_uuid) return refused;
  // The unverified claims serve only to find the device. The claims returned at the end come from
  // the verified token.
  models::Device query;
  query.UUID = *device_uuid;
  auto device = DB->Device(query, wait);
  if (!device) {
    // Passed on unchanged, because it says nothing about the token: the caller can repeat the
    // check with a wait allowed. Other database errors count as a refusal.
    if (device.error().code == result::Errc::kWouldWait) return device.error();
    return refused;
  }
  std::optional<jws::Claims> claims = VerifiedOrReport(token, device->RefreshKey, Now());
  if (!claims) return refused;
  return std::move(*claims);
}

}  // namespace pixvale::auth
