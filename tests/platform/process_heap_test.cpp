#include "platform/process_heap.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace vornel {
namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

#if defined(VORNEL_SANITIZE) || defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
TEST(ProcessHeap, LeftAloneUnderTheSanitizersAllocator) {
  HeapSetup heap = prepare_process_heap();
  EXPECT_FALSE(heap.tuned);
  EXPECT_FALSE(prepare_thread_heap(heap));
  HeapWarmer warmer(heap, 8u << 20);
  warmer.extend(16u << 20);
  warmer.finish();
  EXPECT_EQ(warmer.warmed(), 0u);
}
#else
// Resident pages of [begin, begin + size), up to 128 MiB. Nothing is
// allocated: a block would come from the very pages looked at.
std::size_t resident(void* begin, std::size_t size) {
  static unsigned char in[32768];
  std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if ((size + page - 1) / page > sizeof in) return SIZE_MAX;
  if (mincore(begin, size, in) != 0) return SIZE_MAX;
  std::size_t n = 0;
  for (std::size_t i = 0; i < (size + page - 1) / page; ++i) n += in[i] & 1;
  return n;
}

// One test: the set-up works on the heap as the process starts, so it must
// run before anything else has grown it.
TEST(ProcessHeap, GrowsOnceUntouchedThenServesBlocksThreadHeapsAndWarming) {
  if (std::getenv("GLIBC_TUNABLES")) GTEST_SKIP() << "the allocator is tuned through the environment";
  HeapSetup heap = prepare_process_heap();
  // Looked at before anything else allocates: blocks now come from the range.
  const std::size_t touched = heap.huge ? resident(heap.huge_begin, heap.huge) : 0;
  ASSERT_TRUE(heap.tuned);
  ASSERT_GE(heap.grown, 64 * kMiB);
  if (heap.huge) {
    ASSERT_NE(heap.huge_begin, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(heap.huge_begin) % (2 * kMiB), 0u);
    // Nothing, not even the allocator's own headers, was written into the
    // advised range: a single touched page would keep its 2 MiB from being huge.
    EXPECT_EQ(touched, 0u);
  }

  // The warmer makes the bottom of the range present without changing it:
  // what lies there (free space of the heap above the test's few blocks, so
  // far) keeps its bytes. Asked for more, it goes on from where it stopped;
  // asked for less, it stays.
  if (heap.huge >= 12 * kMiB) {
    auto* bottom = static_cast<char*>(heap.huge_begin);
    ASSERT_EQ(resident(bottom + 2 * kMiB, 10 * kMiB), 0u);
    bottom[3 * kMiB] = 'x';
    bottom[5 * kMiB] = 'y';
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    {
      HeapWarmer warmer(heap, 4 * kMiB + 1);  // whole 2 MiB pages only
      warmer.finish();
      EXPECT_EQ(warmer.warmed(), 4 * kMiB);
      EXPECT_EQ(resident(bottom, 4 * kMiB), 4 * kMiB / page);
      EXPECT_EQ(resident(bottom + 6 * kMiB, 6 * kMiB), 0u);
      warmer.extend(8 * kMiB);
      warmer.extend(2 * kMiB);
      warmer.finish();
      EXPECT_EQ(warmer.warmed(), 8 * kMiB);
    }
    EXPECT_EQ(resident(bottom, 8 * kMiB), 8 * kMiB / page);
    EXPECT_EQ(resident(bottom + 8 * kMiB, 4 * kMiB), 0u);
    EXPECT_EQ(bottom[3 * kMiB], 'x');
    EXPECT_EQ(bottom[5 * kMiB], 'y');
    // Asked for more than the range holds, it stops at the range's end.
    HeapWarmer whole(heap, 0);
    whole.extend(SIZE_MAX);
    whole.finish();
    EXPECT_EQ(whole.warmed(), heap.huge & ~(2 * kMiB - 1));
  }
  // A block of a few megabytes comes from the grown heap (not a mapping of
  // its own), and going back does not shrink the heap.
  void* brk_before = sbrk(0);
  void* block = std::malloc(3 * kMiB);
  ASSERT_NE(block, nullptr);
  auto* b = static_cast<char*>(block);
  EXPECT_LT(b, static_cast<char*>(sbrk(0)));
  // The small pages below the first huge one are left to a block that is
  // never used: fresh blocks come from huge pages.
  if (heap.huge) {
    EXPECT_GE(b, static_cast<char*>(heap.huge_begin));
  }
  std::free(block);
  EXPECT_EQ(sbrk(0), brk_before);

  // A thread's own heap is advised; the main heap is not taken for one.
  EXPECT_FALSE(prepare_thread_heap(heap));
  bool on_thread = false;
  // There too the next blocks come from past the small pages at the start
  // of the heap (its header's 2 MiB), where it is advised.
  std::uintptr_t heap_start = 0, next_block = 0;
  std::thread([&] {
    on_thread = prepare_thread_heap(heap);
    void* p = std::malloc(64 * 1024);
    next_block = reinterpret_cast<std::uintptr_t>(p);
    heap_start = next_block & ~((std::uintptr_t(1) << 26) - 1);
    std::free(p);
  }).join();
  if (heap.huge) {
    EXPECT_TRUE(on_thread);
    EXPECT_GE(next_block, heap_start + 2 * kMiB);
  }
  // A thread that allocated first, preparing its heap itself with the
  // process's set-up, gets the same.
  std::thread([&] {
    std::vector<void*> first(64);
    for (auto& b : first) b = std::malloc(4096);
    on_thread = prepare_own_thread_heap();
    void* p = std::malloc(64 * 1024);
    next_block = reinterpret_cast<std::uintptr_t>(p);
    heap_start = reinterpret_cast<std::uintptr_t>(first[0]) & ~((std::uintptr_t(1) << 26) - 1);
    std::free(p);
    for (void* b : first) std::free(b);
  }).join();
  if (heap.huge) {
    EXPECT_TRUE(on_thread);
    EXPECT_GE(next_block, heap_start + 2 * kMiB);
  }
  // Without the process set-up, threads are left alone.
  std::thread([&] { on_thread = prepare_thread_heap(HeapSetup{}); }).join();
  EXPECT_FALSE(on_thread);

  // Nothing to warm without the set-up.
  HeapWarmer idle(HeapSetup{}, 8 * kMiB);
  idle.extend(16 * kMiB);
  idle.finish();
  EXPECT_EQ(idle.warmed(), 0u);
}
#endif

}  // namespace
}  // namespace vornel
