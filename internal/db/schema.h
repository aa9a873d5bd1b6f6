#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/models/models.h"
#include "pkg/uuid/uuid.h"

// The tables, described once for every engine: each column with its name, what it holds and
// its constraints, and for a record's table how each field is written to and read from its
// column. An engine renders these into its own declarations, statements and bound values.
// A new column is one more Field here, at the end of its table so that the migration can add it
// to tables made before it (not null only with a default, as the engine allows no other).
namespace pixvale::db::schema {

// What a column holds; each engine declares it in its own type.
enum class Type { kUUID, kTime, kText };

struct Column {
  std::string_view name;
  Type type;
  bool not_null = false;
  bool unique = false;
  std::string_view default_text = {};  // empty: no default
};

struct ForeignKey {
  std::string_view name;
  std::string_view column;
  std::string_view table;
  std::string_view references;
};

struct Table {
  std::string_view name;
  std::vector<Column> columns;
  std::vector<std::string_view> primary_key;
  std::vector<ForeignKey> foreign_keys;
  bool deleted_at_index = true;  // an index on `deleted_at`, named after the table
};

// A field's value on its way to or from its column; std::monostate is NULL.
using Value = std::variant<std::monostate, std::string, uuid::UUID, models::Time>;

// Whether `value` is a condition of a look-up: NULL never is; a nullable field's value always
// is; otherwise only a non-empty text, a non-nil UUID or a non-zero time.
bool IsSet(const Value& value, bool nullable);

// One column of a record's table and the record field it holds.
template <typename Record>
struct Field {
  Column column;
  bool nullable = false;  // absent is NULL; a present value counts even when empty
  bool secret = false;    // its bound value never appears in the statement trace
  bool narrows = false;   // narrows a look-up but is no condition on its own (the owner)
  Value (*write)(const Record&) = nullptr;
  void (*read)(Record&, Value) = nullptr;  // NULL or a value of another type reads as empty
};

// A record's table: its fields in column order, and the table they make.
template <typename Record>
struct RecordTable {
  RecordTable(Table shape, std::vector<Field<Record>> record_fields)
      : table(std::move(shape)), fields(std::move(record_fields)) {
    for (const Field<Record>& field : fields) table.columns.push_back(field.column);
  }

  Table table;  // its columns are those of `fields`
  std::vector<Field<Record>> fields;
};

const RecordTable<models::ServerSetting>& ServerSettings();
const RecordTable<models::User>& Users();
// The owner column `user_uuid` comes last so that tables made before it existed gain it.
const RecordTable<models::Device>& Devices();
const RecordTable<models::MediaItem>& MediaItems();
const RecordTable<models::Tag>& Tags();
const RecordTable<models::Album>& Albums();
// The join tables: (`media_item_uuid`, `tag_uuid`) and (`media_item_uuid`, `album_uuid`).
const Table& MediaTags();
const Table& MediaAlbums();

// The migration's steps, one per record, in order: server settings, devices, users, media
// items, tags, albums. Each lists the tables it covers, referenced tables before the ones
// that refer to them.
const std::vector<std::vector<const Table*>>& MigrationSteps();

}  // namespace pixvale::db::schema
