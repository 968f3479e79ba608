// In-process module builds (engine_new + build_modules) of benchmark projects:
// cold (no cache directory, new engine) and warm (cache on, nothing changed,
// new engine over the previous build's cache and module graph). The projects
// come from the environment, as bench/engine/run.sh sets them up:
//   VORNEL_BENCH_PROJECTS="three=/tmp/x/three app=/tmp/x/app"
// Each counter reports the modules of one build and modules per second.
// Also, on three/src of the corpus: the engine's import scan next to a parse
// of the same text (what finding the imports with the JS parser's walker
// would cost at least). And the load of a module graph shaped like the one a
// build of three/src x10 saves (about 3,900 modules, all trusted, with their
// recorded resolutions).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "config/discovery.hpp"
#include "engine/engine.hpp"
#include "engine/import_scan.hpp"
#include "engine/module_graph.hpp"
#include "js/parser.hpp"
#include "platform/arena.hpp"
#include "platform/fs.hpp"

namespace {

namespace stdfs = std::filesystem;
using vornel::VornelConfig;

std::shared_ptr<const VornelConfig> project_config(const stdfs::path& root, std::string& error) {
  auto loaded = vornel::config::load_command_config(root, std::nullopt);
  if (!loaded) {
    error = loaded.error().chain();
    return nullptr;
  }
  VornelConfig cfg = std::move(*loaded);
  cfg.mode = vornel::Mode::Production;
  if (cfg.cache.dir.is_relative()) cfg.cache.dir = cfg.root / cfg.cache.dir;
  return std::make_shared<const VornelConfig>(std::move(cfg));
}

// One build with a new engine; false (and the error on `state`) when it fails.
bool build_once(benchmark::State& state, const std::shared_ptr<const VornelConfig>& cfg, std::uint64_t& modules) {
  auto engine = vornel::engine::engine_new(cfg);
  auto r = vornel::engine::build_modules(engine);
  if (!r) {
    state.SkipWithError(r.error().chain().c_str());
    return false;
  }
  modules = r->modules_built + r->modules_cached;
  return true;
}

void run_build(benchmark::State& state, const std::string& root, bool warm) {
  std::string error;
  auto cfg = project_config(root, error);
  if (!cfg) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::error_code ec;
  std::uint64_t modules = 0;
  if (warm) {
    // The cache and module graph of one cold build.
    stdfs::remove_all(cfg->cache.dir, ec);
    if (!build_once(state, cfg, modules)) return;
  }
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      stdfs::remove_all(cfg->cache.dir, ec);
      state.ResumeTiming();
    }
    if (!build_once(state, cfg, modules)) return;
  }
  state.counters["modules"] = static_cast<double>(modules);
  state.counters["modules/s"] =
      benchmark::Counter(static_cast<double>(modules) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The .js files of three/src in the corpus, read once.
const std::vector<std::string>& three_sources() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    std::error_code ec;
    for (stdfs::recursive_directory_iterator it(stdfs::path(VORNEL_CORPUS_DIR) / "node_modules/three/src", ec), end;
         !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".js")
        if (auto text = vornel::fs::read_file(it->path())) out.push_back(std::move(*text));
    return out;
  }();
  return texts;
}

template <class Fn>
void over_three(benchmark::State& state, Fn fn) {
  const auto& texts = three_sources();
  if (texts.empty()) {
    state.SkipWithError("three is not installed in the corpus (scripts/setup --test)");
    return;
  }
  std::size_t bytes = 0;
  for (const auto& t : texts) bytes += t.size();
  for (auto _ : state)
    for (const auto& t : texts) fn(t);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

void BM_imports_scan(benchmark::State& state) {
  over_three(state, [](const std::string& t) { benchmark::DoNotOptimize(vornel::engine::scan_script_imports(t)); });
}
BENCHMARK(BM_imports_scan)->Unit(benchmark::kMillisecond);

void BM_imports_parse(benchmark::State& state) {
  over_three(state, [](const std::string& t) {
    vornel::Arena arena(t.size() * 2 + 4096);
    auto r = vornel::js::parse(arena, t, vornel::js::SourceType{vornel::js::Language::JavaScript, true, false});
    benchmark::DoNotOptimize(r.program);
  });
}
BENCHMARK(BM_imports_parse)->Unit(benchmark::kMillisecond);

// A graph of `n` modules under /tmp/project/src, each importing five others,
// every file trusted with its targets and two probes of its own.
vornel::engine::ModuleGraph synthetic_graph(std::uint32_t n) {
  using namespace vornel::engine;
  ModuleGraph g;
  auto path_of = [](std::uint32_t i) {
    return "/tmp/project/src/three" + std::to_string(i % 10) + "/renderers/common/Module" + std::to_string(i) + ".js";
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    GraphModule m{i, path_of(i), "js", 0x9E3779B97F4A7C15ull * (i + 1), {}, {}};
    for (std::uint32_t k = 1; k <= 5; ++k) m.dependencies.push_back((i + k * 7) % n);
    g.modules.emplace(i, std::move(m));
    g.targets.push_back(path_of(i));
  }
  for (std::uint32_t i = 0; i < n; ++i)
    for (auto d : g.modules.at(i).dependencies) g.adjacency[d].push_back(i);
  for (std::uint32_t i = 0; i < 10; ++i) g.entries.push_back(i);
  g.trust_stage = "transform:0123456789abcdef";
  g.resolve_settings = 42;
  for (std::uint32_t i = 0; i < n; ++i) {
    TrustedFile t{path_of(i), SourceStamp{1000 + i, 1700000000000000000 + i, 1700000000000000000 + i, i, 2049},
                  g.modules.at(i).hash, {}, {}, {}};
    for (auto d : g.modules.at(i).dependencies) {
      t.imports.push_back("../common/Module" + std::to_string(d) + ".js");
      t.targets.push_back(d);
    }
    for (std::uint32_t k = 0; k < 2; ++k) {
      t.probes.push_back(static_cast<std::uint32_t>(g.probes.size()));
      g.probes.push_back(Probe{path_of(i) + (k ? "x" : ""), k ? Probe::Kind::absent : Probe::Kind::file, {}});
    }
    g.trusted.push_back(std::move(t));
  }
  return g;
}

void BM_module_graph_decode(benchmark::State& state) {
  auto bytes = vornel::engine::encode_module_graph(synthetic_graph(3900));
  if (!bytes) {
    state.SkipWithError(bytes.error().chain().c_str());
    return;
  }
  for (auto _ : state) {
    auto g = vornel::engine::decode_module_graph(*bytes);
    benchmark::DoNotOptimize(g);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes->size() * state.iterations()));
}
BENCHMARK(BM_module_graph_decode)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("VORNEL_BENCH_PROJECTS");
  std::istringstream projects(env ? env : "");
  std::string item;
  while (projects >> item) {
    auto eq = item.find('=');
    if (eq == std::string::npos) continue;
    std::string name = item.substr(0, eq), root = item.substr(eq + 1);
    for (bool warm : {false, true}) {
      benchmark::RegisterBenchmark(("BM_build_modules/" + name + (warm ? "/warm" : "/cold")).c_str(),
                                   [root, warm](benchmark::State& s) { run_build(s, root, warm); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(3);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
