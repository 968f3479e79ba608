#pragma once
// The engine's own module graph, persisted between runs as module_graph.bin.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/module.hpp"
#include "platform/error.hpp"

namespace vornel::engine {

// The graph file's name where only one project keeps its graph (see
// module_graph_file).
inline constexpr std::string_view kSharedGraphName = "module_graph.bin";

struct GraphModule {
  ModuleId id = 0;
  std::string path;  // the registered path text
  std::string kind;  // the ModuleKind's name
  std::uint64_t hash = 0;
  std::vector<ModuleId> dependencies;  // without duplicates, in first-added order
  std::vector<ModuleId> dependents;    // written and read, never filled by the build
  bool operator==(const GraphModule&) const = default;
};

// One question a resolution asked of the filesystem and the answer it got:
// what the path named (links followed), or for a file it read, its stamp
// before the read. While every answer stays the same, so does the resolution.
struct Probe {
  enum class Kind : std::uint8_t { absent = 0, file = 1, dir = 2, other = 3, read = 4 };
  std::string path;
  Kind kind = Kind::absent;
  SourceStamp stamp;  // for `read` only
  bool operator==(const Probe&) const = default;
};
using Probes = std::vector<Probe>;

// A module file the next build may take without reading it: while the file's
// stamp stays the same, its hash and imports are these.
struct TrustedFile {
  std::string path;  // the registered path text
  SourceStamp stamp;
  std::uint64_t hash = 0;
  std::vector<std::string> imports;
  // What each import resolved to (in import order, indices into
  // ModuleGraph::targets) and what those resolutions looked at (indices into
  // ModuleGraph::probes). Empty targets with imports: not recorded, resolve again.
  std::vector<std::uint32_t> targets;
  std::vector<std::uint32_t> probes;
  // What the file's output exports and imports by name: `links`, or an
  // output whose exports are not known from its code (not an ES module),
  // or not recorded (the output tells).
  enum class Links : std::uint8_t { unrecorded = 0, recorded = 1, not_module = 2 };
  Links links_state = Links::unrecorded;
  ModuleLinks links;
  bool operator==(const TrustedFile&) const = default;

  bool has_targets() const { return targets.size() == imports.size(); }
};

// Trusted files by their registered path text (pointing into the graph
// they came from, which outlives the table).
using TrustedFiles = std::unordered_map<std::string_view, const TrustedFile*>;

// A file as registration takes it from whoever looked at it first: its bytes
// and the stamp taken before they were read, or (`trusted`) not read at all.
// `hash`, when given, is module_hash of those bytes at that path, worked out
// by whoever read them (registration then needs not hash them again).
struct ModuleSource {
  std::string bytes;
  std::optional<SourceStamp> stamp;
  const TrustedFile* trusted = nullptr;
  std::optional<std::uint64_t> hash;
};

struct ModuleGraph {
  std::unordered_map<ModuleId, GraphModule> modules;
  std::vector<ModuleId> entries;
  // Reverse edges: imported module -> importers, in edge order, repeats kept.
  std::unordered_map<ModuleId, std::vector<ModuleId>> adjacency;
  std::uint64_t built_at = 0;
  std::optional<std::string> tree_hash;
  // The cache stage the trusted imports were recorded under, and the files.
  std::optional<std::string> trust_stage;
  std::vector<TrustedFile> trusted;
  // The settings the recorded resolutions were made under, the paths they
  // located and what they looked at (see TrustedFile::targets and ::probes).
  std::uint64_t resolve_settings = 0;
  std::vector<std::string> targets;
  Probes probes;
  bool operator==(const ModuleGraph&) const = default;

  // Records that `from` imports `to`.
  void add_edge(ModuleId from, ModuleId to);
  // The same for a module of this graph's.
  void add_edge(GraphModule& from, ModuleId to);
  // The forward side of add_edge(from, to) alone; add_importers adds the
  // reverse sides later.
  void add_dependency(GraphModule& from, ModuleId to);
  // add_dependency for each of `to` in turn, in time linear in their number.
  void add_dependencies(GraphModule& from, std::span<const ModuleId> to);
  // The reverse sides of edges, each (imported, importer), in the order the
  // edges were added: the same as add_edge one by one would leave.
  void add_importers(std::span<const std::pair<ModuleId, ModuleId>> edges);
  // The given ids and all their transitive importers.
  std::unordered_set<ModuleId> affected_modules(const std::unordered_set<ModuleId>& changed) const;
};

// The trust section's files and tables when they are not the graph's own
// (entries of the previous graph, written as they stand without a copy).
// The tables are `targets` then `more_targets`, `probes` then `more_probes`.
struct TrustTables {
  std::span<const TrustedFile* const> files;
  const std::vector<std::string>& targets;
  const Probes& probes;
  std::span<const std::string> more_targets = {};
  std::span<const Probe> more_probes = {};
};

// The file's byte form (see module_graph.cpp for the layout); the second
// form writes `trust` in place of the graph's trusted files, targets and probes.
Result<std::string> encode_module_graph(const ModuleGraph& graph);
Result<std::string> encode_module_graph(const ModuleGraph& graph, const TrustTables& trust);
Result<ModuleGraph> decode_module_graph(std::string_view bytes);

// A build that changes little of the graph it started from appends what
// changed to a journal beside the graph file ("<stem>.journal") instead of
// writing the whole file again; loading applies the journal's records in
// order, up to the first that is cut short or damaged.
std::filesystem::path graph_journal_file(const std::filesystem::path& graph_file);

// What loading found of a graph file and its journal, for the next save.
struct GraphFileState {
  std::string id;                  // the file's id, which its journal names (empty: none)
  std::uint64_t file_size = 0;     // of the graph file
  std::uint64_t journal_size = 0;  // bytes of the journal read and applied (0: there is none)
  bool journal_whole = false;      // the journal (or its absence) is this file's and was read to its end
};

// Reads a graph saved by save_module_graph with its journal; logs "Module
// graph loaded: {} modules". `state`, when given, receives what it found.
// `before_tasks`, when given, runs once the file is read and laid out and
// before its parts are decoded on worker threads (not at all when no part is).
Result<ModuleGraph> load_module_graph(const std::filesystem::path& path, GraphFileState* state = nullptr,
                                      const std::function<void()>& before_tasks = {});
// Writes the graph whole, creating the parent directories, and drops its
// journal; logs "Module graph saved: {} modules".
Status save_module_graph(const ModuleGraph& graph, const std::filesystem::path& path);
Status save_module_graph(const ModuleGraph& graph, const TrustTables& trust, const std::filesystem::path& path);
// Saves `graph` (with `trust`, whose tables are `from`'s and whose files are
// `from`'s trusted files in their order, less some, then the added ones)
// over the file that, with its journal as loaded under `state`, held `from`:
// what changed goes onto the journal while it is whole and small beside the
// file; otherwise the file is written whole.
Status save_module_graph_change(const ModuleGraph& from, const GraphFileState& state, const ModuleGraph& graph,
                                const TrustTables& trust, const std::filesystem::path& path);

}  // namespace vornel::engine
