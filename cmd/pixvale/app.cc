/*
 * Builds the server's command line around a `serve` action given by the caller, so the tests can
 * pass their own.
 */
#include "cmd/pixvale/app.h"

#include <utility>

namespace pixvale::cmd {

cli::App NewApp(cli::Action serve) {
  return cli::App{
      .name = "Pixvale",
      .usage = "A self hosted photo library.",
      .commands = {{.name = "serve",
                    .aliases = {"s"},
                    .usage = "Start Pixvale web server.",
                    .action = std::move(serve)}},
  };
}

}  // namespace pixvale::cmd
