#include "cache/git_cache.hpp"

#include <gtest/gtest.h>

#include "platform/hash.hpp"
#include "platform/process.hpp"
#include "support.hpp"

namespace vornel::cache {
namespace {

using testing::LogCapture;
using testing::TempDir;
namespace fs = std::filesystem;

std::string git(const fs::path& root, std::vector<std::string> args) {
  std::vector<std::string> full = {"-c", "user.name=t", "-c", "user.email=t@example.invalid", "-c",
                                   "commit.gpgsign=false", "-c", "init.defaultBranch=main"};
  full.insert(full.end(), args.begin(), args.end());
  auto r = process::run("git", full, process::RunOptions{.cwd = root});
  EXPECT_TRUE(r && r->success()) << process::describe("git", args) << (r ? r->err : r.error().chain());
  return r ? r->out : "";
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

TEST(GitCache, CommittedRepositoryUsesTheTreeOfHead) {
  auto& logs = LogCapture::get();
  TempDir dir;
  git(dir.path(), {"init", "-q"});
  fs::create_directories(dir.path() / "src");
  testing::write_text(dir.path() / "a.txt", "a");
  testing::write_text(dir.path() / "src" / "b.ts", "b");
  git(dir.path(), {"add", "."});
  git(dir.path(), {"commit", "-q", "-m", "one"});
  std::string tree = trimmed(git(dir.path(), {"rev-parse", "HEAD^{tree}"}));

  // An uncommitted edit to a tracked file leaves the tree of HEAD unchanged.
  testing::write_text(dir.path() / "a.txt", "changed");
  logs.clear();
  auto g = git_cache_invalidator_new(dir.path());
  ASSERT_TRUE(g.available);
  EXPECT_EQ(g.tree_hash, tree);
  ASSERT_EQ(g.tracked_files.size(), 2u);
  EXPECT_EQ(g.tracked_files.count(dir.path() / "src" / "b.ts"), 1u);
  EXPECT_EQ(g.tracked_files.at(dir.path() / "a.txt").size(), 40u);
  EXPECT_TRUE(logs.has("Git cache invalidator: 2 tracked files, tree hash: " + tree));
}

TEST(GitCache, RepositoryWithoutCommitsUsesTheIndexTree) {
  TempDir dir;
  git(dir.path(), {"init", "-q"});
  testing::write_text(dir.path() / "x.js", "x");
  git(dir.path(), {"add", "x.js"});
  auto g = git_cache_invalidator_new(dir.path());
  ASSERT_TRUE(g.available);
  EXPECT_EQ(g.tree_hash, trimmed(git(dir.path(), {"write-tree"})));
  EXPECT_EQ(g.tracked_files.size(), 1u);
}

TEST(GitCache, OutsideARepositoryOrWithoutGitIsUnavailable) {
  auto& logs = LogCapture::get();
  TempDir dir;
  logs.clear();
  // GIT_CEILING_DIRECTORIES keeps git from finding a repository above the
  // temporary directory.
  ::setenv("GIT_CEILING_DIRECTORIES", dir.path().parent_path().c_str(), 1);
  auto g = git_cache_invalidator_new(dir.path());
  ::unsetenv("GIT_CEILING_DIRECTORIES");
  EXPECT_FALSE(g.available);
  EXPECT_FALSE(g.tree_hash);
  EXPECT_TRUE(g.tracked_files.empty());
  EXPECT_TRUE(logs.has("Git cache invalidator unavailable (git ls-files failed: fatal: not a git repository"))
      << logs.all();
  EXPECT_TRUE(logs.has("), falling back to content hashes"));

  logs.clear();
  auto none = git_cache_invalidator_new(dir.path(), std::string(""));
  EXPECT_FALSE(none.available);
  EXPECT_TRUE(logs.has("Git cache invalidator unavailable (program not found: git), falling back to content hashes"));
}

// git is not started where it could find no work tree; a ".git" directory or
// file (a linked work tree's) in the project or above it starts it.
TEST(GitCache, NoWorkTreeAboveTheProjectStartsNoGit) {
  auto& logs = LogCapture::get();
  TempDir dir;
  fs::create_directories(dir.path() / "app" / "src");
  if (may_be_git_work_tree(dir.path())) GTEST_SKIP() << "the temporary directory lies in a git work tree";
  EXPECT_FALSE(may_be_git_work_tree(dir.path() / "app" / "src"));
  logs.clear();
  auto g = project_git_invalidator(dir.path() / "app");
  EXPECT_FALSE(g.available);
  EXPECT_TRUE(logs.has("Git cache invalidator unavailable (not a git repository: no .git in")) << logs.all();

  testing::write_text(dir.path() / "app" / ".git", "gitdir: /elsewhere\n");
  EXPECT_TRUE(may_be_git_work_tree(dir.path() / "app" / "src"));
  fs::remove(dir.path() / "app" / ".git");
  git(dir.path(), {"init", "-q"});
  EXPECT_TRUE(may_be_git_work_tree(dir.path() / "app" / "src"));
  EXPECT_TRUE(project_git_invalidator(dir.path() / "app").available);
}

// A stand-in git whose listing the test controls and whose tree commands fail.
void fake_git(const fs::path& bin, std::string_view listing) {
  fs::create_directories(bin);
  testing::write_text(bin / "listing", listing);
  testing::write_script(bin / "git", "if [ \"$1\" = ls-files ]; then cat '" + (bin / "listing").string() +
                                         "'; exit 0; fi\nexit 1\n");
}

TEST(GitCache, ListingParseAndFallbackDigest) {
  TempDir dir;
  fs::path bin = dir.path() / "bin";
  fake_git(bin,
           "100644 bbb 0\tz.js\r\n"
           "no tab here\n"
           "single\tskipped.js\n"
           "100644 aaa 1\tm.js\n"
           "100644 ccc 2\tm.js\n"
           "100644 ddd 0\ta b.js");  // last line without a line break
  auto g = git_cache_invalidator_new(dir.path(), bin.string());
  ASSERT_TRUE(g.available);
  ASSERT_EQ(g.tracked_files.size(), 3u);
  EXPECT_EQ(g.tracked_files.at(dir.path() / "m.js"), "ccc");  // the later line wins
  EXPECT_EQ(g.tracked_files.at(dir.path() / "z.js"), "bbb");
  EXPECT_EQ(g.tracked_files.at(dir.path() / "a b.js"), "ddd");
  std::string root = dir.path().string();
  std::string text = root + "/a b.js:ddd|" + root + "/m.js:aaa|" + root + "/m.js:ccc|" + root + "/z.js:bbb";
  EXPECT_EQ(g.tree_hash, hash::blake3_hex(text));

  TempDir empty;
  fake_git(empty.path() / "bin", "");
  auto e = git_cache_invalidator_new(empty.path(), (empty.path() / "bin").string());
  ASSERT_TRUE(e.available);
  EXPECT_EQ(e.tree_hash, hash::blake3_hex(""));
}

}  // namespace
}  // namespace vornel::cache
