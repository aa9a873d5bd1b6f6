/*
 * Makes TestEngine name SQLite; a program links one such definition.
 */
#include "internal/db/test_fixture.h"

namespace pixvale::db::testing_support {

config::DatabaseType TestEngine() { return config::DatabaseType::kSQLite; }

}  // namespace pixvale::db::testing_support
