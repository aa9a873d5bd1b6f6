#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/harness.h"

namespace pixvale::e2e {

// Absolute path of the pixvale-admin binary under test.
std::string AdminBinaryPath();

// What a run of pixvale-admin left.
struct AdminRun {
  ExitStatus status;
  std::string out;
  std::string err;
};
void PrintTo(const AdminRun& run, std::ostream* os);

// The two cookies' tokens of a successful login.
struct Tokens {
  std::string access;
  std::string refresh;
};

// The tokens of a login's reply; nullopt (with a test failure) unless it succeeded with both
// cookies.
std::optional<Tokens> LoginTokens(const std::optional<Reply>& reply, std::string_view user);

// The "did" claim (the device's UUID) of a token; empty when it has none.
std::string DeviceOf(const std::string& token);

// A running server and the admin tool pointed at its configuration directory.
class AdminTest : public ServerTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs pixvale-admin with `args`, `input` on its standard input (a file, so no terminal),
  // in the server's environment plus `extra`.
  AdminRun Admin(const std::vector<std::string>& args, std::string_view input = "",
                 const Env& extra = {});

  std::optional<Reply> Login(std::string_view user, std::string_view password,
                             std::string_view user_agent = "Firefox/115");
  // A login that must succeed; its tokens.
  std::optional<Tokens> LoginOk(std::string_view user, std::string_view password,
                                std::string_view user_agent = "Firefox/115");
  // A refresh on the server at `port` (this test's own when 0).
  std::optional<Reply> Refresh(const std::string& refresh_token, int port = 0);

  // Every row of users and devices, for comparing the file before and after a refused command.
  std::vector<Database::Row> Snapshot();

  std::unique_ptr<Process> server_;
  TempDir input_dir_;
  int runs_ = 0;
};

// A refresh refused as the token validation refuses: 401 "Invalid credentials." and both cookies
// cleared.
void ExpectRefreshRefused(const std::optional<Reply>& reply);
// A refresh that succeeded.
void ExpectRefreshes(const std::optional<Reply>& reply);

// The cookies that a refused refresh sets.
inline constexpr const char* kClearAccessCookie =
    "AccessToken=; Expires=Thu, 01 Jan 1970 00:00:00 GMT";
inline constexpr const char* kClearRefreshCookie =
    "RefreshToken=; Expires=Thu, 01 Jan 1970 00:00:00 GMT";

}  // namespace pixvale::e2e
