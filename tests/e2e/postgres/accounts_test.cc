// The login, refresh and device tests on PostgreSQL.
#include "tests/e2e/accounts.h"

namespace pixvale::e2e {

PIXVALE_ACCOUNT_TESTS_ON(PostgreSQL, Engine::kPostgreSQL);

}  // namespace pixvale::e2e
