#include "internal/db/db_test_support.h"

namespace pixvale::db::testing_support {

EngineKind TestEngine() { return EngineKind::kSQLite; }

}  // namespace pixvale::db::testing_support
