#pragma once

// The variables of directory accounts: none of them matters unless LDAP_URL is set.

#include <optional>

#include "internal/config/ldap.h"
#include "internal/config/secret_files.h"
#include "pkg/result/result.h"

namespace pixvale::config {

// nullopt when LDAP_URL is absent or empty; the settings otherwise, the bind password from
// LDAP_BIND_PASSWORD_FILE when that is set. kInvalidArgument naming the variable for a bad URL,
// a filter without {user}, a bad time-out or switch, or LDAP_START_TLS with an ldaps:// URL;
// secret file problems as ReadSecretFile's.
result::Result<std::optional<LdapConfig>> ReadLdap(const EnvLookup& lookup,
                                                   const FileReader& read_file);

}  // namespace pixvale::config
