#pragma once
// Benchmark results: the median module-build time of `vornel bench`, stored
// per git reference in ".vornel/bench.json" under the project root, and the
// comparison of a new median with a stored baseline.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.hpp"

namespace vornel::reports {

struct BenchResult {
  std::string ref_name;
  std::uint64_t timestamp = 0;
  unsigned __int128 duration_ms = 0;
  std::uint64_t modules = 0;
  std::uint64_t cached = 0;
  bool operator==(const BenchResult&) const = default;
};

struct BenchBaseline {
  std::vector<BenchResult> results;
  bool operator==(const BenchBaseline&) const = default;
};

std::filesystem::path bench_path(const std::filesystem::path& root);
// The file's text: two-space pretty layout, no newline after the last brace.
std::string bench_json(const BenchBaseline& baseline);
Result<BenchBaseline> parse_bench(std::string_view text);

// The stored results. No file gives none; a file that cannot be read is an
// error; one that does not parse is renamed aside ("bench.json.corrupt", a
// numbered name when that exists) with a warning and reads as none.
Result<std::vector<BenchResult>> load_bench_baseline(const std::filesystem::path& root);

// Replaces the results of that reference by the new one (appended last) and
// rewrites the file atomically.
Status record_bench_run(const std::filesystem::path& root, std::string_view ref_name, unsigned __int128 duration_ms,
                        std::uint64_t modules);

struct PerformanceRegression {
  unsigned __int128 current_ms = 0;
  unsigned __int128 baseline_ms = 0;
  __int128 change_ms = 0;
  double change_pct = 0.0;
  double threshold_pct = 0.0;
};
struct NoRegression {};
using RegressionOutcome = std::variant<NoRegression, PerformanceRegression>;

// A regression when a stored result of that reference is non-zero, the
// current median is above it, and the change in percent exceeds the threshold.
Result<RegressionOutcome> compare_with_baseline(const std::filesystem::path& root, std::string_view baseline_ref,
                                                unsigned __int128 current_ms, double threshold_pct);
std::string fmt_performance_regression(const PerformanceRegression& regression);

struct BenchStats {
  unsigned __int128 min = 0, max = 0, avg = 0, median = 0;
};
// Of at least one duration: sorted, average rounded down, median at count / 2.
BenchStats bench_stats(std::vector<unsigned __int128> durations);

// The reference a result is stored under: git's short name of HEAD in
// `root`, or "current" when git is missing, fails or prints nothing usable.
std::string bench_ref_name(const std::filesystem::path& root);

}  // namespace vornel::reports
