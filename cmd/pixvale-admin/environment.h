#pragma once

#include <memory>

#include "internal/config/config.h"
#include "internal/config/ldap.h"
#include "internal/db/admin_database.h"
#include "pkg/cli/cli.h"
#include "pkg/result/result.h"

namespace pixvale::admin {

// The server's configuration: the process environment, overridden by the file of --env-file
// when given, read as the server reads its variables. Fails when the file cannot be read.
result::Result<config::Config> ReadConfiguration(const cli::Context& context);

// The directory settings of the same environment, the bind password file read. Fails as
// config::ReadLdap, or when LDAP_URL is not set.
result::Result<config::LdapConfig> ReadLdapConfiguration(const cli::Context& context);

// The database the server's configuration names. Fails as ReadConfiguration, or when the
// database type is not supported or the database file does not exist.
result::Result<std::shared_ptr<db::AdminDatabase>> OpenDatabase(const cli::Context& context);

}  // namespace pixvale::admin
