#pragma once
// Reading the project's own files: for the stylesheet passes every path is
// kept inside the project root, links included; and what its package.json
// depends on.
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "css/css.hpp"
#include "transform/style.hpp"
#include "transform/tsconfig.hpp"

namespace vornel::transform {

// The root made absolute and free of links (as far as it exists).
std::filesystem::path canonical_root(const std::filesystem::path& root);

// True when `path` lies inside `root` (a canonical root) both as written
// (after "." and ".." are resolved) and after its links are followed.
bool stays_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// `specifier` joined to `base`, or to the root when it begins with "/" (every
// leading "/" dropped); nothing when the result leaves the root.
std::optional<std::filesystem::path> project_path(std::string_view specifier, const std::filesystem::path& base,
                                                  const std::filesystem::path& root);

// The text of a regular file inside the root; nothing when it is missing,
// unreadable or outside.
std::optional<std::string> read_project_file(const std::filesystem::path& path, const std::filesystem::path& root);

// For each of `names`, whether <root>/package.json lists it in "dependencies",
// "devDependencies" or "peerDependencies"; all false without a readable one.
std::vector<bool> package_dependencies(const std::filesystem::path& root,
                                       std::initializer_list<std::string_view> names);

// What a build reads of the project's own files at its root, each read the
// first time a module asks and then kept: the options of tsconfig.json,
// whether package.json makes JSX Solid's, the browser targets and the PostCSS
// configuration. Thousands of modules ask the same; an engine keeps one for
// a build and forgets it before the next, so an edit between builds is seen.
// Safe on any thread.
class ProjectFiles {
 public:
  explicit ProjectFiles(std::filesystem::path root);
  TsconfigOptions tsconfig();
  // package.json depends on solid-js and not on react.
  bool solid_jsx();
  std::optional<css::BrowserTargets> browser_targets();
  std::optional<PostcssConfig> postcss();
  // Everything is read again when next asked (not while a module is being transformed).
  void forget();

 private:
  std::string root_text() const;
  std::filesystem::path root_;
  std::mutex mutex_;
  std::optional<TsconfigOptions> tsconfig_;
  std::optional<bool> solid_jsx_;
  std::optional<std::optional<css::BrowserTargets>> browser_targets_;
  std::optional<std::optional<PostcssConfig>> postcss_;
};

}  // namespace vornel::transform
