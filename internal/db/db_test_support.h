#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <source_location>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "internal/config/config.h"
#include "internal/db/admin_database.h"
#include "internal/db/db.h"
#include "internal/db/engine.h"
#include "pkg/log/capture.h"
#include "pkg/postgres/postgres.h"
#include "pkg/sql/trace.h"
#include "pkg/sqlite/sqlite.h"
#include "pkg/tempdir/tempdir.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/result_matchers.h"

namespace pixvale::db::testing_support {

// The engine the tests of this program run on: each test program links the one definition of
// its engine (db_test_support_sqlite.cc or db_test_support_postgres.cc), so that the same test code
// serves both.
config::DatabaseType TestEngine();

// The error text with which the engine refuses a row repeating a unique column of a table.
inline std::string UniqueViolation(std::string_view table, std::string_view column) {
  switch (TestEngine()) {
    case config::DatabaseType::kSQLite:
      return "UNIQUE constraint failed: " + std::string(table) + "." + std::string(column);
    case config::DatabaseType::kPostgreSQL:
      return "duplicate key value violates unique constraint \"" + std::string(table) + "_" +
             std::string(column) + "_key\"";
  }
  return {};
}

// A temporary configuration directory, the statement trace sent to a file in it, the log
// captured, a database of the test's own (the file in that directory, or a new PostgreSQL
// database dropped afterwards) and a raw connection pool on it for arranging rows.
class DBTest : public ::testing::Test {
 public:
  void SetUp() override {
    temp_.emplace("pixvale-db");
    ASSERT_FALSE(temp_->path().empty()) << temp_->why();
    dir_ = temp_->path();
    trace_path_ = dir_ / "trace.txt";
    trace_fd_ = ::open(trace_path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(trace_fd_, 0);
    previous_fd_ = sql::SetTraceFdForTest(trace_fd_);
    config_.ConfigPath = dir_.string();
    config_.AdminPassword = "admin-password";
    config_.DBType = TestEngine();
    switch (TestEngine()) {
      case config::DatabaseType::kSQLite:
        raw_ = std::make_shared<Engine>(sqlite::Database::Open((dir_ / "pixvale.db").string()));
        return;
      case config::DatabaseType::kPostgreSQL:
        SetUpPostgres();
        return;
    }
  }

  void SetUpPostgres() {
    result::Result<tests::TestServer> server = tests::TestServer::FromEnvironment();
    ASSERT_THAT(server, result::IsOk());
    server_.emplace(*server);
    result::Result<std::string> database = server_->CreateDatabase();
    ASSERT_THAT(database, result::IsOk());
    database_ = *database;
    const postgres::ConnectionSettings settings = server_->Superuser(database_);
    config_.DBHost = settings.host;
    config_.DBPort = settings.port;
    config_.DBUser = settings.user;
    config_.DBName = settings.database;
    config_.DBPassword = settings.password;
    raw_ = std::make_shared<Engine>(postgres::Database::Open(settings));
  }

  void TearDown() override {
    raw_.reset();
    if (server_ && !database_.empty()) {
      EXPECT_THAT(server_->DropDatabase(database_), result::IsOk());
    }
    sql::SetTraceFdForTest(previous_fd_);
    ::close(trace_fd_);
  }

  std::shared_ptr<DBManager> Start() { return DBManager::NewMgr(config_); }

  // The operator's view of the fixture's database (which must exist: see Start).
  std::shared_ptr<AdminDatabase> Admin() {
    result::Result<std::shared_ptr<AdminDatabase>> admin = AdminDatabase::Attach(config_);
    EXPECT_THAT(admin, result::IsOk());
    return admin ? *admin : nullptr;
  }

  std::string Trace() const {
    std::ifstream in(trace_path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  void ClearTrace() {
    ASSERT_EQ(::ftruncate(trace_fd_, 0), 0);
    ::lseek(trace_fd_, 0, SEEK_SET);
  }

  void Exec(const std::string& sql, std::vector<sql::Param> params = {}) {
    result::Result<std::int64_t> done =
        raw_->pool().Exec(sql, params, std::source_location::current());
    ASSERT_THAT(done, result::IsOk()) << sql;
  }

  std::vector<sql::Row> Query(const std::string& sql, std::vector<sql::Param> params = {}) {
    result::Result<std::vector<sql::Row>> rows =
        raw_->pool().Query(sql, params, std::source_location::current());
    EXPECT_THAT(rows, result::IsOk()) << sql;
    return rows ? *rows : std::vector<sql::Row>{};
  }

  // Makes every insert into `table` fail with the error text `message` (plain words).
  void RefuseInserts(const std::string& table, const std::string& message) {
    switch (TestEngine()) {
      case config::DatabaseType::kSQLite:
        Exec("CREATE TRIGGER refuse BEFORE INSERT ON " + table + " BEGIN SELECT RAISE(ABORT, '" +
             message + "'); END");
        return;
      case config::DatabaseType::kPostgreSQL:
        break;
    }
    Exec("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION '" +
         message + "'; END$$");
    Exec("CREATE TRIGGER refuse BEFORE INSERT ON " + table +
         " FOR EACH ROW EXECUTE FUNCTION refuse()");
  }

  std::int64_t Count(const std::string& sql) {
    std::vector<sql::Row> rows = Query(sql);
    return rows.empty() ? -1 : rows.front().Int(0);
  }

  std::optional<tempdir::TempDir> temp_;
  std::filesystem::path dir_;
  std::filesystem::path trace_path_;
  int trace_fd_ = -1;
  int previous_fd_ = -1;
  config::Config config_;
  std::optional<tests::TestServer> server_;  // PostgreSQL only
  std::string database_;                     // PostgreSQL only
  std::shared_ptr<Engine> raw_;
  log::CaptureForTest capture_;
};

// The query for the account with this username, as the tests look accounts up.
inline models::User UserNamed(std::string username) {
  models::User query;
  query.Username = std::move(username);
  return query;
}

}  // namespace pixvale::db::testing_support
