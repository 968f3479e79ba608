// In-process module builds (engine_new + build_modules) of benchmark projects:
// cold (no cache directory, new engine) and warm (cache on, nothing changed,
// new engine over the previous build's cache and module graph). The projects
// come from the environment, as bench/engine/run.sh sets them up:
//   VORNEL_BENCH_PROJECTS="three=/tmp/x/three app=/tmp/x/app"
// Each counter reports the modules of one build and modules per second.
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

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("VORNEL_BENCH_PROJECTS");
  std::istringstream projects(env ? env : "");
  std::string item;
  bool any = false;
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
    any = true;
  }
  if (!any) {
    benchmark::RegisterBenchmark("BM_build_modules", [](benchmark::State& s) {
      s.SkipWithError("no projects: set VORNEL_BENCH_PROJECTS=\"name=dir ...\" (bench/engine/run.sh does)");
    });
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
