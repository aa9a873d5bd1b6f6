#pragma once

#include "pkg/cli/cli.h"
#include "pkg/result/result.h"

namespace pixvale::cmd {

// The `serve` action: builds and starts the server, waits for SIGINT, stops the server and ends
// the process with exit status 0. Arguments are ignored. Returns only if the interrupt cannot
// be waited for, with that error.
result::Status cmdServer(const cli::Context& context);

}  // namespace pixvale::cmd
