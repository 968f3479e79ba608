// Keyword scan throughput on 64 MB of module-like text: the scalar path and
// the vector paths side by side (bytes/s is reported as GB/s-style rates).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "module_graph/module_graph.h"

namespace {

// Compares the import scan implementations on one shared text. The text is generated on first use
// from a few sample lines and kept for later cases, and scan fetches it before its timed loop. The
// captures at the end choose an implementation by number, with -1 standing for the library's own
// choice. The match count is reported beside the rate, so differing results would show.
const std::string& text() {
  static const std::string t = [] {
    const char* lines[] = {
        "import { useState, useEffect } from 'react';\n",
        "import styles from './app.module.css';\n",
        "export function item(index) { return items[index] ?? null; }\n",
        "  const important = await fetch(`/api/items/${id}`).then((r) => r.json());\n",
        "  if (value instanceof Map) { return Array.from(value.entries()); }\n",
        "// implementation note: keep this in sync with the server\n",
        "const { default: lazy } = await import('./lazy.js');\n",
        "  items.sort((a, b) => a.priority - b.priority || a.title.localeCompare(b.title));\n",
    };
    // The fixed seed yields the same line sequence on every run, so rates are taken over identical
    // text.
    std::mt19937 rng(7);
    std::string s;
    s.reserve(64u << 20);
    while (s.size() < (64u << 20)) s += lines[rng() % (sizeof lines / sizeof *lines)];
    // The last appended line may overshoot; cutting it gives exactly 64 MiB.
    s.resize(64u << 20);
    return s;
  }();
  return t;
}

void scan(benchmark::State& state, int impl) {
  // Without this skip, an unsupported choice would fall back to the scalar scan and report its
  // speed under the wrong name. The sign is tested first because -1 must not be cast to an
  // implementation number.
  if (impl >= 0 && !import_scan_supported(static_cast<uint32_t>(impl))) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  const std::string& t = text();
  // Room for every occurrence, so the whole text is scanned.
  std::vector<uint64_t> out(t.size() / 6 + 1);
  uint64_t found = 0;
  for (auto _ : state) {
    const auto* p = reinterpret_cast<const uint8_t*>(t.data());
    found = impl < 0 ? find_import_offsets(p, t.size(), out.data(), out.size())
                     : find_import_offsets_with(static_cast<uint32_t>(impl), p, t.size(), out.data(), out.size());
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.size()));
  state.counters["matches"] = static_cast<double>(found);
}

}  // namespace

BENCHMARK_CAPTURE(scan, scalar, IMPORT_SCAN_SCALAR)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, sse2, IMPORT_SCAN_SSE2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, avx2, IMPORT_SCAN_AVX2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scan, dispatch, -1)->Unit(benchmark::kMillisecond);
