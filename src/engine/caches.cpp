// The engine's view of the build cache, the remote store and the git
// invalidator, over the build cache component.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <unordered_map>
#include <system_error>

#include "cache/cache.hpp"
#include "cache/fingerprint.hpp"
#include "cache/git_cache.hpp"
#include "cache/remote.hpp"
#include "engine/seams.hpp"
#include "engine/engine.hpp"

namespace vornel::engine {

namespace {

class NoCaches final : public BuildCaches {
 public:
  bool has_cache() const override { return false; }
  bool has_remote() const override { return false; }
  bool has_git() const override { return false; }
  std::optional<std::string> tree_hash() const override { return std::nullopt; }
  std::optional<StoredOutput> cache_get(std::uint64_t, std::string_view) override { return std::nullopt; }
  void cache_put(std::uint64_t, std::string_view, const StoredOutput&) override {}
  std::optional<StoredOutput> remote_fetch(std::uint64_t, std::string_view) override { return std::nullopt; }
  void remote_store(std::uint64_t, std::string_view, const StoredOutput&) override {}
};

// The environment values the encryption shim reads.
std::vector<std::pair<std::string, std::optional<std::string>>> shim_env(const VornelConfig& cfg) {
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  if (cfg.encrypt.enabled)
    for (const auto& name : cfg.encrypt.keys) {
      const char* v = std::getenv(name.c_str());
      env.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
  return env;
}

// The specifier places of an entry, when they fit its code: in order, inside
// the code, each a quoted literal.
std::optional<std::vector<SpecifierRef>> refs_of(const cache::CacheEntry& e) {
  if (!e.refs) return std::nullopt;
  std::vector<SpecifierRef> out;
  out.reserve(e.refs->size());
  std::uint32_t pos = 0;
  for (const auto& r : *e.refs) {
    if (r.start < pos || r.end < r.start + 2 || r.end > e.code.size()) return std::nullopt;
    char q = e.code[r.start];
    if ((q != '"' && q != '\'') || e.code[r.end - 1] != q) return std::nullopt;
    out.push_back({r.start, r.end, r.text});
    pos = r.start;
  }
  return out;
}

// The local cache keeps the specifier places and everything else an output
// holds; the remote store's entries stay as other machines read them (code,
// map and imports), and places from there are never trusted.
std::optional<ModuleLinks> links_of(cache::EntryLinks&& l) {
  ModuleLinks out{std::move(l.exports), std::move(l.star_from), {}};
  out.imported.reserve(l.imported.size());
  for (auto& r : l.imported) out.imported.push_back({std::move(r.specifier), std::move(r.name), r.at});
  return out;
}

cache::EntryLinks entry_links(const ModuleLinks& l) {
  cache::EntryLinks out{l.exports, l.star_from, {}};
  out.imported.reserve(l.imported.size());
  for (const auto& r : l.imported) out.imported.push_back({r.specifier, r.name, r.at});
  return out;
}

StoredOutput from_entry(cache::CacheEntry e, bool local) {
  auto refs = local ? refs_of(e) : std::nullopt;
  StoredOutput out{std::move(e.code), std::move(e.map), std::move(e.imports), std::move(refs)};
  if (local && e.links) out.links = links_of(std::move(*e.links));
  if (local && e.extras) {
    cache::EntryExtras& x = *e.extras;
    out.dynamic_imports = std::move(x.dynamic_imports);
    if (x.css_modules) {
      out.css_modules.emplace();
      out.css_modules->reserve(x.css_modules->size());
      for (auto& [name, scoped] : *x.css_modules) out.css_modules->push_back({std::move(name), std::move(scoped)});
    }
    out.extracted = std::move(x.extracted);
    out.is_css = x.is_css;
    out.is_worker = x.is_worker;
    out.asset_files.reserve(x.files.size());
    for (auto& [path, data] : x.files) out.asset_files.push_back({std::move(path), std::move(data)});
  }
  return out;
}
cache::CacheEntry to_entry(const StoredOutput& o, bool local) {
  cache::CacheEntry e{o.code, o.map, o.imports, cache::now_seconds(), std::nullopt, std::nullopt};
  if (local && o.links) e.links = entry_links(*o.links);
  if (local && o.specifier_refs) {
    e.refs.emplace();
    e.refs->reserve(o.specifier_refs->size());
    for (const auto& r : *o.specifier_refs) e.refs->push_back({r.start, r.end, r.specifier});
  }
  if (local && !o.plain()) {
    cache::EntryExtras& x = e.extras.emplace();
    x.dynamic_imports = o.dynamic_imports;
    if (o.css_modules) {
      x.css_modules.emplace();
      x.css_modules->reserve(o.css_modules->size());
      for (const auto& c : *o.css_modules) x.css_modules->emplace_back(c.name, c.scoped);
    }
    x.extracted = o.extracted;
    x.is_css = o.is_css;
    x.is_worker = o.is_worker;
    x.files.reserve(o.asset_files.size());
    for (const auto& a : o.asset_files) x.files.emplace_back(a.path, a.data);
  }
  return e;
}

// The same for an output given up: its texts move into the entry.
cache::CacheEntry to_entry(StoredOutput&& o) {
  cache::CacheEntry e{std::move(o.code), std::move(o.map), std::move(o.imports), cache::now_seconds(), std::nullopt,
                      std::nullopt};
  if (o.links) e.links = entry_links(*o.links);
  if (o.specifier_refs) {
    e.refs.emplace();
    e.refs->reserve(o.specifier_refs->size());
    for (auto& r : *o.specifier_refs) e.refs->push_back({r.start, r.end, std::move(r.specifier)});
  }
  if (!o.plain()) {
    cache::EntryExtras& x = e.extras.emplace();
    x.dynamic_imports = std::move(o.dynamic_imports);
    if (o.css_modules) {
      x.css_modules.emplace();
      x.css_modules->reserve(o.css_modules->size());
      for (auto& c : *o.css_modules) x.css_modules->emplace_back(std::move(c.name), std::move(c.scoped));
    }
    x.extracted = std::move(o.extracted);
    x.is_css = o.is_css;
    x.is_worker = o.is_worker;
    x.files.reserve(o.asset_files.size());
    for (auto& a : o.asset_files) x.files.emplace_back(std::move(a.path), std::move(a.data));
  }
  return e;
}

cache::TransformShape shape_of(const VornelConfig& cfg) {
  auto shape = cache::transform_shape(cfg, shim_env(cfg));
  shape.inputs = cache::transform_inputs(cfg);
  return shape;
}

class ProgramCaches final : public BuildCaches {
 public:
  explicit ProgramCaches(const VornelConfig& cfg)
      : stage_(cache::transform_stage(shape_of(cfg))) {
    // git runs as child processes: they go on while the cache is opened (and
    // the previous graph is read), and the answer is waited for when asked.
    auto ask_git = [root = cfg.root] { return cache::project_git_invalidator(root); };
    try {
      git_asked_ = std::async(std::launch::async, ask_git);
    } catch (const std::system_error&) {
      git_asked_ = std::async(std::launch::deferred, ask_git);
    }
    cache_ = cache::open_build_cache(cfg);
    // The engine's transform memo holds every output this process made or
    // read, and is asked first: a memory tier beside it would only keep a
    // second copy of each of them.
    if (cache_) cache_->memory.reset();
    // The cache directory holds every entry: temporary files of interrupted
    // writes are looked for at its top beside the graph load (which also
    // tells the reads whether entries of the flat layout are there), and in
    // each shard before this build writes anything there (cache_put): a
    // build that writes an entry or two lists only their shards.
    if (cache_) {
      auto sweep = [this, cache = *cache_] {
        bool flat = false;
        cache::remove_stray_temp_files_at_top(cache.dir, &flat, shards_);
        cache::note_flat_layout(cache, flat);
        flat_found_ = flat;
      };
      try {
        swept_ = std::async(std::launch::async, sweep);
      } catch (const std::system_error&) {
        swept_ = std::async(std::launch::deferred, sweep);
      }
    }
    if (auto remote = cache::remote_cache_from_config(cfg)) {
      remote_.emplace(std::move(*remote));
      // curl starts up while the build gets ready.
      if (cache_) remote_->warm();
    }
  }
  bool has_cache() const override { return cache_.has_value(); }
  bool has_remote() const override { return cache_ && remote_; }
  bool has_git() const override { return git().available; }
  std::optional<std::string> tree_hash() const override {
    const auto& g = git();
    return g.available ? g.tree_hash : std::nullopt;
  }
  void begin_build() override {
    wait_for_top_sweep();
    // A cache directory that held no entry when it was opened holds none but
    // those its first build writes, whose outputs the engine keeps itself:
    // that build asks it for nothing.
    nothing_stored_ = ++builds_ == 1 && cache_ && shards_.empty() && !flat_found_;
    if (remote_) {
      wait_for_sweep();
      // What a build that failed left queued ends before this one starts;
      // the tool runs started ahead stay for it.
      remote_->wait(false);
      cache::remote_cache_begin_build(remote_->remote());
      remote_->warm();
    }
  }
  std::optional<std::string> stage() const override {
    if (!cache_) return std::nullopt;
    return stage_;
  }
  std::optional<StoredOutput> cache_get(std::uint64_t h, std::string_view path) override {
    if (!cache_ || nothing_stored_) return std::nullopt;
    auto e = cache::cache_get(*cache_, cache::make_cache_key(h, stage_, path));
    if (!e) return std::nullopt;
    return from_entry(std::move(*e), true);
  }
  void cache_put(std::uint64_t h, std::string_view path, const StoredOutput& out) override {
    if (!cache_) return;
    cache::CacheKey key = cache::make_cache_key(h, stage_, path);
    wait_for_sweep(key);
    cache::cache_put(*cache_, std::move(key), to_entry(out, true));
  }
  void cache_put_owned(std::uint64_t h, std::string_view path, StoredOutput&& out) override {
    if (!cache_) return;
    cache::CacheKey key = cache::make_cache_key(h, stage_, path);
    wait_for_sweep(key);
    cache::cache_put(*cache_, std::move(key), to_entry(std::move(out)));
  }
  void cache_put_kept(std::uint64_t h, std::string_view path, const ProcessedModule& out) override {
    if (!cache_) return;
    const cache::CacheKey key = cache::make_cache_key(h, stage_, path);
    wait_for_sweep(key);
    // Everything but the texts, which are written from the output itself.
    StoredOutput rest{{},        std::nullopt, out.imports,  out.specifier_refs, out.dynamic_imports, out.css_modules,
                      out.extracted, out.is_css, out.is_worker, out.asset_files,  out.links};
    cache::cache_put_held(*cache_, key, to_entry(std::move(rest)), out.code,
                          out.map ? std::optional<std::string_view>(*out.map) : std::nullopt);
  }
  std::optional<StoredOutput> remote_fetch(std::uint64_t h, std::string_view path) override {
    if (!remote_) return std::nullopt;
    auto entry = remote_->fetch(cache::remote_cache_key(h, stage_, path));
    if (!entry) return std::nullopt;  // every failure is a miss
    return from_entry(std::move(*entry), false);
  }
  std::optional<std::optional<StoredOutput>> remote_answer(std::uint64_t h, std::string_view path) override {
    if (!remote_) return std::optional<StoredOutput>{};
    auto answer = remote_->poll(cache::remote_cache_key(h, stage_, path));
    if (!answer) return std::nullopt;  // on its way
    if (!*answer) return std::optional<StoredOutput>{};
    return std::optional<StoredOutput>(from_entry(std::move(**answer), false));
  }
  void remote_store_unless_hit(std::uint64_t h, std::string_view path, const StoredOutput& out) override {
    if (!remote_) return;
    std::string key = cache::remote_cache_key(h, stage_, path);
    unanswered_.insert_or_assign(key, std::make_pair(h, std::string(path)));
    remote_->store_unless_hit(key, to_entry(out, false));
  }
  LateAnswers remote_late_answers() override {
    LateAnswers late;
    if (!remote_) return late;
    auto answers = remote_->take_late_answers();
    late.same = answers.same;
    for (auto& [key, entry] : answers.others)
      if (auto it = unanswered_.find(key); it != unanswered_.end())
        late.others.push_back({it->second.first, it->second.second, from_entry(std::move(entry), false)});
    unanswered_.clear();
    return late;
  }
  bool remote_store_ahead(std::uint64_t h, std::string_view path, const ProcessedModule& out) override {
    if (!has_remote() || !remote_->shows_cold()) return false;
    StoredOutput stored = to_stored(out);
    if (!stored.plain()) return false;  // the remote store would lose the rest
    return remote_->store_ahead(cache::remote_cache_key(h, stage_, path), to_entry(stored, false));
  }
  void remote_prefetch(std::uint64_t h, std::string_view path) override {
    if (remote_) remote_->prefetch(cache::remote_cache_key(h, stage_, path));
  }
  void remote_store(std::uint64_t h, std::string_view path, const StoredOutput& out) override {
    if (remote_) remote_->store(cache::remote_cache_key(h, stage_, path), to_entry(out, false));
  }
  void remote_wait() override {
    if (remote_) remote_->wait();
  }
  void remote_wait_lookups() override {
    if (remote_) remote_->wait_for_lookups();
  }

 private:
  std::string stage_;
  std::optional<cache::BuildCache> cache_;
  std::optional<cache::RemoteQueue> remote_;
  // The modules given to remote_store_unless_hit in this build, by key.
  std::unordered_map<std::string, std::pair<std::uint64_t, std::string>> unanswered_;
  std::vector<std::string> shards_;  // as the top's sweep found them (it writes them: declared before it)
  bool flat_found_ = false;          // entries of the flat layout at the top, as the sweep found them
  std::size_t builds_ = 0;
  std::atomic<bool> nothing_stored_{false};  // see begin_build
  std::future<void> swept_;
  std::once_flag swept_once_;
  std::array<std::once_flag, 256> shard_swept_;  // by the shard name's value
  void wait_for_top_sweep() {
    std::call_once(swept_once_, [this] {
      if (swept_.valid()) swept_.get();
    });
  }
  // The shard's temporary files go before this build writes its own there.
  void wait_for_shard_sweep(std::string_view shard) {
    auto digit = [](char c) { return c >= 'a' ? c - 'a' + 10 : c - '0'; };
    if (!cache_ || !cache::is_cache_shard_name(shard)) return;
    std::call_once(shard_swept_[static_cast<std::size_t>(16 * digit(shard[0]) + digit(shard[1]))], [&] {
      if (std::find(shards_.begin(), shards_.end(), shard) != shards_.end())
        cache::remove_stray_temp_files_in_shards(cache_->dir, {std::string(shard)});
    });
  }
  void wait_for_sweep(const cache::CacheKey& key) {
    wait_for_top_sweep();
    if (cache_) wait_for_shard_sweep(cache::cache_entry_path(cache_->dir, key).parent_path().filename().native());
  }
  // Every shard's (before writes this build does not place itself).
  void wait_for_sweep() {
    wait_for_top_sweep();
    for (const auto& shard : shards_) wait_for_shard_sweep(shard);
  }
  const cache::GitCacheInvalidator& git() const {
    std::call_once(git_once_, [this] { git_ = git_asked_.get(); });
    return git_;
  }
  mutable std::future<cache::GitCacheInvalidator> git_asked_;
  mutable std::once_flag git_once_;
  mutable cache::GitCacheInvalidator git_;
};

}  // namespace

std::unique_ptr<BuildCaches> no_caches() { return std::make_unique<NoCaches>(); }
std::unique_ptr<BuildCaches> program_caches(const VornelConfig& config) {
  return std::make_unique<ProgramCaches>(config);
}

}  // namespace vornel::engine
