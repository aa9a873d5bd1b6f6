/*
 * Pins the exact bytes of a reply by comparing whole strings, so header order, line ends and the
 * blank line count as much as the values. The head tests fill a Response, append its head to an
 * empty string and check both the text and the returned flag that says whether a body follows. The
 * date is passed in as a fixed string, so nothing here depends on the clock.
 */
#include "pkg/httpserver/internal/wire.h"

#include <string>

#include <gtest/gtest.h>

namespace pixvale::httpserver {
namespace {

constexpr const char* kDate = "Sun, 06 Nov 1994 08:49:37 GMT";

TEST(HttpDateTest, FormatsImfFixdate) {
  EXPECT_EQ(HttpDate(784111777), kDate);
  EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(ReplyHeadTest, AddsFramingAndKeepsHandlerHeaders) {
  Response response;
  response.AddHeader("Set-Cookie", "a=1");
  response.AddHeader("Set-Cookie", "b=2");
  response.SetHeader("Content-Length", "999");  // the server's own count wins
  response.WriteHeader(201);
  response.Write("hello");
  std::string head;
  // The default framing sets neither connection flag, so no Connection line is expected.
  EXPECT_TRUE(AppendReplyHead(head, response, {}, kDate));
  EXPECT_EQ(head,
            "HTTP/1.1 201 Created\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n"
            "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Length: 5\r\n\r\n");
}

TEST(ReplyHeadTest, HeadRequestKeepsLengthWithoutBody) {
  Response response;
  response.Write("abc");
  std::string head;
  // The body is withheld, yet its three bytes are still counted in Content-Length.
  EXPECT_FALSE(AppendReplyHead(head, response, {.head_request = true, .close = true}, kDate));
  EXPECT_EQ(head,
            "HTTP/1.1 200 OK\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Length: 3\r\n"
            "Connection: close\r\n\r\n");
}

TEST(ReplyHeadTest, NoContentHasNoLength) {
  Response response;
  response.WriteHeader(204);
  std::string head;
  // A 204 carries no Content-Length at all, unlike the empty 401 below, which announces 0.
  EXPECT_FALSE(AppendReplyHead(head, response, {.keep_alive = true}, kDate));
  EXPECT_EQ(head,
            "HTTP/1.1 204 No Content\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
            "Connection: keep-alive\r\n\r\n");
}

TEST(ReplyHeadTest, HandlerCannotSplitTheReply) {
  Response response;
  // CR and LF each become one space, hence the two spaces after "a" in the expected head.
  response.SetHeader("X-Evil", "a\r\nSet-Cookie: injected=1");
  response.SetHeader("Bad Name", "v");
  response.WriteHeader(401);
  std::string head;
  EXPECT_FALSE(AppendReplyHead(head, response, {}, kDate));
  EXPECT_EQ(head,
            "HTTP/1.1 401 Unauthorized\r\nX-Evil: a  Set-Cookie: injected=1\r\n"
            "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Length: 0\r\n\r\n");
}

TEST(ReasonPhraseTest, KnownAndUnknown) {
  EXPECT_EQ(ReasonPhrase(405), "Method Not Allowed");
  EXPECT_EQ(ReasonPhrase(431), "Request Header Fields Too Large");
  EXPECT_EQ(ReasonPhrase(299), "status code 299");
}

TEST(ServerErrorReplyTest, ClosingPlainText) {
  // The length 15 is that of "400 Bad Request" alone: no newline is added.
  EXPECT_EQ(ServerErrorReply(400, "400 Bad Request", kDate),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Length: 15\r\nConnection: close\r\n"
            "\r\n400 Bad Request");
}

}  // namespace
}  // namespace pixvale::httpserver
