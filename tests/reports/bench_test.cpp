// Benchmark results: statistics, the results file and the comparison.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/fs.hpp"
#include "reports/bench.hpp"

namespace vornel::reports {
namespace {

namespace stdfs = std::filesystem;

// Exercises the results file in a project's .vornel directory through recording, loading and
// comparing. Root gives each test a fresh directory, kept apart by process id and a counter, and
// deletes it at the end. Its write() puts raw text in place of the results file, so a test can
// start from hand-written or broken content. Recording files a duration under a reference name,
// and a comparison looks that name up.
struct Root {
  stdfs::path path;
  Root() {
    static int n = 0;
    path = stdfs::temp_directory_path() / ("vornel-bench-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    stdfs::remove_all(path);
    stdfs::create_directories(path / ".vornel");
  }
  ~Root() { stdfs::remove_all(path); }
  void write(std::string_view text) const { std::ofstream(path / ".vornel/bench.json") << text; }
};

TEST(Bench, Statistics) {
  // The averages drop the fraction: the second row sums to 18 and 18 / 5 gives 3, the third to 51
  // and gives 10. The first row is unsorted on purpose: its middle element is 140, but its median
  // is 120.
  struct Case {
    std::vector<unsigned __int128> runs;
    unsigned min, max, avg, median;
  } cases[] = {
      {{120, 100, 140, 110, 130}, 100, 140, 120, 120},
      {{1, 2, 2, 3, 10}, 1, 10, 3, 2},
      {{10, 10, 10, 10, 11}, 10, 11, 10, 10},
  };
  for (const auto& c : cases) {
    auto s = bench_stats(c.runs);
    EXPECT_EQ(s.min, c.min);
    EXPECT_EQ(s.max, c.max);
    EXPECT_EQ(s.avg, c.avg);
    EXPECT_EQ(s.median, c.median);
  }
}

TEST(Bench, ComparisonWithABaseline) {
  Root root;
  ASSERT_TRUE(record_bench_run(root.path, "base", 1000, 5));
  // A baseline of 0 ms leaves no base for a percentage, so the comparison must not report a
  // regression against it.
  ASSERT_TRUE(record_bench_run(root.path, "zero", 0, 5));
  struct Case {
    std::string ref;
    unsigned current;
    // In percent of the baseline: 1101 against 1000 is +10.1 and exceeds 10.0. With the negative
    // thresholds, -10 is above -50 and 0 is above -1, yet neither is a regression, because the run
    // must also be slower.
    double threshold;
    bool regression;
  } cases[] = {
      {"base", 1100, 10.0, false},  // exactly 10.0 %: not greater
      {"base", 1101, 10.0, true},
      {"base", 900, 10.0, false},
      {"base", 900, -50.0, false},  // faster is never a regression
      {"base", 1000, -1.0, false},  // equal neither
      {"zero", 5000, 10.0, false},
      {"missing", 5000, 10.0, false},
  };
  for (const auto& c : cases) {
    auto outcome = compare_with_baseline(root.path, c.ref, c.current, c.threshold);
    // A missing reference is a normal outcome, not an error.
    ASSERT_TRUE(outcome);
    EXPECT_EQ(std::holds_alternative<PerformanceRegression>(*outcome), c.regression) << c.ref << " " << c.current;
  }
  auto outcome = compare_with_baseline(root.path, "base", 1101, 10.0);
  EXPECT_EQ(fmt_performance_regression(std::get<PerformanceRegression>(*outcome)),
            "  \x1b[31m⚠ Performance regression\x1b[0m\n    Baseline: 1000ms\n    Current:  1101ms\n"
            "    Change:   +101ms (10.1%)\n    Threshold: 10.0%");
}

TEST(Bench, RecordingReplacesTheReferenceAndKeepsTheLayout) {
  Root root;
  // The file holds "a" twice, an unknown key "x", and "b" with its keys in reverse order.
  // Recording "a" has to drop both old entries and append the new one after "b".
  root.write(R"({"results": [{"ref_name": "a", "timestamp": 1, "duration_ms": 5, "modules": 5, "cached": 0, "x": 1},
    {"cached": 0, "modules": 5, "duration_ms": 7, "timestamp": 2, "ref_name": "b"},
    {"ref_name": "a", "timestamp": 3, "duration_ms": 9, "modules": 5, "cached": 0}]})");
  // The 7 in the lowest bits would be lost if the number passed through a double, which keeps 53
  // significant bits.
  const unsigned __int128 big = (static_cast<unsigned __int128>(1) << 70) + 7;  // beyond 64 bits
  ASSERT_TRUE(record_bench_run(root.path, "a", big, 5));
  auto results = load_bench_baseline(root.path);
  ASSERT_TRUE(results);
  ASSERT_EQ(results->size(), 2u);
  EXPECT_EQ((*results)[0].ref_name, "b");
  EXPECT_EQ((*results)[1].ref_name, "a");
  EXPECT_TRUE((*results)[1].duration_ms == big);
  auto text = fs::read_file(root.path / ".vornel/bench.json");
  ASSERT_TRUE(text);
  // The entry for "b" is rewritten too, with its keys in the fixed order.
  EXPECT_TRUE(text->starts_with("{\n  \"results\": [\n    {\n      \"ref_name\": \"b\",\n      \"timestamp\": 2,\n"));
  EXPECT_TRUE(text->ends_with("      \"cached\": 0\n    }\n  ]\n}"));
}

TEST(Bench, AFileThatDoesNotParseIsMovedAsideAndReadsEmpty) {
  Root root;
  // One result without "cached": the whole file does not parse.
  const std::string broken = R"({"results": [{"ref_name": "a", "timestamp": 1, "duration_ms": 5, "modules": 5}]})";
  root.write(broken);
  // The first name for the moved file is already taken, so the broken file must get the suffix .1
  // and leave the older one untouched.
  std::ofstream(root.path / ".vornel/bench.json.corrupt") << "older";
  auto results = load_bench_baseline(root.path);
  ASSERT_TRUE(results);
  EXPECT_TRUE(results->empty());
  EXPECT_EQ(*fs::read_file(root.path / ".vornel/bench.json.corrupt"), "older");
  EXPECT_EQ(*fs::read_file(root.path / ".vornel/bench.json.corrupt.1"), broken);
  // Recording after the move starts a new list, so just one result is found.
  ASSERT_TRUE(record_bench_run(root.path, "new", 3, 5));
  EXPECT_EQ(load_bench_baseline(root.path)->size(), 1u);
}

TEST(Bench, UnreadableFileIsAnError) {
  Root root;
  // These bytes are not UTF-8. Unlike text that merely fails to parse, they make loading,
  // comparing and recording all return an error.
  root.write("\xff\xfe");
  EXPECT_FALSE(load_bench_baseline(root.path));
  EXPECT_FALSE(compare_with_baseline(root.path, "a", 1, 10.0));
  EXPECT_FALSE(record_bench_run(root.path, "a", 1, 5));
}

TEST(Bench, ReferenceNameOutsideGitIsCurrent) {
  Root root;
  // The fresh directory holds no repository, so the fixed name stands in.
  EXPECT_EQ(bench_ref_name(root.path), "current");
}

}  // namespace
}  // namespace vornel::reports
