#pragma once

// The directory that "LDAP" accounts log in against: which entry a user name names, and whether
// a password binds as it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/config/ldap.h"
#include "pkg/ldap/ldap.h"
#include "pkg/result/result.h"

namespace pixvale::auth {

// Directory checks that may wait at once; the server gives its blocking pool as many threads
// more, so that a directory that stopped answering holds up no other request.
inline constexpr std::size_t kDirectoryWaiters = 8;

struct DirectoryEntry {
  std::string DN;
  // From the username attribute (LDAP_USERNAME_ATTRIBUTE) and `mail`; empty when the entry has
  // none, or only values unfit for an account (control characters).
  std::string Username;
  std::string Email;
};

// A login checked against the directory: the entry when exactly one matched, and the outcome.
struct DirectoryLogin {
  std::optional<DirectoryEntry> entry;
  // Ok when the password bound as the entry (and the entry is in the required group).
  // kNotFound: no entry matched; kInvalidArgument: several did; kUnauthenticated: the bind was
  // refused, or the entry is not in the required group; kUnavailable: the directory could not
  // be reached (the message names each URL and why); kInternal: it refused the search itself.
  result::Status outcome;
};

// A random password for the stored hash of an "LDAP" account, which nobody knows: the password
// that logs in lives in the directory. Fails only when the system has no randomness to give.
result::Result<std::string> UnknowablePassword();

class DirectoryAccounts {
 public:
  explicit DirectoryAccounts(config::LdapConfig config);

  // The one entry that `username` names. Errors as DirectoryLogin's, without kUnauthenticated.
  // Thread-safe; waits on the directory.
  result::Result<DirectoryEntry> Find(std::string_view username) const;

  // Searches for `username`, checks the required group, binds with `password`. Thread-safe;
  // waits on the directory, at most its time-out for each URL tried.
  DirectoryLogin Check(std::string_view username, std::string_view password) const;

  const config::LdapConfig& config() const { return config_; }

 private:
  struct Found {
    DirectoryEntry entry;
    std::vector<std::string> member_of;
  };
  // The search for `username` in `session`, the entry when exactly one matched.
  result::Result<Found> Search(ldap::Session& session, std::string_view username) const;
  result::Status CheckGroup(ldap::Session& session, const DirectoryEntry& entry,
                            const std::vector<std::string>& member_of) const;

  config::LdapConfig config_;
  mutable ldap::Directory directory_;
};

}  // namespace pixvale::auth
