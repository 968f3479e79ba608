#pragma once
// The bundle analyzer: per-module sizes before and after transformation,
// directory groups, repeated file names, the largest modules, import cycles,
// and the two pages of `vornel analyze` (sizes, dependency graph).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"

namespace vornel::reports {

struct ModuleInfo {
  std::string path;                  // root-relative when inside the root, "/" separators
  std::string module_type;           // "js", "ts", ..., "worker"; "unknown" for the other kinds
  std::vector<std::string> imports;  // specifiers as the source writes them, in source order
  // The paths (as in `path`) of the modules the imports resolve to, in import
  // order, for the imports that resolve to a module of the report; others stay unlinked.
  std::vector<std::string> links;
  std::uint64_t original_size = 0;
  std::uint64_t size = 0;
  bool is_entry = false;
  bool is_css = false;
  bool is_worker = false;
};

struct ChunkInfo {
  std::string name;
  std::vector<std::string> modules;
  std::uint64_t size = 0;
  std::uint64_t module_count = 0;
};

struct DuplicateInfo {
  std::string name;
  std::vector<std::string> paths;
  std::uint64_t total_size = 0;
};

struct AnalysisReport {
  std::vector<ModuleInfo> modules;
  std::vector<ChunkInfo> chunks;
  std::vector<DuplicateInfo> duplicates;
  std::vector<ModuleInfo> largest_modules;
  std::uint64_t total_modules = 0;
  std::uint64_t total_original_size = 0;
  std::uint64_t total_size = 0;
};

std::string_view module_type_name(ModuleKind kind);

// The report of an engine after its module build: modules in id order, the
// configured entries flagged, imports resolved as the engine resolves them.
AnalysisReport analyze_bundle(const engine::BuildEngine& engine);
// Groups, largest modules and totals of a filled module list.
void summarize_report(AnalysisReport& report);

// The import cycles among the modules (following `links`), in the order the
// depth-first search meets them; each starts at the module that closes it.
// Iterative: any depth of imports.
std::vector<std::vector<std::string>> find_circular_dependencies(const std::vector<ModuleInfo>& modules);

std::string render_analysis_html(const AnalysisReport& report);
std::string render_dependency_graph_html(const AnalysisReport& report);

// JSON text made safe inside a script element: every "<" as \u003c.
std::string script_safe_json(std::string json);

}  // namespace vornel::reports
