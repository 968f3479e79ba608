// JSON reading and writing on the shapes the build meets most: package.json
// manifests, version-3 source maps and output manifests.
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "json/json.hpp"

namespace {

// Times the JSON parser, the compact and pretty writers and the number formatter on generated
// input. Two builders produce text for the parse cases, and the source map text is also parsed
// once to give the compact writer its value. Input is built before the timed loop. Parse rates
// count the bytes read, while write rates count the bytes produced, taken from the size of the
// last output.
std::string package_json() {
  std::string s = "{\n  \"name\": \"example-app\",\n  \"version\": \"1.2.3\",\n  \"private\": true,\n"
                  "  \"type\": \"module\",\n  \"main\": \"./dist/index.cjs\",\n  \"module\": \"./dist/index.js\",\n"
                  "  \"exports\": {\n    \".\": {\n      \"import\": \"./dist/index.js\",\n"
                  "      \"require\": \"./dist/index.cjs\",\n      \"types\": \"./dist/index.d.ts\"\n    }\n  },\n"
                  "  \"scripts\": {\"dev\": \"vornel dev\", \"build\": \"vornel build\", \"test\": \"vornel test\"},\n"
                  "  \"dependencies\": {\n";
  for (int i = 0; i < 40; ++i) s += fmt::format("    \"package-{}\": \"^{}.{}.0\",\n", i, i % 7, i % 13);
  s += "    \"last\": \"1.0.0\"\n  },\n  \"keywords\": [\"a\", \"b\", \"c\"],\n  \"engines\": {\"node\": \">=18\"}\n}\n";
  return s;
}

// Builds 20000 five-byte segments, 100000 bytes of mappings. Every tenth segment ends in a
// semicolon, which closes a generated line, so there are 2000 lines, as many as the embedded
// source has.
std::string source_map() {
  std::string mappings;
  for (int i = 0; i < 20000; ++i) mappings += i % 10 == 9 ? "AAAA;" : "AACA,";
  std::string src;
  for (int i = 0; i < 2000; ++i) src += fmt::format("export const value{} = \"text with \\\"quotes\\\"\";\n", i);
  std::string s = "{\"version\":3,\"file\":\"index.js\",\"sourceRoot\":\"\",\"sources\":[\"src/index.ts\"],"
                  "\"names\":[],\"sourcesContent\":[";
  // Appends the source as a complete string literal, so the text around it supplies only the array
  // brackets. Its quotes, backslashes and newlines give the parser and the writer escapes to
  // handle on every source line.
  vornel::json::write_string(s, src);
  s += "],\"mappings\":\"" + mappings + "\"}";
  return s;
}

void BM_ParsePackageJson(benchmark::State& state) {
  std::string text = package_json();
  // The parsed value lives inside the loop body, so the time includes destroying it.
  for (auto _ : state) {
    auto v = vornel::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParsePackageJson);

void BM_ParseSourceMap(benchmark::State& state) {
  std::string text = source_map();
  for (auto _ : state) {
    auto v = vornel::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSourceMap);

void BM_WriteSourceMap(benchmark::State& state) {
  // Parsed once ahead of the loop, so only writing is timed.
  auto v = vornel::json::parse(source_map()).value();
  std::size_t n = 0;
  for (auto _ : state) {
    std::string out = vornel::json::write(v);
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_WriteSourceMap);

void BM_WriteManifestPretty(benchmark::State& state) {
  vornel::json::Object o;
  for (int i = 0; i < 500; ++i) {
    vornel::json::Object entry;
    // The product is unsigned and wraps at 32 bits, which keeps the hash part at eight hex digits:
    // i = 1 gives 9e3779b1 and i = 2 gives 3c6ef362.
    entry.insert_or_assign("file", fmt::format("assets/chunk-{}.{:08x}.js", i, i * 2654435761u));
    entry.insert_or_assign("size", 1000 + i);
    // Most of these quotients have no short decimal form, so the writer meets long fractions as
    // well as whole values such as 7 / 7.0.
    entry.insert_or_assign("ratio", i / 7.0);
    entry.insert_or_assign("imports", vornel::json::Array{"a.js", "b.js"});
    o.insert_or_assign(fmt::format("src/module{}.ts", i), std::move(entry));
  }
  vornel::json::Value v(std::move(o));
  std::size_t n = 0;
  for (auto _ : state) {
    std::string out = vornel::json::write_pretty(v);
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_WriteManifestPretty);

void BM_FormatDouble(benchmark::State& state) {
  double d = 0.1;
  for (auto _ : state) {
    std::string s = vornel::json::format_double(d);
    benchmark::DoNotOptimize(s);
    // Moves to a new number each time (0.1, 1.47, 2.84 and so on), so the result is not that of
    // one repeated value.
    d += 1.37;
  }
}
BENCHMARK(BM_FormatDouble);

}  // namespace
