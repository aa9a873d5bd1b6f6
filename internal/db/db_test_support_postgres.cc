/*
 * Reports PostgreSQL as the engine; a binary links one TestEngine definition.
 */
#include "internal/db/db_test_support.h"

namespace pixvale::db::testing_support {

config::DatabaseType TestEngine() { return config::DatabaseType::kPostgreSQL; }

}  // namespace pixvale::db::testing_support
