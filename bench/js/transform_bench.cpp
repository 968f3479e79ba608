// Throughput of the whole production script transform (parse, analyse, transform, compress, print,
// the dynamic-import parse and the text passes) in MB/s of source, on one thread and on 8 threads
// (files handed out one at a time), over three/src ×10 and over the TypeScript/TSX sources of the
// TanStack packages ×10. And one big file: typescript.js through the development transform with
// source maps on (what oxc-transform does with `sourcemap: true`), one thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "transform/script.hpp"

namespace fs = std::filesystem;
using namespace vornel;

namespace {

// Measures the script transform on sources loaded into memory before timing starts. gather
// collects and reads a corpus, three and tanstack each hold one in a function-local static, and
// run pushes such a list through the transform either on the calling thread or on a pool that
// shares an atomic index. A missing corpus reaches run as an empty list and is reported as a skip,
// not as a rate. The typescript.js case reads its single file itself and also requires a map in
// the result.
const fs::path kModules = fs::path(VORNEL_CORPUS_DIR) / "node_modules";
constexpr int kCopies = 10;

struct File {
  std::string path;
  std::string source;
};

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<File> gather(const std::vector<fs::path>& dirs, std::initializer_list<std::string_view> exts) {
  std::vector<fs::path> paths;
  for (const auto& dir : dirs) {
    // One missing directory empties the whole list, so the caller skips the benchmark instead of
    // reporting a rate for part of the corpus.
    if (!fs::exists(dir)) return {};
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      std::string name = e.path().filename().string();
      // Declaration files also end in ".ts", so they have to be dropped before the suffix test
      // below would take them in.
      if (name.ends_with(".d.ts")) continue;
      for (auto ext : exts)
        if (name.ends_with(ext)) paths.push_back(e.path());
    }
  }
  // Directory iteration has no specified order; sorting gives the same work order for the same
  // tree.
  std::sort(paths.begin(), paths.end());
  std::vector<File> files;
  for (int copy = 0; copy < kCopies; ++copy)
    for (const auto& p : paths) files.push_back({p.string(), slurp(p)});
  return files;
}

const std::vector<File>& three() {
  static const std::vector<File> files = gather({kModules / "three" / "src"}, {".js"});
  return files;
}

const std::vector<File>& tanstack() {
  static const std::vector<File> files = [] {
    std::vector<fs::path> dirs;
    for (const char* pkg : {"history", "query-core", "react-query", "react-router", "react-store", "router-core", "store"})
      dirs.push_back(kModules / "@tanstack" / pkg / "src");
    return gather(dirs, {".ts", ".tsx"});
  }();
  return files;
}

// The two TypeScript suffixes cannot be confused: "a.tsx" does not end with ".ts".
ModuleKind kind_of(const std::string& path) {
  if (path.ends_with(".tsx")) return ModuleKind::tsx;
  if (path.ends_with(".ts")) return ModuleKind::ts;
  return ModuleKind::js;
}

void run(benchmark::State& state, const std::vector<File>& files) {
  if (files.empty()) {
    state.SkipWithError("corpus not installed (scripts/setup --test)");
    return;
  }
  const auto threads = static_cast<unsigned>(state.range(0));
  VornelConfig config;
  config.mode = Mode::Production;
  std::size_t bytes = 0;
  for (const auto& f : files) bytes += f.source.size();
  std::atomic<std::size_t> failed = 0;
  // Runs on several threads at once, so what it shares is either read only or, like the failure
  // count, atomic.
  auto one = [&](const File& f) {
    auto out = transform::transform_script(f.source, kind_of(f.path), f.path, true, config);
    if (!out) failed.fetch_add(1, std::memory_order_relaxed);
    else benchmark::DoNotOptimize(out->code.data());
  };
  for (auto _ : state) {
    // The single-thread case creates no pool, so its time holds no thread start or join.
    if (threads == 1) {
      for (const auto& f : files) one(f);
      continue;
    }
    // Starts again at 0 in every iteration, so each one covers the whole list.
    std::atomic<std::size_t> next = 0;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        // fetch_add hands each index to exactly one thread. With 3 files and 8 threads, indexes 0
        // to 2 are worked on and the threads that draw 3 or more leave at once.
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < files.size();) one(files[i]);
      });
    // The threads refer to next, which dies with this iteration, so they must be finished before
    // it ends; the join is part of the measured time.
    for (auto& t : pool) t.join();
  }
  if (failed) state.SkipWithError("a file failed to transform");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["threads"] = threads;
}

void BM_transform_maps_typescript(benchmark::State& state) {
  const fs::path path = kModules / "typescript" / "lib" / "typescript.js";
  if (!fs::exists(path)) {
    state.SkipWithError("corpus not installed (scripts/setup --test)");
    return;
  }
  const std::string source = slurp(path);
  VornelConfig config;
  config.mode = Mode::Development;
  config.source_maps = true;
  for (auto _ : state) {
    auto out = transform::transform_script(source, ModuleKind::js, path.string(), false, config);
    if (!out || !out->map) {
      state.SkipWithError("typescript.js failed to transform");
      return;
    }
    benchmark::DoNotOptimize(out->code.data());
    // Overwritten on every pass, so the last output's size is reported, in units of a million
    // bytes.
    state.counters["code_MB"] = static_cast<double>(out->code.size()) / 1e6;
    state.counters["map_MB"] = static_cast<double>(out->map->size()) / 1e6;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void BM_transform_three(benchmark::State& s) { run(s, three()); }
void BM_transform_tanstack(benchmark::State& s) { run(s, tanstack()); }

BENCHMARK(BM_transform_maps_typescript)->UseRealTime()->Unit(benchmark::kMillisecond);
// Wall-clock time is the basis because the work of the 8-thread case happens on pool threads,
// which the benchmark thread's own CPU time does not include.
BENCHMARK(BM_transform_three)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_transform_tanstack)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
