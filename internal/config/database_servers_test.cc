/*
 * Runs the parsers on fixed inputs, comparing the accepted lists entry by entry and the refusals
 * by error code and exact message, so a reworded message must be changed here as well.
 */
#include "internal/config/database_servers.h"

#include <gtest/gtest.h>

namespace pixvale::config {
namespace {

struct ListCase {
  const char* hosts;
  const char* ports;
  std::vector<std::string> want_hosts;
  // Holds one port beside several hosts where the input gives one, since the parser does not
  // expand it.
  std::vector<int> want_ports;
};

TEST(DatabaseServersTest, ReadsOneServerOrSeveral) {
  // The fourth row puts spaces before and after entries; the last one holds both ends of the port
  // range.
  const ListCase cases[] = {
      {"localhost", "5432", {"localhost"}, {5432}},
      {"/run/postgresql", "5432", {"/run/postgresql"}, {5432}},
      {"db1,db2", "5432", {"db1", "db2"}, {5432}},
      {"db1, db2 ,db3", "5432,5433, 5434", {"db1", "db2", "db3"}, {5432, 5433, 5434}},
      {"10.0.0.1,10.0.0.2", "1,65535", {"10.0.0.1", "10.0.0.2"}, {1, 65535}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(std::string(c.hosts) + " / " + c.ports);
    result::Result<DatabaseServers> servers = ParseDatabaseServers(c.hosts, c.ports);
    // Stops the test on a refusal, because the lines below dereference the result.
    ASSERT_TRUE(servers.has_value()) << servers.error().message;
    EXPECT_EQ(servers->hosts, c.want_hosts);
    EXPECT_EQ(servers->ports, c.want_ports);
  }
}

TEST(DatabaseServersTest, RefusesEmptyEntriesBadPortsAndUnequalLists) {
  // 0 and 65536 lie just outside the port range, and a trailing comma counts as one more, empty
  // entry. The messages quote the entire list as given, not the entry that failed.
  const struct {
    const char* hosts;
    const char* ports;
    const char* message;
  } cases[] = {
      {"", "5432", "DATABASE_HOST \"\" lists no host"},
      {"db1,,db2", "5432", "DATABASE_HOST \"db1,,db2\" lists no host"},
      {"db1,", "5432", "DATABASE_HOST \"db1,\" lists no host"},
      {"db1", "", "DATABASE_PORT \"\" is no port number"},
      {"db1", "54x", "DATABASE_PORT \"54x\" is no port number"},
      {"db1", "0", "DATABASE_PORT \"0\" is no port number"},
      {"db1", "65536", "DATABASE_PORT \"65536\" is no port number"},
      {"db1,db2", "5432,", "DATABASE_PORT \"5432,\" is no port number"},
      {"db1,db2,db3", "5432,5433", "DATABASE_PORT \"5432,5433\" lists 2 ports for 3 hosts"},
      {"db1", "5432,5433", "DATABASE_PORT \"5432,5433\" lists 2 ports for 1 hosts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.hosts) + " / " + c.ports);
    result::Result<DatabaseServers> servers = ParseDatabaseServers(c.hosts, c.ports);
    ASSERT_FALSE(servers.has_value());
    EXPECT_EQ(servers.error().code, result::Errc::kInvalidArgument);
    EXPECT_EQ(servers.error().message, c.message);
  }
}

// An unknown mode gives nullopt without a message, and the match depends on case.
TEST(DatabaseServersTest, PoolerModes) {
  EXPECT_EQ(ParseDatabasePooler(""), DatabasePooler::kNone);
  EXPECT_EQ(ParseDatabasePooler("transaction"), DatabasePooler::kTransaction);
  EXPECT_EQ(ParseDatabasePooler("session"), std::nullopt);
  EXPECT_EQ(ParseDatabasePooler("Transaction"), std::nullopt);
}

}  // namespace
}  // namespace pixvale::config
