/*
 * Turns README's proxy configurations into running proxies and sends requests to them, or straight
 * to the server, with the curl program. StartProxy fetches a block with ReadmeBlock, has Adapted
 * put in the test's ports and files, wraps it in the settings a throwaway run needs, spawns the
 * program and waits for its port. The configuration refers to certificate files, so
 * MakeCertificate has to run on the same directory first. Curl builds a shell command, runs it
 * through RunCommand and parses the printed reply into a CurlReply.
 */
#include "tests/e2e/edge/proxies.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace pixvale::e2e::edge {

namespace {

#ifndef PIXVALE_README
#define PIXVALE_README ""
#endif

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so it
// is written by closing, escaping and reopening: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Replaces every `from` in `text`; false when there was none.
bool ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // `from` must not be empty: find would then match at every position and the loop would not end.
  bool found = false;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    // Steps over the inserted text, which may contain `from` again: with port 44312, "listen 443"
    // becomes "listen 44312".
    at += to.size();
    found = true;
  }
  return found;
}

// README's block with the test's certificate, ports and files in place of the real ones.
std::optional<std::string> Adapted(std::string block, const TempDir& dir, int port, int server_port,
                                   const std::vector<std::string>& listens) {
  // The upstream address and each listen text must occur in the block; otherwise the proxy would
  // run with README's real ports, so the result is nullopt.
  bool ok = ReplaceAll(block, "127.0.0.1:8484", "127.0.0.1:" + std::to_string(server_port));
  for (const std::string& listen : listens) {
    // Each entry has to contain 443, as replace throws when given npos. With port 18443, "bind
    // :443" becomes "bind :18443".
    const std::size_t at = listen.find("443");
    std::string replaced = listen;
    replaced.replace(at, 3, std::to_string(port));
    // ReplaceAll stands left of && so that it runs even after an earlier miss.
    ok = ReplaceAll(block, listen, replaced) && ok;
  }
  // The results of these three are dropped, since a block need not name every certificate file.
  ReplaceAll(block, "/etc/ssl/certs/photos.pem", dir.File("cert.pem"));
  ReplaceAll(block, "/etc/ssl/private/photos.key", dir.File("key.pem"));
  ReplaceAll(block, "/etc/haproxy/photos.pem", dir.File("combined.pem"));
  if (!ok) return std::nullopt;
  return block;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  // The parentheses make 2>&1 cover the whole command line; without them it would apply to just
  // the last command of an && chain.
  std::FILE* pipe = ::popen(("(" + command + ") 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
    result.output.append(chunk, got);
  }
  const int status = ::pclose(pipe);
  // A shell ended by a signal has no exit status and gives -1, the same as when popen fails.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool MakeCertificate(const TempDir& dir) {
  // The cd happens in the subshell, so the test's own working directory stays as it is. -nodes
  // leaves the key without a passphrase, which a proxy started unattended could not supply. The
  // name is also given as subjectAltName, which TLS clients check the host against.
  const CommandResult made = RunCommand(
      "cd " + Quoted(dir.path()) +
      " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -keyout key.pem -out cert.pem -subj /CN=" +
      std::string(kSiteName) + " -addext subjectAltName=DNS:" + kSiteName +
      " && cat cert.pem key.pem > combined.pem");
  if (made.status != 0) ADD_FAILURE() << "openssl: " << made.output;
  return made.status == 0;
}

// Each search begins where the one before it matched, and a miss is handed down as npos to the
// single check at the end. The newlines around each pattern tie it to whole lines.
std::string ReadmeBlock(const std::string& heading, const std::string& language) {
  const std::string readme = ReadFile(PIXVALE_README);
  const std::size_t section = readme.find("\n## Behind a reverse proxy\n");
  const std::size_t at =
      section == std::string::npos ? section : readme.find("\n### " + heading + "\n", section);
  const std::size_t open =
      at == std::string::npos ? at : readme.find("\n```" + language + "\n", at);
  // The 5 counts two newlines and three backticks: the opening line for nginx is 5 + 5 = 10
  // characters long.
  const std::size_t start = open == std::string::npos ? open : open + 5 + language.size();
  const std::size_t close = start == std::string::npos ? start : readme.find("\n```\n", start);
  if (close == std::string::npos) {
    ADD_FAILURE() << "README.md has no ```" << language << " block under " << heading;
    return {};
  }
  // The + 1 keeps the block's last newline, so that text appended to it starts on a line of its
  // own.
  return readme.substr(start, close - start + 1);
}

// The results also serve as test names, so they must stay distinct and alphanumeric.
const char* Name(ProxyKind kind) {
  switch (kind) {
    case ProxyKind::kNginx:
      return "nginx";
    case ProxyKind::kCaddy:
      return "Caddy";
    case ProxyKind::kHaproxy:
      return "HAProxy";
  }
  return "?";
}

std::unique_ptr<Process> StartProxy(ProxyKind kind, const TempDir& dir, int port, int server_port) {
  std::string program;
  std::vector<std::string> args;
  Env env = {{"HOME", dir.path()}};
  std::optional<std::string> site;
  switch (kind) {
    case ProxyKind::kNginx: {
      // On a miss each case leaves `site` empty and breaks out, so the check after the switch
      // reports it for all three.
      site = Adapted(ReadmeBlock("nginx", "nginx"), dir, port, server_port, {"listen 443"});
      if (!site) break;
      const std::string d = dir.path();
      // Without daemon and master process, nginx serves from the very process that was spawned,
      // which the returned handle controls. Pid file, error log and temporary files go to the
      // test's directory instead of system paths, and README's block is placed inside http, where
      // nginx expects a server.
      const std::string conf =
          "daemon off;\nmaster_process off;\npid " + d + "/nginx.pid;\n" + "error_log " + d +
          "/nginx-error.log;\nevents {}\nhttp {\n" + "access_log off;\nclient_body_temp_path " + d +
          ";\n" + "proxy_temp_path " + d + ";\nfastcgi_temp_path " + d + ";\n" +
          "uwsgi_temp_path " + d + ";\nscgi_temp_path " + d + ";\n" + *site + "}\n";
      if (!WriteFile(dir.File("nginx.conf"), conf)) return nullptr;
      program = "/usr/sbin/nginx";
      args = {"-p", d, "-c", dir.File("nginx.conf")};
      break;
    }
    case ProxyKind::kCaddy: {
      // No listen text here: the port goes into the site address instead, "photos.example.org {"
      // becoming "photos.example.org:18443 {".
      site = Adapted(ReadmeBlock("Caddy", "caddy"), dir, port, server_port, {});
      // The site's port, which Caddy takes from its address.
      if (!site || !ReplaceAll(*site, std::string(kSiteName) + " {",
                               std::string(kSiteName) + ":" + std::to_string(port) + " {")) {
        site.reset();
        break;
      }
      // Global options first: no admin endpoint, no port-80 redirects, state in the test's
      // directory.
      const std::string conf =
          "{\n\tadmin off\n\tauto_https disable_redirects\n\tstorage "
          "file_system " +
          dir.File("caddy") + "\n}\n" + *site;
      if (!WriteFile(dir.File("Caddyfile"), conf)) return nullptr;
      env["XDG_CONFIG_HOME"] = dir.File("xdg-config");
      env["XDG_DATA_HOME"] = dir.File("xdg-data");
      program = "/usr/bin/caddy";
      args = {"run", "--config", dir.File("Caddyfile"), "--adapter", "caddyfile"};
      break;
    }
    case ProxyKind::kHaproxy: {
      site = Adapted(ReadmeBlock("HAProxy", "haproxy"), dir, port, server_port, {"bind :443"});
      if (!site) break;
      // The 60 s timeouts outlast curl's limit of 30 s, so a slow reply ends at curl and not in
      // the proxy.
      const std::string conf =
          "global\n    maxconn 256\n\ndefaults\n    timeout connect 5s\n"
          "    timeout client 60s\n    timeout server 60s\n\n" +
          *site;
      if (!WriteFile(dir.File("haproxy.cfg"), conf)) return nullptr;
      program = "/usr/sbin/haproxy";
      // -db keeps HAProxy in the foreground, as the spawned process.
      args = {"-db", "-f", dir.File("haproxy.cfg")};
      break;
    }
  }
  if (!site) {
    ADD_FAILURE() << Name(kind) << ": README's block lacks what the test replaces";
    return nullptr;
  }
  std::unique_ptr<Process> proxy = Process::SpawnProgram(program, args, env, dir.path());
  if (!proxy) return nullptr;
  if (!proxy->WaitForPort(port)) {
    ADD_FAILURE() << Name(kind) << " did not start on port " << port << ":\n"
                  << proxy->Stderr() << proxy->Stdout();
    return nullptr;
  }
  return proxy;
}

std::optional<std::string> CurlReply::Get(const std::string& name) const {
  std::vector<std::string> all = GetAll(name);
  if (all.empty()) return std::nullopt;
  return all.front();
}

// Header names compare without regard to case, and values keep the order of the reply. The length
// check comes first so that one index fits both names; the casts are needed because tolower is
// undefined for negative char values.
std::vector<std::string> CurlReply::GetAll(const std::string& name) const {
  std::vector<std::string> values;
  for (const Header& header : headers) {
    if (header.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size(); ++i) {
      same = same && std::tolower(static_cast<unsigned char>(header.name[i])) ==
                         std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) values.push_back(header.value);
  }
  return values;
}

std::optional<CurlReply> Curl(const std::string& from, const std::string& url,
                              const std::vector<std::string>& headers,
                              const std::optional<std::string>& body, const std::string& tls_dir) {
  // -i prints the head before the body, and --http1.1 fixes the form of the status line that is
  // parsed below.
  std::string command = "curl -sS -i --http1.1 --max-time 30 --interface " + from;
  if (!tls_dir.empty()) {
    command += " --cacert " + Quoted(tls_dir + "/cert.pem");
    const std::size_t port_at = url.find(':', 8);
    const std::string port = url.substr(port_at + 1, url.find('/', port_at) - port_at - 1);
    command += " --resolve " + std::string(kSiteName) + ":" + port + ":127.0.0.1";
  }
  for (const std::string& header : headers) command += " -H " + Quoted(header);
  // An empty body still makes a POST; only nullopt leaves it a GET. curl would read a body that
  // begins with @ as a file name.
  if (body) command += " --data-binary " + Quoted(*body);
  command += " " + Quoted(url);
  const CommandResult run = RunCommand(command);
  // curl exits with 0 for statuses such as 401 and 429 too, so those reach the caller as replies.
  if (run.status != 0) {
    ADD_FAILURE() << command << ": " << run.output;
    return std::nullopt;
  }
  CurlReply reply;
  const std::size_t head_end = run.output.find("\r\n\r\n");
  if (head_end == std::string::npos || run.output.rfind("HTTP/1.1 ", 0) != 0) {
    ADD_FAILURE() << "no reply: " << run.output;
    return std::nullopt;
  }
  // "HTTP/1.1 " is 9 characters long, so the three digits of the status start at index 9.
  reply.status = std::stoi(run.output.substr(9, 3));
  reply.body = run.output.substr(head_end + 4);
  std::size_t line = run.output.find("\r\n") + 2;
  // The last header ends at head_end, which moves `line` to head_end + 2 and ends the loop before
  // the body.
  while (line < head_end) {
    const std::size_t end = run.output.find("\r\n", line);
    const std::string text = run.output.substr(line, end - line);
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
      std::size_t value = colon + 1;
      while (value < text.size() && text[value] == ' ') ++value;
      reply.headers.push_back({text.substr(0, colon), text.substr(value)});
    }
    line = end + 2;
  }
  return reply;
}

std::string ProxyUrl(int port, const std::string& path) {
  return "https://" + std::string(kSiteName) + ":" + std::to_string(port) + path;
}

std::string DirectUrl(int port, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

std::string LoginBody(const std::string& password) {
  // The password goes in unescaped, so it must not hold quotes or backslashes.
  return R"({"user":"admin","password":")" + password + "\"}";
}

std::string StderrPath(const Process& process) {
  char target[4096] = {};
  // The link exists only while the process does. readlink adds no terminator, so the string is
  // built from the returned length; a failure gives an empty string.
  const std::string link = "/proc/" + std::to_string(process.pid()) + "/fd/2";
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace pixvale::e2e::edge
