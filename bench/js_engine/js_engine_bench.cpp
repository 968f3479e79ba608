// Start-up cost of the embedded JavaScript engine: what every plugin host and
// every test file pays before its first script.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "js_engine/js_engine.hpp"
#include "config/config.hpp"
#include "plugin_host/plugin_host.hpp"
#include "test_runner/test_runner.hpp"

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

// One test file as `vornel test` runs it: a fresh context with the framework,
// the TypeScript file and the module it imports transformed and linked, ten
// tests run and their results read back.
void BM_TestFile(benchmark::State& state) {
  start_engine();
  namespace stdfs = std::filesystem;
  stdfs::path root = stdfs::temp_directory_path() / ("vornel-bench-tests-" + std::to_string(::getpid()));
  stdfs::create_directories(root / "src");
  std::ofstream(root / "src/math.ts") << "export function add(a: number, b: number): number { return a + b; }\n";
  std::string test = "import { add } from './math';\ndescribe('math', () => {\n";
  for (int i = 0; i < 10; ++i) test += "  it('adds " + std::to_string(i) + "', () => expect(add(" + std::to_string(i) + ", 1)).toBe(" + std::to_string(i + 1) + "));\n";
  test += "});\n";
  std::ofstream(root / "src/math.test.ts") << test;
  VornelConfig config;
  config.root = root;
  for (auto _ : state) {
    auto report = test_runner::run_test_file(root / "src/math.test.ts", config);
    if (!report || report->passed != 10) state.SkipWithError("the test file did not pass");
    benchmark::DoNotOptimize(report);
  }
  stdfs::remove_all(root);
}
BENCHMARK(BM_TestFile)->Unit(benchmark::kMillisecond);

// Eight test files that import the same library of 60 TypeScript modules, as
// `vornel test` runs them one after another: with the run's shared modules
// (argument 1) each module is found, read and transformed once; without
// (argument 0) once per file.
void BM_TestRunSharedModules(benchmark::State& state) {
  start_engine();
  namespace stdfs = std::filesystem;
  stdfs::path root = stdfs::temp_directory_path() / ("vornel-bench-run-" + std::to_string(::getpid()));
  stdfs::create_directories(root / "src/lib");
  std::string index;
  for (int m = 0; m < 60; ++m) {
    std::string body = "export interface Shape" + std::to_string(m) + " { kind: string; size: number }\n";
    for (int f = 0; f < 20; ++f) {
      body += "export function f" + std::to_string(f) + "(s: Shape" + std::to_string(m) +
              "): number { const t = s.kind.length * " + std::to_string(f) + "; return t + s.size; }\n";
    }
    std::ofstream(root / ("src/lib/m" + std::to_string(m) + ".ts")) << body;
    index += "export * as m" + std::to_string(m) + " from './m" + std::to_string(m) + "';\n";
  }
  std::ofstream(root / "src/lib/index.ts") << index;
  std::vector<stdfs::path> files;
  for (int i = 0; i < 8; ++i) {
    files.push_back(root / ("src/t" + std::to_string(i) + ".test.ts"));
    std::ofstream(files.back()) << "import * as lib from './lib';\n"
                                   "it('uses the library', () => expect(lib.m3.f2({ kind: 'ab', size: 1 })).toBe(5));\n";
  }
  VornelConfig config;
  config.root = root;
  for (auto _ : state) {
    std::optional<test_runner::RunModules> modules;
    if (state.range(0) == 1) modules.emplace(config);
    for (const stdfs::path& file : files) {
      auto report = test_runner::run_test_file(file, config, {}, modules ? &*modules : nullptr);
      if (!report || report->passed != 1) state.SkipWithError("a test file did not pass");
    }
  }
  stdfs::remove_all(root);
}
BENCHMARK(BM_TestRunSharedModules)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
