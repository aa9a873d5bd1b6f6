#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "internal/auth/auth.h"
#include "internal/config/config.h"
#include "internal/db/db.h"
#include "internal/models/models.h"
#include "internal/session/session.h"
#include "pkg/tempdir/tempdir.h"

namespace pixvale::auth {

// A password check the AuthManager made, in the order made.
struct Verification {
  std::string password;
  std::string hash;
};

// A real database in a temporary directory and an AuthManager whose clock the test sets and
// whose password checks (real bcrypt ones) it records. For tests on one thread.
class AuthFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Stores a "Local" account (or of `auth_type`) with `password` hashed by the database.
  models::User AddUser(const std::string& username, const std::string& email,
                       const std::string& password, const std::string& auth_type = "");
  models::Device AddDevice(const models::User& owner, const std::string& type);
  // Runs one statement on a second connection to the same file.
  void RawExec(const std::string& sql);
  // Counts the statement trace's mentions of `text` since SetUp.
  int TraceCount(const std::string& text) const;

  void SetNow(std::int64_t seconds, int millis = 0);

  std::optional<tempdir::TempDir> temp_;
  std::filesystem::path dir_;
  std::shared_ptr<config::Config> config_;
  std::shared_ptr<db::DBManager> db_;
  std::unique_ptr<AuthManager> auth_;
  std::chrono::system_clock::time_point now_{};
  std::vector<Verification> verifications_;

 private:
  int trace_fd_ = -1;
  int previous_trace_fd_ = -1;
};

}  // namespace pixvale::auth
