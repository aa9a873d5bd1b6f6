#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "internal/models/time.h"
#include "pkg/result/result.h"
#include "pkg/uuid/uuid.h"

namespace pixvale::models {

// The head of every stored record.
struct Base {
  uuid::UUID UUID;
  Time CreatedAt;
  Time UpdatedAt;
  std::optional<Time> DeletedAt;

  // Gives the record a fresh random version-4 UUID, replacing any it had. Called right before
  // the record is first written; fails only when the system's random source does.
  result::Status BeforeCreate();
};

struct User : Base {
  std::string Email;
  std::string Username;
  std::string FirstName;
  std::string LastName;
  std::string Role;
  std::string AuthType;
  std::string Password;  // bcrypt hash once stored; never in JSON
};

struct Device : Base {
  models::User User;  // the owning account; read back with only its UUID set
  std::string Name;
  std::string Type;
  std::string RefreshKey;  // never in JSON
};

struct Tag : Base {
  std::string Name;
};

struct Album : Base {
  std::string Name;
};

struct MediaItem : Base {
  models::User User;
  Time EXIFDate;
  std::string Latitude;
  std::string Longitude;
  std::string MediaType;
  std::string RelPath;
  std::optional<std::vector<Tag>> Tags;      // nullopt: never filled (JSON null)
  std::optional<std::vector<Album>> Albums;  // nullopt: never filled (JSON null)
};

struct ServerSetting : Base {
  std::string Name;
  std::string Description;
  std::string Value;
};

// The body of a login request; never stored.
struct APICredentials {
  std::string User;
  std::string Password;
};

// JSON forms: Base members first at the top level, then the record's own members in field
// order; Password and RefreshKey never appear.
boost::json::value ToJSON(const User& user);
boost::json::value ToJSON(const Device& device);
boost::json::value ToJSON(const Tag& tag);
boost::json::value ToJSON(const Album& album);
boost::json::value ToJSON(const MediaItem& item);
boost::json::value ToJSON(const ServerSetting& setting);

// Reading: a member matches a field's JSON name exactly or, failing that, without regard to
// case; other members are ignored, missing ones leave the field empty, null leaves it empty.
// kInvalidArgument when the value is no object or a member has the wrong type.
result::Result<User> UserFromJSON(const boost::json::value& json);
result::Result<Device> DeviceFromJSON(const boost::json::value& json);
result::Result<APICredentials> APICredentialsFromJSON(const boost::json::value& json);

}  // namespace pixvale::models
