/*
 * Feeds made-up variables to Read and compares the resulting fields, without touching the process
 * environment. The tests pin down that absent and empty variables differ, that plain text is
 * neither trimmed nor case-folded, and how the account variables are read. WarnIfWeak is tested
 * apart from Read, on a Config filled by hand and with the log captured.
 */
#include "internal/config/config.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/config/fake_env.h"
#include "pkg/log/capture.h"

namespace pixvale::config {
namespace {

using testing_support::FakeEnv;
using testing_support::Vars;

TEST(ConfigTest, DefaultsWhenOnlySecretIsSet) {
  Config c = Read(FakeEnv({{"JWT_SECRET", "s3cret"}}));
  EXPECT_EQ(c.DBType, DatabaseType::kSQLite);
  EXPECT_EQ(c.DBName, "pixvale");
  EXPECT_EQ(c.DBPassword, "");
  EXPECT_EQ(c.DBHost, "localhost");
  EXPECT_EQ(c.DBPort, "5432");
  EXPECT_EQ(c.DBUser, "pixvale");
  EXPECT_EQ(c.DBPooler, "");
  EXPECT_EQ(c.DataPath, "/data");
  EXPECT_EQ(c.ConfigPath, "/config");
  EXPECT_EQ(c.JWTSecret, "s3cret");
  EXPECT_EQ(c.ListenPort, "8484");
  EXPECT_EQ(c.AdminPassword, "");
  EXPECT_EQ(c.OpsListen, "");
}

// DATABASE_TYPE shows the difference best: set but empty, it reaches ParseDatabaseType as "" and
// gives nullopt, where leaving it out gives SQLite.
TEST(ConfigTest, PresentEmptyValueOverridesDefault) {
  Config c = Read(FakeEnv({{"LISTEN_PORT", ""}, {"CONFIG_PATH", ""}, {"DATABASE_TYPE", ""}}));
  EXPECT_EQ(c.ListenPort, "");
  EXPECT_EQ(c.ConfigPath, "");
  EXPECT_EQ(c.DBType, std::nullopt);
}

TEST(ConfigTest, ValuesAreTakenUnchanged) {
  // The spaces in " 8484" and " pw " must survive, since trimming a password would change it.
  Config c = Read(FakeEnv({{"LISTEN_PORT", " 8484"},
                           {"DATABASE_TYPE", "sqlite"},
                           {"ADMIN_PASSWORD", " pw "},
                           {"DATA_PATH", "/srv/photos/"},
                           {"DATABASE_NAME", "x"},
                           {"DATABASE_PASSWORD", "y"},
                           {"DATABASE_HOST", "/run/postgresql"},
                           {"DATABASE_PORT", "6543"},
                           {"DATABASE_USER", "photos"},
                           {"OPS_LISTEN", "127.0.0.1:9484"}}));
  EXPECT_EQ(c.ListenPort, " 8484");
  EXPECT_EQ(c.DBType, std::nullopt);  // names are exact
  EXPECT_EQ(c.AdminPassword, " pw ");
  EXPECT_EQ(c.DataPath, "/srv/photos/");
  EXPECT_EQ(c.DBName, "x");
  EXPECT_EQ(c.DBPassword, "y");
  EXPECT_EQ(c.DBHost, "/run/postgresql");
  EXPECT_EQ(c.DBPort, "6543");
  EXPECT_EQ(c.DBUser, "photos");
  EXPECT_EQ(c.OpsListen, "127.0.0.1:9484");
}

TEST(ConfigTest, SecretShorterThan32BytesWarnsOnce) {
  // The empty secret is the start's fatal entry, not a warning.
  for (const std::size_t length : {0UL, 1UL, 4UL, 31UL, 32UL, 64UL}) {
    SCOPED_TRACE(length);
    Config config;
    config.JWTSecret = std::string(length, 'q');
    // The bound is written out instead of taken from kMinJWTSecretBytes, so that a change of the
    // constant shows up here.
    const bool warns = length > 0 && length < 32;
    const log::CaptureForTest capture;
    WarnIfWeak(config);
    const std::vector<std::string> warnings = capture.Messages(log::Level::kWarning);
    // An ASSERT, because the checks below index the first warning.
    ASSERT_EQ(warnings.size(), warns ? 1U : 0U);
    if (warns) {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // check.
      EXPECT_EQ(warnings[0].rfind("JWT_SECRET is shorter than 32 bytes", 0), 0U) << warnings[0];
      // The warning must not give the secret away. Length 1 is the strictest case: no letter q may
      // occur anywhere in the text.
      EXPECT_EQ(warnings[0].find(config.JWTSecret), std::string::npos) << warnings[0];
    }
  }
}

TEST(ConfigTest, DatabaseTypeIsOneOfTheExactNames) {
  const std::pair<std::string, std::optional<DatabaseType>> cases[] = {
      {"SQLite", DatabaseType::kSQLite}, {"PostgreSQL", DatabaseType::kPostgreSQL},
      {"postgresql", std::nullopt},      {"SQLite ", std::nullopt},
      {"MySQL", std::nullopt},
  };
  for (const auto& [name, type] : cases) {
    EXPECT_EQ(Read(FakeEnv({{"DATABASE_TYPE", name}})).DBType, type) << name;
    // A supported name must also survive the way back; a refused one has no value to turn into a
    // name.
    if (type) {
      EXPECT_EQ(DatabaseTypeName(*type), name);
    }
  }
}

TEST(AccountSettingsTest, OffUnlessExactlyOn) {
  EXPECT_FALSE(Read(FakeEnv({})).Account.Enabled);
  EXPECT_TRUE(Read(FakeEnv({{"ACCOUNT_API", "on"}})).Account.Enabled);
  for (const char* other : {"", "ON", "1", "true", "on "}) {
    EXPECT_FALSE(Read(FakeEnv({{"ACCOUNT_API", other}})).Account.Enabled) << other;
  }
}

TEST(AccountSettingsTest, OriginsSplitAtCommasAndWhiteSpace) {
  EXPECT_TRUE(Read(FakeEnv({})).Account.Origins.empty());
  // The comma and the space after it form one run of separators, so no empty origin appears
  // between the first two; the tab ends the second, whose colons stay.
  EXPECT_EQ(
      Read(FakeEnv({{"ACCOUNT_ORIGINS", " https://a.example, http://b.example:8080\thttps://c"}}))
          .Account.Origins,
      (std::vector<std::string>{"https://a.example", "http://b.example:8080", "https://c"}));
  EXPECT_TRUE(Read(FakeEnv({{"ACCOUNT_ORIGINS", " , "}})).Account.Origins.empty());
}

}  // namespace
}  // namespace pixvale::config
