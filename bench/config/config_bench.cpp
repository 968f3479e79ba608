// Reading a configuration: once per command, but on every start-up.
#include <string>

#include <benchmark/benchmark.h>

#include "config/config.hpp"
#include "config/discovery.hpp"
#include "config/env.hpp"

namespace {

// Times three separate calls on inputs held in memory: this JSON text goes to parse_config_json,
// the script text below to load_config_from_script, and a generated variable map to
// render_env_dts. The inputs are ready before the timed loops start, so building them is not
// measured.
const char* kJson = R"({
  "entry": ["src/main.tsx"], "outDir": "dist", "mode": "production", "framework": "react",
  "devServer": {"port": 5173, "host": "0.0.0.0", "hmr": true},
  "alias": [{"from": "@", "to": "./src"}, {"from": "~", "to": "./lib"}],
  "proxy": [{"path": "/api", "target": "http://localhost:8080", "headers": {"X-A": "1"}}],
  "build": {"manualChunks": {"vendor": ["react", "react-dom"]}, "preloadStrategy": "eager"},
  "budgets": {"enabled": true, "maxBundleSize": 500000, "entryBudgets": {"main": 200000}},
  "define": {"__VERSION__": "\"1.0.0\""}, "envPrefix": ["VORNEL_", "APP_"]
})";

// Uses syntax that plain JSON does not allow: an import, line and block comments, unquoted keys,
// single quotes, trailing commas and a call wrapped around the object.
const char* kScript = R"(import { defineConfig } from 'vornel';
// Project configuration
export default defineConfig({
  entry: ['src/main.tsx'],
  outDir: 'dist',
  framework: 'react',
  devServer: { port: 5173, hmr: true, },
  build: { manualChunks: { vendor: ['react', 'react-dom'] }, },
  /* size limits */
  budgets: { enabled: true, maxBundleSize: 500000 },
});
)";

void BM_ParseConfigJson(benchmark::State& state) {
  for (auto _ : state) {
    auto c = vornel::config::parse_config_json(kJson);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_ParseConfigJson);

void BM_ParseScriptConfig(benchmark::State& state) {
  for (auto _ : state) {
    auto c = vornel::config::load_config_from_script(kScript);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_ParseScriptConfig);

void BM_RenderEnvDts(benchmark::State& state) {
  vornel::EnvMap env;
  // Every third value looks like a number: i = 0, 3, ... 198 gives 67 values of "12.5", and the
  // other 133 are "text". The names all start with the one prefix passed below.
  for (int i = 0; i < 200; ++i) env["VORNEL_VAR_" + std::to_string(i)] = i % 3 ? "text" : "12.5";
  std::vector<std::string> prefixes = {"VORNEL_"};
  for (auto _ : state) {
    auto s = vornel::config::render_env_dts(env, prefixes);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_RenderEnvDts);

}  // namespace
