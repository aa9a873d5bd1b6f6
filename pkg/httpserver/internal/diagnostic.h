#pragma once

#include <string_view>

namespace pixvale::httpserver {

// Writes "YYYY/MM/DD HH:MM:SS http: <text>" (local time) and a line feed to standard error with
// one write, so the server's own rare lines never interleave.
void Diagnostic(std::string_view text);

}  // namespace pixvale::httpserver
