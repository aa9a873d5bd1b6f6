// The application's object graph: the Server record built once from the configuration, and its
// start and stop.
#include "cmd/pixvale/server.h"

#include <chrono>
#include <optional>

#include "internal/auth/failure_counts.h"
#include "internal/auth/login_throttle.h"
#include "internal/config/head_memory.h"
#include "internal/session/session.h"
#include "pkg/httpserver/activation.h"
#include "pkg/log/log.h"

namespace pixvale::cmd {

namespace {

// On PostgreSQL the servers of one database share the counts there; a SQLite file has one
// server, which counts in its own process.
std::shared_ptr<auth::LoginThrottle> NewLoginThrottle(const config::Config& config,
                                                      std::shared_ptr<db::DBManager> database) {
  const std::chrono::seconds window = config.Edge.LoginFailureWindow;
  // The database is open, so its type is one of the engines.
  switch (*config.DBType) {
    case config::DatabaseType::kSQLite:
      break;
    case config::DatabaseType::kPostgreSQL: {
      result::Result<std::unique_ptr<auth::FailureCounts>> counts =
          auth::NewDatabaseFailureCounts(std::move(database), window);
      if (!counts)
        log::Fatal("[db] Unable to prepare the login throttle's counts: ", counts.error());
      return std::make_shared<auth::LoginThrottle>(config.Edge, *std::move(counts));
    }
  }
  return std::make_shared<auth::LoginThrottle>(config.Edge, auth::NewMemoryFailureCounts(window));
}

}  // namespace

std::shared_ptr<Server> NewServer() {
  auto config = std::make_shared<const config::Config>(config::Load());
  std::shared_ptr<db::DBManager> database = db::DBManager::NewMgr(*config);
  auto session = std::make_shared<session::SessionManager>();
  auto auth = std::make_shared<auth::AuthManager>(database, config, session);
  auto router = std::make_shared<httpserver::Router>();
  auto api = std::make_shared<api::API>(router, auth, database);
  if (config->Edge.ThrottleOn()) api->Throttle = NewLoginThrottle(*config, database);
  if (config->Oidc.enabled()) {
    result::Result<std::shared_ptr<api::SingleSignOn>> sso =
        api::SingleSignOn::New(config->Oidc, config->JWTSecret, database);
    if (!sso) log::Fatal("Error setting up single sign-on: ", sso.error().message);
    api->SSO = *sso;
  }
  api->registerRoutes();

  auto server = std::make_shared<Server>();
  server->API = api;
  server->Auth = auth;
  server->Config = config;
  server->Database = database;
  if (!config->OpsListen.empty()) server->Metrics = NewOpsMetrics(*api);
  return server;
}

void StartServer(Server& server) {
  if (server.API->SSO) server.API->SSO->StartDiscovery();
  httpserver::ServerOptions options;
  options.address = ":" + server.Config->ListenPort;
  // Under socket activation the service manager owns the listening socket, so that a restart
  // refuses no client; LISTEN_PORT then has no effect.
  result::Result<std::optional<int>> activated = httpserver::TakeActivatedSocket();
  if (!activated) log::Fatal("Error starting server ", activated.error().message);
  if (*activated) options.listen_fd = **activated;
  if (server.Metrics) options.observer = AsObserver(server.Metrics);
  // Checked at load: only a valid limit gets here.
  options.head_memory_limit = config::HeadMemoryLimit(*server.Config).value();
  // Logins of "LDAP" accounts may wait on the directory, up to auth::kDirectoryWaiters at once:
  // as many threads more keep the other logins from queueing behind a directory that stopped.
  if (server.Config->Ldap) {
    options.workers = httpserver::UsableCores() + auth::kDirectoryWaiters;
  }
  server.httpServer = std::make_unique<httpserver::Server>(options, server.API->Router);
  // A failure to listen is logged and the process keeps running until its interrupt, as
  // intended: the operator sees the line, and the stop that follows is the usual one.
  server.httpServer->Start(
      [](const result::Error& error) { log::Error("Error starting server ", error.message); });
  if (!server.Metrics) return;
  httpserver::ServerOptions ops;
  ops.address = server.Config->OpsListen;
  ops.io_threads = 1;
  ops.workers = 1;
  ops.wait_workers = 2;
  server.opsServer =
      std::make_unique<httpserver::Server>(ops, NewOpsRouter(server.Metrics, server.Database));
  server.opsServer->Start([](const result::Error& error) {
    log::Error("Error starting health and metrics listener ", error.message);
  });
}

void StopServer(Server& server) {
  if (!server.httpServer) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  server.httpServer->Shutdown(deadline);
  if (server.opsServer) server.opsServer->Shutdown(deadline);
}

}  // namespace pixvale::cmd
