#pragma once
// Reading the project's own files: for the stylesheet passes every path is
// kept inside the project root, links included; and what its package.json
// depends on.
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace vornel::transform
