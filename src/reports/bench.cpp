/*
 * Stores build timings by ref name in a JSON file under the project root and checks a new duration
 * against a stored one. Recording and comparing both start from load_bench_baseline, which gives
 * an empty list when the file is missing or does not parse. Recording then rewrites the whole
 * file, while comparing looks up one ref and reports a regression or none. A ref has to be
 * recorded before it can serve as a baseline.
 */
#include "reports/bench.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "json/json.hpp"
#include "json/reader.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "reports/stored_json.hpp"
#include "reports/history.hpp"

namespace vornel::reports {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "divuduvevi_rovu::bench";
using json::Reader;
using stored::read_u128;
using stored::read_u64;

// The position of a name here is the index that read_result switches on, with "cached" handled by
// the default case, so the two must be changed together. bench_json writes the same names.
constexpr std::array<std::string_view, 5> kFields = {"ref_name", "timestamp", "duration_ms", "modules", "cached"};

bool read_result(Reader& r, BenchResult& out) {
  return stored::read_members(r, "a benchmark result", kFields, kFields.size(), [&](std::size_t index) {
    switch (index) {
      case 0: return stored::read_string(r, out.ref_name);
      case 1: return read_u64(r, out.timestamp);
      case 2: return read_u128(r, out.duration_ms);
      case 3: return read_u64(r, out.modules);
      default: return read_u64(r, out.cached);
    }
  });
}

constexpr std::array<std::string_view, 1> kBaselineFields = {"results"};

bool read_baseline(Reader& r, BenchBaseline& out) {
  return stored::read_members(r, "a benchmark results object", kBaselineFields, 1, [&](std::size_t) {
    return stored::read_items(r, "a list of benchmark results", [&] {
      // A fresh result is filled for each item and appended once it has been read in full, so a
      // failed item does not enter the list.
      BenchResult result;
      if (!read_result(r, result)) return false;
      out.results.push_back(std::move(result));
      return true;
    });
  });
}

std::string i128_decimal(__int128 v) {
  // Negating the lowest 128-bit value directly would overflow, so 1 is added before negation and
  // again after the cast: -5 becomes -4, then 4, then 5.
  if (v < 0) return "-" + text::u128_decimal(static_cast<unsigned __int128>(-(v + 1)) + 1);
  return text::u128_decimal(static_cast<unsigned __int128>(v));
}

}  // namespace

stdfs::path bench_path(const stdfs::path& root) { return root / ".vornel" / "bench.json"; }

std::string bench_json(const BenchBaseline& baseline) {
  if (baseline.results.empty()) return "{\n  \"results\": []\n}";
  std::string out = "{\n  \"results\": [\n";
  for (std::size_t i = 0; i < baseline.results.size(); ++i) {
    const BenchResult& b = baseline.results[i];
    out += "    {\n";
    out += fmt::format("      \"ref_name\": {},\n", json::quote(b.ref_name));
    out += fmt::format("      \"timestamp\": {},\n", b.timestamp);
    out += fmt::format("      \"duration_ms\": {},\n", text::u128_decimal(b.duration_ms));
    out += fmt::format("      \"modules\": {},\n", b.modules);
    out += fmt::format("      \"cached\": {}\n", b.cached);
    // JSON allows no comma after the last element, so the final object closes without one.
    out += i + 1 < baseline.results.size() ? "    },\n" : "    }\n";
  }
  out += "  ]\n}";
  return out;
}

Result<BenchBaseline> parse_bench(std::string_view text) { return stored::parse(text, read_baseline); }

Result<std::vector<BenchResult>> load_bench_baseline(const stdfs::path& root) {
  const stdfs::path file = bench_path(root);
  // A read error is passed to the caller, but a missing file is an ordinary first run and gives an
  // empty list. Text that does not parse is handed to set_aside_unparsed, and the caller carries
  // on with an empty list too.
  VORNEL_TRY(text, stored::read_text(file));
  if (!text) return std::vector<BenchResult>{};
  auto parsed = parse_bench(*text);
  if (parsed) return std::move(parsed->results);
  stored::set_aside_unparsed(file, {kTarget, "Benchmark results", "do", "new ones"}, parsed.error());
  return std::vector<BenchResult>{};
}

Status record_bench_run(const stdfs::path& root, std::string_view ref_name, unsigned __int128 duration_ms,
                        std::uint64_t modules) {
  // A load error returns before anything is written, so a file that could not be read is not
  // replaced.
  VORNEL_TRY(results, load_bench_baseline(root));
  BenchBaseline baseline{std::move(results)};
  // Removing earlier results for this ref keeps one entry per ref, with the latest run at the end
  // of the list.
  std::erase_if(baseline.results, [&](const BenchResult& r) { return r.ref_name == ref_name; });
  baseline.results.push_back({std::string(ref_name), unix_seconds_now(), duration_ms, modules, 0});
  VORNEL_CHECK(fs::create_dirs(root / ".vornel"));
  VORNEL_CHECK(fs::write_file_atomic(bench_path(root), bench_json(baseline)));
  log::info(kTarget, "Benchmark recorded: {} ({}ms)", ref_name, text::u128_decimal(duration_ms));
  return {};
}

Result<RegressionOutcome> compare_with_baseline(const stdfs::path& root, std::string_view baseline_ref,
                                                unsigned __int128 current_ms, double threshold_pct) {
  VORNEL_TRY(results, load_bench_baseline(root));
  auto it = std::find_if(results.begin(), results.end(), [&](const BenchResult& r) { return r.ref_name == baseline_ref; });
  if (it == results.end()) {
    log::info(kTarget, "No baseline found for ref '{}', skipping comparison", baseline_ref);
    return RegressionOutcome{NoRegression{}};
  }
  const unsigned __int128 baseline = it->duration_ms;
  // The subtraction is done in signed arithmetic because a faster run gives a negative change,
  // which would wrap around if unsigned.
  const __int128 change = static_cast<__int128>(current_ms) - static_cast<__int128>(baseline);
  // A baseline of 200 ms and a current time of 250 ms give 50 / 200 = 25.0%. That is a regression
  // for a threshold of 10 but not for 25, as the comparison is strict. A zero baseline has no
  // meaningful percentage and counts as no regression.
  const double pct = baseline == 0 ? 0.0 : static_cast<double>(change) / static_cast<double>(baseline) * 100.0;
  // Never a regression at or below the baseline, whatever the threshold.
  if (baseline == 0 || current_ms <= baseline || !(pct > threshold_pct)) {
    log::info(kTarget, "No regression detected: {}ms vs baseline {}ms", text::u128_decimal(current_ms),
              text::u128_decimal(baseline));
    return RegressionOutcome{NoRegression{}};
  }
  PerformanceRegression regression{current_ms, baseline, change, pct, threshold_pct};
  log::warn(kTarget, "{}", fmt_performance_regression(regression));
  return RegressionOutcome{regression};
}

std::string fmt_performance_regression(const PerformanceRegression& r) {
  // The "+" is fixed text, so the change is expected to be positive; compare_with_baseline builds
  // the value just for runs slower than the baseline.
  return fmt::format(
      "  \x1b[31m⚠ Performance regression\x1b[0m\n    Baseline: {}ms\n    Current:  {}ms\n    Change:   +{}ms ({:.1f}%)\n"
      "    Threshold: {:.1f}%",
      text::u128_decimal(r.baseline_ms), text::u128_decimal(r.current_ms), i128_decimal(r.change_ms), r.change_pct,
      r.threshold_pct);
}

BenchStats bench_stats(std::vector<unsigned __int128> durations) {
  BenchStats stats;
  // Returns before front, back and the division, which all need at least one duration.
  if (durations.empty()) return stats;
  std::sort(durations.begin(), durations.end());
  unsigned __int128 sum = 0;
  for (auto d : durations) sum += d;
  stats.min = durations.front();
  stats.max = durations.back();
  // Integer division drops the fraction. For an even count the median is the upper of the two
  // middle values: 10, 20, 30, 40 give an average of 25 and a median of 30.
  stats.avg = sum / durations.size();
  stats.median = durations[durations.size() / 2];
  return stats;
}

std::string bench_ref_name(const stdfs::path& root) {
  process::RunOptions options;
  options.cwd = root;
  options.time_limit = std::chrono::seconds(30);
  options.max_output = 4096;
  auto run = process::run("git", {"rev-parse", "--short", "HEAD"}, options);
  // When git cannot run or fails, for example outside a repository, the name falls back to
  // "current". Output that is not UTF-8 is refused as well, because the name is later written as
  // JSON text.
  if (!run || !run->success() || !text::valid_utf8(run->out)) return "current";
  std::string_view name = run->out;
  // Git ends its output with a line break, which must go or the stored name would not equal the
  // same ref typed by hand.
  while (!name.empty() && std::string_view(" \t\r\n\f\v").find(name.front()) != std::string_view::npos)
    name.remove_prefix(1);
  while (!name.empty() && std::string_view(" \t\r\n\f\v").find(name.back()) != std::string_view::npos)
    name.remove_suffix(1);
  if (name.empty()) return "current";
  return std::string(name);
}

}  // namespace vornel::reports
