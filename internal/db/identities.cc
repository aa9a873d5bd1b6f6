// Accounts' identities at OpenID providers: the single sign-on's look-up and registration, and
// the operator's links.

#include <source_location>
#include <string>
#include <utility>

#include "internal/db/admin_database.h"
#include "internal/db/admin_rows.h"
#include "internal/db/db.h"
#include "internal/db/errors.h"
#include "internal/db/identity_schema.h"
#include "internal/db/migrate.h"
#include "internal/db/rows.h"
#include "pkg/log/log.h"

namespace pixvale::db {

namespace {

// Bounds the names tried for one sign-on, so a crowded base name ends in an error and not in an
// endless search.
constexpr int kNameAttempts = 100;

// The first attempt is the bare name and numbering starts at 2: "anna", "anna2", "anna3", up to
// "anna100".
std::string Candidate(const std::string& base, int attempt) {
  return attempt == 1 ? base : base + std::to_string(attempt);
}

}  // namespace

result::Result<bool> DBManager::NameTaken(std::string_view username) {
  return AdminDatabase(db).AccountExists(username);
}

result::Result<models::Identity> DBManager::Identity(std::string_view issuer,
                                                     std::string_view subject) {
  models::Identity query;
  query.Issuer = std::string(issuer);
  query.Subject = std::string(subject);
  // Issuer and subject are given together, since a subject identifies an account only within its
  // issuer.
  return rows::FindOne(*db, schema::Identities(), query);
}

// Tries candidate names in turn and inserts the account and its identity in one transaction, so
// neither is stored without the other. The account returned may differ from the one passed in: its
// name can carry a number and its e-mail address can be gone.
result::Result<models::User> DBManager::CreateOidcUser(models::User user, std::string_view issuer,
                                                       std::string_view subject) {
  // Kept apart because user.Username is overwritten in each round; building on that would turn
  // "anna2" into "anna23".
  const std::string base = user.Username.empty() ? "user" : user.Username;
  user.AuthType = "OIDC";
  user.Password.clear();
  const std::source_location here = std::source_location::current();
  for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
    user.Username = Candidate(base, attempt);
    // This check only spares a failing insert. Another login can take the name before the
    // transaction runs, which the kAlreadyExists branch below handles.
    result::Result<bool> taken = NameTaken(user.Username);
    if (!taken) return taken.error();
    if (*taken) continue;
    if (result::Status fresh = user.BeforeCreate(); !fresh) return fresh.error();
    // Cleared so that a retry takes fresh times and does not keep those of the failed attempt.
    user.CreatedAt = models::Time();
    user.UpdatedAt = models::Time();
    rows::FillTimes(user, db->dialect());
    models::Identity identity;
    if (result::Status fresh = identity.BeforeCreate(); !fresh) return fresh.error();
    // The identity shares the account's times, as both are created by the same step.
    identity.CreatedAt = user.CreatedAt;
    identity.UpdatedAt = user.UpdatedAt;
    identity.Issuer = std::string(issuer);
    identity.Subject = std::string(subject);
    // Copied after BeforeCreate in each round, so the link names the very account row about to be
    // inserted.
    identity.User.UUID = user.UUID;

    std::vector<sql::Param> params = rows::Params(schema::Users(), user);
    for (std::size_t i = 0; i < params.size(); ++i) {
      // Parameters and schema fields run in the same order, so one index serves both and columns
      // are picked by name.
      const std::string_view column = schema::Users().fields[i].column.name;
      // No password at all, and no e-mail address rather than an empty one (which only one
      // account may hold).
      if (column == "password" || (column == "email" && user.Email.empty())) {
        params[i] = sql::Null();
      }
    }
    result::Status created = rows::InTransaction(*db, here, [&](sql::Lease& lease) {
      // The account goes in first because the identity refers to it.
      if (result::Status inserted =
              rows::Exec(lease, rows::InsertSQL(schema::Users().table), params, here);
          !inserted) {
        return inserted;
      }
      return rows::Insert(lease, schema::Identities(), identity, here);
    });
    if (created) return user;
    // Only a duplicate is worth another round; other failures would not be cured by a new name.
    if (created.error().code != result::Errc::kAlreadyExists) return created.error();
    // The identity was registered meanwhile by a login racing this one.
    if (Identity(issuer, subject)) return created.error();
    // The name was taken meanwhile, or the e-mail address is another account's: that account
    // keeps it, and this one goes without.
    if (!user.Email.empty()) {
      log::Warning("[db] E-mail address of a new single sign-on account held by another account");
      user.Email.clear();
      // Cancels the loop's increment so the same name is tried again without the address: a clash
      // at attempt 2 goes to 1, then back to 2. With the address now empty this happens at most
      // once, so the loop still ends.
      --attempt;
    }
  }
  return result::Error{result::Errc::kAlreadyExists, "no free user name for " + base};
}

result::Status AdminDatabase::LinkIdentity(std::string_view username, std::string_view issuer,
                                           std::string_view subject) {
  // The table may not exist yet, so it is brought up before the transaction that writes to it.
  if (result::Status table = MigrateIdentities(*db); !table) return table;
  const std::source_location here = std::source_location::current();
  return admin::InWriteTransaction(*db, here, [&](sql::Lease& lease) -> result::Status {
    result::Result<std::optional<models::User>> account =
        admin::FindAccount(lease, db->dialect(), username, here);
    if (!account) return account.error();
    // A soft-deleted account counts as absent here, so it cannot be given a sign-on.
    if (!*account || (*account)->DeletedAt) {
      return result::Error{result::Errc::kNotFound, "no live " + admin::Quoted("user", username)};
    }
    // Earlier links go first, leaving the account with just the new one. Delete and insert share
    // the transaction, so other connections do not see the account in between without a link.
    const std::vector<sql::Param> owner{rows::ToParam((*account)->UUID)};
    if (result::Status removed =
            rows::Exec(lease, "DELETE FROM `identities` WHERE `user_uuid` = ?", owner, here);
        !removed) {
      return removed;
    }
    models::Identity identity;
    if (result::Status fresh = identity.BeforeCreate(); !fresh) return fresh;
    rows::FillTimes(identity, db->dialect());
    identity.Issuer = std::string(issuer);
    identity.Subject = std::string(subject);
    identity.User.UUID = (*account)->UUID;
    result::Status inserted = rows::Insert(lease, schema::Identities(), identity, here);
    // The account's own links are already deleted at this point, so a duplicate must belong to
    // someone else.
    if (!inserted && inserted.error().code == result::Errc::kAlreadyExists) {
      return result::Error{result::Errc::kAlreadyExists,
                           "the identity is linked to another account"};
    }
    return inserted;
  });
}

result::Status AdminDatabase::UnlinkIdentity(std::string_view username) {
  // Only looks for the table and does not create it, unlike LinkIdentity; without the table no
  // link can exist, which gives the same answer as an account without one.
  result::Result<bool> table = HasIdentities(*db);
  if (!table) return table.error();
  if (!*table) {
    return result::Error{result::Errc::kNotFound,
                         admin::Quoted("user", username) + " has no linked identity"};
  }
  const std::source_location here = std::source_location::current();
  return admin::InWriteTransaction(*db, here, [&](sql::Lease& lease) -> result::Status {
    result::Result<std::optional<models::User>> account =
        admin::FindAccount(lease, db->dialect(), username, here);
    if (!account) return account.error();
    // DeletedAt is not tested, so the link of a soft-deleted account can be removed too.
    if (!*account) {
      return result::Error{result::Errc::kNotFound, "no " + admin::Quoted("user", username)};
    }
    const std::vector<sql::Param> owner{rows::ToParam((*account)->UUID)};
    result::Result<std::int64_t> removed =
        lease.Exec("DELETE FROM `identities` WHERE `user_uuid` = ?", owner, here);
    if (!removed) return removed.error();
    // The count of deleted rows tells a real unlinking from an account that had nothing to unlink.
    if (*removed == 0) {
      return result::Error{result::Errc::kNotFound,
                           admin::Quoted("user", username) + " has no linked identity"};
    }
    return result::Ok();
  });
}

result::Result<std::vector<models::Identity>> AdminDatabase::Identities() {
  result::Result<bool> table = HasIdentities(*db);
  if (!table) return table.error();
  // A database without the table has no links, which is an empty list and not an error.
  if (!*table) return std::vector<models::Identity>{};
  // No condition narrows the query, so a link is listed whatever the state of its account. The
  // column list comes from the same schema that ReadRecord uses below, which keeps columns and
  // fields in step.
  const std::string sql =
      "SELECT " + rows::ColumnList(schema::Identities().table) + " FROM `identities`";
  result::Result<std::vector<sql::Row>> found =
      db->pool().Query(sql, {}, std::source_location::current());
  if (!found) return found.error();
  std::vector<models::Identity> identities;
  for (const sql::Row& row : *found) {
    identities.push_back(rows::ReadRecord(schema::Identities(), row, db->dialect()));
  }
  return identities;
}

}  // namespace pixvale::db
