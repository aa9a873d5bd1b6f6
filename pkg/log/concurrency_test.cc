#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

template <typename Body>
void RunThreads(Body body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
  for (std::thread& thread : threads) thread.join();
}

TEST(LoggerConcurrencyTest, EntriesOfManyThreadsStayWholeLines) {
  auto inner = std::make_unique<TextFormatter>(true);
  inner->ForceColours(false);
  SetFormatter(std::make_unique<UTCFormatter>(std::move(inner)));
  FdRedirect stderr_file(STDERR_FILENO);
  // Long messages make a torn write visible as a broken line.
  const std::string padding(300, 'p');
  RunThreads([&](int t) {
    for (int i = 0; i < kPerThread; ++i) Warning("[api] thread ", t, " entry ", i, " ", padding);
  });
  const std::vector<std::string> lines = Lines(stderr_file.Finish());
  ASSERT_EQ(lines.size(), std::size_t{kThreads * kPerThread});
  const std::regex form(
      R"(time="[0-9T:-]+Z" level=warning msg="\[api\] thread (\d+) entry (\d+) p{300}")");
  std::set<std::string> seen;
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, form)) << line;
    seen.insert(match[1].str() + "/" + match[2].str());
  }
  EXPECT_EQ(seen.size(), std::size_t{kThreads * kPerThread});
  SetFormatter(std::make_unique<UTCFormatter>(std::make_unique<TextFormatter>(true)));
}

TEST(LoggerConcurrencyTest, CaptureCanBeReadWhileThreadsLog) {
  Capture capture;
  std::thread reader([&] {
    for (int i = 0; i < 100; ++i) {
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
  const std::regex form(R"(failed to parse payload:  \d+q{300})");
  for (const std::string& line : lines) ASSERT_TRUE(std::regex_match(line, form)) << line;
}

}  // namespace
}  // namespace pixvale::log
