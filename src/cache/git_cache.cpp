/*
 * Asks git for a project's tracked files with their object ids, and for one hash that stands for
 * the whole tree. A look for `.git` in the project directory and those above it can come first,
 * which saves starting git where there is no repository. The listing has to succeed before a tree
 * hash is sought, and that hash is tried in three ways. If git cannot be run or the first listing
 * fails, the caller gets a default-constructed invalidator and a warning is logged.
 */
#include "cache/git_cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/hash.hpp"
#include "platform/log.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "platform/utf8_check.hpp"

namespace vornel::cache {

namespace {

struct Listed {
  std::filesystem::path path;
  std::string object_id;
};

// A fixed ASCII set: std::isspace would depend on the locale and must not be given negative char
// values.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<Listed> parse_listing(const std::filesystem::path& root, std::string_view raw) {
  std::string text = utf8::decode_lossy(raw);
  std::vector<Listed> out;
  std::string_view rest(text);
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view head = line.substr(0, tab);
    std::string_view name = line.substr(tab + 1);
    // The words before the tab are mode, object id and stage. For "100644 3b18e5 0", a tab and
    // "src/a.ts", words[1] is "3b18e5" and the path is `root` joined with "src/a.ts".
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < head.size()) {
      while (i < head.size() && is_space(head[i])) ++i;
      std::size_t j = i;
      while (j < head.size() && !is_space(head[j])) ++j;
      if (j > i) words.push_back(head.substr(i, j - i));
      i = j;
    }
    if (words.size() < 2) continue;
    out.push_back(Listed{root / std::filesystem::path(std::string(name)), std::string(words[1])});
  }
  return out;
}

// A message of several lines (git's standard error) as one: its lines trimmed
// and joined with "; ".
std::string one_line(std::string_view text) {
  // Blank lines vanish: "fatal: a\n\n  b\n" becomes "fatal: a; b".
  std::string out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text::trim_white_space(text.substr(0, nl));
    if (!line.empty()) {
      if (!out.empty()) out += "; ";
      out += line;
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

GitCacheInvalidator unavailable(const std::string& why) {
  log::warn(kGitLogTarget, "Git cache invalidator unavailable ({}), falling back to content hashes", one_line(why));
  return GitCacheInvalidator{};
}

// A tree hash from run 2 or 3: started, status 0, non-empty trimmed output.
std::optional<std::string> tree_from(const std::vector<std::string>& args, const process::RunOptions& opts) {
  auto r = process::run("git", args, opts);
  if (!r || !r->success()) return std::nullopt;
  // Unicode white space around a tree hash does not occur in git's output:
  // ASCII trimming is what matters here.
  std::string t(text::trim_ascii(utf8::decode_lossy(r->out)));
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

GitCacheInvalidator git_cache_invalidator_new(const std::filesystem::path& root,
                                              const std::optional<std::string>& search_path) {
  process::RunOptions opts;
  // git prints the listed names relative to the directory it runs in, which is why parse_listing
  // can join them to `root`.
  opts.cwd = root;
  opts.search_path = search_path;
  const std::vector<std::string> ls_files = {"ls-files", "-s"};

  auto listing = process::run("git", ls_files, opts);
  if (!listing) return unavailable(listing.error().chain());
  if (!listing->success()) return unavailable("git ls-files failed: " + utf8::decode_lossy(listing->err));

  GitCacheInvalidator g;
  for (auto& item : parse_listing(root, listing->out)) g.tracked_files[std::move(item.path)] = std::move(item.object_id);

  // The order matters: the tree of the current commit comes first, and it does not exist in a
  // repository without commits. write-tree then builds a tree from the index, which git refuses
  // while entries are unmerged. The last resort hashes the listing itself, so `tree_hash` is set
  // on every path that reaches the log line below.
  g.tree_hash = tree_from({"rev-parse", "HEAD^{tree}"}, opts);
  if (!g.tree_hash) g.tree_hash = tree_from({"write-tree"}, opts);
  if (!g.tree_hash) {
    auto again = process::run("git", ls_files, opts);
    if (!again) return unavailable(again.error().chain());
    std::vector<std::pair<std::string, std::string>> pairs;
    if (again->success()) {
      for (auto& item : parse_listing(root, again->out)) pairs.emplace_back(item.path.string(), std::move(item.object_id));
    }
    // Sorting makes the hash independent of the listing's order. A path with several merge stages
    // appears more than once, and the stable sort keeps those in git's order.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string joined;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (i) joined += '|';
      joined += pairs[i].first;
      joined += ':';
      joined += pairs[i].second;
    }
    g.tree_hash = hash::blake3_hex(joined);
  }
  g.available = true;
  log::info(kGitLogTarget, "Git cache invalidator: {} tracked files, tree hash: {}", g.tracked_files.size(), *g.tree_hash);
  return g;
}

bool may_be_git_work_tree(const std::filesystem::path& root) {
  if (std::getenv("GIT_DIR") != nullptr) return true;
  // git looks from the directory it runs in, links resolved, upwards.
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::canonical(root.empty() ? std::filesystem::path(".") : root, ec);
  if (ec) return true;  // git says what it makes of it
  for (;;) {
    struct stat st {};
    // Any kind of entry counts, since `.git` is a plain file in linked work trees and submodules.
    // Only ENOENT means that nothing is there; other errors answer true and leave the decision to
    // git.
    if (::lstat((dir / ".git").c_str(), &st) == 0 || errno != ENOENT) return true;
    // Tested after the look-up, so the file system root is checked too: /a/b tries /a/b/.git,
    // /a/.git and /.git, then gives false.
    if (!dir.has_relative_path()) return false;
    dir = dir.parent_path();
  }
}

GitCacheInvalidator project_git_invalidator(const std::filesystem::path& root) {
  if (!may_be_git_work_tree(root))
    return unavailable("not a git repository: no .git in " + (root.empty() ? std::string(".") : root.string()) +
                       " or any directory above it");
  return git_cache_invalidator_new(root);
}

}  // namespace vornel::cache
