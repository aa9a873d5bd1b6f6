#pragma once

// A database server or pooler that a test starts and that must not outlive it: it runs as the
// postgres system user when the test runs as root (the servers refuse root), in a session of its
// own (an interrupt of the test's group does not reach it), and it gets SIGQUIT should the
// thread that started it end first.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "pkg/result/result.h"

namespace pixvale::tests {

// The prefix that runs a command as the owner of the servers' files: empty, or setpriv to the
// postgres user under root.
std::vector<std::string> AsServerOwner();
// Gives `path` to that owner (nothing unless root); kInternal when it cannot.
result::Status GiveToServerOwner(const std::string& path);
// Runs a command to its end as that owner, its output appended to `log`; kInternal unless it
// exits 0. For initdb, pg_basebackup and the like.
result::Status RunAsServerOwner(const std::vector<std::string>& argv, const std::string& log);

class ServiceProcess {
 public:
  // Starts argv[0] (an absolute path) with argv, its output appended to `log`.
  static result::Result<std::unique_ptr<ServiceProcess>> Start(const std::vector<std::string>& argv,
                                                               const std::string& log);
  // Sends SIGQUIT and reaps it (the immediate, unclean stop of PostgreSQL and PgBouncer).
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Sends `signal` and waits for the exit; SIGKILL when it has not ended within `bound`.
  void Stop(int signal, std::chrono::milliseconds bound = std::chrono::seconds(30));
  bool Running();

 private:
  explicit ServiceProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  bool reaped_ = false;
};

}  // namespace pixvale::tests
