#include "internal/db/test_fixture.h"

namespace pixvale::db::testing_support {

EngineKind TestEngine() { return EngineKind::kSQLite; }

}  // namespace pixvale::db::testing_support
