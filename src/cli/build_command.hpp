#pragma once
// `vornel build`: the engine's module build, the chunk optimizer, emission
// and the post-build steps, then the summary line or the phase table.
#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "engine/html.hpp"
#include "engine/engine.hpp"
#include "engine/optimizer.hpp"
#include "engine/output_files.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"

namespace vornel {
class HeapWarmer;
}

namespace vornel::cli {

// Whole milliseconds of each measured phase of one build.
struct BuildPhaseTimes {
  unsigned __int128 optimize_ms = 0;
  unsigned __int128 emit_ms = 0;
  unsigned __int128 prebundle_ms = 0;
  unsigned __int128 total_ms = 0;
};

// The fields of the configuration that emission reads.
engine::OutputSettings output_settings(const VornelConfig& config);

// A build engine over a private, read-only copy of `config` with the
// program's transform pipeline. Later changes to `config` are not seen.
// `before_tasks`: see EngineParts.
engine::BuildEngine create_command_engine(const VornelConfig& config, std::function<void()> before_tasks = {});

// What the chunk optimizer reads of an engine (paths and edges). The engine
// must outlive the returned value.
engine::ChunkGraph chunk_graph(const engine::BuildEngine& engine);

// The one output directory of a build: the root joined with `out_dir` (an
// absolute `out_dir` stands alone).
std::filesystem::path build_output_dir(const VornelConfig& config);

// The HTML page the build scans: the root joined with `html_entry`, else
// index.html in the first of "app", "src/app" and "src" under the root (when
// that directory has one, or the root has none), else in the root itself.
std::filesystem::path html_entry_path(const VornelConfig& config);

// The entries of a build with the project's page: the configured entries
// that exist, then the local module scripts and stylesheets the page names
// (files of the public directory excluded); the configured list when the
// page names none.
std::vector<std::string> page_entries(const VornelConfig& config, const engine::HtmlEntryScan& page,
                                      const std::filesystem::path& page_dir);

// A page of the build besides the entry page, written at its own path from
// the root (`rel`).
struct ProjectPage {
  std::filesystem::path file;
  engine::HtmlEntryScan scan;
  std::string rel;
};

// True for an entry that names a page (an .html or .htm file) rather than a module.
bool is_page_entry(std::string_view entry);

// The project's other pages: the HTML files that `entry` names, then the
// pages the built pages link to (a and area href, iframe and frame src: an
// .html or .htm file, or a folder's index.html), each once, in the order
// found. A page in the public directory (copied as it is), the output
// directory, node_modules or outside the root is not one; a relative link of
// the entry page counts only when that page is at the root (it becomes the
// output's index.html). `main` is the entry page's scan (nothing: no page).
Result<std::vector<ProjectPage>> other_project_pages(const VornelConfig& config, const std::filesystem::path& main_html,
                                                     const engine::HtmlEntryScan* main);

// The sum of the sizes of every regular file under `dir`, subdirectories
// included; unreadable entries add nothing, a missing directory gives 0.
std::uint64_t output_size(const std::filesystem::path& dir);

// The closing lines: the "Built" summary, or with `profile` the phase table.
std::string build_result_text(const engine::BuildResult& result, const BuildPhaseTimes& times, bool profile);

// What the output directory must never hold besides the modules: the
// configuration file (`config_file` when --config named one, else the one
// found in the root), the HTML entry, the public directory and the entries.
std::vector<std::filesystem::path> protected_build_inputs(const VornelConfig& config,
                                                          const std::optional<std::filesystem::path>& config_file);

// The checks a build makes before it touches anything: no path of the
// configuration that the build uses holds a NUL byte, and the output
// directory passes the reset's guard.
Status check_build_paths(const VornelConfig& config, const std::vector<std::filesystem::path>& inputs);

// The locks a build holds so that two builds of one project never race: the
// cache directory's (when the cache is on; a failure there is a warning and
// the build goes on) and the output directory's (created for it). Each waits,
// saying so on standard error, while another process holds it.
struct BuildLocks {
  std::optional<fs::FileLock> cache;
  fs::FileLock output;
};
Result<BuildLocks> take_build_locks(const VornelConfig& config);

// What `vornel build --watch` reacts to: source files (ts, js, tsx, jsx, css,
// vue, scss, less, html, json, svelte; exact case) outside node_modules,
// .vornel, target and .git below the root (the root's own path is not
// tested), and outside the output and cache directories.
struct BuildWatchFilter {
  std::filesystem::path root;
  std::vector<std::filesystem::path> skipped_dirs;  // absolute
  bool passes(const std::filesystem::path& path) const;
  bool skips_dir(const std::filesystem::path& dir) const;
};
BuildWatchFilter build_watch_filter(const VornelConfig& config);

// A duration as its largest whole unit: "2s", "340ms", "15µs", "800ns".
std::string format_elapsed(std::chrono::nanoseconds elapsed);

// Watches the root and calls `rebuild` once a burst of changes has been quiet
// for 200 ms, printing the changed files and the outcome. Returns only when
// the watcher cannot start or its channel closes.
Status run_build_watch(const VornelConfig& config, const std::function<Status()>& rebuild);

// The whole command; `watch` is the --watch flag; `config_file` as above;
// `heap_warmer` (when given) is asked for more for a build that starts cold;
// `before_tasks` (when given) is called before the build's first task of its
// own (see CommandContext::before_tasks), maybe more than once: a call after
// the first must do nothing.
Status run_build_command(const VornelConfig& config, bool watch,
                         const std::optional<std::filesystem::path>& config_file = std::nullopt,
                         HeapWarmer* heap_warmer = nullptr, const std::function<void()>& before_tasks = {});

}  // namespace vornel::cli
