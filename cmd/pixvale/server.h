#pragma once

#include <memory>

#include "cmd/pixvale/ops.h"
#include "internal/api/api.h"
#include "internal/auth/auth.h"
#include "internal/config/config.h"
#include "internal/db/db.h"
#include "pkg/httpserver/httpserver.h"

namespace pixvale::cmd {

// Ties the object graph together; built once and kept until the process ends.
struct Server {
  std::shared_ptr<api::API> API;
  std::shared_ptr<auth::AuthManager> Auth;
  std::shared_ptr<const config::Config> Config;
  std::shared_ptr<db::DBManager> Database;
  std::unique_ptr<httpserver::Server> httpServer;
  // The health and metrics listener, when OPS_LISTEN names one.
  std::shared_ptr<OpsMetrics> Metrics;
  std::unique_ptr<httpserver::Server> opsServer;
};

// Loads the configuration, opens the database and builds the API. Fatal start-up conditions
// end the process with exit status 1.
std::shared_ptr<Server> NewServer();

// Starts serving on background threads and returns at once; a failure to listen is logged by
// the serving task.
void StartServer(Server& server);

// Stops serving gracefully, waiting at most 5 seconds.
void StopServer(Server& server);

}  // namespace pixvale::cmd
