#pragma once

#include "pkg/cli/cli.h"

namespace pixvale::cmd {

// The command line of the pixvale executable: the `serve` command (alias `s`) running `serve`,
// and the built-in help.
cli::App NewApp(cli::Action serve);

}  // namespace pixvale::cmd
