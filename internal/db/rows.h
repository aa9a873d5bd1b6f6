#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/db/dialect.h"
#include "internal/db/engine.h"
#include "internal/db/errors.h"
#include "internal/db/schema.h"
#include "internal/db/wait.h"
#include "pkg/result/result.h"

// The table descriptions rendered as statements: declarations, column lists, bound values, rows
// read back, look-up conditions and the one write transaction of a create.
namespace pixvale::db::rows {

// The column's type in `dialect`, then " NOT NULL", " UNIQUE" and " DEFAULT ..." as set.
std::string Declaration(const schema::Column& column, const Dialect& dialect);

// "`a`,`b`,..." in table order, each name behind `qualifier` ("m." gives "m.`a`,m.`b`").
std::string ColumnList(const schema::Table& table, std::string_view qualifier = "");

// "INSERT INTO `t` (`a`,`b`) VALUES (?,?)" followed by `suffix`.
std::string InsertSQL(const schema::Table& table, std::string_view suffix = "");

// A UUID as its text, a time in its stored form, NULL as NULL.
sql::Param ToParam(const schema::Value& value, bool secret = false);
// A column as a value of `type`: NULL stays NULL; malformed UUID text reads as the nil UUID,
// a malformed time as the zero time; times as `dialect` reads them back.
schema::Value FromColumn(const sql::Row& row, std::size_t column, schema::Type type,
                         const Dialect& dialect);

// The record's values in column order.
template <typename Record>
std::vector<sql::Param> Params(const schema::RecordTable<Record>& table, const Record& record) {
  std::vector<sql::Param> params;
  params.reserve(table.fields.size());
  for (const schema::Field<Record>& field : table.fields) {
    params.push_back(ToParam(field.write(record), field.secret));
  }
  return params;
}

// A record from a row whose columns are the table's, in order.
template <typename Record>
Record ReadRecord(const schema::RecordTable<Record>& table, const sql::Row& row,
                  const Dialect& dialect) {
  Record record;
  for (std::size_t i = 0; i < table.fields.size(); ++i) {
    const schema::Field<Record>& field = table.fields[i];
    field.read(record, FromColumn(row, i, field.column.type, dialect));
  }
  return record;
}

// Runs one statement and drops its count of changed rows.
result::Status Exec(sql::Lease& lease, std::string_view sql, const std::vector<sql::Param>& params,
                    std::source_location where);

// Equality conditions on the set fields of a query record (schema::IsSet), in column order.
class Conditions {
 public:
  // None when only fields that merely narrow are set.
  template <typename Record>
  static Conditions Of(const schema::RecordTable<Record>& table, const Record& query) {
    Conditions where;
    bool condition = false;
    for (const schema::Field<Record>& field : table.fields) {
      schema::Value value = field.write(query);
      if (!schema::IsSet(value, field.nullable)) continue;
      condition = condition || !field.narrows;
      where.columns_.push_back(field.column.name);
      where.params_.push_back(ToParam(value, field.secret));
    }
    return condition ? where : Conditions{};
  }

  bool empty() const { return params_.empty(); }
  // " WHERE a = ? AND ... AND `deleted_at` IS NULL"
  std::string LiveWhere() const;
  const std::vector<sql::Param>& params() const { return params_; }

 private:
  std::vector<std::string_view> columns_;
  std::vector<sql::Param> params_;
};

// Runs `body(lease)` inside one transaction on a leased connection and commits when it
// succeeds; otherwise the transaction rolls back and the first error is returned. Begin and
// commit are traced at `where`.
template <typename Body>
result::Status InTransaction(Engine& database, std::source_location where, Body&& body,
                             sql::Locking locking = sql::Locking::kDeferred) {
  result::Result<sql::Lease> lease = database.pool().Acquire(where);
  if (!lease) return lease.error();
  result::Result<sql::Transaction> tx = database.dialect().Begin(*lease, where, locking);
  if (!tx) return tx.error();
  if (result::Status done = std::forward<Body>(body)(*lease); !done) return done;
  return tx->Commit();
}

// Inserts the record's row; its statements are traced at `where`.
template <typename Record>
result::Status Insert(sql::Lease& lease, const schema::RecordTable<Record>& table,
                      const Record& record, std::source_location where,
                      std::string_view suffix = "") {
  return Exec(lease, InsertSQL(table.table, suffix), Params(table, record), where);
}

// Inserts the record's row in a transaction of its own.
template <typename Record>
result::Status CreateRow(Engine& database, const schema::RecordTable<Record>& table,
                         const Record& record,
                         std::source_location where = std::source_location::current()) {
  return InTransaction(database, where,
                       [&](sql::Lease& lease) { return Insert(lease, table, record, where); });
}

// The first live row by `uuid` whose columns equal the set fields of `query`; kNotFound
// "record not found" when none does, or without reading when `query` sets no condition.
// With Wait::kNever, kWouldWait instead of any wait for a connection or a lock.
template <typename Record>
result::Result<Record> FindOne(Engine& database, const schema::RecordTable<Record>& table,
                               const Record& query, Wait wait = Wait::kMay,
                               std::source_location where = std::source_location::current()) {
  const Conditions conditions = Conditions::Of(table, query);
  if (conditions.empty()) return ErrRecordNotFound();
  std::string sql = "SELECT ";
  sql.append(ColumnList(table.table)).append(" FROM `").append(table.table.name).append("`");
  sql.append(conditions.LiveWhere()).append(" ORDER BY `uuid` LIMIT 1");
  result::Result<sql::Row> row =
      wait == Wait::kMay
          ? database.pool().QueryRow(sql, conditions.params(), where)
          : database.dialect().QueryRowWithoutWaiting(sql, conditions.params(), where);
  if (!row) return row.error();
  return ReadRecord(table, *row, database.dialect());
}

// Fills CreatedAt and UpdatedAt, where zero, with one local-time instant as `dialect` keeps it,
// so that the record returned is the one read back.
void FillTimes(models::Base& base, const Dialect& dialect);

}  // namespace pixvale::db::rows
