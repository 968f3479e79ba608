// Minify throughput (parse, minify step, minified print) on one thread.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "css/css.hpp"
#include "platform/fs.hpp"

namespace {

// Runs stylesheets from the corpus through parse, minify and print. The BM_ functions only choose
// a file, a number of copies and whether mappings are recorded; minify does the work and the
// timing. A failed read becomes an empty string here, which minify then reports as a missing
// corpus file.
std::string read(const std::filesystem::path& p) { return vornel::fs::read_file(p).value_or(std::string()); }

void minify(benchmark::State& state, const char* rel, int copies = 1, bool mapped = false) {
  const std::string one = read(std::filesystem::path(VORNEL_CORPUS_DIR) / rel);
  std::string text;
  // Joins the copies into one stylesheet before timing; with copies = 8 the parser sees one text
  // eight times as long, and the throughput below counts that full length.
  for (int i = 0; i < copies; ++i) text += one;
  if (text.empty()) {
    state.SkipWithError("corpus file missing: run scripts/setup --test (and the css tests once for the Tailwind build)");
    return;
  }
  for (auto _ : state) {
    // Parsing belongs inside the loop: the minify step works on this same sheet before it is
    // printed, so reusing it would hand later rounds an already minified one.
    auto sheet = vornel::css::parse_stylesheet(text);
    if (!sheet) {
      state.SkipWithError(sheet.error().message().c_str());
      return;
    }
    (void)vornel::css::minify_stylesheet(*sheet);
    // A new vector per round keeps mappings from piling up across rounds. The printer gets a
    // pointer to it only when mapped is true, and null otherwise.
    std::vector<vornel::css::PrintedMapping> mappings;
    auto out = vornel::css::print_stylesheet(*sheet, {.minify = true, .mappings = mapped ? &mappings : nullptr});
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(mappings);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_minify_bootstrap(benchmark::State& s) { minify(s, "node_modules/bootstrap/dist/css/bootstrap.css"); }
void BM_minify_tailwind(benchmark::State& s) { minify(s, "tailwind-build.css"); }
// Big inputs: eight bootstraps in one file, and Tailwind 2's full prebuilt stylesheet (installed
// beside the corpus by run.sh).
void BM_minify_bootstrap_x8(benchmark::State& s) { minify(s, "node_modules/bootstrap/dist/css/bootstrap.css", 8); }
void BM_minify_tailwind2(benchmark::State& s) { minify(s, "../tailwind2/node_modules/tailwindcss/dist/tailwind.css"); }

// The same with the printer recording positions for a source map.
void BM_minify_bootstrap_mapped(benchmark::State& s) {
  minify(s, "node_modules/bootstrap/dist/css/bootstrap.css", 1, true);
}

BENCHMARK(BM_minify_bootstrap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_minify_tailwind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_minify_bootstrap_x8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_minify_tailwind2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_minify_bootstrap_mapped)->Unit(benchmark::kMillisecond);

}  // namespace
