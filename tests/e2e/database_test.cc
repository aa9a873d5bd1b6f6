// The database file as the binary leaves it: schema, first account and start-up refusals.
#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/harness.h"

namespace pixvale::e2e {
namespace {

// Each test lets the server binary run to its end against the fixture's directory, then opens the
// SQLite file it left and compares the contents with the log entries of the same run. Tests of a
// working start go through StartAndStop, which sends one request and then interrupts; the refusal
// cases go through RunToEnd, since there the process must end by itself. Schema turns
// sqlite_master into text lines that two runs can be compared by. The messages below are matched
// against whole log messages, so they must equal the server's text to the letter.
constexpr const char* kBootstrapping = "[query] Bootstrapping database.";
constexpr const char* kCreatingAdmin = "[db] Creating user: admin";
constexpr const char* kUnableToBootstrap = "[query] Unable to bootstrap database.";

// The third group must begin with the version digit 4 and the fourth with one of 8, 9, a or b, the
// variant bits. For example, 4142 and 8344 pass in those places. Hex digits must be lower case.
const std::regex kUuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// A NULL becomes the text <NULL>, so that it stays distinct from an empty string in comparisons.
// An index beyond the row throws from at().
std::vector<std::string> Column(const std::vector<Database::Row>& rows, size_t i = 0) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.at(i).value_or("<NULL>"));
  return out;
}

class DatabaseTest : public ServerTest {
 protected:
  // One start and stop with a request in between; the process is returned for its output.
  std::unique_ptr<Process> StartAndStop(const Env& env) {
    auto process = Start(env);
    if (!process) return nullptr;
    // A parsed reply of whatever status is enough here: it shows that the server answers before it
    // is told to stop.
    auto reply = Exchange(port_, Request("GET", "/"));
    EXPECT_TRUE(reply.has_value());
    // This check and the one above do not return early, so the process is handed back even when
    // they fail, and nullptr means just that the start failed.
    EXPECT_EQ(Stop(*process), Exited(0)) << process->Stderr();
    return process;
  }

  std::vector<std::string> Schema() {
    auto db = Database::Open(DbPath());
    // A failed open or query gives an empty list, so a caller has to rule out empty before
    // comparing two results.
    if (!db) return {};
    // SQLite stores no SQL text for the indexes it makes itself for UNIQUE and PRIMARY KEY, and
    // the NULL test leaves those out. The fixed order makes the lists of two runs comparable
    // element by element.
    auto rows = db->Query(
        "SELECT type || ' ' || name || ': ' || sql FROM sqlite_master "
        "WHERE sql IS NOT NULL ORDER BY type, name");
    return rows ? Column(*rows) : std::vector<std::string>{};
  }
};

TEST_F(DatabaseTest, FirstStartCreatesSchemaAndAdministrator) {
  Env env = BaseEnv();
  // In a POSIX TZ string the sign counts westward, so minus 05:30 is five and a half hours east of
  // UTC and is written +05:30 in the stored times. The zone is spelled out in full and needs no
  // zone database.
  env["TZ"] = "PXV-05:30";
  auto process = StartAndStop(env);
  ASSERT_NE(process, nullptr);

  auto entries = process->LogEntries();
  // Gives the first info entry with this message, or end() when there is none. Both lookups are
  // asserted to be found before their positions are compared, as end() would otherwise count as
  // the latest position.
  auto at = [&](const char* msg) {
    return std::find_if(entries.begin(), entries.end(),
                        [&](const LogEntry& e) { return e.level == "info" && e.msg == msg; });
  };
  ASSERT_NE(at(kBootstrapping), entries.end()) << process->Stderr();
  ASSERT_NE(at(kCreatingAdmin), entries.end()) << process->Stderr();
  EXPECT_LT(at(kBootstrapping), at(kCreatingAdmin));
  // The lookup above stops at the first match; the count also rules out a second creation of the
  // account.
  EXPECT_EQ(CountEntries(entries, "info", kCreatingAdmin), 1u);

  auto db = Database::Open(DbPath());
  ASSERT_NE(db, nullptr);
  // Sorted by name and compared as a whole, so an additional table fails the test just as a
  // missing one does.
  auto tables = db->Query("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
  ASSERT_TRUE(tables.has_value());
  EXPECT_EQ(Column(*tables),
            (std::vector<std::string>{"albums", "devices", "media_albums", "media_items",
                                      "media_tags", "server_settings", "tags", "users"}));
  // The name filter drops the automatic indexes, whose names start with sqlite_autoindex.
  auto indexes = db->Query(
      "SELECT name, sql FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%' "
      "ORDER BY name");
  ASSERT_TRUE(indexes.has_value());
  EXPECT_EQ(Column(*indexes),
            (std::vector<std::string>{
                "idx_albums_deleted_at", "idx_devices_deleted_at", "idx_media_items_deleted_at",
                "idx_server_settings_deleted_at", "idx_tags_deleted_at", "idx_users_deleted_at"}));

  auto users = db->Query(
      "SELECT uuid, created_at, updated_at, deleted_at, email, username, first_name, last_name, "
      "role, auth_type, password FROM users");
  ASSERT_TRUE(users.has_value());
  ASSERT_EQ(users->size(), 1u);
  const auto& admin = users->front();
  EXPECT_TRUE(std::regex_match(admin[0].value_or(""), kUuidV4)) << admin[0].value_or("");
  // Stored times carry the local zone of the server.
  std::regex local_time(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d{1,9})?\+05:30)");
  EXPECT_TRUE(std::regex_match(admin[1].value_or(""), local_time)) << admin[1].value_or("");
  // A fresh record has one time for both columns, compared as the stored text, fraction included.
  EXPECT_EQ(admin[2], admin[1]);
  EXPECT_EQ(admin[3], std::nullopt);
  // An empty optional does not equal "", so this demands a stored empty string and not NULL,
  // unlike deleted_at just above.
  EXPECT_EQ(admin[4], "");
  EXPECT_EQ(admin[5], "admin");
  EXPECT_EQ(admin[6], "");
  EXPECT_EQ(admin[7], "");
  EXPECT_EQ(admin[8], "");
  EXPECT_EQ(admin[9], "Local");
  std::string hash = admin[10].value_or("");
  // The bcrypt form with cost 10: after the third dollar sign come 22 characters of salt and 31 of
  // hash, 53 together.
  EXPECT_TRUE(std::regex_match(hash, std::regex(R"(\$2a\$10\$[./A-Za-z0-9]{53})"))) << hash;
  EXPECT_EQ(hash.find(kAdminPassword), std::string::npos);
}

TEST_F(DatabaseTest, TableDefinitionsHaveTheirFixedText) {
  ASSERT_NE(StartAndStop(BaseEnv()), nullptr);
  auto db = Database::Open(DbPath());
  ASSERT_NE(db, nullptr);
  struct Def {
    std::string name;
    std::string sql;
  };
  // sqlite_master keeps the text of the CREATE statement, backticks and spacing included. A
  // definition with the same meaning but other wording therefore fails here.
  const std::vector<Def> defs = {
      {"users",
       "CREATE TABLE `users` (`uuid` uuid,`created_at` datetime,`updated_at` datetime,"
       "`deleted_at` datetime,`email` text UNIQUE,`username` text UNIQUE,`first_name` text,"
       "`last_name` text,`role` text,`auth_type` text NOT NULL DEFAULT \"Local\",`password` text,"
       "PRIMARY KEY (`uuid`))"},
      {"server_settings",
       "CREATE TABLE `server_settings` (`uuid` uuid,`created_at` datetime,`updated_at` datetime,"
       "`deleted_at` datetime,`name` text NOT NULL,`description` text NOT NULL,"
       "`value` text NOT NULL,PRIMARY KEY (`uuid`))"},
      {"tags",
       "CREATE TABLE `tags` (`uuid` uuid,`created_at` datetime,`updated_at` datetime,"
       "`deleted_at` datetime,`name` text NOT NULL,PRIMARY KEY (`uuid`))"},
      {"idx_devices_deleted_at",
       "CREATE INDEX `idx_devices_deleted_at` ON `devices`(`deleted_at`)"},
  };
  for (const auto& def : defs) {
    auto rows = db->Query("SELECT sql FROM sqlite_master WHERE name='" + def.name + "'");
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1u) << def.name;
    EXPECT_EQ(rows->front()[0], def.sql) << def.name;
  }
  // Devices record their owner beside the columns of the record itself.
  auto columns =
      db->Query("SELECT name, lower(type), \"notnull\" FROM pragma_table_info('devices')");
  ASSERT_TRUE(columns.has_value());
  // Values are read as text, so the notnull flag appears as "0" or "1". The rows stand in the
  // order in which the table declares its columns.
  const std::vector<Database::Row> expected = {
      {"uuid", "uuid", "0"},           {"created_at", "datetime", "0"},
      {"updated_at", "datetime", "0"}, {"deleted_at", "datetime", "0"},
      {"name", "text", "1"},           {"type", "text", "1"},
      {"refresh_key", "text", "0"}};
  // Guards the range of seven taken on the next line. Columns after the seventh are allowed and
  // are not compared.
  ASSERT_GE(columns->size(), expected.size());
  EXPECT_EQ(std::vector<Database::Row>(columns->begin(), columns->begin() + 7), expected);
  auto fk = db->Query("SELECT sql FROM sqlite_master WHERE name='devices'");
  ASSERT_TRUE(fk.has_value());
  ASSERT_EQ(fk->size(), 1u);
  // The constraint's name and kind are checked, not the columns it joins.
  EXPECT_NE(fk->front()[0].value_or("").find("CONSTRAINT `fk_devices_user` FOREIGN KEY"),
            std::string::npos);
}

TEST_F(DatabaseTest, SecondStartKeepsAccountAndSchema) {
  ASSERT_NE(StartAndStop(BaseEnv()), nullptr);
  auto schema = Schema();
  // Without this, two failed reads would both give an empty list and compare equal further down.
  ASSERT_FALSE(schema.empty());
  std::vector<Database::Row> first_users;
  {
    // The block closes this handle before the second server starts on the same file.
    auto db = Database::Open(DbPath());
    ASSERT_NE(db, nullptr);
    // All columns are taken, so a new password hash or a touched updated_at shows up as a
    // difference.
    auto rows = db->Query("SELECT * FROM users");
    ASSERT_TRUE(rows.has_value());
    first_users = *rows;
  }

  auto second = StartAndStop(BaseEnv());
  ASSERT_NE(second, nullptr);
  auto entries = second->LogEntries();
  EXPECT_EQ(CountEntries(entries, "info", kBootstrapping), 0u) << second->Stderr();
  EXPECT_EQ(CountEntries(entries, "info", kCreatingAdmin), 0u) << second->Stderr();
  EXPECT_EQ(Schema(), schema);
  auto db = Database::Open(DbPath());
  ASSERT_NE(db, nullptr);
  auto rows = db->Query("SELECT * FROM users");
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, first_users);
}

TEST_F(DatabaseTest, MissingColumnIsAddedToExistingTable) {
  {
    // Replace users by a table of an older layout without `role`, holding one live account.
    ASSERT_NE(StartAndStop(BaseEnv()), nullptr);
    // Opened writable for the table swap. The handle is closed at the end of the block, before the
    // server is started again.
    auto db = Database::Open(DbPath(), true);
    ASSERT_NE(db, nullptr);
    ASSERT_TRUE(db->Exec(
        "DROP TABLE users;"
        "CREATE TABLE `users` (`uuid` uuid,`created_at` datetime,`updated_at` datetime,"
        "`deleted_at` datetime,`email` text UNIQUE,`username` text UNIQUE,`first_name` text,"
        "`last_name` text,`auth_type` text NOT NULL DEFAULT \"Local\",`password` text,"
        "PRIMARY KEY (`uuid`));"
        "INSERT INTO users VALUES ('0b0c1d1e-2f30-4142-8344-556677889900',"
        "'2021-01-05 18:04:31+00:00','2021-01-05 18:04:31+00:00',NULL,'old@example.org','old',"
        "'Old','User','Local','not-a-hash');"));
  }
  auto process = StartAndStop(BaseEnv());
  ASSERT_NE(process, nullptr);
  // The file already holds an account, so the start must upgrade the table without going through
  // the first-start path.
  EXPECT_EQ(CountEntries(process->LogEntries(), "info", kBootstrapping), 0u);
  auto db = Database::Open(DbPath());
  ASSERT_NE(db, nullptr);
  auto columns =
      db->Query("SELECT name, lower(type) FROM pragma_table_info('users') WHERE name='role'");
  ASSERT_TRUE(columns.has_value());
  ASSERT_EQ(columns->size(), 1u);
  EXPECT_EQ(columns->front()[1], "text");
  auto rows = db->Query("SELECT uuid, username, email, first_name, role FROM users");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front()[0], "0b0c1d1e-2f30-4142-8344-556677889900");
  EXPECT_EQ(rows->front()[1], "old");
  EXPECT_EQ(rows->front()[2], "old@example.org");
  EXPECT_EQ(rows->front()[3], "Old");
  // The added column has no value for the old row and reads as NULL, whereas the administrator of
  // a new database gets an empty string.
  EXPECT_EQ(rows->front()[4], std::nullopt);
}

TEST_F(DatabaseTest, ConfigPathIsJoinedLexically) {
  Env env = BaseEnv();
  // The directory "missing" does not exist, so the system could not resolve "missing/..". Joined
  // as text, the path shrinks to dir_ itself, and the file has to appear there.
  env["CONFIG_PATH"] = dir_.path() + "//missing/..//./";
  ASSERT_NE(StartAndStop(env), nullptr);
  EXPECT_TRUE(FileExists(DbPath()));
}

TEST_F(DatabaseTest, EmptyConfigPathUsesTheWorkingDirectory) {
  Env env = BaseEnv();
  env["CONFIG_PATH"] = "";
  ASSERT_NE(StartAndStop(env), nullptr);
  // The variable is present but empty here. Both places are checked, so a server that fell back to
  // the fixture's directory would be caught.
  EXPECT_TRUE(FileExists(work_dir_.File("pixvale.db")));
  EXPECT_FALSE(FileExists(DbPath()));
}

struct BootstrapFailure {
  std::string name;
  std::optional<std::string> admin_password;  // nullopt: the variable is absent
  bool missing_directory;
  // When true, exactly one bootstrapping entry is required; when false, nothing is checked about
  // it.
  bool logs_bootstrapping;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of the raw bytes of
// the struct.
void PrintTo(const BootstrapFailure& c, std::ostream* os) { *os << c.name; }

class BootstrapFailureTest : public ServerTest,
                             public ::testing::WithParamInterface<BootstrapFailure> {};

TEST_P(BootstrapFailureTest, EndsWithFatalEntry) {
  const BootstrapFailure& c = GetParam();
  Env env = BaseEnv();
  // Empty and absent are separate cases: a value, even "", is set in the environment, while
  // nullopt takes the variable out of it.
  if (c.admin_password) {
    env["ADMIN_PASSWORD"] = *c.admin_password;
  } else {
    env.erase("ADMIN_PASSWORD");
  }
  if (c.missing_directory) env["CONFIG_PATH"] = dir_.File("no/such/dir");
  auto process = RunToEnd({"serve"}, env);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(process->Finish(), Exited(1)) << process->Stderr();
  auto entries = process->LogEntries();
  // back() on an empty vector is undefined, so the test has to stop here when nothing was logged.
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().level, "fatal") << process->Stderr();
  EXPECT_EQ(entries.back().msg, kUnableToBootstrap);
  if (c.logs_bootstrapping) {
    EXPECT_EQ(CountEntries(entries, "info", kBootstrapping), 1u) << process->Stderr();
  }
  if (c.missing_directory) {
    // Looks for the topmost missing part, so that a partly created path is noticed too.
    EXPECT_FALSE(FileExists(dir_.File("no")));
    // The failed statements are traced on standard output, with the local time.
    EXPECT_TRUE(std::regex_search(
        process->Stdout(),
        std::regex("\r\n\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} \x1b\\[(31;1|35)m")))
        << process->Stdout();
  }
  // Nothing of the account is stored.
  if (FileExists(DbPath())) {
    // The file may be absent after a refusal, and opening a missing file would itself fail the
    // test, hence the check around this block. If the file exists, its users table must exist as
    // well and be empty.
    auto db = Database::Open(DbPath());
    ASSERT_NE(db, nullptr);
    auto rows = db->Query("SELECT count(*) FROM users");
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(rows->front()[0], "0");
  }
}

// The case names become part of the test names, so they are limited to letters and digits and must
// differ from each other.
INSTANTIATE_TEST_SUITE_P(
    Cases, BootstrapFailureTest,
    ::testing::Values(BootstrapFailure{"EmptyAdminPassword", "", false, true},
                      BootstrapFailure{"AbsentAdminPassword", std::nullopt, false, true},
                      // bcrypt reads at most 72 bytes: a longer password is refused.
                      BootstrapFailure{"AdminPasswordOf73Bytes", std::string(73, 'p'), false, true},
                      BootstrapFailure{"MissingConfigDirectory", "secret", true, true}),
    [](const ::testing::TestParamInfo<BootstrapFailure>& p) { return p.param.name; });

// The accepting side of the length limit: 72 bytes create the account, while the 73-byte case
// above is refused.
TEST_F(DatabaseTest, AdminPasswordOf72BytesIsAccepted) {
  Env env = BaseEnv();
  env["ADMIN_PASSWORD"] = std::string(72, 'p');
  auto process = StartAndStop(env);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(CountEntries(process->LogEntries(), "info", kCreatingAdmin), 1u);
}

}  // namespace
}  // namespace pixvale::e2e
