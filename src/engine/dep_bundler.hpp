#pragma once
// Dependency pre-bundling: one ES module per bare import specifier that the
// project uses, written to node_modules/.vornel-deps. CommonJS files are
// wrapped by the CommonJS interop; other files are copied unchanged.
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace vornel::engine {

struct PrebundledDependency {
  std::string name;
  std::filesystem::path entry_file;
  std::filesystem::path output_file;
  std::uint64_t size = 0;
  bool is_cjs = false;
};

// Adds the bare specifiers of `text` to `out`.
void scan_bare_imports(std::string_view text, std::set<std::string>& out);

// Scans the script files under `dir` (not node_modules, not dot folders).
Status collect_source_files(const std::filesystem::path& dir, std::set<std::string>& out);

// True for a package name with an optional subpath: an optional "@scope/",
// then "/"-separated segments of [A-Za-z0-9._~-], none empty, "." or "..".
bool is_package_specifier(std::string_view specifier);

// "react-dom/client" → "react-dom_client.js", "@scope/pkg" → "scope_pkg.js".
std::string prebundle_file_name(std::string_view specifier);

Result<std::vector<PrebundledDependency>> prebundle_dependencies(std::map<std::string, PrebundledDependency>& done,
                                                                 const std::filesystem::path& root,
                                                                 const std::vector<std::string>& entries);

}  // namespace vornel::engine
