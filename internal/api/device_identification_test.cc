/*
 * Checks how a request's headers become a device, first as plain parsing and then against the
 * database. Two table-driven suites feed single requests to deriveDeviceType and
 * deriveRequestedDevice, the second also comparing the logged warnings. UpsertDeviceTest then goes
 * through the API object and shows what becomes of the parsed UUID: nil registers a device, the
 * UUID of the account's own device returns the stored one, and a UUID unknown to the account is
 * refused.
 */
#include "internal/api/device_identification.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/api/api_test_support.h"
#include "pkg/uuid/uuid.h"
#include "tests/support/result_matchers.h"

namespace pixvale::api {
namespace {
using ::pixvale::result::HasErrc;
using ::pixvale::result::IsOk;

using testing_support::APIFixture;
using testing_support::MakeRequest;

// Lower case with hyphens is the form String() returns, so expected values use it, while the cases
// also spell this UUID in upper case, in braces, as a URN and as bare hex.
constexpr char kUUID[] = "0e8c2d1a-3b4f-4c5d-8e6f-7a8b9c0d1e2f";
constexpr char kOtherUUID[] = "11111111-2222-4333-8444-555555555555";

struct TypeCase {
  const char* name;
  // A list, so that a case can send the same header twice, as FirstHeaderCounts does.
  std::vector<httpserver::Field> headers;
  std::string type;
};

class DeviceTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(DeviceTypeTest, FirstMatchingPrefixDecides) {
  EXPECT_EQ(deriveDeviceType(MakeRequest("POST", "/api/v1/Login", GetParam().headers)),
            GetParam().type);
}

// A browser name counts only at the very start: the BrowserNamedLater agent begins with
// "Mozilla/5.0", so the Chrome and Safari further on are not seen and the type is "Unknown".
INSTANTIATE_TEST_SUITE_P(
    UserAgents, DeviceTypeTest,
    ::testing::Values(TypeCase{"IOSApp", {{"User-Agent", "ios-pixvale/1.4.2"}}, "iOS"},
                      TypeCase{"IOSAppUpperCase", {{"User-Agent", "IOS-PIXVALE/1.4.2"}}, "iOS"},
                      TypeCase{"AndroidApp", {{"User-Agent", "android-pixvale/3.0"}}, "Android"},
                      TypeCase{"Chrome", {{"User-Agent", "Chrome/120.0"}}, "Chrome"},
                      TypeCase{"Firefox", {{"User-Agent", "Firefox/121.0"}}, "Firefox"},
                      TypeCase{"MSIE", {{"User-Agent", "MSIE 10.0"}}, "Internet Explorer"},
                      TypeCase{"Edge", {{"User-Agent", "Edge/18.1"}}, "Edge"},
                      TypeCase{"Safari", {{"User-Agent", "Safari/605.1"}}, "Safari"},
                      TypeCase{"BrowserNamedLater",
                               {{"User-Agent",
                                 "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36"}},
                               "Unknown"},
                      TypeCase{"NoHeader", {}, "Unknown"},
                      TypeCase{"EmptyHeader", {{"User-Agent", ""}}, "Unknown"},
                      TypeCase{"LowerCaseHeaderName", {{"user-agent", "firefox/1"}}, "Firefox"},
                      TypeCase{"FirstHeaderCounts",
                               {{"User-Agent", "curl/8"}, {"User-Agent", "Chrome/1"}},
                               "Unknown"}),
    testing_support::CaseName());

struct RequestedCase {
  const char* name;
  // nullopt sends no header at all, and the expected result is then an empty device without a
  // warning.
  std::optional<std::string> header;
  std::string uuid;  // empty: the nil UUID
  std::string device_name;
  std::vector<std::string> warnings;
};

class RequestedDeviceTest : public ::testing::TestWithParam<RequestedCase> {};

TEST_P(RequestedDeviceTest, ReadsUUIDAndName) {
  const RequestedCase& c = GetParam();
  std::vector<httpserver::Field> headers;
  if (c.header) headers.push_back({"X-Pixvale-Authorization", *c.header});
  // Has to exist before the call, or the warning would be logged before anything collects it.
  log::CaptureForTest logs;
  models::Device device = deriveRequestedDevice(MakeRequest("POST", "/api/v1/Login", headers));
  if (c.uuid.empty()) {
    EXPECT_TRUE(device.UUID.IsNil()) << device.UUID.String();
  } else {
    EXPECT_EQ(device.UUID.String(), c.uuid);
  }
  EXPECT_EQ(device.Name, c.device_name);
  // Type comes from the User-Agent through deriveDeviceType, so this parser must leave it empty.
  EXPECT_TRUE(device.Type.empty());
  // The whole list is compared, so a case with no warnings also proves that none was logged.
  EXPECT_EQ(logs.Messages(log::Level::kWarning), c.warnings);
}

// Ends in a space because the clipped value follows directly; an empty UUID value leaves exactly
// this text.
const std::string kWarning =
    "[auth] deriveRequestedDevice - Unable to parse requested DeviceUUID: ";

// In CommaInQuotes the header is cut at the comma: the first part keeps its unpaired quote and is
// lower-cased, the second, Room", has no equals sign and is skipped. In ValidThenInvalid the bad
// second UUID adds a warning but does not erase the first.
INSTANTIATE_TEST_SUITE_P(
    Headers, RequestedDeviceTest,
    ::testing::Values(
        RequestedCase{"NoHeader", std::nullopt, "", "", {}},
        RequestedCase{"QuotedUpperCase",
                      R"(deviceUUID="0E8C2D1A-3B4F-4C5D-8E6F-7A8B9C0D1E2F", deviceName="My Phone")",
                      kUUID,
                      "my phone",
                      {}},
        RequestedCase{"EmptyName", "devicename=", "", "", {}},
        RequestedCase{"Unparsable", "deviceuuid=\"Not-A-UUID\"", "", "", {kWarning + "not-a-uuid"}},
        RequestedCase{"ValidThenInvalid",
                      std::string("deviceuuid=") + kUUID + ",deviceuuid=1234",
                      kUUID,
                      "",
                      {kWarning + "1234"}},
        RequestedCase{"LaterValidOverrides",
                      std::string("deviceuuid=") + kUUID + ",deviceuuid=" + kOtherUUID,
                      kOtherUUID,
                      "",
                      {}},
        RequestedCase{"EqualsInValue", "devicename=a=b", "", "a=b", {}},
        RequestedCase{"ItemsWithoutEqualsAndOtherKeys",
                      "token, devicename=tablet, device=x, uuid=" + std::string(kUUID),
                      "",
                      "tablet",
                      {}},
        RequestedCase{"CommaInQuotes", R"(devicename="Living, Room")", "", "\"living", {}},
        RequestedCase{"LaterNameOverrides", "devicename=first,DeviceName=second", "", "second", {}},
        RequestedCase{
            "TrimmedAroundEquals", "  DeviceName  =  Work Laptop  ", "", "work laptop", {}},
        RequestedCase{"LoneQuoteStays", "devicename=\"", "", "\"", {}},
        RequestedCase{"Braces", "deviceuuid={0e8c2d1a-3b4f-4c5d-8e6f-7a8b9c0d1e2f}", kUUID, "", {}},
        RequestedCase{
            "URN", "deviceuuid=urn:uuid:0e8c2d1a-3b4f-4c5d-8e6f-7a8b9c0d1e2f", kUUID, "", {}},
        RequestedCase{"BareHex", "deviceuuid=0E8C2D1A3B4F4C5D8E6F7A8B9C0D1E2F", kUUID, "", {}},
        RequestedCase{"EmptyUUID", "deviceuuid=", "", "", {kWarning}}),
    testing_support::CaseName());

class UpsertDeviceTest : public APIFixture {
 protected:
  result::Result<models::Device> Upsert(const models::User& user,
                                        std::vector<httpserver::Field> headers) {
    // Calls the API method directly, so the test sends no password and the account is whatever
    // `user` says.
    return api_->upsertRequestedDevice(user, MakeRequest("POST", "/api/v1/Login", headers));
  }
};

TEST_F(UpsertDeviceTest, WithoutHeaderRegistersANewDeviceNamedAfterItsType) {
  const models::User admin = Admin();
  result::Result<models::Device> first = Upsert(admin, {{"User-Agent", "ios-pixvale/1"}});
  ASSERT_THAT(first, IsOk());
  EXPECT_FALSE(first->UUID.IsNil());
  EXPECT_EQ(first->Name, "iOS");
  EXPECT_EQ(first->Type, "iOS");
  EXPECT_FALSE(first->RefreshKey.empty());

  result::Result<models::Device> second = Upsert(admin, {});
  ASSERT_THAT(second, IsOk());
  // Without a requested UUID nothing links the two calls, so the same account gets a second
  // device.
  EXPECT_NE(second->UUID, first->UUID);
  EXPECT_EQ(second->Name, "Unknown");
  EXPECT_EQ(second->Type, "Unknown");
}

TEST_F(UpsertDeviceTest, UnparsableUUIDRegistersANewDevice) {
  // The UUID stays nil after the failed parse, so the outcome is the same as with no UUID, but the
  // name from the same header is still used.
  result::Result<models::Device> device =
      Upsert(Admin(), {{"X-Pixvale-Authorization", "deviceuuid=nope, devicename=Tablet"}});
  ASSERT_THAT(device, IsOk());
  EXPECT_FALSE(device->UUID.IsNil());
  EXPECT_EQ(device->Name, "tablet");
}

TEST_F(UpsertDeviceTest, KnownUUIDGivesTheStoredDeviceUnchanged) {
  const models::User admin = Admin();
  result::Result<models::Device> stored = Upsert(
      admin,
      {{"User-Agent", "android-pixvale/2"}, {"X-Pixvale-Authorization", "devicename=Pixel"}});
  ASSERT_THAT(stored, IsOk());

  // User-Agent and name both differ from the stored ones, so an update of either would show up
  // below.
  result::Result<models::Device> again =
      Upsert(admin, {{"User-Agent", "Chrome/1"},
                     {"X-Pixvale-Authorization",
                      "deviceuuid=" + stored->UUID.String() + ", devicename=Renamed"}});
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->UUID, stored->UUID);
  EXPECT_EQ(again->Name, "pixel");
  EXPECT_EQ(again->Type, "Android");
  EXPECT_EQ(again->RefreshKey, stored->RefreshKey);
}

TEST_F(UpsertDeviceTest, UnknownUUIDIsNotFound) {
  // A well-formed UUID that no device here has: it is refused, not adopted for a new device.
  result::Result<models::Device> device =
      Upsert(Admin(), {{"X-Pixvale-Authorization", std::string("deviceuuid=") + kUUID}});
  ASSERT_THAT(device, HasErrc(result::Errc::kNotFound));
}

TEST_F(UpsertDeviceTest, AnotherAccountsDeviceIsNotFound) {
  models::User bob;
  bob.Username = "bob";
  bob.Email = "bob@example.org";
  bob.Password = "bob-password";
  result::Result<models::User> stored_bob = db_->CreateUser(bob);
  ASSERT_THAT(stored_bob, IsOk());
  models::Device bobs;
  bobs.User = *stored_bob;
  bobs.Name = "bob's phone";
  bobs.Type = "iOS";
  result::Result<models::Device> bobs_device = db_->CreateDevice(bobs);
  ASSERT_THAT(bobs_device, IsOk());

  result::Result<models::Device> device =
      Upsert(Admin(), {{"X-Pixvale-Authorization", "deviceuuid=" + bobs_device->UUID.String()}});
  // Same error as for a UUID that does not exist, so the code alone does not tell the caller that
  // another account owns it.
  ASSERT_THAT(device, HasErrc(result::Errc::kNotFound));

  // The owner still reaches it.
  result::Result<models::Device> own = Upsert(
      *stored_bob, {{"X-Pixvale-Authorization", "deviceuuid=" + bobs_device->UUID.String()}});
  // Proves that the refusal came from the account and not from a missing device.
  ASSERT_THAT(own, IsOk());
  EXPECT_EQ(own->UUID, bobs_device->UUID);
}

}  // namespace
}  // namespace pixvale::api
