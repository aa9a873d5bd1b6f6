/*
 * Sets up logging, then runs the command line and turns its result into the exit status.
 */
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cmd/pixvale/app.h"
#include "cmd/pixvale/serve.h"
#include "pkg/cli/cli.h"
#include "pkg/log/log.h"

int main(int argc, char** argv) {
  namespace log = pixvale::log;
  log::SetFormatter(
      std::make_unique<log::UTCFormatter>(std::make_unique<log::TextFormatter>(true)));
  log::Info("Starting Pixvale");

  const std::vector<std::string> args(argv, argv + argc);
  pixvale::result::Result<int> status =
      pixvale::cli::Run(pixvale::cmd::NewApp(pixvale::cmd::cmdServer), args, std::cout, std::cerr);
  std::cout.flush();
  // log::Fatal must not return, because the next line reads a value that a failed status lacks.
  if (!status) log::Fatal(status.error());
  return *status;
}
