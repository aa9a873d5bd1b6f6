// Secrets read from the files that the `_FILE` variables name.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace pixvale::e2e {
namespace {

// Writes secrets to files in a directory of its own, points the server's `_FILE` variables at them
// and checks what the server makes of them. One test starts a server and logs in, then recomputes
// the access token's HMAC to show which key signed it. The parameterized tests run `serve` to its
// end with settings it must refuse, and read its exit status, log and output.
class SecretFilesTest : public ServerTest {
 protected:
  std::string WriteSecret(const std::string& name, const std::string& content) {
    const std::string path = secrets_.File(name);
    // Binary mode keeps the content byte for byte, and the temporary stream closes the file at the
    // end of this statement, before a server can read it.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // The access token's signature, checked against `key`.
  static bool AccessTokenSignedWith(const Reply& login, const std::string& key) {
    for (const std::string& cookie : login.GetAll("Set-Cookie")) {
      if (cookie.rfind("AccessToken=", 0) != 0) continue;
      // 12 is the length of "AccessToken=". In "AccessToken=a.b.c; Path=/" the semicolon is at 17,
      // so 5 characters are taken: "a.b.c". Without a semicolon the count is huge and substr stops
      // at the end.
      const std::string token = cookie.substr(12, cookie.find(';') - 12);
      const size_t last_dot = token.rfind('.');
      if (last_dot == std::string::npos) return false;
      // The signature covers all that precedes the last dot: for "a.b.c", "c" is decoded and
      // compared with the HMAC of "a.b".
      return Base64UrlDecode(token.substr(last_dot + 1)) ==
             HmacSha256(key, token.substr(0, last_dot));
    }
    return false;
  }

  TempDir secrets_;
};

TEST_F(SecretFilesTest, ServesWithSecretsFromFilesLessTheirLineFeed) {
  Env env = BaseEnv();
  // The direct variables must go, since a variable set both ways is refused, as the cases below
  // show.
  env.erase("JWT_SECRET");
  env.erase("ADMIN_PASSWORD");
  env["JWT_SECRET_FILE"] = WriteSecret("jwt", std::string(kSecret) + "\n");
  env["ADMIN_PASSWORD_FILE"] = WriteSecret("admin", std::string(kAdminPassword) + "\n");
  env["DATABASE_PASSWORD_FILE"] = WriteSecret("db", "unused\n");
  auto server = Start(env);
  ASSERT_NE(server, nullptr);
  const std::string body =
      std::string("{\"user\":\"admin\",\"password\":\"") + kAdminPassword + "\"}";
  auto reply = Exchange(port_, Request("POST", "/api/v1/Login", {}, body));
  ASSERT_TRUE(reply.has_value());
  // The login sends the password without a line feed, so 200 means that the one in the file was
  // dropped; the signature check shows the same for the JWT secret.
  EXPECT_EQ(reply->status, 200) << reply->body;
  EXPECT_TRUE(AccessTokenSignedWith(*reply, kSecret));
  EXPECT_EQ(Stop(*server), Exited(0));
}

struct FileRefusal {
  std::string name;
  std::string variable;
  bool also_direct;  // the variable itself is set too
  std::string file;  // what the `_FILE` variable names: "readable", "directory" or "missing"
};

void PrintTo(const FileRefusal& c, std::ostream* os) { *os << c.name; }

// Derives from SecretFilesTest for WriteSecret and secrets_.
class SecretFileRefusalTest : public SecretFilesTest,
                              public ::testing::WithParamInterface<FileRefusal> {};

TEST_P(SecretFileRefusalTest, EndsWithFatalEntryNamingTheVariableNotItsValue) {
  const FileRefusal& c = GetParam();
  // The two values differ, so the output can be searched for each.
  const std::string file_value = "value-from-the-file";
  const std::string direct_value = "value-from-the-variable";
  Env env = BaseEnv();
  if (c.also_direct) {
    env[c.variable] = direct_value;
  } else {
    // Leaves the file as the only source, so that a value from BaseEnv cannot turn this into a
    // case of both being set.
    env.erase(c.variable);
  }
  if (c.file == "readable") {
    env[c.variable + "_FILE"] = WriteSecret("s", file_value + "\n");
  } else if (c.file == "directory") {
    env[c.variable + "_FILE"] = secrets_.path();  // opening works, reading fails
  } else {
    env[c.variable + "_FILE"] = secrets_.File("absent");
  }
  auto process = RunToEnd({"serve"}, env);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(process->Finish(), Exited(1));
  auto entries = process->LogEntries();
  ASSERT_FALSE(entries.empty()) << process->Stderr();
  // The fatal entry must be the last one: nothing is logged after the refusal.
  EXPECT_EQ(entries.back().level, "fatal") << process->Stderr();
  EXPECT_NE(entries.back().msg.find(c.variable + "_FILE"), std::string::npos) << entries.back().msg;
  const std::string all = process->Stderr() + process->Stdout();
  EXPECT_EQ(all.find(file_value), std::string::npos) << all;
  EXPECT_EQ(all.find(direct_value), std::string::npos) << all;
  // The refusal comes before the server creates its database file.
  EXPECT_FALSE(FileExists(DbPath()));
}

// In the "Both" cases the file is readable, which leaves the double setting as the reason to
// refuse; the others fail on the file alone.
INSTANTIATE_TEST_SUITE_P(
    Configuration, SecretFileRefusalTest,
    ::testing::Values(FileRefusal{"JwtBoth", "JWT_SECRET", true, "readable"},
                      FileRefusal{"AdminBoth", "ADMIN_PASSWORD", true, "readable"},
                      FileRefusal{"DatabaseBoth", "DATABASE_PASSWORD", true, "readable"},
                      FileRefusal{"JwtDirectory", "JWT_SECRET", false, "directory"},
                      FileRefusal{"AdminMissing", "ADMIN_PASSWORD", false, "missing"},
                      FileRefusal{"DatabaseDirectory", "DATABASE_PASSWORD", false, "directory"},
                      FileRefusal{"JwtMissing", "JWT_SECRET", false, "missing"}),
    [](const ::testing::TestParamInfo<FileRefusal>& p) { return p.param.name; });

}  // namespace
}  // namespace pixvale::e2e
