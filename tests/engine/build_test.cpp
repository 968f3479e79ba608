#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "cache/cache.hpp"
#include "engine_support.hpp"
#include "platform/fs.hpp"
#include "platform/hash.hpp"

namespace vornel::engine {
namespace {

using testing::LogCapture;
using testing::MemoryCaches;
using testing::MemoryCacheState;
using testing::PassThrough;
using testing::TempDir;
namespace stdfs = std::filesystem;

class Build : public ::testing::Test {
 protected:
  BuildEngine make(std::shared_ptr<VornelConfig> s, std::unique_ptr<BuildCaches> caches = nullptr,
                   bool parallel = true) {
    EngineParts parts{transform.fn(), caches ? std::move(caches) : no_caches(), parallel};
    return engine_new(std::move(s), std::move(parts));
  }
  ModuleId id_of(const BuildEngine& e, const std::string& rel) {
    return e.module_ids.at(module_path_key(dir.path() / rel));
  }
  std::unique_ptr<BuildCaches> memory(std::optional<std::string> tree = std::nullopt, bool remote = false) {
    return std::make_unique<MemoryCaches>(state, remote, std::move(tree));
  }
  stdfs::path graph_file() const { return dir.path() / "node_modules/.vornel-cache/module_graph.bin"; }

  TempDir dir;
  PassThrough transform;
  std::shared_ptr<MemoryCacheState> state = std::make_shared<MemoryCacheState>();
  LogCapture logs;
};

// Temporary files of interrupted cache writes go from a shard before the
// first write into it; a build that writes one entry lists no other shard.
TEST_F(Build, ACacheWriteSweepsTheShardItWritesInto) {
  auto s = testing::settings_for(dir, {"./src/main.js"});
  const stdfs::path cache_dir = cache::cache_dir_of(*s);
  const std::string stage = *program_caches(*s)->stage();
  const stdfs::path shard = cache::cache_entry_path(cache_dir, cache::make_cache_key(7, stage, "src/a.js")).parent_path();
  const stdfs::path other = cache_dir / (shard.filename() == "00" ? "01" : "00");
  const std::string stray = std::string(64, 'c') + ".0123456789abcdef.tmp";
  for (const auto& d : {shard, other}) {
    stdfs::create_directories(d);
    ASSERT_TRUE(fs::write_file(d / stray, "half an entry"));
  }
  auto caches = program_caches(*s);
  caches->begin_build();
  caches->cache_put(7, "src/a.js", StoredOutput{"export {};\n"});
  EXPECT_FALSE(stdfs::exists(shard / stray));
  EXPECT_TRUE(stdfs::exists(other / stray));
  EXPECT_TRUE(caches->cache_get(7, "src/a.js"));
}

TEST_F(Build, NoEntriesSavesAnEmptyGraph) {
  auto e = make(testing::settings_for(dir, {}));
  auto r = build_modules(e);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->modules_built, 0u);
  EXPECT_EQ(r->modules_cached, 0u);
  EXPECT_EQ(logs.count("Build complete: 0 built, 0 cached, "), 1u);
  auto g = load_module_graph(graph_file());
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->modules.empty());
}

TEST_F(Build, SharedSelfAndRepeatedImports) {
  dir.write("src/index.js", "import './a.js'; import './b.js'; import './self.js';");
  dir.write("src/a.js", "import { c } from './c.js';");
  dir.write("src/b.js", "import { c } from './c.js';");
  dir.write("src/c.js", "export const c = 1;");
  dir.write("src/self.js", "import './self.js'; import './twice.js'; import './twice.js';");
  dir.write("src/twice.js", "export {}");
  // The entry listed twice resolves to one module.
  auto e = make(testing::settings_for(dir, {"./src/index.js", "./src/index.js"}));
  auto r = build_modules(e);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->modules_built, 6u);
  EXPECT_EQ(*transform.calls, 6);
  EXPECT_EQ(e.graph.entries, (std::vector<ModuleId>{0}));
  ModuleId a = id_of(e, "src/a.js"), b = id_of(e, "src/b.js"), c = id_of(e, "src/c.js");
  ModuleId self = id_of(e, "src/self.js"), twice = id_of(e, "src/twice.js");
  auto importers = e.graph.adjacency.at(c);
  std::sort(importers.begin(), importers.end());
  EXPECT_EQ(importers, (std::vector<ModuleId>{std::min(a, b), std::max(a, b)}));
  EXPECT_EQ(e.graph.modules.at(self).dependencies, (std::vector<ModuleId>{self, twice}));
  EXPECT_EQ(e.graph.adjacency.at(twice), (std::vector<ModuleId>{self, self}));
  EXPECT_EQ(e.graph_store->dependencies(self), (std::vector<ModuleId>{self, twice, twice}));
  EXPECT_EQ(e.graph.modules.size(), 6u);
}

// Whoever read a file first (the walk or a worker ahead of it), its record
// holds the hash of its own bytes at its own path: for a glob importer that
// includes what the glob matches, for a stylesheet and a plain script only
// their bytes.
TEST_F(Build, RecordsHoldTheHashOfTheirBytesWhoeverReadThem) {
  dir.write("src/index.js", "import './a.js'; import './styles.css'; import './pages.js';");
  dir.write("src/a.js", "import './b.js'; export const a = 1;");
  dir.write("src/b.js", "export const b = 2;");
  dir.write("src/styles.css", "body { color: red }");
  dir.write("src/pages.js", "const pages = import.meta.glob('./pages/*.js');");
  dir.write("src/pages/one.js", "export default 1;");
  dir.write("src/pages/two.js", "export default 2;");
  auto s = testing::settings_for(dir, {"./src/index.js"});
  for (bool parallel : {true, false}) {
    SCOPED_TRACE(parallel ? "with workers ahead" : "walk alone");
    auto e = make(s, nullptr, parallel);
    auto r = build_modules(e);
    ASSERT_TRUE(r) << r.error().chain();
    ASSERT_GE(e.modules.size(), 5u);
    for (const auto& [id, rec] : e.modules) {
      SCOPED_TRACE(rec.path.string());
      ASSERT_FALSE(rec.unread);
      auto bytes = fs::read_file(rec.path);
      ASSERT_TRUE(bytes);
      EXPECT_EQ(rec.code, *bytes);
      EXPECT_EQ(rec.hash, module_hash(*s, rec.path, *bytes));
    }
    const ModuleRecord& glob = e.modules.at(id_of(e, "src/pages.js"));
    EXPECT_NE(glob.hash, hash::content_hash(glob.code));
  }
}

// A component's props may take their types from another file: its text is
// part of the component's hash, so a warm build compiles the component again
// when only that file changed, and never takes it unread.
TEST_F(Build, TheFilesAComponentsPropTypesComeFromArePartOfItsHash) {
  dir.write("src/types.ts", "export interface Props { a: string }\n");
  const std::string vue = "<script setup lang=\"ts\">\nimport type { Props } from './types'\ndefineProps<Props>()\n</script>\n";
  auto s = testing::settings_for(dir, {});
  const stdfs::path c = dir.path() / "src/C.vue";
  const auto before = module_hash(*s, c, vue);
  EXPECT_NE(before, hash::content_hash(vue));
  EXPECT_FALSE(hash_is_content_alone(c, vue));
  dir.write("src/types.ts", "export interface Props { a: number }\n");
  EXPECT_NE(module_hash(*s, c, vue), before);
  // Types of its own: the bytes alone.
  const std::string own = "<script setup lang=\"ts\">\nimport { ref } from 'vue'\ndefineProps<{ a: string }>()\n</script>\n";
  EXPECT_EQ(module_hash(*s, c, own), hash::content_hash(own));
}

TEST_F(Build, CacheDisabledWritesNothingAndIsNeverIncremental) {
  dir.write("a.js", "export {}");
  auto s = testing::settings_for(dir, {"./a.js"});
  s->cache.enabled = false;
  {
    auto e = make(s);
    ASSERT_TRUE(build_modules(e));
  }
  EXPECT_FALSE(stdfs::exists(graph_file()));
  // Even with a graph file in place, the engine does not read it.
  ASSERT_TRUE(save_module_graph(ModuleGraph{}, graph_file()));
  auto e = make(s);
  EXPECT_FALSE(e.incremental);
  auto r = build_modules(e);
  ASSERT_TRUE(r);
  EXPECT_EQ(logs.count("(incremental)"), 0u);
  EXPECT_EQ(logs.count("Incremental:"), 0u);
}

TEST_F(Build, EqualTreeHashesAreAFullCacheHit) {
  dir.write("src/index.js", "import './a.js';");
  dir.write("src/a.js", "export {}");
  auto s = testing::settings_for(dir, {"./src/index.js"});
  {
    auto e = make(s, memory("tree-1"));
    auto r = build_modules(e);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->modules_built, 2u);
  }
  auto e = make(s, memory("tree-1"));
  ASSERT_TRUE(e.incremental);
  EXPECT_EQ(logs.count("Loaded previous module graph: 2 modules"), 1u);
  auto r = build_modules(e);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->modules_built, 0u);
  EXPECT_EQ(r->modules_cached, 2u);
  EXPECT_EQ(logs.count("Git tree hash unchanged — full cache hit"), 1u);
  EXPECT_EQ(logs.count("Incremental:"), 0u);
  EXPECT_EQ(logs.count("Build complete: 0 built, 2 cached, "), 1u);
  EXPECT_EQ(logs.count("ms (incremental)"), 1u);
}

TEST_F(Build, EmptyPreviousGraphGivesTheIncrementalSummary) {
  dir.write("a.js", "export {}");
  dir.write("b.js", "export {}");
  ASSERT_TRUE(save_module_graph(ModuleGraph{}, graph_file()));
  auto e = make(testing::settings_for(dir, {"./a.js", "./b.js"}), memory());
  EXPECT_EQ(logs.count("Loaded previous module graph: 0 modules"), 1u);
  ASSERT_TRUE(e.incremental);
  ASSERT_TRUE(build_modules(e));
  EXPECT_EQ(logs.count("Incremental: 2 changed, 2 affected, 0 cached"), 1u);
  EXPECT_EQ(logs.count("Changed module:"), 0u);
}

TEST_F(Build, DifferentTreeHashUnchangedEntriesRestoreEverything) {
  dir.write("a.js", "import './b.js'");
  dir.write("b.js", "export {}");
  auto s = testing::settings_for(dir, {"./a.js"});
  {
    auto e = make(s, memory("one"));
    ASSERT_TRUE(build_modules(e));
  }
  auto e = make(s, memory("two"));
  auto r = build_modules(e);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->modules_cached, 2u);
  EXPECT_EQ(logs.count("full cache hit"), 0u);
  EXPECT_EQ(logs.count("Incremental:"), 0u);
}

TEST_F(Build, TruncatedOrGarbageGraphFileIsNoPreviousGraph) {
  stdfs::create_directories(graph_file().parent_path());
  for (std::string bytes : {std::string("\x01\x02\x03", 3), std::string(100, '\xff')}) {
    ASSERT_TRUE(fs::write_file(graph_file(), bytes));
    LogCapture fresh;
    auto e = make(testing::settings_for(dir, {}));
    EXPECT_FALSE(e.incremental);
    EXPECT_EQ(fresh.count("Failed to load previous module graph: "), 1u);
  }
}

TEST_F(Build, UnresolvableImportInTheLastModuleEndsTheBuild) {
  dir.write("a.js", "import './b.js'; import './c.js';");
  dir.write("b.js", "import './missing.js';");
  dir.write("c.js", "export {}");
  ASSERT_TRUE(save_module_graph(ModuleGraph{}, graph_file()));
  auto before = fs::read_file(graph_file());
  auto e = make(testing::settings_for(dir, {"./a.js"}), memory());
  auto r = build_modules(e);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Cannot resolve module: ./missing.js");
  EXPECT_EQ(*transform.calls, 3);  // c.js was visited before b.js
  EXPECT_EQ(*fs::read_file(graph_file()), *before);
  // b.js went to the cache but not into the memo.
  EXPECT_EQ(state->local.size(), 3u);
  EXPECT_EQ(e.output_of(e.modules.at(id_of(e, "b.js"))), nullptr);
  EXPECT_NE(e.output_of(e.modules.at(id_of(e, "c.js"))), nullptr);
}

TEST_F(Build, TransformErrorEndsTheBuild) {
  dir.write("a.js", "THROW");
  auto e = make(testing::settings_for(dir, {"./a.js"}));
  auto r = build_modules(e);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "transform failed on purpose");
  EXPECT_FALSE(stdfs::exists(graph_file()));
}

TEST_F(Build, RemoteHitIsStoredLocally) {
  dir.write("a.js", "export {}");
  auto s = testing::settings_for(dir, {"./a.js"});
  auto path = (dir.path() / "a.js").string();  // the path as resolution normalises it
  state->remote[{hash::content_hash("export {}"), path}] = StoredOutput{"remote code", std::nullopt, {}};
  // Sequential, so that no speculative processing runs ahead of the fetch.
  auto e = make(s, memory(std::nullopt, true), false);
  auto r = build_modules(e);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->modules_cached, 1u);
  EXPECT_EQ(*transform.calls, 0);
  EXPECT_EQ(logs.count("Remote cache hit: "), 1u);
  EXPECT_EQ(state->local.size(), 1u);
  EXPECT_EQ(e.output_of(e.modules.at(0))->code, "remote code");
}

// The import list is what the code imports, not what follows the word.
TEST_F(Build, StylesheetWithImportantAndQuotedTextHasNoImports) {
  dir.write("src/index.js", "import './style.css';\nif (import.meta.env.MODE === \"production\") {}\n");
  dir.write("src/style.css", ".a { color: red !important; } .b::after { content: \"not a module\"; }");
  auto e = make(testing::settings_for(dir, {"./src/index.js"}));
  auto r = build_modules(e);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->modules_built, 2u);
  EXPECT_TRUE(e.output_of(e.modules.at(id_of(e, "src/style.css")))->imports.empty());
  EXPECT_EQ(e.output_of(e.modules.at(0))->imports, (std::vector<std::string>{"./style.css"}));
}

TEST_F(Build, ExportFromIsFollowed) {
  dir.write("index.js", "export { a } from \"./a\";\n");
  dir.write("a.js", "export const a = 1;");
  auto e = make(testing::settings_for(dir, {"./index.js"}));
  auto r = build_modules(e);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->modules_built, 2u);
  EXPECT_TRUE(e.module_ids.contains(module_path_key(dir.path() / "a.js")));
}

TEST_F(Build, IdenticalFilesAtTwoPathsHaveTheirOwnOutputs) {
  dir.write("index.js", "import './a.js'; import './b.css';");
  dir.write("a.js", ".x{}");
  dir.write("b.css", ".x{}");
  auto e = make(testing::settings_for(dir, {"./index.js"}), memory());
  auto r = build_modules(e);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->modules_built, 3u);
  const auto* a = e.output_of(e.modules.at(id_of(e, "a.js")));
  const auto* b = e.output_of(e.modules.at(id_of(e, "b.css")));
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->is_css);
  EXPECT_TRUE(b->is_css);
  // Each is stored under its own path, the stylesheet as a stylesheet.
  ASSERT_EQ(state->local.size(), 3u);
  EXPECT_TRUE(state->local.at({hash::content_hash(".x{}"), (dir.path() / "b.css").string()}).is_css);
  EXPECT_FALSE(state->local.at({hash::content_hash(".x{}"), (dir.path() / "a.js").string()}).is_css);
}

TEST_F(Build, WatchRebuildRereadsFilesAndDropsVanishedOnes) {
  dir.write("index.js", "import './a.js'; import './gone.js';");
  dir.write("a.js", "export const v = 1;");
  dir.write("gone.js", "export {}");
  auto e = make(testing::settings_for(dir, {"./index.js"}));
  ASSERT_TRUE(build_modules(e));
  ModuleId a = id_of(e, "a.js"), gone = id_of(e, "gone.js");
  dir.write("a.js", "export const v = 2;");
  dir.write("index.js", "import './a.js';");
  stdfs::remove(dir.path() / "gone.js");
  auto r = build_modules(e);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->modules_built, 2u);  // index.js and a.js changed
  EXPECT_EQ(id_of(e, "a.js"), a);
  EXPECT_EQ(e.modules.at(a).code, "export const v = 2;");
  EXPECT_EQ(e.output_of(e.modules.at(a))->code, "export const v = 2;");
  EXPECT_FALSE(e.modules.contains(gone));
  EXPECT_FALSE(e.graph.modules.contains(gone));
  // A third build with nothing changed is served from the memo.
  r = build_modules(e);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->modules_built, 0u);
  EXPECT_EQ(r->modules_cached, 2u);
}

TEST_F(Build, EncryptionWarnsOncePerBuild) {
  dir.write("a.js", "import './b.js'");
  dir.write("b.js", "export {}");
  auto s = testing::settings_for(dir, {"./a.js"});
  s->encrypt.enabled = true;
  s->encrypt.keys = {"VORNEL_TEST_NOT_SET"};
  auto e = make(s);
  ASSERT_TRUE(build_modules(e));
  EXPECT_EQ(logs.count("not secret"), 1u);
  EXPECT_EQ(logs.count("String encryption: 1 keys encrypted"), 2u);
}

// A project of a few hundred modules in a layered graph.
void write_project(const TempDir& dir, int layers, int width) {
  for (int l = 0; l < layers; ++l)
    for (int w = 0; w < width; ++w) {
      std::string code;
      if (l + 1 < layers)
        for (int k = 0; k < 3; ++k) code += fmt::format("import './m{}_{}.js';\n", l + 1, (w * 7 + k * 3) % width);
      code += fmt::format("export const v = {};\n", w % 5);  // repeats: equal texts at many paths
      dir.write(fmt::format("src/m{}_{}.js", l, w), code);
    }
}

TEST_F(Build, ParallelProcessingGivesTheSequentialResult) {
  write_project(dir, 6, 40);
  auto s = testing::settings_for(dir, {"./src/m0_0.js", "./src/m0_1.js", "./src/m0_2.js"});
  auto seq = make(s, memory(), false);
  auto rs = build_modules(seq);
  state = std::make_shared<MemoryCacheState>();
  auto par = make(s, memory(), true);
  auto rp = build_modules(par);
  ASSERT_TRUE(rs && rp);
  EXPECT_EQ(rs->modules_built, rp->modules_built);
  EXPECT_EQ(rs->modules_cached, rp->modules_cached);
  EXPECT_EQ(seq.registered_paths, par.registered_paths);
  seq.graph.built_at = par.graph.built_at = 0;
  EXPECT_EQ(seq.graph, par.graph);
  EXPECT_EQ(seq.transform_memo, par.transform_memo);
  for (ModuleId id = 0; id < seq.registered_paths.size(); ++id)
    EXPECT_EQ(seq.graph_store->dependencies(id), par.graph_store->dependencies(id));
}

// A cold build, an incremental one in a new engine after an edit, and a watch
// rebuild of that engine after another edit: the walk ahead on worker threads
// changes nothing of what each build leaves. Outputs name their module path,
// so an output made for another path than the walk's would show.
TEST_F(Build, ParallelIncrementalAndWatchBuildsGiveTheSequentialResult) {
  Transformer naming = [](std::string_view src, ModuleKind kind, std::string_view path, bool) -> Result<TransformOutput> {
    TransformOutput out;
    out.code = std::string(src) + "// " + std::string(path) + "\n";
    out.is_css = kind == ModuleKind::css;
    return out;
  };
  struct Outcome {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> counts;
    std::vector<stdfs::path> paths;
    ModuleGraph graph;
    TransformMemo memo;
    std::vector<std::vector<ModuleId>> deps;
  };
  auto run = [&](bool parallel) {
    std::error_code ec;
    stdfs::remove_all(dir.path() / "node_modules", ec);
    stdfs::remove_all(dir.path() / "src", ec);
    write_project(dir, 5, 30);
    auto s = testing::settings_for(dir, {"./src/m0_0.js", "./src/m0_1.js"});
    state = std::make_shared<MemoryCacheState>();
    Outcome o;
    auto count = [&](const Result<BuildResult>& r) {
      ASSERT_TRUE(r) << r.error().chain();
      o.counts.emplace_back(r->modules_built, r->modules_cached);
    };
    {
      auto cold = engine_new(s, EngineParts{naming, memory(), parallel});
      count(build_modules(cold));
    }
    // A changed module with a new import, and a previous graph to start from.
    dir.write("src/m2_3.js", "import './m4_0.js';\nimport './extra/index.js';\nexport const v = 9;\n");
    dir.write("src/extra/index.js", "import '../m4_1.js';\nexport {}\n");
    auto e = engine_new(s, EngineParts{naming, memory(), parallel});
    EXPECT_TRUE(e.incremental);
    count(build_modules(e));
    // Watch: one more edit, and a module that is gone.
    dir.write("src/m1_4.js", "import './m3_3.js';\nexport const v = 4;\n");
    stdfs::remove(dir.path() / "src/m4_29.js");
    count(build_modules(e));
    o.paths = e.registered_paths;
    e.graph.built_at = 0;
    o.graph = e.graph;
    o.memo = e.transform_memo;
    for (ModuleId id = 0; id < e.registered_paths.size(); ++id) o.deps.push_back(e.graph_store->dependencies(id));
    return o;
  };
  Outcome seq = run(false);
  Outcome par = run(true);
  EXPECT_EQ(seq.counts, par.counts);
  ASSERT_EQ(seq.counts.size(), 3u);
  EXPECT_GT(seq.counts[1].second, 0u);  // the incremental build restored most modules
  EXPECT_EQ(seq.paths, par.paths);
  EXPECT_EQ(seq.graph, par.graph);
  EXPECT_EQ(seq.memo, par.memo);
  EXPECT_EQ(seq.deps, par.deps);
}

TEST_F(Build, ParallelProcessingReportsTheSequentialFirstError) {
  write_project(dir, 4, 20);
  dir.write("src/m3_5.js", "THROW");
  dir.write("src/m3_9.js", "import './nowhere.js'");
  auto s = testing::settings_for(dir, {"./src/m0_0.js"});
  auto seq = make(s, nullptr, false);
  auto par = make(s, nullptr, true);
  auto rs = build_modules(seq);
  auto rp = build_modules(par);
  ASSERT_FALSE(rs);
  ASSERT_FALSE(rp);
  EXPECT_EQ(rs.error().chain(), rp.error().chain());
}

}  // namespace
}  // namespace vornel::engine

namespace vornel::engine {
namespace {

// The program's own transform pipeline behind the engine.
TEST(BuildWithPipeline, BuildsScriptsAndStylesheets) {
  testing::TempDir dir;
  testing::LogCapture logs;
  dir.write("src/index.js", "import './style.css';\nexport { n } from './n.js';\n");
  dir.write("src/n.js", "export const n = 1;\n");
  dir.write("src/style.css", ".a { color: red !important; }\n");
  auto cfg = testing::settings_for(dir, {"./src/index.js"});
  cfg->mode = Mode::Production;
  auto e = engine_new(cfg);
  auto r = build_modules(e);
  // A branch of the pipeline that is not in this build fails with its own error.
  if (!r && r.error().chain().find("not available in this build") != std::string::npos)
    GTEST_SKIP() << r.error().chain();
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->modules_built, 3u);
  for (const auto& [id, rec] : e.modules) ASSERT_NE(e.output_of(rec), nullptr) << rec.path;
}

// A Tailwind sheet is made from the classes the scripts use: a watch rebuild
// after a class is added to a script that does not import the sheet gives the
// sheet with that class, not the one kept from the build before.
TEST(BuildWithPipeline, TailwindSheetsFollowTheClassesOfTheScripts) {
  testing::TempDir dir;
  testing::LogCapture logs;
  dir.write("postcss.config.js", "export default { plugins: { tailwindcss: {} } }\n");
  dir.write("src/index.js", "import './style.css';\nimport { b } from './b.js';\nconsole.log(b);\n");
  dir.write("src/b.js", "export const b = '<p class=\"p-4\">x</p>';\n");
  dir.write("src/style.css", "@tailwind utilities;\n");
  auto e = engine_new(testing::settings_for(dir, {"./src/index.js"}));
  auto sheet = [&]() -> std::string {
    for (const auto& [id, rec] : e.modules)
      if (rec.path.filename() == "style.css") return e.output_of(rec) ? e.output_of(rec)->code : "<no output>";
    return "<no sheet>";
  };
  auto r = build_modules(e);
  if (!r && r.error().chain().find("not available in this build") != std::string::npos)
    GTEST_SKIP() << r.error().chain();
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_NE(sheet().find(".p-4"), std::string::npos) << sheet();
  dir.write("src/b.js", "export const b = '<p class=\"p-4 m-2\">x</p>';\n");
  r = build_modules(e);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_NE(sheet().find(".m-2"), std::string::npos) << sheet();
  // Nothing changed: the sheet is kept.
  r = build_modules(e);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->modules_built, 0u);
}

// What a build reads of the root's own files is read once for all its
// modules and again by the next build: a watch rebuild after tsconfig.json
// turns on verbatimModuleSyntax keeps (and follows) an import whose names go
// unused, in the module edited with it.
TEST(BuildWithPipeline, WatchRebuildReadsTheProjectsTsconfigAgain) {
  testing::TempDir dir;
  testing::LogCapture logs;
  dir.write("src/index.ts", "import { unused } from './registers';\nexport const a = 1;\n");
  dir.write("src/registers.ts", "export const unused = 0;\nconsole.log('registered');\n");
  dir.write("src/other.ts", "import { unused } from './registers';\nexport const b = 2;\n");
  auto e = engine_new(testing::settings_for(dir, {"./src/index.ts", "./src/other.ts"}));
  auto r = build_modules(e);
  if (!r && r.error().chain().find("not available in this build") != std::string::npos)
    GTEST_SKIP() << r.error().chain();
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->modules_built, 2u);  // the import is dropped from both
  dir.write("tsconfig.json", "{\"compilerOptions\": {\"verbatimModuleSyntax\": true}}\n");
  dir.write("src/index.ts", "import { unused } from './registers';\nexport const a = 10;\n");
  r = build_modules(e);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->modules_built, 2u);  // index.ts, and registers.ts it now imports
  bool registers = false;
  for (const auto& [id, rec] : e.modules) {
    if (rec.path.filename() == "registers.ts") registers = true;
    if (rec.path.filename() == "index.ts") {
      EXPECT_NE(e.output_of(rec)->code.find("./registers"), std::string::npos) << e.output_of(rec)->code;
    }
  }
  EXPECT_TRUE(registers);
}

// A monorepo app's tsconfig.json may extend shared configs many levels deep:
// the setting at the far end of the chain still counts. A chain that comes
// back to a file it has read ends there with one warning naming the files,
// and what was read before it still counts.
TEST(BuildWithPipeline, TsconfigExtendsChainIsFollowedToItsEnd) {
  testing::TempDir dir;
  testing::LogCapture logs;
  dir.write("src/index.ts", "import { unused } from './registers';\nexport const a = 1;\n");
  dir.write("src/registers.ts", "export const unused = 0;\n");
  dir.write("tsconfig.json", "{\"extends\": \"./configs/c1.json\"}\n");
  const int depth = 12;
  for (int i = 1; i < depth; ++i)
    dir.write("configs/c" + std::to_string(i) + ".json", "{\"extends\": \"./c" + std::to_string(i + 1) + "\"}\n");
  const std::string last = "configs/c" + std::to_string(depth) + ".json";
  dir.write(last, "{\"compilerOptions\": {\"verbatimModuleSyntax\": true}}\n");
  auto e = engine_new(testing::settings_for(dir, {"./src/index.ts"}));
  auto r = build_modules(e);
  if (!r && r.error().chain().find("not available in this build") != std::string::npos)
    GTEST_SKIP() << r.error().chain();
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->modules_built, 2u);  // index.ts and registers.ts, whose import is kept
  EXPECT_EQ(logs.count("comes back to a file"), 0u);

  dir.write(last, "{\"extends\": \"./c3.json\", \"compilerOptions\": {\"verbatimModuleSyntax\": true}}\n");
  dir.write("src/index.ts", "import { unused } from './registers';\nexport const a = 2;\n");
  auto again = engine_new(testing::settings_for(dir, {"./src/index.ts"}));
  r = build_modules(again);
  ASSERT_TRUE(r) << r.error().chain();
  std::size_t kept = 0;
  for (const auto& [id, rec] : again.modules)
    if (const ProcessedModule* p = again.output_of(rec); p && rec.path.filename() == "index.ts")
      kept += p->code.find("./registers") != std::string::npos;
  EXPECT_EQ(kept, 1u);
  EXPECT_EQ(logs.count("The \"extends\" chain of tsconfig.json comes back to a file it has read: tsconfig.json -> "
                       "configs/c1.json -> configs/c2.json"),
            1u);
  EXPECT_EQ(logs.count("configs/c12.json -> configs/c3.json"), 1u);
}

// A module's imports, in source order, whichever way they are found: from
// the parse of an ES module's output, from the scan when the code starts a
// worker (a worker's URL taken through .href is still a worker) or is CommonJS.
TEST(BuildWithPipeline, ImportsAreListedInSourceOrder) {
  testing::TempDir dir;
  testing::LogCapture logs;
  dir.write("src/esm.js", "import { a } from './a.js';\nexport * from './b.js';\n"
                          "export const later = () => import('./lazy.js');\n"
                          "export const icon = new URL('./icon.png', import.meta.url);\nconsole.log(a);\n");
  dir.write("src/worker.js", "import { a } from './a.js';\n"
                             "const w = new Worker(new URL('./w.js', import.meta.url).href, { type: 'module' });\n"
                             "export const later = () => import('./lazy.js');\nconsole.log(a, w);\n");
  dir.write("src/cjs.js", "const { a } = require('./a.js');\nmodule.exports = () => import('./lazy.js');\n");
  dir.write("src/a.js", "export const a = 1;\n");
  dir.write("src/b.js", "export const b = 2;\n");
  dir.write("src/lazy.js", "export default 3;\n");
  dir.write("src/w.js", "self.onmessage = () => {};\n");
  dir.write("src/icon.png", "png");
  auto cfg = testing::settings_for(dir, {"./src/esm.js", "./src/worker.js", "./src/cjs.js"});
  cfg->mode = Mode::Production;
  auto e = engine_new(cfg);
  auto r = build_modules(e);
  if (!r && r.error().chain().find("not available in this build") != std::string::npos)
    GTEST_SKIP() << r.error().chain();
  ASSERT_TRUE(r) << r.error().chain();
  std::map<std::string, std::vector<std::string>> imports;
  for (const auto& [id, rec] : e.modules)
    if (const ProcessedModule* p = e.output_of(rec)) imports[rec.path.filename().string()] = p->imports;
  using List = std::vector<std::string>;
  EXPECT_EQ(imports["esm.js"], (List{"./a.js", "./b.js", "./lazy.js", "./icon.png?url"}));
  EXPECT_EQ(imports["worker.js"], (List{"./a.js", "./w.js", "./lazy.js"}));
  EXPECT_EQ(imports["cjs.js"], (List{"./lazy.js", "./a.js"}));
}

// A generated app in the shape of the engine benchmark's (feature folders of
// components, utilities and stylesheets; an index per feature; React from
// node_modules), with a CSS module, a dynamic import and a JSON module.
void generate_app(const testing::TempDir& dir, int features) {
  dir.write("node_modules/react/package.json", R"({"name": "react", "main": "index.js"})");
  dir.write("node_modules/react/index.js", "export const useState = (v) => [v, () => {}];\nexport default {};\n");
  dir.write("node_modules/react/jsx-runtime.js", "export const jsx = (t, p) => ({ t, p });\nexport const jsxs = jsx;\n");
  std::string app = "import { useState } from 'react';\n";
  for (int f = 0; f < features; ++f) {
    const std::string d = "src/f" + std::to_string(f) + "/";
    std::string index;
    for (int j = 0; j < 4; ++j) {
      const std::string n = std::to_string(j);
      dir.write(d + "util" + n + ".ts", (j ? "import { u" + std::to_string(j - 1) + " } from './util" + std::to_string(j - 1) + "';\n" : std::string()) +
                                            "export enum Mode" + n + " { A = " + n + ", B }\nexport const u" + n +
                                            " = (x: number): number => x * " + n + ";\n");
      dir.write(d + "style" + n + ".css", ".f" + std::to_string(f) + "-" + n + " { display: flex; margin: " + n +
                                              "px; }\n.f" + n + ":hover > span { color: #123456; }\n");
      dir.write(d + "Comp" + n + ".tsx",
                "import { useState } from 'react';\nimport { u" + n + " } from './util" + n + "';\nimport './style" + n +
                    ".css';\n" + (j ? "import { Comp" + std::to_string(j - 1) + " } from './Comp" + std::to_string(j - 1) + "';\n" : std::string()) +
                    "export interface Props { title?: string }\nexport function Comp" + n +
                    "({ title = 'x' }: Props) {\n  const [n] = useState<number>(u" + n + "(2));\n  return <div className=\"f" +
                    std::to_string(f) + "-" + n + "\">{title}{n}</div>;\n}\n");
      index += "export { Comp" + n + " } from './Comp" + n + "';\n";
    }
    dir.write(d + "card.module.css", ".card { padding: 2px; }\n.title { font-weight: bold; }\n");
    dir.write(d + "data.json", "{\"feature\": " + std::to_string(f) + "}\n");
    index += "import classes from './card.module.css';\nimport data from './data.json';\nexport const meta = { classes, data };\n"
             "export const later = () => import('./util3');\n";
    dir.write(d + "index.ts", index);
    app += "export * from './f" + std::to_string(f) + "/index';\n";
  }
  dir.write("src/main.tsx", app + "export const App = () => useState(0);\n");
}

// A second build of an unchanged project, by a new engine as the next run of
// the program makes it, transforms no module and gives the same outputs;
// so does a third, which takes the files unread.
TEST(BuildWithPipeline, SecondBuildOfAnUnchangedAppTransformsNothing) {
  testing::TempDir dir;
  testing::LogCapture logs;
  generate_app(dir, 3);
  auto cfg = testing::settings_for(dir, {"./src/main.tsx"});
  cfg->mode = Mode::Production;
  auto outputs = [](BuildEngine& e) {
    EXPECT_TRUE(load_outputs(e));
    std::map<std::string, ProcessedModule> out;
    for (const auto& [id, rec] : e.modules)
      if (const ProcessedModule* p = e.output_of(rec)) out[rec.path.string()] = *p;
    return out;
  };
  auto first = engine_new(cfg);
  auto r = build_modules(first);
  if (!r && r.error().chain().find("not available in this build") != std::string::npos)
    GTEST_SKIP() << r.error().chain();
  ASSERT_TRUE(r) << r.error().chain();
  const std::uint64_t modules = r->modules_built;
  EXPECT_EQ(modules, 3u * 15 + 3);
  auto cold = outputs(first);
  // Old enough for the next builds to take unread.
  const auto old = stdfs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& f : stdfs::recursive_directory_iterator(dir.path() / "src"))
    if (f.is_regular_file()) stdfs::last_write_time(f.path(), old);
  for (int run = 0; run < 2; ++run) {
    auto next = engine_new(cfg);
    r = build_modules(next);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->modules_built, 0u) << "run " << run;
    EXPECT_EQ(r->modules_cached, modules) << "run " << run;
    EXPECT_TRUE(outputs(next) == cold) << "run " << run;
  }
}

TEST(BuildWithPipeline, DataModulesHaveNoImports) {
  testing::TempDir dir;
  dir.write("data.csv", "a,b\n1,2\n");
  auto e = engine_new(testing::settings_for(dir, {"./data.csv"}));
  auto r = build_modules(e);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->modules_built, 1u);
  const ProcessedModule* out = e.output_of(e.modules.at(0));
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(out->imports.empty());
  EXPECT_FALSE(out->code.empty());
}

}  // namespace
}  // namespace vornel::engine

namespace vornel::engine {
namespace {

// The program's build cache and git invalidator: a second engine over an
// unchanged, committed project takes everything from the disk tier.
TEST(BuildWithProgramCaches, SecondRunOfACommittedProjectIsAFullCacheHit) {
  testing::TempDir dir;
  testing::LogCapture logs;
  dir.write("src/index.js", "import './a.js';");
  dir.write("src/a.js", "export const a = 1;");
  dir.write(".gitignore", "node_modules\n");
  std::string git = fmt::format(
      "cd '{}' && git init -q && git add -A && git -c user.email=t@t -c user.name=t commit -qm init",
      dir.path().string());
  if (std::system(git.c_str()) != 0) GTEST_SKIP() << "git is not usable here";
  auto cfg = testing::settings_for(dir, {"./src/index.js"});
  PassThrough transform;
  {
    auto e = engine_new(cfg, EngineParts{transform.fn(), nullptr});
    auto r = build_modules(e);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->modules_built, 2u);
  }
  auto e = engine_new(cfg, EngineParts{transform.fn(), nullptr});
  ASSERT_TRUE(e.incremental);
  auto r = build_modules(e);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->modules_built, 0u);
  EXPECT_EQ(r->modules_cached, 2u);
  EXPECT_EQ(*transform.calls, 2);
  EXPECT_EQ(logs.count("Git tree hash unchanged — full cache hit"), 1u);
}

// A first build into an empty cache directory asks it for nothing; entries
// already there are read, also without the graph that named them, and a later
// build of the same engine still finds what the first one made.
TEST(BuildWithProgramCaches, StoredEntriesAreReadWithoutTheGraph) {
  testing::TempDir dir;
  dir.write("src/index.js", "import './a.js'; import './b.js';");
  dir.write("src/a.js", "export const a = 1;");
  dir.write("src/b.js", "export const b = 2;");
  auto cfg = testing::settings_for(dir, {"./src/index.js"});
  PassThrough transform;
  {
    auto e = engine_new(cfg, EngineParts{transform.fn(), nullptr});
    auto r = build_modules(e);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->modules_built, 3u);
    r = build_modules(e);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->modules_built, 0u);
  }
  ASSERT_TRUE(std::filesystem::remove(dir.path() / "node_modules/.vornel-cache/module_graph.bin"));
  auto e = engine_new(cfg, EngineParts{transform.fn(), nullptr});
  ASSERT_FALSE(e.incremental);
  auto r = build_modules(e);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->modules_built, 0u);
  EXPECT_EQ(r->modules_cached, 3u);
  EXPECT_EQ(*transform.calls, 3);
}


// Projects whose cache directory is one and the same (a cache directory
// outside each root, such as one node_modules linked into both) keep a graph
// each: a build never starts from the other project's modules. A graph an
// earlier version kept there as module_graph.bin is still read by the project
// it belongs to, and by no other.
TEST(BuildWithProgramCaches, ProjectsSharingACacheDirectoryKeepTheirOwnGraphs) {
  testing::TempDir dir;
  const stdfs::path shared = dir.path() / "shared-cache";
  auto project = [&](const std::string& name, int modules) {
    std::string index;
    for (int i = 0; i < modules; ++i) {
      dir.write(name + "/src/m" + std::to_string(i) + ".js", "export const m = " + std::to_string(i) + ";");
      index += "import './m" + std::to_string(i) + ".js';\n";
    }
    dir.write(name + "/src/index.js", index);
    auto cfg = std::make_shared<VornelConfig>(config::default_config(dir.path() / name));
    cfg->root = dir.path() / name;
    cfg->entry = {"./src/index.js"};
    cfg->cache.dir = shared;
    return cfg;
  };
  auto a = project("a", 2), b = project("b", 3);
  EXPECT_NE(module_graph_file(*a), module_graph_file(*b));
  PassThrough transform;
  auto build = [&](const std::shared_ptr<VornelConfig>& cfg) {
    auto e = engine_new(cfg, EngineParts{transform.fn(), nullptr});
    std::optional<ModuleGraph> previous = e.previous;
    auto r = build_modules(e);
    EXPECT_TRUE(r) << r.error().chain();
    return previous;
  };
  auto paths_under = [](const ModuleGraph& g, const stdfs::path& root) {
    return std::all_of(g.modules.begin(), g.modules.end(),
                       [&](const auto& m) { return fs::is_within(stdfs::path(m.second.path), root); });
  };
  EXPECT_FALSE(build(a));
  EXPECT_FALSE(build(b));
  for (const auto& [cfg, count] : {std::pair{a, 3u}, std::pair{b, 4u}}) {
    auto previous = build(cfg);
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->modules.size(), count);
    EXPECT_TRUE(paths_under(*previous, cfg->root));
  }
  EXPECT_FALSE(stdfs::exists(shared / "module_graph.bin"));

  // The one graph file of earlier versions: project a's.
  ASSERT_TRUE(fs::write_file(shared / "module_graph.bin", *fs::read_file(module_graph_file(*a))));
  for (const auto& cfg : {a, b}) ASSERT_TRUE(stdfs::remove(module_graph_file(*cfg)));
  auto previous = build(a);
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous->modules.size(), 3u);
  EXPECT_FALSE(build(b)) << "another project's graph is not taken";
  ASSERT_TRUE(build(b));

  // A cache directory in the project keeps the one name.
  auto own = std::make_shared<VornelConfig>(*a);
  own->cache.dir = a->root / "node_modules/.vornel-cache";
  EXPECT_EQ(module_graph_file(*own), own->cache.dir / "module_graph.bin");
}
}  // namespace
}  // namespace vornel::engine
