/*
 * Gives each test a fresh directory that holds its SQLite database file and its statement trace.
 * Start() opens a manager from `config_`, while Exec, Query and Count reach the same file through
 * `raw_`, so a test can arrange rows behind the manager's back and check what it committed. SetUp
 * redirects the trace and TearDown puts the former target back.
 */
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
#include <vector>

#include <gtest/gtest.h>

#include "internal/config/config.h"
#include "internal/db/db.h"
#include "pkg/log/capture.h"
#include "pkg/result/matchers.h"
#include "pkg/sqlite/sqlite.h"
#include "pkg/tempdir/tempdir.h"

namespace pixvale::db::testing_support {

// A temporary configuration directory, the statement trace sent to a file in it, the log
// captured, and a raw connection pool on the same database file for arranging rows.
class DBTest : public ::testing::Test {
 public:
  void SetUp() override {
    temp_.emplace("pixvale-db");
    ASSERT_FALSE(temp_->path().empty()) << temp_->why();
    dir_ = temp_->path();
    trace_path_ = dir_ / "trace.txt";
    trace_fd_ = ::open(trace_path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(trace_fd_, 0);
    previous_fd_ = sqlite::SetTraceFdForTest(trace_fd_);
    config_.DBType = "SQLite";
    config_.ConfigPath = dir_.string();
    config_.AdminPassword = "admin-password";
    // The name must equal kDatabaseFile, or this pool and the manager would work on different
    // files.
    raw_ = sqlite::Database::Open((dir_ / "pixvale.db").string());
  }

  void TearDown() override {
    raw_.reset();
    // Put back before the close, so that the trace does not point at a closed descriptor.
    sqlite::SetTraceFdForTest(previous_fd_);
    ::close(trace_fd_);
  }

  // Changes a test makes to `config_` must come before this call.
  std::shared_ptr<DBManager> Start() { return DBManager::NewMgr(config_); }

  std::string Trace() const {
    std::ifstream in(trace_path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  void ClearTrace() {
    // Truncating does not move the write position; without the seek, the next write would leave a
    // gap of zero bytes before it.
    ASSERT_EQ(::ftruncate(trace_fd_, 0), 0);
    ::lseek(trace_fd_, 0, SEEK_SET);
  }

  void Exec(const std::string& sql, std::vector<sqlite::Param> params = {}) {
    result::Result<std::int64_t> done = raw_->Exec(sql, params, std::source_location::current());
    // ASSERT leaves only this helper, so the test's body runs on after a failure.
    ASSERT_THAT(done, result::IsOk()) << sql;
  }

  std::vector<sqlite::Row> Query(const std::string& sql, std::vector<sqlite::Param> params = {}) {
    result::Result<std::vector<sqlite::Row>> rows =
        raw_->Query(sql, params, std::source_location::current());
    EXPECT_THAT(rows, result::IsOk()) << sql;
    return rows ? *rows : std::vector<sqlite::Row>{};
  }

  std::int64_t Count(const std::string& sql) {
    std::vector<sqlite::Row> rows = Query(sql);
    // No count is -1, so a failed query cannot pass for an empty table.
    return rows.empty() ? -1 : rows.front().Int(0);
  }

  std::optional<tempdir::TempDir> temp_;
  std::filesystem::path dir_;
  std::filesystem::path trace_path_;
  int trace_fd_ = -1;
  int previous_fd_ = -1;
  config::Config config_;
  std::shared_ptr<sqlite::Database> raw_;
  log::CaptureForTest capture_;
};

}  // namespace pixvale::db::testing_support
