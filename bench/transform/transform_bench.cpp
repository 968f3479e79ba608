// The script text passes on a module of typical size (the cost a module pays
// when it has none of the markers, and when it has many), data modules, and
// source maps.
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "transform/data.hpp"
#include "transform/source_map.hpp"
#include "transform/text_passes.hpp"

namespace {

using namespace vornel::transform;

// Times the text passes, the CSV and JSON module conversions and the source map writer on
// generated input. The plain module serves both the no-marker case and the source map case, while
// the marked module gives the passes something to replace and fold. Both text-pass cases share the
// same settings, so they differ only in their text. Inputs are built before the timed loops, and
// rates count input bytes.
std::string plain_module() {
  std::string s = "import { h } from \"react\";\n";
  for (int i = 0; i < 2000; ++i)
    s += fmt::format("export function item{}(a, b) {{\n  return h(\"div\", {{ key: {} }}, a + b);\n}}\n", i, i);
  return s;
}

std::string marked_module() {
  std::string s;
  for (int i = 0; i < 500; ++i) {
    s += fmt::format("if (process.env.NODE_ENV === \"production\") {{ log({}); }}\n", i);
    // Appended without fmt::format, so the braces are single here, unlike the doubled ones in the
    // line above.
    s += "if (import.meta.env.DEV) {\n  debug(import.meta.env.VORNEL_API + __VERSION__);\n}\n";
  }
  return s;
}

TextPassSettings settings() {
  TextPassSettings s;
  s.root = "/p";
  s.define = {{"__VERSION__", "1.2.3"}};
  // Both environment callbacks return fixed pairs, so results depend neither on env files nor on
  // the variables of the machine running the benchmark.
  s.load_env = [] {
    return EnvPairs{{"VORNEL_DEV", "false"}, {"VORNEL_PROD", "true"}, {"VORNEL_MODE", "production"},
                    {"VORNEL_API", "https://api.example.com"}};
  };
  s.process_env = [] { return EnvPairs{{"PATH", "/usr/bin"}, {"VORNEL_FLAG", "1"}}; };
  return s;
}

void BM_TextPassesNoMarkers(benchmark::State& state) {
  auto text = plain_module();
  auto s = settings();
  for (auto _ : state) benchmark::DoNotOptimize(run_text_passes(text, text, "/p/src/a.js", true, s));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TextPassesNoMarkers);

void BM_TextPassesEnvAndFolding(benchmark::State& state) {
  auto text = marked_module();
  auto s = settings();
  for (auto _ : state) benchmark::DoNotOptimize(run_text_passes(text, text, "/p/src/a.js", true, s));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TextPassesEnvAndFolding);

void BM_CsvModule(benchmark::State& state) {
  std::string csv = "id,name,email,score\n";
  // The score is multiplied first and then reduced, so it stays within 0 to 99: i = 15 gives 105 %
  // 100 = 5.
  for (int i = 0; i < 5000; ++i) csv += fmt::format("{},user {},u{}@example.com,{}\n", i, i, i, i * 7 % 100);
  for (auto _ : state) benchmark::DoNotOptimize(csv_to_module(csv));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * csv.size()));
}
BENCHMARK(BM_CsvModule);

void BM_JsonModule(benchmark::State& state) {
  std::string json = "{";
  // The comma goes before every entry except the first, so the object has no trailing comma.
  for (int i = 0; i < 2000; ++i) json += fmt::format("{}\"key{}\": {{\"n\": {}, \"s\": \"v{}\"}}", i ? "," : "", i, i, i);
  json += "}";
  for (auto _ : state) benchmark::DoNotOptimize(transform_json(json));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_JsonModule);

void BM_SourceMap(benchmark::State& state) {
  auto text = plain_module();
  for (auto _ : state) benchmark::DoNotOptimize(write_source_map_json("/p/src/App.tsx", text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SourceMap);

}  // namespace
