#pragma once
// Which files the dev server may hand out.
//
// A request path (relative, "/"-separated) is refused before any file is
// touched when it is absolute or rooted ("/", "\"), starts with a drive
// letter and a colon, has a ".." segment (split at "/" and "\"), or has a
// secret segment: one that begins with ".env"; ".git", ".npmrc", ".htpasswd"
// or ".vornel" (the tool's state); a name ending in ".pem", ".key" or ".crt"
// (any case); an SSH key name (id_rsa, id_dsa, id_ecdsa, id_ed25519 and
// their ".pub" or "_sk" forms); or ".cache" right after "node_modules".
//
// A file that is about to be served is checked again by its canonical path
// (links resolved): it must lie under the canonical project root, under the
// workspace the project belongs to (the nearest directory above the root
// with pnpm-workspace.yaml or a package.json with "workspaces", where linked
// workspace packages live), or under the canonical node_modules directory of
// the root or of one of its ancestors; it must have no secret segment below
// that base, must not lie in the build cache directory (`cache.dir`) or
// under a node_modules/.cache directory, and must not be the configured
// HTTPS certificate or key.
#include <filesystem>
#include <string_view>
#include <vector>

namespace vornel {
struct VornelConfig;
}

namespace vornel::dev_server {

bool is_secret_segment(std::string_view segment);
// True when the path's segments hold "node_modules" followed by ".cache".
bool is_cache_below(const std::vector<std::string>& segments);
// True when the request path must be refused (see above).
bool path_leaves_project(std::string_view request_path);

class AccessRules {
 public:
  AccessRules() = default;
  explicit AccessRules(const VornelConfig& config);
  // `path` is canonicalised here; false when that fails.
  bool may_serve(const std::filesystem::path& path) const;
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;                  // canonical
  std::vector<std::filesystem::path> bases_;    // root first, the workspace, then node_modules directories
  std::vector<std::filesystem::path> secrets_;  // canonical cert and key files
  std::vector<std::filesystem::path> hidden_dirs_;  // the build cache
};

}  // namespace vornel::dev_server
