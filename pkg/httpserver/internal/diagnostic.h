#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace pixvale::httpserver {

// Writes "YYYY/MM/DD HH:MM:SS http: <text>" (local time) and a line feed to standard error with
// one write, so the server's own rare lines never interleave.
void Diagnostic(std::string_view text);

// What an escaped exception says of itself.
std::string DescribeException(const std::exception_ptr& e);

}  // namespace pixvale::httpserver
