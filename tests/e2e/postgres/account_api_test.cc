// The account API on PostgreSQL.
#include "tests/e2e/account_api.h"

namespace pixvale::e2e {

PIXVALE_ACCOUNT_API_TESTS_ON(PostgreSQL, Engine::kPostgreSQL);

}  // namespace pixvale::e2e
