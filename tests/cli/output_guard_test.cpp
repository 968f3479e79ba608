// What `vornel build` may delete: an output directory that holds the build's
// own inputs (or a repository, or installed packages) is refused before
// anything goes; one outside the project is written but never emptied.
#include "guard_support.hpp"

#include <fmt/format.h>

namespace vornel::guard_test {
namespace {

// Pre-bundling writes here on every successful build.
const std::string kDeps = "proj/node_modules/.vornel-deps";
// A successful build records itself in the project's build history.
const std::string kHistory = "proj/.vornel";

// A project whose sources, page, public files, repository and packages must
// all survive any build, and a sentinel beside it.
void make_project(const stdfs::path& base, std::string_view out_dir_json) {
  const auto p = base / "proj";
  write(p / "vornel.json", fmt::format(R"({{"entry": ["src/index.js"], "out_dir": {}, "cache": {{"enabled": false}}}})",
                                       out_dir_json));
  // The entry imports from lib, a folder no setting names, so lib counts as an input only because
  // a module there is reached through this import.
  write(p / "src/index.js", "import { help } from '../lib/helper.js';\nconsole.log(help);\n");
  write(p / "lib/helper.js", "export const help = 1;\n");
  write(p / "index.html", "<html><body></body></html>\n");
  write(p / "public/robots.txt", "User-agent: *\n");
  write(p / "public/site/hello.txt", "a public file\n");
  write(p / ".git/HEAD", "ref: refs/heads/main\n");
  write(p / "node_modules/pkg/index.js", "module.exports = 1;\n");
  // The two files in dist tell stale output from data: a reset of dist must remove old.js and keep
  // history.json.
  write(p / "dist/old.js", "stale");
  write(p / "dist/history.json", "[]");
  write(base / "outside/keep.txt", "keep");
  write(base / "outside-out/old.js", "stale but not ours to delete");
  // An out_dir of "srclink" spells a path different from the sources' own, so comparing path text
  // would not show that both are one folder.
  stdfs::create_directory_symlink(p / "src", p / "srclink");
}

TEST(OutputGuard, RefusedDirectoriesLoseNothing) {
  // The reason is a piece of text looked for anywhere in stderr, so it needs to be specific enough
  // to tell one refusal from another.
  struct Case {
    std::string name;
    std::string out_dir;  // JSON text
    std::string reason;   // in the error
  } cases[] = {
      {"the sources", R"("src")", "proj/src/index.js, an input of the build"},
      {"a module outside the entries' folder", R"("lib")", "helper.js"},
      {"a NUL byte", R"("src\u0000")", "NUL byte"},
      {"the root", R"(".")", "project root"},
      {"the root through src/..", R"("src/..")", "project root"},
      {"an ancestor", R"("..")", "contains the project root"},
      {"the filesystem root", R"("/")", "filesystem root"},
      {"installed packages", R"("node_modules")", "node_modules"},
      {"the repository", R"(".git")", ".git"},
      {"a package of node_modules", R"("node_modules/pkg")", "it lies in a node_modules directory"},
      {"a folder of the repository", R"(".git/objects")", "it lies in a .git directory"},
      {"the public directory", R"("public")", "public"},
      // Emptied, it lost the public files there (and the next build copied the output into itself).
      {"a folder in the public directory", R"("public/site")", "as the output directory: it lies in "},
      {"a link to the sources", R"("srclink")", "input of the build"},
  };
  for (const auto& c : cases) {
    Scratch s;
    make_project(s.path, c.out_dir);
    // The snapshot covers the whole scratch directory, not just proj, because out_dir values such
    // as ".." reach above the project.
    auto before = tree(s.path);
    auto r = run_in(s.path / "proj", {"build"});
    EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.out << r.err;
    EXPECT_TRUE(r.err.starts_with("Error: ")) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.name << ": " << r.err;
    // A refusal must come instead of a build, so the success line may not appear even beside an
    // error.
    EXPECT_EQ(r.out.find("Built "), std::string::npos) << c.name;
    auto after = tree(s.path);
    EXPECT_EQ(before, after) << c.name << "\n" << tree_diff(before, after);
  }
}

// Here out_dir itself is acceptable and the obstacle lies further down. The search therefore has
// to finish before the first deletion: if old.js went before the nested folder was found, the
// trees would differ.
TEST(OutputGuard, RepositoryOrPackagesDeepInsideStopTheResetWithNothingDeleted) {
  for (std::string inner : {"vendor/lib/.git/HEAD", "vendor/node_modules/left-pad/package.json"}) {
    Scratch s;
    make_project(s.path, R"("dist")");
    write(s.path / "proj/dist" / inner, "{}");
    auto before = tree(s.path);
    auto r = run_in(s.path / "proj", {"build"});
    EXPECT_EQ(r.exit_code, 1) << inner << r.out;
    // The error must name the folder that stopped the reset: for "vendor/lib/.git/HEAD" that is
    // "vendor/lib/.git".
    EXPECT_NE(r.err.find(stdfs::path(inner).parent_path().string()), std::string::npos) << r.err;
    EXPECT_EQ(before, tree(s.path)) << inner << tree_diff(before, tree(s.path));
  }
}

TEST(OutputGuard, InsideTheRootOldOutputGoesDataFilesStay) {
  Scratch s;
  make_project(s.path, R"("dist")");
  // A successful build changes these three paths, so they are left out on both sides; whatever
  // else differs is a failure.
  auto before = without(tree(s.path), {"proj/dist", kDeps, kHistory});
  auto r = run_in(s.path / "proj", {"build"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(before, without(tree(s.path), {"proj/dist", kDeps, kHistory})) << tree_diff(before, without(tree(s.path), {"proj/dist", kDeps, kHistory}));
  EXPECT_FALSE(stdfs::exists(s.path / "proj/dist/old.js"));
  EXPECT_EQ(read(s.path / "proj/dist/history.json"), "[]");
  EXPECT_TRUE(stdfs::exists(s.path / "proj/dist/index.html"));
}

TEST(OutputGuard, OutsideTheRootWrittenNeverEmptied) {
  // The loop variable is a copy because "ABS" is replaced below: the absolute path is known only
  // once the scratch directory exists. Relative and absolute spellings must behave alike.
  for (std::string out : {"../outside-out", "ABS"}) {
    Scratch s;
    if (out == "ABS") out = (s.path / "outside-out").string();
    make_project(s.path, "\"" + out + "\"");
    auto before = without(tree(s.path), {"outside-out", kDeps, kHistory});
    auto r = run_in(s.path / "proj", {"build"});
    ASSERT_EQ(r.exit_code, 0) << out << r.out << r.err;
    // The build goes ahead but has to tell the user that the directory lies outside the root,
    // since old files pile up there.
    EXPECT_NE(r.out.find("outside the project root"), std::string::npos) << r.out;
    EXPECT_EQ(read(s.path / "outside-out/old.js"), "stale but not ours to delete");
    EXPECT_TRUE(stdfs::exists(s.path / "outside-out/index.html"));
    EXPECT_EQ(before, without(tree(s.path), {"outside-out", kDeps, kHistory})) << tree_diff(before, without(tree(s.path), {"outside-out", kDeps, kHistory}));
  }
}

}  // namespace
}  // namespace vornel::guard_test
