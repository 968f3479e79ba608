// A file whose stamp is unchanged since the previous build is taken unread:
// its hash and imports come from the saved graph, its output from the cache
// when something asks for it. Anything that may have changed it is read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <tuple>

#include "cache/cache.hpp"
#include "engine/emit.hpp"
#include "engine_support.hpp"
#include "platform/fs.hpp"

namespace vornel::engine {
namespace {

using testing::MemoryCaches;
using testing::MemoryCacheState;
using testing::TempDir;
namespace stdfs = std::filesystem;

class Trust : public ::testing::Test {
 protected:
  Trust() {
    settings = testing::settings_for(dir, {"./src/main.js"});
    write("src/main.js", "import './a.js';\nimport './b.js';\nimport './g.js';\nexport const m = 1;\n");
    write("src/a.js", "import './c.js';\nexport const a = 'a';\n");
    write("src/b.js", "import './c.js';\nexport const b = 'b';\n");
    write("src/c.js", "export const c = 'c';\n");
    // A glob's matches are part of the module's hash: never taken unread.
    write("src/g.js", "export const pages = import.meta.glob('./pages/*.js');\n");
    write("src/pages/p.js", "export default 'p';\n");  // matched, not imported here
  }

  // Outputs name their path; every call is counted.
  Transformer naming() const {
    auto c = calls;
    return [c](std::string_view src, ModuleKind kind, std::string_view path, bool) -> Result<TransformOutput> {
      ++*c;
      TransformOutput out;
      out.code = std::string(src) + "// " + std::string(path) + "\n";
      out.is_css = kind == ModuleKind::css;
      return out;
    };
  }
  BuildEngine make(std::string stage = "stage-1") {
    auto caches = std::make_unique<MemoryCaches>(state, false, std::nullopt, false, std::move(stage));
    return engine_new(settings, EngineParts{naming(), std::move(caches), true});
  }
  // An hour old: old enough for the next build to trust.
  void age(const std::string& rel) {
    stdfs::last_write_time(dir.path() / rel, stdfs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  void write(const std::string& rel, const std::string& text) {
    dir.write(rel, text);
    age(rel);
  }
  // Builds; the files of the project it read (all others were taken unread).
  std::set<std::string> read_by(BuildEngine& e) {
    auto r = build_modules(e);
    EXPECT_TRUE(r) << r.error().chain();
    std::set<std::string> read;
    for (const auto& [id, rec] : e.modules)
      if (!rec.unread) read.insert(rec.path.lexically_relative(dir.path() / "src").string());
    return read;
  }
  // Each module's hash and output, by path, after loading what was left unread.
  std::map<std::string, std::pair<std::uint64_t, ProcessedModule>> outputs(BuildEngine& e) {
    auto loaded = load_outputs(e);
    EXPECT_TRUE(loaded) << loaded.error().chain();
    std::map<std::string, std::pair<std::uint64_t, ProcessedModule>> out;
    for (const auto& [id, rec] : e.modules)
      if (const ProcessedModule* p = e.output_of(rec)) out[rec.path.string()] = {rec.hash, *p};
    return out;
  }
  // What a build without any cache gives for the project as it is now.
  std::map<std::string, std::pair<std::uint64_t, ProcessedModule>> cold_outputs() {
    auto s = std::make_shared<VornelConfig>(*settings);
    s->cache.enabled = false;
    auto e = engine_new(s, EngineParts{naming(), no_caches(), true});
    EXPECT_TRUE(build_modules(e));
    return outputs(e);
  }

  TempDir dir;
  std::shared_ptr<VornelConfig> settings;
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<MemoryCacheState> state = std::make_shared<MemoryCacheState>();
};

TEST_F(Trust, UnchangedFilesAreTakenUnreadAndTheirOutputsLoadedWhenAsked) {
  auto cold = make();
  EXPECT_EQ(read_by(cold).size(), 5u);
  const int made = *calls;

  for (int round = 0; round < 2; ++round) {  // the trust carries over to the build after
    auto warm = make();
    const int gets = state->local_gets;
    EXPECT_EQ(read_by(warm), (std::set<std::string>{"g.js"})) << "round " << round;
    // Neither processed nor fetched from the cache by the walk: only g.js's
    // entry is read (by the walk, and perhaps by the lookahead).
    EXPECT_EQ(*calls, made) << "round " << round;
    EXPECT_LE(state->local_gets - gets, 2) << "round " << round;
    EXPECT_EQ(warm.graph.modules, cold.graph.modules);
    EXPECT_EQ(warm.graph.adjacency, cold.graph.adjacency);
    EXPECT_EQ(warm.resolved_imports, cold.resolved_imports);
    const int before_load = state->local_gets;
    EXPECT_EQ(outputs(warm), outputs(cold));
    EXPECT_EQ(state->local_gets - before_load, 4) << "round " << round;  // the four unread modules
    EXPECT_EQ(*calls, made);
  }
}

TEST_F(Trust, WhatMayHaveChangedIsReadAgain) {
  { auto cold = make(); read_by(cold); }
  const std::set<std::string> always = {"g.js"};
  struct stat before {};
  struct Case {
    const char* what;
    std::function<void()> change;
    std::set<std::string> read;
    // The graph file stands when nothing in it would change: what was read
    // holds what it held, and nothing read may be trusted yet.
    bool graph_stands = false;
  } cases[] = {
      {"same size, mtime set back (the ctime moves)",
       [&] {
         ASSERT_EQ(::stat((dir.path() / "src/c.js").c_str(), &before), 0);
         dir.write("src/c.js", "export const c = 'C';\n");
         struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() / "src/c.js").c_str(), times, 0), 0);
       },
       {"c.js"}},
      {"replaced through a rename, same size and mtime (another inode)",
       [&] {
         ASSERT_EQ(::stat((dir.path() / "src/a.js").c_str(), &before), 0);
         dir.write("src/a.tmp", "import './c.js';\nexport const a = 'A';\n");
         struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() / "src/a.tmp").c_str(), times, 0), 0);
         stdfs::rename(dir.path() / "src/a.tmp", dir.path() / "src/a.js");
       },
       {"a.js"}},
      // Written just before the build: a later write in the same clock tick
      // could keep its stamp, so it is read again by this build and the next.
      {"written just now", [&] { dir.write("src/b.js", "import './c.js';\nexport const b = 'bb';\n"); }, {"b.js"}},
      {"still recent", [] {}, {"b.js"}, true},
      {"aged, unchanged", [&] { age("src/b.js"); }, {"b.js"}},
      {"then trusted", [] {}, {}, true},
      {"written just now, the same bytes", [&] { dir.write("src/b.js", "import './c.js';\nexport const b = 'bb';\n"); },
       {"b.js"}},
      {"read again, still recent", [] {}, {"b.js"}, true},
  };
  const stdfs::path graph_bin = cache::cache_dir_of(*settings) / "module_graph.bin";
  // The file is replaced whenever it is written whole; its journal is made
  // or grows when a change goes onto it.
  auto graph_file = [&] {
    struct stat st {}, journal {};
    EXPECT_EQ(::stat(graph_bin.c_str(), &st), 0);
    if (::stat(graph_journal_file(graph_bin).c_str(), &journal) != 0) journal = {};
    return std::tuple(st.st_ino, journal.st_ino, journal.st_size);
  };
  for (const auto& c : cases) {
    c.change();
    const auto graph_before = graph_file();
    auto warm = make();
    std::set<std::string> expected = always;
    expected.insert(c.read.begin(), c.read.end());
    EXPECT_EQ(read_by(warm), expected) << c.what;
    EXPECT_EQ(outputs(warm), cold_outputs()) << c.what;
    EXPECT_EQ(graph_file() == graph_before, c.graph_stands) << c.what;
  }
  // Outputs shaped by other settings may import other things: nothing is trusted.
  auto other = make("stage-2");
  EXPECT_EQ(read_by(other).size(), 5u);
}

// Each module's imports by path: specifier -> the path it was resolved to.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> edges(const BuildEngine& e) {
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> out;
  for (const auto& [id, targets] : e.resolved_imports) {
    auto& list = out[e.registered_paths.at(id).string()];
    for (const auto& [specifier, to] : targets) list.emplace_back(specifier, e.registered_paths.at(to).string());
  }
  return out;
}

TEST_F(Trust, RecordedResolutionsStandUntilWhatTheyLookedAtChanges) {
  write("src/main.js", "import './a.js';\nimport './b.js';\nimport './x';\nimport 'dep';\n");
  write("src/x.js", "export const x = 'js';\n");
  write("node_modules/dep/package.json", "{\"main\": \"index.js\"}\n");
  write("node_modules/dep/index.js", "export const dep = 'root';\n");
  auto cold_edges = [&] {
    auto s = std::make_shared<VornelConfig>(*settings);
    s->cache.enabled = false;
    auto e = engine_new(s, EngineParts{naming(), no_caches(), true});
    EXPECT_TRUE(build_modules(e));
    return edges(e);
  };
  { auto first = make(); read_by(first); }
  const std::string main_js = (dir.path() / "src/main.js").string();
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string x, dep, c;  // what main's "./x", "dep" and a's "./c.js" lead to
    bool main_settled;
  } cases[] = {
      {"nothing changed", [] {}, "src/x.js", "node_modules/dep/index.js", "src/c.js", true},
      {"a file earlier in the search appears",
       [&] { write("src/x.ts", "export const x = 'ts';\n"); }, "src/x.ts", "node_modules/dep/index.js", "src/c.js",
       false},
      {"then it stands", [] {}, "src/x.ts", "node_modules/dep/index.js", "src/c.js", true},
      {"a nearer package appears",
       [&] {
         write("src/node_modules/dep/package.json", "{\"main\": \"index.js\"}\n");
         write("src/node_modules/dep/index.js", "export const dep = 'near';\n");
         write("src/node_modules/dep/lib.js", "export const dep = 'lib';\n");
       },
       "src/x.ts", "src/node_modules/dep/index.js", "src/c.js", false},
      {"its manifest names another entry",
       [&] { write("src/node_modules/dep/package.json", "{\"main\": \"lib.js\"}\n"); }, "src/x.ts",
       "src/node_modules/dep/lib.js", "src/c.js", false},
      {"a package scope with a browser map appears",
       [&] {
         write("src/c2.js", "export const c = 'c2';\n");
         write("src/package.json", "{\"browser\": {\"./c.js\": \"./c2.js\"}}\n");
       },
       "src/x.ts", "src/node_modules/dep/lib.js", "src/c2.js", false},
      {"the target goes and a directory takes its name",
       [&] {
         stdfs::remove(dir.path() / "src/x.ts");
         stdfs::remove(dir.path() / "src/x.js");
         write("src/x/index.js", "export const x = 'dir';\n");
       },
       "src/x/index.js", "src/node_modules/dep/lib.js", "src/c2.js", false},
  };
  const stdfs::path graph_bin = cache::cache_dir_of(*settings) / "module_graph.bin";
  auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(graph_bin.c_str(), &st), 0);
    return st.st_ino;
  };
  for (const auto& c : cases) {
    c.change();
    const auto graph_before = inode();
    auto warm = make();
    auto read = read_by(warm);
    EXPECT_FALSE(read.contains("main.js")) << c.what;  // unchanged: taken unread either way
    // With every file unread and resolving as before, the graph file stands as it is.
    EXPECT_EQ(inode() == graph_before, c.main_settled) << c.what;
    const auto got = edges(warm);
    EXPECT_EQ(got, cold_edges()) << c.what;
    auto target = [&](const std::string& from, const std::string& specifier) -> std::string {
      auto it = got.find((dir.path() / from).string());
      if (it == got.end()) return "(not visited)";
      for (const auto& [s, to] : it->second)
        if (s == specifier) return stdfs::path(to).lexically_relative(dir.path()).string();
      return "(no such import)";
    };
    EXPECT_EQ(target("src/main.js", "./x"), c.x) << c.what;
    EXPECT_EQ(target("src/main.js", "dep"), c.dep) << c.what;
    EXPECT_EQ(target("src/a.js", "./c.js"), c.c) << c.what;
    EXPECT_EQ(outputs(warm), cold_outputs()) << c.what;
    const TrustedFile* main_file = trusted_file(warm.trusted, main_js);
    ASSERT_NE(main_file, nullptr) << c.what;
    EXPECT_EQ(warm.settled.contains(main_file), c.main_settled) << c.what;
  }
  // Other resolution settings: nothing resolves as recorded.
  settings->extensions = {".js", ".ts"};
  auto other = make();
  read_by(other);
  EXPECT_TRUE(other.settled.empty());
  EXPECT_EQ(edges(other), cold_edges());
}

// The trust section of a graph file as the next build takes it: each file's
// entry with the table items it names in place of their indices.
struct TrustView {
  SourceStamp stamp;
  std::uint64_t hash = 0;
  std::vector<std::string> imports;
  std::vector<std::string> targets;
  std::set<std::string> probes;
  TrustedFile::Links links_state = TrustedFile::Links::unrecorded;
  ModuleLinks links;
  bool operator==(const TrustView&) const = default;
};
struct TrustRead {
  std::map<std::string, TrustView> files;
  std::size_t table_items = 0;
};
TrustRead trust_in(const stdfs::path& graph_bin) {
  auto g = load_module_graph(graph_bin);
  EXPECT_TRUE(g) << g.error().chain();
  TrustRead out;
  if (!g) return out;
  out.table_items = g->targets.size() + g->probes.size();
  for (const TrustedFile& t : g->trusted) {
    TrustView v{t.stamp, t.hash, t.imports, {}, {}, t.links_state, t.links};
    for (auto i : t.targets) v.targets.push_back(g->targets.at(i));
    for (auto i : t.probes) {
      const Probe& p = g->probes.at(i);
      v.probes.insert(p.path + '\0' + std::to_string(static_cast<int>(p.kind)) + '\0' + std::to_string(p.stamp.size) +
                      '\0' + std::to_string(p.stamp.mtime_ns) + '\0' + std::to_string(p.stamp.inode));
    }
    out.files[t.path] = std::move(v);
  }
  return out;
}

// A file written just before a build is recorded with a stamp no file has:
// the next one reads it too, and only then records it for the builds after
// to take unread: its entry is added to
// what was recorded, naming what a record worked out anew from every file
// would name; the tables, which such additions leave with items no entry
// names any more, are worked out anew before they grow far.
TEST_F(Trust, AFileTrustedOnceItAgesIsRecordedAsAFreshRecordWouldHoldIt) {
  write("node_modules/dep/package.json", "{\"main\": \"index.js\"}\n");
  write("node_modules/dep/index.js", "export const dep = 1;\n");
  const std::string b_js = (dir.path() / "src/b.js").string();
  auto edit_b = [&](int n) {
    dir.write("src/b.js", "import './c.js';\nimport 'dep';\nexport const b = " + std::to_string(n) + ";\n");
  };
  edit_b(0);
  const stdfs::path graph_bin = cache::cache_dir_of(*settings) / "module_graph.bin";
  { auto cold = make(); read_by(cold); }
  // Written just before the build: recorded with a stamp no file has, so that
  // the next build reads it again (and may take its resolutions).
  {
    const TrustRead cold = trust_in(graph_bin);
    ASSERT_TRUE(cold.files.contains(b_js)) << "written just before the build";
    EXPECT_EQ(cold.files.at(b_js).stamp, SourceStamp{}) << "written just before the build";
  }
  age("src/b.js");
  {
    auto warm = make();
    EXPECT_EQ(read_by(warm), (std::set<std::string>{"b.js", "g.js"}));
  }
  const TrustRead added = trust_in(graph_bin);
  ASSERT_TRUE(added.files.contains(b_js));
  EXPECT_FALSE(added.files.at(b_js).targets.empty());
  {
    auto next = make();
    EXPECT_EQ(read_by(next), (std::set<std::string>{"g.js"}));
    const TrustedFile* b = trusted_file(next.trusted, b_js);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(next.settled.contains(b)) << "its resolutions stand as recorded";
    EXPECT_EQ(outputs(next), cold_outputs());
  }
  stdfs::remove(graph_bin);
  { auto fresh = make(); read_by(fresh); }
  const TrustRead fresh = trust_in(graph_bin);
  EXPECT_EQ(added.files, fresh.files);
  // The entry was added to the tables as they stood, or the tables worked out anew.
  EXPECT_GE(added.table_items, fresh.table_items);

  // Edited, built, aged and built again, over and over.
  for (int n = 1; n <= 8; ++n) {
    edit_b(n);
    { auto e = make(); read_by(e); }
    age("src/b.js");
    { auto e = make(); read_by(e); }
    const TrustRead now = trust_in(graph_bin);
    ASSERT_TRUE(now.files.contains(b_js)) << n;
    EXPECT_LE(now.table_items, 3 * fresh.table_items) << n;
    { auto e = make(); EXPECT_EQ(read_by(e), (std::set<std::string>{"g.js"})) << n; }
  }
  auto last = make();
  read_by(last);
  EXPECT_EQ(outputs(last), cold_outputs());
}

// A build that changed a file or two leaves the graph file as it is and
// puts what changed onto its journal; the builds after it take what the two
// say together, as a graph recorded from scratch would say it.
TEST_F(Trust, OneChangedBuildsGoOntoTheGraphJournal) {
  const stdfs::path graph_bin = cache::cache_dir_of(*settings) / "module_graph.bin";
  const stdfs::path journal = graph_journal_file(graph_bin);
  auto bytes = [](const stdfs::path& p) { return fs::read_file(p).value_or(std::string()); };
  // Enough modules that one file's resolutions are a small part of the tables.
  std::string main = "import './a.js';\nimport './b.js';\nimport './g.js';\n";
  for (int i = 0; i < 40; ++i) {
    write("src/m" + std::to_string(i) + ".js", "import './c.js';\nexport const m = " + std::to_string(i) + ";\n");
    main += "import './m" + std::to_string(i) + ".js';\n";
  }
  write("src/main.js", main);
  { auto cold = make(); read_by(cold); }
  const std::string base = bytes(graph_bin);
  ASSERT_FALSE(base.empty());
  for (int n = 1; n <= 4; ++n) {
    write("src/a.js", "import './c.js';\nexport const a = " + std::to_string(n) + ";\n");
    { auto e = make(); EXPECT_EQ(read_by(e), (std::set<std::string>{"a.js", "g.js"})) << n; }
    EXPECT_EQ(bytes(graph_bin), base) << n;
    EXPECT_TRUE(stdfs::exists(journal)) << n;
    const int made = *calls;
    {
      auto e = make();
      EXPECT_EQ(read_by(e), (std::set<std::string>{"g.js"})) << n;
      EXPECT_EQ(*calls, made) << "nothing built: " << n;
      EXPECT_EQ(outputs(e), cold_outputs()) << n;
    }
  }
  const TrustRead journaled = trust_in(graph_bin);
  auto loaded = load_module_graph(graph_bin);
  ASSERT_TRUE(loaded);
  stdfs::remove(graph_bin);
  stdfs::remove(journal);
  { auto fresh = make(); read_by(fresh); }
  EXPECT_FALSE(stdfs::exists(journal));
  EXPECT_EQ(trust_in(graph_bin).files, journaled.files);
  auto rebuilt = load_module_graph(graph_bin);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->modules, loaded->modules);
  EXPECT_EQ(rebuilt->adjacency, loaded->adjacency);
  EXPECT_EQ(rebuilt->entries, loaded->entries);
}

// A build whose writes outlive it returns with its cache writes still going:
// they are all done once they are awaited, or once the next build starts,
// and they store what a build that waits for them stores.
TEST_F(Trust, CacheWritesLeftGoingAreAllMadeOnceAwaited) {
  auto stored_by = [&](bool outlive) {
    state = std::make_shared<MemoryCacheState>();
    std::map<std::pair<std::uint64_t, std::string>, std::pair<std::string, std::vector<std::string>>> stored;
    {
      auto e = make();
      e.uploads_outlive_build = outlive;
      read_by(e);
      write("src/c.js", "export const c = 'c2';\n");
      read_by(e);  // the same engine again, as a watched build does
      write("src/c.js", "export const c = 'c';\n");
      wait_for_build_writes(e);
      std::lock_guard lock(state->mutex);
      for (const auto& [key, out] : state->local) stored[key] = {out.code, out.imports};
    }
    return stored;
  };
  const auto waited = stored_by(false);
  EXPECT_EQ(waited.size(), 6u);  // five modules, and c.js twice
  EXPECT_EQ(stored_by(true), waited);
}

TEST_F(Trust, LoadingFallsBackToTheFileAndRefusesOneThatChangedMeanwhile) {
  { auto cold = make(); read_by(cold); }
  state->local.clear();  // the cache lost its entries
  const int made = *calls;
  {
    auto warm = make();
    EXPECT_EQ(read_by(warm).size(), 1u);
    EXPECT_EQ(outputs(warm), cold_outputs());
    EXPECT_GT(*calls, made);
  }
  state->local.clear();
  auto warm = make();
  EXPECT_EQ(read_by(warm).size(), 1u);
  dir.write("src/c.js", "export const c = 'changed';\n");
  auto loaded = load_outputs(warm);
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().message().find("c.js changed while the build ran"), std::string::npos)
      << loaded.error().chain();
  EXPECT_EQ(warm.output_of(warm.modules.at(warm.module_ids.at(module_path_key(dir.path() / "src/c.js")))), nullptr);
}

// Every file of an output directory, by its path in it.
std::map<std::string, std::string> files_in(const stdfs::path& out) {
  std::map<std::string, std::string> files;
  for (const auto& e : stdfs::recursive_directory_iterator(out))
    if (e.is_regular_file()) files[e.path().lexically_relative(out).generic_string()] = *fs::read_file(e.path());
  return files;
}

// Emission of a warm build loads no output of a module it leaves alone: only
// the modules it renders again (those whose imports were renamed) need theirs.
TEST_F(Trust, EmissionLoadsOnlyTheOutputsItRenders) {
  OutputSettings out;
  out.entry = {"src/main.js"};
  const stdfs::path dist = dir.path() / "dist";
  // What a build without any cache emits for the project as it is now.
  auto fresh = [&] {
    auto s = std::make_shared<VornelConfig>(*settings);
    s->cache.enabled = false;
    auto e = engine_new(s, EngineParts{naming(), no_caches(), true});
    EXPECT_TRUE(build_modules(e));
    const stdfs::path to = dir.path() / "fresh";
    stdfs::remove_all(to);
    auto emitted = emit_output(e, out, to);
    EXPECT_TRUE(emitted) << emitted.error().chain();
    return files_in(to);
  };
  // Output loads by emission of a trusting build.
  auto emit_warm = [&]() -> int {
    auto e = make();
    read_by(e);
    const int gets = state->local_gets;
    auto emitted = emit_output(e, out, dist);
    EXPECT_TRUE(emitted) << emitted.error().chain();
    return state->local_gets - gets;
  };
  {
    auto cold = make();
    read_by(cold);
    ASSERT_TRUE(emit_output(cold, out, dist));
  }
  EXPECT_EQ(emit_warm(), 0) << "a warm build";
  EXPECT_EQ(files_in(dist), fresh());
  EXPECT_EQ(emit_warm(), 0) << "the build after";

  // c.js gets another name, so its importers a.js and b.js do, and main.js
  // that imports them: those three (unread) are loaded.
  write("src/c.js", "export const c = 'C';\n");
  EXPECT_EQ(emit_warm(), 3) << "c.js changed";
  EXPECT_EQ(files_in(dist), fresh());
  EXPECT_EQ(emit_warm(), 0) << "the build after the change";

  // A cache entry that names more than the records say (it should not
  // happen): emission starts over with every output loaded, so the name it
  // adds is rewritten like the others.
  for (auto& [key, entry] : state->local)
    if (key.second.ends_with("main.js") && entry.specifier_refs) {
      const auto at = static_cast<std::uint32_t>(entry.code.size() + 7);
      entry.code += "import './c.js';\n";
      entry.specifier_refs->push_back({at, at + 8, "./c.js"});
    }
  write("src/c.js", "export const c = 'c2';\n");
  emit_warm();
  auto files = files_in(dist);
  auto main_file = std::find_if(files.begin(), files.end(), [](const auto& f) {
    return f.first.starts_with("src/main.") && f.first.ends_with(".js");
  });
  ASSERT_NE(main_file, files.end());
  EXPECT_NE(main_file->second.find("import \"/src/c."), std::string::npos) << main_file->second;
}

}  // namespace
}  // namespace vornel::engine

namespace vornel::engine {
namespace {

// The probes of a directory answered from one listing say what asking each
// path says, before and after every kind of change to what they name: an
// entry made where none was, removed, turned into a directory, a link moved
// to another target, and a name that differs only in case.
TEST(ProbesHold, ListingAnswersAsEachPathWould) {
  testing::TempDir dir;
  namespace stdfs = std::filesystem;
  const stdfs::path d = dir.path() / "src";
  for (const char* f : {"a.ts", "b.ts", "c.ts", "gone.ts", "later.ts", "Mixed.ts", "target.ts", "other.ts"})
    dir.write(std::string("src/") + f, "x");
  stdfs::create_directories(d / "sub");
  stdfs::create_symlink(d / "target.ts", d / "link.ts");
  stdfs::create_symlink(d / "sub", d / "dirlink");
  dir.write("lone/one.ts", "x");

  auto kind_now = [](const stdfs::path& p) {
    std::error_code ec;
    auto st = stdfs::status(p, ec);
    if (ec || !stdfs::exists(st)) return Probe::Kind::absent;
    return stdfs::is_regular_file(st) ? Probe::Kind::file : stdfs::is_directory(st) ? Probe::Kind::dir : Probe::Kind::other;
  };
  const std::vector<stdfs::path> paths = {
      d / "a.ts",      d / "b.ts",      d / "c.ts",         d / "gone.ts",  d / "later.ts", d / "none",
      d / "none.tsx",  d / "mixed.ts",  d / "Mixed.ts",     d / "link.ts",  d / "dirlink",  d / "sub",
      d / "a.ts/x",    dir.path() / "lone/one.ts",          dir.path() / "missing/x.ts",   d / "sub/",
  };
  Probes probes;
  for (const auto& p : paths) probes.push_back(Probe{p.native(), kind_now(p), {}});
  // Each recorded answer, and every other answer for the same path.
  const std::size_t recorded = probes.size();
  for (std::size_t i = 0; i < recorded; ++i)
    for (auto k : {Probe::Kind::absent, Probe::Kind::file, Probe::Kind::dir, Probe::Kind::other})
      if (k != probes[i].kind) probes.push_back(Probe{probes[i].path, k, {}});

  auto check = [&](const char* when) {
    const std::vector<char> holds = probes_hold(probes);
    ASSERT_EQ(holds.size(), probes.size());
    for (std::size_t i = 0; i < probes.size(); ++i)
      EXPECT_EQ(holds[i] != 0, probe_holds(probes[i]))
          << when << ": " << probes[i].path << " as " << static_cast<int>(probes[i].kind);
  };
  check("unchanged");
  for (std::size_t i = 0; i < recorded; ++i) EXPECT_TRUE(probes_hold(probes)[i]) << probes[i].path;

  stdfs::remove(d / "gone.ts");
  stdfs::remove(d / "later.ts");
  stdfs::create_directories(d / "later.ts");
  dir.write("src/none.tsx", "x");
  stdfs::remove(d / "link.ts");
  stdfs::create_symlink(d / "sub", d / "link.ts");
  stdfs::remove(d / "Mixed.ts");
  dir.write("src/mixed.ts", "x");
  check("changed");
}

}  // namespace
}  // namespace vornel::engine
