#pragma once
// Which files the dev server may hand out.
//
// A request path (relative, "/"-separated) is refused before any file is
// touched when it is absolute or rooted ("/", "\"), starts with a drive
// letter and a colon, has a ".." segment (split at "/" and "\"), or has a
// secret segment (engine::is_secret_name: credentials and the tool's state)
// or ".cache" right after "node_modules".
//
// A file that is about to be served is checked again by its canonical path
// (links resolved): it must lie under the canonical project root, under the
// workspace the project belongs to (the nearest directory above the root
// with pnpm-workspace.yaml or a package.json with "workspaces", where linked
// workspace packages live), or under the canonical node_modules directory of
// the root or of one of its ancestors; it must have no secret segment below
// that base, must not lie in the build cache directory (`cache.dir`) or
// under a node_modules/.cache directory, and must not be the configured
// HTTPS certificate or key. `may_serve_linked` is the rule for a module the
// project imports from a package that the package manager linked into one
// of those node_modules directories (a `file:` or `link:` dependency, a
// workspace package outside the workspace found): the file may lie
// wherever the link leads, within the package's own directory and with no
// secret segment below it.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vornel {
struct VornelConfig;
}

namespace vornel::dev_server {

// True when the path's segments hold "node_modules" followed by ".cache".
bool is_cache_below(const std::vector<std::string>& segments);
// True when the request path must be refused (see above).
bool path_leaves_project(std::string_view request_path);

// The package that `path` (absolute, links not resolved) lies in through
// its first node_modules component: that node_modules directory and the
// package's directory (node_modules/name or node_modules/@scope/name), both
// canonical. Nothing when the path has no such package or it cannot be
// canonicalised.
struct PackageThrough {
  std::filesystem::path modules;
  std::filesystem::path package;
};
std::optional<PackageThrough> package_through(const std::filesystem::path& path);

class AccessRules {
 public:
  AccessRules() = default;
  explicit AccessRules(const VornelConfig& config);
  // `path` is canonicalised here; false when that fails.
  bool may_serve(const std::filesystem::path& path) const;
  // `path` (absolute, links not resolved) lies in a package linked into one
  // of the node_modules directories above (see the top of this file).
  bool may_serve_linked(const std::filesystem::path& path) const;
  const std::filesystem::path& root() const { return root_; }

 private:
  // The canonical path, unless it is a secret file, in the build cache or
  // under a node_modules/.cache directory.
  std::optional<std::filesystem::path> unhidden(const std::filesystem::path& path) const;

  std::filesystem::path root_;                  // canonical
  std::vector<std::filesystem::path> bases_;    // root first, the workspace, then node_modules directories
  std::vector<std::filesystem::path> modules_;  // the node_modules directories of bases_
  std::vector<std::filesystem::path> secrets_;  // canonical cert and key files
  std::vector<std::filesystem::path> hidden_dirs_;  // the build cache
};

}  // namespace vornel::dev_server
