/*
 * Lets tests call the API in-process: MakeRequest builds a request by hand, Serve passes it to the
 * router and returns the reply, and the cookie helpers take tokens out of that reply. SetUp builds
 * the parts in dependency order, from temporary directory and config through database and session
 * manager to AuthManager and API. Tests steer time by changing now_, which the AuthManagers read
 * through a callback.
 */
#include "internal/api/api_test_support.h"

#include <stdlib.h>

#include <utility>

#include "pkg/uuid/uuid.h"
#include "tests/support/result_matchers.h"

namespace pixvale::api::testing_support {
using ::pixvale::result::IsOk;

httpserver::Request MakeRequest(std::string method, std::string path,
                                std::vector<httpserver::Field> headers, std::string body) {
  httpserver::Request r;
  r.set_method(std::move(method));
  // The path is copied here because the next line moves it away; in the other order the target
  // would be set from a moved-from string.
  r.set_target(path);
  r.set_path(std::move(path));
  r.set_remote_address("127.0.0.1");
  for (httpserver::Field& field : headers)
    r.AddHeader(std::move(field.name), std::move(field.value));
  r.set_body(std::move(body));
  return r;
}

std::vector<std::string> SetCookies(const httpserver::Response& w) {
  std::vector<std::string> values;
  for (std::string_view value : w.Headers("Set-Cookie")) values.emplace_back(value);
  return values;
}

std::string CookieValue(const std::string& set_cookie) {
  const std::size_t equals = set_cookie.find('=');
  // For "A=b; HttpOnly" the equals sign is at 1 and the semicolon at 3, so one character from
  // index 2 is taken: "b". Without a semicolon the rest of the string is the value.
  const std::size_t semicolon = set_cookie.find(';');
  if (equals == std::string::npos) return {};
  return set_cookie.substr(
      equals + 1, semicolon == std::string::npos ? std::string::npos : semicolon - equals - 1);
}

void APIFixture::SetUp() {
  temp_.emplace("pixvale-api");
  // A fatal failure in SetUp makes GoogleTest skip the test body, so tests don't run without a
  // directory.
  ASSERT_FALSE(temp_->path().empty()) << temp_->why();
  dir_ = temp_->path();

  now_ = std::chrono::sys_days{std::chrono::year{2024} / 3 / 1} + std::chrono::hours{12};
  config_ = std::make_shared<config::Config>();
  config_->DBType = config::DatabaseType::kSQLite;
  config_->DBName = "pixvale";
  config_->ConfigPath = dir_.string();
  config_->DataPath = dir_.string();
  config_->JWTSecret = "test-server-secret";
  config_->ListenPort = "0";
  config_->AdminPassword = kAdminPassword;

  db_ = db::DBManager::NewMgr(*config_);
  ASSERT_NE(db_, nullptr);
  session_ = std::make_shared<session::SessionManager>();
  // The lambda captures the fixture, not a copy of now_, so moving now_ forward takes effect on a
  // manager that already exists.
  auth_ = std::make_shared<auth::AuthManager>(db_, config_, session_, [this] { return now_; });
  api_ = std::make_shared<API>(std::make_shared<httpserver::Router>(), auth_, db_);
  api_->registerRoutes();
}

void APIFixture::TearDown() {
  // Users go before what they use. The temporary directory is the first member declared, hence
  // destroyed last, after the database is released.
  api_.reset();
  auth_.reset();
  db_.reset();
}

std::shared_ptr<API> APIFixture::MakeAPIWithSecret(const std::string& secret) {
  // Works on a copy of the config, so the first API keeps its own secret. Database and sessions
  // are shared, so a device created through one API can be found by the other.
  auto config = std::make_shared<config::Config>(*config_);
  config->JWTSecret = secret;
  auto auth = std::make_shared<auth::AuthManager>(db_, config, session_, [this] { return now_; });
  auto api = std::make_shared<API>(std::make_shared<httpserver::Router>(), auth, db_);
  api->registerRoutes();
  return api;
}

httpserver::Response APIFixture::Serve(const httpserver::Request& r) const {
  return Serve(*api_, r);
}

httpserver::Response APIFixture::Serve(const API& api, const httpserver::Request& r) const {
  httpserver::Response w;
  api.Router->Serve(w, r);
  return w;
}

httpserver::Response APIFixture::LoginAdmin(std::vector<httpserver::Field> headers) const {
  return Serve(
      MakeRequest("POST", "/api/v1/Login", std::move(headers),
                  std::string(R"({"user":"admin","password":")") + kAdminPassword + "\"}"));
}

models::User APIFixture::Admin() const {
  models::User query;
  query.Username = "admin";
  result::Result<models::User> admin = db_->User(query);
  // ASSERT macros need a void function, so a failure is recorded here and an empty user returned.
  EXPECT_THAT(admin, IsOk());
  return admin ? *admin : models::User{};
}

std::string APIFixture::AccessToken() const {
  models::User user;
  models::Device device;
  user.UUID = *uuid::NewRandom();
  device.UUID = *uuid::NewRandom();
  result::Result<std::string> token = auth_->CreateJWTAccessToken(user, device);
  EXPECT_THAT(token, IsOk());
  return token ? *token : std::string{};
}

}  // namespace pixvale::api::testing_support
