#pragma once
// What the engine needs of its neighbours (the transform pipeline, the build
// cache with its remote store and git invalidator, the native module graph),
// as narrow interfaces the engine owns.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/module.hpp"
#include "transform/transform_output.hpp"
#include "platform/error.hpp"

namespace vornel::engine {

// Transforms one module: source text, kind, module path text, production flag.
// Called from several threads at once.
using Transformer =
    std::function<Result<TransformOutput>(std::string_view source, ModuleKind kind, std::string_view path, bool production)>;

// A stored output: what the build cache and the remote store keep of a module.
// The remote store keeps code, map and imports only, so only a plain output
// goes there.
struct StoredOutput {
  std::string code;
  std::optional<std::string> map;
  std::vector<std::string> imports;
  std::optional<std::vector<SpecifierRef>> specifier_refs;  // kept by the local cache only
  // The rest of a processed output, kept by the local cache.
  std::vector<std::string> dynamic_imports;
  std::optional<std::vector<CssModuleClass>> css_modules;
  std::optional<std::string> extracted;
  bool is_css = false;
  bool is_worker = false;
  std::vector<AssetFile> asset_files;
  // Kept by the local cache only; the remote store's entries go without
  // them (they are found again from the code).
  std::optional<ModuleLinks> links;

  // Nothing but code, map, imports and places (and links).
  bool plain() const {
    return dynamic_imports.empty() && !css_modules && !extracted && !is_css && !is_worker && asset_files.empty();
  }
};

inline StoredOutput to_stored(const ProcessedModule& p) {
  return StoredOutput{p.code,  p.map,      p.imports,   p.specifier_refs, p.dynamic_imports, p.css_modules,
                      p.extracted, p.is_css, p.is_worker, p.asset_files, p.links};
}

// The build cache (memory and disk tiers), the remote store and the git
// invalidator as the engine sees them. get/put may be called from any thread.
class BuildCaches {
 public:
  virtual ~BuildCaches() = default;
  virtual bool has_cache() const = 0;
  virtual bool has_remote() const = 0;
  // The git tree hash of the project; nullopt when there is no invalidator.
  // `has_git` is true when an invalidator is present at all.
  virtual bool has_git() const = 0;
  virtual std::optional<std::string> tree_hash() const = 0;
  virtual std::optional<StoredOutput> cache_get(std::uint64_t content_hash, std::string_view path) = 0;
  virtual void cache_put(std::uint64_t content_hash, std::string_view path, const StoredOutput& out) = 0;
  // The same for an output the caller is done with (its texts may be moved).
  virtual void cache_put_owned(std::uint64_t content_hash, std::string_view path, StoredOutput&& out) {
    cache_put(content_hash, path, out);
  }
  // The same for an output the engine keeps unchanged in its memo while the
  // call runs and after it: the cache need not keep a copy of its own.
  virtual void cache_put_kept(std::uint64_t content_hash, std::string_view path, const ProcessedModule& out) {
    cache_put_owned(content_hash, path, to_stored(out));
  }
  virtual std::optional<StoredOutput> remote_fetch(std::uint64_t content_hash, std::string_view path) = 0;
  virtual void remote_store(std::uint64_t content_hash, std::string_view path, const StoredOutput& out) = 0;
  // Starts the remote fetch of a module whose output the walk will want
  // (remote_fetch then takes its answer); any thread.
  virtual void remote_prefetch(std::uint64_t content_hash, std::string_view path) {
    (void)content_hash;
    (void)path;
  }
  // The remote answer for a module if it is in: a hit, or none for a miss;
  // nullopt while it is on its way (the caller goes on without it).
  virtual std::optional<std::optional<StoredOutput>> remote_answer(std::uint64_t content_hash, std::string_view path) {
    return remote_fetch(content_hash, path);
  }
  // Stores an output made while the module's answer was on its way, unless
  // that answer is a hit holding the same output.
  virtual void remote_store_unless_hit(std::uint64_t content_hash, std::string_view path, const StoredOutput& out) {
    remote_store(content_hash, path, out);
  }
  // For an output made ahead of the walk (any thread): once the store has
  // shown it holds nothing this build makes, and the module's key was not
  // asked, the output goes up now and the walk's store of it is nothing.
  // False when it did not go.
  virtual bool remote_store_ahead(std::uint64_t content_hash, std::string_view path, const ProcessedModule& out) {
    (void)content_hash;
    (void)path;
    (void)out;
    return false;
  }
  // Waits for the remote stores of the build; prefetches nobody took are dropped.
  virtual void remote_wait() {}
  // Waits for the remote look-ups of the build only (prefetches nobody took
  // are dropped); its stores may go on until remote_wait().
  virtual void remote_wait_lookups() { remote_wait(); }
  // What the answers of the outputs given to remote_store_unless_hit were,
  // since the last call (asked after remote_wait): how many held the same
  // output, and the other entries found (not used; replaced), by module.
  struct LateAnswer {
    std::uint64_t content_hash = 0;
    std::string path;
    StoredOutput entry;
  };
  struct LateAnswers {
    std::size_t same = 0;
    std::vector<LateAnswer> others;
  };
  virtual LateAnswers remote_late_answers() { return {}; }
  // Called once at the start of every build.
  virtual void begin_build() {}
  // What the stored outputs depend on besides a module's bytes and path (the
  // settings that shape a transform); nullopt when unknown. A module's imports
  // recorded under another stage say nothing about this one.
  virtual std::optional<std::string> stage() const { return std::nullopt; }
};

// No build cache, no remote store, no git invalidator.
std::unique_ptr<BuildCaches> no_caches();

}  // namespace vornel::engine

extern "C" {
typedef struct GraphStore GraphStore;
}

namespace vornel::engine {

// The native module graph: modules by path, import edges in both directions.
// Owns its GraphStore and destroys it once.
class NativeGraph {
 public:
  NativeGraph();
  ~NativeGraph();
  NativeGraph(const NativeGraph&) = delete;
  NativeGraph& operator=(const NativeGraph&) = delete;

  ModuleId add_module(std::string_view path);
  void add_dependency(ModuleId from, ModuleId to);
  // The ids `id` imports, in edge order, repeats kept.
  std::vector<ModuleId> dependencies(ModuleId id) const;
  std::size_t module_count() const;
  // The library handle, for readers such as the chunk optimizer.
  GraphStore* handle() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whole-file read of a module: "Failed to read file: {}" with the path on failure.
Result<std::string> read_module_file(std::string_view path);
// The same, with the file's stamp taken before the read (unset when the
// file could not be examined), so that a later write always moves it.
Result<std::string> read_module_file(std::string_view path, std::optional<SourceStamp>& stamp);
// The stamp of a module's file (its load suffix dropped), if it is a regular file.
std::optional<SourceStamp> module_file_stamp(std::string_view path);
// module_file_stamp of each path, on worker threads, each directory opened
// once: a file in it then costs one lookup of its name.
std::vector<std::optional<SourceStamp>> module_file_stamps(std::span<const std::string_view> paths);

}  // namespace vornel::engine
