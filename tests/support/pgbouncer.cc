/*
 * Writes PgBouncer's configuration into the object's temporary directory, starts the process on it
 * and polls until a login through it succeeds. Each failure returns early, and the half-built
 * object then cleans up after itself. The process is declared after the directory, so it is
 * destroyed before the files it uses.
 */
#include "tests/support/pgbouncer.h"

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/free_port.h"

namespace pixvale::tests {

result::Result<std::unique_ptr<PgBouncer>> PgBouncer::Start(const PostgresLogin& server) {
  // Plain new, because std::make_unique cannot reach the private constructor.
  auto bouncer = std::unique_ptr<PgBouncer>(new PgBouncer());
  const std::string& dir = bouncer->dir_.path();
  if (dir.empty()) return result::Error{result::Errc::kInternal, bouncer->dir_.why()};
  if (result::Status given = GiveToServerOwner(dir); !given) return given.error();
  bouncer->port_ = FreeLoopbackPort();
  bouncer->user_ = server.user;
  bouncer->password_ = server.password;
  bouncer->db_ = server.database;
  {
    // The inner scope closes both streams, which flushes them; without it PgBouncer could start on
    // empty or partial files.
    std::ofstream users(dir + "/users.txt");
    users << '"' << server.user << "\" \"" << server.password << "\"\n";
    std::ofstream ini(dir + "/pgbouncer.ini");
    ini << "[databases]\n"
        << "* = host=" << server.host << " port=" << server.port << "\n"
        << "[pgbouncer]\n"
        << "listen_addr = 127.0.0.1\n"
        << "listen_port = " << bouncer->port_ << "\n"
        << "unix_socket_dir = " << dir << "\n"
        << "pidfile = " << dir << "/pgbouncer.pid\n"
        << "auth_type = scram-sha-256\n"
        << "auth_file = " << dir << "/users.txt\n"
        << "pool_mode = transaction\n";
  }
  for (const char* file : {"/users.txt", "/pgbouncer.ini"}) {
    if (result::Status given = GiveToServerOwner(dir + file); !given) return given.error();
  }
  result::Result<std::unique_ptr<ServiceProcess>> process = ServiceProcess::Start(
      {"/usr/sbin/pgbouncer", dir + "/pgbouncer.ini"}, dir + "/pgbouncer.log");
  if (!process) return process.error();
  bouncer->process_ = std::move(*process);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Opening a session tests the whole path, login to the server behind included, which a mere
  // connection to the port would not. A process that has exited ends the wait at once instead of
  // using up the 30 seconds.
  while (!PostgresReader::Open(bouncer->Login())) {
    if (!bouncer->process_->Running() || std::chrono::steady_clock::now() > deadline) {
      return result::Error{result::Errc::kUnavailable,
                           "PgBouncer did not start; see " + dir + "/pgbouncer.log"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return bouncer;
}

}  // namespace pixvale::tests
