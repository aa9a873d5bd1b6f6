/*
 * Pairs each pool with its dialect, which is built first because moving the shared pointer leaves
 * it null.
 */
#include "internal/db/engine.h"

#include <utility>

namespace pixvale::db {

Engine::Engine(std::shared_ptr<sqlite::Database> database) : dialect_(NewSQLiteDialect(*database)) {
  pool_ = std::move(database);
}

Engine::Engine(std::shared_ptr<postgres::Database> database)
    : dialect_(NewPostgresDialect(*database)) {
  pool_ = std::move(database);
}

Engine::~Engine() = default;

}  // namespace pixvale::db
