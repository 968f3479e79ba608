#include "platform/watcher.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace stdfs = std::filesystem;
using namespace vornel;
using namespace std::chrono_literals;

// Receives until an event of `kind` for `path` arrives; false after the bound.
bool wait_for(watch::Watcher& w, watch::EventKind kind, const stdfs::path& path) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    watch::Received r = w.receive(100ms);
    if (auto* e = std::get_if<watch::Event>(&r)) {
      for (const auto& p : e->paths)
        if (e->kind == kind && p == path) return true;
    }
    if (std::holds_alternative<watch::Closed>(r)) return false;
  }
  return false;
}

TEST(Watcher, ReportsChangesBelowTheTreeWithAbsolutePaths) {
  stdfs::path dir = stdfs::temp_directory_path() / ("vornel-watch-" + std::to_string(::getpid()));
  stdfs::remove_all(dir);
  stdfs::create_directories(dir / "sub");
  dir = stdfs::canonical(dir);
  auto started = watch::Watcher::start(dir);
  ASSERT_TRUE(started.has_value()) << started.error().message();
  watch::Watcher& w = **started;

  std::ofstream(dir / "sub" / "a.js") << "1";
  EXPECT_TRUE(wait_for(w, watch::EventKind::Create, dir / "sub" / "a.js"));
  std::ofstream(dir / "sub" / "a.js", std::ios::app) << "2";
  EXPECT_TRUE(wait_for(w, watch::EventKind::Modify, dir / "sub" / "a.js"));

  // An editor-style save: a temporary file renamed over the target.
  std::ofstream(dir / "b.tmp") << "new";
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

TEST(Watcher, MissingDirectoryIsAnError) {
  auto w = watch::Watcher::start("/nonexistent/vornel/watch");
  ASSERT_FALSE(w.has_value());
  EXPECT_NE(w.error().message().find("/nonexistent/vornel/watch"), std::string::npos);
}

}  // namespace
