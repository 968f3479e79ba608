#include "platform/deep_stack.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

// Recursion that needs about `depth` KiB of stack.
int nest(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth == 0) return frame[0];
  return nest(depth - 1) + frame[0] - static_cast<char>(depth) + 1;
}

constexpr std::size_t kStack = std::size_t(256) << 20;

TEST(DeepStack, WorkNestsDeeperThanAThreadStackAndItsHelperIsKept) {
  std::thread::id first, second, inner;
  int depth = 0;
  vornel::run_with_stack(kStack, [&] {
    first = std::this_thread::get_id();
    depth = nest(64 * 1024);  // 64 MiB, far past the usual 8 MiB
  });
  EXPECT_EQ(depth, 64 * 1024);
  EXPECT_NE(first, std::this_thread::get_id());
  vornel::run_with_stack(kStack, [&] {
    second = std::this_thread::get_id();
    // Work started from the helper runs on a thread of its own, with the stack it asks for.
    vornel::run_with_stack(kStack, [&] {
      inner = std::this_thread::get_id();
      depth = nest(32 * 1024);
    });
  });
  EXPECT_EQ(first, second);
  EXPECT_NE(inner, second);
  EXPECT_EQ(depth, 32 * 1024);

  // Each thread has a helper of its own.
  std::thread::id other;
  std::thread t([&] { vornel::run_with_stack(kStack, [&] { other = std::this_thread::get_id(); }); });
  t.join();
  EXPECT_NE(other, first);
}

TEST(DeepStack, AnExceptionReachesTheCallerAndTheHelperGoesOn) {
  EXPECT_THROW(vornel::run_with_stack(kStack, [] { throw std::runtime_error("out of memory"); }), std::runtime_error);
  bool ran = false;
  vornel::run_with_stack(kStack, [&] { ran = true; });
  EXPECT_TRUE(ran);
}

}  // namespace
