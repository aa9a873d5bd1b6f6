/*
 * Checks that DirectStdout passes bytes on unchanged and that nested captures receive texts in
 * place of standard output, which FdRedirect collects in a file.
 */
#include "pkg/log/direct.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/log/fd_redirect.h"

namespace pixvale::log {
namespace {

using ::testing::ElementsAre;

TEST(DirectStdoutTest, WritesTheTextUnchanged) {
  FdRedirect stdout_file(STDOUT_FILENO);
  DirectStdout("failed to parse payload:  exp not satisfied\n");
  // The explicit length keeps the trailing zero byte, where a plain literal would end.
  DirectStdout(std::string_view("raw\x1b\0", 5));
  EXPECT_EQ(stdout_file.Finish(),
            "failed to parse payload:  exp not satisfied\n" + std::string("raw\x1b\0", 5));
}

TEST(DirectCaptureTest, RecordsInsteadOfWritingInTheNewestCapture) {
  FdRedirect stdout_file(STDOUT_FILENO);
  DirectCaptureForTest outer;
  DirectStdout("one\n");
  {
    DirectCaptureForTest inner;
    DirectStdout("two\n");
    EXPECT_THAT(inner.Texts(), ElementsAre("two\n"));
  }
  DirectStdout("three\n");
  EXPECT_THAT(outer.Texts(), ElementsAre("one\n", "three\n"));
  // Nothing reached the descriptor: the captures took all three texts.
  EXPECT_EQ(stdout_file.Finish(), "");
}

}  // namespace
}  // namespace pixvale::log
