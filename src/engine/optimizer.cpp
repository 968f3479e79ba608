#include "engine/optimizer.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/log.hpp"

namespace vornel::engine {

namespace {

constexpr std::string_view kTarget = "vidodozere_optimizer";

std::size_t deps_of(const ChunkGraph& g, ModuleId m, std::array<ModuleId, 256>& buf) {
  std::size_t n = g.dependencies(m, std::span<ModuleId, 256>(buf));
  return std::min<std::size_t>(n, 256);
}

bool path_contains(const ChunkGraph& g, ModuleId m, std::string_view needle) {
  auto p = g.path(m);
  return p && p->find(needle) != std::string_view::npos;
}

// Depth-first walk from `start`, last-pushed first; `visit` sees each module once.
template <typename Visit>
void walk(const ChunkGraph& g, ModuleId start, Visit&& visit) {
  std::unordered_set<ModuleId> seen;
  std::vector<ModuleId> stack{start};
  std::array<ModuleId, 256> buf;
  while (!stack.empty()) {
    ModuleId v = stack.back();
    stack.pop_back();
    if (!seen.insert(v).second) continue;
    visit(v);
    std::size_t n = deps_of(g, v, buf);
    for (std::size_t i = 0; i < n; ++i) stack.push_back(buf[i]);
  }
}

}  // namespace

std::vector<Chunk> optimize_chunks(std::span<const ModuleId> entries, const ChunkGraph& graph,
                                   const ChunkSettings& settings) {
  // 1. Reachable set, kept in first-reached order so the output is stable.
  std::vector<ModuleId> reachable;
  {
    std::unordered_set<ModuleId> in_set;
    std::vector<ModuleId> stack(entries.begin(), entries.end());
    std::array<ModuleId, 256> buf;
    while (!stack.empty()) {
      ModuleId v = stack.back();
      stack.pop_back();
      if (!in_set.insert(v).second) continue;
      reachable.push_back(v);
      std::size_t n = deps_of(graph, v, buf);
      for (std::size_t i = 0; i < n; ++i)
        if (!in_set.contains(buf[i])) stack.push_back(buf[i]);
    }
  }

  // 2. Reach map: module → the entries whose walk reaches it.
  std::unordered_map<ModuleId, std::unordered_set<ModuleId>> reach;
  std::mutex reach_mu;
  tbb::parallel_for(std::size_t(0), entries.size(), [&](std::size_t i) {
    ModuleId e = entries[i];
    std::vector<ModuleId> reached;
    walk(graph, e, [&](ModuleId v) { reached.push_back(v); });
    std::lock_guard lock(reach_mu);
    for (ModuleId v : reached) reach[v].insert(e);
  });

  // 3. Entry set.
  std::unordered_set<ModuleId> entry_set(entries.begin(), entries.end());

  // 4. Vendor and shared lists, in reachable order.
  std::vector<std::uint8_t> role(reachable.size(), 0);  // 1 vendor, 2 shared
  tbb::parallel_for(std::size_t(0), reachable.size(), [&](std::size_t i) {
    ModuleId m = reachable[i];
    if (entry_set.contains(m)) return;
    if (path_contains(graph, m, "node_modules")) {
      role[i] = 1;
    } else if (auto it = reach.find(m); it != reach.end() && it->second.size() >= 2) {
      role[i] = 2;
    }
  });
  std::vector<ModuleId> vendor, shared;
  std::unordered_set<ModuleId> excluded(entry_set);
  for (std::size_t i = 0; i < reachable.size(); ++i) {
    if (role[i] == 1) vendor.push_back(reachable[i]);
    if (role[i] == 2) shared.push_back(reachable[i]);
    if (role[i] != 0) excluded.insert(reachable[i]);
  }

  // 5. Entry chunks, in entry order.
  std::vector<Chunk> chunks(entries.size());
  tbb::parallel_for(std::size_t(0), entries.size(), [&](std::size_t i) {
    ModuleId e = entries[i];
    Chunk c{fmt::format("entry-{}", i), {e}, ChunkKind::Entry};
    walk(graph, e, [&](ModuleId v) {
      if (v != e && !excluded.contains(v)) c.modules.push_back(v);
    });
    chunks[i] = std::move(c);
  });

  // 6. Vendor, then shared.
  if (!vendor.empty()) chunks.push_back({"vendor", std::move(vendor), ChunkKind::Vendor});
  if (!shared.empty()) chunks.push_back({"shared", std::move(shared), ChunkKind::Shared});

  // 7. Manual chunks.
  for (const auto& [name, patterns] : settings.manual_chunks) {
    std::vector<ModuleId> matched;
    for (ModuleId m : reachable) {
      for (const auto& p : patterns) {
        if (path_contains(graph, m, p)) {
          matched.push_back(m);
          break;
        }
      }
    }
    if (matched.empty()) continue;
    std::unordered_set<ModuleId> moved(matched.begin(), matched.end());
    for (auto& c : chunks) std::erase_if(c.modules, [&](ModuleId m) { return moved.contains(m); });
    log::info(kTarget, "Manual chunk '{}': {} modules", name, matched.size());
    chunks.push_back({name, std::move(matched), ChunkKind::Shared});
  }

  // Inlining of async chunks into the entry chunks.
  if (settings.inline_dynamic_imports) {
    std::vector<std::vector<ModuleId>> async_lists;
    for (const auto& c : chunks)
      if (c.kind == ChunkKind::Async) async_lists.push_back(c.modules);
    if (!async_lists.empty()) {
      for (const auto& list : async_lists) {
        for (auto& c : chunks) {
          if (c.kind != ChunkKind::Entry) continue;
          for (ModuleId m : list)
            if (std::find(c.modules.begin(), c.modules.end(), m) == c.modules.end()) c.modules.push_back(m);
        }
      }
      std::erase_if(chunks, [](const Chunk& c) { return c.kind == ChunkKind::Async; });
      log::info(kTarget, "Inlined dynamic imports: merged {} async chunks into entry chunks", async_lists.size());
    }
  }
  return chunks;
}

}  // namespace vornel::engine
