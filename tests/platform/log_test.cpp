/*
 * Checks logging from the filter text down to the finished line. The filter tests parse a
 * specification and probe the result, the format tests compare exact bytes for fixed times, and
 * the subscriber tests join both, with the clock and, in places, the sink passed in as callables
 * so that the output is predictable. The last test goes through the free functions of the global
 * logger, so it holds only while no test in this binary installs one.
 */
#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace vornel::log {
namespace {

using namespace std::chrono;

struct FilterCase {
  const char* name;
  // An absent value and an empty one are different inputs: the first gives info, the second logs
  // nothing.
  std::optional<std::string_view> value;
  // Each tuple holds the level and target of an event and whether the filter must let it through.
  std::vector<std::tuple<Level, std::string_view, bool>> expect;
};

// A bare level covers the targets that no directive names; without one those targets are silent,
// even for errors. With "info,divuduvevi_rovu::engine=debug", a debug event of the engine passes
// by its own directive, while one of module_graph falls back to info and is refused. Names match
// as plain prefixes, so "vornel=debug" also covers vornel_extra.
TEST(LogFilter, Table) {
  const std::vector<FilterCase> cases = {
      {"unset gives info",
       std::nullopt,
       {{Level::Info, "vornel", true},
        {Level::Warn, "vidodozere_cache", true},
        {Level::Error, "x", true},
        {Level::Debug, "vornel", false}}},
      {"debug", "debug", {{Level::Debug, "vornel", true}, {Level::Trace, "vornel", false}}},
      {"warn", "warn", {{Level::Info, "vornel", false}, {Level::Warn, "vornel", true}, {Level::Error, "a", true}}},
      {"level plus target",
       "info,divuduvevi_rovu::engine=debug",
       {{Level::Info, "vornel", true},
        {Level::Debug, "vornel", false},
        {Level::Debug, "divuduvevi_rovu::engine", true},
        {Level::Trace, "divuduvevi_rovu::engine", false},
        {Level::Debug, "divuduvevi_rovu::module_graph", false}}},
      {"single target silences the rest",
       "divuduvevi_rovu::engine=debug",
       {{Level::Debug, "divuduvevi_rovu::engine", true},
        {Level::Error, "vornel", false},
        {Level::Error, "divuduvevi_rovu::webhooks", false}}},
      {"target prefix rule",
       "vornel=debug",
       {{Level::Debug, "vornel", true},
        {Level::Debug, "vornel_extra", true},
        {Level::Error, "vidodozere_cache", false},
        {Level::Error, "divuduvevi_rovu::engine", false}}},
      {"target alone lets every level through", "vidodozere_cache", {{Level::Trace, "vidodozere_cache::remote", true}}},
      {"invalid level discards the whole value",
       "debug,vornel=loud",
       {{Level::Info, "vornel", true}, {Level::Debug, "vornel", false}}},
      {"empty logs nothing", "", {{Level::Error, "vornel", false}}},
      {"commas only log nothing", ",,", {{Level::Error, "vornel", false}}},
      {"case-insensitive names and digits",
       "WARN,vornel=4",
       {{Level::Warn, "x", true}, {Level::Info, "x", false}, {Level::Debug, "vornel", true}}},
      {"empty level after = is trace", "vornel=", {{Level::Trace, "vornel", true}}},
      {"off for one target", "trace,vidodozere_cache=off", {{Level::Error, "vidodozere_cache::remote", false}, {Level::Trace, "vornel", true}}},
      {"most specific wins", "vidodozere=error,vidodozere_cache=trace", {{Level::Trace, "vidodozere_cache", true}, {Level::Warn, "vidodozere_x", false}}},
      {"invalid utf-8 gives info", std::string_view("\xff"), {{Level::Info, "vornel", true}, {Level::Debug, "vornel", false}}},
  };
  for (const auto& c : cases) {
    // Parsing yields a filter even for bad input, so "debug,vornel=loud" has no error to check: it
    // behaves as if no value had been given.
    Filter f = Filter::parse(c.value);
    for (const auto& [level, target, want] : c.expect)
      EXPECT_EQ(f.enabled(level, target), want) << c.name << ": level " << int(level) << " target " << target;
  }
}

// The result is the highest level that some directive lets through, with 0 for nothing, 3 for info
// and 5 for trace. "warn,vornel=trace" gives 5 although the default is warn; a bound of 2 would
// lose vornel's trace events in an early check.
TEST(LogFilter, MaxLevel) {
  EXPECT_EQ(Filter::parse(std::nullopt).max_level(), 3);
  EXPECT_EQ(Filter::parse("warn,vornel=trace").max_level(), 5);
  EXPECT_EQ(Filter::parse("").max_level(), 0);
  EXPECT_EQ(Filter::parse("off").max_level(), 0);
}

// Only a non-empty, readable value turns colour off.
TEST(LogColour, NoColorRule) {
  EXPECT_TRUE(colour_from_no_color(std::nullopt));
  EXPECT_TRUE(colour_from_no_color(""));
  EXPECT_FALSE(colour_from_no_color("1"));
  // The single byte is the start of a two-byte UTF-8 character, so the value is invalid text and
  // counts as if it were not set.
  EXPECT_TRUE(colour_from_no_color(std::string_view("\xc3", 1)));
}

// Builds a UTC time from calendar fields. Dates before 1970 become negative counts, which the
// timestamp cases rely on.
TimePoint at(int y, unsigned mo, unsigned d, int h, int mi, int s, int us) {
  return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) + microseconds(us);
}

// Times are rounded down to the microsecond, not towards zero: one nanosecond before the epoch
// must print 23:59:59.999999 of the day before, where cutting off the fraction would print the
// epoch itself. The years 1700 and 2262 lie near the two ends of a signed 64-bit count of
// nanoseconds.
TEST(LogFormat, Timestamps) {
  struct Case {
    TimePoint t;
    const char* want;
  } cases[] = {
      {at(2025, 3, 4, 5, 6, 7, 89012), "2025-03-04T05:06:07.089012Z"},
      {at(1970, 1, 1, 0, 0, 0, 0), "1970-01-01T00:00:00.000000Z"},
      {at(1969, 12, 31, 23, 59, 59, 999999), "1969-12-31T23:59:59.999999Z"},
      {at(1700, 1, 2, 3, 4, 5, 6), "1700-01-02T03:04:05.000006Z"},
      {at(1970, 1, 1, 0, 0, 0, 0) - nanoseconds(1), "1969-12-31T23:59:59.999999Z"},
      {at(2262, 4, 1, 0, 0, 0, 0), "2262-04-01T00:00:00.000000Z"},
  };
  for (const auto& c : cases) {
    // A fresh string for each case, because the timestamp is appended to what is already there.
    std::string out;
    append_timestamp(out, c.t);
    EXPECT_EQ(out, c.want);
  }
}

// Level names are right-aligned to five characters, so INFO has two spaces before it and ERROR
// one. An empty message still leaves the colon, the space and the line break.
TEST(LogFormat, LinesWithoutColour) {
  auto t = at(2025, 3, 4, 5, 6, 7, 89012);
  std::string out;
  format_line(out, t, Level::Info, "vornel", "hello world", false);
  EXPECT_EQ(out, "2025-03-04T05:06:07.089012Z  INFO vornel: hello world\n");
  // The formatter appends, so without clearing, the next comparison would see both lines.
  out.clear();
  format_line(out, t, Level::Error, "vidodozere_cache::remote", "x", false);
  EXPECT_EQ(out, "2025-03-04T05:06:07.089012Z ERROR vidodozere_cache::remote: x\n");
  out.clear();
  format_line(out, t, Level::Warn, "a", "", false);
  EXPECT_EQ(out, "2025-03-04T05:06:07.089012Z  WARN a: \n");
}

// Time, level, target and colon each get their own escape and reset, which leaves the message in
// the terminal's normal colour.
TEST(LogFormat, LinesWithColour) {
  auto t = at(2025, 3, 4, 5, 6, 7, 89012);
  std::string out;
  format_line(out, t, Level::Debug, "vornel", "msg", true);
  EXPECT_EQ(out,
            "\x1b[2m2025-03-04T05:06:07.089012Z\x1b[0m \x1b[34mDEBUG\x1b[0m \x1b[2mvornel\x1b[0m\x1b[2m:\x1b[0m msg\n");
  // Debug was compared in full above; these are the other four levels. The padding space of INFO
  // and WARN lies inside the coloured part.
  const std::pair<Level, std::string_view> levels[] = {{Level::Trace, "\x1b[35mTRACE\x1b[0m"},
                                                       {Level::Info, "\x1b[32m INFO\x1b[0m"},
                                                       {Level::Warn, "\x1b[33m WARN\x1b[0m"},
                                                       {Level::Error, "\x1b[31mERROR\x1b[0m"}};
  for (auto [level, want] : levels) {
    out.clear();
    format_line(out, t, level, "vornel", "msg", true);
    EXPECT_NE(out.find(want), std::string::npos) << out;
  }
}

TEST(LogSubscriber, FiltersAndWritesWholeLines) {
  std::vector<std::string> lines;
  auto t = at(2026, 1, 2, 3, 4, 5, 6);
  // The clock returns the same time at each call, so whole lines can be compared.
  Subscriber s(Filter::parse("warn,vornel=debug"), false, [t] { return t; },
               [&](std::string_view line) {
                 // The line arrives as a view, so it is copied to be looked at after the call.
                 lines.emplace_back(line);
                 return true;
               });
  s.emit(Level::Debug, "vornel", "shown");
  s.emit(Level::Debug, "vidodozere_cache", "hidden");
  // The text passed to emit is final: the braces must come out as they are and not be taken for a
  // placeholder.
  s.emit(Level::Warn, "vidodozere_cache", "cache {}");
  // Stops the test here if a line is lacking, since the next checks index into the vector.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "2026-01-02T03:04:05.000006Z DEBUG vornel: shown\n");
  EXPECT_EQ(lines[1], "2026-01-02T03:04:05.000006Z  WARN vidodozere_cache: cache {}\n");
}

TEST(LogSubscriber, FailedWriteIsDroppedAndReported) {
  // A sink reports failure by returning false. The empty clock is accepted here, and no time is
  // compared.
  Subscriber s(Filter::parse(std::nullopt), false, {}, [](std::string_view) { return false; });
  testing::internal::CaptureStderr();
  s.emit(Level::Info, "vornel", "lost");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("could not write a log line"), std::string::npos);
  // The notice on standard error must not repeat the message that was lost.
  EXPECT_EQ(err.find("lost"), std::string::npos);
}

TEST(LogSubscriber, BatchedLinesGoOutInOrderWhenTheBatchEnds) {
  auto t = at(2026, 1, 2, 3, 4, 5, 6);
  // Without a sink the lines go to standard output, which is what a batch holds back.
  Subscriber s(Filter::parse("info"), false, [t] { return t; });
  std::vector<std::string> other;
  Subscriber elsewhere(Filter::parse("info"), false, [t] { return t; }, [&](std::string_view line) {
    other.emplace_back(line);
    return true;
  });
  testing::internal::CaptureStdout();
  {
    LineBatch batch;
    s.emit(Level::Info, "vornel", "one");
    {
      // Batches nest: the line written under the inner one must still come out between "one" and
      // "three".
      LineBatch inner;
      s.emit(Level::Warn, "vornel", "two");
    }
    elsewhere.emit(Level::Info, "vornel", "not kept");
    s.emit(Level::Info, "vornel", "three");
    EXPECT_EQ(other.size(), 1u);  // a sink of its own is not batched
    // Ending the batch by hand comes before its scope closes. A line emitted in between must
    // follow the batched ones, and the destructor must not write anything twice.
    batch.finish();
    s.emit(Level::Info, "vornel", "after");
  }
  // The prefix ends in one space and the level's padding adds the second.
  const std::string prefix = "2026-01-02T03:04:05.000006Z ";
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            prefix + " INFO vornel: one\n" + prefix + " WARN vornel: two\n" + prefix + " INFO vornel: three\n" + prefix +
                " INFO vornel: after\n");
}

TEST(LogGlobal, EventsBeforeInstallationAreDropped) {
  // Nothing installed in this test binary: every level is rejected early.
  EXPECT_EQ(max_level(), 0);
  EXPECT_FALSE(enabled(Level::Error, "vornel"));
  testing::internal::CaptureStdout();
  // With no logger the call must return quietly, arguments and all.
  error("vornel", "dropped {}", 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace vornel::log
