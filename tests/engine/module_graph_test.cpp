#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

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

// The hook a loader is given runs once, after the file is read and before
// its parts are decoded on worker threads; a file that is not there or does
// not decode that way never reaches it (its caller makes the call itself).
TEST(ModuleGraphFile, LoadingRunsItsHookOnceBeforeThePartsAreDecoded) {
  TempDir dir;
  ModuleGraph g;
  g.trust_stage = "transform:abc";
  for (std::uint32_t i = 0; i < 1200; ++i) {
    const std::string path = "/p/src/m" + std::to_string(i) + ".js";
    g.modules[i] = GraphModule{i, path, "js", i * 7ull, {}, {}};
    g.targets.push_back(path);
    g.trusted.push_back(TrustedFile{path, SourceStamp{i, 1, 2, 3, 4}, i * 7ull, {}, {}, {}});
  }
  g.entries = {0};
  const auto path = dir.path() / "module_graph.bin";
  ASSERT_TRUE(save_module_graph(g, path));
  int calls = 0;
  auto hook = [&calls] { ++calls; };
  auto back = load_module_graph(path, nullptr, hook);
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_EQ(*back, g);
  EXPECT_EQ(calls, 1);

  calls = 0;
  EXPECT_FALSE(load_module_graph(dir.path() / "missing.bin", nullptr, hook));
  // Cut inside the modules: no layout, so nothing is decoded side by side.
  const auto cut = dir.path() / "cut.bin";
  {
    const std::string whole = *encode_module_graph(g);
    std::ofstream(cut.string(), std::ios::binary) << whole.substr(0, whole.size() / 20);
  }
  EXPECT_FALSE(load_module_graph(cut, nullptr, hook));
  EXPECT_EQ(calls, 0);
}

TEST(ModuleGraphFile, PathThatIsNotUtf8IsNotSaved) {
  ModuleGraph g;
  g.modules[0] = GraphModule{0, std::string("/p/\xff.js"), "js", 1, {}, {}};
  auto r = encode_module_graph(g);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "path contains invalid UTF-8 characters");
}

// A graph with trusted files, their targets and probes, as builds save it.
ModuleGraph trusted_graph(std::uint32_t n) {
  ModuleGraph g;
  g.trust_stage = "transform:abc";
  g.resolve_settings = 7;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::string path = "/p/src/m" + std::to_string(i) + ".js";
    g.modules[i] = GraphModule{i, path, "js", i * 31ull, {(i + 1) % n}, {}};
    g.adjacency[(i + 1) % n] = {i};
    g.targets.push_back(path);
    g.probes.push_back(Probe{path, Probe::Kind::file, {}});
    g.trusted.push_back(TrustedFile{path, SourceStamp{i, 1, 2, 3, 4}, i * 31ull, {"./m" + std::to_string((i + 1) % n) + ".js"},
                                    {(i + 1) % n}, {i}});
  }
  g.entries = {0};
  g.built_at = 5;
  return g;
}

// What one build changes of `from`, as the engine hands it over: some
// modules' hashes, a module added and one gone, an importer list, the
// entries; trusted files dropped and one added with items of its own.
struct GraphStep {
  ModuleGraph to;
  std::vector<TrustedFile> added;
  std::vector<std::string> more_targets;
  Probes more_probes;
  std::vector<const TrustedFile*> files;
};
GraphStep step_from(const ModuleGraph& from, std::uint32_t k, std::uint32_t changes = 1) {
  GraphStep s;
  s.to = from;
  s.to.trusted.clear();
  s.to.targets.clear();
  s.to.probes.clear();
  s.to.built_at = from.built_at + 1;
  s.to.tree_hash = "tree" + std::to_string(k);
  std::vector<std::uint32_t> keys;
  for (const auto& [key, m] : from.modules) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  for (std::uint32_t c = 0; c < changes; ++c) s.to.modules[keys[(k + c) % keys.size()]].hash ^= 0x9e3779b9ull * (k + 1);
  const std::uint32_t added_key = 1000 + k;
  s.to.modules[added_key] = GraphModule{added_key, "/p/src/new" + std::to_string(k) + ".js", "ts", k, {keys[0]}, {}};
  s.to.adjacency[keys[0]].push_back(added_key);
  if (k % 2 == 1) {
    s.to.modules.erase(keys[1]);
    s.to.adjacency.erase(keys[2]);
  }
  if (k % 3 == 2) s.to.entries.push_back(added_key);
  // Every trusted file but the changed ones, then as many added.
  const std::size_t first = from.trusted.empty() ? 0 : k % from.trusted.size();
  for (std::size_t i = 0; i < from.trusted.size(); ++i)
    if (i < first || i >= first + changes) s.files.push_back(&from.trusted[i]);
  s.more_targets.push_back("/p/src/target" + std::to_string(k) + ".js");
  s.more_probes.push_back(Probe{"/p/src/probe" + std::to_string(k), Probe::Kind::read, SourceStamp{k, 2, 3, 4, 5}});
  const auto t = static_cast<std::uint32_t>(from.targets.size());
  const auto p = static_cast<std::uint32_t>(from.probes.size());
  s.added.reserve(changes);
  for (std::uint32_t c = 0; c < changes; ++c) {
    const std::string name = "/p/src/new" + std::to_string(k) + "_" + std::to_string(c) + ".js";
    s.added.push_back(TrustedFile{name, SourceStamp{k, 9, 9, 9, c}, k, {"./x.js"}, {t}, {0, p}});
    s.added.back().links_state = TrustedFile::Links::recorded;
    s.added.back().links.exports = {"x" + std::to_string(k)};
  }
  for (const auto& a : s.added) s.files.push_back(&a);
  return s;
}
TrustTables tables_of(const ModuleGraph& from, const GraphStep& s) {
  return TrustTables{s.files, from.targets, from.probes, s.more_targets, s.more_probes};
}
// The graph a whole save of the step gives.
ModuleGraph whole(const ModuleGraph& from, const GraphStep& s) {
  auto g = decode_module_graph(*encode_module_graph(s.to, tables_of(from, s)));
  EXPECT_TRUE(g);
  return *g;
}
std::string file_bytes(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void put_bytes(const stdfs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Three builds in a row, each appending one record: the graph each leaves,
// the journal's size after each, and its bytes.
struct Journaled {
  std::vector<ModuleGraph> states;
  std::vector<std::size_t> ends;  // the journal's size after each record
  std::string journal;
};
Journaled journal_three(const stdfs::path& path) {
  Journaled j;
  ModuleGraph g0 = trusted_graph(6);
  EXPECT_TRUE(save_module_graph(g0, path));
  const std::string base = file_bytes(path);
  GraphFileState state;
  auto from = load_module_graph(path, &state);
  EXPECT_TRUE(from) << from.error().chain();
  EXPECT_EQ(*from, g0);
  EXPECT_FALSE(state.id.empty());
  EXPECT_TRUE(state.journal_whole);
  j.states.push_back(*from);
  for (std::uint32_t k = 0; k < 3; ++k) {
    const GraphStep s = step_from(*from, k);
    EXPECT_TRUE(save_module_graph_change(*from, state, s.to, tables_of(*from, s), path));
    EXPECT_EQ(file_bytes(path), base) << "the graph file stands; the change went onto the journal";
    j.states.push_back(whole(*from, s));
    from = load_module_graph(path, &state);
    EXPECT_TRUE(from) << from.error().chain();
    EXPECT_EQ(*from, j.states.back()) << "after record " << k + 1;
    EXPECT_TRUE(state.journal_whole);
    j.ends.push_back(static_cast<std::size_t>(state.journal_size));
  }
  j.journal = file_bytes(graph_journal_file(path));
  EXPECT_EQ(j.journal.size(), j.ends.back());
  return j;
}

TEST(ModuleGraphJournal, ChangesGoOntoTheJournalAndLoadAsTheWholeFileWould) {
  TempDir dir;
  const auto path = dir.path() / "module_graph.bin";
  const Journaled j = journal_three(path);
  ASSERT_EQ(j.states.size(), 4u);
  EXPECT_EQ(graph_journal_file(path), dir.path() / "module_graph.journal");
  // A whole save starts afresh: a new id, no journal.
  ASSERT_TRUE(save_module_graph(j.states.back(), path));
  EXPECT_FALSE(stdfs::exists(graph_journal_file(path)));
  GraphFileState state;
  auto back = load_module_graph(path, &state);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, j.states.back());
  EXPECT_EQ(state.journal_size, 0u);
}

// A journal cut anywhere, or with any byte changed, loads as the graph the
// records before the damage left; the next save writes the whole file.
TEST(ModuleGraphJournal, ACutOrDamagedJournalLoadsTheGraphOfTheRecordsBeforeIt) {
  TempDir dir;
  const auto path = dir.path() / "module_graph.bin";
  const Journaled j = journal_three(path);
  const auto journal = graph_journal_file(path);
  auto records_before = [&](std::size_t at) {
    return static_cast<std::size_t>(std::count_if(j.ends.begin(), j.ends.end(), [&](std::size_t e) { return e <= at; }));
  };
  for (std::size_t n = 0; n < j.journal.size(); ++n) {
    put_bytes(journal, std::string_view(j.journal).substr(0, n));
    GraphFileState state;
    auto g = load_module_graph(path, &state);
    ASSERT_TRUE(g) << "cut at " << n;
    ASSERT_EQ(*g, j.states[records_before(n)]) << "cut at " << n;
    // Read to its end only when cut between records (or after the header).
    if (std::find(j.ends.begin(), j.ends.end(), n) != j.ends.end()) EXPECT_TRUE(state.journal_whole) << "cut at " << n;
    if (state.journal_whole) EXPECT_EQ(state.journal_size, n) << "cut at " << n;
    else EXPECT_TRUE(state.journal_size < n || n == 0) << "cut at " << n;
  }
  // Every third byte: the header, each record's size, check and fields.
  for (std::size_t at = 0; at < j.journal.size(); at += 3) {
    std::string flipped = j.journal;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x20);
    put_bytes(journal, flipped);
    GraphFileState state;
    auto g = load_module_graph(path, &state);
    ASSERT_TRUE(g) << "byte " << at;
    ASSERT_EQ(*g, j.states[records_before(at)]) << "byte " << at;
    EXPECT_FALSE(state.journal_whole) << "byte " << at;
  }
  // Saved over a damaged journal: written whole, and read back as saved.
  std::string flipped = j.journal;
  flipped[j.ends[1] - 1] ^= 1;
  put_bytes(journal, flipped);
  GraphFileState state;
  auto g = load_module_graph(path, &state);
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, j.states[1]);
  const GraphStep s = step_from(*g, 7);
  ASSERT_TRUE(save_module_graph_change(*g, state, s.to, tables_of(*g, s), path));
  EXPECT_FALSE(stdfs::exists(journal));
  auto back = load_module_graph(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, whole(*g, s));
}

// A file written before files had ids, or a journal of another file: the
// file is read alone, and the next save writes it whole.
TEST(ModuleGraphJournal, AJournalOfAnotherFileIsNotRead) {
  TempDir dir;
  const auto path = dir.path() / "module_graph.bin";
  const Journaled j = journal_three(path);
  const ModuleGraph g0 = trusted_graph(6);
  for (bool with_id : {false, true}) {
    if (with_id) ASSERT_TRUE(save_module_graph(g0, path));  // a new id
    else put_bytes(path, *encode_module_graph(g0));
    put_bytes(graph_journal_file(path), j.journal);
    GraphFileState state;
    auto g = load_module_graph(path, &state);
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, g0) << with_id;
    EXPECT_EQ(state.id.empty(), !with_id);
    EXPECT_FALSE(state.journal_whole);
    const GraphStep s = step_from(*g, 0);
    ASSERT_TRUE(save_module_graph_change(*g, state, s.to, tables_of(*g, s), path));
    EXPECT_FALSE(stdfs::exists(graph_journal_file(path))) << with_id;
    auto back = load_module_graph(path, &state);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, whole(*g, s));
    EXPECT_FALSE(state.id.empty());
  }
}

// Build after build, the journal stays a small share of the file: past it
// the file is written whole again. Every load is the graph last saved.
TEST(ModuleGraphJournal, ManyChangesKeepTheJournalSmall) {
  TempDir dir;
  const auto path = dir.path() / "module_graph.bin";
  ASSERT_TRUE(save_module_graph(trusted_graph(200), path));
  GraphFileState state;
  auto from = load_module_graph(path, &state);
  ASSERT_TRUE(from);
  int rewrites = 0;
  std::string base = file_bytes(path);
  for (std::uint32_t k = 0; k < 120; ++k) {
    const GraphStep s = step_from(*from, k, 12);
    ASSERT_TRUE(save_module_graph_change(*from, state, s.to, tables_of(*from, s), path));
    const ModuleGraph expected = whole(*from, s);
    from = load_module_graph(path, &state);
    ASSERT_TRUE(from) << k;
    ASSERT_EQ(*from, expected) << k;
    const std::string now = file_bytes(path);
    if (now != base) ++rewrites;
    base = now;
    EXPECT_LE(state.journal_size, std::max<std::uint64_t>(now.size() / 8, 64 * 1024)) << k;
  }
  EXPECT_GE(rewrites, 1);
  EXPECT_LE(rewrites, 12);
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

TEST(ModuleGraphEdges, ImportersAddedTogetherMatchEdgesAddedOneByOne) {
  // (from, to) in the order a walk finds them: repeats, lists that start
  // late, a list that was there before (a rebuild) and an importer with no node.
  const std::pair<ModuleId, ModuleId> edges[] = {{1, 2}, {1, 3}, {2, 3}, {1, 2}, {4, 9},
                                                 {3, 5}, {2, 5}, {9, 2}, {4, 3}, {1, 40}};
  ModuleGraph one, together;
  for (ModuleGraph* g : {&one, &together}) {
    for (ModuleId id : {1, 2, 3, 4}) g->modules[id] = GraphModule{id, "m" + std::to_string(id), "js", 0, {}, {}};
    g->adjacency[5] = {7};
  }
  std::vector<std::pair<ModuleId, ModuleId>> found;
  for (const auto& [from, to] : edges) {
    one.add_edge(from, to);
    if (auto it = together.modules.find(from); it != together.modules.end()) together.add_dependency(it->second, to);
    found.emplace_back(to, from);
  }
  together.add_importers(found);
  EXPECT_EQ(together, one);
  EXPECT_EQ(together.adjacency[3], (std::vector<ModuleId>{1, 2, 4}));
  EXPECT_EQ(together.adjacency[5], (std::vector<ModuleId>{7, 3, 2}));
  // The lists come into the map in the same order: the file written from it
  // holds them in the same order too.
  auto keys = [](const ModuleGraph& g) {
    std::vector<ModuleId> k;
    for (const auto& [key, list] : g.adjacency) k.push_back(key);
    return k;
  };
  EXPECT_EQ(keys(together), keys(one));
  together.add_importers({});
  EXPECT_EQ(together, one);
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
