/*
 * Takes CaptureStack through pushes and removals that don't follow last-in, first-out order, and
 * checks which capture is newest along the way. Plain ints will do, since only their addresses are
 * used.
 */
#include "pkg/log/capture_stack.h"

#include <gtest/gtest.h>

namespace pixvale::log::detail {
namespace {

TEST(CaptureStackTest, NewestLiveCaptureWinsWhateverTheOrderCapturesEnd) {
  int a = 0;
  int b = 0;
  int c = 0;
  CaptureStack<int> stack;
  EXPECT_EQ(stack.Newest(), nullptr);
  stack.Push(&a);
  stack.Push(&b);
  stack.Push(&c);
  EXPECT_EQ(stack.Newest(), &c);
  stack.Remove(&b);  // ends before a newer one
  EXPECT_EQ(stack.Newest(), &c);
  stack.Remove(&c);
  // `b` left earlier, so `a` takes over.
  EXPECT_EQ(stack.Newest(), &a);
  stack.Push(&b);
  EXPECT_EQ(stack.Newest(), &b);
  stack.Remove(&c);  // no longer live: nothing changes
  EXPECT_EQ(stack.Newest(), &b);
  stack.Remove(&b);
  stack.Remove(&a);
  EXPECT_EQ(stack.Newest(), nullptr);
}

}  // namespace
}  // namespace pixvale::log::detail
