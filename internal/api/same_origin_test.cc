/*
 * Checks OriginAllowed against a table of origins, Host headers and allowed lists, and
 * IsJSONContentType against accepted and refused values. Each table row becomes a test of its own,
 * run through one shared body, so a new case is covered by adding a row. The rows exercise the
 * parsers only through OriginAllowed's answer.
 */
#include "internal/api/same_origin.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/api/api_test_support.h"

namespace pixvale::api {
namespace {

// One table row: the origin and Host header of a request, the configured list, and the expected
// answer. The rows fill the fields by position, so the order here must match theirs.
struct OriginCase {
  std::string name;
  std::string origin;
  std::string host;
  std::vector<std::string> listed;
  bool allowed;
};

class OriginAllowedTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginAllowedTest, Decides) {
  const OriginCase& c = GetParam();
  EXPECT_EQ(OriginAllowed(c.origin, c.host, c.listed), c.allowed) << c.origin << " on " << c.host;
}

// The accepted rows cover case folding, a default port written on either side, and IPv6; the
// refused ones cover differing ports, lookalike hosts and text that is no valid origin. "BadPort"
// has 99999 in both headers, so it shows that equal text alone does not pass.
INSTANTIATE_TEST_SUITE_P(
    Table, OriginAllowedTest,
    ::testing::Values(
        OriginCase{"SameHostAndPort", "http://127.0.0.1:8484", "127.0.0.1:8484", {}, true},
        OriginCase{"BehindTLSProxy", "https://photos.example.org", "photos.example.org", {}, true},
        OriginCase{
            "CaseOfSchemeAndHost", "HTTPS://Photos.Example.ORG", "photos.example.org", {}, true},
        OriginCase{"DefaultPortWritten", "http://example.org:80", "example.org", {}, true},
        OriginCase{"HostPortWrittenForDefault", "https://example.org", "example.org:443", {}, true},
        OriginCase{"IPv6", "http://[::1]:8080", "[::1]:8080", {}, true},
        OriginCase{"OtherPort", "http://127.0.0.1:9999", "127.0.0.1:8484", {}, false},
        OriginCase{
            "NonDefaultPortOnPortlessHost", "https://example.org:8443", "example.org", {}, false},
        OriginCase{"OtherHost", "https://evil.example", "photos.example.org", {}, false},
        OriginCase{"SuffixOfHost", "https://example.org.evil.example", "example.org", {}, false},
        OriginCase{"HostWithUser",
                   "https://photos.example.org@evil.example",
                   "photos.example.org",
                   {},
                   false},
        OriginCase{"Null", "null", "photos.example.org", {}, false},
        OriginCase{"WithPath", "https://photos.example.org/", "photos.example.org", {}, false},
        OriginCase{"OtherScheme", "ftp://photos.example.org", "photos.example.org", {}, false},
        OriginCase{"NoScheme", "photos.example.org", "photos.example.org", {}, false},
        OriginCase{"BadPort", "http://example.org:99999", "example.org:99999", {}, false},
        OriginCase{"EmptyPort", "http://example.org:", "example.org", {}, false},
        OriginCase{"NoHostHeader", "http://example.org", "", {}, false},
        OriginCase{"Listed",
                   "https://app.example.org",
                   "127.0.0.1:8484",
                   {"https://other.example", "https://APP.example.org:443"},
                   true},
        OriginCase{"ListedOtherScheme",
                   "http://app.example.org",
                   "127.0.0.1:8484",
                   {"https://app.example.org"},
                   false},
        OriginCase{"ListedEntryMalformed",
                   "https://app.example.org",
                   "127.0.0.1:8484",
                   {"app.example.org"},
                   false}),
    testing_support::CaseName());

TEST(IsJSONContentTypeTest, NamesJSONWithAnyParameters) {
  // The last value has a space before the type and another before the semicolon, so it covers
  // trimming at both ends along with case.
  for (const char* yes : {"application/json", "application/json; charset=utf-8",
                          " Application/JSON ;charset=UTF-8"}) {
    EXPECT_TRUE(IsJSONContentType(yes)) << yes;
  }
  // "application/jsonp" and "application/json+x" begin with the accepted type, so a mere prefix
  // comparison would fail here.
  for (const char* no :
       {"", "text/plain", "application/x-www-form-urlencoded", "multipart/form-data; boundary=x",
        "application/jsonp", "application/json+x", "text/json"}) {
    EXPECT_FALSE(IsJSONContentType(no)) << no;
  }
}

}  // namespace
}  // namespace pixvale::api
