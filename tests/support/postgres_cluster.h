#pragma once

// The throwaway PostgreSQL cluster that scripts/with-postgres runs for a test program, and the
// databases the tests make on it, through libpq itself.

#include <string>

#include "pkg/postgres/postgres.h"
#include "pkg/result/result.h"

namespace pixvale::tests {

// The cluster, found through the environment that script sets.
class TestServer {
 public:
  // kUnavailable, saying how to run the test, outside scripts/with-postgres.
  static result::Result<TestServer> FromEnvironment();

  // The superuser's settings for `database`.
  postgres::ConnectionSettings Superuser(std::string database) const;
  // A new, empty database of a name no other test uses, owned by the superuser. A failure to
  // connect is also a test failure.
  result::Result<std::string> CreateDatabase() const;
  // Drops a database, ending the sessions still on it.
  result::Status DropDatabase(const std::string& name) const;
  // Stops the server (fast shutdown, bounded) or starts it again on the same socket.
  result::Status Stop() const;
  result::Status Start() const;

 private:
  std::string host_;
  int port_ = 0;
  std::string user_;
  std::string password_;
  std::string ctl_;
};

}  // namespace pixvale::tests
