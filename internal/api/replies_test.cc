/*
 * Tests the JSON string escaping, the UTF-8 repair and the three reply writers. Escaping is
 * checked through a table of inputs and their quoted forms, many of them broken UTF-8. The writers
 * share one test that runs each on a response which already has headers, and compares status,
 * headers and body. ToValidUTF8 is tested beside the escaping because both replace invalid bytes
 * one by one.
 */
#include "internal/api/replies.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "internal/api/api_test_support.h"
#include "internal/api/utf8.h"

namespace pixvale::api {
namespace {

struct EscapeCase {
  const char* name;
  std::string input;
  std::string quoted;
};

class JSONStringTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JSONStringTest, WritesTheEscapedForm) {
  // Starts with text in the buffer to show that the function appends and does not overwrite.
  std::string out = "prefix:";
  AppendJSONString(out, GetParam().input);
  EXPECT_EQ(out, "prefix:" + GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, JSONStringTest,
    ::testing::Values(
        EscapeCase{"Empty", "", R"("")"},
        EscapeCase{"Plain", "Invalid credentials.", R"("Invalid credentials.")"},
        EscapeCase{"QuoteAndBackslash", "a\"b\\c", R"("a\"b\\c")"},
        EscapeCase{"ShortEscapes", "a\nb\rc\td", R"("a\nb\rc\td")"},
        EscapeCase{"OtherControlBytes", std::string("\x00\x01\x1f\x08\x0c", 5),
                   R"("\u0000\u0001\u001f\u0008\u000c")"},
        EscapeCase{"DeleteStays", "\x7f", "\"\x7f\""},
        EscapeCase{"HTMLCharacters", "<b>&</b>", R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
        EscapeCase{"LineAndParagraphSeparators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
        EscapeCase{"MultiByteStays", "caf\u00e9 \u20ac \U0001F600",
                   "\"caf\u00e9 \u20ac \U0001F600\""},
        EscapeCase{"StrayByte",
                   "a\xff"
                   "b",
                   R"("a\ufffdb")"},
        EscapeCase{"LoneContinuation", "\x80", R"("\ufffd")"},
        EscapeCase{"TruncatedSequence", "\xe2\x82", R"("\ufffd\ufffd")"},
        EscapeCase{"TruncatedBeforeASCII", "\xe2\x82x", R"("\ufffd\ufffdx")"},
        EscapeCase{"Overlong", "\xc0\xaf", R"("\ufffd\ufffd")"},
        EscapeCase{"OverlongThreeBytes", "\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
        EscapeCase{"Surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        EscapeCase{"AboveUnicodeRange", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
        EscapeCase{"HighestCodePoint", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""}),
    testing_support::CaseName());

TEST(ToValidUTF8Test, ReplacesEachInvalidByteAndKeepsValidText) {
  EXPECT_EQ(ToValidUTF8("pass\xffword"), "pass\xEF\xBF\xBDword");
  EXPECT_EQ(ToValidUTF8("\xe2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(ToValidUTF8("gr\u00fc\u00df \U0001F600"), "gr\u00fc\u00df \U0001F600");
  EXPECT_EQ(ToValidUTF8(""), "");
}

using Writer = std::function<void(httpserver::Response&, std::string_view, int)>;

struct ReplyCase {
  const char* name;
  // Held as a value so that the JSON and plain-text writers can run through the same test body.
  Writer writer;
  std::string message;
  int status;
  std::string content_type;
  std::string body;
};

class ReplyWriterTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyWriterTest, WritesStatusHeadersAndBody) {
  const ReplyCase& c = GetParam();
  httpserver::Response w;
  // A type set earlier must be replaced, not joined by a second one, which is why the header is
  // counted below as well as compared.
  w.SetHeader("Content-Type", "text/html");
  w.AddHeader("Set-Cookie", "A=1");
  c.writer(w, c.message, c.status);

  EXPECT_TRUE(w.header_written());
  EXPECT_EQ(w.status(), c.status);
  EXPECT_EQ(w.body(), c.body);
  // Ends the test if the count is wrong, because Header alone would not show a duplicate.
  ASSERT_EQ(w.Headers("Content-Type").size(), 1U);
  EXPECT_EQ(w.Header("Content-Type"), c.content_type);
  ASSERT_EQ(w.Headers("X-Content-Type-Options").size(), 1U);
  EXPECT_EQ(w.Header("X-Content-Type-Options"), "nosniff");
  // Cookies the handler added first travel in the same reply.
  EXPECT_EQ(w.Header("Set-Cookie"), "A=1");
}

const Writer kError = [](httpserver::Response& w, std::string_view m, int s) {
  errorJSON(w, m, s);
};
const Writer kSuccess = [](httpserver::Response& w, std::string_view m, int s) {
  successJSON(w, m, s);
};
const Writer kPlain = [](httpserver::Response& w, std::string_view m, int s) {
  PlainTextError(w, m, s);
};
constexpr char kJSON[] = "application/json; charset=utf-8";

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyWriterTest,
    ::testing::Values(ReplyCase{"InvalidParameters", kError, "Invalid parameters.", 400, kJSON,
                                "{\"error\":\"Invalid parameters.\"}\n"},
                      ReplyCase{"InvalidCredentials", kError, "Invalid credentials.", 401, kJSON,
                                "{\"error\":\"Invalid credentials.\"}\n"},
                      ReplyCase{"EmptyMessage", kError, "", 405, kJSON, "{\"error\":\"\"}\n"},
                      ReplyCase{"HTMLInMessage", kError, "<b>", 400, kJSON,
                                "{\"error\":\"\\u003cb\\u003e\"}\n"},
                      ReplyCase{"LoginSuccess", kSuccess, "Login success.", 200, kJSON,
                                "{\"success\":\"Login success.\"}\n"},
                      ReplyCase{"PlainText", kPlain, "Method is not supported.", 405,
                                "text/plain; charset=utf-8", "Method is not supported.\n"}),
    testing_support::CaseName());

}  // namespace
}  // namespace pixvale::api
