// What stands around the credential check of a login: the throttle, the login events and the
// refusal metrics.
#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "internal/api/api.h"
#include "internal/api/device_identification.h"
#include "pkg/log/log.h"

namespace pixvale::api {

namespace {

constexpr std::array<std::string_view, kLoginRefusals> kRefusalTexts = {
    "wrong password", "unknown user", "account type", "invalid request", "throttled"};

}  // namespace

std::string_view LoginRefusalText(LoginRefusal refusal) {
  return kRefusalTexts[static_cast<std::size_t>(refusal)];
}

void API::LoginRefused(const Client& client, const models::APICredentials* credentials,
                       LoginRefusal refusal) const {
  if (credentials != nullptr && Throttle) Throttle->Refused(client.address, credentials->User);
  // The address comes before anything a client chose, and the reason is one of a fixed few: no
  // crafted name can make this line name another address.
  if (Auth->Config->Edge.LoginEvents) {
    log::Warning("[auth] Login refused from ", client.address.String(), ": ",
                 LoginRefusalText(refusal));
  }
  TellLogin(LoginOutcome::kRefused);
  if (OnLoginRefused) OnLoginRefused(refusal);
}

void API::LoginAccepted(const Client& client, const models::User& user) const {
  if (Throttle) Throttle->Accepted(client.address);
  if (Auth->Config->Edge.LoginEvents) {
    log::Info("[auth] Login accepted from ", client.address.String(), ": ", user.Username);
  }
  TellLogin(LoginOutcome::kSuccess);
}

result::Result<std::chrono::seconds> API::ThrottleHold(const Client& client,
                                                       const models::APICredentials& credentials,
                                                       const httpserver::Request& r) const {
  const db::Wait wait = r.may_wait() ? db::Wait::kMay : db::Wait::kNever;
  result::Result<auth::LoginThrottle::Hold> hold =
      Throttle->Check(client.address, credentials.User, wait);
  if (!hold) return hold.error();
  if (hold->by_address > std::chrono::seconds(0)) return hold->by_address;
  if (hold->by_account == std::chrono::seconds(0)) return std::chrono::seconds(0);
  // The name is under attack from elsewhere; a device the account already has still gets in,
  // so that the household is not locked out. Finding it reads the database.
  if (!r.may_wait()) return result::Error{result::Errc::kWouldWait, "device look-up"};
  const models::Device requested = deriveRequestedDevice(r);
  if (!requested.UUID.IsNil()) {
    result::Result<models::User> account = Auth->FindAccount(credentials.User);
    if (account) {
      models::Device query;
      query.UUID = requested.UUID;
      query.User = *account;
      if (DB->Device(query)) return std::chrono::seconds(0);
    }
  }
  return hold->by_account;
}

}  // namespace pixvale::api
