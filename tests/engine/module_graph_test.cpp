#include <gtest/gtest.h>

#include <fstream>

#include "engine_support.hpp"
#include "engine/module_graph.hpp"

namespace vornel::engine {
namespace {

using testing::TempDir;
namespace stdfs = std::filesystem;

TEST(ModuleGraphFile, EmptyGraphIs33Bytes) {
  ModuleGraph g;
  auto bytes = encode_module_graph(g);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::string(33, '\0'));
  g.tree_hash = std::string(40, 'a');
  bytes = encode_module_graph(g);
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 81u);
  EXPECT_EQ((*bytes)[32], 1);
  EXPECT_EQ((*bytes)[33], 40);
}

ModuleGraph sample() {
  ModuleGraph g;
  g.modules[0] = GraphModule{0, "/p/src/index.tsx", "tsx", 0x1122334455667788ull, {1, 2}, {}};
  g.modules[1] = GraphModule{1, "/p/src/a.ts", "ts", 42, {}, {}};
  g.modules[2] = GraphModule{2, "/p/src/style.css", "css", 7, {}, {5}};
  g.entries = {0};
  g.adjacency[1] = {0};
  g.adjacency[2] = {0, 0};
  g.built_at = 1700000000;
  g.tree_hash = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
  return g;
}

TEST(ModuleGraphFile, RoundTripsThroughTheFile) {
  TempDir dir;
  auto path = dir.path() / "cache/deeper/module_graph.bin";
  ModuleGraph g = sample();
  ASSERT_TRUE(save_module_graph(g, path));
  auto back = load_module_graph(path);
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_EQ(*back, g);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(path.parent_path()), stdfs::directory_iterator()), 1);
}

TEST(ModuleGraphFile, AnEmptyFileADirectoryOrNoFileIsAnError) {
  TempDir dir;
  const auto empty = dir.path() / "empty.bin";
  { std::ofstream(empty.string()); }
  const auto folder = dir.path() / "folder.bin";
  stdfs::create_directories(folder);
  for (const auto& path : {empty, folder, dir.path() / "missing.bin"}) EXPECT_FALSE(load_module_graph(path)) << path;
}

TEST(ModuleGraphFile, TruncatedGarbageAndForgedInputFail) {
  auto full = *encode_module_graph(sample());
  for (std::size_t n = 0; n < full.size(); ++n)
    EXPECT_FALSE(decode_module_graph(std::string_view(full).substr(0, n))) << "cut at " << n;
  std::string with_tail = full + "xy";
  EXPECT_TRUE(decode_module_graph(with_tail));

  std::string bad_tag = *encode_module_graph(ModuleGraph{});
  bad_tag[32] = 2;
  EXPECT_FALSE(decode_module_graph(bad_tag));

  // A count of 10^12 modules in 8 bytes: fails when the input runs out.
  std::string forged(8, '\0');
  std::uint64_t n = 1000000000000ull;
  for (int i = 0; i < 8; ++i) forged[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  auto r = decode_module_graph(forged);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("end of file"), std::string::npos);

  // A path that is not UTF-8 in the file.
  ModuleGraph g;
  g.modules[0] = GraphModule{0, "/p/x.js", "js", 1, {}, {}};
  auto bytes = *encode_module_graph(g);
  bytes[8 + 4 + 4 + 8] = static_cast<char>(0xFF);
  EXPECT_FALSE(decode_module_graph(bytes));
}

// The trusted files follow the tree hash; a reader that stops there reads
// the same graph, and a trust section that does not decode is dropped alone.
TEST(ModuleGraphFile, TrustedFilesRoundTripAndACutSectionIsDropped) {
  ModuleGraph g = sample();
  const auto plain = *encode_module_graph(g);
  g.trust_stage = "transform:abc";
  g.resolve_settings = 0xfeedull;
  g.targets = {"/p/src/b.ts", "/p/node_modules/react/index.js"};
  g.probes = {Probe{"/p/src/b.ts", Probe::Kind::file, {}}, Probe{"/p/src/package.json", Probe::Kind::absent, {}},
              Probe{"/p/node_modules/react/package.json", Probe::Kind::read, SourceStamp{40, 5, 6, 7, 8}}};
  g.trusted.push_back(TrustedFile{"/p/src/a.ts", SourceStamp{12, 1700000000123456789, 1700000001000000001, 77, 2049}, 42,
                                  {"./b.ts", "react"}, {0, 1}, {0, 1, 2}});
  g.trusted.push_back(TrustedFile{"/p/src/index.tsx", SourceStamp{0, -5, 3, 1, 1}, 0x1122334455667788ull, {}});
  // Imports whose resolutions were not recorded.
  g.trusted.push_back(TrustedFile{"/p/src/c.ts", SourceStamp{1, 2, 3, 4, 5}, 9, {"./d.ts"}});
  const auto full = *encode_module_graph(g);
  ASSERT_EQ(full.substr(0, plain.size()), plain);
  auto back = decode_module_graph(full);
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_EQ(*back, g);
  EXPECT_TRUE(back->trusted[0].has_targets());
  EXPECT_FALSE(back->trusted[2].has_targets());

  // A probe or a target that is not in its table: the section is dropped, the graph kept.
  for (int which = 0; which < 2; ++which) {
    ModuleGraph bad = g;
    if (which == 0) bad.trusted[0].probes.push_back(3);
    else bad.trusted[0].targets[1] = 2;
    auto dropped = decode_module_graph(*encode_module_graph(bad));
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->modules, g.modules);
    EXPECT_TRUE(dropped->trusted.empty()) << which;
  }
  for (std::size_t n = plain.size() + 1; n < full.size(); ++n) {
    auto cut = decode_module_graph(std::string_view(full).substr(0, n));
    ASSERT_TRUE(cut) << "cut at " << n;
    EXPECT_EQ(cut->modules, g.modules);
    EXPECT_FALSE(cut->trust_stage) << "cut at " << n;
    EXPECT_TRUE(cut->trusted.empty()) << "cut at " << n;
  }
}

std::string le(std::uint64_t v, int bytes = 8) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}
std::string text_bytes(std::string_view s) { return le(s.size()) + std::string(s); }

// What each trusted file's output exports and imports by name is kept with
// it; a file written before that reads as files whose links were not
// recorded, never as files with none.
TEST(ModuleGraphFile, TrustedLinksRoundTripAndOlderFilesReadWithoutThem) {
  ModuleGraph g = sample();
  const auto plain = *encode_module_graph(g);
  g.trust_stage = "transform:abc";
  g.targets = {"/p/src/b.ts"};
  TrustedFile a{"/p/src/a.ts", SourceStamp{12, 1, 2, 3, 4}, 42, {"./b.ts"}, {0}, {}};
  a.links_state = TrustedFile::Links::recorded;
  a.links = ModuleLinks{{"default", "a-b"}, {"./b.ts"}, {{"./b.ts", "greet", 9}, {"./b.ts", "default", 30}}};
  TrustedFile cjs{"/p/node_modules/x/index.js", SourceStamp{1, 1, 1, 1, 1}, 7, {}};
  cjs.links_state = TrustedFile::Links::not_module;
  TrustedFile none{"/p/src/b.ts", SourceStamp{2, 2, 2, 2, 2}, 8, {}};
  g.trusted = {a, cjs, none};
  const auto full = *encode_module_graph(g);
  auto back = decode_module_graph(full);
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_EQ(*back, g);
  // Cut inside the links: the trust section goes, the graph stays.
  for (std::size_t n = plain.size() + 1; n < full.size(); n += 7) {
    auto cut = decode_module_graph(std::string_view(full).substr(0, n));
    ASSERT_TRUE(cut) << n;
    EXPECT_TRUE(cut->trusted.empty()) << n;
  }
  // The trust section as the previous version wrote it.
  std::string older = plain + std::string(1, '\x02') + text_bytes("transform:abc") + le(0) + le(1) +
                      text_bytes("/p/src/b.ts") + le(0) + le(1) + text_bytes("/p/src/a.ts");
  for (std::uint64_t v : {12ull, 1ull, 2ull, 3ull, 4ull, 42ull}) older += le(v);
  older += le(1) + text_bytes("./b.ts") + le(1) + le(0, 4) + le(0);
  auto old = decode_module_graph(older);
  ASSERT_TRUE(old) << old.error().chain();
  ASSERT_EQ(old->trusted.size(), 1u);
  EXPECT_EQ(old->trusted[0].imports, std::vector<std::string>{"./b.ts"});
  EXPECT_EQ(old->trusted[0].targets, std::vector<std::uint32_t>{0});
  EXPECT_EQ(old->trusted[0].links_state, TrustedFile::Links::unrecorded);
  // An unknown state drops the section.
  std::string bad = full;
  bad[bad.size() - 1] = '\x07';  // the last file's state byte
  auto dropped = decode_module_graph(bad);
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(dropped->trusted.empty());
}

// A graph of a real project's size decodes in parts; the parts join in file
// order, and a bad file in any part drops the whole trust section alone.
TEST(ModuleGraphFile, LargeGraphsDecodeTheSameInParts) {
  ModuleGraph g;
  g.trust_stage = "transform:abc";
  g.resolve_settings = 7;
  constexpr std::uint32_t kFiles = 4500;  // several runs of modules, probes and files
  for (std::uint32_t i = 0; i < kFiles; ++i) {
    const std::string path = "/p/src/m" + std::to_string(i) + ".js";
    g.modules[i] = GraphModule{i, path, "js", i * 31ull, {(i + 1) % kFiles}, {}};
    g.adjacency[(i + 1) % kFiles] = {i};
    g.targets.push_back(path);
    g.probes.push_back(Probe{path, i % 2 ? Probe::Kind::file : Probe::Kind::read, i % 2 ? SourceStamp{} : SourceStamp{i, 2, 3, 4, 5}});
    g.trusted.push_back(TrustedFile{path, SourceStamp{i, 1, 2, 3, 4}, i * 31ull, {"./m" + std::to_string((i + 1) % kFiles) + ".js"},
                                    {(i + 1) % kFiles}, {i, (i + 1) % kFiles}});
  }
  g.entries = {0};
  g.built_at = 5;
  auto back = decode_module_graph(*encode_module_graph(g));
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_EQ(*back, g);

  // A trusted file whose path is not UTF-8 is left out, inside a run of
  // them; the others keep their places.
  ModuleGraph odd = g;
  odd.trusted[700].path = "/p/\xff.js";
  auto kept = decode_module_graph(*encode_module_graph(odd));
  ASSERT_TRUE(kept) << kept.error().chain();
  std::vector<TrustedFile> expected = g.trusted;
  expected.erase(expected.begin() + 700);
  EXPECT_EQ(kept->trusted, expected);
  EXPECT_EQ(kept->modules, g.modules);

  for (std::uint32_t at : {0u, 600u, kFiles - 1}) {
    ModuleGraph bad = g;
    bad.trusted[at].probes.push_back(kFiles);
    auto dropped = decode_module_graph(*encode_module_graph(bad));
    ASSERT_TRUE(dropped) << at;
    EXPECT_EQ(dropped->modules, g.modules) << at;
    EXPECT_EQ(dropped->adjacency, g.adjacency) << at;
    EXPECT_FALSE(dropped->trust_stage) << at;
    EXPECT_TRUE(dropped->trusted.empty()) << at;
  }
}

TEST(ModuleGraphFile, PathThatIsNotUtf8IsNotSaved) {
  ModuleGraph g;
  g.modules[0] = GraphModule{0, std::string("/p/\xff.js"), "js", 1, {}, {}};
  auto r = encode_module_graph(g);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "path contains invalid UTF-8 characters");
}

TEST(ModuleGraphEdges, ForwardListsAreSetsReverseListsKeepRepeats) {
  ModuleGraph g;
  g.modules[1] = GraphModule{1, "a", "js", 0, {}, {}};
  g.add_edge(1, 2);
  g.add_edge(1, 2);
  EXPECT_EQ(g.modules[1].dependencies, (std::vector<ModuleId>{2}));
  EXPECT_EQ(g.adjacency[2], (std::vector<ModuleId>{1, 1}));
  g.add_edge(9, 2);  // no node for 9: only the reverse side
  EXPECT_EQ(g.adjacency[2], (std::vector<ModuleId>{1, 1, 9}));
  EXPECT_FALSE(g.modules.contains(9));
}

TEST(ModuleGraphEdges, AffectedModulesFollowImportersTransitively) {
  ModuleGraph g;
  g.add_edge(2, 3);
  g.add_edge(1, 2);
  EXPECT_EQ(g.affected_modules({3}), (std::unordered_set<ModuleId>{1, 2, 3}));
  ModuleGraph cycle;
  cycle.add_edge(1, 2);
  cycle.add_edge(2, 1);
  EXPECT_EQ(cycle.affected_modules({1}), (std::unordered_set<ModuleId>{1, 2}));
  EXPECT_EQ(ModuleGraph{}.affected_modules({4}), (std::unordered_set<ModuleId>{4}));
}

}  // namespace
}  // namespace vornel::engine
