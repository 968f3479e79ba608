// Parse + print throughput of the JS toolchain, one thread, on three/src (all .js files, one arena per
// file) and on typescript.js. Counters: bytes_per_second (MB/s of source) and the peak arena size per
// MB of source (bytes handed out, not the blocks held).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "js/parser.hpp"
#include "js/printer.hpp"

namespace fs = std::filesystem;
using namespace vornel;

namespace {

// Loads source files into memory and times parsing them, with or without printing. three and
// typescript read their files once and hand out the same list afterwards; run does the measuring,
// and the BM_ functions pick the list, the source type and the print flags. A corpus that is not
// installed gives an empty list, which run turns into a skipped benchmark.
const fs::path kModules = fs::path(VORNEL_CORPUS_DIR) / "node_modules";

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

const std::vector<std::string>& three() {
  // Filled on the first call, which comes from a running benchmark: kModules is initialised by
  // then, and the reading happens before run starts its timed loop.
  static std::vector<std::string> files = [] {
    std::vector<std::string> v;
    fs::path dir = kModules / "three" / "src";
    if (!fs::exists(dir)) return v;
    std::vector<fs::path> paths;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.is_regular_file() && e.path().extension() == ".js") paths.push_back(e.path());
    // Directory iteration has no fixed order; sorting makes the files come in the same order on
    // every run.
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) v.push_back(slurp(p));
    return v;
  }();
  return files;
}

const std::vector<std::string>& typescript() {
  static std::vector<std::string> files = [] {
    std::vector<std::string> v;
    fs::path p = kModules / "typescript" / "lib" / "typescript.js";
    if (fs::exists(p)) v.push_back(slurp(p));
    return v;
  }();
  return files;
}

// minify matters only when print is true, because it is passed to the printer and not to the
// parser.
void run(benchmark::State& state, const std::vector<std::string>& files, js::SourceType st, bool print,
         bool minify) {
  if (files.empty()) {
    state.SkipWithError("corpus not installed (scripts/setup --test)");
    return;
  }
  std::size_t bytes = 0;
  for (const auto& f : files) bytes += f.size();
  std::size_t peak = 0;
  for (auto _ : state) {
    for (const auto& src : files) {
      // One arena per file, so bytes_used covers that file alone. It asks for the source length
      // but at least 64 KB: a 10 KB file gets 65,536. It must outlive r, whose program is still
      // used by the printer and below.
      Arena arena(std::max<std::size_t>(64 * 1024, src.size()));
      js::ParseResult r = js::parse(arena, src, st);
      if (print) {
        std::string out = js::print(r, {.minify = minify});
        benchmark::DoNotOptimize(out.data());
      }
      benchmark::DoNotOptimize(r.program);
      std::size_t per_mb = static_cast<std::size_t>(static_cast<double>(arena.bytes_used()) /
                                                    (static_cast<double>(src.size()) / 1e6));
      // Only sources above 100,000 bytes count towards the peak; if a list has none, the counter
      // stays 0.
      if (src.size() > 100000) peak = std::max(peak, per_mb);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  // peak holds arena bytes per million source bytes. A 200,000-byte file using 3,000,000 bytes
  // gives 15,000,000, reported as 15.
  state.counters["arena_MB_per_MB"] = static_cast<double>(peak) / 1e6;
}

// The second field separates the two types: true reads the text as a module, as three/src needs
// for its imports and exports, and false reads typescript.js as a script.
constexpr js::SourceType kModule{js::Language::JavaScript, true, false};
constexpr js::SourceType kScript{js::Language::JavaScript, false, false};

void BM_parse_three(benchmark::State& s) { run(s, three(), kModule, false, false); }
void BM_parse_print_three(benchmark::State& s) { run(s, three(), kModule, true, false); }
void BM_parse_minify_three(benchmark::State& s) { run(s, three(), kModule, true, true); }
void BM_parse_typescript(benchmark::State& s) { run(s, typescript(), kScript, false, false); }
void BM_parse_print_typescript(benchmark::State& s) { run(s, typescript(), kScript, true, false); }
void BM_parse_minify_typescript(benchmark::State& s) { run(s, typescript(), kScript, true, true); }

BENCHMARK(BM_parse_three)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_print_three)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_minify_three)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_typescript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_print_typescript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_minify_typescript)->Unit(benchmark::kMillisecond);

}  // namespace
