/*
 * Exercises the module graph through its C functions: modules are registered by path, edges are
 * added between the returned ids, and each module's list is read back into a buffer of the caller.
 * Ids must come from the same store and exist before an edge or a query uses them; otherwise the
 * process ends with code 3. The tests check edge order, separation between modules and stores, and
 * behaviour under growth. Sentinel values in the buffers reveal writes past the answer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_graph/module_graph.h"

namespace {

// The path goes over as pointer and length, so no terminator is needed and an empty path is valid.
uint32_t add(GraphStore* g, const std::string& path) {
  return graph_add_module(g, reinterpret_cast<const uint8_t*>(path.data()), path.size());
}

// Reads the list with room for cap ids and checks that nothing beyond the returned count was
// touched. The buffer has one slot more than the callee is told about, so an overrun by one lands
// on a sentinel, even with cap 0.
std::vector<uint32_t> deps(GraphStore* g, uint32_t id, uint64_t cap = 256) {
  std::vector<uint32_t> out(cap + 1, 0xdeadbeef);
  uint64_t n = graph_get_dependencies(g, id, out.data(), cap);
  EXPECT_LE(n, cap);
  for (uint64_t i = n; i < out.size(); ++i) EXPECT_EQ(out[i], 0xdeadbeefu) << "written past the answer at " << i;
  out.resize(n);
  return out;
}

// Owns one graph and destroys it at the end of the scope, also when a failed ASSERT leaves the
// test early.
struct Store {
  GraphStore* g = graph_create();
  ~Store() { graph_destroy(g); }
};

TEST(GraphStore, IdsAreDenseInRegistrationOrderAndPathsAreNotMerged) {
  Store s;
  EXPECT_EQ(add(s.g, "src/a.ts"), 0u);
  EXPECT_EQ(add(s.g, "src/b.ts"), 1u);
  // The same path again gets a new id; callers that want one id per path have to keep their own
  // map.
  EXPECT_EQ(add(s.g, "src/a.ts"), 2u);
  EXPECT_EQ(add(s.g, ""), 3u);
  Store other;
  EXPECT_EQ(add(other.g, "x.js"), 0u);
}

TEST(GraphStore, EachModuleAnswersItsOwnEdgesInOrder) {
  Store s;
  uint32_t a = add(s.g, "a"), b = add(s.g, "b"), x = add(s.g, "x"), y = add(s.g, "y"), z = add(s.g, "z");
  graph_add_dependency(s.g, a, x);
  graph_add_dependency(s.g, b, y);
  graph_add_dependency(s.g, a, z);
  EXPECT_EQ(deps(s.g, a), (std::vector<uint32_t>{x, z}));
  EXPECT_EQ(deps(s.g, b), (std::vector<uint32_t>{y}));
  // An edge is stored on its source only, so x, which is just a target, has no list.
  EXPECT_TRUE(deps(s.g, x).empty());
}

TEST(GraphStore, DuplicateAndSelfEdgesAreKept) {
  Store s;
  uint32_t a = add(s.g, "a"), b = add(s.g, "b");
  graph_add_dependency(s.g, a, b);
  graph_add_dependency(s.g, a, a);
  graph_add_dependency(s.g, a, b);
  EXPECT_EQ(deps(s.g, a), (std::vector<uint32_t>{b, a, b}));
}

TEST(GraphStore, CapacityLimitsTheAnswerAndZeroWritesNothing) {
  Store s;
  uint32_t hub = add(s.g, "hub.js");
  std::vector<uint32_t> expected;
  // The hub is id 0 and module i gets id i + 1, so the expected list is 1 to 300 in order.
  for (int i = 0; i < 300; ++i) {
    uint32_t m = add(s.g, "m" + std::to_string(i) + ".js");
    // Interleave edges of another module to check the lists stay apart.
    graph_add_dependency(s.g, m, hub);
    graph_add_dependency(s.g, hub, m);
    expected.push_back(m);
  }
  // A short buffer gets the first 256 edges, and the count returned is what was written, not the
  // full 300.
  auto first = deps(s.g, hub, 256);
  ASSERT_EQ(first.size(), 256u);
  EXPECT_EQ(first, std::vector<uint32_t>(expected.begin(), expected.begin() + 256));
  EXPECT_EQ(deps(s.g, hub, 1000), expected);
  EXPECT_TRUE(deps(s.g, hub, 0).empty());
  uint32_t untouched = 7;
  // Calls directly with capacity 0, where even the first slot must stay as it was.
  EXPECT_EQ(graph_get_dependencies(s.g, hub, &untouched, 0), 0u);
  EXPECT_EQ(untouched, 7u);
  EXPECT_EQ(deps(s.g, expected[299]), (std::vector<uint32_t>{hub}));
}

TEST(GraphStore, ManyModulesAndLongPathsSurviveGrowth) {
  Store s;
  std::string longpath(100000, 'p');
  // Every thousandth path is 100000 bytes long, so large and small entries mix while ids must stay
  // dense.
  for (uint32_t i = 0; i < 20000; ++i) ASSERT_EQ(add(s.g, i % 1000 == 0 ? longpath : "f" + std::to_string(i)), i);
  for (uint32_t i = 1; i < 20000; ++i) graph_add_dependency(s.g, i - 1, i);
  // Samples the first edge, both sides of a long path, and the last module that has an edge.
  for (uint32_t i : {0u, 999u, 1000u, 19998u}) EXPECT_EQ(deps(s.g, i), (std::vector<uint32_t>{i + 1}));
}

// The arena grows by chunks: lists that outgrow several chunks, one list
// larger than any chunk before it, and stores growing side by side (each in
// its own arena) keep their own answers.
TEST(GraphStore, ListsAcrossChunksAndStoresSideBySideKeepTheirAnswers) {
  Store a, b;
  const uint32_t hub_a = add(a.g, "hub.js"), hub_b = add(b.g, "hub.js");
  constexpr uint32_t kModules = 40000;
  // Store a grows one list to 40000 entries while store b gets 40000 short lists of two, so both
  // shapes grow in turn.
  for (uint32_t i = 1; i <= kModules; ++i) {
    ASSERT_EQ(add(a.g, "a/" + std::to_string(i) + ".js"), i);
    ASSERT_EQ(add(b.g, "b/" + std::to_string(i) + ".ts"), i);
    graph_add_dependency(a.g, hub_a, i);
    graph_add_dependency(b.g, i, hub_b);
    graph_add_dependency(b.g, i, i);
  }
  // About 12 MiB of edges on one list, past any chunk the arena has made so far.
  constexpr uint32_t kLong = 3'000'000;
  const uint32_t last = add(a.g, "last.js");
  for (uint32_t k = 0; k < kLong; ++k) graph_add_dependency(a.g, last, k % kModules);
  std::vector<uint32_t> all(kLong + 1, 0xdeadbeef);
  // The capacity is one above the expected count, so a surplus edge would show in the result and
  // not be cut off.
  ASSERT_EQ(graph_get_dependencies(a.g, last, all.data(), all.size()), kLong);
  for (uint32_t k = 0; k < kLong; k += 99991) EXPECT_EQ(all[k], k % kModules) << k;
  // The sampling above can step over the end, so the last entry is checked by itself: 2999999 %
  // 40000 = 39999.
  EXPECT_EQ(all[kLong - 1], (kLong - 1) % kModules);
  EXPECT_EQ(all[kLong], 0xdeadbeefu);

  std::vector<uint32_t> hub(kModules + 1, 0xdeadbeef);
  ASSERT_EQ(graph_get_dependencies(a.g, hub_a, hub.data(), hub.size()), kModules);
  for (uint32_t i = 0; i < kModules; ++i) ASSERT_EQ(hub[i], i + 1);
  for (uint32_t i : {1u, 777u, kModules}) {
    EXPECT_EQ(deps(b.g, i), (std::vector<uint32_t>{hub_b, i}));
    EXPECT_TRUE(deps(a.g, i).empty());
  }
  EXPECT_TRUE(deps(b.g, hub_b).empty());
}

using GraphDeathTest = ::testing::Test;

TEST(GraphDeathTest, UnknownIdsEndTheProcessWithCode3) {
  // This style runs the test binary again for each death test instead of continuing in a forked
  // copy, which is needed when threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto query = [] {
    GraphStore* g = graph_create();
    add(g, "a");
    add(g, "b");
    uint32_t buf[4];
    graph_get_dependencies(g, 2, buf, 4);
  };
  // Two modules have ids 0 and 1, so 2 is the first invalid id. The thread number varies and is
  // matched by a pattern.
  EXPECT_EXIT(query(), ::testing::ExitedWithCode(3), "thread [0-9]+ panic: index out of bounds: index 2, len 2");
  auto edge_from = [] {
    GraphStore* g = graph_create();
    add(g, "a");
    graph_add_dependency(g, 1, 0);
  };
  EXPECT_EXIT(edge_from(), ::testing::ExitedWithCode(3), "index out of bounds: index 1, len 1");
  auto edge_to = [] {
    GraphStore* g = graph_create();
    graph_add_dependency(g, 0, 5);
  };
  // Both ids are invalid here, and the message names 0 and not 5: the source is checked before the
  // target.
  EXPECT_EXIT(edge_to(), ::testing::ExitedWithCode(3), "index out of bounds: index 0, len 0");
  auto empty_store = [] {
    GraphStore* g = graph_create();
    add(g, "a");
    graph_add_dependency(g, 0, 9);
  };
  // Source 0 exists, so the check goes on to the target and reports 9.
  EXPECT_EXIT(empty_store(), ::testing::ExitedWithCode(3), "index out of bounds: index 9, len 1");
}

TEST(GraphDeathTest, CapacityPast32BitsEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto query = [] {
    GraphStore* g = graph_create();
    add(g, "a");
    uint32_t buf[1];
    // 2^32 is the smallest capacity that does not fit in 32 bits.
    graph_get_dependencies(g, 0, buf, uint64_t{1} << 32);
  };
  EXPECT_EXIT(query(), ::testing::ExitedWithCode(3), "panic: integer does not fit in destination type");
  auto path = [] {
    GraphStore* g = graph_create();
    // Only one character stands behind this length, so the check has to come before the path is
    // read.
    graph_add_module(g, reinterpret_cast<const uint8_t*>("x"), uint64_t{1} << 32);
  };
  EXPECT_EXIT(path(), ::testing::ExitedWithCode(3), "panic: integer does not fit in destination type");
}

}  // namespace
