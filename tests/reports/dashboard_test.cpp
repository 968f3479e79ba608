// The dashboard's console summary and page.
#include <gtest/gtest.h>

#include "platform/terminal.hpp"
#include "reports/dashboard.hpp"

namespace vornel::reports {
namespace {

// Checks the text summary and the HTML page made from a list of builds. Builds are passed oldest
// first: the summary is expected newest first, while the chart data starts with the oldest build
// it covers. record() derives the timestamp from the duration, so a build can be recognised by its
// duration alone, and count() tells how many rows or chart points were written.
BuildRecord record(unsigned duration, std::uint64_t built, std::uint64_t cached, bool success = true) {
  BuildRecord r;
  r.timestamp = 86400 + duration;
  r.duration_ms = duration;
  r.modules_built = built;
  r.modules_cached = cached;
  r.cache_hit_rate = cache_hit_rate(built, cached);
  r.success = success;
  return r;
}

std::size_t count(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Dashboard, SummaryListsTheNewestTen) {
  EXPECT_EQ(terminal::strip_escapes(dashboard_summary({})), "  No build history found — run `vornel build` first\n\n");
  std::vector<BuildRecord> builds;
  // Build 11 is the single failure, so its cross must appear on the second row. Each build has 5
  // of 15 modules cached, hence 33%.
  for (unsigned i = 1; i <= 12; ++i) builds.push_back(record(i, 10, 5, i != 11));
  const std::string text = terminal::strip_escapes(dashboard_summary(builds));
  EXPECT_TRUE(text.starts_with("  12 build(s) recorded\n\n    ✓ 12ms — 15 modules, 33% cache hit\n    ✗ 11ms")) << text;
  // A row starts with four spaces and the heading with two, so this matches rows only: builds 12
  // down to 3.
  EXPECT_EQ(count(text, "\n    "), 10u);
  EXPECT_TRUE(text.ends_with("    ✓ 3ms — 15 modules, 33% cache hit\n")) << text;
  // Colour is checked on the raw text, since strip_escapes removes it above.
  EXPECT_NE(dashboard_summary(builds).find("\x1b[31m✗\x1b[0m"), std::string::npos);
}

TEST(Dashboard, PageCoversTheNewestTwenty) {
  std::vector<BuildRecord> builds;
  for (unsigned i = 1; i <= 25; ++i) builds.push_back(record(i * 10, 1, 3));
  builds.back().bundle_size = 2097152;
  builds.back().success = false;
  const std::string page = render_dashboard_html(builds);
  EXPECT_NE(page.find("<div class=\"label\">Total Builds</div><div class=\"value\">25</div>"), std::string::npos);
  // Builds 6..25: durations 60..250, average 155.
  EXPECT_NE(page.find("<div class=\"value\">155ms</div>"), std::string::npos);
  // 3 cached of 4 modules.
  EXPECT_NE(page.find("<div class=\"value\">75%</div>"), std::string::npos);
  EXPECT_EQ(count(page, "<tr><td style="), 20u);
  // The timestamp is 86400 + 250, which is 250 seconds past midnight, or 00:04:10. The size is
  // 2097152 / 1024 = 2048.0KB.
  EXPECT_NE(page.find("<tr><td style=\"color:#ef4444;\">✗</td><td>00:04:10</td><td>250ms</td><td>1</td><td>3</td>"
                      "<td>75%</td><td>2048.0KB</td><td>0</td></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("const data = [{\"x\":86460,\"y\":60},"), std::string::npos);
  EXPECT_EQ(count(page, "{\"x\":"), 20u);
}

TEST(Dashboard, TimeOfDay) {
  EXPECT_EQ(utc_time_of_day(86400), "00:00:00");
  EXPECT_EQ(utc_time_of_day(86400 + 3600 * 13 + 61), "13:01:01");
  // The largest 64-bit value gives a dash instead of a time.
  EXPECT_EQ(utc_time_of_day(~0ull), "-");
}

}  // namespace
}  // namespace vornel::reports
