/*
 * Makes TestEngine name PostgreSQL in the test program that links it.
 */
#include "internal/db/test_fixture.h"

namespace pixvale::db::testing_support {

config::DatabaseType TestEngine() { return config::DatabaseType::kPostgreSQL; }

}  // namespace pixvale::db::testing_support
