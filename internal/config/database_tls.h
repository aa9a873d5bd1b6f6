#pragma once

#include <string>

#include "internal/config/config.h"
#include "pkg/result/result.h"

namespace pixvale::config {

// The libpq sslmode for the configuration's PostgreSQL server: DATABASE_SSLMODE when set (one of
// libpq's values: disable, allow, prefer, require, verify-ca, verify-full). Unset, verify-full
// when DATABASE_HOST names a host over the network, so that the password never goes to a
// server whose certificate was not checked; empty (libpq's own default) for a socket
// directory and for loopback, which no one in between can reach. kInvalidArgument, naming the
// variable, for any other value.
result::Result<std::string> DatabaseSSLMode(const Config& config);

// True for a host that is this machine: "localhost", 127.0.0.0/8, ::1 and a socket directory.
bool IsLocalDatabaseHost(const std::string& host);

}  // namespace pixvale::config
