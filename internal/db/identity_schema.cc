#include "internal/db/identity_schema.h"

namespace pixvale::db::schema {

using R = models::Identity;

const RecordTable<models::Identity>& Identities() {
  static const RecordTable<R> table = [] {
    std::vector<Field<R>> fields{
        {{"uuid", Type::kUUID, true},
         false,
         false,
         false,
         [](const R& r) -> Value { return r.UUID; },
         [](R& r, Value v) {
           if (auto* id = std::get_if<uuid::UUID>(&v)) r.UUID = *id;
         }},
        {{"created_at", Type::kTime, true},
         false,
         false,
         false,
         [](const R& r) -> Value { return r.CreatedAt; },
         [](R& r, Value v) {
           if (auto* t = std::get_if<models::Time>(&v)) r.CreatedAt = *t;
         }},
        {{"updated_at", Type::kTime, true},
         false,
         false,
         false,
         [](const R& r) -> Value { return r.UpdatedAt; },
         [](R& r, Value v) {
           if (auto* t = std::get_if<models::Time>(&v)) r.UpdatedAt = *t;
         }},
        {{"deleted_at", Type::kTime},
         true,
         false,
         false,
         [](const R& r) -> Value { return r.DeletedAt ? Value(*r.DeletedAt) : Value(); },
         [](R& r, Value v) {
           if (auto* t = std::get_if<models::Time>(&v)) r.DeletedAt = *t;
         }},
        {{"issuer", Type::kText, true},
         false,
         false,
         false,
         [](const R& r) -> Value { return r.Issuer; },
         [](R& r, Value v) {
           if (auto* s = std::get_if<std::string>(&v)) r.Issuer = std::move(*s);
         }},
        {{"subject", Type::kText, true},
         false,
         false,
         false,
         [](const R& r) -> Value { return r.Subject; },
         [](R& r, Value v) {
           if (auto* s = std::get_if<std::string>(&v)) r.Subject = std::move(*s);
         }},
        {{"user_uuid", Type::kUUID, true, true},
         false,
         false,
         false,
         [](const R& r) -> Value { return r.User.UUID; },
         [](R& r, Value v) {
           if (auto* id = std::get_if<uuid::UUID>(&v)) r.User.UUID = *id;
         }},
    };
    return RecordTable<R>(Table{"identities",
                                {},
                                {"issuer", "subject"},
                                {{"fk_identities_user", "user_uuid", "users", "uuid"}},
                                false},
                          std::move(fields));
  }();
  return table;
}

}  // namespace pixvale::db::schema
