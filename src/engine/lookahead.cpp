#include "engine/lookahead.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <unordered_map>

#include <tbb/parallel_for.h>

#include "engine/engine.hpp"
#include "platform/hash.hpp"
#include "platform/log.hpp"

namespace vornel::engine {

namespace stdfs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "divuduvevi_rovu::engine";
// A slot's task: queued, at work on a worker, taken over by the walk, done.
constexpr int kPending = 0, kRunning = 1, kWalk = 2, kFinished = 3;
// Lists longer than this are looked up through an index rather than searched.
constexpr std::size_t kSearchedAtMost = 16;
// A module's imports are located one after another up to this many.
constexpr std::size_t kLocatedInTurnAtMost = 64;
}  // namespace

struct Lookahead::Slot {
  ModuleRecord record;  // path always; code and hash once read (id unused)
  // Set before the text is published when the file is taken unread.
  const TrustedFile* trusted = nullptr;
  std::atomic<int> state{kPending};
  std::mutex mutex;
  std::condition_variable changed;
  // Each published once, under the mutex.
  bool text_known = false;
  bool readable = false;
  bool taken = false;  // the walk registered the module with the text read here
  bool output_known = false;
  std::optional<Result<ProcessedModule>> result;  // empty when the output was known without processing
  std::optional<StoredOutput> stored;  // what the local cache held for the text read
  bool cache_missed = false;  // the local cache was asked for the text read and held nothing
  bool located_known = false;
  struct Located {
    std::string specifier;
    std::optional<stdfs::path> to;
    Probes probes;
    bool given = false;      // `to` was moved out to the walk
    std::string given_text;  // what it held
  };
  std::vector<Located> located;
  // Where each specifier is first in `located`, when there are too many to
  // search for every one the walk asks about.
  std::unordered_map<std::string_view, std::size_t> located_at;

  // Waits while a worker is at this slot and `ready` does not hold yet; a
  // queued slot is never waited for.
  template <class Ready>
  void wait(std::unique_lock<std::mutex>& lock, Ready ready) {
    changed.wait(lock, [&] { return ready() || state.load() != kRunning; });
  }
};

namespace {
// Under the slot's mutex; the first text published stays.
void publish_text(const VornelConfig& config, Lookahead::Slot& slot, std::string code, std::optional<SourceStamp> stamp) {
  slot.record.hash = module_hash(config, slot.record.path, code);
  slot.record.code = std::move(code);
  slot.record.stamp = stamp;
  slot.record.kind = module_kind_of_path(slot.record.path);
  slot.text_known = slot.readable = true;
}

void publish_trusted(Lookahead::Slot& slot, const TrustedFile* trusted) {
  slot.trusted = trusted;
  slot.record.hash = trusted->hash;
  slot.record.stamp = trusted->stamp;
  slot.record.unread = true;
  slot.record.kind = module_kind_of_path(slot.record.path);
  slot.text_known = slot.readable = true;
}
}  // namespace

Lookahead::Lookahead(const VornelConfig& config, const Transformer& transformer, BuildCaches& caches, KnownOutputs known,
                     const TrustedFiles& trusted, const SettledFiles& settled, ResolveMemo* memo)
    : config_(config),
      transformer_(transformer),
      caches_(caches),
      known_(std::move(known)),
      trusted_(trusted),
      settled_(settled),
      memo_(memo) {}

Lookahead::~Lookahead() {
  tasks_.cancel();
  tasks_.wait();
  if (asked_ > 0 || waited_.count() > 0)
    log::debug(kTarget, "Lookahead: {} of {} outputs ready for the walk; the walk waited {} ms", served_, asked_,
               std::chrono::duration_cast<std::chrono::milliseconds>(waited_).count());
}

Lookahead::Shard& Lookahead::shard_of(const std::string& key) {
  return shards_[std::hash<std::string>{}(key) % kShards];
}

std::shared_ptr<Lookahead::Slot> Lookahead::find(const stdfs::path& path) {
  std::string key = module_path_key(path);
  Shard& shard = shard_of(key);
  std::lock_guard lock(shard.mutex);
  auto it = shard.slots.find(key);
  // A slot serves only the path text it was made for: outputs may depend on it.
  if (it == shard.slots.end() || it->second->record.path.native() != path.native()) return nullptr;
  return it->second;
}

std::pair<std::shared_ptr<Lookahead::Slot>, bool> Lookahead::claim(const stdfs::path& path) {
  std::string key = module_path_key(path);
  Shard& shard = shard_of(key);
  std::lock_guard lock(shard.mutex);
  auto [it, made] = shard.slots.try_emplace(std::move(key));
  if (made) {
    it->second = std::make_shared<Slot>();
    it->second->record.path = path;
  }
  return {it->second, made};
}

void Lookahead::start(std::shared_ptr<Slot> slot) {
  tasks_.run([this, slot = std::move(slot)] { run(*slot); });
}

void Lookahead::seed(const ModuleRecord& record) {
  const TrustedFile* trusted = nullptr;
  if (record.unread) {
    // Registration had it from the same table: without it, nothing ahead.
    trusted = trusted_file(trusted_, record.path);
    if (!trusted) return;
  }
  std::string key = module_path_key(record.path);
  Shard& shard = shard_of(key);
  std::lock_guard lock(shard.mutex);
  auto [it, made] = shard.slots.try_emplace(std::move(key));
  if (!made) return;
  auto slot = std::make_shared<Slot>();
  slot->record = record;
  slot->trusted = trusted;
  slot->text_known = true;
  slot->readable = true;
  it->second = slot;
  start(std::move(slot));
}

void Lookahead::discover(const stdfs::path& path) {
  if (auto [slot, made] = claim(path); made) start(std::move(slot));
}

void Lookahead::discover_all(std::vector<stdfs::path> paths) {
  tasks_.run([this, paths = std::move(paths)] {
    for (const auto& p : paths) discover(p);
  });
}

void Lookahead::run(Slot& slot) {
  int pending = kPending;
  if (!slot.state.compare_exchange_strong(pending, kRunning)) return;
  auto publish = [&](auto&& set) {
    {
      std::lock_guard lock(slot.mutex);
      set();
    }
    slot.changed.notify_all();
  };
  auto finish = [&] {
    publish([&] {
      slot.text_known = slot.output_known = slot.located_known = true;
      slot.state.store(kFinished);
    });
  };
  ModuleRecord& rec = slot.record;
  const std::string ptext = path_text(rec.path);
  bool text_known;
  {
    std::lock_guard lock(slot.mutex);
    text_known = slot.text_known;
  }
  if (!text_known) {
    if (const TrustedFile* trusted = trusted_file(trusted_, rec.path)) {
      publish([&] {
        if (!slot.text_known) publish_trusted(slot, trusted);
      });
    } else {
      std::optional<SourceStamp> stamp;
      auto bytes = read_module_file(ptext, stamp);
      if (!bytes) return finish();
      publish([&] {
        if (!slot.text_known) publish_text(config_, slot, std::move(*bytes), stamp);
      });
    }
  }
  if (!slot.readable) return finish();
  // The walk takes a settled file's targets as recorded: nothing to do ahead.
  if (slot.trusted && settled_.contains(slot.trusted)) return finish();

  // The imports: recorded for a trusted file, else from what the walk will
  // find, else from processing.
  std::vector<std::string> imports;
  bool known = false;
  if (slot.trusted) {
    imports = slot.trusted->imports;
    known = true;
  } else if (auto it = known_.find(output_key(rec)); it != known_.end()) {
    imports = it->second->imports;
    known = true;
  }
  std::optional<StoredOutput> stored;
  bool cache_missed = false;
  if (!known && caches_.has_cache()) {
    if ((stored = caches_.cache_get(rec.hash, ptext))) {
      imports = stored->imports;
      known = true;
    } else {
      cache_missed = true;
    }
  }
  std::optional<Result<ProcessedModule>> result;
  if (!known) {
    // The walk asks the remote store before it takes this output: the
    // question goes out now, while the module is processed here.
    const bool remote = caches_.has_remote() && remote_kind(rec.kind);
    if (remote) caches_.remote_prefetch(rec.hash, ptext);
    result.emplace(process_module(config_, transformer_, rec));
    if (*result) imports = (*result)->imports;
    // A store that holds none of the first look-ups gets the output from
    // here, as it is made, rather than when the walk comes to it.
    if (remote && *result) caches_.remote_store_ahead(rec.hash, ptext, **result);
  }
  publish([&] {
    slot.result = std::move(result);
    slot.stored = std::move(stored);
    slot.cache_missed = cache_missed;
    slot.output_known = true;
  });

  std::vector<Slot::Located> located(imports.size());
  auto locate = [&](std::size_t k) {
    Slot::Located& found = located[k];
    if (auto to = locate_import(config_, imports[k], rec.path, &found.probes, memo_)) {
      discover(*to);
      found.to = std::move(*to);
    }
    found.specifier = std::move(imports[k]);
  };
  // The walk waits for all of a module's imports: those of a module that
  // imports many are located on the worker pool.
  if (imports.size() > kLocatedInTurnAtMost) {
    tbb::parallel_for(std::size_t(0), imports.size(), locate);
  } else {
    for (std::size_t k = 0; k < imports.size(); ++k) locate(k);
  }
  // Keys into the specifiers of `located`, whose elements stay where they are.
  std::unordered_map<std::string_view, std::size_t> located_at;
  if (located.size() > kSearchedAtMost) {
    located_at.reserve(located.size());
    for (std::size_t k = 0; k < located.size(); ++k) located_at.emplace(located[k].specifier, k);
  }
  publish([&] {
    slot.located = std::move(located);
    slot.located_at = std::move(located_at);
    slot.located_known = true;
    slot.state.store(kFinished);
  });
}

template <class Ready>
void Lookahead::timed_wait(Slot& slot, std::unique_lock<std::mutex>& lock, Ready ready) {
  if (ready() || slot.state.load() != kRunning) return;
  auto from = std::chrono::steady_clock::now();
  slot.wait(lock, ready);
  waited_ += std::chrono::steady_clock::now() - from;
}

std::optional<ModuleSource> Lookahead::take_source(const stdfs::path& path) {
  auto slot = find(path);
  if (!slot) return std::nullopt;
  std::unique_lock lock(slot->mutex);
  timed_wait(*slot, lock, [&] { return slot->text_known; });
  if (!slot->text_known || !slot->readable || slot->taken) return std::nullopt;
  if (slot->trusted) return ModuleSource{{}, slot->record.stamp, slot->trusted};
  // A finished task reads the text no more; output() then knows it by its hash.
  if (slot->state.load() != kFinished)
    return ModuleSource{slot->record.code, slot->record.stamp, nullptr, slot->record.hash};
  slot->taken = true;
  return ModuleSource{std::move(slot->record.code), slot->record.stamp, nullptr, slot->record.hash};
}

std::optional<stdfs::path> Lookahead::located(const stdfs::path& importer, std::string_view specifier, Probes* probes) {
  auto slot = find(importer);
  if (!slot) return std::nullopt;
  std::unique_lock lock(slot->mutex);
  // Only the locating is left once the output is known: worth waiting for.
  if (slot->output_known) timed_wait(*slot, lock, [&] { return slot->located_known; });
  if (!slot->located_known) return std::nullopt;
  auto first = slot->located.begin();
  if (!slot->located_at.empty()) {
    auto it = slot->located_at.find(specifier);
    if (it == slot->located_at.end()) return std::nullopt;
    first = slot->located.begin() + static_cast<std::ptrdiff_t>(it->second);
  }
  for (auto at = first; at != slot->located.end(); ++at) {
    auto& found = *at;
    if (found.specifier != specifier) continue;
    if (found.to && probes) {
      // A second ask for the same specifier finds them moved: the first put them in.
      probes->insert(probes->end(), std::make_move_iterator(found.probes.begin()),
                     std::make_move_iterator(found.probes.end()));
      found.probes.clear();
    }
    if (!found.to) return std::nullopt;
    // The first ask takes the path itself (a path's copy allocates for each
    // of its components); a second one gets it made again from its text.
    if (found.given) return stdfs::path(found.given_text);
    found.given = true;
    found.given_text = found.to->native();
    return std::move(found.to);
  }
  return std::nullopt;
}

std::optional<StoredOutput> Lookahead::cached(const ModuleRecord& record, bool* missed) {
  if (missed) *missed = false;
  auto slot = find(record.path);
  if (!slot) return std::nullopt;
  std::unique_lock lock(slot->mutex);
  timed_wait(*slot, lock, [&] { return slot->output_known; });
  if (!slot->output_known || !slot->readable || slot->record.hash != record.hash) return std::nullopt;
  if (!slot->stored) {
    if (missed) *missed = slot->cache_missed;
    return std::nullopt;
  }
  std::optional<StoredOutput> out = std::move(slot->stored);
  slot->stored.reset();
  return out;
}

Result<ProcessedModule> Lookahead::output(const ModuleRecord& record) {
  ++asked_;
  auto slot = find(record.path);
  if (!slot) return process_module(config_, transformer_, record);
  int pending = kPending;
  if (slot->state.compare_exchange_strong(pending, kWalk)) return process_module(config_, transformer_, record);
  {
    std::unique_lock lock(slot->mutex);
    timed_wait(*slot, lock, [&] { return slot->output_known; });
    const bool same_text = slot->taken ? slot->record.hash == record.hash : slot->record.code == record.code;
    if (slot->output_known && slot->result && slot->readable && same_text) {
      Result<ProcessedModule> r = std::move(*slot->result);
      slot->result.reset();
      ++served_;
      return r;
    }
  }
  return process_module(config_, transformer_, record);
}

}  // namespace vornel::engine
