/*
 * Answers questions about a project's root folder: which packages it lists, what its settings are
 * and which files under it may be read. ProjectFiles works out each setting on first request and
 * keeps it until forget is called, with one mutex guarding the cached values. The path functions
 * hold no state and can be used without it.
 */
#include "transform/project_files.hpp"

#include "json/json.hpp"
#include "platform/fs.hpp"
#include "transform/browserslist.hpp"

namespace vornel::transform {

namespace stdfs = std::filesystem;

std::vector<bool> package_dependencies(const stdfs::path& root, std::initializer_list<std::string_view> names) {
  // Results follow the order of names. A manifest that is missing or does not parse gives all
  // false, just like one that lists none of them.
  std::vector<bool> found(names.size(), false);
  auto text = fs::read_file(root / "package.json");
  if (!text) return found;
  auto manifest = json::parse(*text);
  if (!manifest || !manifest->is_object()) return found;
  for (const char* section : {"dependencies", "devDependencies", "peerDependencies"}) {
    const json::Value* deps = manifest->get(section);
    if (!deps || !deps->is_object()) continue;
    std::size_t i = 0;
    for (std::string_view name : names) {
      if (deps->get(name) != nullptr) found[i] = true;
      ++i;
    }
  }
  return found;
}

ProjectFiles::ProjectFiles(stdfs::path root) : root_(std::move(root)) {}

std::string ProjectFiles::root_text() const { return root_.empty() ? std::string(".") : root_.string(); }

TsconfigOptions ProjectFiles::tsconfig() {
  std::lock_guard lock(mutex_);
  if (!tsconfig_) tsconfig_ = project_tsconfig(root_);
  // Returned by value while the lock is held, so a later forget does not disturb a caller's copy.
  return *tsconfig_;
}

bool ProjectFiles::solid_jsx() {
  std::lock_guard lock(mutex_);
  if (!solid_jsx_) {
    auto deps = package_dependencies(root_, {"solid-js", "react"});
    // The indices follow the names passed above: a project that lists both packages gives false.
    solid_jsx_ = deps[0] && !deps[1];
  }
  return *solid_jsx_;
}

std::optional<css::BrowserTargets> ProjectFiles::browser_targets() {
  std::lock_guard lock(mutex_);
  // An empty outer optional means not yet looked up, an empty inner one that nothing was found, so
  // a project without targets is not searched again.
  if (!browser_targets_) browser_targets_ = project_browser_targets(root_text());
  return *browser_targets_;
}

std::optional<PostcssConfig> ProjectFiles::postcss() {
  std::lock_guard lock(mutex_);
  if (!postcss_) postcss_ = project_postcss_config(root_text());
  return *postcss_;
}

void ProjectFiles::forget() {
  std::lock_guard lock(mutex_);
  tsconfig_.reset();
  solid_jsx_.reset();
  browser_targets_.reset();
  postcss_.reset();
}

stdfs::path canonical_root(const stdfs::path& root) {
  std::error_code ec;
  stdfs::path base = root.empty() ? stdfs::path(".") : root;
  stdfs::path canon = stdfs::weakly_canonical(base, ec);
  if (ec) canon = stdfs::absolute(base, ec).lexically_normal();
  return canon;
}

bool stays_inside(const stdfs::path& path, const stdfs::path& root) {
  if (!fs::is_within(path, root)) return false;
  std::error_code ec;
  // The first test sees the path as written; this one resolves symbolic links, so a link under the
  // root that leads elsewhere is refused.
  stdfs::path real = stdfs::weakly_canonical(stdfs::absolute(path, ec), ec);
  if (ec) return false;
  return fs::is_within(real, root);
}

std::optional<stdfs::path> project_path(std::string_view specifier, const stdfs::path& base, const stdfs::path& root) {
  stdfs::path joined;
  // Leading slashes must go, since joining an absolute path would replace the root: "/p" joined
  // with "/a.css" is "/a.css".
  if (specifier.starts_with('/')) {
    while (specifier.starts_with('/')) specifier.remove_prefix(1);
    joined = root / stdfs::path(specifier);
  } else {
    joined = base / stdfs::path(specifier);
  }
  // Folds ".." before the check: from /p/css with root /p, "../a.css" becomes /p/a.css, while
  // "../../a.css" becomes /a.css and is refused.
  joined = joined.lexically_normal();
  if (!stays_inside(joined, root)) return std::nullopt;
  return joined;
}

std::optional<std::string> read_project_file(const stdfs::path& path, const stdfs::path& root) {
  std::error_code ec;
  if (!stdfs::is_regular_file(path, ec) || !stays_inside(path, root)) return std::nullopt;
  auto text = fs::read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace vornel::transform
