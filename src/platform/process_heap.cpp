#include "platform/process_heap.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#if defined(__GLIBC__) && !defined(VORNEL_SANITIZE) && !defined(__SANITIZE_ADDRESS__)
#define VORNEL_TUNE_HEAP 1
#include <malloc.h>
#include <sys/mman.h>
#include <pthread.h>
#include <unistd.h>
// The end of the program's data, which the main heap lies above.
extern "C" char end;
#endif

namespace vornel {

namespace {
// A huge page: the heap is advised, and warmed, in these.
constexpr std::size_t kHugePage = std::size_t(2) << 20;
}  // namespace

#ifdef VORNEL_TUNE_HEAP
namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;
constexpr std::uintptr_t kHuge = kHugePage;
// Each growth of the main heap takes this much beyond the request, and a free
// top keeps this much when the heap is trimmed.
constexpr std::size_t kTopPad = 64 * kMiB;
// Blocks below this come from the heap; bigger ones are mapped on their own.
constexpr std::size_t kMapThreshold = 4 * kMiB;
// The heap gives memory back only when this much lies free at its top.
constexpr std::size_t kTrimThreshold = 256 * kMiB;
// A thread's own heap is a reservation of this size, aligned to it. With the
// pad above it is made writable whole when it is made.
constexpr std::uintptr_t kThreadHeap = 2 * 4 * 1024 * 1024 * sizeof(long);
// A block bigger than the allocator keeps in its size classes, well below
// the size of its own mapping.
constexpr std::size_t kTopProbe = 256 * 1024;

// Whether `p` lies in the main heap (between the program's data and the
// break), rather than in a thread's heap or a mapping of its own.
bool in_main_heap(const void* p) {
  auto* top = static_cast<const char*>(sbrk(0));
  auto* c = static_cast<const char*>(p);
  return c >= &end && top != reinterpret_cast<const char*>(-1) && c < top;
}

// The heap's free top starts at `chunk`. Below the first huge page the heap
// is in small pages, each a fault of its own when first used (2 MiB of them
// cost several times what one fresh huge page does, far more in a guest whose
// page tables the host keeps), and the program's first blocks (its
// configuration, the project's files and graph) would go through up to 2 MiB
// of them one by one on the main thread. A block that is never used nor freed
// spans them instead: the top then starts just below the first huge page, its
// header in the last small page, and the next blocks come from huge pages
// (which the warmer faults in ahead). Only the two headers are written; the
// pages between them are never touched. Where the allocator did not place the
// block there, it goes back.
void skip_to_huge_pages(std::uintptr_t chunk, std::uintptr_t huge) {
  constexpr std::uintptr_t kHeader = 2 * sizeof(std::size_t);  // a chunk's header
  const std::uintptr_t top = huge - kHeader;  // where the free top is to start
  if (top <= chunk || top - chunk < 64 * 1024 || (chunk & (kHeader - 1)) != 0) return;
  // A request of n bytes takes a chunk of n + one word, rounded up to the header's size.
  void* spacer = std::malloc(static_cast<std::size_t>(top - chunk) - sizeof(std::size_t));
  if (reinterpret_cast<std::uintptr_t>(spacer) != chunk + kHeader) std::free(spacer);
}

}  // namespace
#endif

namespace {

// The set-up this run made, for threads that prepare their heaps themselves
// (written before any thread exists).
HeapSetup& process_setup() noexcept {
  static HeapSetup setup;
  return setup;
}

HeapSetup set_up_process_heap() noexcept {
  HeapSetup out;
#ifdef VORNEL_TUNE_HEAP
  // A user who tunes the allocator through the environment keeps that.
  if (std::getenv("GLIBC_TUNABLES") || std::getenv("MALLOC_TOP_PAD_") || std::getenv("MALLOC_MMAP_THRESHOLD_") ||
      std::getenv("MALLOC_TRIM_THRESHOLD_"))
    return out;
  out.tuned = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMapThreshold)) == 1 &&
              mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThreshold)) == 1 &&
              mallopt(M_TOP_PAD, static_cast<int>(kTopPad)) == 1;
  if (!out.tuned) return out;

  // Make the heap grow now: a block a little bigger than the free top (whose
  // size `keepcost` gives) forces one growth of the request plus the pad.
  // Freeing it leaves all of that as the heap's free top (the trim threshold
  // is far above it). The one word the allocator writes into the new range,
  // the header of what is left after the block, lands just past the old end,
  // so the huge pages above it are still untouched when they are advised.
  auto* before = static_cast<char*>(sbrk(0));
  if (before == reinterpret_cast<char*>(-1)) return out;
  std::size_t top = mallinfo2().keepcost;
  if (top >= kMapThreshold / 2) return out;
  void* probe = std::malloc(top + 64);
  auto* after = static_cast<char*>(sbrk(0));
  std::free(probe);
  if (!probe || after == reinterpret_cast<char*>(-1) || after <= before) return out;
  out.grown = static_cast<std::size_t>(after - before);
  // The first byte past what the allocator may have written.
  auto* written = before + 4096;

#ifdef MADV_HUGEPAGE
  // Only whole, aligned 2 MiB pages of the new range can be huge. Nothing is
  // touched here: each huge page is faulted in (and zeroed) when first used.
  auto first = (reinterpret_cast<std::uintptr_t>(written) + kHuge - 1) & ~(kHuge - 1);
  auto last = reinterpret_cast<std::uintptr_t>(after) & ~(kHuge - 1);
  if (last > first && madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) == 0) {
    out.huge = last - first, out.huge_begin = reinterpret_cast<void*>(first);
    // The free top is back to what it was, grown: it ends at the break.
    skip_to_huge_pages(reinterpret_cast<std::uintptr_t>(before) - top, first);
  }
#endif
#endif
  return out;
}

}  // namespace

HeapSetup prepare_process_heap() noexcept {
  process_setup() = set_up_process_heap();
  return process_setup();
}

bool prepare_own_thread_heap() noexcept { return prepare_thread_heap(process_setup()); }

bool prepare_thread_heap(const HeapSetup& process) noexcept {
#if defined(VORNEL_TUNE_HEAP) && defined(MADV_HUGEPAGE)
  if (!process.tuned) return false;
  // A small block shows which heap this thread allocates from (making it if
  // the thread has none yet).
  void* probe = std::malloc(64);
  if (!probe) return false;
  bool advised = false;
  if (!in_main_heap(probe)) {
    auto base = reinterpret_cast<std::uintptr_t>(probe) & ~(kThreadHeap - 1);
    advised = madvise(reinterpret_cast<void*>(base), kThreadHeap, MADV_HUGEPAGE) == 0;
    // The heap's first 2 MiB held its header before the advice, so it stays
    // in small pages. The thread's next blocks are sent past them as on the
    // main heap. Where its free top starts shows a block bigger than any
    // free one a young heap holds, which is cut from there and, given back,
    // joins the top again.
    if (advised)
      if (void* cut = std::malloc(kTopProbe)) {
        const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(cut) - 2 * sizeof(std::size_t);
        std::free(cut);
        if ((top & ~(kThreadHeap - 1)) == base) skip_to_huge_pages(top, base + kHuge);
      }
  }
  std::free(probe);
  return advised;
#else
  (void)process;
  return false;
#endif
}

HeapWarmer::HeapWarmer(const HeapSetup& heap, std::size_t bytes) {
#ifdef VORNEL_TUNE_HEAP
  limit_ = heap.huge & ~(kHuge - 1);
  if (!heap.huge_begin || limit_ == 0) return;
  target_ = std::min(bytes, limit_) & ~(kHuge - 1);
  auto* begin = static_cast<unsigned char*>(heap.huge_begin);
  try {
    thread_ = std::thread([this, begin] { run(begin); });
  } catch (const std::system_error&) {
    limit_ = target_ = 0;  // no thread to be had: the heap is faulted in as it is used
  }
#else
  (void)heap;
  (void)bytes;
#endif
}

void HeapWarmer::run(unsigned char* begin) {
#ifdef VORNEL_TUNE_HEAP
  pthread_setname_np(pthread_self(), "vornel-heap");
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::unique_lock lock(mutex_);
  for (;;) {
    more_.wait(lock, [&] { return stop_.load(std::memory_order_relaxed) || warmed() < target_; });
    if (stop_.load(std::memory_order_relaxed)) return;
    const std::size_t to = target_;
    lock.unlock();
    for (std::size_t at = warmed(); at < to && !stop_.load(std::memory_order_relaxed); at += kHuge) {
      // A write fault on each page, by an atomic or-with-zero: the byte keeps
      // whatever the command's threads store there meanwhile (the heap is in
      // use). The first one brings in the whole 2 MiB page where a huge page
      // is granted, and the others then cost no fault; where none is, each
      // brings in its own page. A fault holds only the heap mapping's own
      // lock, so other threads go on mapping their stacks and heaps (asking
      // the kernel to populate the range would hold the whole address
      // space's lock while it zeroes each page).
      for (std::size_t off = 0; off < kHuge; off += page)
        __atomic_fetch_or(begin + at + off, static_cast<unsigned char>(0), __ATOMIC_RELAXED);
      warmed_.store(at + kHuge, std::memory_order_release);
    }
    lock.lock();
    done_.notify_all();
  }
#else
  (void)begin;
#endif
}

void HeapWarmer::extend(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    const std::size_t to = std::min(bytes, limit_) & ~(kHugePage - 1);
    if (to <= target_) return;
    target_ = to;
  }
  more_.notify_one();
}

void HeapWarmer::finish() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return warmed() >= target_ || stop_.load(std::memory_order_relaxed); });
}

HeapWarmer::~HeapWarmer() {
  {
    std::lock_guard lock(mutex_);
    stop_.store(true, std::memory_order_relaxed);
  }
  more_.notify_one();
  done_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vornel
