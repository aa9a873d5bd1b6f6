/*
 * Checks that the system library loads once with callable functions, and that a library without
 * them gives a precise error.
 */
#include "pkg/httpserver/internal/libsystemd.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace pixvale::httpserver {
namespace {

TEST(LibsystemdTest, LoadsTheSystemLibraryOnceAndCallsReachIt) {
  result::Result<const Libsystemd*> first = SystemLibsystemd();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_NE((*first)->sd_is_socket, nullptr);
  // Nothing was passed to this process.
  ASSERT_EQ(std::getenv("LISTEN_PID"), nullptr);
  // The argument 0 leaves the process's environment as it is.
  EXPECT_EQ((*first)->sd_listen_fds(0), 0);
  result::Result<const Libsystemd*> second = SystemLibsystemd();
  ASSERT_TRUE(second);
  // Equal pointers show that both calls returned the same table.
  EXPECT_EQ(*first, *second);
}

TEST(LibsystemdTest, AnotherLibraryIsAnErrorOfThePassedSockets) {
  result::Result<Libsystemd> sd = LoadLibsystemd("libc.so.6");
  ASSERT_FALSE(sd);
  EXPECT_EQ(sd.error().code, result::Errc::kInternal);
  // The error names the first function looked up.
  EXPECT_EQ(sd.error().message, "passed sockets: libc.so.6 has no function sd_is_socket");
}

}  // namespace
}  // namespace pixvale::httpserver
