#pragma once

#include <memory>

#include "internal/db/dialect.h"
#include "pkg/postgres/postgres.h"
#include "pkg/sql/pool.h"
#include "pkg/sqlite/sqlite.h"

namespace pixvale::db {

// The database the manager talks to: the pool of connections of its engine and that engine's
// dialect, paired once here.
class Engine {
 public:
  // Implicit: an engine's pool is the engine.
  Engine(std::shared_ptr<sqlite::Database> database);
  Engine(std::shared_ptr<postgres::Database> database);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  sql::Pool& pool() const { return *pool_; }
  const Dialect& dialect() const { return *dialect_; }

 private:
  std::shared_ptr<sql::Pool> pool_;
  std::unique_ptr<Dialect> dialect_;
};

}  // namespace pixvale::db
