/*
 * Builds what the auth tests share: a SQLite database in a temporary directory, a statement trace
 * sent to a file there, and an AuthManager with a test clock and a recording verifier. SetUp makes
 * them in that order and TearDown undoes them in reverse. The helpers add rows through the
 * database manager, change them behind its back, or read the trace.
 */
#include "internal/auth/auth_test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "pkg/bcrypt/bcrypt.h"
#include "pkg/sql/trace.h"
#include "pkg/sqlite/sqlite.h"
#include "tests/support/result_matchers.h"

namespace pixvale::auth {
using ::pixvale::result::IsOk;

void AuthFixture::SetUp() {
  temp_.emplace("pixvale-auth");
  ASSERT_FALSE(temp_->path().empty()) << temp_->why();
  dir_ = temp_->path();
  trace_fd_ = ::open((dir_ / "trace.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(trace_fd_, 0);
  // The former descriptor is kept so that TearDown can give it back to whatever runs next in this
  // process.
  previous_trace_fd_ = sql::SetTraceFdForTest(trace_fd_);

  config_ = std::make_shared<config::Config>();
  config_->DBType = config::DatabaseType::kSQLite;
  config_->ConfigPath = dir_.string();
  config_->AdminPassword = "admin password";
  config_->JWTSecret = "a server secret for tests";
  db_ = db::DBManager::NewMgr(*config_);
  ASSERT_NE(db_, nullptr);
  // Both callbacks capture the fixture, so SetNow takes effect on an AuthManager that already
  // exists.
  auth_ = std::make_unique<AuthManager>(
      db_, config_, std::make_shared<session::SessionManager>(), [this] { return now_; },
      [this](std::string_view password, std::string_view hash) {
        // The views are copied because the record outlives the call they were passed to.
        verifications_.push_back({std::string(password), std::string(hash)});
        return bcrypt::Verify(password, hash);
      });
}

void AuthFixture::TearDown() {
  // The AuthManager shares ownership of the database, so both pointers must go before the database
  // can close, and that should happen while the trace descriptor is still open.
  auth_.reset();
  db_.reset();
  // GoogleTest calls TearDown even after a fatal failure in SetUp, so the descriptor may still be
  // -1.
  if (trace_fd_ >= 0) {
    sql::SetTraceFdForTest(previous_trace_fd_);
    ::close(trace_fd_);
  }
}

models::User AuthFixture::AddUser(const std::string& username, const std::string& email,
                                  const std::string& password, const std::string& auth_type) {
  models::User user;
  user.Username = username;
  user.Email = email;
  user.Password = password;
  user.AuthType = auth_type;
  auto created = db_->CreateUser(user);
  EXPECT_THAT(created, IsOk());
  return created ? *created : models::User{};
}

models::Device AuthFixture::AddDevice(const models::User& owner, const std::string& type) {
  models::Device device;
  device.User = owner;
  device.Name = "device of type " + type;
  device.Type = type;
  auto created = db_->CreateDevice(device);
  EXPECT_THAT(created, IsOk());
  return created ? *created : models::Device{};
}

void AuthFixture::RawExec(const std::string& sql) {
  auto database = sqlite::Database::Open((dir_ / "pixvale.db").string());
  // A failed ASSERT leaves this helper only; the calling test runs on.
  ASSERT_NE(database, nullptr);
  auto done = database->Exec(sql, {}, std::source_location::current());
  ASSERT_THAT(done, IsOk()) << sql;
}

int AuthFixture::TraceCount(const std::string& text) const {
  std::ifstream in(dir_ / "trace.txt", std::ios::binary);
  const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int count = 0;
  // The search resumes behind each match, so "aa" counts twice in "aaaa". `text` must not be
  // empty, or the position would not advance.
  for (std::size_t at = trace.find(text); at != std::string::npos;
       at = trace.find(text, at + text.size())) {
    ++count;
  }
  return count;
}

void AuthFixture::SetNow(std::int64_t seconds, int millis) {
  now_ = std::chrono::system_clock::time_point(std::chrono::seconds(seconds)) +
         std::chrono::milliseconds(millis);
}

}  // namespace pixvale::auth
