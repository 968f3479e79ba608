#include "platform/arena.hpp"

#include <sys/mman.h>

#include <cstdlib>

namespace vornel::arena_detail {

namespace {

// Blocks from this size up are aligned to and rounded up to huge pages, and
// the system is asked to back them with huge pages.
constexpr std::size_t kHugePage = std::size_t(2) << 20;
// What a thread keeps for its next arenas.
constexpr std::size_t kCacheBytes = std::size_t(256) << 20;
constexpr std::size_t kCacheBlocks = 32;

#if defined(VORNEL_SANITIZE) || defined(__SANITIZE_ADDRESS__)
// The sanitizer build hands every block back at once, so a stale pointer into
// an ended arena is still reported.
constexpr bool kCache = false;
#else
constexpr bool kCache = true;
#endif

// Set while this thread's cache exists: an arena that ends after it (in a
// thread_local or static destructor) hands its blocks straight back.
thread_local bool t_alive = false;

thread_local bool t_started = false;

struct Cache {
  std::vector<Block> blocks;
  std::size_t bytes = 0;
  Cache() {
    blocks.reserve(kCacheBlocks);
    t_alive = true;
  }
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;
  ~Cache() {
    t_alive = false;
    for (auto& b : blocks) std::free(b.data);
  }
};

// A cache lent by a waiting thread, used instead of this thread's own.
thread_local Cache* t_lent = nullptr;

Cache* own_cache() {
  if (t_started && !t_alive) return nullptr;
  t_started = true;
  thread_local Cache c;
  return &c;
}

Cache* cache() { return t_lent ? t_lent : own_cache(); }

Block fresh(std::size_t size) {
  void* p = nullptr;
  if (size >= kHugePage) {
    size = (size + kHugePage - 1) & ~(kHugePage - 1);
    p = std::aligned_alloc(kHugePage, size);
#ifdef MADV_HUGEPAGE
    if (p) (void)madvise(p, size, MADV_HUGEPAGE);
#endif
  } else {
    p = std::malloc(size);
  }
  if (!p) throw std::bad_alloc();
  return Block{static_cast<char*>(p), size};
}

}  // namespace

Block take_block(std::size_t size, std::size_t at_least) {
  const std::size_t want = size > at_least ? size : at_least;
  if constexpr (kCache) {
    Cache* cp = cache();
    if (!cp) return fresh(want);
    Cache& c = *cp;
    // The smallest cached block that holds what is asked for; failing that the
    // largest one that holds what is needed.
    const std::size_t none = c.blocks.size();
    std::size_t best = none;
    for (std::size_t i = 0; i < c.blocks.size(); ++i)
      if (c.blocks[i].size >= want && (best == none || c.blocks[i].size < c.blocks[best].size)) best = i;
    if (best == none)
      for (std::size_t i = 0; i < c.blocks.size(); ++i)
        if (c.blocks[i].size >= at_least && (best == none || c.blocks[i].size > c.blocks[best].size)) best = i;
    if (best != c.blocks.size()) {
      Block b = c.blocks[best];
      c.blocks[best] = c.blocks.back();
      c.blocks.pop_back();
      c.bytes -= b.size;
      return b;
    }
  }
  return fresh(want);
}

void give_block(Block b) noexcept {
  if (!b.data) return;
  if constexpr (kCache) {
    Cache* cp = cache();
    if (!cp) {
      std::free(b.data);
      return;
    }
    Cache& c = *cp;
    if (c.blocks.size() < kCacheBlocks && c.bytes + b.size <= kCacheBytes) {
      c.blocks.push_back(b);  // capacity reserved up front: never throws
      c.bytes += b.size;
      return;
    }
    // A full cache keeps its bigger blocks: drop the smallest if this one is bigger.
    std::size_t smallest = 0;
    for (std::size_t i = 1; i < c.blocks.size(); ++i)
      if (c.blocks[i].size < c.blocks[smallest].size) smallest = i;
    if (!c.blocks.empty() && c.blocks[smallest].size < b.size &&
        c.bytes - c.blocks[smallest].size + b.size <= kCacheBytes) {
      std::free(c.blocks[smallest].data);
      c.bytes -= c.blocks[smallest].size;
      c.blocks[smallest] = b;
      c.bytes += b.size;
      return;
    }
  }
  std::free(b.data);
}

void* thread_cache() noexcept {
  if constexpr (!kCache) return nullptr;
  return cache();
}

void* use_cache(void* c) noexcept { return std::exchange(t_lent, static_cast<Cache*>(c)); }

}  // namespace vornel::arena_detail
