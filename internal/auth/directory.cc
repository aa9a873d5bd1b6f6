/*
 * Checks logins against an LDAP directory: search for the one entry a name matches, test the
 * required group, then bind as that entry with the given password. These steps run inside
 * directory_.Run, which may repeat them on the next URL, so results are handed out through
 * captured variables that a later run overwrites or resets. The error codes keep a wrong name, a
 * wrong password and a wrong setting apart.
 */
#include "internal/auth/directory.h"

#include <utility>
#include <vector>

#include "pkg/ldap/dn.h"
#include "pkg/ldap/filter.h"
#include "pkg/uuid/uuid.h"

namespace pixvale::auth {
namespace {

using result::Errc;

constexpr std::string_view kMemberOf = "memberOf";

ldap::Options DirectoryOptions(const config::LdapConfig& config) {
  ldap::Options options;
  options.urls = config.URLs;
  options.start_tls = config.StartTLS;
  options.ca_file = config.CAFile;
  options.bind_dn = config.BindDN;
  options.bind_password = config.BindPassword;
  options.timeout = config.Timeout;
  options.max_in_flight = kDirectoryWaiters;
  return options;
}

// The first value fit for an account's field: no control characters.
std::string FirstFit(const std::vector<std::string>& values) {
  // The first usable value wins: of "", "a\tb" and "carol" the result is "carol".
  for (const std::string& value : values) {
    bool fit = !value.empty();
    for (const char c : value) {
      // Where char is signed, a UTF-8 byte such as 0xc3 would be -61, less than 0x20, and count as
      // a control character without this cast.
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7f) fit = false;
    }
    if (fit) return value;
  }
  return "";
}

}  // namespace

result::Result<std::string> UnknowablePassword() {
  result::Result<uuid::UUID> random = uuid::NewRandom();
  // The error is passed on and no fixed text takes its place, since that would be a password
  // somebody could know.
  if (!random) return random.error();
  return random->String();
}

// The options are read from config_, not from the parameter, which has been moved from by then.
// This relies on config_ being declared before directory_.
DirectoryAccounts::DirectoryAccounts(config::LdapConfig config)
    : config_(std::move(config)), directory_(DirectoryOptions(config_)) {}

result::Result<DirectoryAccounts::Found> DirectoryAccounts::Search(
    ldap::Session& session, std::string_view username) const {
  ldap::Query query;
  query.base = config_.BaseDN;
  query.filter = ldap::ExpandFilter(config_.UserFilter, config::kUserPlaceholder, username);
  query.attributes = {config_.UsernameAttribute, "mail", std::string(kMemberOf)};
  // Two are enough to tell that the name is not unique.
  query.size_limit = 2;
  result::Result<std::vector<ldap::Entry>> found = session.Search(query);
  if (!found) {
    // A missing search base is a wrong setting, so it becomes kInternal. Left as kNotFound it
    // would look like an unknown user name.
    if (found.error().code == Errc::kNotFound) {
      return result::Error{Errc::kInternal, "LDAP_BASE_DN names no entry: " + config_.BaseDN};
    }
    return found.error();
  }
  if (found->empty()) {
    return result::Error{Errc::kNotFound,
                         "no entry matches " + query.filter + " under \"" + query.base + "\""};
  }
  // Nothing tells which entry is meant, so neither is chosen; both DNs go into the message to help
  // find the clash.
  if (found->size() > 1) {
    return result::Error{Errc::kInvalidArgument, "more than one entry matches " + query.filter +
                                                     ": " + (*found)[0].dn + ", " + (*found)[1].dn};
  }
  const ldap::Entry& entry = found->front();
  return Found{DirectoryEntry{entry.dn, FirstFit(entry.Values(config_.UsernameAttribute)),
                              FirstFit(entry.Values("mail"))},
               entry.Values(kMemberOf)};
}

result::Status DirectoryAccounts::CheckGroup(ldap::Session& session, const DirectoryEntry& entry,
                                             const std::vector<std::string>& member_of) const {
  if (config_.RequiredGroup.empty()) return result::Ok();
  for (const std::string& group : member_of) {
    // DNs can differ in case or spacing and still name the same entry, so they are not compared as
    // plain strings.
    if (ldap::SameDN(group, config_.RequiredGroup)) return result::Ok();
  }
  // Directories without memberOf: the group entry lists its members.
  ldap::Query query;
  query.base = config_.RequiredGroup;
  // Reading just the group entry separates two outcomes: kNotFound means that the group does not
  // exist, an empty result that it exists without this member.
  query.scope = ldap::Scope::kBase;
  // A DN may contain characters with a meaning in filters: the "(" in "cn=Ann (ops)" has to become
  // "\28", or the filter would be read differently.
  const std::string member = ldap::EscapeFilterValue(entry.DN);
  query.filter = "(|(member=" + member + ")(uniqueMember=" + member + "))";
  query.size_limit = 1;
  result::Result<std::vector<ldap::Entry>> group = session.Search(query);
  if (!group) {
    if (group.error().code == Errc::kNotFound) {
      return result::Error{Errc::kInternal,
                           "LDAP_REQUIRED_GROUP names no entry: " + config_.RequiredGroup};
    }
    return group.error();
  }
  if (group->empty()) {
    return result::Error{Errc::kUnauthenticated,
                         entry.DN + " is not a member of " + config_.RequiredGroup};
  }
  return result::Ok();
}

result::Result<DirectoryEntry> DirectoryAccounts::Find(std::string_view username) const {
  std::optional<DirectoryEntry> entry;
  result::Status outcome = directory_.Run([&](ldap::Session& session) -> result::Status {
    result::Result<Found> found = Search(session, username);
    if (!found) return found.error();
    // Set on the successful path only, which is what allows the dereference after the outcome
    // check below.
    entry = std::move(found->entry);
    return result::Ok();
  });
  if (!outcome) return outcome.error();
  return *std::move(entry);
}

DirectoryLogin DirectoryAccounts::Check(std::string_view username,
                                        std::string_view password) const {
  DirectoryLogin login;
  // Such a password never binds (see ldap::Session::Bind): no need to ask the directory.
  if (password.empty() || password.find('\0') != std::string_view::npos) {
    // `entry` stays empty on this path, so it says nothing about whether the name exists.
    login.outcome = result::Error{Errc::kUnauthenticated, "an empty password or one with a NUL"};
    return login;
  }
  login.outcome = directory_.Run([&](ldap::Session& session) -> result::Status {
    // A run again on the next URL starts afresh.
    login.entry.reset();
    result::Result<Found> found = Search(session, username);
    if (!found) return found.error();
    // Copied, as the steps below still read found->entry, and set before them so that the caller
    // learns the entry even when the group check or the bind refuses.
    login.entry = found->entry;
    if (result::Status member = CheckGroup(session, found->entry, found->member_of); !member) {
      return member;
    }
    // The bind comes last because it changes the identity of the connection: a group search after
    // it would run with the user's rights.
    return session.Bind(found->entry.DN, password);
  });
  return login;
}

}  // namespace pixvale::auth
