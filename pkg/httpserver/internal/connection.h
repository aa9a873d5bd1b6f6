#pragma once

// Serving one connection: its requests one after the other, pipelined ones from the same buffer.

#include <memory>

#include "pkg/httpserver/httpserver.h"
#include "pkg/httpserver/internal/head_budget.h"
#include "pkg/httpserver/internal/registry.h"
#include "pkg/httpserver/internal/worker_pool.h"

namespace pixvale::httpserver {

struct ServeContext {
  std::shared_ptr<const Router> router;
  WorkerPool* workers;       // for may_block routes
  WorkerPool* wait_workers;  // for may_wait routes
  const ConnectionRegistry* registry;
  Observer* observer;  // may be null
  // Shared, as a connection's frame may outlive the server.
  std::shared_ptr<HeadBudget> head_budget;
};

// Serves `conn` on its own loop until it closes or a stop ends it; `registration` keeps it on
// the registry's list for as long as anything of the connection (a pending wait, a frame) lives.
void ServeConnection(std::shared_ptr<AcceptedSocket> conn,
                     ConnectionRegistry::Registration registration, ServeContext context);

}  // namespace pixvale::httpserver
