#pragma once

// The help texts of `pixvale`, byte for byte as the program prints them: the whole program's,
// serve's with its options (--help), and serve's topic (help serve).

#include <string>

namespace pixvale::tests {

inline const std::string kAppHelp =
    "NAME:\n"
    "   Pixvale - A self hosted photo library.\n"
    "\n"
    "USAGE:\n"
    "   pixvale [global options] command [command options] [arguments...]\n"
    "\n"
    "COMMANDS:\n"
    "   serve, s  Start Pixvale web server.\n"
    "   help, h   Shows a list of commands or help for one command\n"
    "\n"
    "GLOBAL OPTIONS:\n"
    "   --help, -h  show help (default: false)\n";

inline const std::string kServeHelp =
    "NAME:\n"
    "   pixvale serve - Start Pixvale web server.\n"
    "\n"
    "USAGE:\n"
    "   pixvale serve [command options] [arguments...]\n"
    "\n"
    "OPTIONS:\n"
    "   --help, -h  show help (default: false)\n"
    "   \n";

inline const std::string kServeTopic =
    "NAME:\n"
    "   pixvale serve - Start Pixvale web server.\n"
    "\n"
    "USAGE:\n"
    "   pixvale serve [arguments...]\n";

}  // namespace pixvale::tests
