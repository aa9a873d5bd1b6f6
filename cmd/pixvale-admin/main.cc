#include <iostream>
#include <string>
#include <vector>

#include "cmd/pixvale-admin/commands.h"
#include "pkg/cli/cli.h"
#include "pkg/sql/trace.h"

int main(int argc, char** argv) {
  // Standard output carries the results (tables, JSON); statement traces go with the log.
  pixvale::sql::TraceToStandardError();
  const std::vector<std::string> args(argv, argv + argc);
  pixvale::result::Result<int> status =
      pixvale::cli::Run(pixvale::admin::NewApp(std::cout), args, std::cout, std::cerr);
  std::cout.flush();
  if (!status) {
    std::cerr << "pixvale-admin: " << status.error().message << "\n";
    return 1;
  }
  return *status;
}
