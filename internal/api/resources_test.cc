/*
 * Runs two tables of requests through the API fixture and compares the status each one gets.
 * ResourceMethodTest sends an access token, so its rows get past the gate and show which methods a
 * handler takes. RouteTableTest sends no cookie, so its rows show which paths exist and which of
 * them the gate guards. Both suites share MethodCase as their row type.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/api/api_test_support.h"

namespace pixvale::api {
namespace {

using testing_support::APIFixture;
using testing_support::MakeRequest;

// One request and the status it must get. The method is free text, so that a row can carry a
// spelling such as "get" or a made-up method such as "BREW".
struct MethodCase {
  const char* name;
  std::string method;
  std::string path;
  int status;
};

class ResourceMethodTest : public APIFixture, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(ResourceMethodTest, AnswersItsMethodList) {
  const MethodCase& c = GetParam();
  // The cookie has to hold a valid token: without it the gate would answer 401 and the handler's
  // method check would never run.
  httpserver::Response w =
      Serve(MakeRequest(c.method, c.path, {{"Cookie", "AccessToken=" + AccessToken()}}));
  EXPECT_EQ(w.status(), c.status);
  // An accepted method answers with no body and no header fields at all. Any other status is taken
  // to be the 405 refusal with its fixed JSON body, line feed included, so a row with a different
  // error status would need a branch of its own.
  if (c.status == 200) {
    EXPECT_EQ(w.body(), "");
    EXPECT_TRUE(w.fields().empty());
  } else {
    EXPECT_EQ(w.body(), "{\"error\":\"Method is not supported.\"}\n");
    EXPECT_EQ(w.Header("Content-Type"), "application/json; charset=utf-8");
  }
}

// Methods are compared with case: on Users "GET" gives 200 but "get" gives 405. HEAD does not
// follow from GET either, as MediaItems takes GET and refuses HEAD. Info accepts even an unknown
// method.
INSTANTIATE_TEST_SUITE_P(
    Endpoints, ResourceMethodTest,
    ::testing::Values(MethodCase{"MediaItemsGet", "GET", "/api/v1/MediaItems", 200},
                      MethodCase{"MediaItemsPost", "POST", "/api/v1/MediaItems", 200},
                      MethodCase{"MediaItemsPut", "PUT", "/api/v1/MediaItems", 200},
                      MethodCase{"MediaItemsPatch", "PATCH", "/api/v1/MediaItems", 200},
                      MethodCase{"MediaItemsDelete", "DELETE", "/api/v1/MediaItems", 200},
                      MethodCase{"MediaItemsOptions", "OPTIONS", "/api/v1/MediaItems", 405},
                      MethodCase{"MediaItemsHead", "HEAD", "/api/v1/MediaItems", 405},
                      MethodCase{"UsersGet", "GET", "/api/v1/Users", 200},
                      MethodCase{"UsersLowerCaseGet", "get", "/api/v1/Users", 405},
                      MethodCase{"UsersMixedCasePost", "Post", "/api/v1/Users", 405},
                      MethodCase{"UsersHead", "HEAD", "/api/v1/Users", 405},
                      MethodCase{"MeGet", "GET", "/api/v1/Me", 200},
                      MethodCase{"MePost", "POST", "/api/v1/Me", 405},
                      MethodCase{"MeDelete", "DELETE", "/api/v1/Me", 405},
                      MethodCase{"MeHead", "HEAD", "/api/v1/Me", 405},
                      MethodCase{"DevicesDelete", "DELETE", "/api/v1/Devices", 200},
                      MethodCase{"UploadPut", "PUT", "/api/v1/Upload", 200},
                      MethodCase{"AlbumsOptions", "OPTIONS", "/api/v1/Albums", 200},
                      MethodCase{"TagsPatch", "PATCH", "/api/v1/Tags", 200},
                      MethodCase{"InfoPost", "POST", "/api/v1/Info", 200},
                      MethodCase{"InfoUnknownMethod", "BREW", "/api/v1/Info", 200}),
    testing_support::CaseName());

// Without an access token every gated route refuses, whatever the method; the three login
// routes are reached without one.
class RouteTableTest : public APIFixture, public ::testing::WithParamInterface<MethodCase> {};

// Only the status is compared, since the bodies of the 200, 401, 404 and 405 answers have no
// common form.
TEST_P(RouteTableTest, ReachesTheRouteWithoutCookies) {
  const MethodCase& c = GetParam();
  httpserver::Response w = Serve(MakeRequest(c.method, c.path));
  EXPECT_EQ(w.status(), c.status);
}

// The gate comes before the method check: POST on Me is 405 with a token but 401 here.
// RefreshLogin is registered without the gate, so its 401 is the handler's own. Paths match
// exactly, so another case, a trailing slash or a bare prefix gives 404.
INSTANTIATE_TEST_SUITE_P(
    Routes, RouteTableTest,
    ::testing::Values(MethodCase{"MediaItems", "GET", "/api/v1/MediaItems", 401},
                      MethodCase{"Devices", "DELETE", "/api/v1/Devices", 401},
                      MethodCase{"Upload", "PUT", "/api/v1/Upload", 401},
                      MethodCase{"Albums", "GET", "/api/v1/Albums", 401},
                      MethodCase{"Users", "OPTIONS", "/api/v1/Users", 401},
                      MethodCase{"Tags", "POST", "/api/v1/Tags", 401},
                      MethodCase{"Info", "HEAD", "/api/v1/Info", 401},
                      MethodCase{"Me", "POST", "/api/v1/Me", 401},
                      MethodCase{"Logout", "POST", "/api/v1/Logout", 200},
                      MethodCase{"Login", "GET", "/api/v1/Login", 405},
                      MethodCase{"RefreshLogin", "GET", "/api/v1/RefreshLogin", 401},
                      MethodCase{"LowerCaseLogin", "POST", "/api/v1/login", 404},
                      MethodCase{"TrailingSlash", "POST", "/api/v1/Login/", 404},
                      MethodCase{"Prefix", "GET", "/api/v1", 404}),
    testing_support::CaseName());

}  // namespace
}  // namespace pixvale::api
