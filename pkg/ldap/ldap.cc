/*
 * Runs a caller's work against a list of directory URLs. Directory::Run admits a limited number of
 * callers, tries a kept connection first and then the URLs in order, and lends each connection to
 * the work as a Session with one deadline for all its operations. Session passes searches and
 * binds to the Connection and sets lost_ when one returns kUnavailable. Run reads that flag after
 * the work, either to keep the connection and return the outcome or to move on, so the work may
 * run more than once.
 */
#include "pkg/ldap/ldap.h"

#include <algorithm>
#include <string>

#include "pkg/ldap/internal/connection.h"
#include "pkg/ldap/internal/libldap.h"

namespace pixvale::ldap {
namespace {

using result::Errc;

// Folds only A to Z, whatever the locale. The four-iterator std::equal also compares lengths, so a
// prefix does not match.
bool SameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return lower(x) == lower(y);
  });
}

// Marks the session lost when `error` says the directory is not there.
template <typename T>
T Noted(T outcome, bool& lost) {
  // Other errors, such as a refused password, leave the flag alone, so Run returns them instead of
  // asking the next URL. Nothing clears the flag again.
  if (!outcome && outcome.error().code == Errc::kUnavailable) lost = true;
  return outcome;
}

}  // namespace

const std::vector<std::string>& Entry::Values(std::string_view name) const {
  // Static, because the caller gets a reference that must outlive this call.
  static const std::vector<std::string> kNone;
  for (const auto& [attribute, values] : attributes) {
    if (SameName(attribute, name)) return values;
  }
  return kNone;
}

Session::Session(Connection& connection, const Options& options,
                 std::chrono::steady_clock::time_point deadline)
    : connection_(connection), options_(options), deadline_(deadline) {}

result::Status Session::RebindAsSearchAccount() {
  if (connection_.bound_as_search_account) return result::Ok();
  result::Status bound =
      Noted(connection_.Bind(options_.bind_dn, options_.bind_password, deadline_), lost_);
  if (!bound) return bound;
  // Set only after a successful bind. The flag lives on the connection, so a later Session on a
  // kept one can skip the bind.
  connection_.bound_as_search_account = true;
  return result::Ok();
}

result::Result<std::vector<Entry>> Session::Search(const Query& query) {
  if (result::Status bound = RebindAsSearchAccount(); !bound) return bound.error();
  return Noted(connection_.Search(query, deadline_), lost_);
}

result::Status Session::Bind(std::string_view dn, std::string_view password) {
  // An empty password makes a simple bind unauthenticated, which many directories accept as
  // anonymous; a password cut at a NUL would become one.
  if (password.empty() || password.find('\0') != std::string_view::npos) {
    return result::Error{Errc::kUnauthenticated, "an empty password or one with a NUL byte"};
  }
  if (dn.empty()) return result::Error{Errc::kUnauthenticated, "an empty DN"};
  return Noted(connection_.Bind(dn, password, deadline_), lost_);
}

Directory::Directory(Options options) : options_(std::move(options)) {}

// Defined here because ldap.h only declares Connection, and destroying idle_ needs the full type.
Directory::~Directory() = default;

std::unique_ptr<Connection> Directory::TakeIdle() {
  std::lock_guard lock(mutex_);
  if (idle_.empty()) return nullptr;
  std::unique_ptr<Connection> connection = std::move(idle_.back());
  idle_.pop_back();
  return connection;
}

void Directory::KeepIdle(std::unique_ptr<Connection> connection) {
  std::lock_guard lock(mutex_);
  // When the list is full, the connection is destroyed with the parameter.
  if (idle_.size() < options_.max_in_flight) idle_.push_back(std::move(connection));
}

result::Status Directory::Run(const std::function<result::Status(Session&)>& work) {
  // fetch_add returns the count before this run: with a limit of 8, the ninth sees 8, takes its
  // increment back and is refused.
  if (in_flight_.fetch_add(1) >= options_.max_in_flight) {
    in_flight_.fetch_sub(1);
    return result::Error{Errc::kUnavailable,
                         "the directory is busy: " + std::to_string(options_.max_in_flight) +
                             " checks are waiting on it already"};
  }
  // Gives the place back on every way out below, exceptions included. It is declared after the
  // refusal, which has already undone its own increment.
  struct Leave {
    std::atomic<std::size_t>& count;
    ~Leave() { count.fetch_sub(1); }
  } leave{in_flight_};

  result::Result<const Libldap*> lib = SystemLibldap();
  if (!lib) return result::Error{Errc::kUnavailable, lib.error().message};

  std::string tried;
  const auto note = [&](std::size_t url, const std::string& reason) {
    if (!tried.empty()) tried += "; ";
    tried.append(options_.urls[url]).append(": ").append(reason);
  };
  // A kept connection may have been closed by the directory since: its URL then connects
  // again within the same time.
  std::size_t retried_url = options_.urls.size();
  // Read only once a kept connection was lost: until then retried_url is one past the last index,
  // which no URL matches.
  Deadline retried_deadline{};
  if (std::unique_ptr<Connection> kept = TakeIdle()) {
    const Deadline deadline = std::chrono::steady_clock::now() + options_.timeout;
    Session session(*kept, options_, deadline);
    result::Status outcome = work(session);
    if (!session.lost()) {
      KeepIdle(std::move(kept));
      return outcome;
    }
    retried_url = kept->url_index();
    retried_deadline = deadline;
    note(retried_url, outcome.error().message);
  }
  for (std::size_t url = 0; url < options_.urls.size(); ++url) {
    // The URL of a lost kept connection goes on with its old deadline. With a timeout of 5000 ms
    // and a connection to URL 0 lost after 2000 ms, URL 0 has 3000 ms left, while URL 1 starts
    // with the full 5000.
    const Deadline deadline =
        url == retried_url ? retried_deadline : std::chrono::steady_clock::now() + options_.timeout;
    result::Result<std::unique_ptr<Connection>> opened =
        Connection::Open(**lib, url, options_, deadline);
    if (!opened) {
      note(url, opened.error().message);
      continue;
    }
    Session session(**opened, options_, deadline);
    result::Status outcome = work(session);
    if (!session.lost()) {
      KeepIdle(*std::move(opened));
      return outcome;
    }
    note(url, outcome.error().message);
  }
  return result::Error{Errc::kUnavailable, tried};
}

}  // namespace pixvale::ldap
