// The build history file: its layout, the reading rules, trimming, and what
// happens to a file that does not parse.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/temp_dir.hpp"
#include "reports/history.hpp"

namespace vornel::reports {
namespace {

namespace stdfs = std::filesystem;

using vornel::testing::TempDir;

// Exercises the build history from text to disk: serialising and parsing records, appending a
// build under a project root, and measuring the output folder. write() and read() bypass the
// history code, so a test can plant any bytes and later see exactly what was left. The disk tests
// work in their own TempDir, and the steps within a test build on each other, because each call
// changes the history file or the files set aside beside it.
void write(const stdfs::path& p, std::string_view text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string read(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The exact expected text, including key order, two-space indents and the lack of a final newline.
// It has to describe the same build as sample(), since the two are compared in both directions.
constexpr std::string_view kOneRecord = R"({
  "builds": [
    {
      "timestamp": 86400,
      "duration_ms": 950,
      "modules_built": 10,
      "modules_cached": 5,
      "bundle_size": 812,
      "mode": "production",
      "cache_hit_rate": 0.3333333333333333,
      "chunk_count": 3,
      "success": true,
      "error": null
    }
  ]
})";

// Mode, success and error are left at the defaults of BuildRecord, which must come out as
// "production", true and null to match kOneRecord. The rate is 5 / (10 + 5).
BuildRecord sample() {
  BuildRecord r;
  r.timestamp = 86400;
  r.duration_ms = 950;
  r.modules_built = 10;
  r.modules_cached = 5;
  r.bundle_size = 812;
  r.cache_hit_rate = cache_hit_rate(10, 5);
  r.chunk_count = 3;
  return r;
}

TEST(BuildHistory, LayoutAndRoundTrip) {
  BuildHistory h{{sample()}};
  EXPECT_EQ(history_json(h), kOneRecord);
  EXPECT_EQ(history_json(BuildHistory{}), "{\n  \"builds\": []\n}");
  auto back = parse_history(kOneRecord);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, h);

  // Rates keep a fraction; durations beyond 64 bits and error texts survive.
  BuildRecord big = sample();
  // With no modules at all the rate is 0 rather than a division by zero, and it is still written
  // with a fraction, as 0.0.
  big.cache_hit_rate = cache_hit_rate(0, 0);
  // The cast comes before the shift because shifting a narrower integer by 100 bits is undefined.
  // 2^100 is the 31-digit number expected below.
  big.duration_ms = static_cast<unsigned __int128>(1) << 100;
  big.error = "bad \"quote\"\n";
  std::string text = history_json(BuildHistory{{big}});
  EXPECT_NE(text.find("\"cache_hit_rate\": 0.0,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"duration_ms\": 1267650600228229401496703205376,"), std::string::npos) << text;
  auto again = parse_history(text);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->builds.at(0), big);
}

TEST(BuildHistory, ReadingRules) {
  // Holds every key except "error", so the cases can append to it. In object form a missing
  // "error" is accepted but a missing "success" is not. The array form goes by position and needs
  // all ten entries, so leaving out the trailing null fails.
  const std::string rec = R"("timestamp": 1, "duration_ms": 2, "modules_built": 3, "modules_cached": 4, "bundle_size": 5, "mode": "production", "cache_hit_rate": 0.5, "chunk_count": 6, "success": true)";
  struct Case {
    std::string name;
    std::string text;
    bool ok;
  } cases[] = {
      {"no error key", "{\"builds\": [{" + rec + "}]}", true},
      {"extra key, any order", "{\"x\": [1, {}], \"builds\": [{\"extra\": {\"a\": 1}, " + rec + ", \"error\": \"e\"}]}", true},
      {"array forms", "[[[1, 2, 3, 4, 5, \"production\", 0.5, 6, true, null]]]", true},
      {"surrounding white space", " \r\n\t{\"builds\": []}\n ", true},
      {"missing success", "{\"builds\": [{\"timestamp\": 1, \"duration_ms\": 2, \"modules_built\": 3, \"modules_cached\": 4, \"bundle_size\": 5, \"mode\": \"production\", \"cache_hit_rate\": 0.5, \"chunk_count\": 6}]}", false},
      {"duplicate key", "{\"builds\": [{" + rec + ", \"timestamp\": 1}]}", false},
      {"null rate", "[[[1, 2, 3, 4, 5, \"production\", null, 6, true, null]]]", false},
      {"negative count", "[[[1, 2, -3, 4, 5, \"production\", 0.5, 6, true, null]]]", false},
      {"short array", "[[[1, 2, 3, 4, 5, \"production\", 0.5, 6, true]]]", false},
      {"trailing text", "{\"builds\": []} x", false},
      {"no builds", "{}", false},
  };
  for (const auto& c : cases) {
    auto r = parse_history(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.name << (r ? "" : ": " + r.error().message());
  }
}

TEST(BuildHistory, RecordCreatesTrimsAndCountsTheRate) {
  TempDir dir;
  ASSERT_TRUE(record_build(dir.path(), 950, 10, 5, 300, 3));
  auto h = load_build_history(dir.path());
  ASSERT_TRUE(h);
  ASSERT_EQ(h->builds.size(), 1u);
  EXPECT_EQ(h->builds[0].mode, "production");
  EXPECT_TRUE(h->builds[0].success);
  EXPECT_DOUBLE_EQ(h->builds[0].cache_hit_rate, 1.0 / 3.0);
  // The time is taken when the build is recorded, so only a lower bound can be checked.
  EXPECT_GT(h->builds[0].timestamp, 1700000000u);

  // A file longer than the limit (written by other means) keeps its length.
  for (std::size_t stored : {kHistoryLimit, kHistoryLimit + 20}) {
    BuildHistory full;
    for (std::size_t i = 0; i < stored; ++i) {
      BuildRecord r = sample();
      // Numbers the records from 0, so that the first one left shows how many were dropped.
      r.modules_built = i;
      full.builds.push_back(r);
    }
    // Written directly, because adding builds through record_build could not produce a file longer
    // than the limit.
    write(history_path(dir.path()), history_json(full));
    ASSERT_TRUE(record_build(dir.path(), 1, 777, 0, 0, 0));
    auto after = load_build_history(dir.path());
    ASSERT_TRUE(after);
    ASSERT_EQ(after->builds.size(), stored);
    // Exactly one old record makes room for the new one. Trimming the longer file down to the
    // limit would drop 21 records and leave number 21 in front.
    EXPECT_EQ(after->builds.front().modules_built, 1u);
    EXPECT_EQ(after->builds.back().modules_built, 777u);
    EXPECT_EQ(after->builds.back().cache_hit_rate, 0.0);
  }
  // Nothing but the history is left in the folder: the write went through a
  // temporary file that was renamed over.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(dir.path() / ".vornel")) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(BuildHistory, CorruptFileIsMovedAsideAndUnreadableFileIsAnError) {
  TempDir dir;
  const stdfs::path file = history_path(dir.path());
  write(file, "{\"builds\": [");
  // Recording succeeds despite the truncated JSON: the old bytes are moved aside and a new history
  // starts with this build alone.
  ASSERT_TRUE(record_build(dir.path(), 5, 1, 0, 0, 1));
  EXPECT_EQ(read(dir.path() / ".vornel" / "history.json.corrupt"), "{\"builds\": [");
  ASSERT_EQ(load_build_history(dir.path())->builds.size(), 1u);

  // A second corrupt file does not replace the first one set aside.
  write(file, "not json");
  // Loading is enough to move a corrupt file aside; the caller gets an empty history, not an
  // error.
  auto h = load_build_history(dir.path());
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->builds.empty());
  EXPECT_EQ(read(dir.path() / ".vornel" / "history.json.corrupt"), "{\"builds\": [");
  EXPECT_EQ(read(dir.path() / ".vornel" / "history.json.corrupt.1"), "not json");

  // Invalid UTF-8 is a read error: record_build writes nothing.
  write(file, "{\"builds\": [], \"x\": \"\xff\"}");
  EXPECT_FALSE(load_build_history(dir.path()));
  EXPECT_FALSE(record_build(dir.path(), 5, 1, 0, 0, 1));
  EXPECT_EQ(read(file), "{\"builds\": [], \"x\": \"\xff\"}");
}

TEST(BuildHistory, OutputSizeCountsEveryEmittedFile) {
  TempDir dir;
  // A missing folder measures as 0.
  EXPECT_EQ(measure_output_size(dir.path() / "missing"), 0u);
  write(dir.path() / "out" / "index.html", std::string(300, 'x'));
  write(dir.path() / "out" / "assets" / "main.js", std::string(20, 'y'));
  write(dir.path() / "out" / "assets" / "deep" / "main.js.gz", std::string(7, 'z'));
  // 300 + 20 + 7, taken from three folder levels, with the compressed file counted like the
  // others.
  EXPECT_EQ(measure_output_size(dir.path() / "out"), 327u);
  // Links are neither counted nor followed.
  write(dir.path() / "elsewhere" / "big.bin", std::string(1000, 'b'));
  // One link to a file and one to a folder: following either would add 1000 bytes to the 327.
  std::filesystem::create_symlink(dir.path() / "elsewhere" / "big.bin", dir.path() / "out" / "big.bin");
  std::filesystem::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "out" / "assets" / "more");
  EXPECT_EQ(measure_output_size(dir.path() / "out"), 327u);
}

}  // namespace
}  // namespace vornel::reports
