/*
 * Decides which files the dev server hands out, first from the request text and then from
 * canonical paths. The constructor resolves the root, the workspace, the node_modules directories,
 * the cache directory and the HTTPS files once; the const checks afterwards only read those lists.
 * A candidate goes through `unhidden`, which resolves links and rejects hidden places, and the
 * result is matched against a permitted base. Matching before links are resolved would let a link
 * under the root lead elsewhere.
 */
#include "dev_server/access.hpp"

#include <algorithm>
#include <system_error>

#include "config/config.hpp"
#include "engine/engine.hpp"
#include "engine/secret_names.hpp"

namespace vornel::dev_server {

namespace stdfs = std::filesystem;

namespace {

// `path` below `base` (both canonical): the relative components, or false.
bool relative_below(const stdfs::path& path, const stdfs::path& base, std::vector<std::string>& rest) {
  // Whole components are compared, so "/a/bc" is not below "/a/b" although the text starts alike.
  // A path equal to the base passes with `rest` empty; on false `rest` keeps its old content.
  auto pi = path.begin();
  for (auto bi = base.begin(); bi != base.end(); ++bi) {
    // A base written with a trailing slash ends in an empty component that `path` need not have.
    if (bi->empty()) continue;
    if (pi == path.end() || *pi != *bi) return false;
    ++pi;
  }
  rest.clear();
  for (; pi != path.end(); ++pi) rest.push_back(pi->string());
  return true;
}

bool secret_below(const std::vector<std::string>& rest) {
  for (const auto& seg : rest)
    if (engine::is_secret_name(seg)) return true;
  return false;
}

}  // namespace

std::optional<PackageThrough> package_through(const stdfs::path& path) {
  const stdfs::path normal = path.lexically_normal();
  stdfs::path prefix;
  for (auto it = normal.begin(); it != normal.end(); ++it) {
    prefix /= *it;
    // For "/p/node_modules/@s/x/i.js" the prefix stops at "/p/node_modules" and the package
    // becomes "/p/node_modules/@s/x".
    if (*it != "node_modules") continue;
    auto name = std::next(it);
    if (name == normal.end()) return std::nullopt;
    stdfs::path package = prefix / *name;
    if (name->string().starts_with('@')) {
      if (std::next(name) == normal.end()) return std::nullopt;
      package /= *std::next(name);
    }
    // Two codes, because a successful second call clears the code it is given and would hide a
    // failure of the first.
    std::error_code ec, pec;
    PackageThrough through{stdfs::canonical(prefix, ec), stdfs::canonical(package, pec)};
    if (ec || pec) return std::nullopt;
    return through;
  }
  return std::nullopt;
}

bool is_cache_below(const std::vector<std::string>& segments) {
  // Written as `i + 1 < size()` because `size() - 1` would wrap around for an empty list.
  for (std::size_t i = 0; i + 1 < segments.size(); ++i)
    if (segments[i] == "node_modules" && segments[i + 1] == ".cache") return true;
  return false;
}

bool path_leaves_project(std::string_view p) {
  if (p.empty()) return false;
  if (p.front() == '/' || p.front() == '\\') return true;
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) return true;
  if (p.find('\0') != std::string_view::npos) return true;
  std::size_t start = 0;
  std::string_view prev;
  // `<=` admits the empty segment after a trailing separator; `substr` accepts a start equal to
  // the size.
  while (start <= p.size()) {
    auto end = p.find_first_of("/\\", start);
    std::string_view seg = p.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (seg == ".." || engine::is_secret_name(seg)) return true;
    if (seg == ".cache" && prev == "node_modules") return true;
    prev = seg;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

AccessRules::AccessRules(const VornelConfig& config) {
  std::error_code ec;
  root_ = stdfs::canonical(config.root, ec);
  // A root that cannot be canonicalised still gets an absolute, normalised path, with its links
  // unresolved.
  if (ec) root_ = stdfs::absolute(config.root, ec).lexically_normal();
  bases_.push_back(root_);
  // The workspace the project belongs to, as the build confines modules:
  // its packages are linked into node_modules (node_modules/pkg ->
  // ../../packages/pkg).
  if (auto workspace = engine::workspace_root_of(root_)) {
    std::error_code wec;
    auto w = stdfs::canonical(*workspace, wec);
    if (!wec) bases_.push_back(w);
  }
  // Climbs from the root to the top of the filesystem, where a path is its own parent and the loop
  // ends.
  for (stdfs::path dir = root_;; dir = dir.parent_path()) {
    std::error_code nec;
    auto nm = stdfs::canonical(dir / "node_modules", nec);
    if (!nec && stdfs::is_directory(nm, nec)) {
      bases_.push_back(nm);
      modules_.push_back(nm);
    }
    if (dir == dir.parent_path()) break;
  }
  // The build cache, wherever it is configured.
  {
    std::error_code cec;
    const stdfs::path dir = config.cache.dir.is_absolute() ? config.cache.dir : root_ / config.cache.dir;
    auto c = stdfs::canonical(dir, cec);
    if (cec) c = stdfs::absolute(dir, cec).lexically_normal();
    std::vector<std::string> ignored;
    // With `cache.dir` set to "." or "..", the project itself lies below the cache path, and
    // hiding that would refuse each of its files.
    if (!relative_below(root_, c, ignored)) hidden_dirs_.push_back(c);  // never the whole project
  }
  if (config.https) {
    for (const auto& f : {config.https->cert, config.https->key}) {
      std::error_code fec;
      auto c = stdfs::canonical(f, fec);
      if (!fec) secrets_.push_back(c);
    }
  }
}

std::optional<stdfs::path> AccessRules::unhidden(const stdfs::path& path) const {
  std::error_code ec;
  auto c = stdfs::canonical(path, ec);
  if (ec) return std::nullopt;
  for (const auto& s : secrets_)
    if (c == s) return std::nullopt;
  std::vector<std::string> rest;
  for (const auto& dir : hidden_dirs_)
    if (relative_below(c, dir, rest)) return std::nullopt;
  std::vector<std::string> all;
  for (const auto& part : c) all.push_back(part.string());
  if (is_cache_below(all)) return std::nullopt;
  return c;
}

bool AccessRules::may_serve(const stdfs::path& path) const {
  auto c = unhidden(path);
  if (!c) return false;
  std::vector<std::string> rest;
  for (const auto& base : bases_)
    if (relative_below(*c, base, rest) && !secret_below(rest)) return true;
  return false;
}

bool AccessRules::may_serve_linked(const stdfs::path& path) const {
  auto through = package_through(path);
  // The link must start in a node_modules directory found at construction; one nested deeper in
  // some package does not qualify.
  if (!through || std::find(modules_.begin(), modules_.end(), through->modules) == modules_.end()) return false;
  auto c = unhidden(path);
  std::vector<std::string> rest;
  return c && relative_below(*c, through->package, rest) && !secret_below(rest);
}

}  // namespace vornel::dev_server
