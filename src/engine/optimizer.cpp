/*
 * Divides the modules reachable from the entries into chunks. A first walk numbers the modules and
 * copies their edges into flat arrays, so the later passes work on dense numbers and ask the graph
 * for paths only. The parallel passes write to slots of their own index, and the lists are
 * gathered serially in first-reached order, which keeps the result independent of thread timing.
 * Manual chunks are formed after the entry, vendor and shared ones, because they take their
 * modules out of whatever was built before them.
 */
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

// The count is clamped to the buffer, so a callback that reports 300 edges yields 256 here and a
// loop up to the result stays within `buf`.
std::size_t deps_of(const ChunkGraph& g, ModuleId m, std::array<ModuleId, 256>& buf) {
  std::size_t n = g.dependencies(m, std::span<ModuleId, 256>(buf));
  return std::min<std::size_t>(n, 256);
}

// A module without a path record matches no needle, so it can become neither vendor nor part of a
// manual chunk.
bool path_contains(const ChunkGraph& g, ModuleId m, std::string_view needle) {
  auto p = g.path(m);
  return p && p->find(needle) != std::string_view::npos;
}

// The reachable part of the graph with each module's dependencies read
// once, modules numbered in first-reached order.
struct Reached {
  std::vector<ModuleId> modules;         // first-reached order
  std::vector<std::uint32_t> first;      // modules[i]'s dependencies are deps[first[i] .. first[i + 1])
  std::vector<std::uint32_t> deps;       // as numbers into `modules`, in edge order
  std::unordered_map<ModuleId, std::uint32_t> number;

  // Depth-first walk from `start`, last-pushed first; `visit` sees each module once.
  template <typename Visit>
  void walk(std::uint32_t start, Visit&& visit) const {
    // The marks belong to the call, so several threads can walk the same Reached at once.
    std::vector<char> seen(modules.size(), 0);
    std::vector<std::uint32_t> stack{start};
    while (!stack.empty()) {
      std::uint32_t v = stack.back();
      stack.pop_back();
      // A module is pushed once per edge that leads to it, so it may wait on the stack several
      // times; the mark is tested when it is popped.
      if (seen[v]) continue;
      seen[v] = 1;
      visit(v);
      for (std::uint32_t k = first[v]; k < first[v + 1]; ++k) stack.push_back(deps[k]);
    }
  }
};

Reached reach_from(std::span<const ModuleId> entries, const ChunkGraph& graph) {
  Reached r;
  std::vector<ModuleId> raw;  // dependencies as ids, numbered once all are known
  std::vector<ModuleId> stack(entries.begin(), entries.end());
  std::array<ModuleId, 256> buf;
  while (!stack.empty()) {
    ModuleId v = stack.back();
    stack.pop_back();
    // The map doubles as the visited set. The number given here must be the index that the
    // push_back below fills, so the two belong together.
    if (!r.number.try_emplace(v, static_cast<std::uint32_t>(r.modules.size())).second) continue;
    r.modules.push_back(v);
    r.first.push_back(static_cast<std::uint32_t>(raw.size()));
    std::size_t n = deps_of(graph, v, buf);
    for (std::size_t i = 0; i < n; ++i) {
      // The edge is recorded even when its target is known already; only the push onto the stack
      // is skipped.
      raw.push_back(buf[i]);
      if (!r.number.contains(buf[i])) stack.push_back(buf[i]);
    }
  }
  // The closing bound lets first[i + 1] work for the last module too. Two modules with two and
  // zero dependencies give first = {0, 2, 2}.
  r.first.push_back(static_cast<std::uint32_t>(raw.size()));
  r.deps.resize(raw.size());
  for (std::size_t k = 0; k < raw.size(); ++k) r.deps[k] = r.number.at(raw[k]);
  return r;
}

}  // namespace

std::vector<Chunk> optimize_chunks(std::span<const ModuleId> entries, const ChunkGraph& graph,
                                   const ChunkSettings& settings) {
  // 1. Reachable set, kept in first-reached order so the output is stable.
  const Reached graph_part = reach_from(entries, graph);
  const std::vector<ModuleId>& reachable = graph_part.modules;
  const std::size_t n = reachable.size();
  auto number_of = [&](ModuleId id) { return graph_part.number.at(id); };

  // 2. How many entries reach each module (an entry given twice counts once).
  std::vector<std::uint32_t> distinct;
  for (ModuleId e : entries)
    if (std::find(distinct.begin(), distinct.end(), number_of(e)) == distinct.end()) distinct.push_back(number_of(e));
  std::vector<std::vector<char>> reached_by(distinct.size());
  tbb::parallel_for(std::size_t(0), distinct.size(), [&](std::size_t i) {
    reached_by[i].assign(n, 0);
    graph_part.walk(distinct[i], [&](std::uint32_t v) { reached_by[i][v] = 1; });
  });
  std::vector<std::uint32_t> reach_count(n, 0);
  for (const auto& r : reached_by)
    for (std::size_t v = 0; v < n; ++v) reach_count[v] += r[v];

  // 3. Entry set.
  std::vector<char> is_entry(n, 0);
  for (ModuleId e : entries) is_entry[number_of(e)] = 1;

  // 4. Vendor and shared lists, in reachable order.
  std::vector<std::uint8_t> role(n, 0);  // 1 vendor, 2 shared
  tbb::parallel_for(std::size_t(0), n, [&](std::size_t i) {
    if (is_entry[i]) return;
    if (path_contains(graph, reachable[i], "node_modules")) {
      role[i] = 1;
    } else if (reach_count[i] >= 2) {
      role[i] = 2;
    }
  });
  std::vector<ModuleId> vendor, shared;
  // Starting from the entries keeps an entry that another entry imports out of that other entry's
  // chunk.
  std::vector<char> excluded(is_entry);
  for (std::size_t i = 0; i < n; ++i) {
    if (role[i] == 1) vendor.push_back(reachable[i]);
    if (role[i] == 2) shared.push_back(reachable[i]);
    if (role[i] != 0) excluded[i] = 1;
  }

  // 5. Entry chunks, in entry order.
  std::vector<Chunk> chunks(entries.size());
  tbb::parallel_for(std::size_t(0), entries.size(), [&](std::size_t i) {
    ModuleId e = entries[i];
    const std::uint32_t start = number_of(e);
    Chunk c{fmt::format("entry-{}", i), {e}, ChunkKind::Entry};
    // The walk also passes through excluded modules, so an application module reached only by way
    // of a vendor module still lands in the entry chunk.
    graph_part.walk(start, [&](std::uint32_t v) {
      if (v != start && !excluded[v]) c.modules.push_back(reachable[v]);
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
    // A matched module leaves the chunk that held it, an earlier manual chunk included, so the
    // last matching setting wins. A chunk emptied this way stays in the list.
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
