// What `vornel cache clear` may delete, and what builds leave in the cache
// directory: only the cache's own files, only inside the project.
#include "guard_support.hpp"

#include <fmt/format.h>

namespace vornel::guard_test {
namespace {

const std::string kEntryName(64, 'b');  // named like a cache entry: a wrong clear takes it

void make_project(const stdfs::path& base, std::string_view cache_dir_json) {
  const auto p = base / "proj";
  write(p / "vornel.json",
        fmt::format(R"({{"entry": ["src/index.js"], "out_dir": "dist", "cache": {{"dir": {}}}}})", cache_dir_json));
  write(p / "src/index.js", "console.log(1);\n");
  write(p / "src" / kEntryName, "source");
  write(p / kEntryName, "root file");
  write(p / ".git/HEAD", "ref: refs/heads/main\n");
  write(p / ".git" / kEntryName, "object");
  write(base / "outside" / kEntryName, "outside");
  // By name the link lies inside the project, but it resolves outside it, so a check on the
  // written path alone would accept it.
  stdfs::create_directory_symlink(base / "outside", p / "cachelink");
}

// Each directory is tried from within the project and through `--root` from its parent, since a
// relative path resolved against the working directory would behave differently in the two runs.
TEST(CacheClearGuard, RefusedDirectoriesLoseNothing) {
  struct Case {
    std::string name;
    std::string dir;  // JSON text; OUTSIDE is replaced by the outside directory
    std::string reason;
  } cases[] = {
      {"the configuration file", R"("vornel.json")", "not a directory"},
      {"the root", R"(".")", "project root"},
      {"the sources", R"("src")", "src"},
      {"the repository", R"(".git")", ".git"},
      {"up and out", R"("node_modules/../..")", "\"..\""},
      {"a sibling", R"("../outside")", "\"..\""},
      {"an absolute path outside", R"("OUTSIDE")", "not inside the project root"},
      {"the filesystem root", R"("/")", "not inside the project root"},
      {"a link that leads outside", R"("cachelink")", "not inside the project root"},
      {"a NUL byte", R"("cache\u0000")", "NUL byte"},
  };
  for (const auto& c : cases) {
    for (bool from_outside : {false, true}) {
      // A fresh tree for each run keeps damage done by one case from hiding or causing a failure
      // in the next.
      Scratch s;
      std::string dir = c.dir;
      // The scratch path is known only now, so the table holds a placeholder. The 7 is the length
      // of `OUTSIDE`; the JSON quotes around it stay. The lowercase `../outside` case does not
      // match and is left alone.
      if (auto at = dir.find("OUTSIDE"); at != std::string::npos) dir.replace(at, 7, (s.path / "outside").string());
      make_project(s.path, dir);
      // Taken over the whole scratch directory, not just the project, so a loss in `outside` is
      // noticed too.
      auto before = tree(s.path);
      auto r = from_outside ? run_in(s.path, {"--root", "proj", "cache", "clear"})
                            : run_in(s.path / "proj", {"cache", "clear"});
      std::string label = c.name + (from_outside ? " (--root)" : "");
      EXPECT_EQ(r.exit_code, 1) << label << "\n" << r.out << r.err;
      EXPECT_TRUE(r.err.starts_with("Error: ")) << label << ": " << r.err;
      // Ties the refusal to the expected cause; exit code 1 alone would also accept an unrelated
      // error.
      EXPECT_NE(r.err.find(c.reason), std::string::npos) << label << ": " << r.err;
      auto after = tree(s.path);
      EXPECT_EQ(before, after) << label << "\n" << tree_diff(before, after);
    }
  }
}

TEST(CacheClearGuard, BuildsWriteTheCacheInsideTheProjectAndSweepStrayTemporaryFiles) {
  Scratch s;
  make_project(s.path, R"("node_modules/.vornel-cache")");
  const auto cache = s.path / "proj/node_modules/.vornel-cache";
  // Temporary names are the final name, a dot, 16 hex digits and `.tmp`. One stray here belongs to
  // an entry and the other to the module graph, and the build must sweep both.
  const std::string stray = std::string(64, 'c') + ".0123456789abcdef.tmp";
  write(cache / stray, "half an entry");
  write(cache / "module_graph.bin.fedcba9876543210.tmp", "half a graph");
  write(cache / "notes.txt", "mine");

  // Built from outside the project: the cache still lands in it.
  auto r = run_in(s.path, {"--root", "proj", "build"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_FALSE(stdfs::exists(s.path / "node_modules")) << "no cache beside the project";
  EXPECT_TRUE(stdfs::exists(cache / "module_graph.bin"));
  EXPECT_FALSE(stdfs::exists(cache / stray));
  EXPECT_FALSE(stdfs::exists(cache / "module_graph.bin.fedcba9876543210.tmp"));
  EXPECT_FALSE(stdfs::exists(cache / ".vornel-build.lock")) << "the lock goes with the build";
  EXPECT_FALSE(stdfs::exists(s.path / "proj/dist/.vornel-build.lock"));

  // The build has already removed the first stray, so it is put back to show that clearing removes
  // it as well.
  write(cache / stray, "half an entry");
  // Everything except `node_modules` is recorded, including the fresh build output, to show that
  // clearing touches nothing beyond the cache.
  auto before = without(tree(s.path), {"proj/node_modules"});
  auto clear = run_in(s.path / "proj", {"cache", "clear"});
  EXPECT_EQ(clear.exit_code, 0) << clear.err;
  EXPECT_NE(clear.out.find("notes.txt (not written by the cache)"), std::string::npos) << clear.out;
  // Compares the complete listing, so any leftover entry, graph or stray fails the test. The
  // foreign file must survive with its content unchanged.
  EXPECT_EQ(tree(cache), (std::map<std::string, std::string>{{"notes.txt", "f:mine"}}));
  EXPECT_EQ(before, without(tree(s.path), {"proj/node_modules"}));
}

TEST(CacheClearGuard, OutputAndCacheInOneDirectoryStopAtOnce) {
  // Both directories keep a lock of one name and the output is emptied on every build: a build
  // that shared them waited on its own lock. Each way of overlapping stops before any lock is taken.
  struct Case {
    const char* name;
    const char* out_dir;
    const char* cache_dir;
  } cases[] = {
      {"the same directory", ".vornel-cache", ".vornel-cache"},
      {"the same directory written two ways", "cache/./", "cache"},
      {"the output inside the cache", ".vornel-cache/dist", ".vornel-cache"},
      {"the cache inside the output", "dist", "dist/cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    const auto p = s.path / "proj";
    // Here the quotes are part of the format string, so the table holds bare paths. Doubled braces
    // come out as single ones.
    write(p / "vornel.json", fmt::format(R"({{"entry": ["src/index.js"], "out_dir": "{}", "cache": {{"dir": "{}"}}}})",
                                         c.out_dir, c.cache_dir));
    write(p / "src/index.js", "console.log(1);\n");
    process::RunOptions options;
    options.cwd = p;
    // A build that waits on its own lock would never return; the limit turns that into a
    // `timed_out` failure instead of a hanging test.
    options.time_limit = std::chrono::seconds(60);
    auto r = process::run("env", {"VORNEL_LOG=warn", "NO_COLOR=1", kBinary, "build"}, options);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->exit_code, 1) << r->out << r->err;
    // The message must name both settings, because the conflict lies between them and either could
    // be changed to resolve it.
    EXPECT_NE(r->err.find("`out_dir`"), std::string::npos) << r->err;
    EXPECT_NE(r->err.find("`cache.dir`"), std::string::npos) << r->err;
  }
  // Neighbours that only share a prefix of their names build.
  Scratch s;
  const auto p = s.path / "proj";
  // `dist` is a textual prefix of `dist-cache` but not a parent of it, so an overlap check that
  // compared characters instead of path components would wrongly refuse this project.
  write(p / "vornel.json", R"({"entry": ["src/index.js"], "out_dir": "dist", "cache": {"dir": "dist-cache"}})");
  write(p / "src/index.js", "console.log(1);\n");
  auto r = run_in(p, {"build"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(stdfs::exists(p / "dist-cache/module_graph.bin"));
}

}  // namespace
}  // namespace vornel::guard_test
