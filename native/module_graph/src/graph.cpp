// The graph half of the library: dense module ids, per-module dependency and
// importer lists, all memory in one page arena released at graph_destroy.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "module_graph/module_graph.h"
#include "panic.hpp"

namespace module_graph {
namespace {

constexpr uint64_t kU32Limit = uint64_t{1} << 32;

// Chunks up to this size are faulted in whole when mapped: one call instead of
// a fault per page as the arrays grow into them. Chunks double from 64 KiB and
// take every block that fits, so little of what is faulted in stays unused.
constexpr size_t kPopulateLimit = size_t{4} << 20;

void* map_pages(size_t size) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_POPULATE
  if (size <= kPopulateLimit) flags |= MAP_POPULATE;
#endif
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Where the system backs memory with huge pages on request, chunks are whole
// huge pages on a huge-page boundary and are faulted in as they are reached:
// the first touch of each 2 MiB costs about what a few small pages cost, so
// the arrays of a graph of thousands of modules no longer fault in (or copy
// into) hundreds of small pages on the thread that registers the modules.
constexpr size_t kHugePage = size_t{2} << 20;

bool huge_pages_on_request() {
#if defined(MADV_HUGEPAGE)
  static const bool on = [] {
    // "[never]" is the one setting under which advice brings no huge page.
    FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "re");
    if (f == nullptr) return false;
    char line[128] = {0};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    return read && std::strstr(line, "[never]") == nullptr;
  }();
  return on;
#else
  return false;
#endif
}

// A chunk of at least `size` bytes: huge-page sized and aligned where that is
// on offer (see huge_pages_on_request), else as map_pages maps it. `size` is
// set to what was mapped.
void* map_chunk(size_t& size) {
#if defined(MADV_HUGEPAGE)
  if (huge_pages_on_request() && size <= SIZE_MAX - 2 * kHugePage) {
    const size_t whole = (size + kHugePage - 1) & ~(kHugePage - 1);
    const size_t span = whole + kHugePage;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t)(kHugePage - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    const uintptr_t end = aligned + whole;
    if (start + span > end) ::munmap(reinterpret_cast<void*>(end), start + span - end);
    void* p = reinterpret_cast<void*>(aligned);
    (void)::madvise(p, whole, MADV_HUGEPAGE);
    size = whole;
    return p;
  }
#endif
  return map_pages(size);
}

// A bump arena over the page allocator. Chunks are chained through a header at
// their start and unmapped together.
class PageArena {
 public:
  // Null when the operating system has no memory left.
  void* allocate(size_t size, size_t align) {
    uintptr_t p = (cur_ + (align - 1)) & ~(uintptr_t)(align - 1);
    if (head_ == nullptr || p + size > end_ || p + size < p) {
      if (!grow(size + align)) return nullptr;
      p = (cur_ + (align - 1)) & ~(uintptr_t)(align - 1);
    }
    cur_ = p + size;
    return reinterpret_cast<void*>(p);
  }

  void release() {
    Chunk* c = head_;
    while (c != nullptr) {
      Chunk* prev = c->prev;
      ::munmap(c, c->size);
      c = prev;
    }
    head_ = nullptr;
    cur_ = end_ = 0;
  }

 private:
  struct Chunk {
    Chunk* prev;
    size_t size;
  };
  bool grow(size_t at_least) {
    size_t want = at_least + sizeof(Chunk);
    if (want < at_least) return false;
    size_t size = next_ > want ? next_ : want;
    size = (size + 4095) & ~size_t{4095};
    auto* c = static_cast<Chunk*>(map_chunk(size));
    if (c == nullptr) return false;
    c->prev = head_;
    c->size = size;
    head_ = c;
    cur_ = reinterpret_cast<uintptr_t>(c) + sizeof(Chunk);
    end_ = reinterpret_cast<uintptr_t>(c) + size;
    // Doubling from what was mapped (a chunk may come out larger than asked).
    if (next_ < size) next_ = size;
    if (next_ < (size_t{64} << 20)) next_ *= 2;
    return true;
  }
  Chunk* head_ = nullptr;
  uintptr_t cur_ = 0;
  uintptr_t end_ = 0;
  size_t next_ = 64 * 1024;
};

struct GraphNode {
  uint32_t id;
  uint32_t path_start;
  uint32_t path_len;
  uint32_t deps_count;
  uint32_t importers_count;
  GraphModuleKind kind;
};

// The node plus where its edge lists live in the arena.
struct ModuleSlot {
  GraphNode node;
  uint32_t* deps;
  uint32_t* importers;
  uint64_t deps_cap;
  uint64_t importers_cap;
};

bool ends_with(const uint8_t* p, uint64_t n, const char* suffix) {
  size_t s = std::strlen(suffix);
  return n >= s && std::memcmp(p + n - s, suffix, s) == 0;
}

GraphModuleKind kind_of(const uint8_t* p, uint64_t n) {
  if (ends_with(p, n, ".tsx")) return GRAPH_KIND_TSX;
  if (ends_with(p, n, ".ts")) return GRAPH_KIND_TS;
  if (ends_with(p, n, ".jsx")) return GRAPH_KIND_JSX;
  if (ends_with(p, n, ".mjs") || ends_with(p, n, ".js") || ends_with(p, n, ".cjs")) return GRAPH_KIND_JS;
  if (ends_with(p, n, ".css")) return GRAPH_KIND_CSS;
  if (ends_with(p, n, ".json")) return GRAPH_KIND_JSON;
  if (ends_with(p, n, ".wasm")) return GRAPH_KIND_WASM;
  return GRAPH_KIND_OTHER;
}

}  // namespace
}  // namespace module_graph

using module_graph::ModuleSlot;
using module_graph::panic;

struct GraphStore {
  module_graph::PageArena arena;
  ModuleSlot* modules = nullptr;
  uint64_t module_count = 0;
  uint64_t module_cap = 0;
  uint8_t* path_bytes = nullptr;
  uint64_t path_len = 0;
  uint64_t path_cap = 0;

  // Grows an arena array of `elem` bytes per entry to hold at least `need`
  // entries; the old block stays in the arena until destroy.
  bool reserve(void** data, uint64_t* cap, uint64_t used, uint64_t need, size_t elem, size_t align, uint64_t first) {
    if (need <= *cap) return true;
    uint64_t next = *cap ? *cap * 2 : first;
    if (next < need) next = need;
    if (next > SIZE_MAX / elem) return false;
    void* fresh = arena.allocate(static_cast<size_t>(next * elem), align);
    if (fresh == nullptr) return false;
    if (used) std::memcpy(fresh, *data, static_cast<size_t>(used * elem));
    *data = fresh;
    *cap = next;
    return true;
  }

  ModuleSlot& slot(uint32_t id) {
    if (id >= module_count) module_graph::panic_index(id, module_count);
    return modules[id];
  }
  const ModuleSlot& slot(uint32_t id) const {
    if (id >= module_count) module_graph::panic_index(id, module_count);
    return modules[id];
  }
};

namespace {

void append_edge(GraphStore* s, uint32_t** list, uint64_t* cap, uint32_t* count, uint32_t value) {
  if (*count == UINT32_MAX) panic("integer overflow");
  void* data = *list;
  if (!s->reserve(&data, cap, *count, uint64_t{*count} + 1, sizeof(uint32_t), alignof(uint32_t), 4))
    panic("failed to add dependency");
  *list = static_cast<uint32_t*>(data);
  (*list)[*count] = value;
  ++*count;
}

}  // namespace

extern "C" {

GraphStore* graph_create(void) {
  void* mem = module_graph::map_pages(sizeof(GraphStore));
  if (mem == nullptr) panic("failed to allocate graph");
  return new (mem) GraphStore();
}

uint32_t graph_add_module(GraphStore* s, const uint8_t* path, uint64_t path_len) {
  using module_graph::kU32Limit;
  if (s->module_count >= kU32Limit) panic("integer does not fit in destination type");
  if (s->path_len >= kU32Limit) panic("integer does not fit in destination type");
  if (path_len >= kU32Limit) panic("integer does not fit in destination type");
  uint32_t id = static_cast<uint32_t>(s->module_count);
  uint32_t start = static_cast<uint32_t>(s->path_len);

  void* paths = s->path_bytes;
  if (!s->reserve(&paths, &s->path_cap, s->path_len, s->path_len + path_len, 1, 1, 4096))
    panic("failed to add module");
  s->path_bytes = static_cast<uint8_t*>(paths);
  if (path_len) std::memcpy(s->path_bytes + s->path_len, path, static_cast<size_t>(path_len));
  s->path_len += path_len;

  void* mods = s->modules;
  if (!s->reserve(&mods, &s->module_cap, s->module_count, s->module_count + 1, sizeof(ModuleSlot),
                  alignof(ModuleSlot), 64))
    panic("failed to add module");
  s->modules = static_cast<ModuleSlot*>(mods);
  ModuleSlot& m = s->modules[s->module_count];
  m.node = {id, start, static_cast<uint32_t>(path_len), 0, 0,
            module_graph::kind_of(path_len ? path : reinterpret_cast<const uint8_t*>(""), path_len)};
  m.deps = m.importers = nullptr;
  m.deps_cap = m.importers_cap = 0;
  ++s->module_count;
  return id;
}

void graph_add_dependency(GraphStore* s, uint32_t from, uint32_t to) {
  ModuleSlot& f = s->slot(from);
  append_edge(s, &f.deps, &f.deps_cap, &f.node.deps_count, to);
  ModuleSlot& t = s->slot(to);
  append_edge(s, &t.importers, &t.importers_cap, &t.node.importers_count, from);
}

uint64_t graph_get_dependencies(const GraphStore* s, uint32_t id, uint32_t* out, uint64_t capacity) {
  const ModuleSlot& m = s->slot(id);
  if (capacity >= module_graph::kU32Limit) panic("integer does not fit in destination type");
  uint64_t n = m.node.deps_count < capacity ? m.node.deps_count : capacity;
  if (n) std::memcpy(out, m.deps, static_cast<size_t>(n * sizeof(uint32_t)));
  return n;
}

void graph_destroy(GraphStore* s) {
  s->arena.release();
  s->~GraphStore();
  ::munmap(s, sizeof(GraphStore));
}

}  // extern "C"
