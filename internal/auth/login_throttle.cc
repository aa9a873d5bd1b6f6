/*
 * Turns a login attempt into two keys, one for the client's address group and one for the account
 * name, and consults or updates the counts for each that has a limit. Check adds nothing itself;
 * the caller reports the outcome through Refused or Accepted, whose failures to count are logged,
 * not returned.
 */
#include "internal/auth/login_throttle.h"

#include <string>
#include <utility>

#include "pkg/log/log.h"

namespace pixvale::auth {

namespace {

// Distinct prefixes, so that an account named like an address never shares its count.
std::string AddressKey(const netaddr::Address& client) { return "address " + client.Group(); }
std::string AccountKey(std::string_view account) { return "account " + std::string(account); }

void LogCountsFailure(const result::Error& error) {
  log::Error("[auth] Login throttle - Failed to count: ", error.message);
}

}  // namespace

LoginThrottle::LoginThrottle(const config::EdgeConfig& edge, std::shared_ptr<FailureCounts> counts)
    : address_limit_(edge.LoginFailureLimit),
      account_limit_(edge.LoginAccountFailureLimit),
      counts_(std::move(counts)) {}

result::Result<LoginThrottle::Hold> LoginThrottle::Check(const netaddr::Address& client,
                                                         std::string_view account,
                                                         db::Wait wait) const {
  Hold hold;
  // Puts the hold of one key into `field`. Only kWouldWait comes back as an error; after another
  // failure `field` keeps its zero.
  const auto held_for = [&](const std::string& key, std::uint32_t limit,
                            std::chrono::seconds& field) -> result::Status {
    if (limit == 0) return result::Ok();
    result::Result<std::chrono::seconds> held = counts_->HeldFor(key, limit, wait);
    if (!held && held.error().code == result::Errc::kWouldWait) return held.error();
    if (!held) {
      LogCountsFailure(held.error());
      return result::Ok();
    }
    field = *held;
    return result::Ok();
  };
  // kWouldWait for either key gives up the whole answer, so a caller never takes a half-read hold
  // for a complete one.
  if (result::Status s = held_for(AddressKey(client), address_limit_, hold.by_address); !s) {
    return s.error();
  }
  if (result::Status s = held_for(AccountKey(account), account_limit_, hold.by_account); !s) {
    return s.error();
  }
  return hold;
}

void LoginThrottle::Refused(const netaddr::Address& client, std::string_view account) const {
  if (address_limit_ > 0) {
    if (result::Status s = counts_->Add(AddressKey(client)); !s) LogCountsFailure(s.error());
  }
  if (account_limit_ > 0) {
    if (result::Status s = counts_->Add(AccountKey(account)); !s) LogCountsFailure(s.error());
  }
}

void LoginThrottle::Accepted(const netaddr::Address& client) const {
  // Without an address limit Refused adds no address key, so there is nothing to clear.
  if (address_limit_ == 0) return;
  if (result::Status s = counts_->Clear(AddressKey(client)); !s) LogCountsFailure(s.error());
}

}  // namespace pixvale::auth
