/*
 * Drives the directory watcher against real files in a temporary directory and checks which events
 * come back. One test uses the default start and searches the event stream for an expected change;
 * another uses polling and requires each change to give exactly the next event. Both make a
 * change, then receive in short slices under an overall time bound, so a lost event fails the test
 * instead of hanging it. Expected paths are built from the canonical directory, which has to exist
 * before it can be resolved and watched.
 */
#include "platform/watcher.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace stdfs = std::filesystem;
using namespace vornel;
using namespace std::chrono_literals;

// Receives until an event of `kind` for `path` arrives; false after the bound.
bool wait_for(watch::Watcher& w, watch::EventKind kind, const stdfs::path& path) {
  // The steady clock keeps the bound unaffected by changes to the system time.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    watch::Received r = w.receive(100ms);
    if (auto* e = std::get_if<watch::Event>(&r)) {
      // An event can carry several paths, and events that do not match are dropped. Extra or
      // repeated reports between two steps are therefore tolerated here.
      for (const auto& p : e->paths)
        if (e->kind == kind && p == path) return true;
    }
    if (std::holds_alternative<watch::Closed>(r)) return false;
  }
  return false;
}

TEST(Watcher, ReportsChangesBelowTheTreeWithAbsolutePaths) {
  // The process id keeps parallel runs apart, and removing the directory first clears what an
  // aborted run with the same id left behind.
  stdfs::path dir = stdfs::temp_directory_path() / ("vornel-watch-" + std::to_string(::getpid()));
  stdfs::remove_all(dir);
  stdfs::create_directories(dir / "sub");
  // Symbolic links in the temporary path are resolved before the start, so that the plain path
  // comparison in wait_for can match.
  dir = stdfs::canonical(dir);
  auto started = watch::Watcher::start(dir);
  ASSERT_TRUE(started.has_value()) << started.error().message();
  watch::Watcher& w = **started;

  // The unnamed stream is destroyed at the end of the statement, so the file is written and closed
  // before the wait begins.
  std::ofstream(dir / "sub" / "a.js") << "1";
  EXPECT_TRUE(wait_for(w, watch::EventKind::Create, dir / "sub" / "a.js"));
  std::ofstream(dir / "sub" / "a.js", std::ios::app) << "2";
  EXPECT_TRUE(wait_for(w, watch::EventKind::Modify, dir / "sub" / "a.js"));

  // An editor-style save: a temporary file renamed over the target.
  std::ofstream(dir / "b.tmp") << "new";
  // The target already exists, so replacing it has to show up as a modification of a.js.
  stdfs::rename(dir / "b.tmp", dir / "sub" / "a.js");
  EXPECT_TRUE(wait_for(w, watch::EventKind::Modify, dir / "sub" / "a.js"));

  // A directory made after the start is watched too.
  stdfs::create_directories(dir / "later" / "deep");
  EXPECT_TRUE(wait_for(w, watch::EventKind::Create, dir / "later"));
  std::ofstream(dir / "later" / "deep" / "c.ts") << "x";
  EXPECT_TRUE(wait_for(w, watch::EventKind::Create, dir / "later" / "deep" / "c.ts"));

  stdfs::remove(dir / "sub" / "a.js");
  EXPECT_TRUE(wait_for(w, watch::EventKind::Remove, dir / "sub" / "a.js"));

  stdfs::remove_all(dir);
}

// The next event, skipping time-outs; nothing after the bound.
std::optional<watch::Event> next_event(watch::Watcher& w) {
  // Unlike wait_for, this returns whatever event comes first, so a caller notices surplus or
  // misordered ones.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    watch::Received r = w.receive(100ms);
    if (auto* e = std::get_if<watch::Event>(&r)) return *e;
    if (std::holds_alternative<watch::Closed>(r)) break;
  }
  return std::nullopt;
}

TEST(Watcher, PollingReportsEachChangeOnceItHasSettled) {
  stdfs::path dir = stdfs::temp_directory_path() / ("vornel-poll-" + std::to_string(::getpid()));
  stdfs::remove_all(dir);
  stdfs::create_directories(dir / "skip");
  dir = stdfs::canonical(dir);
  watch::Options options;
  // The callback refers to dir, which is declared before the watcher and so outlives it. It
  // compares full paths, hence the canonical form above.
  options.skip_dir = [&](const stdfs::path& d) { return d == dir / "skip"; };
  auto started = watch::Watcher::start_polling(dir, options, 5ms);
  ASSERT_TRUE(started.has_value()) << started.error().message();
  watch::Watcher& w = **started;

  // Each step must give exactly its own event next: a save reported twice
  // shows up as the previous step's path or kind.
  struct Step {
    const char* what;
    std::function<void()> change;
    watch::EventKind kind;
    stdfs::path path;
  };
  // The steps depend on their order: modify and remove need the a.ts made by the first. The second
  // writes x.ts in the skipped directory before b.ts, so a skip that failed could surface x.ts
  // first. The append grows a.ts from one byte to three, a change visible in the size as well as
  // the time.
  const Step steps[] = {
      {"create", [&] { std::ofstream(dir / "a.ts") << "1"; }, watch::EventKind::Create, dir / "a.ts"},
      {"a skipped directory", [&] {
         std::ofstream(dir / "skip" / "x.ts") << "1";
         std::ofstream(dir / "b.ts") << "1";
       }, watch::EventKind::Create, dir / "b.ts"},
      {"modify", [&] { std::ofstream(dir / "a.ts", std::ios::app) << "22"; }, watch::EventKind::Modify, dir / "a.ts"},
      {"remove", [&] { stdfs::remove(dir / "a.ts"); }, watch::EventKind::Remove, dir / "a.ts"},
  };
  for (const auto& step : steps) {
    step.change();
    auto e = next_event(w);
    ASSERT_TRUE(e) << step.what;
    EXPECT_EQ(e->kind, step.kind) << step.what;
    // Checked with an assertion because the next line indexes the list.
    ASSERT_EQ(e->paths.size(), 1u) << step.what;
    EXPECT_EQ(e->paths[0], step.path) << step.what;
    if (step.kind != watch::EventKind::Remove) {
      EXPECT_TRUE(e->settled) << step.what;
    }
  }
  stdfs::remove_all(dir);
}

TEST(Watcher, MissingDirectoryIsAnError) {
  auto w = watch::Watcher::start("/nonexistent/vornel/watch");
  ASSERT_FALSE(w.has_value());
  EXPECT_NE(w.error().message().find("/nonexistent/vornel/watch"), std::string::npos);
}

}  // namespace
