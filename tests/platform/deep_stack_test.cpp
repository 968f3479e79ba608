#include "platform/deep_stack.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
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

TEST(DeepStack, StackLeftCountsFromTheCallersFrameDownToTheThreadsEnd) {
  // On a thread with a 1 MiB stack: most of it is left at the start, and going 256 KiB deeper leaves
  // about that much less. On the deep-stack helper, far more is left.
  struct Seen {
    std::size_t top = 0, deeper = 0;
  } seen;
  auto body = [](void* arg) -> void* {
    auto* s = static_cast<Seen*>(arg);
    s->top = vornel::stack_left();
    std::function<void(int)> down = [&](int kib) {
      volatile char frame[1024];
      frame[0] = 1;
      if (kib > 0) down(kib - 1);
      else s->deeper = vornel::stack_left() + frame[0] - 1;
    };
    down(256);
    return nullptr;
  };
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, std::size_t(1) << 20), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, body, &seen), 0);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  EXPECT_GT(seen.top, std::size_t(768) << 10);
  EXPECT_LE(seen.top, std::size_t(1) << 20);
  EXPECT_LT(seen.deeper, seen.top - (std::size_t(256) << 10));
  EXPECT_GT(seen.deeper, std::size_t(0));

  std::size_t on_helper = 0;
  vornel::run_with_stack(kStack, [&] { on_helper = vornel::stack_left(); });
  EXPECT_GT(on_helper, std::size_t(16) << 20);
}

}  // namespace
