#pragma once
// Room `engine`: the build itself. Entries, resolution, per-module work with
// the caches, the persisted module graph, chunks and the output directory
// (emission, HTML, compression, pre-bundling, edge bundles). Uses `platform`,
// `json`, `js`, `config`, `transform`, `cache` and the native module graph.
//
// The build engine: state of one command's builds, module resolution and
// registration, per-module processing and the incremental build driver.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/module.hpp"
#include "engine/module_graph.hpp"
#include "engine/seams.hpp"
#include "engine/taken_stamps.hpp"
#include "config/config.hpp"
#include "platform/error.hpp"

namespace vornel::transform {
class ProjectFiles;
}

namespace vornel::engine {

using TransformMemo = std::unordered_map<OutputKey, ProcessedModule, OutputKeyHash>;

// What resolution learnt during one build, for the rest of it: the kind of
// every path it asked about, each package.json it read (parsed), and what each
// specifier led to from each directory, with what finding it looked at.
// Safe for any number of threads. A build makes a fresh one, so a file added
// or changed between builds is seen.
class ResolveMemo;
std::shared_ptr<ResolveMemo> make_resolve_memo();

// What engine_new takes besides the configuration; unset members are the
// program's transform pipeline and program_caches().
struct EngineParts {
  Transformer transformer;
  std::unique_ptr<BuildCaches> caches;
  // Process modules on worker threads ahead of the walk (same results).
  bool parallel = true;
  // Run on the calling thread before engine_new gives worker threads their
  // first task (the previous graph's decode), after the work it does alone:
  // the caller gets ready for its tasks there rather than before it calls.
  std::function<void()> before_tasks;
};

// The cache writes of a walk, made on worker threads.
class CacheWrites;
struct CacheWritesEnd {
  void operator()(CacheWrites* writes) const;  // waits for them
};

struct BuildEngine {
  std::shared_ptr<const VornelConfig> config;
  std::unique_ptr<NativeGraph> graph_store;
  // Path key (see module_path_key) -> id.
  std::unordered_map<std::string, ModuleId> module_ids;
  std::unordered_map<ModuleId, ModuleRecord> modules;
  // Files of the previous build whose stamp is unchanged at the start of this
  // one, by path text: registration takes their hash and imports without
  // reading them (see ModuleRecord::unread).
  TrustedFiles trusted;
  // When the current build started (wall clock, ns since the epoch): a file
  // stamped less than kTrustMargin before it is not trusted by the next one.
  std::int64_t build_wall_ns = 0;
  // Where the first build gives the stamps it took of the previous build's
  // files, for a step of the same command that looks at them too (closed
  // when it takes none); unset: kept to itself.
  std::shared_ptr<TakenStamps> taken_stamps;
  // The path each id was registered under (ids are dense from 0).
  std::vector<std::filesystem::path> registered_paths;
  // Outputs by key. Mutable: an unread module's output is loaded on first
  // use (output_of), from the local cache or by processing the file.
  mutable TransformMemo transform_memo;
  // What the last build resolved each visited module's imports to, in order
  // (specifier, module): emission names the same modules without resolving again.
  std::unordered_map<ModuleId, std::vector<std::pair<std::string, ModuleId>>> resolved_imports;
  // Trusted files whose recorded resolutions still hold: every probe behind
  // them gets the same answer, under the same settings. The walk takes their
  // targets without resolving.
  std::unordered_set<const TrustedFile*> settled;
  // How the last build resolved each visited module's imports, for the next
  // one to trust: located paths in import order and what was looked at, or
  // (`kept`) the previous build's record taken as it was.
  struct Resolutions {
    std::vector<std::string> targets;
    Probes probes;
    const TrustedFile* kept = nullptr;
  };
  std::unordered_map<ModuleId, Resolutions> resolutions;
  // Resolution's memo of the current build (and of the emission after it).
  std::shared_ptr<ResolveMemo> resolve_memo;
  std::unique_ptr<BuildCaches> caches;  // never null; reports what is present
  ModuleGraph graph;
  std::optional<ModuleGraph> previous;
  // Where the graph is kept between runs (see module_graph_file); empty
  // without a cache.
  std::filesystem::path graph_path;
  // What loading found there, for the first build's save (emptied once used).
  GraphFileState graph_file_state;
  // A digest of what emission takes of the last build's walk: the entries,
  // each module's id, path and kind, and where each of its imports led (not
  // the content hashes, which emission reads from `modules`). Nothing when an
  // output holds more than its key says (or without a cache).
  std::optional<std::string> walk_digest;
  bool incremental = false;
  Transformer transformer;
  // What a build read of the root's own files (tsconfig.json, package.json,
  // the browser list, the PostCSS configuration) for its modules (set by engine_new),
  // forgotten when the next build starts.
  std::shared_ptr<transform::ProjectFiles> project_files;
  bool parallel = true;
  std::uint64_t builds_started = 0;
  // A build returns once its remote look-ups are answered; its uploads and
  // the write of its module graph go on until wait_for_build_writes (or the
  // next build), and the engine stays where it is until then. Off: a build
  // returns with all of them done.
  bool uploads_outlive_build = false;
  // The module graph being written (see uploads_outlive_build). Late, so that
  // it is waited for before the graph it writes goes.
  std::future<void> graph_written;
  // The last walk's lookahead being freed on a thread of its own (see
  // uploads_outlive_build). After what it reads, so that it ends first.
  std::future<void> ahead_dropped;
  // The last walk's cache writes still going (see uploads_outlive_build).
  // Last, so that they end before the outputs and the caches they write go.
  std::unique_ptr<CacheWrites, CacheWritesEnd> cache_writes;

  BuildEngine() = default;
  BuildEngine(const BuildEngine&) = delete;
  BuildEngine& operator=(const BuildEngine&) = delete;
  BuildEngine(BuildEngine&&) = default;
  BuildEngine& operator=(BuildEngine&&) = default;

  // The output of a registered module: the memo's, else for a module the
  // walk took unread the one loaded now (nullptr when that fails; the reason
  // is logged). Not for concurrent use: load_outputs first when threads read.
  const ProcessedModule* output_of(const ModuleRecord& record) const;
};

struct BuildResult {
  unsigned __int128 duration_ms = 0;
  std::uint64_t modules_built = 0;
  std::uint64_t modules_cached = 0;
};

// The build cache (when `cache.enabled`), its remote store and the git
// invalidator of the configuration.
std::unique_ptr<BuildCaches> program_caches(const VornelConfig& config);

BuildEngine engine_new(std::shared_ptr<const VornelConfig> config, EngineParts parts = {});

// The file a project's module graph is kept in: module_graph.bin in a cache
// directory that lies in the project (the usual node_modules/.vornel-cache).
// A cache directory elsewhere (a node_modules linked in from outside, a
// `cache.dir` outside the root) may be shared by several projects: each
// keeps its graph there under a name of its own, "module_graph-<8 hex>.bin"
// after its root, so that a build of one never starts from another's graph.
std::filesystem::path module_graph_file(const VornelConfig& config);

// Waits for the cache writes, remote uploads and module graph write the last
// build left going (see BuildEngine::uploads_outlive_build).
void wait_for_build_writes(BuildEngine& engine);

// The key under which module_ids compares paths: separators collapsed, "."
// components and a trailing separator dropped, ".." kept as written.
std::string module_path_key(const std::filesystem::path& path);
std::string module_path_key_text(std::string_view path);

// Resolves an import specifier (or, without importer, a configured entry) and
// registers the file on first sight.
Result<ModuleId> resolve_module(BuildEngine& engine, std::string_view specifier,
                                const std::optional<std::filesystem::path>& importer);

// The file a specifier names, by the probes of resolve_module, without
// registering it. Modules come from the project: a file outside the root
// (reached through "../") is accepted only inside the workspace the project
// belongs to (see workspace_root_of); else the error names the file, the
// specifier and the importer. Reads no engine state: safe on any thread.
// With `probes`, every question the resolution asked of the filesystem is
// appended to it (see Probe).
// With `memo`, what earlier resolutions of the same build found is taken again.
Result<std::filesystem::path> locate_module(const VornelConfig& config, std::string_view specifier,
                                            const std::optional<std::filesystem::path>& importer,
                                            Probes* probes = nullptr, ResolveMemo* memo = nullptr);

// Where the build takes the file-based route module from (under the root);
// "/__vornel_router" names it.
inline constexpr std::string_view kRouteModuleFile = "node_modules/.vornel-router/__vornel_router.js";

// locate_module, and the load form the specifier's query asks for kept as a
// suffix of the path ("…/logo.svg?raw"; see LoadQuery).
Result<std::filesystem::path> locate_import(const VornelConfig& config, std::string_view specifier,
                                            const std::optional<std::filesystem::path>& importer,
                                            Probes* probes = nullptr, ResolveMemo* memo = nullptr);

// Whether asking a probe's question again gets the same answer.
bool probe_holds(const Probe& probe);

// probe_holds for each probe, on worker threads. The probes of one directory
// are answered from one listing of it where that can tell (a plain file or
// directory, or no entry of that name in any case), the others one by one.
std::vector<char> probes_hold(const Probes& probes);

// What resolution depends on besides the filesystem: the root, the working
// directory, the mode, extensions, conditions and path aliases.
std::uint64_t resolve_settings_hash(const VornelConfig& config);

// The hash a module's record carries: its bytes, and for a module with glob
// imports what they expand to, so that a file added to or removed from a
// glob's match is a change of the module; for a WebAssembly module the SIMD
// build next to it, which is written with it.
std::uint64_t module_hash(const VornelConfig& config, const std::filesystem::path& path, std::string_view bytes);
// Whether module_hash of these bytes is their content hash alone (no glob,
// Tailwind sheet or SIMD build takes part): only then does a file whose
// stamp is unchanged keep its hash.
bool hash_is_content_alone(const std::filesystem::path& path, std::string_view bytes);

// The probes alone, unconfined.
Result<std::filesystem::path> find_module_file(const VornelConfig& config, std::string_view specifier,
                                               const std::optional<std::filesystem::path>& importer,
                                               Probes* probes = nullptr, ResolveMemo* memo = nullptr);

// The root of the workspace a project belongs to: the nearest directory above
// `root` that holds pnpm-workspace.yaml or a package.json with "workspaces".
std::optional<std::filesystem::path> workspace_root_of(const std::filesystem::path& root);

// Registers a located file on first sight (an already registered path returns
// its id). `source`, when given, is what was read (or trusted) of the file
// during this build and is used instead of looking at the file again; else a
// trusted file is taken unread, any other read.
Result<ModuleId> register_module(BuildEngine& engine, const std::filesystem::path& path,
                                 std::optional<ModuleSource> source = std::nullopt);
// The same for a path not registered under `key` (its module_path_key) yet.
Result<ModuleId> register_new_module(BuildEngine& engine, std::string key, std::filesystem::path path,
                                     std::optional<ModuleSource> source);

// What registration makes of a path text, made before it is needed (on a
// worker thread): its key, the path twice (the record's and
// BuildEngine::registered_paths') and its kind.
struct PreparedPath {
  std::string key;
  std::filesystem::path path;
  std::filesystem::path listed;
  ModuleKind kind = ModuleKind::unknown;
};
PreparedPath prepare_path(std::string_view text);
// register_new_module with the prepared parts, which it moves from.
Result<ModuleId> register_prepared_module(BuildEngine& engine, PreparedPath& prepared,
                                          std::optional<ModuleSource> source);

// The previous build's entry for a file registered under `path`, when its
// stamp still matched at the start of this build.
inline const TrustedFile* trusted_file(const TrustedFiles& trusted, std::string_view path) {
  if (trusted.empty()) return nullptr;
  auto it = trusted.find(path);
  return it == trusted.end() ? nullptr : it->second;
}
// The output may depend on the path text: only the one it was recorded for.
inline const TrustedFile* trusted_file(const TrustedFiles& trusted, const std::filesystem::path& path) {
  return trusted_file(trusted, std::string_view(path.native()));
}
inline const TrustedFile* trusted_file(const TrustedFiles& trusted, const std::string& path) {
  return trusted_file(trusted, std::string_view(path));
}

// Transforms one registered module, finds its imports and applies the shims.
// A pure function of the configuration and the record.
Result<ProcessedModule> process_module(const VornelConfig& config, const Transformer& transformer,
                                       const ModuleRecord& record);

// The memo, then the local cache (not the remote store).
std::optional<ProcessedModule> lookup_transform_memo(BuildEngine& engine, std::uint64_t content_hash,
                                                     const std::filesystem::path& path);

// One complete incremental module build of the engine's current state.
Result<BuildResult> build_modules(BuildEngine& engine);

// A file whose mtime is older than this, against the start of the build that
// read it, may be trusted by the next build; a newer one is read again, since
// a write soon after the read could land in the same tick of a coarse
// filesystem clock and leave the stamp as it was.
inline constexpr std::int64_t kTrustMargin = 2'000'000'000;

// Loads the outputs of the given modules (all registered ones when empty) that
// the walk took unread, on worker threads: from the local cache, else by
// reading and processing the file. Fails when a file no longer has the bytes
// the build took it for.
Status load_outputs(BuildEngine& engine, std::span<const ModuleId> ids = {});

// Whole milliseconds of a duration, as reported by the build.
unsigned __int128 duration_millis(std::chrono::nanoseconds elapsed);

}  // namespace vornel::engine
