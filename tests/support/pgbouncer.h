#pragma once

// A throwaway PgBouncer in transaction mode in front of one PostgreSQL server: its own ini,
// auth_file and socket directory in a temporary directory, listening on 127.0.0.1 at a free
// port, stopped with the object.

#include <memory>
#include <string>

#include "pkg/result/result.h"
#include "pkg/tempdir/tempdir.h"
#include "tests/support/postgres_reader.h"
#include "tests/support/service_process.h"

namespace pixvale::tests {

class PgBouncer {
 public:
  // Pools every database of `server` for its user (SCRAM with the password given); PgBouncer's
  // defaults otherwise. Waits until a session through it works.
  static result::Result<std::unique_ptr<PgBouncer>> Start(const PostgresLogin& server);

  int port() const { return port_; }
  // `server` with PgBouncer's address in place of the server's.
  PostgresLogin Login() const { return PostgresLogin{"127.0.0.1", port_, user_, password_, db_}; }

 private:
  PgBouncer() = default;

  tempdir::TempDir dir_{"pixvale-pgbouncer"};
  int port_ = 0;
  std::string user_;
  std::string password_;
  std::string db_;
  std::unique_ptr<ServiceProcess> process_;
};

}  // namespace pixvale::tests
