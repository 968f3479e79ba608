// Start-up cost of the embedded JavaScript engine: what every plugin host and
// every test file pays before its first script.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "js_engine/js_engine.hpp"
#include "plugin_host/plugin_host.hpp"

namespace {

using namespace vornel;

// One engine start for the whole program; shut down at exit, after the last context.
void start_engine() {
  static auto process = std::make_unique<js_engine::EngineProcess>();
  (void)process;
}

// A context with its global object, created and released.
void BM_ContextCreateRelease(benchmark::State& state) {
  start_engine();
  for (auto _ : state) {
    auto cx = js_engine::Context::create();
    benchmark::DoNotOptimize(cx);
  }
}
BENCHMARK(BM_ContextCreateRelease)->Unit(benchmark::kMillisecond);

// A context, one small script with its completion value as text, release.
void BM_ContextEvaluateRelease(benchmark::State& state) {
  start_engine();
  for (auto _ : state) {
    auto cx = js_engine::Context::create();
    auto text = cx->evaluate("JSON.stringify([1, 2, 3].map(x => ({ x })))");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ContextEvaluateRelease)->Unit(benchmark::kMillisecond);

// A plugin host (context plus console) with nothing loaded.
void BM_PluginHostCreateDrop(benchmark::State& state) {
  start_engine();
  for (auto _ : state) {
    auto host = plugin_host::create_plugin_host();
    plugin_host::drop_plugin_host(std::move(*host));
  }
}
BENCHMARK(BM_PluginHostCreateDrop)->Unit(benchmark::kMillisecond);

// A script in a context that already exists: the cost of one evaluation.
void BM_EvaluateInLiveContext(benchmark::State& state) {
  start_engine();
  auto cx = js_engine::Context::create();
  for (auto _ : state) {
    auto text = cx->evaluate("var o = { name: 'demo', buildStart() {} }; o.name");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_EvaluateInLiveContext)->Unit(benchmark::kMicrosecond);

}  // namespace
