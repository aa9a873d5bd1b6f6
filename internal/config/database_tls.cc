#include "internal/config/database_tls.h"

#include <arpa/inet.h>

#include <array>
#include <string_view>

namespace pixvale::config {

bool IsLocalDatabaseHost(const std::string& host) {
  // libpq takes a host that starts with a slash for a socket directory; empty means its own.
  if (host.empty() || host.front() == '/' || host == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6) != 0;
  return false;
}

result::Result<std::string> DatabaseSSLMode(const Config& config) {
  if (config.DBSSLMode.empty()) {
    // Of several hosts, one over the network is enough to need the certificate checked.
    std::string_view hosts = config.DBHost;
    while (true) {
      const std::size_t comma = hosts.find(',');
      std::string_view host = hosts.substr(0, comma);
      while (!host.empty() && host.front() == ' ') host.remove_prefix(1);
      while (!host.empty() && host.back() == ' ') host.remove_suffix(1);
      if (!IsLocalDatabaseHost(std::string(host))) return std::string("verify-full");
      if (comma == std::string_view::npos) return std::string();
      hosts.remove_prefix(comma + 1);
    }
  }
  constexpr std::array<std::string_view, 6> kModes = {"disable", "allow",     "prefer",
                                                      "require", "verify-ca", "verify-full"};
  for (std::string_view mode : kModes) {
    if (config.DBSSLMode == mode) return config.DBSSLMode;
  }
  return result::Error{result::Errc::kInvalidArgument,
                       "DATABASE_SSLMODE must be one of disable, allow, prefer, require, "
                       "verify-ca, verify-full"};
}

}  // namespace pixvale::config
