/*
 * Builds the descriptions of the record tables and join tables, with the functions that move each
 * field to and from its column. Of takes a member pointer, and the member's type selects the
 * column type and the Write and Read overloads, so the three agree. WithBase puts the shared
 * columns in front, and the RecordTable constructor copies the columns of all fields into the
 * table. Each table is built on the first call of its accessor and lives on from there, so
 * MigrationSteps can keep plain pointers to it.
 */
#include "internal/db/schema.h"

#include <type_traits>
#include <utility>

namespace pixvale::db::schema {
namespace {

Value Write(const std::string& text) { return text; }
Value Write(const uuid::UUID& id) { return id; }
Value Write(const models::Time& time) { return time; }
// Value() holds std::monostate, so an absent time is stored as NULL, while a present zero time is
// stored as a time.
Value Write(const std::optional<models::Time>& time) { return time ? Value(*time) : Value(); }

// Gives an empty T when the value is NULL or of another type, where std::get would throw.
template <typename T>
T Take(Value value) {
  T* held = std::get_if<T>(&value);
  return held != nullptr ? std::move(*held) : T{};
}

void Read(Value value, std::string& text) { text = Take<std::string>(std::move(value)); }
void Read(Value value, uuid::UUID& id) { id = Take<uuid::UUID>(std::move(value)); }
void Read(Value value, models::Time& time) { time = Take<models::Time>(std::move(value)); }
// Does not use Take, which would turn NULL into a present zero time: a live row would then read
// back with DeletedAt set.
void Read(Value value, std::optional<models::Time>& time) {
  const models::Time* held = std::get_if<models::Time>(&value);
  time = held != nullptr ? std::optional<models::Time>(*held) : std::nullopt;
}

template <typename T>
constexpr Type TypeOf() {
  if constexpr (std::is_same_v<T, uuid::UUID>) {
    return Type::kUUID;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Type::kText;
  } else {
    // Reached for models::Time and for its optional, which share one column type.
    return Type::kTime;
  }
}

// The type of the field behind a member pointer. Only the specialization has a body, so anything
// else fails to compile.
template <typename T>
struct MemberOf;
template <typename T, typename Class>
struct MemberOf<T Class::*> {
  using type = T;
};

// What a column adds to its name and type. By default it may be NULL, may repeat, has no default
// and is shown in the trace.
struct Rules {
  bool not_null = false;
  bool unique = false;
  std::string_view default_text = {};
  bool secret = false;
};

constexpr Rules kNotNull{.not_null = true};

// The column `name` holding the field at `Member` of Record (or of its Base).
template <typename Record, auto Member>
Field<Record> Of(std::string_view name, Rules rules = {}) {
  using T = typename MemberOf<decltype(Member)>::type;
  // The values after the column are nullable, secret and narrows, in that order. Nullable follows
  // from the member's type, so a set DeletedAt counts in a look-up even when zero. Member is a
  // template argument and not a capture, which lets both lambdas become plain function pointers.
  return Field<Record>{{name, TypeOf<T>(), rules.not_null, rules.unique, rules.default_text},
                       std::is_same_v<T, std::optional<models::Time>>,
                       rules.secret,
                       false,
                       [](const Record& record) { return Write(record.*Member); },
                       [](Record& record, Value value) { Read(std::move(value), record.*Member); }};
}

// The owner's UUID: stored with the record, though the owner is not one of its fields.
template <typename Record>
Field<Record> Owner() {
  // The last flag is narrows: a query that sets only the owner yields no conditions, and FindOne
  // answers not found instead of picking one of the owner's rows. The column has neither NOT NULL
  // nor a default, so it can be added to a table that already has rows.
  return Field<Record>{
      {"user_uuid", Type::kUUID},
      false,
      false,
      true,
      [](const Record& record) { return Write(record.User.UUID); },
      [](Record& record, Value value) { Read(std::move(value), record.User.UUID); }};
}

// The order made here is the order of the columns, the bound values and the fields in ReadRecord,
// which matches them by position alone.
template <typename Record>
std::vector<Field<Record>> WithBase(std::vector<Field<Record>> own) {
  std::vector<Field<Record>> fields{Of<Record, &models::Base::UUID>("uuid"),
                                    Of<Record, &models::Base::CreatedAt>("created_at"),
                                    Of<Record, &models::Base::UpdatedAt>("updated_at"),
                                    Of<Record, &models::Base::DeletedAt>("deleted_at")};
  fields.insert(fields.end(), own.begin(), own.end());
  return fields;
}

// A table keyed by `uuid`.
Table Keyed(std::string_view name, std::vector<ForeignKey> foreign_keys = {}) {
  // The columns stay empty because the RecordTable constructor appends them from the fields; any
  // listed here would appear twice.
  return Table{name, {}, {"uuid"}, std::move(foreign_keys)};
}

template <typename Record>
RecordTable<Record> Named(std::string_view name) {
  return RecordTable<Record>(Keyed(name),
                             WithBase<Record>({Of<Record, &Record::Name>("name", kNotNull)}));
}

}  // namespace

bool IsSet(const Value& value, bool nullable) {
  if (std::holds_alternative<std::monostate>(value)) return false;
  // The flag decides before the content does: a zero time in DeletedAt is a condition, a zero
  // CreatedAt is not.
  if (nullable) return true;
  if (const auto* text = std::get_if<std::string>(&value)) return !text->empty();
  if (const auto* id = std::get_if<uuid::UUID>(&value)) return !id->IsNil();
  // Only a time is left at this point, so std::get cannot throw.
  return !std::get<models::Time>(value).IsZero();
}

const RecordTable<models::ServerSetting>& ServerSettings() {
  using R = models::ServerSetting;
  static const RecordTable<R> table(Keyed("server_settings"),
                                    WithBase<R>({Of<R, &R::Name>("name", kNotNull),
                                                 Of<R, &R::Description>("description", kNotNull),
                                                 Of<R, &R::Value>("value", kNotNull)}));
  return table;
}

const RecordTable<models::User>& Users() {
  using R = models::User;
  // InsertSQL names every column, so the default of `auth_type` does not replace an empty AuthType
  // on insert; it serves rows that get the column without a value.
  static const RecordTable<R> table(
      Keyed("users"),
      WithBase<R>({Of<R, &R::Email>("email", {.unique = true}),
                   Of<R, &R::Username>("username", {.unique = true}),
                   Of<R, &R::FirstName>("first_name"), Of<R, &R::LastName>("last_name"),
                   Of<R, &R::Role>("role"),
                   Of<R, &R::AuthType>("auth_type", {.not_null = true, .default_text = "Local"}),
                   Of<R, &R::Password>("password", {.secret = true})}));
  return table;
}

const RecordTable<models::Device>& Devices() {
  using R = models::Device;
  // A foreign key lists its constraint name, the column here, the table it refers to and the
  // column there.
  static const RecordTable<R> table(
      Keyed("devices", {{"fk_devices_user", "user_uuid", "users", "uuid"}}),
      WithBase<R>({Of<R, &R::Name>("name", kNotNull), Of<R, &R::Type>("type", kNotNull),
                   Of<R, &R::RefreshKey>("refresh_key", {.secret = true}), Owner<R>()}));
  return table;
}

const RecordTable<models::MediaItem>& MediaItems() {
  using R = models::MediaItem;
  static const RecordTable<R> table(
      Keyed("media_items", {{"fk_media_items_user", "user_uuid", "users", "uuid"}}),
      WithBase<R>({Of<R, &R::EXIFDate>("exif_date"), Of<R, &R::Latitude>("latitude"),
                   Of<R, &R::Longitude>("longitude"),
                   Of<R, &R::MediaType>("media_type", {.not_null = true, .default_text = "Photo"}),
                   Of<R, &R::RelPath>("rel_path", kNotNull), Owner<R>()}));
  return table;
}

const RecordTable<models::Tag>& Tags() {
  static const RecordTable<models::Tag> table = Named<models::Tag>("tags");
  return table;
}

const RecordTable<models::Album>& Albums() {
  static const RecordTable<models::Album> table = Named<models::Album>("albums");
  return table;
}

const Table& MediaTags() {
  // The pair is the primary key, so an item carries a tag at most once. The final false leaves out
  // the index on `deleted_at`, a column this table lacks.
  static const Table table{"media_tags",
                           {{"media_item_uuid", Type::kUUID}, {"tag_uuid", Type::kUUID}},
                           {"media_item_uuid", "tag_uuid"},
                           {{"fk_media_tags_media_item", "media_item_uuid", "media_items", "uuid"},
                            {"fk_media_tags_tag", "tag_uuid", "tags", "uuid"}},
                           false};
  return table;
}

const Table& MediaAlbums() {
  static const Table table{
      "media_albums",
      {{"media_item_uuid", Type::kUUID}, {"album_uuid", Type::kUUID}},
      {"media_item_uuid", "album_uuid"},
      {{"fk_media_albums_media_item", "media_item_uuid", "media_items", "uuid"},
       {"fk_media_albums_album", "album_uuid", "albums", "uuid"}},
      false};
  return table;
}

const std::vector<std::vector<const Table*>>& MigrationSteps() {
  // A table can occur in several steps: `users` is in three, as devices and media items refer to
  // it. Whatever runs the steps therefore meets tables that an earlier step has covered.
  static const std::vector<std::vector<const Table*>> steps{
      {&ServerSettings().table},
      {&Users().table, &Devices().table},
      {&Users().table},
      {&Users().table, &MediaItems().table, &Tags().table, &MediaTags(), &Albums().table,
       &MediaAlbums()},
      {&Tags().table},
      {&Albums().table},
  };
  return steps;
}

}  // namespace pixvale::db::schema
