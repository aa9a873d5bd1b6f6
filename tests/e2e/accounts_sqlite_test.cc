// The login, refresh and device tests on SQLite, the default engine.
#include "tests/e2e/accounts.h"

namespace pixvale::e2e {

PIXVALE_ACCOUNT_TESTS_ON(SQLite, Engine::kSQLite);

}  // namespace pixvale::e2e
