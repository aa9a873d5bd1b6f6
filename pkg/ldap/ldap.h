#pragma once

// A client of an LDAP directory for checking passwords: a few connections bound as a search
// account, kept open between uses and opened again after a failure, each operation bounded in
// time. libldap is loaded on first use (libldap.h).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/result/result.h"

namespace pixvale::ldap {

class Connection;

struct Options {
  // ldap:// or ldaps:// URLs, tried in order.
  std::vector<std::string> urls;
  // StartTLS on each ldap:// connection before anything else is sent.
  bool start_tls = false;
  // Certificates to trust besides the system's; empty for the system's alone. Certificates are
  // always verified, the host name included.
  std::string ca_file;
  // The search account; an empty DN searches anonymously.
  std::string bind_dn;
  std::string bind_password;
  // For connecting and for each Run on each URL it tries.
  std::chrono::milliseconds timeout{5000};
  // Runs that may wait on the directory at once; further ones are refused at once, so that a
  // directory that stopped answering holds up at most this many threads.
  std::size_t max_in_flight = 8;
};

// One entry found, with the values of the attributes the search asked for.
struct Entry {
  std::string dn;
  std::vector<std::pair<std::string, std::vector<std::string>>> attributes;

  // The values of `name` (as asked for, compared without regard to ASCII case); empty when the
  // entry has none.
  const std::vector<std::string>& Values(std::string_view name) const;
};

enum class Scope { kBase, kSubtree };

struct Query {
  std::string base;
  Scope scope = Scope::kSubtree;
  std::string filter;
  std::vector<std::string> attributes;
  // At most this many entries come back (0: the directory's own limit).
  int size_limit = 0;
};

// A connection bound as the search account, lent to one Run. Not thread-safe.
class Session {
 public:
  Session(Connection& connection, const Options& options,
          std::chrono::steady_clock::time_point deadline);

  // The entries that match (no entry is not an error). kNotFound when the base names no entry,
  // kUnavailable when the directory cannot be reached or the time is up, kInternal for the
  // directory's other refusals.
  result::Result<std::vector<Entry>> Search(const Query& query);
  // A simple bind as `dn`: kUnauthenticated when the directory refuses the password, and at once
  // for an empty password or one holding a NUL byte (an unauthenticated bind to most
  // directories); failures otherwise as Search's. Later searches rebind as the search account.
  result::Status Bind(std::string_view dn, std::string_view password);

  // Whether an operation failed for want of the directory: the Run then tries the next URL.
  bool lost() const { return lost_; }

 private:
  result::Status RebindAsSearchAccount();

  Connection& connection_;
  const Options& options_;
  std::chrono::steady_clock::time_point deadline_;
  bool lost_ = false;
};

class Directory {
 public:
  explicit Directory(Options options);
  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // Runs `work` with a session on a kept connection, or a new one to the first URL that
  // answers; when the work loses its connection it runs again on the next URL. Each URL gets
  // `timeout` for all of it. Returns what the work returned, or kUnavailable naming every URL
  // tried and why when none served, or at once when max_in_flight runs are under way.
  // Thread-safe; blocks up to `timeout` for each URL.
  result::Status Run(const std::function<result::Status(Session&)>& work);

 private:
  std::unique_ptr<Connection> TakeIdle();
  void KeepIdle(std::unique_ptr<Connection> connection);

  const Options options_;
  std::atomic<std::size_t> in_flight_{0};
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace pixvale::ldap
