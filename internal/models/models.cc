/*
 * Turns records into JSON and back. Writing starts each object with the shared head and then adds
 * the record's own members, so insertion order is the output order. Reading builds a table of
 * Fields whose closures hold references into the record being filled, and ReadFields sends each
 * JSON member to its closure. The table must therefore not outlive that record. The first member
 * that cannot be read ends the reading, and the partly filled record is dropped with the error.
 */
#include "internal/models/models.h"

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "pkg/textio/ascii.h"

namespace pixvale::models {
namespace {

namespace json = boost::json;

result::Error InvalidJSON(std::string message) {
  return result::Error{result::Errc::kInvalidArgument, std::move(message)};
}

// Call it on an empty object, before other members are added, to keep the head in front. A record
// that is not deleted still gets a DeletedAt member, set to null.
void PutBase(json::object& out, const Base& base) {
  out["UUID"] = base.UUID.String();
  out["CreatedAt"] = FormatRFC3339(base.CreatedAt);
  out["UpdatedAt"] = FormatRFC3339(base.UpdatedAt);
  if (base.DeletedAt) {
    out["DeletedAt"] = FormatRFC3339(*base.DeletedAt);
  } else {
    out["DeletedAt"] = nullptr;
  }
}

// Also supplies the nested "user" of devices and media items, so leaving Password out here keeps
// it out of those too.
json::object UserObject(const User& user) {
  json::object out;
  PutBase(out, user);
  out["email"] = user.Email;
  out["username"] = user.Username;
  out["first_name"] = user.FirstName;
  out["last_name"] = user.LastName;
  out["role"] = user.Role;
  out["auth_type"] = user.AuthType;
  return out;
}

template <typename Named>
json::object NamedObject(const Named& record) {
  json::object out;
  PutBase(out, record);
  out["name"] = record.Name;
  return out;
}

template <typename Named>
json::value NamedList(const std::optional<std::vector<Named>>& list) {
  // A list that is set but empty becomes [], which a client can tell from this null.
  if (!list) return nullptr;
  json::array out;
  for (const Named& record : *list) out.push_back(NamedObject(record));
  return out;
}

// One readable field: its JSON name and how a non-null value is stored into it.
struct Field {
  std::string_view name;
  std::function<result::Status(const json::value&)> read;
};

// Members are taken in document order, so a later member overrides an earlier one. A member
// goes to the field of exactly its name, failing that to one equal without regard to case.
result::Status ReadFields(const json::object& object, const std::vector<Field>& fields) {
  for (const json::key_value_pair& member : object) {
    // The exact pass runs over the whole table before the looser one, so a field earlier in the
    // table cannot take a member that exactly names a later one.
    const Field* target = nullptr;
    for (const Field& field : fields) {
      if (field.name == member.key()) {
        target = &field;
        break;
      }
    }
    if (target == nullptr) {
      for (const Field& field : fields) {
        if (textio::EqualsIgnoreCase(field.name, member.key())) {
          target = &field;
          break;
        }
      }
    }
    // Null is skipped rather than stored, so it does not clear a value: {"user":"a","USER":null}
    // keeps "a". The closures never see a null for the same reason.
    if (target == nullptr || member.value().is_null()) continue;
    if (result::Status ok = target->read(member.value()); !ok) return ok;
  }
  return result::Ok();
}

Field TextField(std::string_view name, std::string& out) {
  // Both captures refer to outside storage: name is a view, given as a literal by the callers
  // here, and out is a string inside the record.
  return Field{name, [name, &out](const json::value& v) -> result::Status {
                 if (!v.is_string()) {
                   return InvalidJSON("json: member " + std::string(name) + " is not a string");
                 }
                 out = std::string(v.get_string());
                 return result::Ok();
               }};
}

// Takes a callback instead of a Time& because DeletedAt is an optional; assigning to it inside the
// callback also marks it as set.
Field TimeField(std::string_view name, std::function<void(const Time&)> store) {
  return Field{
      name, [name, store = std::move(store)](const json::value& v) -> result::Status {
        // Parsed into a local first, so a bad text leaves the record's own time untouched.
        Time t;
        if (!v.is_string() || !ParseRFC3339(v.get_string(), t)) {
          return InvalidJSON("json: member " + std::string(name) + " is not an RFC 3339 time");
        }
        store(t);
        return result::Ok();
      }};
}

// The closures keep a reference to base, which is the head inside the caller's User or Device, not
// a copy.
void AddBaseFields(std::vector<Field>& fields, Base& base) {
  fields.push_back(Field{"UUID", [&base](const json::value& v) -> result::Status {
                           if (!v.is_string())
                             return InvalidJSON("json: member UUID is not a string");
                           result::Result<uuid::UUID> id = uuid::Parse(v.get_string());
                           if (!id) return InvalidJSON("json: member UUID is not a UUID");
                           base.UUID = *id;
                           return result::Ok();
                         }});
  fields.push_back(TimeField("CreatedAt", [&base](const Time& t) { base.CreatedAt = t; }));
  fields.push_back(TimeField("UpdatedAt", [&base](const Time& t) { base.UpdatedAt = t; }));
  fields.push_back(TimeField("DeletedAt", [&base](const Time& t) { base.DeletedAt = t; }));
}

// Serves both a top-level user and the one nested in a device. Password has no entry in the table,
// so a "password" member is ignored like any unknown one.
result::Status ReadUser(const json::object& object, User& user) {
  std::vector<Field> fields;
  AddBaseFields(fields, user);
  fields.push_back(TextField("email", user.Email));
  fields.push_back(TextField("username", user.Username));
  fields.push_back(TextField("first_name", user.FirstName));
  fields.push_back(TextField("last_name", user.LastName));
  fields.push_back(TextField("role", user.Role));
  fields.push_back(TextField("auth_type", user.AuthType));
  return ReadFields(object, fields);
}

}  // namespace

result::Status Base::BeforeCreate() {
  result::Result<uuid::UUID> id = uuid::NewRandom();
  // On failure the record keeps the UUID it had.
  if (!id) return id.error();
  UUID = *id;
  return result::Ok();
}

json::value ToJSON(const User& user) { return UserObject(user); }

json::value ToJSON(const Device& device) {
  json::object out;
  PutBase(out, device);
  // The whole account is written, including its own head, so a device with an unfilled User still
  // has a complete "user" object with empty values.
  out["user"] = UserObject(device.User);
  out["name"] = device.Name;
  out["type"] = device.Type;
  return out;
}

json::value ToJSON(const Tag& tag) { return NamedObject(tag); }

json::value ToJSON(const Album& album) { return NamedObject(album); }

json::value ToJSON(const MediaItem& item) {
  json::object out;
  PutBase(out, item);
  out["user"] = UserObject(item.User);
  out["exif_date"] = FormatRFC3339(item.EXIFDate);
  out["latitude"] = item.Latitude;
  out["longitude"] = item.Longitude;
  out["media_type"] = item.MediaType;
  out["rel_path"] = item.RelPath;
  out["tags"] = NamedList(item.Tags);
  out["albums"] = NamedList(item.Albums);
  return out;
}

json::value ToJSON(const ServerSetting& setting) {
  json::object out;
  PutBase(out, setting);
  out["name"] = setting.Name;
  out["description"] = setting.Description;
  out["value"] = setting.Value;
  return out;
}

result::Result<User> UserFromJSON(const json::value& value) {
  User user;
  // JSON null counts as success and gives an empty record, unlike an array, a string or a number,
  // which is an error.
  if (value.is_null()) return user;
  if (!value.is_object()) return InvalidJSON("json: a user is not an object");
  if (result::Status ok = ReadUser(value.get_object(), user); !ok) return ok.error();
  return user;
}

result::Result<Device> DeviceFromJSON(const json::value& value) {
  Device device;
  if (value.is_null()) return device;
  if (!value.is_object()) return InvalidJSON("json: a device is not an object");
  std::vector<Field> fields;
  AddBaseFields(fields, device);
  // Reads into the User already in the device, so two members differing in case are merged:
  // {"user":{"username":"u"},"USER":{"email":"e"}} sets both Username and Email.
  fields.push_back(Field{"user", [&device](const json::value& v) -> result::Status {
                           if (!v.is_object())
                             return InvalidJSON("json: member user is not an object");
                           return ReadUser(v.get_object(), device.User);
                         }});
  fields.push_back(TextField("name", device.Name));
  fields.push_back(TextField("type", device.Type));
  if (result::Status ok = ReadFields(value.get_object(), fields); !ok) return ok.error();
  return device;
}

result::Result<APICredentials> APICredentialsFromJSON(const json::value& value) {
  APICredentials credentials;
  if (value.is_null()) return credentials;
  if (!value.is_object()) return InvalidJSON("json: the credentials are not an object");
  std::vector<Field> fields;
  // There are no head fields here, so a "UUID" in the body is ignored. Unlike for a User,
  // "password" is read. Missing members are no error, and the caller gets empty strings for them.
  fields.push_back(TextField("user", credentials.User));
  fields.push_back(TextField("password", credentials.Password));
  if (result::Status ok = ReadFields(value.get_object(), fields); !ok) return ok.error();
  return credentials;
}

}  // namespace pixvale::models
