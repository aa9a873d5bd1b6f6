#pragma once

// Socket activation: the listening socket a service manager opened and passed to this process
// (LISTEN_FDS and LISTEN_PID), so that restarts refuse no connection: clients wait in the
// socket's queue while no process serves it.

#include <optional>

#include "pkg/result/result.h"

namespace pixvale::httpserver {

// Takes the passed socket once: removes the variables and marks the descriptor close-on-exec.
// nullopt when nothing was passed to this process; kInvalidArgument when more than one
// descriptor was passed or it is not a listening stream socket. Call on the main thread before
// other threads read the environment.
result::Result<std::optional<int>> TakeActivatedSocket();

}  // namespace pixvale::httpserver
