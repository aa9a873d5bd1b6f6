/*
 * Builds a primary and a standby from nothing and then changes their roles on request. Make runs
 * initdb, starts node 0, creates the database, copies node 0 into node 1 with pg_basebackup and
 * starts the copy, in that order, because each step needs the one before. Every later operation
 * opens a short session of its own through Session and sends SQL. Steps that take effect with a
 * delay are polled through Await, and failures come back as kInternal errors or as the session's
 * own error.
 */
#include "tests/support/postgres_replication.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "tests/support/free_port.h"

namespace pixvale::tests {
namespace {

const std::string kBin = "/usr/lib/postgresql/15/bin/";
// One bound for each wait on its own: a node's start, the streaming and the fence can each take
// this long.
constexpr auto kBound = std::chrono::seconds(60);

result::Error Failure(std::string what) {
  return result::Error{result::Errc::kInternal, std::move(what)};
}

std::string MadeUpPassword() {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  // The array holds 62 characters and the closing NUL, so sizeof is 63 and the highest index drawn
  // is 61, the digit 9. The NUL can never be picked.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string password;
  for (int i = 0; i < 24; ++i) password += kAlphabet[pick(device)];
  return password;
}

// Polls `ready` every 50 ms until it holds or the bound is spent.
template <typename Ready>
bool Await(Ready ready) {
  // The clock is read only after a failed try, so `ready` runs at least once, and a try that
  // itself blocks can carry the wait past the deadline.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace

result::Result<std::unique_ptr<ReplicatedCluster>> ReplicatedCluster::Make(
    Replication replication) {
  // Every early return below destroys the cluster. nodes_ is declared after dir_, so the servers
  // are stopped before the directory object that holds their data goes.
  auto cluster = std::unique_ptr<ReplicatedCluster>(new ReplicatedCluster(replication));
  const std::string& dir = cluster->dir_.path();
  if (dir.empty()) return Failure(cluster->dir_.why());
  // When the tests run as root, the programs below run as the postgres user and must be able to
  // create files here.
  if (result::Status given = GiveToServerOwner(dir); !given) return given.error();
  cluster->password_ = MadeUpPassword();
  const std::string log = dir + "/setup.log";
  const std::string pwfile = dir + "/password";
  // The temporary stream closes at the end of this statement, so the password is on file before
  // initdb reads it.
  std::ofstream(pwfile) << cluster->password_ << "\n";
  if (result::Status given = GiveToServerOwner(pwfile); !given) return given.error();

  Node& primary = cluster->nodes_[0];
  Node& standby = cluster->nodes_[1];
  primary.data = dir + "/node0";
  standby.data = dir + "/node1";
  primary.port = FreeLoopbackPort();
  standby.port = FreeLoopbackPort();

  result::Status made =
      RunAsServerOwner({kBin + "initdb", "-D", primary.data, "-U", "postgres", "--pwfile=" + pwfile,
                        "--auth=scram-sha-256", "-E", "UTF8", "--locale=C", "--no-sync"},
                       log);
  ::unlink(pwfile.c_str());
  // Checked only after the unlink, so the password file goes whether initdb worked or not.
  if (!made) return made.error();
  if (result::Status started = cluster->Start(0); !started) return started.error();
  {
    // The database is created before the base backup, so node 1 receives it with the copy. The
    // block ends the session before the backup starts.
    result::Result<std::unique_ptr<PostgresReader>> admin = cluster->Session(0, "postgres");
    if (!admin) return admin.error();
    if (!(*admin)->Exec("CREATE DATABASE pixvale")) return Failure("CREATE DATABASE pixvale");
  }
  // The password travels in the environment, because pg_basebackup has no terminal to ask on. -R
  // makes the copy a standby and writes down how it reaches the primary.
  made = RunAsServerOwner({"env", "PGPASSWORD=" + cluster->password_, kBin + "pg_basebackup", "-h",
                           "127.0.0.1", "-p", std::to_string(primary.port), "-U", "postgres", "-D",
                           standby.data, "-R", "-X", "stream", "--checkpoint=fast", "--no-sync"},
                          log);
  if (!made) return made.error();
  if (result::Status started = cluster->Start(1); !started) return started.error();
  if (replication == Replication::kSynchronous) {
    // Only now, and only on the primary: commits made before the standby streamed would wait
    // for it, and the standby must not inherit the setting through the base backup.
    result::Result<std::unique_ptr<PostgresReader>> admin = cluster->Session(0, "postgres");
    if (!admin) return admin.error();
    // Two calls and not one string: statements sent together share a transaction, and ALTER SYSTEM
    // refuses to run inside one. FenceReadOnly splits its calls for the same reason.
    if (!(*admin)->Exec("ALTER SYSTEM SET synchronous_standby_names = 'node1'") ||
        !(*admin)->Exec("SELECT pg_reload_conf()")) {
      return Failure("synchronous_standby_names not set");
    }
  }
  if (result::Status streaming = cluster->WaitStreaming(); !streaming) return streaming.error();
  return cluster;
}

PostgresLogin ReplicatedCluster::Login(int node, const std::string& database) const {
  return PostgresLogin{"127.0.0.1", nodes_[node].port, "postgres", password_, database};
}

result::Result<std::unique_ptr<PostgresReader>> ReplicatedCluster::Session(
    int node, const std::string& database) const {
  return PostgresReader::Open(Login(node, database));
}

// Does nothing on a node that is already stopped. The data directory and port stay in the Node, so
// Start can bring it back at the same address.
void ReplicatedCluster::StopHard(int node) {
  if (nodes_[node].server) nodes_[node].server->Stop(SIGQUIT);
  nodes_[node].server.reset();
}

// cluster_name does more than label the node: a standby's WAL receiver reports it as
// application_name when the connection settings give none. That is how node 1 comes to match
// 'node1' in synchronous_standby_names and in the query of WaitStreaming.
result::Status ReplicatedCluster::Start(int node) {
  Node& n = nodes_[node];
  // Durability is not what these nodes test, replication is: fsync off keeps them quick, and
  // synchronous_commit keeps its default (on), which synchronous replication needs.
  std::vector<std::string> argv = {kBin + "postgres",
                                   "-D",
                                   n.data,
                                   "-p",
                                   std::to_string(n.port),
                                   "-k",
                                   dir_.path(),
                                   "-c",
                                   "listen_addresses=127.0.0.1",
                                   "-c",
                                   "fsync=off",
                                   "-c",
                                   "full_page_writes=off",
                                   "-c",
                                   "cluster_name=node" + std::to_string(node),
                                   "-c",
                                   "max_connections=100"};
  result::Result<std::unique_ptr<ServiceProcess>> server =
      ServiceProcess::Start(argv, dir_.path() + "/node" + std::to_string(node) + ".log");
  if (!server) return server.error();
  // Stored before the wait, because WaitReady looks at the process through the node.
  n.server = std::move(*server);
  return WaitReady(node);
}

result::Status ReplicatedCluster::WaitReady(int node) {
  // The wait ends early when the process dies, so a bad start does not cost the whole bound.
  // Running is asked again afterwards because a session alone proves little: the process may have
  // exited while something else answered on the port.
  if (!Await([&] {
        return Session(node, "postgres").has_value() || !nodes_[node].server->Running();
      }) ||
      !nodes_[node].server->Running()) {
    std::ifstream log(dir_.path() + "/node" + std::to_string(node) + ".log");
    return Failure("node " + std::to_string(node) +
                   " did not start: " + std::string(std::istreambuf_iterator<char>(log), {}));
  }
  return result::Ok();
}

// Until the standby connects there is no row, and in synchronous mode its row can read "async"
// until the primary has taken up the reloaded setting. Waiting for the exact word therefore covers
// the reload as well.
result::Status ReplicatedCluster::WaitStreaming() {
  const std::string wanted = replication_ == Replication::kSynchronous ? "sync" : "async";
  const bool streaming = Await([&] {
    result::Result<std::unique_ptr<PostgresReader>> primary = Session(0);
    if (!primary) return false;
    std::optional<std::vector<PostgresReader::Row>> rows = (*primary)->Query(
        "SELECT sync_state FROM pg_stat_replication WHERE application_name = 'node1' AND "
        "state = 'streaming'");
    return rows && rows->size() == 1 && (*rows)[0][0] == wanted;
  });
  if (!streaming) return Failure("the standby does not stream as " + wanted);
  return result::Ok();
}

result::Status ReplicatedCluster::Promote(int node) {
  result::Result<std::unique_ptr<PostgresReader>> session = Session(node);
  if (!session) return session.error();
  std::optional<std::vector<PostgresReader::Row>> promoted =
      (*session)->Query("SELECT pg_promote(true, 60)");
  // pg_promote waits on the server for up to 60 seconds and returns a boolean, whose text form is
  // "t" for success. "f" means that the time ran out.
  if (!promoted || promoted->size() != 1 || (*promoted)[0][0] != "t") {
    return Failure("node " + std::to_string(node) + " was not promoted");
  }
  return result::Ok();
}

// ALTER SYSTEM writes the setting into the node's data directory, so the fence is still there
// after StopHard and Start.
result::Status ReplicatedCluster::FenceReadOnly(int node) {
  result::Result<std::unique_ptr<PostgresReader>> session = Session(node);
  if (!session) return session.error();
  if (!(*session)->Exec("ALTER SYSTEM SET default_transaction_read_only = on") ||
      !(*session)->Exec("SELECT pg_reload_conf()")) {
    return Failure("node " + std::to_string(node) + " was not fenced");
  }
  // The reload reaches the server's processes a moment later.
  const bool fenced = Await([&] {
    // A new session for each try sees what later clients will get, which the session that asked
    // for the reload could not show.
    result::Result<std::unique_ptr<PostgresReader>> fresh = Session(node);
    if (!fresh) return false;
    std::optional<std::vector<PostgresReader::Row>> rows =
        (*fresh)->Query("SHOW transaction_read_only");
    return rows && rows->size() == 1 && (*rows)[0][0] == "on";
  });
  if (!fenced) return Failure("node " + std::to_string(node) + " stays writable");
  return result::Ok();
}

}  // namespace pixvale::tests
