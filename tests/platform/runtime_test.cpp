/*
 * Checks how the thread runtime picks its size, starts its threads on demand and ends them, and
 * how the process dies on an internal failure. A runtime is built with a worker count, given tasks
 * through spawn or spawn_blocking, then shut down explicitly or by its destructor. Tasks hand
 * results back through promises and atomics owned by the test body, so those have to outlive the
 * tasks that touch them.
 */
#include "platform/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/panic.hpp"

namespace vornel::runtime {
namespace {

TEST(WorkerCount, Rule) {
  // A given setting wins over the second argument. Without one, that argument is used but raised
  // to at least 1, so 0 gives 1.
  EXPECT_EQ(*worker_count(std::nullopt, 12), 12u);
  EXPECT_EQ(*worker_count(std::nullopt, 0), 1u);
  EXPECT_EQ(*worker_count("8", 2), 8u);
  EXPECT_EQ(*worker_count("+8", 2), 8u);
  for (std::string_view bad : {"0", "+0", "-2", "8 ", " 8", "", "+", "++8", "abc", "0x10", "99999999999999999999999"}) {
    auto r = worker_count(bad, 4);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().message().find("VORNEL_WORKER_THREADS"), std::string::npos);
  }
  EXPECT_EQ(worker_count("0", 4).error().message(), "VORNEL_WORKER_THREADS cannot be 0");
  EXPECT_EQ(worker_count("8 ", 4).error().message(),
            "VORNEL_WORKER_THREADS must be a whole number: invalid digit: \"8 \"");
}

TEST(Runtime, RunsTasksOnWorkersAndBlockingPool) {
  Runtime rt(3);
  EXPECT_EQ(rt.workers(), 3u);
  EXPECT_EQ(rt.started_workers(), 0u);  // nothing asked for them yet
  std::promise<std::thread::id> on_worker;
  rt.spawn([&] { on_worker.set_value(std::this_thread::get_id()); });
  EXPECT_NE(on_worker.get_future().get(), std::this_thread::get_id());
  EXPECT_EQ(rt.started_workers(), 3u);

  // Blocking tasks that wait on each other each get their own thread.
  std::promise<void> second_started;
  // Shared so that the first task holds its own copy of the future. That task waits for the
  // second, so a pool of one thread would hang here.
  auto started = second_started.get_future().share();
  std::promise<void> first_done;
  rt.spawn_blocking([&, started] {
    started.wait();
    first_done.set_value();
  });
  rt.spawn_blocking([&] { second_started.set_value(); });
  first_done.get_future().get();
  EXPECT_GE(rt.blocking_threads(), 2u);
  rt.shutdown();
  EXPECT_EQ(rt.blocking_threads(), 0u);
}

TEST(Runtime, ShutdownWaitsForBlockingWorkInHand) {
  std::atomic<int> done{0};
  {
    Runtime rt(1);
    for (int i = 0; i < 8; ++i)
      rt.spawn_blocking([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++done;
      });
  }  // the destructor shuts down
  EXPECT_EQ(done.load(), 8);
}

TEST(Runtime, NoWorkerStartsAfterShutdown) {
  Runtime rt(2);
  rt.shutdown();
  rt.spawn([] { ADD_FAILURE() << "ran after shut-down"; });
  EXPECT_EQ(rt.started_workers(), 0u);
}

TEST(RuntimeDeathTest, ExceptionInATaskEndsTheProcess) {
  // The statement runs in a child process. The sleep only keeps that child alive long enough for
  // the worker to pick up the task and throw.
  EXPECT_EXIT(
      {
        install_failure_handlers();
        Runtime rt(2);
        rt.spawn([] { throw std::runtime_error("boom"); });
        std::this_thread::sleep_for(std::chrono::seconds(10));
      },
      testing::ExitedWithCode(kInternalFailureStatus), "internal error in thread 'vornel-worker': uncaught exception: boom");
}

TEST(PanicDeathTest, OneLineAndNonZeroStatus) {
  EXPECT_EXIT(panic("broken invariant"), testing::ExitedWithCode(kInternalFailureStatus),
              "^vornel: internal error in thread '[^']*': broken invariant\n$");
}

}  // namespace
}  // namespace vornel::runtime
