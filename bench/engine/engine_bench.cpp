// In-process module builds (engine_new + build_modules) of benchmark projects:
// cold (no cache directory, new engine) and warm (cache on, nothing changed,
// new engine over the previous build's cache and module graph). The projects
// come from the environment, as bench/engine/run.sh sets them up:
//   VORNEL_BENCH_PROJECTS="three=/tmp/x/three app=/tmp/x/app"
// Each counter reports the modules of one build and modules per second.
// Also, on three/src of the corpus: the engine's import scan next to a parse
// of the same text (what finding the imports with the JS parser's walker
// would cost at least).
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
