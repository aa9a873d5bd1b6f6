// The login, refresh, device and account API tests on PostgreSQL through PgBouncer in
// transaction mode.
#include "tests/e2e/account_api.h"
#include "tests/e2e/accounts.h"

namespace pixvale::e2e {

PIXVALE_ACCOUNT_TESTS_ON(PgBouncer, Engine::kPgBouncer);
PIXVALE_ACCOUNT_API_TESTS_ON(PgBouncer, Engine::kPgBouncer);

}  // namespace pixvale::e2e
