#pragma once
// Dependency pre-bundling: one ES module per bare import specifier that the
// project uses, written to node_modules/.vornel-deps. CommonJS files are
// wrapped by the CommonJS interop; other files are copied unchanged.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "engine/taken_stamps.hpp"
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

// What the project imports, found by reading its entries and the sources
// under src (those whose stamps are unchanged since the last run are not
// read), with what the last run kept. It only reads, so it may run while the
// build does other work.
class DependencyScan {
 public:
  DependencyScan();
  DependencyScan(DependencyScan&&) noexcept;
  DependencyScan& operator=(DependencyScan&&) noexcept;
  ~DependencyScan();
  // The number of distinct bare specifiers found.
  std::size_t size() const;
  // Finds each dependency as the build does (exports maps, conditions,
  // aliases of this configuration) before the plain main/module lookup.
  void resolve_with(const VornelConfig& config);

 private:
  struct State;
  std::unique_ptr<State> state_;
  friend Result<DependencyScan> scan_dependencies(const std::filesystem::path&, const std::vector<std::string>&,
                                                  std::shared_ptr<const TakenStamps>);
  friend Result<std::vector<PrebundledDependency>> prebundle_dependencies(std::map<std::string, PrebundledDependency>&,
                                                                          DependencyScan);
};

// With `taken`, the sources' stamps are those given there where it has
// them (waited for once the sources are listed); the others are stat'ed.
Result<DependencyScan> scan_dependencies(const std::filesystem::path& root, const std::vector<std::string>& entries,
                                         std::shared_ptr<const TakenStamps> taken = nullptr);

// Creates node_modules/.vornel-deps and writes into it one module per
// specifier of the scan (specifiers already in `done` are skipped); fills `done`.
Result<std::vector<PrebundledDependency>> prebundle_dependencies(std::map<std::string, PrebundledDependency>& done,
                                                                 DependencyScan scan);

// scan_dependencies, then the above.
Result<std::vector<PrebundledDependency>> prebundle_dependencies(std::map<std::string, PrebundledDependency>& done,
                                                                 const std::filesystem::path& root,
                                                                 const std::vector<std::string>& entries);

}  // namespace vornel::engine
