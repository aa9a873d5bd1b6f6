#pragma once

#include "internal/config/oidc_settings.h"
#include "internal/config/secret_files.h"
#include "pkg/result/result.h"

namespace pixvale::config {

// The OIDC_* variables, OIDC_CLIENT_SECRET possibly from OIDC_CLIENT_SECRET_FILE; lists are
// comma-separated with blanks around items dropped. With OIDC_ISSUER_URL set: kInvalidArgument
// when it or OIDC_REDIRECT_URL is no https URL (http on a loopback address for the latter),
// OIDC_CLIENT_ID is missing, OIDC_AUTO_REGISTER is neither "on" nor "off", or OIDC_SCOPES lacks
// "openid"; the secret file's failures as ReadSecretFile's. Without it every other variable is
// ignored.
result::Result<OidcConfig> ReadOidc(const EnvLookup& lookup, const FileReader& read_file);

}  // namespace pixvale::config
