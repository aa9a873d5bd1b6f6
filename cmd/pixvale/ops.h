#pragma once

// The health and metrics listener: off unless OPS_LISTEN names an address, and apart from the
// API's port so that the API keeps exactly its own routes.

#include <memory>

#include "internal/api/api.h"
#include "internal/db/db.h"
#include "pkg/httpserver/httpserver.h"

namespace pixvale::cmd {

// The process's series, fed by the API server's observer, the login hook and the database's
// error hook. Built before serving starts.
class OpsMetrics;

// Builds the metrics for the API's routes and hooks them into `api` and the database layer.
std::shared_ptr<OpsMetrics> NewOpsMetrics(api::API& api);

// What the API server's options take to feed `metrics`.
std::shared_ptr<httpserver::Observer> AsObserver(std::shared_ptr<OpsMetrics> metrics);

// The router of /healthz and /metrics.
std::shared_ptr<httpserver::Router> NewOpsRouter(std::shared_ptr<OpsMetrics> metrics,
                                                 std::shared_ptr<db::DBManager> database);

}  // namespace pixvale::cmd
