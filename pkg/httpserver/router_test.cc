/*
 * Exercises path cleaning, routing, redirects and header handling in memory, with no socket or
 * server. A test builds a Request, passes it with a fresh Response to the router, then checks both
 * the response and the calls the handlers recorded. The routing tests share a fixture whose
 * handlers append to one vector, so an empty vector proves that no handler ran. Tables supply the
 * cases for cleaning, 404 answers and redirects, while the last tests use Response and Request
 * without a router.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/httpserver/httpserver.h"

namespace pixvale::httpserver {
namespace {

struct CleanCase {
  const char* in;
  const char* want;
};

class CleanPathTest : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanPathTest, Cleans) { EXPECT_EQ(CleanPath(GetParam().in), GetParam().want); }

// A trailing slash survives cleaning, but a final dot segment leaves none: "/a/b/../" gives "/a/"
// while "/a/b/.." gives "/a". Steps above the root are dropped, so "/a/../../b" gives "/b". Only
// whole "." and ".." segments are special; "..." and "a..b" are ordinary names.
INSTANTIATE_TEST_SUITE_P(Table, CleanPathTest,
                         ::testing::Values(CleanCase{"", "/"}, CleanCase{"/", "/"},
                                           CleanCase{"a/b", "/a/b"}, CleanCase{"//", "/"},
                                           CleanCase{"/a//b", "/a/b"}, CleanCase{"/a/./b", "/a/b"},
                                           CleanCase{"/a/b/..", "/a"}, CleanCase{"/a/b/../", "/a/"},
                                           CleanCase{"/../a", "/a"}, CleanCase{"/..", "/"},
                                           CleanCase{"/a/../../b", "/b"}, CleanCase{"/a/", "/a/"},
                                           CleanCase{"/a/.", "/a"}, CleanCase{"/a/./", "/a/"},
                                           CleanCase{"/api/v1//Login", "/api/v1/Login"},
                                           CleanCase{"/api/v1/./Login", "/api/v1/Login"},
                                           CleanCase{"/.../a", "/.../a"},
                                           CleanCase{"/a..b/.c", "/a..b/.c"}));

Request MakeRequest(std::string method, std::string path, std::string query = "") {
  Request request;
  request.set_method(std::move(method));
  // Must come before the moves below, which empty path and query. Path "/a" with query "x=1" gives
  // the target "/a?x=1"; an empty query adds no "?".
  request.set_target(query.empty() ? path : path + "?" + query);
  request.set_path(std::move(path));
  request.set_query(std::move(query));
  return request;
}

// GoogleTest builds a new fixture for each test, so routes added or replaced in one test never
// reach another and calls_ starts empty.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    router_.Handle("/api/v1/Login", [this](Response& w, const Request& r) {
      calls_.push_back(std::string(r.method()) + " login");
      w.Write("login");
    });
    // Sends a status when run, so a test can tell from the response as well as from calls_ whether
    // this handler was invoked.
    router_.Handle("/api/v1/Info", [this](Response& w, const Request&) {
      calls_.push_back("info");
      w.WriteHeader(401);
    });
  }
  Router router_;
  std::vector<std::string> calls_;
};

TEST_F(RouterTest, ExactMatchRunsTheHandler) {
  Response w;
  router_.Serve(w, MakeRequest("POST", "/api/v1/Login", "x=1"));
  EXPECT_EQ(calls_, std::vector<std::string>{"POST login"});
  EXPECT_EQ(w.body(), "login");
  // The handler only writes a body; the 200 comes from that first write.
  EXPECT_EQ(w.status(), 200);
}

TEST_F(RouterTest, ResolveReturnsTheRouteWithoutRunningIt) {
  Response w;
  const Route* route = router_.Resolve(MakeRequest("GET", "/api/v1/Info"), w);
  ASSERT_NE(route, nullptr);
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(w.header_written());
}

struct NotFoundCase {
  const char* method;
  const char* path;
};

// Takes the parameter through WithParamInterface because RouterTest already derives from
// ::testing::Test; TestWithParam would bring in a second Test base.
class RouterNotFoundTest : public RouterTest, public ::testing::WithParamInterface<NotFoundCase> {};

TEST_P(RouterNotFoundTest, AnswersPlainText404) {
  Response w;
  router_.Serve(w, MakeRequest(GetParam().method, GetParam().path));
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.body(), "404 page not found\n");
  EXPECT_EQ(w.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.Header("X-Content-Type-Options"), "nosniff");
}

// These paths are already clean, so they reach the lookup instead of being redirected. They show
// that matching is case-sensitive, that a trailing slash counts, and that an exact route serves
// neither shorter nor longer paths.
INSTANTIATE_TEST_SUITE_P(Table, RouterNotFoundTest,
                         ::testing::Values(NotFoundCase{"POST", "/api/v1/login"},
                                           NotFoundCase{"GET", "/api/v1/Login/"},
                                           NotFoundCase{"GET", "/"}, NotFoundCase{"GET", "/api/v1"},
                                           NotFoundCase{"GET", "/api/v1/Log"},
                                           NotFoundCase{"GET", "/api/v1/LoginX"}));

struct RedirectCase {
  const char* method;
  const char* path;
  const char* query;
  const char* location;
  const char* content_type;  // nullptr: none
  const char* body;
};

class RouterRedirectTest : public RouterTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(RouterRedirectTest, RedirectsToTheCleanPath) {
  const RedirectCase& c = GetParam();
  Response w;
  router_.Serve(w, MakeRequest(c.method, c.path, c.query));
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(w.status(), 301);
  EXPECT_EQ(w.Header("Location"), c.location);
  // The null case is compared apart because a null pointer must not be read as a C string.
  if (c.content_type == nullptr) {
    EXPECT_EQ(w.Header("Content-Type"), std::nullopt);
  } else {
    EXPECT_EQ(w.Header("Content-Type"), c.content_type);
  }
  EXPECT_EQ(w.body(), c.body);
}

// GET and HEAD redirects carry an HTML body; POST and DELETE ones have neither body nor content
// type. The query is kept as sent in Location, but its "&" becomes "&amp;" in the HTML.
// "//nowhere/../x" redirects to "/x" although no route exists there, so cleaning is decided before
// the lookup.
INSTANTIATE_TEST_SUITE_P(
    Table, RouterRedirectTest,
    ::testing::Values(
        RedirectCase{"GET", "/api/v1//Login", "", "/api/v1/Login", "text/html; charset=utf-8",
                     "<a href=\"/api/v1/Login\">Moved Permanently</a>.\n\n"},
        RedirectCase{"GET", "/api/v1/./Login", "a=1&b=2", "/api/v1/Login?a=1&b=2",
                     "text/html; charset=utf-8",
                     "<a href=\"/api/v1/Login?a=1&amp;b=2\">Moved Permanently</a>.\n\n"},
        RedirectCase{"HEAD", "/api/v1//Login", "", "/api/v1/Login", "text/html; charset=utf-8",
                     "<a href=\"/api/v1/Login\">Moved Permanently</a>.\n\n"},
        RedirectCase{"POST", "/api/v1//Login", "q", "/api/v1/Login?q", nullptr, ""},
        RedirectCase{"DELETE", "//nowhere/../x", "", "/x", nullptr, ""},
        RedirectCase{"GET", "", "", "/", "text/html; charset=utf-8",
                     "<a href=\"/\">Moved Permanently</a>.\n\n"},
        // A decoded path is encoded again, so no byte of it can break the header.
        RedirectCase{"GET", "//a\r\nX: y\"<", "", "/a%0D%0AX:%20y%22%3C",
                     "text/html; charset=utf-8",
                     "<a href=\"/a%0D%0AX:%20y%22%3C\">Moved Permanently</a>.\n\n"}));

TEST_F(RouterTest, ConnectIsMatchedWithoutCleaning) {
  // Registered under an unclean path, which a GET could not reach because it would be redirected
  // to "/tunnel" first.
  router_.Handle("//tunnel", [this](Response&, const Request&) { calls_.push_back("tunnel"); });
  Response w;
  router_.Serve(w, MakeRequest("CONNECT", "//tunnel"));
  EXPECT_EQ(calls_, std::vector<std::string>{"tunnel"});
  Response unclean;
  // The same path sent with GET is redirected with 301; here it simply matches no route.
  router_.Serve(unclean, MakeRequest("CONNECT", "/api/v1//Login"));
  EXPECT_EQ(unclean.status(), 404);
}

TEST_F(RouterTest, LaterRegistrationReplacesTheRoute) {
  router_.Handle("/api/v1/Info", [this](Response&, const Request&) { calls_.push_back("new"); });
  Response w;
  router_.Serve(w, MakeRequest("GET", "/api/v1/Info"));
  EXPECT_EQ(calls_, std::vector<std::string>{"new"});
}

TEST_F(RouterTest, PrefixRoutesServeLongerPathsBelowThem) {
  // The longest matching prefix wins, and an exact route beats a prefix. A prefix needs something
  // after its slash, so "/a/" itself gets 404, and "/a/b" falls to the "/a/" route.
  router_.HandlePrefix("/a/", [this](Response&, const Request& r) {
    calls_.push_back("a " + std::string(r.path()));
  });
  router_.HandlePrefix("/a/b/", [this](Response&, const Request& r) {
    calls_.push_back("ab " + std::string(r.path()));
  });
  router_.Handle("/a/exact", [this](Response&, const Request&) { calls_.push_back("exact"); });
  for (const char* path : {"/a/x", "/a/b/y", "/a/b", "/a/exact", "/a/", "/a", "/ab/x"}) {
    Response w;
    router_.Serve(w, MakeRequest("GET", path));
    // Misses go into the same vector as the handler calls, so one comparison checks every path in
    // order.
    if (w.status() == 404) calls_.push_back(std::string("404 ") + path);
  }
  EXPECT_EQ(calls_, (std::vector<std::string>{"a /a/x", "ab /a/b/y", "a /a/b", "exact", "404 /a/",
                                              "404 /a", "404 /ab/x"}));
  Response w;
  const Route* route = router_.Resolve(MakeRequest("DELETE", "/a/b/z"), w);
  ASSERT_NE(route, nullptr);
  // The route reports its registered prefix, not the requested path.
  EXPECT_EQ(route->path, "/a/b/");
}

TEST(PlainTextErrorTest, WritesTextWithLineFeed) {
  Response w;
  w.SetHeader("Content-Type", "application/json");
  w.AddHeader("Set-Cookie", "a=b");
  PlainTextError(w, "Method is not supported.", 405);
  EXPECT_EQ(w.status(), 405);
  EXPECT_EQ(w.body(), "Method is not supported.\n");
  // Asks for all values, to show that the earlier JSON type was replaced and not joined by a
  // second one.
  EXPECT_EQ(w.Headers("Content-Type"), std::vector<std::string_view>{"text/plain; charset=utf-8"});
  EXPECT_EQ(w.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(w.Header("set-cookie"), "a=b");
}

TEST(ResponseTest, HeadersFreezeOnceTheStatusIsSent) {
  Response w;
  w.SetHeader("X-A", "1");
  // Setting replaces a value whatever the case of the name, while adding keeps the earlier ones.
  w.SetHeader("x-a", "2");
  w.AddHeader("X-B", "1");
  w.AddHeader("X-B", "2");
  w.Write("body");  // implies 200
  // This and the two header changes after it have no effect, since the write above has fixed the
  // status and headers.
  w.WriteHeader(500);
  w.SetHeader("X-C", "late");
  w.DeleteHeader("X-A");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.Headers("X-A"), std::vector<std::string_view>{"2"});
  EXPECT_EQ(w.Headers("X-B"), (std::vector<std::string_view>{"1", "2"}));
  EXPECT_EQ(w.Header("X-C"), std::nullopt);
  EXPECT_EQ(w.body(), "body");
}

TEST(RequestTest, HeaderLookupIgnoresCase) {
  Request r;
  r.AddHeader("Cookie", "a=1");
  r.AddHeader("cookie", "b=2");
  // A single lookup returns the first of the repeated fields; the plural one returns them all in
  // the order added.
  EXPECT_EQ(r.Header("COOKIE"), "a=1");
  EXPECT_EQ(r.Headers("Cookie"), (std::vector<std::string_view>{"a=1", "b=2"}));
  EXPECT_EQ(r.Header("Host"), std::nullopt);
}

}  // namespace
}  // namespace pixvale::httpserver
