#include "internal/db/db_test_support.h"

namespace pixvale::db::testing_support {

EngineKind TestEngine() { return EngineKind::kPostgreSQL; }

}  // namespace pixvale::db::testing_support
