#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/api/api.h"
#include "internal/auth/auth.h"
#include "internal/config/config.h"
#include "internal/db/db.h"
#include "internal/session/session.h"
#include "pkg/httpserver/httpserver.h"
#include "pkg/log/capture.h"
#include "pkg/log/log.h"
#include "pkg/tempdir/tempdir.h"

namespace pixvale::api::testing_support {

inline constexpr char kAdminPassword[] = "admin-secret-pw";

// Names parameterised cases after their `name` member.
struct CaseName {
  template <typename T>
  std::string operator()(const ::testing::TestParamInfo<T>& case_info) const {
    return case_info.param.name;
  }
};

httpserver::Request MakeRequest(std::string method, std::string path,
                                std::vector<httpserver::Field> headers = {}, std::string body = {});

// Every Set-Cookie value of the reply, in order.
std::vector<std::string> SetCookies(const httpserver::Response& w);

// The token of a "Name=token; ..." Set-Cookie value.
std::string CookieValue(const std::string& set_cookie);

// A real database in a temporary directory, an AuthManager on a settable clock and the API
// with its routes registered.
class APIFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds a second AuthManager and API on the same database with another server secret.
  std::shared_ptr<API> MakeAPIWithSecret(const std::string& secret);

  httpserver::Response Serve(const httpserver::Request& r) const;
  httpserver::Response Serve(const API& api, const httpserver::Request& r) const;

  // A POST of the admin credentials to the login route with the given extra headers.
  httpserver::Response LoginAdmin(std::vector<httpserver::Field> headers = {}) const;

  models::User Admin() const;
  // An access token for arbitrary identities: the gate looks at nothing but its validity.
  std::string AccessToken() const;

  std::optional<tempdir::TempDir> temp_;
  std::filesystem::path dir_;
  std::chrono::system_clock::time_point now_;
  std::shared_ptr<config::Config> config_;
  std::shared_ptr<db::DBManager> db_;
  std::shared_ptr<session::SessionManager> session_;
  std::shared_ptr<auth::AuthManager> auth_;
  std::shared_ptr<API> api_;
};

}  // namespace pixvale::api::testing_support
