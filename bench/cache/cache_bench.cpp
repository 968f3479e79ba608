// Disk tier of the build cache: puts and gets per second for 10,000 entries
// of 4 KB each.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "cache/cache.hpp"
#include "cache/fingerprint.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vornel::cache;

// Times disk_tier_write and cache_get over one shared set of inputs: make_keys gives the keys and
// make_entry the records. BM_DiskPut builds its entries before the timed loop, so only the writes
// count. BM_DiskGet fills its directory untimed, then reads the same keys back. Both delete their
// directory before and after the run.
constexpr int kEntries = 10000;
constexpr std::size_t kEntryBytes = 4096;

// The name keeps put and get apart, and the process id keeps two runs at the same time from
// sharing a directory.
fs::path bench_dir(const char* name) {
  return fs::temp_directory_path() / (std::string("vornel-bench-cache-") + name + "-" + std::to_string(::getpid()));
}

std::vector<CacheKey> make_keys() {
  std::vector<CacheKey> keys;
  keys.reserve(kEntries);
  std::string stage = transform_stage(TransformShape{});
  // The multiplier is odd, so the 64-bit product, which wraps on overflow, differs for every i;
  // the path differs as well.
  for (int i = 0; i < kEntries; ++i)
    keys.push_back(make_cache_key(static_cast<std::uint64_t>(i) * 0x9e3779b97f4a7c15ull, stage,
                                  "src/components/module" + std::to_string(i) + ".tsx"));
  return keys;
}

CacheEntry make_entry(int i) {
  // A 4 KB record: code, a small map and two imports.
  CacheEntry e;
  e.map = std::string("{\"version\":3}");
  e.imports = {"./a", "react"};
  e.created_at = 1700000000;
  // Adds up what the record takes besides the code: the map is 13 bytes, and 3 and 5 are the
  // lengths of "./a" and "react". The sum is 70, which leaves 4096 - 70 = 4026 bytes of code.
  // Changing the map or the imports means changing this sum.
  std::size_t fixed = 8 + 1 + 8 + e.map->size() + 8 + 2 * 8 + 3 + 5 + 8;
  e.code.assign(kEntryBytes - fixed, static_cast<char>('a' + i % 26));
  return e;
}

void BM_DiskPut(benchmark::State& state) {
  auto keys = make_keys();
  std::vector<CacheEntry> entries;
  for (int i = 0; i < kEntries; ++i) entries.push_back(make_entry(i));
  fs::path dir = bench_dir("put");
  fs::remove_all(dir);
  BuildCache cache = build_cache_new(dir);
  for (auto _ : state) {
    for (int i = 0; i < kEntries; ++i) benchmark::DoNotOptimize(disk_tier_write(cache.dir, keys[i], entries[i]));
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
  state.SetBytesProcessed(state.iterations() * kEntries * static_cast<std::int64_t>(kEntryBytes));
  fs::remove_all(dir);
}
BENCHMARK(BM_DiskPut)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DiskGet(benchmark::State& state) {
  auto keys = make_keys();
  fs::path dir = bench_dir("get");
  fs::remove_all(dir);
  BuildCache writer = build_cache_new(dir);
  // The write result is dropped here; an entry that was not stored shows up later as a missing
  // hit.
  for (int i = 0; i < kEntries; ++i) (void)disk_tier_write(dir, keys[i], make_entry(i));
  std::size_t hits = 0;
  for (auto _ : state) {
    // A fresh memory tier each round, as in a new process: every get reads
    // and decodes the entry file.
    BuildCache cache = build_cache_new(dir);
    for (int i = 0; i < kEntries; ++i) hits += cache_get(cache, keys[i]).has_value();
  }
  // Three rounds must give exactly 30,000 hits; one miss marks the run as failed, so a rate over
  // absent entries is not reported.
  if (hits != static_cast<std::size_t>(state.iterations()) * kEntries) state.SkipWithError("missed entries");
  state.SetItemsProcessed(state.iterations() * kEntries);
  state.SetBytesProcessed(state.iterations() * kEntries * static_cast<std::int64_t>(kEntryBytes));
  fs::remove_all(dir);
}
BENCHMARK(BM_DiskGet)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
