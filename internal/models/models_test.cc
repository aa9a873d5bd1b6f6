#include "internal/models/models.h"

#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "tests/support/result_matchers.h"

namespace pixvale::models {
namespace {
using ::pixvale::result::HasErrc;
using ::pixvale::result::IsOk;

namespace json = boost::json;

// Boost.JSON iterates an object in insertion order when nothing has been erased, so comparing this
// list checks the order as well as the names.
std::vector<std::string> Keys(const json::value& value) {
  std::vector<std::string> keys;
  for (const auto& member : value.as_object()) keys.emplace_back(member.key());
  return keys;
}

// Uses the error-code form of parse, so a malformed body is reported as a test failure with its
// text instead of an exception. The check does not stop the caller.
json::value ParseOrDie(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  EXPECT_FALSE(ec) << text;
  return v;
}

TEST(ModelsJSONTest, UserMembersInOrderWithoutPassword) {
  User user;
  user.Username = "admin";
  // The word "secret" serves as a marker: searching the whole serialized text for it finds a
  // leaked password under any member name.
  user.Password = "$2a$10$secret";
  json::value v = ToJSON(user);
  EXPECT_EQ(Keys(v),
            (std::vector<std::string>{"UUID", "CreatedAt", "UpdatedAt", "DeletedAt", "email",
                                      "username", "first_name", "last_name", "role", "auth_type"}));
  EXPECT_TRUE(v.at("DeletedAt").is_null());
  EXPECT_EQ(json::serialize(v).find("secret"), std::string::npos);
  // A default Time is the first second of year 1 in UTC, not 1970.
  EXPECT_EQ(v.at("CreatedAt").as_string(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(v.at("UUID").as_string(), "00000000-0000-0000-0000-000000000000");
}

TEST(ModelsJSONTest, DeviceHasNestedUserAndNoRefreshKey) {
  Device device;
  device.Name = "phone";
  device.RefreshKey = "the-refresh-key";
  device.User.Username = "owner";
  // 1609869871 is 18:04:31 in UTC, so an offset of 3600 shows 19:04:31, and 5000 ns shows as
  // .000005.
  device.DeletedAt = Time{1609869871, 5000, 3600};
  json::value v = ToJSON(device);
  EXPECT_EQ(Keys(v), (std::vector<std::string>{"UUID", "CreatedAt", "UpdatedAt", "DeletedAt",
                                               "user", "name", "type"}));
  EXPECT_EQ(v.at("user").at("username").as_string(), "owner");
  EXPECT_EQ(v.at("DeletedAt").as_string(), "2021-01-05T19:04:31.000005+01:00");
  EXPECT_EQ(json::serialize(v).find("the-refresh-key"), std::string::npos);
}

TEST(ModelsJSONTest, MediaItemListsNullUntilFilled) {
  MediaItem item;
  item.RelPath = "a.jpg";
  json::value unfilled = ToJSON(item);
  EXPECT_EQ(Keys(unfilled), (std::vector<std::string>{"UUID", "CreatedAt", "UpdatedAt", "DeletedAt",
                                                      "user", "exif_date", "latitude", "longitude",
                                                      "media_type", "rel_path", "tags", "albums"}));
  EXPECT_TRUE(unfilled.at("tags").is_null());
  EXPECT_TRUE(unfilled.at("albums").is_null());

  // Set but empty must give an array, not the null seen above for a list that was never filled.
  item.Tags = std::vector<Tag>{};
  item.Albums = std::vector<Album>{Album{}};
  item.Albums->front().Name = "trip";
  json::value filled = ToJSON(item);
  EXPECT_TRUE(filled.at("tags").as_array().empty());
  ASSERT_EQ(filled.at("albums").as_array().size(), 1u);
  EXPECT_EQ(filled.at("albums").as_array()[0].at("name").as_string(), "trip");
}

TEST(ModelsJSONTest, ServerSettingAndTagOrder) {
  EXPECT_EQ(Keys(ToJSON(ServerSetting{})),
            (std::vector<std::string>{"UUID", "CreatedAt", "UpdatedAt", "DeletedAt", "name",
                                      "description", "value"}));
  EXPECT_EQ(Keys(ToJSON(Tag{})),
            (std::vector<std::string>{"UUID", "CreatedAt", "UpdatedAt", "DeletedAt", "name"}));
}

// user and password are compared only when ok is true; the failing cases leave them empty.
struct CredentialsCase {
  std::string body;
  bool ok;
  std::string user;
  std::string password;
};

class CredentialsTest : public testing::TestWithParam<CredentialsCase> {};

TEST_P(CredentialsTest, ReadingRules) {
  const CredentialsCase& c = GetParam();
  result::Result<APICredentials> got = APICredentialsFromJSON(ParseOrDie(c.body));
  ASSERT_EQ(got.has_value(), c.ok) << c.body;
  // A failed result holds no record, so the test must return before it reads got->User.
  if (!c.ok) {
    EXPECT_THAT(got, HasErrc(result::Errc::kInvalidArgument));
    return;
  }
  EXPECT_EQ(got->User, c.user);
  EXPECT_EQ(got->Password, c.password);
}

// In the case with "USER" and "user", both members reach the same field and the later one wins,
// even though only the second matches exactly. A missing or null member reads as empty, while a
// number, boolean or array in its place is an error.
INSTANTIATE_TEST_SUITE_P(
    Bodies, CredentialsTest,
    testing::Values(CredentialsCase{R"({"user":"a","password":"p"})", true, "a", "p"},
                    CredentialsCase{R"({"USER":"a","Password":"p"})", true, "a", "p"},
                    CredentialsCase{R"({"user":"a"})", true, "a", ""},
                    CredentialsCase{R"({"user":"a","other":5})", true, "a", ""},
                    CredentialsCase{R"({"user":"a","user":"b"})", true, "b", ""},
                    CredentialsCase{R"({"USER":"a","user":"b"})", true, "b", ""},
                    CredentialsCase{R"({"user":null,"password":"p"})", true, "", "p"},
                    CredentialsCase{"null", true, "", ""},
                    CredentialsCase{R"({"user":5})", false, "", ""},
                    CredentialsCase{R"({"password":true})", false, "", ""},
                    CredentialsCase{R"({"user":["a"]})", false, "", ""},
                    CredentialsCase{R"(["a","p"])", false, "", ""},
                    CredentialsCase{R"("text")", false, "", ""}));

TEST(ModelsJSONTest, UserReadsBackWhatItWroteButNoPassword) {
  User user;
  // Gives the user a random UUID, so the comparison below cannot pass just because both sides are
  // zero.
  ASSERT_THAT(user.BeforeCreate(), IsOk());
  user.CreatedAt = Time{1609869871, 123456000, 3600};
  user.UpdatedAt = user.CreatedAt;
  user.Username = "bob";
  user.Email = "bob@example.org";
  user.AuthType = "Local";
  json::value v = ToJSON(user);
  // ToJSON wrote no password, so it is added by hand, in both spellings because reading also
  // matches without regard to case. Neither may reach the record.
  v.as_object()["password"] = "clear";
  v.as_object()["Password"] = "clear";
  result::Result<User> back = UserFromJSON(v);
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(back->UUID, user.UUID);
  EXPECT_EQ(back->CreatedAt, user.CreatedAt);
  // The member was written as null, and reading null leaves the optional unset.
  EXPECT_FALSE(back->DeletedAt.has_value());
  EXPECT_EQ(back->Username, "bob");
  EXPECT_EQ(back->Email, "bob@example.org");
  EXPECT_EQ(back->Password, "");
}

TEST(ModelsJSONTest, UserReadingFailsOnWrongTypes) {
  // Each body fails at a different check: the UUID text, the time text, the type of a string
  // member and the type of the whole value.
  for (const char* body :
       {R"({"UUID":"nope"})", R"({"CreatedAt":"yesterday"})", R"({"username":1})", "[]"}) {
    result::Result<User> got = UserFromJSON(ParseOrDie(body));
    ASSERT_THAT(got, HasErrc(result::Errc::kInvalidArgument)) << body;
  }
}

TEST(ModelsJSONTest, DeviceReadsNestedUserAndIgnoresRefreshKey) {
  // "Name" reaches the field called "name" through the match without case, while "RefreshKey"
  // matches no field and is dropped.
  result::Result<Device> got = DeviceFromJSON(ParseOrDie(
      R"({"Name":"phone","type":"iOS","RefreshKey":"k","user":{"username":"u"},"DeletedAt":null})"));
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->Name, "phone");
  EXPECT_EQ(got->Type, "iOS");
  EXPECT_EQ(got->RefreshKey, "");
  EXPECT_EQ(got->User.Username, "u");
  EXPECT_FALSE(got->DeletedAt.has_value());
}

TEST(BeforeCreateTest, ReplacesUUIDWithFreshVersion4) {
  Device device;
  // With 0x11 everywhere, byte 6 has the high half 1 and byte 8 has its top bits 00, so the
  // version and variant checks below would fail on the old value.
  device.UUID.bytes.fill(0x11);
  const uuid::UUID before = device.UUID;
  ASSERT_THAT(device.BeforeCreate(), IsOk());
  EXPECT_NE(device.UUID, before);
  EXPECT_EQ(device.UUID.bytes[6] >> 4, 4);
  // The top two bits of byte 8 must be 10, the variant that goes with version 4 in byte 6.
  EXPECT_EQ(device.UUID.bytes[8] & 0xc0, 0x80);
  const uuid::UUID first = device.UUID;
  // A second call must replace even a UUID that is already a valid random one.
  ASSERT_THAT(device.BeforeCreate(), IsOk());
  EXPECT_NE(device.UUID, first);
}

}  // namespace
}  // namespace pixvale::models
