#pragma once

#include "internal/db/schema.h"
#include "internal/models/identity.h"

namespace pixvale::db::schema {

// The identities of accounts at OpenID providers: one row per (issuer, subject), its primary
// key, and at most one per account. Rows are deleted, not soft-deleted, when unlinked, so that
// the pair can be linked again. Not one of the migration's steps: the table is made only where
// single sign-on is used (MigrateIdentities).
const RecordTable<models::Identity>& Identities();

}  // namespace pixvale::db::schema
