#pragma once

// The reverse proxies of README.md's "Behind a reverse proxy", run as throwaways: each with the
// configuration README gives for it, TLS from a certificate made for the test, on a free port.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace pixvale::e2e::edge {

// The name the proxies serve and the certificate is for; curl resolves it to 127.0.0.1.
inline constexpr const char* kSiteName = "photos.example.org";

// A self-signed certificate for kSiteName in `dir`: cert.pem, key.pem, and both in one
// (combined.pem, as HAProxy reads them). False (with a test failure) when openssl fails.
bool MakeCertificate(const TempDir& dir);

// The body of the first ```LANGUAGE block after "### HEADING" under "## Behind a reverse proxy"
// in README.md; empty (with a test failure) when there is none.
std::string ReadmeBlock(const std::string& heading, const std::string& language);

enum class ProxyKind { kNginx, kCaddy, kHaproxy };
const char* Name(ProxyKind kind);

// The proxy running with README's configuration, TLS on `port` in front of the server on
// `server_port`, its files in `dir` (which holds the certificate). nullptr (with a test
// failure) when it does not start.
std::unique_ptr<Process> StartProxy(ProxyKind kind, const TempDir& dir, int port, int server_port);

struct CurlReply {
  int status = 0;
  std::vector<Header> headers;
  std::string body;
  std::optional<std::string> Get(const std::string& name) const;
  std::vector<std::string> GetAll(const std::string& name) const;
};

// One request with curl, from the client address `from` (127.0.0.2 and on), over HTTP/1.1:
// to `url`, a POST of `body` when it is given, with the extra headers. `tls_dir`, when not
// empty, holds the certificate to trust and kSiteName is resolved to 127.0.0.1.
std::optional<CurlReply> Curl(const std::string& from, const std::string& url,
                              const std::vector<std::string>& headers,
                              const std::optional<std::string>& body,
                              const std::string& tls_dir = {});

// The URL of `path` through a proxy on `port`, and straight at the server.
std::string ProxyUrl(int port, const std::string& path);
std::string DirectUrl(int port, const std::string& path);

// The login body for admin with `password`.
std::string LoginBody(const std::string& password);

// The file that holds the standard error of the process (its descriptor 2).
std::string StderrPath(const Process& process);

// Runs a shell command; its exit status and what it printed on both streams.
struct CommandResult {
  int status = -1;
  std::string output;
};
CommandResult RunCommand(const std::string& command);

}  // namespace pixvale::e2e::edge
