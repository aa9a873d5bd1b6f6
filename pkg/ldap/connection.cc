#include "pkg/ldap/internal/connection.h"

#include <sys/time.h>

#include <algorithm>
#include <cstring>

namespace pixvale::ldap {
namespace {

using result::Errc;

// Failures that mean the directory is not there (or not in time), rather than that it refused.
bool IsLost(int code) {
  return code == LDAP_SERVER_DOWN || code == LDAP_TIMEOUT || code == LDAP_CONNECT_ERROR ||
         code == LDAP_UNAVAILABLE || code == LDAP_BUSY || code == LDAP_TIMELIMIT_EXCEEDED ||
         code == LDAP_LOCAL_ERROR;
}

timeval AsTimeval(std::chrono::microseconds left) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
  return tv;
}

}  // namespace

result::Error Connection::Failure(std::string_view operation, int code) const {
  std::string message(operation);
  message.append(": ").append(lib_.ldap_err2string(code));
  char* diagnostic = nullptr;
  if (lib_.ldap_get_option(handle_, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic) == LDAP_OPT_SUCCESS &&
      diagnostic != nullptr) {
    if (*diagnostic != '\0') message.append(" (").append(diagnostic).append(")");
    lib_.ldap_memfree(diagnostic);
  }
  Errc errc = Errc::kInternal;
  if (IsLost(code)) errc = Errc::kUnavailable;
  if (code == LDAP_INVALID_CREDENTIALS) errc = Errc::kUnauthenticated;
  if (code == LDAP_NO_SUCH_OBJECT) errc = Errc::kNotFound;
  return result::Error{errc, std::move(message)};
}

result::Status Connection::ApplyTimeLeft(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left <= std::chrono::microseconds(0)) {
    return result::Error{Errc::kUnavailable, "no answer within the time-out"};
  }
  const timeval tv = AsTimeval(left);
  if (lib_.ldap_set_option(handle_, LDAP_OPT_NETWORK_TIMEOUT, &tv) != LDAP_OPT_SUCCESS ||
      lib_.ldap_set_option(handle_, LDAP_OPT_TIMEOUT, &tv) != LDAP_OPT_SUCCESS) {
    return result::Error{Errc::kInternal, "cannot set the time-outs"};
  }
  return result::Ok();
}

result::Result<std::unique_ptr<Connection>> Connection::Open(const Libldap& lib,
                                                             std::size_t url_index,
                                                             const Options& options,
                                                             Deadline deadline) {
  LDAP* handle = nullptr;
  const std::string& url = options.urls[url_index];
  if (const int code = lib.ldap_initialize(&handle, url.c_str()); code != LDAP_SUCCESS) {
    return result::Error{Errc::kUnavailable,
                         std::string("cannot use the URL: ") + lib.ldap_err2string(code)};
  }
  std::unique_ptr<Connection> connection(new Connection(lib, handle, url_index));
  const int version = LDAP_VERSION3;
  // Certificates are always verified; the handle's TLS context is made again with these
  // settings (NEWCTX), or the library's process-wide defaults would apply.
  const int demand = LDAP_OPT_X_TLS_DEMAND;
  const int client_context = 0;
  bool set = lib.ldap_set_option(handle, LDAP_OPT_PROTOCOL_VERSION, &version) == LDAP_OPT_SUCCESS &&
             lib.ldap_set_option(handle, LDAP_OPT_REFERRALS, LDAP_OPT_OFF) == LDAP_OPT_SUCCESS &&
             lib.ldap_set_option(handle, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand) == LDAP_OPT_SUCCESS;
  if (set && !options.ca_file.empty()) {
    // A CA file of its own replaces the library's default trust: name the system's
    // certificates beside it.
    set =
        lib.ldap_set_option(handle, LDAP_OPT_X_TLS_CACERTFILE, options.ca_file.c_str()) ==
            LDAP_OPT_SUCCESS &&
        lib.ldap_set_option(handle, LDAP_OPT_X_TLS_CACERTDIR, "/etc/ssl/certs") == LDAP_OPT_SUCCESS;
  }
  set = set &&
        lib.ldap_set_option(handle, LDAP_OPT_X_TLS_NEWCTX, &client_context) == LDAP_OPT_SUCCESS;
  if (!set) return result::Error{Errc::kUnavailable, "cannot set the TLS options"};

  if (options.start_tls) {
    if (result::Status timed = connection->ApplyTimeLeft(deadline); !timed) return timed.error();
    if (const int code = lib.ldap_start_tls_s(handle, nullptr, nullptr); code != LDAP_SUCCESS) {
      result::Error failure = connection->Failure("StartTLS", code);
      failure.code = Errc::kUnavailable;
      return failure;
    }
  }
  if (result::Status bound = connection->Bind(options.bind_dn, options.bind_password, deadline);
      !bound) {
    result::Error failure = bound.error();
    failure.message = "bind as the search account: " + failure.message;
    failure.code = Errc::kUnavailable;
    return failure;
  }
  connection->bound_as_search_account = true;
  return connection;
}

Connection::~Connection() { lib_.ldap_unbind_ext_s(handle_, nullptr, nullptr); }

result::Status Connection::Bind(std::string_view dn, std::string_view password, Deadline deadline) {
  if (result::Status timed = ApplyTimeLeft(deadline); !timed) return timed.error();
  const std::string dn_text(dn);
  std::string secret(password);
  berval credentials{static_cast<ber_len_t>(secret.size()), secret.data()};
  const int code = lib_.ldap_sasl_bind_s(handle_, dn_text.c_str(), LDAP_SASL_SIMPLE, &credentials,
                                         nullptr, nullptr, nullptr);
  std::fill(secret.begin(), secret.end(), '\0');
  bound_as_search_account = false;
  if (code != LDAP_SUCCESS) return Failure("bind", code);
  return result::Ok();
}

result::Result<std::vector<Entry>> Connection::Search(const Query& query, Deadline deadline) {
  if (result::Status timed = ApplyTimeLeft(deadline); !timed) return timed.error();
  std::vector<std::string> names = query.attributes;
  std::vector<char*> attributes;
  for (std::string& name : names) attributes.push_back(name.data());
  // No attribute asked for means no attributes at all, rather than all of them.
  std::string no_attributes = LDAP_NO_ATTRS;
  if (attributes.empty()) attributes.push_back(no_attributes.data());
  attributes.push_back(nullptr);

  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
      deadline - std::chrono::steady_clock::now());
  timeval limit = AsTimeval(std::max(left, std::chrono::microseconds(1)));
  LDAPMessage* found = nullptr;
  const int code = lib_.ldap_search_ext_s(
      handle_, query.base.c_str(),
      query.scope == Scope::kBase ? LDAP_SCOPE_BASE : LDAP_SCOPE_SUBTREE, query.filter.c_str(),
      attributes.data(), 0, nullptr, nullptr, &limit, query.size_limit, &found);
  struct Freer {
    const Libldap& lib;
    LDAPMessage* message;
    ~Freer() {
      if (message != nullptr) lib.ldap_msgfree(message);
    }
  } freer{lib_, found};
  // Over the size limit the entries up to it still come back: enough to tell "several".
  if (code != LDAP_SUCCESS && code != LDAP_SIZELIMIT_EXCEEDED) return Failure("search", code);

  std::vector<Entry> entries;
  for (LDAPMessage* e = lib_.ldap_first_entry(handle_, found); e != nullptr;
       e = lib_.ldap_next_entry(handle_, e)) {
    Entry entry;
    if (char* dn = lib_.ldap_get_dn(handle_, e); dn != nullptr) {
      entry.dn = dn;
      lib_.ldap_memfree(dn);
    }
    for (const std::string& name : query.attributes) {
      std::vector<std::string> values;
      if (berval** got = lib_.ldap_get_values_len(handle_, e, name.c_str()); got != nullptr) {
        for (berval** v = got; *v != nullptr; ++v) values.emplace_back((*v)->bv_val, (*v)->bv_len);
        lib_.ldap_value_free_len(got);
      }
      entry.attributes.emplace_back(name, std::move(values));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace pixvale::ldap
