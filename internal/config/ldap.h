#pragma once

// The settings of directory accounts (LDAP_*), read by read_ldap.h.

#include <chrono>
#include <string>
#include <vector>

namespace pixvale::config {

struct LdapConfig {
  std::vector<std::string> URLs;
  bool StartTLS = false;
  std::string CAFile;
  std::string BindDN;
  std::string BindPassword;
  std::string BaseDN;
  // Holds kUserPlaceholder at least once.
  std::string UserFilter = "(uid={user})";
  std::chrono::milliseconds Timeout{5000};
  bool AutoCreate = false;
  std::string UsernameAttribute = "uid";
  std::string RequiredGroup;
};

inline constexpr const char* kUserPlaceholder = "{user}";

}  // namespace pixvale::config
