// `vornel build --watch`: its filter, and the program rebuilding a project
// after an edit so that the output holds the change.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/build_command.hpp"
#include "common/program.hpp"
#include "common/running.hpp"
#include "config/config.hpp"
#include "platform/fs.hpp"

// Checks the watch filter and the elapsed-time text by direct calls, then runs the real program
// against a throwaway project on disk. In that last test, edits and waits alternate: a file is
// written, the program's printed text is awaited, and only then is the output directory searched.
// The order matters, because an edit written before the previous message has been seen could be
// folded into the same rebuild.
extern char** environ;

namespace vornel::cli {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

TEST(BuildWatch, FilterTestsNamesBelowTheRootAndSkipsOutputAndCache) {
  VornelConfig config = config::default_config("/work/target/.vornel/app");
  config.root = "/work/target/.vornel/app";
  config.out_dir = "dist";  // ignored names above the root do not count
  BuildWatchFilter f = build_watch_filter(config);
  struct Case {
    const char* rel;
    bool passes;
  };
  // Names are matched whole, not by prefix: `src/targets.ts` and `distant/a.ts` pass although
  // `target` and `dist` are ignored, and `.github` passes where `.git` does not. Extensions are
  // case-sensitive, so `App.TSX` fails while `App.tsx` passes.
  const Case cases[] = {
      {"src/App.tsx", true},          {"src/targets.ts", true},       {"index.html", true},
      {"src/a.svelte", true},         {"data.json", true},            {"src/App.TSX", false},
      {"README.md", false},           {".env", false},                {"Makefile", false},
      {".github/x.json", true},       {".git/x.json", false},         {"node_modules/p/i.js", false},
      {"src/node_modules/i.js", false}, {"target/x.ts", false},       {".vornel/history.json", false},
      {"dist/index.html", false},     {"dist/assets/a.js", false},    {"node_modules/.vornel-cache/m.json", false},
      {"distant/a.ts", true},
  };
  for (const auto& c : cases) EXPECT_EQ(f.passes(config.root / c.rel), c.passes) << c.rel;
  EXPECT_TRUE(f.skips_dir(config.root / "dist"));
  EXPECT_FALSE(f.skips_dir(config.root / "src"));

  // An absolute output directory outside the root is still ignored, and `dist` becomes an ordinary
  // directory once it is no longer the output. The filter is built anew because the configuration
  // changed.
  config.out_dir = "/elsewhere/out";
  config.cache.dir = "build-cache";
  f = build_watch_filter(config);
  EXPECT_TRUE(f.passes(config.root / "dist/a.js"));
  EXPECT_FALSE(f.passes("/elsewhere/out/a.js"));
  EXPECT_FALSE(f.passes(config.root / "build-cache/x.json"));
}

TEST(BuildWatch, ElapsedTimeInItsLargestUnit) {
  EXPECT_EQ(format_elapsed(2400ms), "2s");
  // 340.6 ms prints as 341, so the value is rounded to the nearest unit, not cut off.
  EXPECT_EQ(format_elapsed(std::chrono::microseconds(340600)), "341ms");
  EXPECT_EQ(format_elapsed(std::chrono::nanoseconds(15200)), "15µs");
  EXPECT_EQ(format_elapsed(std::chrono::nanoseconds(800)), "800ns");
}

// Searches file contents, so the caller needs no knowledge of how the bundles are named. A missing
// directory sets `ec` before the first pass and gives false; an error while advancing ends the
// search the same way, and an unreadable file is passed over.
bool output_holds(const stdfs::path& dir, std::string_view text) {
  std::error_code ec;
  for (stdfs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file() || it->path().extension() != ".js") continue;
    auto body = fs::read_file(it->path());
    if (body && body->find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(BuildWatch, RebuildsAfterAnEditAndTheOutputHoldsIt) {
  // The project sits under a folder named "target": it is still watched.
  stdfs::path base = stdfs::temp_directory_path() / ("vornel-buildwatch-" + fs::random_suffix());
  stdfs::path root = base / "target" / "app";
  stdfs::create_directories(root / "src");
  // The temporary stream is destroyed at the end of its statement, so the text is flushed and the
  // file closed before the caller starts waiting for the program to react.
  auto write = [&](const std::string& rel, std::string_view text) {
    stdfs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << text;
  };
  write("package.json", R"({ "name": "watched", "private": true, "type": "module" })");
  write("vornel.json", R"({ "out_dir": "dist" })");
  write("index.html", "<!DOCTYPE html>\n<html><body><script type=\"module\" src=\"/src/main.ts\"></script></body></html>\n");
  write("src/main.ts", "import { word } from './word';\nconsole.log(word);\n");
  write("src/word.ts", "export const word: string = 'first-version';\n");
  {
    Running run(root, {"build", "--watch"}, "warn");
    ASSERT_TRUE(run.read_until("Watching for changes... (Ctrl+C to exit)")) << run.out();
    EXPECT_TRUE(output_holds(root / "dist", "first-version"));
    // Written before the real edit, so that if the filter let it through it could show up among
    // the changed files checked below.
    write("node_modules/pkg/index.js", "ignored");
    write("src/word.ts", "export const word: string = 'second-version';\n");
    ASSERT_TRUE(run.read_until("rebuilding...")) << run.out();
    // Marks the end of "rebuilding...": the changed files are looked for before this point and the
    // result after it, even though more output arrives during the next wait.
    std::size_t at = run.seen();
    ASSERT_TRUE(run.read_until("\n\n")) << run.out();
    std::string lines = run.out().substr(0, at);
    EXPECT_NE(lines.find("  \x1b[33mchanged:\x1b[0m src/word.ts\n"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("node_modules"), std::string::npos) << lines;
    EXPECT_NE(run.since(at).find("\x1b[32m✓ rebuilt\x1b[0m 1 file(s) in "), std::string::npos) << run.since(at);
    EXPECT_TRUE(output_holds(root / "dist", "second-version"));

    // A broken edit fails the rebuild and the loop goes on; the fix rebuilds.
    write("src/main.ts", "import { word } from './missing-module';\nconsole.log(word);\n");
    // The failure must be seen before the repair is written; otherwise both edits could land in
    // one rebuild that succeeds.
    ASSERT_TRUE(run.read_until("\x1b[31m✗ rebuild failed:\x1b[0m ")) << run.out();
    // The added 'third' appears in no earlier build, so finding it proves the output came from
    // this rebuild.
    write("src/main.ts", "import { word } from './word';\nconsole.log(word, 'third');\n");
    ASSERT_TRUE(run.read_until("\x1b[32m✓ rebuilt\x1b[0m")) << run.out();
    EXPECT_TRUE(output_holds(root / "dist", "third"));
  }
  // With the error code, a failed cleanup does not throw and so cannot fail the test.
  std::error_code ec;
  stdfs::remove_all(base, ec);
}

}  // namespace
}  // namespace vornel::cli
