/*
 * Runs the chunk optimizer over tiny hand-made graphs and checks which chunk each module lands in,
 * and in what order. Each test fills a fixture's path and dependency tables, wraps them in the
 * callbacks the optimizer reads through, and compares the returned chunks. Modules are plain
 * numbers, so no files are read or parsed.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/optimizer.hpp"

using namespace vornel::engine;

namespace {

// A small in-memory module table and edge list.
struct Fixture {
  std::map<ModuleId, std::string> paths;
  std::map<ModuleId, std::vector<ModuleId>> deps;

  // Both callbacks capture this and the path view points into the map, so the fixture must outlive
  // the graph and its paths must stay unchanged while a view is in use.
  ChunkGraph graph() const {
    return ChunkGraph{
        [this](ModuleId m) -> std::optional<std::string_view> {
          auto it = paths.find(m);
          if (it == paths.end()) return std::nullopt;
          return std::string_view(it->second);
        },
        [this](ModuleId m, std::span<ModuleId, 256> out) -> std::size_t {
          auto it = deps.find(m);
          if (it == deps.end()) return 0;
          for (std::size_t i = 0; i < it->second.size() && i < 256; ++i) out[i] = it->second[i];
          // Returns the full count even when only 256 slots were filled, so a caller must cap it
          // before reading the buffer.
          return it->second.size();
        }};
  }
};

// The pointer refers into the given vector and is null when no chunk has the name.
const Chunk* find(const std::vector<Chunk>& chunks, std::string_view name) {
  for (const auto& c : chunks)
    if (c.name == name) return &c;
  return nullptr;
}

TEST(Optimizer, EmptyEntries) {
  Fixture f;
  EXPECT_TRUE(optimize_chunks({}, f.graph(), {}).empty());
}

TEST(Optimizer, EntryVendorAndSharedChunks) {
  Fixture f;
  // 0 and 1 are entries; 2 is reached by both; 3 only by 0; 4 is a package.
  f.paths = {{0, "/p/src/a.ts"}, {1, "/p/src/b.ts"}, {2, "/p/src/util.ts"}, {3, "/p/src/only-a.ts"},
             {4, "/p/node_modules/react/index.js"}, {5, "/p/src/deep.ts"}};
  f.deps = {{0, {2, 3, 4}}, {1, {2}}, {3, {5}}};
  std::vector<ModuleId> entries{0, 1};
  auto chunks = optimize_chunks(entries, f.graph(), {});
  ASSERT_EQ(chunks.size(), 4u);
  // 5 is reached only through 3, which only entry 0 imports, so both join entry-0.
  EXPECT_EQ(chunks[0], (Chunk{"entry-0", {0, 3, 5}, ChunkKind::Entry}));
  EXPECT_EQ(chunks[1], (Chunk{"entry-1", {1}, ChunkKind::Entry}));
  EXPECT_EQ(chunks[2], (Chunk{"vendor", {4}, ChunkKind::Vendor}));
  EXPECT_EQ(chunks[3], (Chunk{"shared", {2}, ChunkKind::Shared}));
}

TEST(Optimizer, EntryImportedByAnotherEntryAndCycles) {
  Fixture f;
  f.paths = {{0, "a"}, {1, "b"}, {2, "c"}};
  // 0 and 1 import each other and 2 imports itself, so the walk must not revisit modules. Entry 1
  // keeps its own chunk although 0 imports it.
  f.deps = {{0, {1, 2}}, {1, {2, 0}}, {2, {2}}};
  std::vector<ModuleId> entries{0, 1};
  auto chunks = optimize_chunks(entries, f.graph(), {});
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].modules, std::vector<ModuleId>{0});
  EXPECT_EQ(chunks[1].modules, std::vector<ModuleId>{1});
  EXPECT_EQ(chunks[2], (Chunk{"shared", {2}, ChunkKind::Shared}));
}

TEST(Optimizer, OnlyTheFirst256DependenciesAreFollowed) {
  Fixture f;
  f.paths[0] = "entry";
  for (ModuleId i = 1; i <= 300; ++i) {
    f.deps[0].push_back(i);
    f.paths[i] = "m" + std::to_string(i);
  }
  std::vector<ModuleId> entries{0};
  auto chunks = optimize_chunks(entries, f.graph(), {});
  ASSERT_EQ(chunks.size(), 1u);
  // The entry plus the first 256 of its 300 dependencies; modules 257 to 300 land in no chunk.
  EXPECT_EQ(chunks[0].modules.size(), 257u);
}

TEST(Optimizer, ManualChunks) {
  Fixture f;
  f.paths = {{0, "/p/src/main.ts"}, {1, "/p/src/chart/a.ts"}, {2, "/p/src/chart/b.ts"}, {3, "/p/src/x.ts"}};
  f.deps = {{0, {1, 2, 3}}};
  std::vector<ModuleId> entries{0};
  ChunkSettings s;
  // Patterns match inside the path: "chart/" takes 1 and 2, "main" takes the entry itself, and a
  // chunk that matches nothing is not emitted.
  s.manual_chunks = {{"charts", {"chart/"}}, {"none", {"nothing-matches"}}, {"all", {"main"}}};
  auto chunks = optimize_chunks(entries, f.graph(), s);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].name, "entry-0");
  EXPECT_EQ(chunks[0].modules, std::vector<ModuleId>{3}) << "the entry moved out, the chunk keeps its name";
  const Chunk* charts = find(chunks, "charts");
  ASSERT_NE(charts, nullptr);
  EXPECT_EQ(charts->modules, (std::vector<ModuleId>{2, 1})) << "first-reached order";
  EXPECT_EQ(find(chunks, "none"), nullptr);
  EXPECT_EQ(find(chunks, "all")->modules, std::vector<ModuleId>{0});
}

TEST(Optimizer, SameEntryTwice) {
  Fixture f;
  f.paths = {{0, "a"}};
  std::vector<ModuleId> entries{0, 0};
  auto chunks = optimize_chunks(entries, f.graph(), {});
  ASSERT_EQ(chunks.size(), 2u);
  // The number in the name is the position in the entry list, not the module id, which is 0 both
  // times.
  EXPECT_EQ(chunks[1].name, "entry-1");
}

}  // namespace
