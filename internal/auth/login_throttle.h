#pragma once

// The login throttle: refused logins counted per client address (IPv6 by its /64) and per
// account name, each against its limit within a window. Whatever refuses a password (the login,
// a password change, a directory) goes through it:
//
//   Check before the password is looked at (a hold answers 429 with Retry-After at once),
//   Refused after a refusal, Accepted after a success.

#include <chrono>
#include <memory>
#include <string_view>

#include "internal/auth/failure_counts.h"
#include "internal/config/edge.h"
#include "internal/db/db.h"
#include "pkg/netaddr/netaddr.h"
#include "pkg/result/result.h"

namespace pixvale::auth {

class LoginThrottle {
 public:
  // The limits of `edge` (a limit of 0 is no limit) over `counts`.
  LoginThrottle(const config::EdgeConfig& edge, std::shared_ptr<FailureCounts> counts);

  // How long each limit holds the next attempt back; zero where it does not.
  struct Hold {
    std::chrono::seconds by_address{0};
    std::chrono::seconds by_account{0};
  };
  // kWouldWait when `wait` is kNever and the counts cannot be read at once. Another failure of
  // the counts is logged and holds nothing back: a broken store must not lock everyone out.
  result::Result<Hold> Check(const netaddr::Address& client, std::string_view account,
                             db::Wait wait) const;
  // After a refused password: one more for the address and the account name. May wait.
  void Refused(const netaddr::Address& client, std::string_view account) const;
  // After an accepted password: the address starts afresh. May wait.
  void Accepted(const netaddr::Address& client) const;

 private:
  std::uint32_t address_limit_;
  std::uint32_t account_limit_;
  std::shared_ptr<FailureCounts> counts_;
};

}  // namespace pixvale::auth
