/*
 * Copies the rows of one pixvale database into another that must be empty, across engines if need
 * be. CopyInto works out a list of tables in which parents precede children, opens a read
 * transaction on the source and a write transaction on the target, and checks on the target's own
 * lease that those tables are empty. It then reads, converts and inserts table by table and
 * compares the row counts of both sides. The rows become visible only with the single commit at
 * the end, so an earlier return leaves the target without them.
 */
#include <algorithm>
#include <cstdint>
#include <map>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "internal/db/admin_database.h"
#include "internal/db/engine.h"
#include "internal/db/identity_schema.h"
#include "internal/db/migrate.h"
#include "internal/db/rows.h"
#include "internal/db/schema.h"
#include "internal/db/stored_time.h"

namespace pixvale::db {
namespace {

// A table as the copy sees it: its description and which of its columns hold secrets, whose
// values the statement trace must not show.
struct CopiedTable {
  // Points at the schema's own description; RequireEmpty and CopiedTables compare these addresses
  // to tell tables apart.
  const schema::Table* table;
  // One entry per column, in column order: CopyRows indexes it with the column's position, so it
  // must be as long as table->columns.
  std::vector<bool> secret;
};

template <typename Record>
void AddSecrets(std::map<const schema::Table*, std::vector<bool>>& secrets,
                const schema::RecordTable<Record>& table) {
  // operator[] creates the empty mask on first use and the loop appends to it, so a table may be
  // added only once; a second call would double its mask. The fields must stand in the order of
  // the table's columns.
  std::vector<bool>& mask = secrets[&table.table];
  for (const schema::Field<Record>& field : table.fields) mask.push_back(field.secret);
}

// Every table once, each after the tables it refers to.
std::vector<CopiedTable> CopiedTables() {
  std::map<const schema::Table*, std::vector<bool>> secrets;
  AddSecrets(secrets, schema::ServerSettings());
  AddSecrets(secrets, schema::Users());
  AddSecrets(secrets, schema::Devices());
  AddSecrets(secrets, schema::MediaItems());
  AddSecrets(secrets, schema::Tags());
  AddSecrets(secrets, schema::Albums());
  std::vector<CopiedTable> tables;
  // A table may appear in several migration steps. It is kept at its first appearance, so the
  // order of the steps is what puts accounts before the devices that refer to them.
  for (const std::vector<const schema::Table*>& step : schema::MigrationSteps()) {
    for (const schema::Table* table : step) {
      const bool listed = std::any_of(tables.begin(), tables.end(),
                                      [&](const CopiedTable& t) { return t.table == table; });
      if (listed) continue;
      // A table without a record type, such as the join table of media items and tags, has no mask
      // yet: operator[] yields an empty one and resize fills it with false, so none of its values
      // is hidden.
      std::vector<bool> secret = secrets[table];
      secret.resize(table->columns.size(), false);
      tables.push_back({table, std::move(secret)});
    }
  }
  return tables;
}

std::string Quoted(std::string_view name) {
  std::string out = "`";
  out.append(name) += '`';
  return out;
}

result::Result<std::int64_t> CountRows(sql::Lease& lease, const schema::Table& table,
                                       std::source_location where) {
  // Counts soft-deleted rows too, as there is no filter on deleted_at. In CopyInto it runs on a
  // lease with an open transaction, so it sees that transaction's view, including rows inserted
  // but not yet committed.
  result::Result<sql::Row> row =
      lease.QueryRow("SELECT COUNT(*) FROM " + Quoted(table.name), {}, where);
  if (!row) return row.error();
  return row->Int(0);
}

// The target's rows would mix with the copied ones: only an empty database is a target.
result::Status RequireEmpty(sql::Lease& target, const std::vector<CopiedTable>& tables,
                            std::source_location where) {
  for (const CopiedTable& copied : tables) {
    result::Result<std::int64_t> count = CountRows(target, *copied.table, where);
    if (!count) return count.error();
    // Stops at the first table that holds something, so the message names one table even if
    // several have rows.
    if (*count == 0) continue;
    // Picks the wording: 1 in users gives "1 account", 2 in tags gives "2 rows in table `tags`".
    const bool one = *count == 1;
    const std::string held =
        std::to_string(*count) +
        (copied.table == &schema::Users().table
             ? (one ? " account" : " accounts")
             : (one ? " row in table " : " rows in table ") + Quoted(copied.table->name));
    return result::Error{result::Errc::kAlreadyExists,
                         "the target database already holds " + held + "; nothing was copied"};
  }
  return result::Ok();
}

// Times cut to the microsecond, the finest PostgreSQL keeps (it would round the rest).
schema::Value Truncated(schema::Value value) {
  // Values of other types pass through unchanged. A time ending in .999999999 becomes .999999,
  // where rounding would carry it into the next second.
  if (auto* time = std::get_if<models::Time>(&value)) *time = TruncatedToMicroseconds(*time);
  return value;
}

// Copies one table's rows in key order.
result::Status CopyRows(sql::Lease& source, const Dialect& source_dialect, sql::Lease& target,
                        const CopiedTable& copied, std::source_location where) {
  const schema::Table& table = *copied.table;
  std::string select = "SELECT " + rows::ColumnList(table) + " FROM " + Quoted(table.name);
  // Builds the key's order column by column: a key of media_item_uuid and tag_uuid gives " ORDER
  // BY `media_item_uuid`,`tag_uuid`".
  for (std::size_t i = 0; i < table.primary_key.size(); ++i) {
    select.append(i == 0 ? " ORDER BY " : ",").append(Quoted(table.primary_key[i]));
  }
  // Holds the whole table in memory before the first insert, so the largest table sets the memory
  // the copy needs.
  result::Result<std::vector<sql::Row>> read = source.Query(select, {}, where);
  if (!read) return read.error();
  const std::string insert = rows::InsertSQL(table);
  std::vector<sql::Param> params;
  for (const sql::Row& row : *read) {
    params.clear();
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      // Column i of the row is column i of the table because the SELECT used the table's own
      // column list. The value is decoded by the source's dialect, cut, and bound with its secret
      // flag, which keeps it out of the statement trace.
      params.push_back(
          rows::ToParam(Truncated(rows::FromColumn(row, i, table.columns[i].type, source_dialect)),
                        copied.secret[i]));
    }
    // The first refused row ends the table; CopyInto then returns without committing, which also
    // drops the tables copied before it.
    if (result::Status written = rows::Exec(target, insert, params, where); !written) {
      return written;
    }
  }
  return result::Ok();
}

}  // namespace

result::Result<std::vector<AdminDatabase::TableRows>> AdminDatabase::CopyInto(
    AdminDatabase& target) {
  const std::source_location where = std::source_location::current();
  std::vector<CopiedTable> tables = CopiedTables();
  // Single sign-on's links go with their accounts where the source has any.
  result::Result<bool> linked = HasIdentities(*db);
  if (!linked) return linked.error();
  if (*linked) {
    // Creates the target's table before the write transaction begins, so it is not part of that
    // transaction and remains even if the copy is refused afterwards.
    if (result::Status made = MigrateIdentities(*target.db); !made) return made.error();
    const schema::Table& identities = schema::Identities().table;
    // Appended last because identities refer to accounts, which are then already in the target.
    tables.push_back({&identities, std::vector<bool>(identities.columns.size(), false)});
  }
  result::Result<sql::Lease> source = db->pool().Acquire(where);
  if (!source) return source.error();
  // One snapshot of the source, whatever writes to it meanwhile.
  result::Result<sql::Transaction> read =
      db->dialect().Begin(*source, where, sql::Locking::kDeferred);
  if (!read) return read.error();
  result::Result<sql::Lease> into = target.db->pool().Acquire(where);
  if (!into) return into.error();
  // Declared after its lease, so it is destroyed first, while the connection is still held. The
  // lock is taken before the emptiness check, so that check and the inserts belong to one
  // transaction.
  result::Result<sql::Transaction> write =
      target.db->dialect().Begin(*into, where, sql::Locking::kImmediate);
  if (!write) return write.error();
  if (result::Status empty = RequireEmpty(*into, tables, where); !empty) return empty.error();

  std::vector<TableRows> counts;
  for (const CopiedTable& copied : tables) {
    const std::string name = Quoted(copied.table->name);
    if (result::Status done = CopyRows(*source, db->dialect(), *into, copied, where); !done) {
      // Keeps the error's code and adds only the table's name to its text, so callers can still
      // tell the kinds of failure apart.
      return result::Error{done.error().code, "copying table " + name + ": " +
                                                  done.error().message + "; nothing was copied"};
    }
    // Both counts run inside the open transactions: the source's snapshot against the rows just
    // inserted. As the target began empty, equal counts mean that each row read was stored.
    result::Result<std::int64_t> in_source = CountRows(*source, *copied.table, where);
    if (!in_source) return in_source.error();
    result::Result<std::int64_t> in_target = CountRows(*into, *copied.table, where);
    if (!in_target) return in_target.error();
    if (*in_source != *in_target) {
      return result::Error{result::Errc::kInternal,
                           "table " + name + " holds " + std::to_string(*in_source) +
                               " rows in the source but " + std::to_string(*in_target) +
                               " in the target; nothing was copied"};
    }
    counts.push_back({copied.table->name, *in_target});
  }
  // Until this succeeds nothing is in the target for others to see, so the counts are returned
  // only afterwards.
  if (result::Status committed = write->Commit(); !committed) return committed.error();
  return counts;
}

}  // namespace pixvale::db
