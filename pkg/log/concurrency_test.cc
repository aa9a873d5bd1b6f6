/*
 * Lets eight threads write 200 texts each through the logger, a log capture and DirectStdout, and
 * checks that none is lost, torn or mixed with another. RunThreads returns only after joining its
 * threads, so results are complete when read. The two output tests collect the descriptor's
 * content in a file through FdRedirect and compare it line by line.
 */
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/log/capture.h"
#include "pkg/log/direct.h"
#include "pkg/log/fd_redirect.h"
#include "pkg/log/log.h"

namespace pixvale::log {
namespace {

constexpr int kThreads = 8;
constexpr int kPerThread = 200;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each thread runs its own copy of `body` with a number from 0 to 7. Locals captured by reference
// stay valid because the threads are joined before this returns.
template <typename Body>
void RunThreads(Body body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
  for (std::thread& thread : threads) thread.join();
}

TEST(LoggerConcurrencyTest, EntriesOfManyThreadsStayWholeLines) {
  auto inner = std::make_unique<TextFormatter>(true);
  // Colour codes would break the exact comparison below. This has to come before the move, which
  // leaves `inner` empty.
  inner->ForceColoursForTest(false);
  SetFormatter(std::make_unique<UTCFormatter>(std::move(inner)));
  FdRedirect stderr_file(STDERR_FILENO);
  // Long messages make a torn write visible as a broken line.
  const std::string padding(300, 'p');
  RunThreads([&](int t) {
    for (int i = 0; i < kPerThread; ++i) Warning("[api] thread ", t, " entry ", i, " ", padding);
  });
  const std::vector<std::string> lines = Lines(stderr_file.Finish());
  ASSERT_EQ(lines.size(), std::size_t{kThreads * kPerThread});
  // 1600 lines with 1600 distinct pairs mean that no entry is missing or repeated.
  std::set<std::pair<int, int>> seen;
  for (const std::string& line : lines) {
    // time="YYYY-MM-DDTHH:MM:SSZ" level=warning msg="[api] thread T entry I ppp..."
    ASSERT_GT(line.size(), 26u);
    ASSERT_EQ(line.substr(0, 6), "time=\"") << line;
    int t = -1;
    int i = -1;
    // The opening `time="` takes 6 characters and the stamp up to its seconds 19, so offset 25 is
    // the 'Z'. Comparing from there leaves out the part that varies.
    ASSERT_EQ(
        std::sscanf(line.c_str() + 25, "Z\" level=warning msg=\"[api] thread %d entry %d", &t, &i),
        2)
        << line;
    EXPECT_EQ(line.substr(25), "Z\" level=warning msg=\"[api] thread " + std::to_string(t) +
                                   " entry " + std::to_string(i) + " " + padding + "\"");
    seen.emplace(t, i);
  }
  EXPECT_EQ(seen.size(), std::size_t{kThreads * kPerThread});
  // The formatter outlives this test, so the one with colours forced off is replaced.
  SetFormatter(std::make_unique<UTCFormatter>(std::make_unique<TextFormatter>(true)));
}

TEST(LoggerConcurrencyTest, CaptureCanBeReadWhileThreadsLog) {
  CaptureForTest capture;
  std::thread reader([&] {
    for (int i = 0; i < 100; ++i) {
      // How far the writers have got is a matter of timing, so only the upper bound can be checked
      // here.
      const std::size_t seen = capture.Entries().size();
      EXPECT_LE(seen, std::size_t{kThreads * kPerThread});
    }
  });
  RunThreads([](int t) {
    for (int i = 0; i < kPerThread; ++i) Info("thread ", t);
  });
  reader.join();
  EXPECT_EQ(capture.Messages(Level::kInfo).size(), std::size_t{kThreads * kPerThread});
}

TEST(DirectStdoutConcurrencyTest, TextsOfManyThreadsStayWhole) {
  FdRedirect stdout_file(STDOUT_FILENO);
  const std::string padding(300, 'q');
  RunThreads([&](int t) {
    const std::string line = "failed to parse payload:  " + std::to_string(t) + padding + "\n";
    for (int i = 0; i < kPerThread; ++i) DirectStdout(line);
  });
  const std::vector<std::string> lines = Lines(stdout_file.Finish());
  ASSERT_EQ(lines.size(), std::size_t{kThreads * kPerThread});
  for (const std::string& line : lines) {
    int t = -1;
    // %d stops at the first 'q' of the padding.
    ASSERT_EQ(std::sscanf(line.c_str(), "failed to parse payload:  %d", &t), 1) << line;
    EXPECT_EQ(line, "failed to parse payload:  " + std::to_string(t) + padding);
  }
}

}  // namespace
}  // namespace pixvale::log
