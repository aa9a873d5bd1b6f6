#pragma once

// The database engines a server under test can keep its records in, and fixtures that run the
// same test on each.

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/admin_harness.h"
#include "tests/e2e/harness.h"
#include "tests/support/pgbouncer.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/postgres_reader.h"

namespace pixvale::e2e {

// kPgBouncer: PostgreSQL through a PgBouncer in transaction mode (DATABASE_POOLER=transaction).
enum class Engine { kSQLite, kPostgreSQL, kPgBouncer };
// "SQLite", "PostgreSQL" or "PgBouncer".
std::string EngineName(Engine engine);
void PrintTo(Engine engine, std::ostream* os);

// The database of one test, outside the server: its DATABASE_* variables and plain statements
// on it (every value read as text).
class Store {
 public:
  virtual ~Store() = default;
  virtual Env ServerEnv() const = 0;
  // Rows of a query; nullopt (with a test failure) when the statement fails.
  virtual std::optional<std::vector<Database::Row>> Query(const std::string& sql) = 0;
  virtual bool Exec(const std::string& sql) = 0;
};

// A new, empty database on the cluster of scripts/with-postgres, dropped with the object. Its
// statements go through libpq itself, one session each, so that they outlive a restart of the
// cluster and owe nothing to the server's own driver.
class PostgresStore : public Store {
 public:
  // nullptr (with a test failure) outside scripts/with-postgres or when the cluster refuses.
  static std::unique_ptr<PostgresStore> Make();
  ~PostgresStore() override;

  Env ServerEnv() const override;
  std::optional<std::vector<Database::Row>> Query(const std::string& sql) override;
  bool Exec(const std::string& sql) override;

  const tests::TestServer& cluster() const { return cluster_; }
  const postgres::ConnectionSettings& settings() const { return settings_; }

 private:
  PostgresStore(tests::TestServer cluster, std::string name);
  // A session of its own for one statement; nullptr (with a test failure) when refused.
  std::unique_ptr<tests::PostgresReader> Session() const;

  tests::TestServer cluster_;
  std::string name_;
  postgres::ConnectionSettings settings_;
};

// A PostgresStore that the server reaches through a PgBouncer in transaction mode, one for the
// whole test program in front of the cluster of scripts/with-postgres. The test's own statements
// go to the server directly.
class PooledStore : public Store {
 public:
  // nullptr (with a test failure) when the store or PgBouncer cannot be had.
  static std::unique_ptr<PooledStore> Make();

  Env ServerEnv() const override;
  std::optional<std::vector<Database::Row>> Query(const std::string& sql) override {
    return store_->Query(sql);
  }
  bool Exec(const std::string& sql) override { return store_->Exec(sql); }

 private:
  PooledStore(std::unique_ptr<PostgresStore> store, const tests::PgBouncer* bouncer)
      : store_(std::move(store)), bouncer_(bouncer) {}

  std::unique_ptr<PostgresStore> store_;
  const tests::PgBouncer* bouncer_;
};

// How many entries of `level` name the database server and the database of `store_env` (a
// Store's ServerEnv()).
size_t EntriesNamingTheDatabase(const Process& process, std::string_view level,
                                const Env& store_env);

// The SQLite file at sqlite_path, or a PostgreSQL store.
std::unique_ptr<Store> MakeStore(Engine engine, const std::string& sqlite_path);

// AdminTest on the engine that engine() names: the server and pixvale-admin share a store of
// this test's own.
class EngineTest : public AdminTest {
 protected:
  virtual Engine engine() const = 0;
  void SetUp() override;
  Env BaseEnv() const override;
  // Rows of a query on the store; empty (with a test failure) when it fails.
  std::vector<Database::Row> Rows(const std::string& sql);
  size_t DeviceCount() { return Rows("SELECT uuid FROM devices").size(); }
  std::string AdminUuid();

  // A login with these headers on the server at `port` (this test's own when 0).
  std::optional<Reply> PostLogin(std::string_view user, std::string_view password,
                                 const std::vector<Header>& headers, int port = 0);
  // A GET of a gated route with this access token.
  std::optional<Reply> Gate(const std::string& access_token, int port = 0);
  // A login as admin that must succeed; the tokens of its cookies.
  std::optional<Tokens> LoginAdmin(const std::vector<Header>& headers = {}, int port = 0);

  std::unique_ptr<Store> store_;
};

// A test whose parameter is the engine.
class OnEngine : public EngineTest, public ::testing::WithParamInterface<Engine> {
 protected:
  Engine engine() const override { return GetParam(); }
};
std::string EngineParamName(const ::testing::TestParamInfo<Engine>& info);

// A table of cases on an engine; Case has a `name`.
template <typename Case>
class CaseOnEngine : public EngineTest,
                     public ::testing::WithParamInterface<std::tuple<Engine, Case>> {
 protected:
  Engine engine() const override { return std::get<0>(this->GetParam()); }
  const Case& Param() const { return std::get<1>(this->GetParam()); }
};
template <typename Case>
std::string CaseParamName(const ::testing::TestParamInfo<std::tuple<Engine, Case>>& info) {
  return std::get<1>(info.param).name;
}

}  // namespace pixvale::e2e
