/*
 * Turns the database host and port texts into checked lists, and the pooler text into a mode. Both
 * lists go through the same splitter, which keeps empty entries so that the parser can refuse
 * them; hosts are checked before ports, and the two lengths are compared last.
 */
#include "internal/config/database_servers.h"

#include <charconv>

namespace pixvale::config {
namespace {

// Gives at least one entry, an empty one for an empty list. The entries are views into `list`,
// whose text must outlive them.
std::vector<std::string_view> Entries(std::string_view list) {
  std::vector<std::string_view> entries;
  for (std::size_t start = 0;;) {
    const std::size_t comma = list.find(',', start);
    // Without a further comma the count is huge, and substr cuts it to what is left.
    std::string_view entry = list.substr(start, comma - start);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    entries.push_back(entry);
    if (comma == std::string_view::npos) return entries;
    start = comma + 1;
  }
}

result::Error Invalid(std::string message) {
  return result::Error{result::Errc::kInvalidArgument, std::move(message)};
}

}  // namespace

result::Result<DatabaseServers> ParseDatabaseServers(std::string_view hosts,
                                                     std::string_view ports) {
  DatabaseServers servers;
  for (std::string_view host : Entries(hosts)) {
    if (host.empty()) return Invalid("DATABASE_HOST \"" + std::string(hosts) + "\" lists no host");
    servers.hosts.emplace_back(host);
  }
  for (std::string_view text : Entries(ports)) {
    int port = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), port);
    // A number too large for int sets `failure`; "54x" parses as 54 but leaves `end` before the x.
    if (failure != std::errc{} || end != text.data() + text.size() || port < 1 || port > 65535) {
      return Invalid("DATABASE_PORT \"" + std::string(ports) + "\" is no port number");
    }
    servers.ports.push_back(port);
  }
  // A single port is kept single, not repeated for each host.
  if (servers.ports.size() != 1 && servers.ports.size() != servers.hosts.size()) {
    return Invalid("DATABASE_PORT \"" + std::string(ports) + "\" lists " +
                   std::to_string(servers.ports.size()) + " ports for " +
                   std::to_string(servers.hosts.size()) + " hosts");
  }
  return servers;
}

std::optional<DatabasePooler> ParseDatabasePooler(std::string_view text) {
  if (text.empty()) return DatabasePooler::kNone;
  if (text == "transaction") return DatabasePooler::kTransaction;
  return std::nullopt;
}

}  // namespace pixvale::config
