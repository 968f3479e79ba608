#pragma once
// Set-up of the C library's heap for a run of the program, done once at the
// start of `main`, before any thread exists.
//
// Fresh memory is costly here: every 4 KiB page the heap grows into is a
// fault, and a build of a large tree touches tens of megabytes on the main
// thread alone. So the main heap is grown once, in one large step, and that
// step is backed by transparent huge pages where the system offers them; the
// heap is then neither trimmed nor re-grown in small steps, and blocks up to a
// few megabytes come from it (and go back to it) instead of being mapped and
// unmapped each time.
//
// Sanitizer builds keep their own allocator and skip all of it. So does a run
// whose allocator was tuned through the environment.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace vornel {

struct HeapSetup {
  bool tuned = false;      // the allocator settings were taken
  std::size_t grown = 0;   // bytes the main heap was grown by
  std::size_t huge = 0;    // bytes of that growth advised for huge pages
  void* huge_begin = nullptr;  // where those start (2 MiB aligned)
};

HeapSetup prepare_process_heap() noexcept;

// For a thread that will do much of the work (a pool worker), once, at its
// start, after `prepare_process_heap` took its settings: its own heap is
// advised for huge pages too. Returns whether it was.
bool prepare_thread_heap(const HeapSetup& process) noexcept;

// The same for a thread of the program's own that allocates much before it
// hands work to the task pool (whose workers are prepared as they join it),
// with the set-up `prepare_process_heap` made. Does nothing before that.
bool prepare_own_thread_heap() noexcept;

// Faults in the first `bytes` of the main heap's huge-page range on a thread
// of its own, one 2 MiB page at a time from the bottom (where the heap hands
// out memory first), so that the command's own threads find those pages in
// place instead of stopping to have each one zeroed. No byte changes: the
// pages are made present as a write would make them. The thread waits for
// `extend` once it is done, and ends, and is joined, when the object goes,
// even half-way. Does nothing when the heap was not set up.
class HeapWarmer {
 public:
  HeapWarmer(const HeapSetup& heap, std::size_t bytes);
  ~HeapWarmer();
  HeapWarmer(const HeapWarmer&) = delete;
  HeapWarmer& operator=(const HeapWarmer&) = delete;

  // Faults in the first `bytes` in all (never fewer than asked before): for
  // a command that finds it goes through more of the heap than it started
  // for.
  void extend(std::size_t bytes);

  // Bytes faulted in so far (for tests).
  std::size_t warmed() const { return warmed_.load(std::memory_order_acquire); }
  // Waits until everything asked for so far is faulted in (for tests).
  void finish();

 private:
  void run(unsigned char* begin);

  std::size_t limit_ = 0;  // the huge-page range's whole 2 MiB pages
  std::mutex mutex_;
  std::condition_variable more_, done_;
  std::size_t target_ = 0;  // guarded by mutex_
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> warmed_{0};
  std::thread thread_;
};

}  // namespace vornel
