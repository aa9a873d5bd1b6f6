#pragma once

// A primary and a streaming standby of Debian's PostgreSQL 15, made for one test program in a
// temporary directory and stopped with it: what a failover needs, without an operator.

#include <memory>
#include <string>

#include "pkg/result/result.h"
#include "pkg/tempdir/tempdir.h"
#include "tests/support/postgres_reader.h"
#include "tests/support/service_process.h"

namespace pixvale::tests {

enum class Replication {
  kSynchronous,   // a commit returns once the standby has it (synchronous_standby_names)
  kAsynchronous,  // the standby follows as it can
};

// Node 0 starts as the primary, node 1 as its standby (pg_basebackup -R). Each listens on
// 127.0.0.1 at a port of its own; the superuser "postgres" logs in with password(), and the
// database "pixvale" exists on both. Not thread-safe; start and stop nodes from one thread (a
// node gets SIGQUIT when the thread that started it ends).
class ReplicatedCluster {
 public:
  // Makes both nodes and waits until the standby streams (and, synchronous, is the sync one).
  static result::Result<std::unique_ptr<ReplicatedCluster>> Make(Replication replication);

  int port(int node) const { return nodes_[node].port; }
  const std::string& password() const { return password_; }
  // The login of `database` on one node.
  PostgresLogin Login(int node, const std::string& database = "pixvale") const;
  // A session on a node; kUnavailable when it does not answer.
  result::Result<std::unique_ptr<PostgresReader>> Session(
      int node, const std::string& database = "pixvale") const;

  // The immediate shutdown (SIGQUIT, as pg_ctl stop -m immediate): no checkpoint, sessions cut.
  void StopHard(int node);
  // Starts a stopped node again with the settings it was made with.
  result::Status Start(int node);
  // Promotes a standby and waits until it accepts writes.
  result::Status Promote(int node);
  // Fences a running node: new transactions there are read-only (default_transaction_read_only,
  // reloaded), so writes fail with 25006 and new sessions asking for read-write pass it by.
  result::Status FenceReadOnly(int node);

 private:
  struct Node {
    std::string data;
    int port = 0;
    std::unique_ptr<ServiceProcess> server;
  };

  explicit ReplicatedCluster(Replication replication) : replication_(replication) {}
  result::Status WaitReady(int node);
  result::Status WaitStreaming();

  Replication replication_;
  tempdir::TempDir dir_{"pixvale-pg-pair"};
  std::string password_;
  Node nodes_[2];
};

}  // namespace pixvale::tests
