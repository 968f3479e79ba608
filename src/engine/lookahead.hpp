#pragma once
// Walks the import graph ahead of the build's sequential walk on worker
// threads: reads each file it reaches, transforms it (unless the memo or the
// local cache already has its output), locates its imports and goes on with
// the files they name. The walk takes what is ready and does the rest itself,
// so its results never depend on how far the lookahead got.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <tbb/task_group.h>

#include "config/config.hpp"
#include "engine/module.hpp"
#include "engine/module_graph.hpp"
#include "engine/seams.hpp"
#include "platform/error.hpp"

namespace vornel::engine {

class ResolveMemo;

// Outputs the walk will find in the memo, by key. The memo only grows during
// a walk, so the pointed-to outputs stay put.
using KnownOutputs = std::unordered_map<OutputKey, const ProcessedModule*, OutputKeyHash>;
// Trusted files whose recorded resolutions stand (BuildEngine::settled).
using SettledFiles = std::unordered_set<const TrustedFile*>;

class Lookahead {
 public:
  // `memo` (may be null) is the build's resolution memo.
  Lookahead(const VornelConfig& config, const Transformer& transformer, BuildCaches& caches, KnownOutputs known,
            const TrustedFiles& trusted, const SettledFiles& settled, ResolveMemo* memo = nullptr);
  ~Lookahead();
  Lookahead(const Lookahead&) = delete;
  Lookahead& operator=(const Lookahead&) = delete;

  // Starts from a registered module (an entry, or a module of an earlier build).
  void seed(const ModuleRecord& record);
  // Starts from a file the walk registered, unless the lookahead knows it already.
  void discover(const std::filesystem::path& path);
  // The same for many files, from a worker thread.
  void discover_all(std::vector<std::filesystem::path> paths);

  // The file for its registration: what was read ahead (moved out once the
  // slot's task is done with it) or found trusted; nullopt when nothing is
  // known ahead (registration then looks at the file itself).
  std::optional<ModuleSource> take_source(const std::filesystem::path& path);
  // Where `specifier`, imported by `importer`, was located, if that is known;
  // what locating it looked at is moved to `probes`.
  std::optional<std::filesystem::path> located(const std::filesystem::path& importer, std::string_view specifier,
                                               Probes* probes);
  // process_module of the record: the result computed ahead for the same path
  // and text, else computed now.
  Result<ProcessedModule> output(const ModuleRecord& record);
  // The local cache's entry for the module, when a worker read it for the
  // same bytes (the walk then needs not read it again); taken once. `missed`
  // (may be null) is set when a worker asked the cache for the same bytes and
  // it held nothing: the walk then needs not ask again either.
  std::optional<StoredOutput> cached(const ModuleRecord& record, bool* missed = nullptr);

 public:
  struct Slot;

 private:
  std::shared_ptr<Slot> find(const std::filesystem::path& path);
  // The slot for `path`, and whether this call made it.
  std::pair<std::shared_ptr<Slot>, bool> claim(const std::filesystem::path& path);
  void start(std::shared_ptr<Slot> slot);
  void run(Slot& slot);

  const VornelConfig& config_;
  const Transformer& transformer_;
  BuildCaches& caches_;
  const KnownOutputs known_;
  const TrustedFiles& trusted_;
  const SettledFiles& settled_;
  ResolveMemo* memo_;
  // Slots by module_path_key, in shards that lock on their own.
  struct Shard {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<Slot>> slots;
  };
  static constexpr std::size_t kShards = 32;
  Shard& shard_of(const std::string& key);
  std::array<Shard, kShards> shards_;
  // Waits of the walk for a slot's task, timed.
  template <class Ready>
  void timed_wait(Slot& slot, std::unique_lock<std::mutex>& lock, Ready ready);
  std::size_t asked_ = 0, served_ = 0;  // the walk's output calls, and those answered ahead
  std::chrono::steady_clock::duration waited_{};
  tbb::task_group tasks_;
};

}  // namespace vornel::engine
