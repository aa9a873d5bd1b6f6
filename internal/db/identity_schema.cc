#include "internal/db/identity_schema.h"

#include <type_traits>
#include <utility>

namespace pixvale::db::schema {

namespace {

using R = models::Identity;

// The not-null column `name` holding the field at `Member`.
template <auto Member>
Field<R> NotNull(std::string_view name, Type type, bool unique = false) {
  return Field<R>{{name, type, true, unique},
                  false,
                  false,
                  false,
                  [](const R& r) -> Value { return r.*Member; },
                  [](R& r, Value v) {
                    using T = std::remove_cvref_t<decltype(r.*Member)>;
                    if (T* held = std::get_if<T>(&v)) r.*Member = std::move(*held);
                  }};
}

}  // namespace

const RecordTable<models::Identity>& Identities() {
  static const RecordTable<R> table(
      Table{"identities",
            {},
            {"issuer", "subject"},
            {{"fk_identities_user", "user_uuid", "users", "uuid"}},
            false},
      {NotNull<&models::Base::UUID>("uuid", Type::kUUID),
       NotNull<&models::Base::CreatedAt>("created_at", Type::kTime),
       NotNull<&models::Base::UpdatedAt>("updated_at", Type::kTime),
       Field<R>{{"deleted_at", Type::kTime},
                true,
                false,
                false,
                [](const R& r) { return r.DeletedAt ? Value(*r.DeletedAt) : Value(); },
                [](R& r, Value v) {
                  if (auto* time = std::get_if<models::Time>(&v)) r.DeletedAt = *time;
                }},
       NotNull<&R::Issuer>("issuer", Type::kText), NotNull<&R::Subject>("subject", Type::kText),
       // At most one identity per account.
       Field<R>{{"user_uuid", Type::kUUID, true, true},
                false,
                false,
                false,
                [](const R& r) -> Value { return r.User.UUID; },
                [](R& r, Value v) {
                  if (auto* id = std::get_if<uuid::UUID>(&v)) r.User.UUID = *id;
                }}});
  return table;
}

}  // namespace pixvale::db::schema
