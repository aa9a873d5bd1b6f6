/*
 * Reaches an already running PostgreSQL server whose address, superuser and control command come
 * from the environment. Creating and dropping databases opens a short-lived superuser session for
 * each statement, whereas stopping and starting go through the control command in a shell. A
 * TestServer holds settings and no connection, so copies are cheap and a restart leaves nothing
 * stale in it.
 */
#include "tests/support/postgres_cluster.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "tests/support/postgres_reader.h"

namespace pixvale::tests {
namespace {

// A variable set to nothing counts as missing, so callers have just null to test for.
const char* Env(const char* name) {
  const char* value = ::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

result::Status RunCtl(const std::string& ctl, const char* action) {
  const std::string command = ctl + " " + action;
  // The shell splits the command into words, so `ctl` may carry arguments of its own; any status
  // but zero is a failure.
  if (std::system(command.c_str()) != 0) {
    return result::Error{result::Errc::kInternal, "failed: " + command};
  }
  return result::Ok();
}

// Runs one statement as the superuser on the maintenance database.
result::Status RunAsSuperuser(const postgres::ConnectionSettings& s, const std::string& sql) {
  result::Result<std::unique_ptr<PostgresReader>> admin =
      PostgresReader::Open({s.host, std::atoi(s.port.c_str()), s.user, s.password, s.database});
  if (!admin) return admin.error();
  if (!(*admin)->Exec(sql)) return result::Error{result::Errc::kInternal, "failed: " + sql};
  return result::Ok();
}

}  // namespace

result::Result<TestServer> TestServer::FromEnvironment() {
  const char* host = Env("PIXVALE_TEST_PG_HOST");
  const char* port = Env("PIXVALE_TEST_PG_PORT");
  const char* user = Env("PIXVALE_TEST_PG_USER");
  const char* password = Env("PIXVALE_TEST_PG_PASSWORD");
  const char* ctl = Env("PIXVALE_TEST_PG_CTL");
  // All five are required, the control command too, even for a program that never stops the
  // server.
  if (host == nullptr || port == nullptr || user == nullptr || password == nullptr ||
      ctl == nullptr) {
    return result::Error{result::Errc::kUnavailable,
                         "no test server: run this program under scripts/with-postgres"};
  }
  TestServer server;
  server.host_ = host;
  server.port_ = std::atoi(port);
  server.user_ = user;
  server.password_ = password;
  server.ctl_ = ctl;
  return server;
}

postgres::ConnectionSettings TestServer::Superuser(std::string database) const {
  postgres::ConnectionSettings settings;
  settings.host = host_;
  settings.port = std::to_string(port_);
  settings.user = user_;
  settings.database = std::move(database);
  settings.password = password_;
  return settings;
}

result::Result<std::string> TestServer::CreateDatabase() const {
  // The process id keeps programs running at the same time apart, and the atomic counter does so
  // for calls within one, threads included: process 4711 makes pixvale_test_4711_1, then
  // pixvale_test_4711_2.
  static std::atomic<int> counter{0};
  // Made only of digits and letters here, so it can stand in the statement unquoted.
  const std::string name =
      "pixvale_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
  result::Status done = RunAsSuperuser(Superuser("postgres"), "CREATE DATABASE " + name);
  if (!done) return done.error();
  return name;
}

result::Status TestServer::DropDatabase(const std::string& name) const {
  // The session is on "postgres" because a database cannot be dropped from within itself. FORCE
  // ends sessions still open on it, which would otherwise make the drop fail, and IF EXISTS lets a
  // second drop succeed. The name goes in unquoted, so pass one that CreateDatabase returned.
  return RunAsSuperuser(Superuser("postgres"), "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
}

result::Status TestServer::Stop() const { return RunCtl(ctl_, "stop"); }

result::Status TestServer::Start() const { return RunCtl(ctl_, "start"); }

}  // namespace pixvale::tests
