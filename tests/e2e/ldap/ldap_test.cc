// "LDAP" accounts against a real directory: one slapd for the whole program, a server per test.

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/admin_harness.h"
#include "tests/e2e/ldap/directory.h"

namespace pixvale::e2e {
namespace {

using testing::HasSubstr;

constexpr const char* kAliceDN = "uid=alice,ou=people,dc=example,dc=org";

// Matches on a prefix, for messages whose tail varies, such as the URL and reason after "[auth]
// Directory cannot be reached: ".
std::size_t CountStartingWith(const std::vector<LogEntry>& entries, std::string_view level,
                              std::string_view start) {
  std::size_t count = 0;
  for (const LogEntry& entry : entries) {
    if (entry.level == level && entry.msg.starts_with(start)) ++count;
  }
  return count;
}

// The search resumes one character after the last match, so overlapping matches count too: "aa"
// occurs twice in "aaa".
std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The directory is shared by the suite while the server and ldap_ belong to a single test. A test
// that pauses or stops the directory therefore has to bring it back before it ends, or the tests
// after it fail.
class LdapTest : public AdminTest {
 protected:
  // Problems met while building the directory do not stop the suite here; SetUp() turns them into
  // a failure of each test through ok().
  static void SetUpTestSuite() { directory_ = new TestDirectory(); }
  static void TearDownTestSuite() {
    delete directory_;
    directory_ = nullptr;
  }
  // Each test starts its server with the directory settings it tries.
  void SetUp() override { ASSERT_TRUE(directory_->ok()); }

  // Settings in ldap_ replace harness settings of the same name. Until Serve() fills ldap_, this
  // is the plain admin environment.
  Env BaseEnv() const override {
    Env env = AdminTest::BaseEnv();
    for (const auto& [key, value] : ldap_) env[key] = value;
    return env;
  }

  // The smallest working set: a search account and a base, without TLS, filter or group. Tests add
  // to the copy they get.
  static Env Plain() {
    return {{"LDAP_URL", directory_->Url()},
            {"LDAP_BASE_DN", TestDirectory::kBase},
            {"LDAP_BIND_DN", TestDirectory::kSearchDN},
            {"LDAP_BIND_PASSWORD", TestDirectory::kSearchPassword}};
  }

  // ldap_ is stored before Start(), because the settings reach the server through BaseEnv(). A
  // fatal assertion returns from this helper alone, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to end the test as well.
  void Serve(Env ldap) {
    ldap_ = std::move(ldap);
    server_ = Start();
    ASSERT_NE(server_, nullptr);
  }

  void AddDirectoryUser(const std::string& name) {
    const AdminRun run = Admin({"users", "add", name, "--auth", "LDAP"});
    ASSERT_EQ(run.status, Exited(0)) << run.err;
  }

  std::optional<Reply> Me(const Tokens& tokens) {
    return Exchange(port_,
                    Request("GET", "/api/v1/Me", {{"Cookie", "AccessToken=" + tokens.access}}));
  }

  static TestDirectory* directory_;
  Env ldap_;
};

TestDirectory* LdapTest::directory_ = nullptr;

TEST_F(LdapTest, DirectoryPasswordsLogInAndNothingElseDoes) {
  Env env = Plain();
  // The filter of many real set-ups, where unescaped filter syntax in a name would match alice.
  env["LDAP_USER_FILTER"] = "(&(objectClass=inetOrgPerson)(uid={user}))";
  ASSERT_NO_FATAL_FAILURE(Serve(env));
  // These names get accounts so that their logins go on to the directory search instead of ending
  // at "User not found". Put into the filter unescaped, "*)(uid=alice" would give
  // (&(objectClass=inetOrgPerson)(uid=*)(uid=alice)), and "alic\65" would read as alice, since 65
  // is the hexadecimal code of "e".
  for (const char* name : {"dup", "al*", "*)(uid=alice", "alic\\65", "x)(|(uid=alice"}) {
    ASSERT_NO_FATAL_FAILURE(AddDirectoryUser(name));
  }
  const AdminRun added =
      Admin({"users", "add", "alice", "--auth", "LDAP", "--email", "alice@example.org"});
  ASSERT_EQ(added.status, Exited(0)) << added.err;

  std::optional<Tokens> tokens = LoginOk("alice", "alice-pw");
  ASSERT_TRUE(tokens);
  std::optional<Reply> me = Me(*tokens);
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
  // By e-mail address too: the account's stored user name goes into the filter.
  EXPECT_TRUE(LoginOk("alice@example.org", "alice-pw"));

  // The fields are std::string, not const char*, so that a password with a NUL inside keeps its
  // full length.
  struct Refused {
    std::string user;
    std::string password;
    int status;
  };
  // 400 stands for a login turned away for its body, 401 for one that was tried and refused. The
  // empty password matters because an LDAP simple bind with a name and no password is an
  // unauthenticated bind, which a server may answer with success. The NUL case passes its length,
  // 8 + 1 + 4 = 13, since the constructor would otherwise stop at the NUL.
  const Refused refused[] = {
      {"alice", "wrong", 401},
      {"alice", "", 400},
      // Cut at the NUL, this would be alice's password; the login's body refuses it already.
      {"alice", std::string("alice-pw\0tail", 13), 400},
      {"dup", "dup-pw", 401},
      {"al*", "alice-pw", 401},
      {"*)(uid=alice", "alice-pw", 401},
      {"alic\\65", "alice-pw", 401},
      {"x)(|(uid=alice", "alice-pw", 401},
      // A directory user without an account stays unknown.
      {"carol", "carol-pw", 401},
  };
  for (const Refused& r : refused) {
    std::optional<Reply> reply = Login(r.user, r.password);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, r.status) << r.user << " / " << r.password;
    // A refusal must not hand out a session along with its error status.
    EXPECT_TRUE(reply->GetAll("Set-Cookie").empty()) << r.user;
  }
  // Local accounts are checked as before.
  EXPECT_TRUE(LoginOk("admin", kAdminPassword));

  const std::vector<LogEntry> entries = server_->LogEntries();
  // Two successes: one login by name and one by e-mail address, both logged under the stored user
  // name. The single failure below is the "wrong" password; the two requests answered with 400 add
  // none. CountEntries() compares whole messages, so the spelling has to be the program's own.
  EXPECT_EQ(CountEntries(entries, "info", "[auth] Authentication successfull: alice"), 2u);
  EXPECT_EQ(CountEntries(entries, "warning", "[auth] Authentication failed: alice"), 1u);
  EXPECT_EQ(CountEntries(entries, "warning", "[auth] Authentication failed: dup"), 1u);
  EXPECT_EQ(CountEntries(entries, "warning", "[auth] Authentication failed: al*"), 1u);
  EXPECT_EQ(CountEntries(entries, "warning", "[auth] User not found: carol"), 1u);
  // A refused password, an ambiguous name or a name without a match is an ordinary refusal and
  // must not be reported as trouble with the directory.
  EXPECT_EQ(CountStartingWith(entries, "warning", "[auth] Directory"), 0u) << server_->Stderr();
  EXPECT_THAT(server_->Stderr(), testing::Not(HasSubstr("alice-pw")));
  EXPECT_THAT(server_->Stderr(), testing::Not(HasSubstr(TestDirectory::kSearchPassword)));

  // The operator's side.
  const AdminRun list = Admin({"users", "list"});
  // The leading line feed ties the match to the start of a row, so a name that merely ends in
  // "alice" does not satisfy it.
  EXPECT_THAT(list.out, testing::ContainsRegex("\nalice +alice@example\\.org .* LDAP "));
  // The password of such an account lives in the directory, so the command has to refuse. The
  // login that follows shows that the old password still holds.
  const AdminRun passwd = Admin({"users", "passwd", "alice"}, "new password\n");
  EXPECT_EQ(passwd.status, Exited(1));
  EXPECT_THAT(passwd.err, HasSubstr("\"alice\" is an LDAP account"));
  EXPECT_TRUE(LoginOk("alice", "alice-pw"));

  // The command prints the DN it finds. "dup" fails because several entries match, and "al*" shows
  // the escaping at work: the star reaches the filter as \2a, its hexadecimal code, and so is no
  // wildcard.
  const AdminRun found = Admin({"ldap", "test", "alice"});
  EXPECT_EQ(found.status, Exited(0)) << found.err;
  EXPECT_EQ(found.out, std::string(kAliceDN) + "\n");
  const AdminRun several = Admin({"ldap", "test", "dup"});
  EXPECT_EQ(several.status, Exited(1));
  EXPECT_THAT(several.err, HasSubstr("more than one entry matches"));
  const AdminRun none = Admin({"ldap", "test", "al*"});
  EXPECT_EQ(none.status, Exited(1));
  EXPECT_THAT(none.err, HasSubstr("no entry matches (&(objectClass=inetOrgPerson)(uid=al\\2a))"));
}

TEST_F(LdapTest, CertificatesAreVerifiedHostNameIncluded) {
  // The server itself runs with StartTLS and the test CA, which shows that a real login works over
  // the upgraded connection. The table below then varies the settings through the command line
  // tool, without a new server for each row.
  ASSERT_NO_FATAL_FAILURE(Serve([] {
    Env env = Plain();
    env["LDAP_START_TLS"] = "on";
    env["LDAP_CA_FILE"] = directory_->CAFile();
    return env;
  }()));
  ASSERT_NO_FATAL_FAILURE(AddDirectoryUser("alice"));
  EXPECT_TRUE(LoginOk("alice", "alice-pw"));

  struct Case {
    std::string url;
    std::string start_tls;
    std::string ca_file;
    bool found;
  };
  const Case cases[] = {
      {directory_->LdapsUrl(), "off", directory_->CAFile(), true},
      {directory_->Url(), "on", directory_->CAFile(), true},
      {directory_->LdapsUrl(), "off", directory_->OtherCAFile(), false},
      {directory_->Url(), "on", directory_->OtherCAFile(), false},
      // The system's certificates alone do not know the test CA.
      {directory_->LdapsUrl(), "off", "", false},
      // Signed by the right CA, for another host.
      {directory_->LdapsWrongHostUrl(), "off", directory_->CAFile(), false},
  };
  for (const Case& c : cases) {
    const AdminRun run = Admin({"ldap", "test", "alice"}, "",
                               {{"LDAP_URL", c.url},
                                {"LDAP_START_TLS", c.start_tls},
                                {"LDAP_CA_FILE", c.ca_file},
                                {"LDAP_TIMEOUT", "5"}});
    EXPECT_EQ(run.status, Exited(c.found ? 0 : 1)) << c.url << " " << c.ca_file << ": " << run.err;
    if (!c.found) {
      // The error has to name the URL that failed, so that an operator with several can tell which
      // one it was.
      EXPECT_THAT(run.err, HasSubstr(c.url)) << run.err;
    }
  }
}

TEST_F(LdapTest, BadSettingsEndTheStartNamingTheVariable) {
  struct Case {
    Env ldap;
    std::string names;
  };
  // In order: a URL without the colon after its scheme, StartTLS asked for on a connection that is
  // already TLS, and a filter without {user}, which would find alice whatever name was typed.
  const Case cases[] = {
      {{{"LDAP_URL", "ldap//127.0.0.1"}}, "LDAP_URL"},
      {{{"LDAP_URL", directory_->LdapsUrl()}, {"LDAP_START_TLS", "on"}}, "LDAP_START_TLS"},
      {{{"LDAP_URL", directory_->Url()}, {"LDAP_USER_FILTER", "(uid=alice)"}}, "LDAP_USER_FILTER"},
  };
  for (const Case& c : cases) {
    Env env = AdminTest::BaseEnv();
    for (const auto& [key, value] : c.ldap) env[key] = value;
    std::unique_ptr<Process> run = RunToEnd({"serve"}, env);
    ASSERT_TRUE(run);
    std::optional<ExitStatus> status = run->WaitExit();
    EXPECT_EQ(status, Exited(1)) << run->Stderr();
    // The fatal message must begin with the name of the offending variable, and there must be
    // exactly one such entry.
    EXPECT_EQ(CountStartingWith(run->LogEntries(), "fatal", c.names), 1u) << run->Stderr();
  }
}

TEST_F(LdapTest, UnreachableDirectoryRefusesInTimeAndHoldsUpNoOne) {
  const int closed = FreePort();
  Env env = Plain();
  // The first URL refuses connections: the second serves.
  env["LDAP_URL"] = "ldap://127.0.0.1:" + std::to_string(closed) + " " + directory_->Url();
  env["LDAP_TIMEOUT"] = "3";
  ASSERT_NO_FATAL_FAILURE(Serve(env));
  ASSERT_NO_FATAL_FAILURE(AddDirectoryUser("alice"));
  // This login proves the move from the refusing URL to the next. It also writes the first of the
  // five "Authenticating user" entries waited for below.
  ASSERT_TRUE(LoginOk("alice", "alice-pw"));

  // A directory that accepts and never answers.
  directory_->Pause();
  // Atomic because the four login threads decrement it while the test thread reads it.
  std::atomic<int> pending{4};
  std::vector<std::future<std::optional<Reply>>> waiting;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) {
    // std::launch::async makes each login start at once on its own thread. A deferred call would
    // not run before get(), and the wait below would see no logins under way.
    waiting.push_back(std::async(std::launch::async, [&] {
      std::optional<Reply> reply = Login("alice", "alice-pw");
      --pending;
      return reply;
    }));
  }
  // Wait until the directory logins are under way, then a Local login overtakes them.
  ASSERT_TRUE(WaitUntil([&] {
    // Five entries: one from the login before the pause and four from the waiting ones.
    return CountEntries(server_->LogEntries(), "info", "[auth] Authenticating user: alice") >= 5;
  }));
  EXPECT_TRUE(LoginOk("admin", kAdminPassword));
  // Unless some directory login is still unanswered at this point, the Local login has not
  // overtaken anything and the check above proves nothing.
  EXPECT_GT(pending.load(), 0) << "the Local login waited for the directory";
  for (auto& login : waiting) {
    std::optional<Reply> reply = login.get();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 401);
  }
  // Each URL gets its time-out once: 3 s for the paused one, the closed one refuses at once.
  const auto took = std::chrono::steady_clock::now() - started;
  // The bound also catches logins handled one after another: four time-outs of 3 s in a row would
  // already take 12 s.
  EXPECT_LT(took, std::chrono::seconds(12));
  directory_->Resume();
  // One line for each login, naming both URLs.
  std::size_t unreachable = 0;
  // The colon and space after each URL show that the entry goes on with something for that URL,
  // not just a list of addresses.
  for (const LogEntry& entry : server_->LogEntries()) {
    if (!entry.msg.starts_with("[auth] Directory cannot be reached: ")) continue;
    ++unreachable;
    EXPECT_THAT(entry.msg, HasSubstr("ldap://127.0.0.1:" + std::to_string(closed) + ": "));
    EXPECT_THAT(entry.msg, HasSubstr(directory_->Url() + ": "));
  }
  EXPECT_EQ(unreachable, 4u) << server_->Stderr();
  EXPECT_TRUE(LoginOk("alice", "alice-pw"));

  // Stopped and started again: the kept connections are gone, new ones are made.
  ASSERT_TRUE(directory_->Stop());
  std::optional<Reply> refused = Login("alice", "alice-pw");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_TRUE(LoginOk("admin", kAdminPassword));
  ASSERT_TRUE(directory_->Start());
  EXPECT_TRUE(LoginOk("alice", "alice-pw"));
  EXPECT_THAT(server_->Stderr(), testing::Not(HasSubstr("alice-pw")));
}

// A directory that cannot be asked says nothing of the password: such refusals are not counted
// by the login throttle, and the user gets in once the directory is back.
TEST_F(LdapTest, AnUnreachableDirectoryIsNotTheUsersFailedLogin) {
  Env env = Plain();
  env["LOGIN_FAILURE_LIMIT"] = "2";
  env["LDAP_TIMEOUT"] = "2";
  ASSERT_NO_FATAL_FAILURE(Serve(env));
  ASSERT_NO_FATAL_FAILURE(AddDirectoryUser("alice"));
  ASSERT_TRUE(directory_->Stop());
  // Three refusals against a limit of 2: if they counted as failures, the login after the restart
  // would be answered with 429 instead of succeeding.
  for (int i = 0; i < 3; ++i) {
    std::optional<Reply> refused = Login("alice", "alice-pw");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401) << i;
  }
  ASSERT_TRUE(directory_->Start());
  EXPECT_TRUE(LoginOk("alice", "alice-pw"));
  // The wrong password still counts.
  for (int i = 0; i < 2; ++i) {
    std::optional<Reply> wrong = Login("alice", "not-alice-pw");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401) << i;
  }
  // The right password is sent here on purpose. After two counted failures the throttle answers
  // before the password can help, hence 429 and not 200.
  std::optional<Reply> held = Login("alice", "alice-pw");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->status, 429);
}

// On Linux /proc/<pid>/maps lists the files mapped into a process, so a loaded shared library
// shows up there by its file name.
bool MapsLibldap(const Process& process) {
  return ReadFile("/proc/" + std::to_string(process.pid()) + "/maps").find("libldap") !=
         std::string::npos;
}

TEST_F(LdapTest, ADirectoryAwayAtStartDoesNotStopIt) {
  Env env = Plain();
  // A port on which nothing listens, so the connection is refused at once and the test needs no
  // short time-out.
  env["LDAP_URL"] = "ldap://127.0.0.1:" + std::to_string(FreePort());
  ASSERT_NO_FATAL_FAILURE(Serve(env));
  ASSERT_NO_FATAL_FAILURE(AddDirectoryUser("alice"));
  // libldap is mapped by the first login that needs the directory, not before.
  EXPECT_TRUE(LoginOk("admin", kAdminPassword));
  EXPECT_FALSE(MapsLibldap(*server_));
  std::optional<Reply> refused = Login("alice", "alice-pw");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_TRUE(MapsLibldap(*server_));
  const std::vector<LogEntry> entries = server_->LogEntries();
  // The refused login leaves two warnings: this one with the cause and the usual "Authentication
  // failed" with the user name.
  EXPECT_EQ(CountStartingWith(entries, "warning",
                              "[auth] Directory cannot be reached: " + env["LDAP_URL"]),
            1u)
      << server_->Stderr();
  EXPECT_EQ(CountEntries(entries, "warning", "[auth] Authentication failed: alice"), 1u);
}

TEST_F(LdapTest, AutoCreatedAccountsForMembersOfTheRequiredGroup) {
  Env env = Plain();
  env["LDAP_AUTO_CREATE"] = "on";
  env["LDAP_REQUIRED_GROUP"] =
      "CN=Photos, OU=Groups, DC=example, DC=org";  // memberOf's spelling differs
  // Matching on cn as well lets one entry be found under two names, "bob" and "Bob Builder". That
  // is what tests whether the account is tied to the entry and not to the name typed.
  env["LDAP_USER_FILTER"] = "(|(uid={user})(cn={user}))";
  ASSERT_NO_FATAL_FAILURE(Serve(env));

  std::optional<Tokens> bob = LoginOk("bob", "bob-pw");
  ASSERT_TRUE(bob);
  std::optional<Reply> me = Me(*bob);
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
  EXPECT_TRUE(LoginOk("bob", "bob-pw"));
  // A name that finds no account, but the entry of one made before.
  EXPECT_TRUE(LoginOk("Bob Builder", "bob-pw"));

  // None of these may log in or leave an account behind; the listing below checks the second part.
  // "*" would match many entries if it went into the filter unescaped.
  for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{
           {"bob2", "bob-pw"},
           {"carol", "carol-pw"},  // not in the group
           {"alice", "wrong"},
           // The entry of a Local account's name opens no account.
           {"Admin Person", "admin-directory-pw"},
           {"*", "alice-pw"}}) {
    std::optional<Reply> reply = Login(user, password);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 401) << user;
  }
  const AdminRun list = Admin({"users", "list", "--json"});
  ASSERT_EQ(list.status, Exited(0)) << list.err;
  // Three logins through two names must have made one account. It is also the only LDAP account,
  // so the refused logins created none.
  EXPECT_EQ(Occurrences(list.out, "\"username\":\"bob\""), 1u) << list.out;
  EXPECT_THAT(list.out, HasSubstr("\"email\":\"bob@example.org\""));
  EXPECT_EQ(Occurrences(list.out, "\"auth_type\":\"LDAP\""), 1u) << list.out;
  const std::vector<LogEntry> entries = server_->LogEntries();
  // "Bob Builder" is logged under the account's name, which makes the third success. In the same
  // way the "Admin Person" attempt is logged as a failure of "admin" below.
  EXPECT_EQ(CountEntries(entries, "info", "[auth] Authentication successfull: bob"), 3u);
  EXPECT_EQ(CountEntries(entries, "warning", "[auth] Authentication failed: carol"), 1u);
  EXPECT_EQ(CountEntries(entries, "warning", "[auth] User not found: bob2"), 1u);
  EXPECT_EQ(CountEntries(entries, "warning", "[auth] Authentication failed: admin"), 1u);
  // The attempt through the directory entry must leave the Local account and its password as they
  // were.
  EXPECT_TRUE(LoginOk("admin", kAdminPassword));
}

TEST_F(LdapTest, RequiredGroupListingItsMembers) {
  Env env = Plain();
  // groupOfUniqueNames: no memberOf, the group entry itself is searched.
  env["LDAP_REQUIRED_GROUP"] = "cn=albums,ou=groups,dc=example,dc=org";
  ASSERT_NO_FATAL_FAILURE(Serve(env));
  ASSERT_NO_FATAL_FAILURE(AddDirectoryUser("alice"));
  ASSERT_NO_FATAL_FAILURE(AddDirectoryUser("bob"));
  EXPECT_TRUE(LoginOk("alice", "alice-pw"));
  // The password is bob's own and the account exists, so the missing group membership is what
  // refuses him.
  std::optional<Reply> bob = Login("bob", "bob-pw");
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->status, 401);
}

}  // namespace
}  // namespace pixvale::e2e
