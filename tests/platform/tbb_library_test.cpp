#include <gtest/gtest.h>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

bool scheduler_library_mapped() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream all;
  all << maps.rdbuf();
  return all.str().find("/libtbb.so") != std::string::npos;
}

}  // namespace

// The program links no scheduler library: libtbb is loaded by the first task,
// and parallel loops, task groups, cancellation and an exception out of a task
// then work through it.
TEST(TbbOnFirstUse, LoadsTheLibraryThenRunsTasks) {
  EXPECT_FALSE(scheduler_library_mapped());

  std::atomic<long> sum{0};
  tbb::parallel_for(0, 10000, [&](int i) { sum += i; });
  EXPECT_EQ(sum.load(), 10000L * 9999 / 2);
  EXPECT_TRUE(scheduler_library_mapped());
  EXPECT_GE(tbb::this_task_arena::max_concurrency(), 1);

  tbb::task_group group;
  std::atomic<int> ran{0};
  for (int i = 0; i < 64; ++i) group.run([&] { ++ran; });
  EXPECT_EQ(group.wait(), tbb::task_group_status::complete);
  EXPECT_EQ(ran.load(), 64);

  group.run([&] { group.cancel(); });
  EXPECT_EQ(group.wait(), tbb::task_group_status::canceled);

  group.run([] { throw std::runtime_error("from a task"); });
  EXPECT_THROW(group.wait(), std::runtime_error);
}
