#include "transform/project_files.hpp"

#include "json/json.hpp"
#include "platform/fs.hpp"

namespace vornel::transform {

namespace stdfs = std::filesystem;

std::vector<bool> package_dependencies(const stdfs::path& root, std::initializer_list<std::string_view> names) {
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
  stdfs::path real = stdfs::weakly_canonical(stdfs::absolute(path, ec), ec);
  if (ec) return false;
  return fs::is_within(real, root);
}

std::optional<stdfs::path> project_path(std::string_view specifier, const stdfs::path& base, const stdfs::path& root) {
  stdfs::path joined;
  if (specifier.starts_with('/')) {
    while (specifier.starts_with('/')) specifier.remove_prefix(1);
    joined = root / stdfs::path(specifier);
  } else {
    joined = base / stdfs::path(specifier);
  }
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
