// Configuration, HTTP behaviour and the graceful stop of `pixvale serve`.
#include <sys/resource.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/httpserver/limits.h"
#include "tests/e2e/harness.h"

namespace pixvale::e2e {
namespace {

using httpserver::kHeadLimit;

bool HasLevel(const std::vector<LogEntry>& entries, std::string_view level) {
  for (const auto& e : entries) {
    if (e.level == level) return true;
  }
  return false;
}

// Matches part anywhere in the message, while the level must be equal.
bool ContainsMessage(const std::vector<LogEntry>& entries, std::string_view level,
                     std::string_view part) {
  for (const auto& e : entries) {
    if (e.level == level && e.msg.find(part) != std::string::npos) return true;
  }
  return false;
}

// ---- start-up refusals ----

struct RefusalCase {
  std::string name;
  std::vector<std::string> unset;  // variables removed from the normal environment
  Env set;                         // variables replaced
  std::string fatal_part;          // text that the fatal entry contains
  bool exact;                      // the fatal message equals fatal_part
};

// googletest prints a parameter through this function, so a failure shows the case's name and not
// the bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Each case gets a fixture of its own, and with it a fresh configuration directory in which no
// database file exists yet.
class StartRefusalTest : public ServerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(StartRefusalTest, EndsWithFatalEntryBeforeCreatingTheDatabase) {
  const RefusalCase& c = GetParam();
  Env env = BaseEnv();
  // Removal comes before replacement, so a variable named in both lists would end up set.
  for (const auto& name : c.unset) env.erase(name);
  for (const auto& [k, v] : c.set) env[k] = v;
  auto process = RunToEnd({"serve"}, env);
  ASSERT_NE(process, nullptr);
  // RunToEnd has already waited for the end; this second Finish returns the status that the
  // process object kept.
  EXPECT_EQ(process->Finish(), Exited(1));
  auto entries = process->LogEntries();
  ASSERT_FALSE(entries.empty()) << process->Stderr();
  // The refusal has to be the last thing logged, so the final entry is the one examined, whatever
  // came before it.
  const LogEntry& last = entries.back();
  EXPECT_EQ(last.level, "fatal") << process->Stderr();
  if (c.exact) {
    EXPECT_EQ(last.msg, c.fatal_part);
  } else {
    EXPECT_NE(last.msg.find(c.fatal_part), std::string::npos) << last.msg;
  }
  // A refused configuration must leave nothing on disk: had the server opened its database before
  // checking, the file would be here.
  EXPECT_FALSE(FileExists(DbPath()));
}

// The function at the end supplies the test names, so each case name must be unique and made of
// characters googletest accepts.
INSTANTIATE_TEST_SUITE_P(
    Configuration, StartRefusalTest,
    ::testing::Values(
        RefusalCase{"SecretAbsent", {"JWT_SECRET"}, {}, "JWT_SECRET", false},
        RefusalCase{"SecretEmpty", {}, {{"JWT_SECRET", ""}}, "JWT_SECRET", false},
        RefusalCase{"LowerCaseDatabaseType",
                    {},
                    {{"DATABASE_TYPE", "sqlite"}},
                    "Unsupported Database",
                    true},
        RefusalCase{"EmptyDatabaseType", {}, {{"DATABASE_TYPE", ""}}, "Unsupported Database", true},
        RefusalCase{"OtherDatabaseType",
                    {},
                    {{"DATABASE_TYPE", "Postgres"}},
                    "Unsupported Database",
                    true}),
    [](const ::testing::TestParamInfo<RefusalCase>& p) { return p.param.name; });

using ServerConfigTest = ServerTest;

// The output is searched after the stop, so start, one request and shutdown are all covered.
TEST_F(ServerConfigTest, SecretNeverAppearsInOutput) {
  auto process = Start();
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(Exchange(port_, Request("GET", "/")).has_value());
  EXPECT_EQ(Stop(*process), Exited(0));
  EXPECT_EQ(process->Stderr().find(kSecret), std::string::npos);
  EXPECT_EQ(process->Stdout().find(kSecret), std::string::npos);
}

// Spawned directly because Start waits for port_, and here the port is known only once the system
// has picked it. It is read from the child's listening sockets.
TEST_F(ServerConfigTest, EmptyListenPortLetsTheSystemChoose) {
  Env env = BaseEnv();
  env["LISTEN_PORT"] = "";
  auto process = Process::Spawn({"serve"}, env, work_dir_.path());
  ASSERT_NE(process, nullptr);
  std::vector<int> ports;
  // The second condition ends the wait early when the server dies; the assertion on ports then
  // fails with its log.
  WaitUntil([&] {
    ports = process->ListeningPorts();
    return !ports.empty() || !process->Running();
  });
  ASSERT_FALSE(ports.empty()) << process->Stderr();
  EXPECT_NE(ports[0], 0);
  ASSERT_TRUE(process->WaitForPort(ports[0]));
  auto reply = Exchange(ports[0], Request("GET", "/"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(Stop(*process), Exited(0));
  // An empty port is a valid setting, so it must not be reported as a failure to listen.
  EXPECT_FALSE(ContainsMessage(process->LogEntries(), "error", "Error starting server "));
}

// The port is given with a space in front, as in " 8484". The value must reach the listen call
// untrimmed and fail there. Start would report a test failure for a server that does not listen,
// so the process is spawned directly.
TEST_F(ServerConfigTest, ListenPortIsUsedUnchanged) {
  Env env = BaseEnv();
  env["LISTEN_PORT"] = " " + std::to_string(port_);
  auto process = Process::Spawn({"serve"}, env, work_dir_.path());
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(WaitUntil([&] {
    return !process->Running() ||
           ContainsMessage(process->LogEntries(), "error", "Error starting server ");
  })) << process->Stderr();
  EXPECT_TRUE(ContainsMessage(process->LogEntries(), "error", "Error starting server "))
      << process->Stderr();
  // Failing to listen does not end the process; it still waits for its interrupt and then exits
  // with 0.
  EXPECT_TRUE(process->Running());
  EXPECT_EQ(Stop(*process), Exited(0));
}

// ---- the HTTP layer ----

using HttpTest = RunningServerTest;

struct NotFoundCase {
  std::string method;
  std::string target;
};

// The fixture starts a server in SetUp and stops it in TearDown, so each case runs against its own
// process and also checks a stop with status 0.
class NotFoundTest : public HttpTest, public ::testing::WithParamInterface<NotFoundCase> {};

// Checks the whole reply, headers included, so that a change in wording, type or length shows
// here.
TEST_P(NotFoundTest, AnswersPlainText404) {
  const NotFoundCase& c = GetParam();
  auto reply = Exchange(port_, Request(c.method, c.target));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(reply->Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply->Get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(reply->body, "404 page not found\n");
  EXPECT_EQ(reply->Get("Content-Length"), std::to_string(reply->body.size()));
}

// Several targets differ from /api/v1/Login or /api/v1/Info by a lower-case letter, a trailing
// slash or one more character: paths are matched exactly, with regard to case.
INSTANTIATE_TEST_SUITE_P(
    Paths, NotFoundTest,
    ::testing::Values(NotFoundCase{"GET", "/"}, NotFoundCase{"GET", "/api/v1"},
                      NotFoundCase{"GET", "/api/v1/"}, NotFoundCase{"POST", "/api/v1/login"},
                      NotFoundCase{"POST", "/api/v1/Login/"}, NotFoundCase{"GET", "/api/v1/info"},
                      NotFoundCase{"GET", "/api/v1/InfoX"}, NotFoundCase{"DELETE", "/api/v2/Info"},
                      NotFoundCase{"GET", "/favicon.ico?x=1"}));

struct RedirectCase {
  std::string method;
  std::string target;
  std::string location;
};

// A path with doubled slashes or dot segments is answered with its cleaned form in Location,
// whether or not anything is served there.
class RedirectTest : public HttpTest, public ::testing::WithParamInterface<RedirectCase> {};

// The reply depends on the method: GET gets a short HTML page, HEAD the headers of that page, and
// POST neither a type nor a body.
TEST_P(RedirectTest, UncleanPathIsRedirected) {
  const RedirectCase& c = GetParam();
  bool head = c.method == "HEAD";
  auto conn = Connection::Open(port_);
  ASSERT_NE(conn, nullptr);
  // A second request on the same connection shows that no stray body bytes were sent.
  ASSERT_TRUE(conn->Send(Request(c.method, c.target) + Request("GET", "/")));
  // The flag tells the reader that no body follows, although the HEAD reply announces a length.
  auto reply = conn->Read(head);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 301);
  EXPECT_EQ(reply->Get("Location"), c.location);
  std::string escaped;
  // The page holds the location as HTML, the header holds it raw: /api/v1/Login?a=1&b=2 appears in
  // the link as /api/v1/Login?a=1&amp;b=2.
  for (char ch : c.location) escaped += ch == '&' ? std::string("&amp;") : std::string(1, ch);
  const std::string html = "<a href=\"" + escaped + "\">Moved Permanently</a>.\n\n";
  if (c.method == "GET") {
    EXPECT_EQ(reply->Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(reply->body, html);
  } else if (head) {
    EXPECT_EQ(reply->Get("Content-Type"), "text/html; charset=utf-8");
    // The length the GET would have.
    EXPECT_EQ(reply->Get("Content-Length"), std::to_string(html.size()));
  } else {
    EXPECT_EQ(reply->Get("Content-Type"), std::nullopt);
    EXPECT_EQ(reply->body, "");
  }
  // Had the first reply carried more bytes than it announced, they would be read here as the start
  // of this one.
  auto next = conn->Read();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->status, 404);
  EXPECT_EQ(next->body, "404 page not found\n");
}

// The last case shows that the query is carried over unchanged; //nothing shows that cleaning
// comes before the lookup, since /nothing itself would be a 404.
INSTANTIATE_TEST_SUITE_P(Paths, RedirectTest,
                         ::testing::Values(RedirectCase{"GET", "/api/v1//Login", "/api/v1/Login"},
                                           RedirectCase{"GET", "/api/v1/./Login", "/api/v1/Login"},
                                           RedirectCase{"HEAD", "/api/v1//Login", "/api/v1/Login"},
                                           RedirectCase{"POST", "/api/v1/./Login", "/api/v1/Login"},
                                           RedirectCase{"GET", "/api/v1/x/../Info", "/api/v1/Info"},
                                           RedirectCase{"GET", "//nothing", "/nothing"},
                                           RedirectCase{"GET", "/api/v1//Login?a=1&b=2",
                                                        "/api/v1/Login?a=1&b=2"}));

TEST_F(HttpTest, KeepAliveServesRequestAfterRequest) {
  auto conn = Connection::Open(port_);
  ASSERT_NE(conn, nullptr);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(conn->Send(Request("GET", "/nothing")));
    auto reply = conn->Read();
    ASSERT_TRUE(reply.has_value()) << "request " << i;
    EXPECT_EQ(reply->version, "HTTP/1.1");
    EXPECT_EQ(reply->status, 404);
    EXPECT_EQ(reply->body, "404 page not found\n");
  }
}

// All four requests leave in one send, before any reply is read. The statuses 301, 404, 404, 301
// and the two different locations would show a swapped or lost reply.
TEST_F(HttpTest, PipelinedRequestsAreAnsweredInOrder) {
  auto conn = Connection::Open(port_);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(conn->Send(Request("GET", "/api/v1//Login") + Request("GET", "/x") +
                         Request("HEAD", "/y") + Request("GET", "/api/v1/./Info")));
  auto first = conn->Read();
  auto second = conn->Read();
  // The third request is the HEAD; reading it as a GET would wait for a body that does not come
  // and take bytes of the fourth reply.
  auto third = conn->Read(true);
  auto fourth = conn->Read();
  ASSERT_TRUE(first && second && third && fourth);
  EXPECT_EQ(first->status, 301);
  EXPECT_EQ(first->Get("Location"), "/api/v1/Login");
  EXPECT_EQ(second->status, 404);
  EXPECT_EQ(third->status, 404);
  EXPECT_EQ(fourth->status, 301);
  EXPECT_EQ(fourth->Get("Location"), "/api/v1/Info");
}

TEST_F(HttpTest, RepliesCarryDateAndLength) {
  auto reply = Exchange(port_, Request("GET", "/x"));
  ASSERT_TRUE(reply.has_value());
  auto date = reply->Get("Date");
  ASSERT_TRUE(date.has_value());
  // regex_match has to cover the whole value, so text before or after the date fails too. The
  // pattern is two adjacent literals that the compiler joins.
  EXPECT_TRUE(std::regex_match(
      *date, std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|)"
                        R"(Aug|Sep|Oct|Nov|Dec) \d{4} \d{2}:\d{2}:\d{2} GMT)")))
      << *date;
  // "404 page not found" has 18 characters, and the newline makes 19.
  EXPECT_EQ(reply->Get("Content-Length"), "19");
}

// The GET sent behind the HEAD is the real check: a body wrongly sent for the HEAD would stand in
// front of its status line.
TEST_F(HttpTest, HeadGetsNoBody) {
  auto conn = Connection::Open(port_);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(conn->Send(Request("HEAD", "/x") + Request("GET", "/y")));
  auto head = conn->Read(true);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->status, 404);
  auto get = conn->Read();
  ASSERT_TRUE(get.has_value()) << "bytes after the HEAD reply: " << conn->unread();
  EXPECT_EQ(get->status, 404);
  EXPECT_EQ(get->body, "404 page not found\n");
}

// The request has no Host header and does not ask for keep-alive, so an HTTP/1.0 client expects
// the server to close after the reply.
TEST_F(HttpTest, Http10RequestIsServedAndClosed) {
  auto conn = Connection::Open(port_);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(conn->Send("GET /x HTTP/1.0\r\n\r\n"));
  auto reply = conn->Read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(reply->body, "404 page not found\n");
  EXPECT_TRUE(conn->WaitClosed());
}

// The parameter is the raw text sent, so a case can break the request syntax in ways that Request
// would not produce.
class MalformedRequestTest : public HttpTest, public ::testing::WithParamInterface<std::string> {};

// After a request that cannot be parsed the start of the next one is unknown, so the connection
// has to close; other connections must not notice.
TEST_P(MalformedRequestTest, Answers400AndCloses) {
  auto conn = Connection::Open(port_);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(conn->Send(GetParam()));
  auto reply = conn->Read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 400);
  EXPECT_TRUE(conn->WaitClosed());
  // The server is still serving others.
  auto after = Exchange(port_, Request("GET", "/x"));
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->status, 404);
}

// In order: a request line without its parts, a wrong protocol name, a fourth part on the line,
// and a header line without a colon.
INSTANTIATE_TEST_SUITE_P(Lines, MalformedRequestTest,
                         ::testing::Values("GARBAGE\r\n\r\n", "GET / HTTQ/1.1\r\n\r\n",
                                           "GET / HTTP/1.1 extra\r\n\r\n",
                                           "GET / HTTP/1.1\r\nNo colon here\r\n\r\n"));

struct HeadSizeCase {
  // Bytes of the whole head, from the request line to the closing blank line.
  size_t head_size;
  int status;
  // Whether the server is expected to refuse the head and close the connection.
  bool closes;
};

class HeadLimitTest : public HttpTest, public ::testing::WithParamInterface<HeadSizeCase> {};

TEST_P(HeadLimitTest, LongHeadIsRefused) {
  const HeadSizeCase& c = GetParam();
  std::string start = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: ";
  std::string end = "\r\n\r\n";
  // The filler brings the head to the exact size. The fixed text takes 44 + 4 bytes, so a head of
  // 1000000 gets 999952 letters; a head_size below 48 would wrap round, as the type is unsigned.
  std::string request = start + std::string(c.head_size - start.size() - end.size(), 'a') + end;
  ASSERT_EQ(request.size(), c.head_size);
  auto conn = Connection::Open(port_);
  ASSERT_NE(conn, nullptr);
  conn->Send(request);  // the server may stop reading once the limit is passed
  auto reply = conn->Read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, c.status);
  if (c.closes) {
    // The refusal's body must begin with the status text, hence position 0 and not just any match.
    EXPECT_EQ(reply->body.find("431 Request Header Fields Too Large"), 0u) << reply->body;
    EXPECT_TRUE(conn->WaitClosed());
  } else {
    EXPECT_EQ(reply->body, "404 page not found\n");
  }
}

// The sizes lie on both sides of kHeadLimit: 64 bytes below it is still served as an ordinary 404,
// 4096 above it is refused.
INSTANTIATE_TEST_SUITE_P(Sizes, HeadLimitTest,
                         ::testing::Values(HeadSizeCase{1000000, 404, false},
                                           HeadSizeCase{kHeadLimit - 64, 404, false},
                                           HeadSizeCase{kHeadLimit + 4096, 431, true},
                                           HeadSizeCase{2 * kHeadLimit, 431, true}));

// ---- start and stop ----

using LifecycleTest = ServerTest;

// Compares the number of log lines before and after the stop, so even a harmless line written
// while stopping fails the test.
TEST_F(LifecycleTest, NormalStopLogsNothingAndExitsZero) {
  auto process = Start();
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(Exchange(port_, Request("GET", "/")).has_value());
  // Counted after a full exchange, when the server is known to be up and serving.
  size_t lines_before = process->StderrLines().size();
  EXPECT_EQ(Stop(*process), Exited(0));
  EXPECT_EQ(process->StderrLines().size(), lines_before) << process->Stderr();
  auto entries = process->LogEntries();
  EXPECT_FALSE(HasLevel(entries, "error")) << process->Stderr();
  EXPECT_FALSE(HasLevel(entries, "fatal")) << process->Stderr();
}

// Reading the reply first makes the connection idle; otherwise the stop could meet a request still
// in progress.
TEST_F(LifecycleTest, IdleKeepAliveConnectionIsClosedByTheStop) {
  auto process = Start();
  ASSERT_NE(process, nullptr);
  auto conn = Connection::Open(port_);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(conn->Send(Request("GET", "/x")));
  ASSERT_TRUE(conn->Read().has_value());
  // Interrupt and not Stop: the connection has to be watched while the server is still ending, and
  // Stop would wait for the exit first.
  ASSERT_TRUE(process->Interrupt());
  EXPECT_TRUE(conn->WaitClosed());
  EXPECT_EQ(process->WaitExit(), Exited(0)) << process->Stderr();
}

// A second SIGINT that arrives while the server is still stopping must neither kill it nor change
// its exit status.
TEST_F(LifecycleTest, SecondInterruptDuringTheStopChangesNothing) {
  auto process = Start();
  ASSERT_NE(process, nullptr);
  // A connection that has sent nothing holds the stop for a while.
  auto silent = Connection::Open(port_);
  ASSERT_NE(silent, nullptr);
  // Connections are accepted in order: once a later one is answered, the silent one is no
  // longer in the listen backlog, which the stop would drop with the listener.
  ASSERT_TRUE(Exchange(port_, Request("GET", "/")).has_value());
  ASSERT_TRUE(process->Interrupt());
  // The listener closes when the stop begins; the silent connection keeps the stop going.
  EXPECT_TRUE(WaitUntil([&] { return ConnectRefused(port_) || !process->Running(); }));
  // Interrupt returns false if the server had already ended. The result is kept and checked after
  // the exit status, so that a bad exit is reported first with the server's log.
  bool second_sent = process->Interrupt();
  auto status = process->WaitExit();
  EXPECT_EQ(status, Exited(0)) << process->Stderr();
  EXPECT_TRUE(second_sent);
  EXPECT_FALSE(HasLevel(process->LogEntries(), "error"));
}

// The descriptors a process holds now.
size_t OpenDescriptors(pid_t pid) {
  // The directory belongs to the child, so the descriptor that this listing opens in the test
  // process is not counted.
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++count;
  }
  return count;
}

// Lowers the server's descriptor limit while it runs, floods it with connections until accepting
// fails, then checks that it recovers by itself.
TEST_F(LifecycleTest, RunningOutOfDescriptorsAfterStartDoesNotEndServing) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers check memory through a pipe; without a free descriptor they report faults
  // that are not there.
  GTEST_SKIP() << "needs a build without sanitizers";
#endif
  auto process = Start();
  ASSERT_NE(process, nullptr);
  // The start is over once the interrupt is caught: its pipe is the last descriptor it opens.
  ASSERT_TRUE(WaitUntil([&] { return process->CatchesInterrupt(); }));
  // A few descriptors to spare beyond those the started server holds.
  rlimit limit{};
  // With a null new limit prlimit only reads. The values read are used again below, so just the
  // soft limit changes and the hard one stays.
  ASSERT_EQ(::prlimit(process->pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
  // A server holding 20 descriptors would get a limit of 28, far too few for the 60 connections
  // that follow.
  limit.rlim_cur = OpenDescriptors(process->pid()) + 8;
  ASSERT_EQ(::prlimit(process->pid(), RLIMIT_NOFILE, &limit, nullptr), 0);
  {
    // The inner block bounds the life of the flood: its connections are given up before the fresh
    // client is tried.
    std::vector<std::unique_ptr<Connection>> flood;
    for (int i = 0; i < 60; ++i) {
      flood.push_back(Connection::Open(port_));
      // A connection can open even when the server is out of descriptors, because the kernel
      // completes it in the listen backlog before any accept.
      ASSERT_NE(flood.back(), nullptr);
    }
    // Also ends when the process dies; the request after the block then fails and prints the log.
    EXPECT_TRUE(WaitUntil([&] {
      return process->Stderr().find("Accept error: ") != std::string::npos || !process->Running();
    })) << process->Stderr();
  }
  // Once the flood is gone, a fresh client is served again.
  auto reply = Exchange(port_, Request("GET", "/x"));
  ASSERT_TRUE(reply.has_value()) << process->Stderr();
  EXPECT_EQ(reply->status, 404);
  // The entry must give the reason and announce a retry, not merely report that accepting failed.
  EXPECT_NE(process->Stderr().find("too many open files; retrying in "), std::string::npos)
      << process->Stderr();
  EXPECT_EQ(Stop(*process), Exited(0)) << process->Stderr();
}

// The blocker holds the port for the whole test. The process is spawned directly because
// StartServer would answer a taken port by moving to another one.
TEST_F(LifecycleTest, PortInUseIsLoggedAndTheProcessKeepsRunning) {
  PortBlocker blocker(port_);
  ASSERT_TRUE(blocker.ok());
  auto process = Process::Spawn({"serve"}, BaseEnv(), work_dir_.path());
  ASSERT_NE(process, nullptr);
  WaitUntil([&] {
    return !process->Running() ||
           ContainsMessage(process->LogEntries(), "error", "Error starting server ");
  });
  ASSERT_TRUE(ContainsMessage(process->LogEntries(), "error", "Error starting server "))
      << process->Stderr();
  for (const auto& e : process->LogEntries()) {
    if (e.level == "error") {
      // A match at position 0 means the message starts with this text; the size check below asks
      // for a reason after it.
      EXPECT_EQ(e.msg.rfind("Error starting server ", 0), 0u) << e.msg;
      EXPECT_GT(e.msg.size(), std::string("Error starting server ").size());
    }
  }
  // Still up a little later: the failure to listen does not end the process.
  EXPECT_FALSE(WaitUntil([&] { return !process->Running(); }, 300ms));
  // The stop has to work although the server never listened: Interrupt waits for the signal
  // handler, not for the port.
  EXPECT_EQ(Stop(*process), Exited(0)) << process->Stderr();
}

}  // namespace
}  // namespace pixvale::e2e
