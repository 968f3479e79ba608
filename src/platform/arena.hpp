#pragma once
// A bump allocator for hot paths: objects live until the arena is destroyed or
// reset. Nothing allocated here has its destructor run.
//
// Blocks are not handed back to the system when an arena ends: they go to a
// small cache of the thread that ends it, and the next arena made on that
// thread starts in them. A worker that parses one file after another so keeps
// its memory warm instead of faulting fresh pages in for every file. Big
// blocks are asked for in huge pages where the system allows it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vornel {

namespace arena_detail {

struct Block {
  char* data = nullptr;
  std::size_t size = 0;
};

// A block of at least `size` bytes: a cached one of this thread when one fits,
// else fresh memory. Never fails (throws std::bad_alloc like operator new).
Block take_block(std::size_t size, std::size_t at_least);
// Gives a block back to this thread's cache (or to the system when the cache
// is full).
void give_block(Block b) noexcept;

// The calling thread's block cache, to lend to a helper thread that does work
// on its behalf while it waits (see run_with_stack): the helper's arenas then
// start in the caller's warm blocks and leave theirs to it.
void* thread_cache() noexcept;
// Makes `cache` (from thread_cache() of a waiting thread, or nullptr for the
// calling thread's own) the cache of the calling thread; returns the one it
// replaces.
void* use_cache(void* cache) noexcept;

}  // namespace arena_detail

class Arena {
 public:
  explicit Arena(std::size_t first_block = 64 * 1024) : next_block_(first_block ? first_block : 4096) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  Arena(Arena&& o) noexcept { steal(o); }
  Arena& operator=(Arena&& o) noexcept {
    if (this != &o) {
      release();
      steal(o);
    }
    return *this;
  }
  ~Arena() { release(); }

  void* allocate(std::size_t size, std::size_t align = alignof(std::max_align_t)) {
    std::uintptr_t p = (reinterpret_cast<std::uintptr_t>(cur_) + (align - 1)) & ~(std::uintptr_t)(align - 1);
    if (cur_ == nullptr || p + size > reinterpret_cast<std::uintptr_t>(end_)) {
      grow(size + align);
      p = (reinterpret_cast<std::uintptr_t>(cur_) + (align - 1)) & ~(std::uintptr_t)(align - 1);
    }
    cur_ = reinterpret_cast<char*>(p + size);
    return reinterpret_cast<void*>(p);
  }

  template <typename T, typename... Args>
  T* make(Args&&... args) {
    static_assert(std::is_trivially_destructible_v<T>, "arena objects are never destroyed");
    return new (allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
  }

  template <typename T>
  T* make_array(std::size_t n) {
    static_assert(std::is_trivially_destructible_v<T>, "arena objects are never destroyed");
    T* p = static_cast<T*>(allocate(sizeof(T) * (n ? n : 1), alignof(T)));
    for (std::size_t i = 0; i < n; ++i) new (p + i) T();
    return p;
  }

  std::string_view copy(std::string_view s) {
    if (s.empty()) return {};
    char* p = static_cast<char*>(allocate(s.size(), 1));
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
  }

  // Bytes of the blocks this arena holds.
  std::size_t bytes_reserved() const { return reserved_; }
  // Bytes handed out so far (with alignment padding and the unused tails of
  // full blocks).
  std::size_t bytes_used() const {
    return blocks_.empty() ? 0 : used_before_ + static_cast<std::size_t>(cur_ - blocks_.back().data);
  }

  // Forgets every object; the arena keeps its last (largest) block.
  void reset() {
    if (blocks_.empty()) return;
    arena_detail::Block last = blocks_.back();
    blocks_.pop_back();
    for (auto& b : blocks_) arena_detail::give_block(b);
    blocks_.clear();
    blocks_.push_back(last);
    reserved_ = last.size;
    used_before_ = 0;
    cur_ = last.data;
    end_ = last.data + last.size;
  }

 private:
  [[gnu::noinline]] void grow(std::size_t at_least) {
    arena_detail::Block b = arena_detail::take_block(next_block_, at_least);
    if (!blocks_.empty()) used_before_ += static_cast<std::size_t>(cur_ - blocks_.back().data);
    blocks_.push_back(b);
    reserved_ += b.size;
    cur_ = b.data;
    end_ = b.data + b.size;
    if (next_block_ < b.size) next_block_ = b.size;
    if (next_block_ < (std::size_t(64) << 20)) next_block_ *= 2;
  }
  void release() noexcept {
    for (auto& b : blocks_) arena_detail::give_block(b);
    blocks_.clear();
    cur_ = end_ = nullptr;
    reserved_ = used_before_ = 0;
  }
  void steal(Arena& o) noexcept {
    blocks_ = std::move(o.blocks_);
    o.blocks_.clear();
    cur_ = std::exchange(o.cur_, nullptr);
    end_ = std::exchange(o.end_, nullptr);
    next_block_ = o.next_block_;
    reserved_ = std::exchange(o.reserved_, 0);
    used_before_ = std::exchange(o.used_before_, 0);
  }

  std::vector<arena_detail::Block> blocks_;
  char* cur_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_block_ = 64 * 1024;
  std::size_t reserved_ = 0;
  std::size_t used_before_ = 0;
};

}  // namespace vornel
