#pragma once
// Names the state of the project with one text, the git tree hash: the tree of
// HEAD, else the tree written from the index, else a digest of the listing of
// tracked files. Built once per engine.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vornel::cache {

inline constexpr std::string_view kGitLogTarget = "vidodozere_cache::git_cache";

struct GitCacheInvalidator {
  std::optional<std::string> tree_hash;
  // Absolute path (root joined with the listed path) to the git object id.
  std::map<std::filesystem::path, std::string> tracked_files;
  bool available = false;
};

// Runs git in `root` (at most four times). Never fails: when the listing
// fails the result is unavailable, after a warning. `search_path` replaces
// PATH when given.
GitCacheInvalidator git_cache_invalidator_new(const std::filesystem::path& root,
                                              const std::optional<std::string>& search_path = std::nullopt);

// False when git could not find a work tree for `root`: GIT_DIR is unset and
// no ".git" (directory, file or link) is in the directory or any above it.
bool may_be_git_work_tree(const std::filesystem::path& root);

// The invalidator of the project at `root`: git is not started for a project
// it could not find a work tree for (may_be_git_work_tree), which is then
// unavailable after the same warning.
GitCacheInvalidator project_git_invalidator(const std::filesystem::path& root);

}  // namespace vornel::cache
