/*
 * Drives a real HTTP server over loopback sockets and compares its replies, often byte for byte.
 * The fixture registers small routes on a router, a test adds its own if needed and starts the
 * server, and raw clients then send exact bytes to the bound port. Handlers write back what they
 * were given, so a reply shows how the request was parsed, while startup errors arrive through a
 * callback into a list guarded by a mutex. Several tests send one more request on the same
 * connection, because misjudged message ends would garble its reply. The last test checks the core
 * count against thread affinity and needs no server.
 */
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/httpserver/httpserver.h"
#include "pkg/httpserver/limits.h"
#include "tests/support/raw_client.h"

namespace pixvale::httpserver {
namespace {

using tests::Accepts;
using tests::ParsedReply;
using tests::RawClient;

// Small enough that the body tests can sit right on the boundary: 16 bytes reach the handler, 17
// set body_too_large.
constexpr std::size_t kEchoLimit = 16;

class ServerTest : public ::testing::Test {
 protected:
  // Routes go in before any server exists. Handlers that capture this touch calls_, so the fixture
  // has to outlive their calls.
  ServerTest() {
    router_->Handle("/plain", [this](Response& w, const Request&) {
      ++calls_;
      w.SetHeader("Content-Type", "text/plain");
      w.Write("hello");
    });
    // Writes back each parsed part under its own label, so that one string comparison checks
    // method, decoded path, query, limit flag and body together.
    router_->Handle(
        "/echo",
        [this](Response& w, const Request& r) {
          ++calls_;
          w.Write(std::string(r.method()) + " " + std::string(r.path()) +
                  " q=" + std::string(r.query()) + " large=" + (r.body_too_large() ? "1" : "0") +
                  " body=" + r.body());
        },
        RouteOptions{.may_block = false, .body_limit = kEchoLimit});
    // Shows whether a User-Agent counted as a header: "none" stands for an absent one. The trailer
    // case relies on this.
    router_->Handle(
        "/agent",
        [](Response& w, const Request& r) {
          w.Write(std::string(r.Header("User-Agent").value_or("none")) + " " + r.body());
        },
        RouteOptions{.body_limit = kEchoLimit});
    // Registered without options, so the handler sees an empty body even when the client sent one:
    // a 10-byte POST is answered with "ignored 0".
    router_->Handle("/nobody", [this](Response& w, const Request& r) {
      ++calls_;
      w.Write("ignored " + std::to_string(r.body().size()));
    });
    router_->Handle("/throw", [this](Response&, const Request&) {
      ++calls_;
      throw std::runtime_error("boom");
    });
    router_->Handle("/remote", [](Response& w, const Request& r) {
      w.Write(std::string(r.remote_address()) + " " + std::string(r.peer_ip()));
    });
  }

  // Members are destroyed in reverse order, so errors_, cv_, mu_ and calls_ go before server_.
  // Shutdown is therefore called here, while everything the handlers and the error callback use
  // still exists. A test that never started a server, or has reset it, leaves server_ null.
  ~ServerTest() override {
    if (server_) server_->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  }

  // Port 0 lets the kernel pick a free port, so that tests do not collide. The real port is read
  // back once Start returns, and it stays 0 when the address could not be bound.
  void StartServer(std::string address = "127.0.0.1:0") {
    ServerOptions options;
    options.address = std::move(address);
    options.io_threads = 2;
    options.workers = 2;
    server_ = std::make_unique<Server>(options, router_);
    // The test thread reads errors_ too, so the callback appends under mu_ and then wakes
    // WaitForError.
    server_->Start([this](const result::Error& e) {
      std::lock_guard lock(mu_);
      errors_.push_back(e);
      cv_.notify_all();
    });
    port_ = server_->port();
  }

  // The first error reported through on_error, waiting a bounded time.
  std::optional<result::Error> WaitForError() {
    std::unique_lock lock(mu_);
    // The predicate also covers an error reported before the wait began, whose notification nobody
    // was there to receive. After ten seconds without one the result is nullopt.
    cv_.wait_for(lock, std::chrono::seconds(10), [this] { return !errors_.empty(); });
    if (errors_.empty()) return std::nullopt;
    return errors_.front();
  }

  // Shared with every server a test starts: a restarted server, or a second one beside the first,
  // serves the same routes.
  std::shared_ptr<Router> router_ = std::make_shared<Router>();
  std::unique_ptr<Server> server_;
  std::uint16_t port_ = 0;
  // Atomic because handlers increment it on the server's threads while the test thread reads it.
  std::atomic<int> calls_{0};
  // Guards errors_.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<result::Error> errors_;
};

// The reply with its Date checked and taken out, so the rest compares byte for byte.
std::string WithoutDate(const ParsedReply& reply) {
  std::string head = reply.head;
  const std::size_t at = head.find("Date: ");
  // Problems come back as text instead of an assertion, so the caller's EXPECT_EQ fails and prints
  // what was wrong.
  if (at == std::string::npos) return "NO DATE IN " + head;
  const std::size_t end = head.find("\r\n", at);
  // Skips the 6 characters of "Date: ". The fixed HTTP form is 29 characters long: 25 for weekday,
  // day, month, year and time, then " GMT".
  const std::string date = head.substr(at + 6, end - at - 6);
  if (date.size() != 29 || date.substr(25) != " GMT") return "BAD DATE " + date;
  // The 2 takes the line's own CRLF along, which leaves the other header lines intact. What
  // remains of head still ends each line with CRLF, so only the empty line has to be added before
  // the body.
  head.erase(at, end + 2 - at);
  return reply.status_line + "\r\n" + head + "\r\n" + reply.body;
}

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
  StartServer();
  ASSERT_NE(port_, 0);
  RawClient client(port_);
  ASSERT_TRUE(client.connected());
  // Both requests go out in one send, so the server must keep the bytes behind the first head and
  // not drop them with it.
  ASSERT_TRUE(
      client.Send("GET /echo?a=1 HTTP/1.1\r\nHost: x\r\n\r\n"
                  "GET /plain HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::optional<ParsedReply> first = client.ReadReply();
  std::optional<ParsedReply> second = client.ReadReply();
  ASSERT_TRUE(first && second);
  // The length counts the echoed text: "GET /echo" is 9, " q=a=1" 6, " large=0" 8 and " body=" 6,
  // together 29. No Content-Type appears because the handler set none.
  EXPECT_EQ(WithoutDate(*first),
            "HTTP/1.1 200 OK\r\nContent-Length: 29\r\n\r\nGET /echo q=a=1 large=0 body=");
  EXPECT_EQ(WithoutDate(*second),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello");
  // Still open: a third request on the same connection.
  ASSERT_TRUE(client.Send("GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::optional<ParsedReply> third = client.ReadReply();
  ASSERT_TRUE(third);
  // An unknown path is an ordinary reply that does not end the connection, hence no Connection
  // header. The 19 bytes include the final newline.
  EXPECT_EQ(WithoutDate(*third),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\nContent-Length: 19\r\n\r\n404 page not found\n");
}

struct PersistenceCase {
  const char* label;
  const char* request;
  bool stays_open;
  // The value expected in the reply, not the one sent.
  const char* connection_header;  // nullptr: none
};

class PersistenceTest : public ServerTest, public ::testing::WithParamInterface<PersistenceCase> {};

// Persistence is tested by its effect as well as by the header: either another request is answered
// on the same connection, or the client sees the server close it.
TEST_P(PersistenceTest, FollowsVersionAndConnectionHeader) {
  const PersistenceCase& c = GetParam();
  StartServer();
  RawClient client(port_);
  ASSERT_TRUE(client.Send(c.request));
  std::optional<ParsedReply> reply = client.ReadReply();
  ASSERT_TRUE(reply) << c.label;
  EXPECT_EQ(reply->status_line, "HTTP/1.1 200 OK") << c.label;
  EXPECT_EQ(reply->body, "hello") << c.label;
  if (c.connection_header == nullptr) {
    EXPECT_EQ(reply->Header("Connection"), std::nullopt) << c.label;
  } else {
    EXPECT_EQ(reply->Header("Connection"), c.connection_header) << c.label;
  }
  if (c.stays_open) {
    ASSERT_TRUE(client.Send("GET /plain HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::optional<ParsedReply> again = client.ReadReply();
    ASSERT_TRUE(again) << c.label;
    EXPECT_EQ(again->body, "hello");
  } else {
    EXPECT_TRUE(client.PeerClosed()) << c.label;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PersistenceTest,
    ::testing::Values(
        PersistenceCase{"1.1 default", "GET /plain HTTP/1.1\r\nHost: x\r\n\r\n", true, nullptr},
        PersistenceCase{"1.1 close", "GET /plain HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                        false, "close"},
        PersistenceCase{"1.0 default", "GET /plain HTTP/1.0\r\n\r\n", false, "close"},
        PersistenceCase{"1.0 keep-alive", "GET /plain HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
                        true, "keep-alive"}));

// A head that arrives in pieces is read on as its bytes come, not only what came first.
TEST_F(ServerTest, HeadArrivingInPiecesIsServed) {
  StartServer();
  RawClient client(port_);
  ASSERT_TRUE(client.connected());
  const std::string request = "GET /plain HTTP/1.1\r\nHost: x\r\nUser-Agent: pieces\r\n\r\n";
  // The 52 bytes make six pieces, five of 9 and a last one of 7. The cuts fall inside tokens too:
  // the second piece ends after "HTTP/1.", so the version itself arrives in two parts.
  for (std::size_t at = 0; at < request.size(); at += 9) {
    ASSERT_TRUE(client.Send(std::string_view(request).substr(at, 9)));
    // Each piece its own segment, so the server meets a head that is not all there yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::optional<ParsedReply> reply = client.ReadReply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply->body, "hello");
}

// A reply larger than the socket takes at once is written whole to a client that reads late,
// and the connection serves the next request.
TEST_F(ServerTest, ReplyLargerThanTheSocketTakesIsWrittenWhole) {
  constexpr std::size_t kSize = 16 * 1024 * 1024;
  // Added before StartServer, like the fixture's own routes.
  router_->Handle("/large", [](Response& w, const Request&) {
    std::string body(kSize, '\0');
    // The pattern repeats every 26 bytes, which divides no power of two. A block of 64 KiB lost or
    // sent twice would shift what follows by 16 letters and show up below.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    w.Write(body);
  });
  StartServer();
  RawClient client(port_);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send("GET /large HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The server fills the socket's buffers and has to wait for the rest.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The longer limit leaves time to move 16 MiB after the deliberate delay.
  std::optional<ParsedReply> reply = client.ReadReply(false, std::chrono::seconds(30));
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->body.size(), kSize);
  // Mismatches are counted and checked once, since an expectation per byte could print millions of
  // failures.
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < kSize; ++i) {
    if (reply->body[i] != static_cast<char>('a' + i % 26)) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  ASSERT_TRUE(client.Send("GET /plain HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::optional<ParsedReply> next = client.ReadReply();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->body, "hello");
}

TEST_F(ServerTest, HeadSendsLengthButNoBody) {
  StartServer();
  RawClient client(port_);
  // If the HEAD reply carried a body, the GET reply would not start where expected.
  ASSERT_TRUE(
      client.Send("HEAD /plain HTTP/1.1\r\nHost: x\r\n\r\nGET /plain HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The parser has to be told that no body follows: the head announces 5 bytes, and waiting for
  // them would swallow the start of the GET reply.
  std::optional<ParsedReply> head = client.ReadReply(/*head_only=*/true);
  std::optional<ParsedReply> get = client.ReadReply();
  ASSERT_TRUE(head && get);
  EXPECT_EQ(WithoutDate(*head),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n");
  EXPECT_EQ(WithoutDate(*get),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello");
}

TEST_F(ServerTest, PathIsDecodedAndUncleanPathsRedirect) {
  StartServer();
  RawClient client(port_);
  // Three steps of path handling: %61 becomes "a" before the route is looked up, so the first
  // request is served directly. "//echo/../plain" reduces to "/plain" and is redirected with its
  // query kept. In the third, each %2F decodes to a slash, and the double slash is then cleaned
  // like a literal one.
  ASSERT_TRUE(
      client.Send("GET /pl%61in HTTP/1.1\r\nHost: x\r\n\r\n"
                  "GET //echo/../plain?k=v HTTP/1.1\r\nHost: x\r\n\r\n"
                  "GET /a%2F%2Fb HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::optional<ParsedReply> decoded = client.ReadReply();
  std::optional<ParsedReply> moved = client.ReadReply();
  std::optional<ParsedReply> slashes = client.ReadReply();
  ASSERT_TRUE(decoded && moved && slashes);
  EXPECT_EQ(decoded->body, "hello");
  const std::string moved_body = "<a href=\"/plain?k=v\">Moved Permanently</a>.\n\n";
  EXPECT_EQ(WithoutDate(*moved),
            "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Location: /plain?k=v\r\nContent-Length: " +
                std::to_string(moved_body.size()) + "\r\n\r\n" + moved_body);
  EXPECT_EQ(slashes->Header("Location"), "/a/b");
}

TEST_F(ServerTest, OversizedHeadGets431AndClose) {
  StartServer();
  RawClient client(port_);
  // The value alone is past the limit, whatever the rest of the head adds.
  const std::string big(kHeadLimit + 10, 'a');
  ASSERT_TRUE(client.Send("GET /plain HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\n\r\n"));
  // Reading until close doubles as the check that the server hangs up; a connection left open
  // would not end the read normally.
  std::optional<ParsedReply> reply = tests::ParseReply(client.ReadUntilClose());
  ASSERT_TRUE(reply);
  EXPECT_EQ(WithoutDate(*reply),
            "HTTP/1.1 431 Request Header Fields Too Large\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 35\r\n"
            "Connection: close\r\n\r\n431 Request Header Fields Too Large");
  // The refusal happens before routing, so the /plain handler must not have run.
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(ServerTest, LargeHeadUnderTheLimitIsServed) {
  StartServer();
  RawClient client(port_);
  // A single line of a million bytes: the limit is on the head as a whole, with no smaller one per
  // line.
  const std::string big(1000000, 'a');
  ASSERT_TRUE(client.Send("GET /plain HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\n\r\n"));
  std::optional<ParsedReply> reply = client.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status_line, "HTTP/1.1 200 OK");
}

// A GET whose head is exactly `size` bytes: `short_lines` small header lines, then a long one.
std::string HeadOfSize(std::size_t size, int short_lines) {
  // These three lines take 49 bytes, so without short lines the long value gets size - 49 - 7 - 4,
  // that is size - 60. A thousand short lines add 10890 bytes (10 of 9, 90 of 10, 900 of 11). The
  // size must exceed all fixed parts, since the subtraction is unsigned.
  std::string head = "GET /plain HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  for (int i = 0; i < short_lines; ++i) head += "X-S" + std::to_string(i) + ": v\r\n";
  const std::string name = "X-Big: ";
  // The long line's CRLF and the empty line's.
  head += name + std::string(size - head.size() - name.size() - 4, 'a') + "\r\n\r\n";
  return head;
}

class HeadLimitShapeTest : public ServerTest, public ::testing::WithParamInterface<int> {};

// Tests both sides of the boundary: exactly kHeadLimit bytes are served and one more is refused.
// The count must come out the same whether the bytes sit in one line or are spread over a
// thousand.
TEST_P(HeadLimitShapeTest, RefusesExactlyPastTheLimitWhateverTheLines) {
  StartServer();
  const struct {
    std::size_t size;
    const char* status_line;
  } cases[] = {{kHeadLimit, "HTTP/1.1 200 OK"},
               {kHeadLimit + 1, "HTTP/1.1 431 Request Header Fields Too Large"}};
  for (const auto& c : cases) {
    // Each size needs its own connection, because both replies end it: the 200 through the
    // request's Connection: close, the 431 by refusal.
    RawClient client(port_);
    const std::string head = HeadOfSize(c.size, GetParam());
    // Checks the builder first, since a head off by one byte would make the boundary result
    // meaningless.
    ASSERT_EQ(head.size(), c.size);
    ASSERT_TRUE(client.Send(head));
    std::optional<ParsedReply> reply = tests::ParseReply(client.ReadUntilClose());
    ASSERT_TRUE(reply) << c.size;
    EXPECT_EQ(reply->status_line, c.status_line)
        << c.size << " bytes with " << GetParam() << " short lines";
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, HeadLimitShapeTest, ::testing::Values(0, 1, 1000));

class MalformedTest : public ServerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MalformedTest, Gets400AndClose) {
  StartServer();
  RawClient client(port_);
  ASSERT_TRUE(client.Send(GetParam()));
  std::optional<ParsedReply> reply = tests::ParseReply(client.ReadUntilClose());
  ASSERT_TRUE(reply) << GetParam();
  EXPECT_EQ(WithoutDate(*reply),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 15\r\nConnection: close\r\n\r\n400 Bad Request")
      << GetParam();
  // Holds for the bad chunk size "zz" as well, where the head is valid and only the body is
  // broken: the body is decoded before the handler is called.
  EXPECT_EQ(calls_.load(), 0) << GetParam();
}

// Most rows break the request line, Host or the framing. Content-Length together with
// Transfer-Encoding is refused in either order, and so are two different lengths, because two
// readers could then disagree on where the body ends and the next request begins.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedTest,
    ::testing::Values(
        "GARBAGE\r\n\r\n", "GET /plain HTTP/1.1\r\n\r\n",
        "GET /plain HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
        "GET /plain HTTP/1.1\r\nHost: x\r\nNo colon here\r\n\r\n",
        "GET /plain HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n"
        "\r\nabc",
        "GET /plain HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n"
        "\r\nabc",
        "GET /plain HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
        "GET /plain HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
        "POST /plain HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nabc",
        "GET /pl%zzain HTTP/1.1\r\nHost: x\r\n\r\n", "GET plain HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /plain HTTP/2.0\r\nHost: x\r\n\r\n",
        "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n",
        // Begins with "chunked" but is no list of codings: a proxy may frame it otherwise.
        "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked gzip\r\n\r\n"
        "3\r\nabc\r\n0\r\n\r\n",
        "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked x\r\n\r\n"
        "3\r\nabc\r\n0\r\n\r\n",
        "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked@\r\n\r\n"
        "3\r\nabc\r\n0\r\n\r\n",
        "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n"
        "Transfer-Encoding: chunked x\r\n\r\n3\r\nabc\r\n0\r\n\r\n"));

struct BodyCase {
  const char* label;
  const char* request;
  const char* body;  // what the handler answered
  // Whether the server ends the connection after this reply.
  bool closes;
};

class BodyTest : public ServerTest, public ::testing::WithParamInterface<BodyCase> {};

// A body over the limit is not refused by the server itself: the handler still runs, sees
// body_too_large with an empty body and answers, and the connection closes afterwards.
TEST_P(BodyTest, ReadsUpToTheRouteLimit) {
  const BodyCase& c = GetParam();
  StartServer();
  RawClient client(port_);
  ASSERT_TRUE(client.Send(c.request));
  std::optional<ParsedReply> reply = client.ReadReply();
  ASSERT_TRUE(reply) << c.label;
  EXPECT_EQ(reply->body, c.body) << c.label;
  if (c.closes) {
    EXPECT_EQ(reply->Header("Connection"), "close") << c.label;
    EXPECT_TRUE(client.PeerClosed()) << c.label;
  } else {
    EXPECT_EQ(reply->Header("Connection"), std::nullopt) << c.label;
    // Proves that the body was consumed to its end. Bytes left behind would be read as the start
    // of this request.
    ASSERT_TRUE(client.Send("GET /plain HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::optional<ParsedReply> next = client.ReadReply();
    ASSERT_TRUE(next) << c.label;
    EXPECT_EQ(next->body, "hello") << c.label;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BodyTest,
    ::testing::Values(
        BodyCase{"at the limit",
                 "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 16\r\n\r\n"
                 "0123456789abcdef",
                 "POST /echo q= large=0 body=0123456789abcdef", false},
        BodyCase{"chunked",
                 "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
                 "POST /echo q= large=0 body=abcde", false},
        BodyCase{"over the limit",
                 "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n\r\n"
                 "0123456789abcdefg",
                 "POST /echo q= large=1 body=", true},
        BodyCase{"chunked over the limit",
                 "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "a\r\n0123456789\r\na\r\n0123456789\r\n0\r\n\r\n",
                 "POST /echo q= large=1 body=", true},
        BodyCase{"unread body dropped",
                 "POST /nobody HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n"
                 "\r\n0123456789",
                 "ignored 0", false},
        BodyCase{"trailer fields are no headers",
                 "POST /agent HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "3\r\nabc\r\n0\r\nUser-Agent: ios-pixvale/1\r\n\r\n",
                 "none abc", false},
        BodyCase{"chunked in HTTP/1.0 closes",
                 "POST /echo HTTP/1.0\r\nConnection: keep-alive\r\n"
                 "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
                 "POST /echo q= large=0 body=abc", true},
        BodyCase{"unread chunked body dropped",
                 "POST /nobody HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "3\r\nabc\r\n0\r\n\r\n",
                 "ignored 0", false}));

// A body that arrives after its head, in pieces: the part already read and the parser's state
// carry over to the wait for the rest.
TEST_F(ServerTest, BodyArrivingInPiecesIsReadWhole) {
  StartServer();
  // The cuts fall in the middle of a sized body, right after the head, and inside a chunk, where 3
  // of its 10 bytes have arrived. All three must give the same ten digits.
  const std::vector<std::vector<std::string>> cases = {
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n01234", "56789"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n", "0123", "456789"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\na\r\n012",
       "3456789\r\n0\r\n\r\n"},
  };
  for (const std::vector<std::string>& pieces : cases) {
    RawClient client(port_);
    for (const std::string& piece : pieces) {
      ASSERT_TRUE(client.Send(piece));
      // Apart, so that the server reads each piece on its own.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::optional<ParsedReply> reply = client.ReadReply();
    ASSERT_TRUE(reply) << pieces.front();
    EXPECT_EQ(reply->body, "POST /echo q= large=0 body=0123456789") << pieces.front();
    ASSERT_TRUE(client.Send("GET /plain HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::optional<ParsedReply> next = client.ReadReply();
    ASSERT_TRUE(next) << pieces.front();
    EXPECT_EQ(next->body, "hello") << pieces.front();
  }
}

// A body and the next request in one packet: the body ends where its length says, and the rest
// is the next request.
TEST_F(ServerTest, PipelinedRequestAfterABodyIsServed) {
  StartServer();
  RawClient client(port_);
  // The first body ends after 3 counted bytes, the second after the empty line that follows the
  // zero chunk. Reading one byte too many or too few would spoil the request behind it.
  ASSERT_TRUE(client.Send(
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nde\r\n0\r\n\r\n"
      "GET /plain HTTP/1.1\r\nHost: x\r\n\r\n"));
  for (const char* body :
       {"POST /echo q= large=0 body=abc", "POST /echo q= large=0 body=de", "hello"}) {
    std::optional<ParsedReply> reply = client.ReadReply();
    ASSERT_TRUE(reply) << body;
    EXPECT_EQ(reply->body, body);
  }
}

TEST_F(ServerTest, LargeUnreadBodyClosesTheConnection) {
  StartServer();
  RawClient client(port_);
  // One byte past 256 KiB. Only the length is announced and no body is sent, so the server has to
  // answer and close on the strength of the header, without waiting for bytes to drop.
  const std::size_t length = 256 * 1024 + 1;
  ASSERT_TRUE(client.Send("POST /nobody HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                          std::to_string(length) + "\r\n\r\n"));
  std::optional<ParsedReply> reply = client.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "ignored 0");
  EXPECT_EQ(reply->Header("Connection"), "close");
  EXPECT_TRUE(client.PeerClosed());
}

TEST_F(ServerTest, ContinueIsSentBeforeReadingAnExpectedBody) {
  StartServer();
  RawClient client(port_);
  // The body is held back on purpose. A server that waited for it without sending the interim
  // reply would leave both sides waiting.
  ASSERT_TRUE(client.Send(
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n"));
  // An interim reply is a head alone; the real reply follows on the same connection.
  std::optional<ParsedReply> interim = client.ReadReply(/*head_only=*/true);
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status_line, "HTTP/1.1 100 Continue");
  ASSERT_TRUE(client.Send("hi"));
  std::optional<ParsedReply> reply = client.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "POST /echo q= large=0 body=hi");
}

TEST_F(ServerTest, HandlerThatThrowsEndsOnlyItsConnection) {
  StartServer();
  // Connected and served before the failure, then used again at the end to show that an open
  // connection survives it.
  RawClient bystander(port_);
  ASSERT_TRUE(bystander.Send("GET /plain HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(bystander.ReadReply());

  ::testing::internal::CaptureStderr();
  RawClient victim(port_);
  ASSERT_TRUE(victim.Send("GET /throw HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::string got = victim.ReadUntilClose();
  RawClient remote(port_);
  ASSERT_TRUE(remote.Send("GET /remote HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  std::optional<ParsedReply> address = remote.ReadReply();
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  // The client gets no error reply at all, just the end of the connection.
  EXPECT_EQ(got, "");
  ASSERT_TRUE(address);
  // rfind from position 0 tests for a prefix. The body holds the address with its port, then the
  // bare IP, so the two forms are told apart by start and end.
  EXPECT_EQ(address->body.rfind("127.0.0.1:", 0), 0u) << address->body;
  EXPECT_TRUE(address->body.ends_with(" 127.0.0.1")) << address->body;
  // One line, naming the client (same address form as remote_address) and the failure.
  EXPECT_NE(diagnostics.find(" http: panic serving 127.0.0.1:"), std::string::npos) << diagnostics;
  EXPECT_NE(diagnostics.find(": boom\n"), std::string::npos) << diagnostics;
  // Exactly one newline also means that the requests served normally logged nothing.
  EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << diagnostics;

  ASSERT_TRUE(bystander.Send("GET /plain HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::optional<ParsedReply> still = bystander.ReadReply();
  ASSERT_TRUE(still);
  EXPECT_EQ(still->body, "hello");
}

TEST_F(ServerTest, BindFailureIsReportedWithTheAddress) {
  StartServer();
  ASSERT_NE(port_, 0);
  const std::string address = "127.0.0.1:" + std::to_string(port_);
  // Takes the port the fixture's server already holds, so its bind has to fail.
  Server second(ServerOptions{.address = address, .io_threads = 1, .workers = 1}, router_);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> messages;
  std::vector<result::Errc> codes;
  second.Start([&](const result::Error& e) {
    std::lock_guard lock(mu);
    messages.push_back(e.message);
    codes.push_back(e.code);
    cv.notify_all();
  });
  {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return !messages.empty(); });
    // Exactly one report is expected, and the assertion also protects the indexing below.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "listen tcp " + address + ": bind: address already in use");
    EXPECT_EQ(codes[0], result::Errc::kUnavailable);
  }
  EXPECT_EQ(second.port(), 0);
  // Shutdown has to work on a server that never got to listen.
  second.Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  // The first server is untouched.
  RawClient client(port_);
  ASSERT_TRUE(client.Send("GET /plain HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(client.ReadReply());
}

TEST_F(ServerTest, BadAddressIsReported) {
  StartServer("127.0.0.1:notaport");
  std::optional<result::Error> error = WaitForError();
  ASSERT_TRUE(error);
  // An address that cannot be parsed has a different code from a port in use, which gives
  // kUnavailable.
  EXPECT_EQ(error->code, result::Errc::kInvalidArgument);
  EXPECT_NE(error->message.find("127.0.0.1:notaport"), std::string::npos) << error->message;
  EXPECT_EQ(server_->port(), 0);
}

TEST_F(ServerTest, RestartBindsTheSamePort) {
  StartServer();
  const std::uint16_t port = port_;
  {
    // The server closes first, leaving its side of the connection in TIME_WAIT.
    RawClient client(port);
    ASSERT_TRUE(client.Send("GET /plain HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(client.ReadReply());
    // Waits for the server's close before the client's destructor runs. If the client closed
    // first, TIME_WAIT would be on its side and the restart would prove nothing.
    ASSERT_TRUE(client.PeerClosed());
  }
  server_->Shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  server_.reset();
  // Asks for the old port by number. On Linux this bind fails while TIME_WAIT lasts unless the
  // listener sets SO_REUSEADDR.
  StartServer("127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(server_->port(), port);
  RawClient again(port);
  ASSERT_TRUE(again.Send("GET /plain HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::optional<ParsedReply> reply = again.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "hello");
  std::lock_guard lock(mu_);
  // Both servers report into the same list, so this covers the first start and the restart.
  EXPECT_TRUE(errors_.empty());
}

}  // namespace
}  // namespace pixvale::httpserver

// "One per core" follows the CPUs the process may use, not every CPU of the machine: a server
// pinned to a few cores must not start a loop or worker per core of the host.
TEST(UsableCoresTest, FollowsTheThreadsAffinity) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  EXPECT_EQ(pixvale::httpserver::UsableCores(), static_cast<std::size_t>(CPU_COUNT(&all)));
  // CPU 0 may be outside the allowed set, so the test pins to the first CPU that is in it. A
  // running thread has at least one, which ends the search.
  std::size_t first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  std::size_t pinned = 0;
  // Affinity belongs to a thread, so a thread of its own takes the pinning with it when it ends
  // and leaves the test's thread as it was.
  std::thread probe([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    // If pinning fails, pinned stays 0 and the expectation below fails instead of passing by
    // accident.
    if (sched_setaffinity(0, sizeof(one), &one) == 0) pinned = pixvale::httpserver::UsableCores();
  });
  // Joining also makes the write to pinned visible here.
  probe.join();
  EXPECT_EQ(pinned, 1U);
}
