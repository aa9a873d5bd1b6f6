/*
 * Runs the admin tool as a child process beside a live server and turns what both answer into
 * values that tests can compare. SetUp starts the server, and Admin then runs the tool in the same
 * base environment, so both work on one database. Login and Refresh reach the server over HTTP,
 * while Snapshot reads the database file itself. The tokens flow from a login's cookies through
 * LoginTokens into Refresh or DeviceOf. TearDown stops a server that still runs and expects exit
 * status 0.
 */
#include "tests/e2e/admin_harness.h"

#include <fstream>
#include <regex>

#include "tests/e2e/api_forms.h"

#ifndef PIXVALE_ADMIN_BINARY
#define PIXVALE_ADMIN_BINARY ""
#endif

namespace pixvale::e2e {
namespace {

// Puts a backslash before quotes and backslashes, so a"b becomes "a\"b". Control characters are
// copied unchanged, and JSON does not allow them raw inside a string.
std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string AdminBinaryPath() { return PIXVALE_ADMIN_BINARY; }

void PrintTo(const AdminRun& run, std::ostream* os) {
  *os << "exit ";
  PrintTo(run.status, os);
  *os << "\nstdout:\n" << run.out << "stderr:\n" << run.err;
}

std::string DeviceOf(const std::string& token) {
  const size_t a = token.find('.');
  const size_t b = a == std::string::npos ? a : token.find('.', a + 1);
  // One test covers both missing dots, since b takes over npos from a. For "hh.ppp.s", a is 2 and
  // b is 6, and the payload is the 3 characters from index 3. The signature is not checked.
  if (b == std::string::npos) return {};
  std::optional<std::string> payload = Base64UrlDecode(token.substr(a + 1, b - a - 1));
  if (!payload) return {};
  std::smatch match;
  if (!std::regex_search(*payload, match, std::regex("\"did\":\"([0-9a-f-]{36})\""))) return {};
  return match[1];
}

void AdminTest::SetUp() {
  server_ = Start();
  ASSERT_NE(server_, nullptr);
}

void AdminTest::TearDown() {
  if (server_ && server_->Running()) {
    EXPECT_EQ(Stop(*server_), Exited(0)) << server_->Stderr();
  }
}

AdminRun AdminTest::Admin(const std::vector<std::string>& args, std::string_view input,
                          const Env& extra) {
  const std::string input_path = input_dir_.File("stdin-" + std::to_string(++runs_));
  {
    // The block closes the file, which flushes it, before the child opens it as its input.
    std::ofstream file(input_path, std::ios::binary);
    file << input;
  }
  Env env = BaseEnv();
  // Assigned after the base environment, so a name in both takes its value from `extra`.
  for (const auto& [key, value] : extra) env[key] = value;
  auto process = Process::SpawnProgram(AdminBinaryPath(), args, env, work_dir_.path(), input_path);
  if (!process) return {};
  std::optional<ExitStatus> status = process->Finish();
  if (!status) ADD_FAILURE() << "pixvale-admin did not end; stderr:\n" << process->Stderr();
  return AdminRun{status.value_or(ExitStatus{}), process->Stdout(), process->Stderr()};
}

std::optional<Reply> AdminTest::Login(std::string_view user, std::string_view password,
                                      std::string_view user_agent) {
  const std::string body =
      "{\"user\":" + JsonString(user) + ",\"password\":" + JsonString(password) + "}";
  return Exchange(
      port_, Request("POST", "/api/v1/Login", {{"User-Agent", std::string(user_agent)}}, body));
}

std::optional<Tokens> AdminTest::LoginOk(std::string_view user, std::string_view password,
                                         std::string_view user_agent) {
  return LoginTokens(Login(user, password, user_agent), user);
}

std::optional<Tokens> LoginTokens(const std::optional<Reply>& reply, std::string_view user) {
  if (!reply || reply->status != 200) {
    ADD_FAILURE() << "login of " << user << " failed: " << (reply ? reply->body : "no reply");
    return std::nullopt;
  }
  std::vector<std::string> cookies = reply->GetAll("Set-Cookie");
  if (cookies.size() != 2) {
    ADD_FAILURE() << "expected two cookies, got " << cookies.size();
    return std::nullopt;
  }
  // The cookies are taken by position: the access token's must come first.
  return Tokens{CookieValue(cookies[0], "AccessToken"), CookieValue(cookies[1], "RefreshToken")};
}

std::optional<Reply> AdminTest::Refresh(const std::string& refresh_token, int port) {
  return Exchange(port == 0 ? port_ : port, Request("POST", "/api/v1/RefreshLogin",
                                                    {{"Cookie", "RefreshToken=" + refresh_token}}));
}

void ExpectRefreshRefused(const std::optional<Reply>& reply) {
  ASSERT_TRUE(reply.has_value());
  ExpectEnvelope(*reply, 401, kInvalidCredentials);
  EXPECT_EQ(reply->GetAll("Set-Cookie"),
            (std::vector<std::string>{kClearAccessCookie, kClearRefreshCookie}));
}

void ExpectRefreshes(const std::optional<Reply>& reply) {
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200) << reply->body;
}

std::vector<Database::Row> AdminTest::Snapshot() {
  auto db = Database::Open(DbPath());
  if (!db) return {};
  std::vector<Database::Row> rows;
  // The fixed order makes two snapshots comparable with ==, and SELECT * brings in the refresh
  // keys, so a changed key shows as a difference.
  for (const char* sql :
       {"SELECT * FROM users ORDER BY uuid", "SELECT * FROM devices ORDER BY uuid"}) {
    auto part = db->Query(sql);
    if (part) rows.insert(rows.end(), part->begin(), part->end());
  }
  return rows;
}

}  // namespace pixvale::e2e
