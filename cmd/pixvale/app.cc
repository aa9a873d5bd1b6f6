#include "cmd/pixvale/app.h"

#include <utility>

namespace pixvale::cmd {

cli::App NewApp(cli::Action serve) {
  cli::App app;
  app.name = "Pixvale";
  app.usage = "A self hosted photo library.";
  app.commands.push_back(
      cli::Command{"serve", {"s"}, "Start Pixvale web server.", "", {}, std::move(serve)});
  return app;
}

}  // namespace pixvale::cmd
