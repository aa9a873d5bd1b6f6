#pragma once

// One libldap handle, used by one thread at a time. Only pkg/ldap includes this header.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/ldap/internal/libldap.h"
#include "pkg/ldap/ldap.h"
#include "pkg/result/result.h"

namespace pixvale::ldap {

using Deadline = std::chrono::steady_clock::time_point;

class Connection {
 public:
  // A handle for `url` with the TLS settings of `options` (StartTLS done when asked for),
  // bound as the search account. kUnavailable with the reason when any step fails or the
  // deadline passes.
  static result::Result<std::unique_ptr<Connection>> Open(const Libldap& lib, std::size_t url_index,
                                                          const Options& options,
                                                          Deadline deadline);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A simple bind. kUnauthenticated when the directory refuses the credentials; kUnavailable
  // when it cannot be reached in time; kInternal otherwise.
  result::Status Bind(std::string_view dn, std::string_view password, Deadline deadline);
  // As Session::Search.
  result::Result<std::vector<Entry>> Search(const Query& query, Deadline deadline);

  std::size_t url_index() const { return url_index_; }
  // False after a bind as another account, until the search account binds again.
  bool bound_as_search_account = false;

 private:
  Connection(const Libldap& lib, LDAP* handle, std::size_t url_index)
      : lib_(lib), handle_(handle), url_index_(url_index) {}

  // The time left until `deadline` as the handle's network and call time-outs; kUnavailable
  // when none is left.
  result::Status ApplyTimeLeft(Deadline deadline);
  // The error for result code `code` of `operation`, with the directory's own diagnostic.
  result::Error Failure(std::string_view operation, int code) const;

  const Libldap& lib_;
  LDAP* handle_;
  std::size_t url_index_;
};

}  // namespace pixvale::ldap
