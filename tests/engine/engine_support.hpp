#pragma once
// Helpers of the engine tests: a temporary project directory, captured log
// lines, a scripted transform and in-memory build caches.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/temp_dir.hpp"
#include "engine/engine.hpp"
#include "platform/log.hpp"

namespace vornel::engine::testing {

namespace stdfs = std::filesystem;

using ::vornel::testing::TempDir;

// Log lines of every target at debug level, captured for the whole test run.
class LogCapture {
 public:
  // The sink is installed once per process, but every construction empties the shared list. Create
  // the capture before the work under test; a second one made later also discards what the first
  // had collected.
  LogCapture() {
    static std::once_flag once;
    std::call_once(once, [] {
      // The sink captures no `this`: it reaches only static storage, so it stays valid after the
      // LogCapture that installed it is gone.
      log::install(std::make_unique<log::Subscriber>(
          log::Filter::parse("debug"), false, log::Subscriber::Clock{}, [](std::string_view line) {
            std::lock_guard lock(mutex());
            lines().emplace_back(line);
            return true;
          }));
    });
    std::lock_guard lock(mutex());
    lines().clear();
  }
  std::vector<std::string> take() const {
    std::lock_guard lock(mutex());
    // Returns a copy made under the lock, so count() and all() can walk it while other threads
    // keep logging.
    return lines();
  }
  // Lines that contain `text`.
  std::size_t count(std::string_view text) const {
    // Counts lines, not occurrences: a line holding the text twice adds one.
    std::size_t n = 0;
    for (const auto& l : take())
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
  std::string all() const {
    std::string s;
    for (const auto& l : take()) s += l;
    return s;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
};

// A transform that passes the source through: stylesheets stay CSS, every
// other kind is JavaScript. It counts its calls.
struct PassThrough {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  Transformer fn() const {
    // The lambda holds its own reference to the counter, so it may outlive this struct.
    auto c = calls;
    return [c](std::string_view src, ModuleKind kind, std::string_view, bool) -> Result<TransformOutput> {
      ++*c;
      TransformOutput out;
      out.code = std::string(src);
      out.is_css = kind == ModuleKind::css;
      // A source containing THROW anywhere fails, and that call has already been counted.
      if (src.find("THROW") != std::string_view::npos) return fail("transform failed on purpose");
      return out;
    };
  }
};

// Build caches held in memory, shared between engines of one test.
struct MemoryCacheState {
  std::mutex mutex;
  std::map<std::pair<std::uint64_t, std::string>, StoredOutput> local, remote;
  // Gets and fetches are counted on a miss too; local puts are not counted.
  int local_gets = 0, remote_fetches = 0, remote_stores = 0;
};

// Two instances given the same state see each other's entries. The `remote` flag changes only what
// has_remote() reports; remote_fetch() and remote_store() work either way.
class MemoryCaches final : public BuildCaches {
 public:
  MemoryCaches(std::shared_ptr<MemoryCacheState> st, bool remote, std::optional<std::string> tree,
               bool git = true, std::optional<std::string> stage = std::nullopt)
      : st_(std::move(st)), remote_(remote), tree_(std::move(tree)), git_(git), stage_(std::move(stage)) {}
  std::optional<std::string> stage() const override { return stage_; }
  bool has_cache() const override { return true; }
  bool has_remote() const override { return remote_; }
  bool has_git() const override { return git_; }
  std::optional<std::string> tree_hash() const override { return tree_; }
  std::optional<StoredOutput> cache_get(std::uint64_t h, std::string_view p) override {
    std::lock_guard lock(st_->mutex);
    ++st_->local_gets;
    auto it = st_->local.find({h, std::string(p)});
    if (it == st_->local.end()) return std::nullopt;
    return it->second;
  }
  void cache_put(std::uint64_t h, std::string_view p, const StoredOutput& o) override {
    std::lock_guard lock(st_->mutex);
    // A second put under the same key replaces the first.
    st_->local[{h, std::string(p)}] = o;
  }
  std::optional<StoredOutput> remote_fetch(std::uint64_t h, std::string_view p) override {
    std::lock_guard lock(st_->mutex);
    ++st_->remote_fetches;
    auto it = st_->remote.find({h, std::string(p)});
    if (it == st_->remote.end()) return std::nullopt;
    return it->second;
  }
  void remote_store(std::uint64_t h, std::string_view p, const StoredOutput& o) override {
    std::lock_guard lock(st_->mutex);
    ++st_->remote_stores;
    st_->remote[{h, std::string(p)}] = o;
  }

 private:
  std::shared_ptr<MemoryCacheState> st_;
  bool remote_;
  std::optional<std::string> tree_;
  bool git_;
  std::optional<std::string> stage_;
};

inline std::shared_ptr<VornelConfig> settings_for(const TempDir& dir, std::vector<std::string> entries) {
  auto s = std::make_shared<VornelConfig>(config::default_config(dir.path()));
  s->root = dir.path();
  s->entry = std::move(entries);
  // Keeps the cache directory inside the test's own project directory.
  s->cache.dir = dir.path() / "node_modules/.vornel-cache";
  return s;
}

}  // namespace vornel::engine::testing
