// A PostgreSQL server reached over TCP with TLS (scripts/with-postgres with PIXVALE_TEST_PG_TLS=1):
// the server's certificate is checked against the CA the operator gives.
#include <cstdlib>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/engine.h"

namespace pixvale::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class DatabaseTLSTest : public ServerTest {
 protected:
  void SetUp() override {
    const char* ca = std::getenv("PIXVALE_TEST_PG_TLS_CA");
    const char* other = std::getenv("PIXVALE_TEST_PG_TLS_OTHER_CA");
    ASSERT_TRUE(ca != nullptr && other != nullptr)
        << "run under PIXVALE_TEST_PG_TLS=1 scripts/with-postgres";
    ca_ = ca;
    other_ca_ = other;
    store_ = PostgresStore::Make();
    ASSERT_NE(store_, nullptr);
  }

  // The store's database over TCP on loopback, certificates checked with `ca`.
  Env TLSEnv(const std::string& ca) const {
    Env env = BaseEnv();
    for (const auto& [name, value] : store_->ServerEnv()) env[name] = value;
    env["DATABASE_HOST"] = "127.0.0.1";
    env["DATABASE_SSLMODE"] = "verify-full";
    env["DATABASE_SSLROOTCERT"] = ca;
    return env;
  }

  std::string ca_;
  std::string other_ca_;
  std::unique_ptr<PostgresStore> store_;
};

TEST_F(DatabaseTLSTest, VerifiedCertificateConnectsOverTLS) {
  std::unique_ptr<Process> server = Start(TLSEnv(ca_));
  ASSERT_NE(server, nullptr);
  // Every session of the server on its database is encrypted.
  std::optional<std::vector<Database::Row>> sessions = store_->Query(
      "SELECT CASE WHEN s.ssl THEN 'tls' ELSE 'clear' END FROM pg_stat_ssl s JOIN pg_stat_activity "
      "a USING (pid) "
      "WHERE a.datname = current_database() AND a.pid <> pg_backend_pid() "
      "AND a.client_addr IS NOT NULL");
  ASSERT_TRUE(sessions.has_value());
  ASSERT_FALSE(sessions->empty());
  for (const Database::Row& row : *sessions) EXPECT_EQ(row.at(0), "tls");
  EXPECT_EQ(Stop(*server), Exited(0)) << server->Stderr();
}

TEST_F(DatabaseTLSTest, CertificateOfAnotherCAEndsTheStartAtOnceNamingHostAndReason) {
  const Env env = TLSEnv(other_ca_);
  std::unique_ptr<Process> server = Process::Spawn({"serve"}, env, work_dir_.path());
  ASSERT_NE(server, nullptr);
  // No attempts for half a minute: a certificate that does not verify will not later.
  EXPECT_EQ(server->WaitExit(std::chrono::seconds(15)), Exited(1)) << server->Stderr();
  const std::string err = server->Stderr();
  std::vector<LogEntry> entries = server->LogEntries();
  ASSERT_FALSE(entries.empty()) << err;
  EXPECT_EQ(entries.back().level, "fatal") << err;
  EXPECT_THAT(entries.back().msg, HasSubstr("host \"127.0.0.1\"")) << err;
  EXPECT_THAT(entries.back().msg, HasSubstr("certificate verify failed")) << err;
  EXPECT_THAT(err, Not(HasSubstr(env.at("DATABASE_PASSWORD"))));
}

}  // namespace
}  // namespace pixvale::e2e
