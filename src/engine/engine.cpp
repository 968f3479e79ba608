#include "engine/engine.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_group.h>

#include "cache/cache.hpp"
#include "engine/cjs.hpp"
#include "engine/lookahead.hpp"
#include "engine/resolve_report.hpp"
#include "engine/import_scan.hpp"
#include "engine/load_query.hpp"
#include "engine/shims.hpp"
#include "engine/import_places.hpp"
#include "engine/output_files.hpp"
#include "platform/fs.hpp"
#include "platform/hash.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "platform/utf8_check.hpp"
#include "transform/glob.hpp"
#include "transform/project_files.hpp"
#include "transform/style.hpp"
#include "transform/transform.hpp"

namespace vornel::engine {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "divuduvevi_rovu::engine";
// At most this many files written again since the previous build are redone
// alone inside a walk made in bulk (walk_recorded); more take the whole walk.
constexpr std::size_t kRedoneInWalk = 8;

std::int64_t wall_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::uint64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

ProcessedModule from_stored(StoredOutput s) {
  ProcessedModule p;
  p.code = std::move(s.code);
  p.map = std::move(s.map);
  p.imports = std::move(s.imports);
  p.specifier_refs = std::move(s.specifier_refs);
  p.dynamic_imports = std::move(s.dynamic_imports);
  p.css_modules = std::move(s.css_modules);
  p.extracted = std::move(s.extracted);
  p.is_css = s.is_css;
  p.is_worker = s.is_worker;
  p.asset_files = std::move(s.asset_files);
  p.links = std::move(s.links);
  return p;
}

// Whether a module's output may be stored under its key (its hash, path and
// the stage): whether it follows from those alone. A stylesheet that imports
// others holds their text when PostCSS inlines them (`imports_inlined`),
// and the key does not cover that.
bool storable(const ModuleRecord& rec, const ProcessedModule& p, bool imports_inlined) {
  return !(imports_inlined && p.is_css && rec.code.find("@import") != std::string::npos);
}

bool stylesheet_imports_inlined(const VornelConfig& cfg, transform::ProjectFiles* project) {
  if (project) return transform::postcss_inlines_imports(project->postcss());
  return transform::postcss_inlines_imports(cfg.root.empty() ? std::string(".") : cfg.root.string());
}

// The remote store keeps code, map and imports: an output that needs more
// is never stored there, or a hit would lose it.
bool remote_storable(const StoredOutput& s) { return s.plain(); }

bool script_output(ModuleKind k) {
  switch (k) {
    case ModuleKind::js:
    case ModuleKind::ts:
    case ModuleKind::jsx:
    case ModuleKind::tsx:
    case ModuleKind::worker:
    case ModuleKind::vue:
    case ModuleKind::svelte:
    case ModuleKind::astro:
    case ModuleKind::mdx:
      return true;
    default:
      return false;
  }
}

// An output text kept for the rest of the build holds no more room than its
// bytes: the printer and the map writer reserve for the larger case, and
// thousands of outputs would keep that slack alive until the process ends.
void fit(std::string& text) {
  if (text.capacity() - text.size() > 4096 && text.capacity() - text.size() > text.size() / 8) text.shrink_to_fit();
}

// A recorded path's text as a module path text (empty when not valid UTF-8).
std::string_view text_of(const std::string& path) { return valid_utf8(path) ? std::string_view(path) : std::string_view(); }

const stdfs::path& graph_file(const BuildEngine& e) { return e.graph_path; }

// Saves the graph the way `save` does: at once, or (when the build's writes
// outlive it) on a thread of its own while the command goes on.
void save_graph(BuildEngine& e, std::function<Status()> save) {
  auto saving = [save = std::move(save)] {
    if (auto saved = save(); !saved) log::warn(kTarget, "Failed to save module graph: {}", saved.error().chain());
  };
  if (e.uploads_outlive_build) {
    try {
      e.graph_written = std::async(std::launch::async, std::move(saving));
      return;
    } catch (const std::system_error&) {
      // No thread to be had: saved here.
    }
  }
  saving();
}

void wait_for_graph_write(BuildEngine& e) {
  if (e.graph_written.valid()) e.graph_written.get();
}

void wait_for_ahead_dropped(BuildEngine& e) {
  if (e.ahead_dropped.valid()) e.ahead_dropped.get();
}

// The previous graph of the engine's project: its own file, else (in a
// shared cache directory, where earlier versions kept every project's graph
// as module_graph.bin) that file when it is this project's: every entry of
// it lies under the root. Nothing when there is none.
std::optional<Result<ModuleGraph>> previous_graph(const VornelConfig& cfg, const stdfs::path& file,
                                                  GraphFileState& state, const std::function<void()>& before_tasks) {
  std::error_code ec;
  if (stdfs::exists(stdfs::status(file, ec))) return load_module_graph(file, &state, before_tasks);
  const stdfs::path shared = file.parent_path() / kSharedGraphName;
  if (file.filename() == kSharedGraphName || !stdfs::exists(stdfs::status(shared, ec))) return std::nullopt;
  auto loaded = load_module_graph(shared, nullptr, before_tasks);
  if (!loaded) return std::nullopt;  // another project's, or damaged: this project starts afresh
  const stdfs::path root = stdfs::absolute(cfg.root.empty() ? stdfs::path(".") : cfg.root).lexically_normal();
  for (ModuleId id : loaded->entries) {
    auto it = loaded->modules.find(id);
    if (it == loaded->modules.end() || !fs::is_within(stdfs::path(it->second.path), root)) return std::nullopt;
  }
  return loaded;
}

}  // namespace

// Cache writes of a walk, on worker threads; all done before the walk
// returns, or (when the build's writes outlive it) before the next build or
// wait_for_build_writes.
class CacheWrites {
 public:
  explicit CacheWrites(BuildCaches& caches, bool background) : caches_(caches), background_(background) {}
  ~CacheWrites() { tasks_.wait(); }
  void put(std::uint64_t hash, std::string ptext, StoredOutput stored) {
    if (!background_) return caches_.cache_put(hash, ptext, stored);
    tasks_.run([this, hash, ptext = std::move(ptext), stored = std::move(stored)] { caches_.cache_put(hash, ptext, stored); });
  }
  // An output the memo holds: its entry is made and written on a worker
  // (the memo's value stays in place and unchanged until the walk ends).
  void put_kept(std::uint64_t hash, std::string ptext, const ProcessedModule* kept) {
    if (!background_) return caches_.cache_put_kept(hash, ptext, *kept);
    tasks_.run([this, hash, ptext = std::move(ptext), kept] { caches_.cache_put_kept(hash, ptext, *kept); });
  }
  void wait() { tasks_.wait(); }

 private:
  BuildCaches& caches_;
  bool background_;
  tbb::task_group tasks_;
};

void CacheWritesEnd::operator()(CacheWrites* writes) const { delete writes; }

namespace {

// Watch mode: every registered file is read again; its record takes the new
// text, hash and kind under the same id, and a file that is gone leaves the walk.
void refresh_records(BuildEngine& e) {
  const std::size_t n = e.registered_paths.size();
  std::vector<std::optional<std::string>> texts(n);
  std::vector<std::optional<SourceStamp>> stamps(n);
  tbb::parallel_for(std::size_t(0), n, [&](std::size_t i) {
    auto r = read_module_file(path_text(e.registered_paths[i]), stamps[i]);
    if (r) texts[i] = std::move(*r);
  });
  for (std::size_t i = 0; i < n; ++i) {
    auto id = static_cast<ModuleId>(i);
    if (!texts[i]) {
      if (e.modules.erase(id) > 0) log::debug(kTarget, "Module removed: {}", e.registered_paths[i].string());
      e.graph.modules.erase(id);
      continue;
    }
    ModuleRecord& rec = e.modules[id];
    rec.path = e.registered_paths[i];
    rec.id = id;
    rec.hash = module_hash(*e.config, rec.path, *texts[i]);
    rec.code = std::move(*texts[i]);
    rec.stamp = stamps[i];
    rec.unread = false;
    rec.trusted = nullptr;
    rec.kind = module_kind_of_path(rec.path);
  }
}

// The previous build's trusted files whose stamp is still the same, looked at
// on worker threads. Nothing is trusted when the stored outputs are shaped
// differently now (another stage): their imports may differ. While the files
// and probes are looked at, the recorded targets are made ready for
// registration (`prepared`, by target index), for the walk to take as they are.
// `moved` receives the recorded files whose stamp moved while what their
// resolutions looked at did not: the walk may redo a few alone (see kRedoneInWalk).
void vouch_for_files(BuildEngine& e, std::vector<PreparedPath>& prepared,
                     std::vector<const TrustedFile*>& prepared_trusted, std::vector<const TrustedFile*>& moved) {
  e.trusted.clear();
  prepared.clear();
  prepared_trusted.clear();
  moved.clear();
  if (!e.previous || !e.previous->trust_stage || e.previous->trusted.empty()) return;
  auto stage = e.caches->stage();
  if (!stage || *stage != *e.previous->trust_stage) return;
  const ModuleGraph& prev = *e.previous;
  const bool resolutions_may_stand = !prev.probes.empty() && prev.resolve_settings == resolve_settings_hash(*e.config);
  tbb::task_group preparing;
  if (resolutions_may_stand) {
    prepared.resize(prev.targets.size());
    preparing.run([&] {
      tbb::parallel_for(std::size_t(0), prev.targets.size(),
                        [&](std::size_t i) { prepared[i] = prepare_path(prev.targets[i]); });
    });
  }
  // The files' stamps, and (when their resolutions may stand) what the
  // resolutions looked at, asked side by side.
  const auto& files = prev.trusted;
  std::vector<char> same(files.size(), 0), present(files.size(), 0);
  std::vector<char> holds;
  tbb::parallel_invoke(
      [&] {
        std::vector<std::string_view> paths;
        paths.reserve(files.size());
        for (const TrustedFile& f : files) paths.push_back(text_of(f.path));
        std::vector<std::optional<SourceStamp>> now = module_file_stamps(paths);
        for (std::size_t i = 0; i < files.size(); ++i) {
          present[i] = now[i].has_value();
          same[i] = now[i] && *now[i] == files[i].stamp;
        }
        // The paths point into the previous graph, which the engine keeps.
        if (e.taken_stamps) e.taken_stamps->give({std::move(paths), std::move(now)});
      },
      [&] {
        if (resolutions_may_stand) holds = probes_hold(prev.probes);
      });
  e.trusted.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i)
    if (same[i]) e.trusted.emplace(files[i].path, &files[i]);
  log::debug(kTarget, "{} of {} files unchanged since the previous build: taken unread", e.trusted.size(), files.size());

  // Their resolutions stand while every probe behind them gets the same answer.
  if (!resolutions_may_stand) return;
  // 1: the file stands and resolves as before; 2: only its stamp moved.
  std::vector<char> settles(files.size(), 0);
  tbb::parallel_for(std::size_t(0), files.size(), [&](std::size_t i) {
    const TrustedFile& file = files[i];
    if (!present[i] || !file.has_targets() ||
        !std::all_of(file.probes.begin(), file.probes.end(), [&](std::uint32_t p) { return holds[p] != 0; }))
      return;
    settles[i] = same[i] ? 1 : 2;
  });
  for (std::size_t i = 0; i < files.size(); ++i)
    if (settles[i] == 2) moved.push_back(&files[i]);
  e.settled.reserve(e.trusted.size());
  for (const auto& [key, file] : e.trusted)
    if (settles[static_cast<std::size_t>(file - files.data())] == 1) e.settled.insert(file);
  log::debug(kTarget, "{} of {} unchanged files resolve as before", e.settled.size(), e.trusted.size());
  preparing.wait();
  if (e.settled.empty() && moved.empty()) {
    prepared.clear();
    return;
  }
  // The trusted file at each recorded target, for the walk to take without looking it up.
  prepared_trusted.assign(prepared.size(), nullptr);
  tbb::parallel_for(std::size_t(0), prepared.size(),
                    [&](std::size_t i) { prepared_trusted[i] = trusted_file(e.trusted, prepared[i].path); });
}

// The probes or located paths of the files to trust, each once. Items go
// into `out`, which the file's table holds from index `base` on.
template <class T>
class Table {
 public:
  Table(std::vector<T>& out, const std::vector<T>* previous, std::size_t base = 0)
      : out_(out), previous_(previous), base_(static_cast<std::uint32_t>(base)) {
    if (previous_) from_previous_.assign(previous_->size(), kNone);
  }
  std::uint32_t add(const T& v) {
    // Items by the hash of their value; the rare other item with the same
    // hash goes to a second table by its whole value.
    const std::uint64_t h = hash_of(v);
    auto [it, made] = index_.try_emplace(h, static_cast<std::uint32_t>(out_.size()));
    if (made) {
      out_.push_back(v);
      return base_ + it->second;
    }
    if (out_[it->second] == v) return base_ + it->second;
    auto [other, added] = colliding_.try_emplace(key_of(v), static_cast<std::uint32_t>(out_.size()));
    if (added) out_.push_back(v);
    return base_ + other->second;
  }
  // An item of the previous build's table.
  std::uint32_t add_previous(std::uint32_t i) {
    if (from_previous_[i] == kNone) from_previous_[i] = add((*previous_)[i]);
    return from_previous_[i];
  }

 private:
  static std::uint64_t hash_of(const std::string& text) { return std::hash<std::string_view>{}(text); }
  static std::uint64_t hash_of(const Probe& p) {
    std::uint64_t h = std::hash<std::string_view>{}(p.path) ^ (static_cast<std::uint64_t>(p.kind) + 1);
    if (p.kind == Probe::Kind::read)
      for (auto v : {p.stamp.size, static_cast<std::uint64_t>(p.stamp.mtime_ns),
                     static_cast<std::uint64_t>(p.stamp.ctime_ns), p.stamp.inode, p.stamp.device})
        h = (h ^ v) * 0x100000001B3ull;
    return h;
  }
  static std::string key_of(const std::string& text) { return text; }
  static std::string key_of(const Probe& p) {
    std::string key = p.path;
    key.push_back('\0');
    key.push_back(static_cast<char>(p.kind));
    if (p.kind == Probe::Kind::read)
      for (auto v : {p.stamp.size, static_cast<std::uint64_t>(p.stamp.mtime_ns),
                     static_cast<std::uint64_t>(p.stamp.ctime_ns), p.stamp.inode, p.stamp.device})
        key.append(reinterpret_cast<const char*>(&v), sizeof v);
    return key;
  }
  static constexpr std::uint32_t kNone = ~std::uint32_t(0);
  std::vector<T>& out_;
  const std::vector<T>* previous_;
  std::uint32_t base_;
  std::vector<std::uint32_t> from_previous_;
  std::unordered_map<std::uint64_t, std::uint32_t> index_;
  std::unordered_map<std::string, std::uint32_t> colliding_;
};

// What the next build may take a module unread by: the entry it was taken
// unread under, or the output this build made of it; neither when it may not.
struct Trustable {
  const TrustedFile* unread = nullptr;
  const ProcessedModule* output = nullptr;
  bool fresh = false;  // with `output`: the file's stamp is too recent to vouch for its bytes
};
// A file of a kind the cache keeps, whose output the cache has, and whose
// hash is its bytes alone (not a glob's matches). One whose stamp is not old
// enough (see kTrustMargin) is recorded as fresh: the next build reads it
// again, and may take its resolutions when it still imports the same.
Trustable trustable(const BuildEngine& e, const ModuleRecord& rec, std::int64_t limit, bool imports_inlined) {
  if (!rec.stamp) return {};
  const bool fresh = rec.stamp->mtime_ns >= limit;
  if (load_query_of_path(rec.path.native()) != LoadQuery::none) return {};
  if (rec.unread) return fresh ? Trustable{} : Trustable{trusted_file(e.trusted, rec.path), nullptr};
  if (!hash_is_content_alone(rec.path, rec.code)) return {};
  auto m = e.transform_memo.find(output_key(rec));
  if (m != e.transform_memo.end() && storable(rec, m->second, imports_inlined)) return {nullptr, &m->second, fresh};
  return {};
}

// The entry the next build may take `rec` unread by, from the output this
// build made of it (its resolutions are added apart). A fresh file's entry
// has a stamp no file has (all zero, a change time of 0 included): it is
// never taken unread.
TrustedFile trusted_entry(const ModuleRecord& rec, const ProcessedModule& output, bool fresh) {
  TrustedFile t{rec.path.native(), fresh ? SourceStamp{} : *rec.stamp, rec.hash, output.imports, {}, {}};
  if (output.links) {
    t.links_state = TrustedFile::Links::recorded;
    t.links = *output.links;
  } else if (output.is_css || is_commonjs(output.code)) {
    t.links_state = TrustedFile::Links::not_module;
  }
  return t;
}

// What this build located and looked at resolving the imports of a module it
// read, as items of the tables; nothing when that is not all known.
void add_resolutions(const BuildEngine::Resolutions& res, TrustedFile& t, Table<std::string>& targets,
                     Table<Probe>& probes) {
  if (res.targets.size() != t.imports.size()) return;
  t.targets.reserve(res.targets.size());
  for (const auto& target : res.targets) t.targets.push_back(targets.add(target));
  t.probes.reserve(res.probes.size());
  for (const auto& p : res.probes) t.probes.push_back(probes.add(p));
  std::sort(t.probes.begin(), t.probes.end());
  t.probes.erase(std::unique(t.probes.begin(), t.probes.end()), t.probes.end());
}

// How this build resolved the imports of each entry of `files` (the module
// of `ids` at the same index), where all of it is known, as items of the
// tables `targets` and `probes`, added in the entries' order. Reads only the
// build's resolutions and the previous graph: it may run beside emission.
void add_trusted_resolutions(const BuildEngine& e, std::span<const ModuleId> ids, std::vector<TrustedFile>& files,
                             std::vector<std::string>& targets, Probes& probes) {
  Table<std::string> target_table(targets, e.previous ? &e.previous->targets : nullptr);
  Table<Probe> table(probes, e.previous ? &e.previous->probes : nullptr);
  auto resolved = [&](ModuleId id, TrustedFile& t) {
    auto r = e.resolutions.find(id);
    if (r == e.resolutions.end()) return;
    const BuildEngine::Resolutions& res = r->second;
    if (res.kept) {
      if (!res.kept->has_targets() || res.kept->imports != t.imports) return;
      t.targets.reserve(res.kept->targets.size());
      for (auto i : res.kept->targets) t.targets.push_back(target_table.add_previous(i));
      t.probes.reserve(res.kept->probes.size());
      for (auto p : res.kept->probes) t.probes.push_back(table.add_previous(p));
    } else {
      add_resolutions(res, t, target_table, table);
    }
  };
  for (std::size_t k = 0; k < ids.size() && k < files.size(); ++k) resolved(ids[k], files[k]);
}

// What the next build may take unread (see trustable), without the
// resolutions (add_trusted_resolutions); `ids` receives each entry's module.
std::vector<TrustedFile> files_to_trust(const BuildEngine& e, std::vector<ModuleId>& ids, bool imports_inlined) {
  std::vector<TrustedFile> out;
  const std::int64_t limit = e.build_wall_ns - kTrustMargin;
  // Which modules qualify is worked out on the worker pool (the checks scan
  // each module's bytes); the tables are then filled in the graph's order.
  struct Candidate {
    ModuleId id;
    const ModuleRecord* rec;
    const TrustedFile* unread = nullptr;     // taken unread, as the previous build recorded it
    const ProcessedModule* output = nullptr;  // processed by this build
    bool fresh = false;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(e.graph.modules.size());
  for (const auto& [id, node] : e.graph.modules)
    if (auto it = e.modules.find(id); it != e.modules.end()) candidates.push_back({id, &it->second});
  auto check = [&](Candidate& c) {
    Trustable t = trustable(e, *c.rec, limit, imports_inlined);
    c.unread = t.unread;
    c.output = t.output;
    c.fresh = t.fresh;
  };
  if (e.parallel)
    tbb::parallel_for(std::size_t(0), candidates.size(), [&](std::size_t k) { check(candidates[k]); });
  else
    for (Candidate& c : candidates) check(c);
  // The entries are copied on the worker pool too; their resolutions go into
  // the tables one by one, in the graph's order, afterwards.
  std::vector<const Candidate*> kept;
  kept.reserve(candidates.size());
  for (const Candidate& c : candidates)
    if (c.unread || c.output) kept.push_back(&c);
  out.resize(kept.size());
  auto make = [&](std::size_t k) {
    const Candidate& c = *kept[k];
    if (const TrustedFile* t = c.unread) {
      out[k] = TrustedFile{t->path, t->stamp, t->hash, t->imports, {}, {}, t->links_state, t->links};
      return;
    }
    out[k] = trusted_entry(*c.rec, *c.output, c.fresh);
  };
  if (e.parallel)
    tbb::parallel_for(std::size_t(0), kept.size(), make);
  else
    for (std::size_t k = 0; k < kept.size(); ++k) make(k);
  ids.clear();
  ids.reserve(kept.size());
  for (const Candidate* c : kept) ids.push_back(c->id);
  return out;
}

// A module this build read whose entry the next build may take it unread by.
struct AddedTrust {
  ModuleId id;
  const ModuleRecord* rec;
  const ProcessedModule* output;
  bool fresh;
};

// Whether what the next build may take unread is what the previous build
// recorded, less the files this build read or did not reach, and plus a few
// files it read: every module was taken unread with its resolutions as
// recorded (its entry is kept, and flagged in `kept` by its index), or was
// read and may not be trusted (a glob's importer), or was read and may be
// trusted now (`added`: a file read again, its entry fresh when it was
// written just before this build). The recorded targets and probes
// then stand as tables for the kept entries, and the added entries' items
// follow them. A table item that only dropped entries named stays until the
// entries are worked out anew, which they are once a quarter of the items
// are such; so they are when many files are to be added.
bool trust_as_recorded(const BuildEngine& e, bool imports_inlined, std::span<const TrustedFile* const> moved,
                       std::vector<char>& kept, std::vector<AddedTrust>& added) {
  kept.clear();
  added.clear();
  if (!e.previous || e.builds_started != 1) return false;
  const ModuleGraph& prev = *e.previous;
  if (e.graph.trust_stage != prev.trust_stage || e.graph.resolve_settings != prev.resolve_settings) return false;
  kept.assign(prev.trusted.size(), 0);
  const std::int64_t limit = e.build_wall_ns - kTrustMargin;
  std::size_t kept_count = 0;
  // The fresh entries among the moved, by path, looked up when needed.
  std::optional<std::unordered_map<std::string_view, const TrustedFile*>> fresh;
  auto fresh_entry = [&](std::string_view path) -> const TrustedFile* {
    if (!fresh) {
      fresh.emplace();
      for (const TrustedFile* t : moved)
        if (t->stamp == SourceStamp{}) fresh->emplace(t->path, t);
    }
    auto it = fresh->find(path);
    return it == fresh->end() ? nullptr : it->second;
  };
  for (const auto& [id, node] : e.graph.modules) {
    auto r = e.resolutions.find(id);
    if (r != e.resolutions.end() && r->second.kept) {
      const TrustedFile* t = r->second.kept;
      if (t < prev.trusted.data() || t >= prev.trusted.data() + prev.trusted.size()) return false;
      kept[static_cast<std::size_t>(t - prev.trusted.data())] = 1;
      ++kept_count;
      continue;
    }
    auto m = e.modules.find(id);
    if (m == e.modules.end() || m->second.unread) return false;
    const Trustable t = trustable(e, m->second, limit, imports_inlined);
    if (t.unread) return false;
    if (!t.output) continue;
    // Read again while still fresh, with the bytes and imports its fresh entry
    // has and nothing its resolutions looked at moved: the entry stands.
    if (t.fresh)
      if (const TrustedFile* was = fresh_entry(m->second.path.native());
          was && was->hash == m->second.hash && was->imports == t.output->imports) {
        kept[static_cast<std::size_t>(was - prev.trusted.data())] = 1;
        ++kept_count;
        continue;
      }
    added.push_back({id, &m->second, t.output, t.fresh});
  }
  if (added.size() > 32 && added.size() * 8 > kept_count) return false;
  // The table items the kept entries name.
  // Marked on worker threads: every mark is the same value.
  std::vector<char> target_used(prev.targets.size(), 0), probe_used(prev.probes.size(), 0);
  auto mark = [](std::vector<char>& used, std::uint32_t k) {
    if (k < used.size()) std::atomic_ref<char>(used[k]).store(1, std::memory_order_relaxed);
  };
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kept.size(), 256), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      if (!kept[i]) continue;
      for (auto k : prev.trusted[i].targets) mark(target_used, k);
      for (auto k : prev.trusted[i].probes) mark(probe_used, k);
    }
  });
  auto mostly_used = [](const std::vector<char>& used) {
    const auto n = static_cast<std::size_t>(std::count(used.begin(), used.end(), 1));
    return 4 * n >= 3 * used.size();
  };
  return mostly_used(target_used) && mostly_used(probe_used);
}

// Whether the graph file already says all that this build would write in it:
// the graph is the one the engine started from (its build time aside), and
// every entry the previous build trusted is kept as recorded, none added
// (trust_as_recorded).
// `graph_as_before`: the graph is already known to be the one the engine started from.
bool graph_file_stands(const BuildEngine& e, bool trusted_as_recorded, const std::vector<char>& kept,
                       const std::vector<AddedTrust>& added, bool graph_as_before) {
  if (!trusted_as_recorded || !added.empty() || std::find(kept.begin(), kept.end(), 0) != kept.end()) return false;
  const ModuleGraph& prev = *e.previous;
  if (e.graph.tree_hash != prev.tree_hash) return false;
  return graph_as_before || (e.graph.modules == prev.modules && e.graph.entries == prev.entries &&
                             e.graph.adjacency == prev.adjacency);
}

// What emission takes of a walk besides the outputs (which follow from their
// keys and the cache stage): the entries, every module's id, path and kind,
// and the module each of its imports led to. The content hashes are left
// out: emission compares them one by one, so that a module whose bytes
// changed and whose output did not leaves the rest as it was.
// Each module's part is hashed on its own (`resolved` is null for a module
// whose imports were not followed); the parts are joined in id order.
using ResolvedImports = std::vector<std::pair<std::string, ModuleId>>;
void digest_number(std::string& out, std::uint64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
void digest_piece(std::string& out, std::string_view s) {
  digest_number(out, s.size());
  out.append(s);
}
hash::Digest walk_part(const ModuleRecord& rec, const ResolvedImports* resolved, std::string& out) {
  constexpr std::uint64_t kNotFollowed = ~std::uint64_t(0);
  out.clear();
  digest_number(out, rec.id);
  digest_piece(out, rec.path.native());
  digest_piece(out, module_kind_name(rec.kind));
  if (!resolved) {
    digest_number(out, kNotFollowed);
  } else {
    digest_number(out, resolved->size());
    for (const auto& [specifier, to] : *resolved) {
      digest_piece(out, specifier);
      digest_number(out, to);
    }
  }
  return hash::blake3(out);
}
std::string walk_digest_of(const BuildEngine& e, std::span<const hash::Digest> parts) {
  std::string all;
  digest_piece(all, "walk 3");
  digest_piece(all, e.caches->stage().value_or(std::string()));
  digest_number(all, e.graph.entries.size());
  for (ModuleId id : e.graph.entries) digest_number(all, id);
  digest_number(all, parts.size());
  all.reserve(all.size() + parts.size() * sizeof(hash::Digest));
  for (const auto& d : parts) all.append(reinterpret_cast<const char*>(d.data()), d.size());
  return hash::blake3_hex(all);
}
std::string walk_digest(const BuildEngine& e) {
  std::vector<const ModuleRecord*> recs;
  recs.reserve(e.modules.size());
  for (const auto& [id, rec] : e.modules) recs.push_back(&rec);
  std::sort(recs.begin(), recs.end(), [](const ModuleRecord* a, const ModuleRecord* b) { return a->id < b->id; });
  std::vector<hash::Digest> parts(recs.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, recs.size(), 64), [&](const tbb::blocked_range<std::size_t>& range) {
    std::string out;
    for (std::size_t k = range.begin(); k != range.end(); ++k) {
      auto r = e.resolved_imports.find(recs[k]->id);
      parts[k] = walk_part(*recs[k], r == e.resolved_imports.end() ? nullptr : &r->second, out);
    }
  });
  return walk_digest_of(e, parts);
}

// The output of a module taken unread: the local cache's, else the file's
// bytes processed (when they are still the ones the build took).
Result<ProcessedModule> unread_output(const BuildEngine& e, const ModuleRecord& rec) {
  if (e.caches->has_cache())
    if (auto hit = e.caches->cache_get(rec.hash, path_text(rec.path))) return from_stored(std::move(*hit));
  ModuleRecord read = rec;
  VORNEL_TRY(bytes, read_module_file(path_text(rec.path), read.stamp));
  if (module_hash(*e.config, rec.path, bytes) != rec.hash)
    return failf("{} changed while the build ran; build again", rec.path.string());
  read.code = std::move(bytes);
  read.unread = false;
  return process_module(*e.config, e.transformer, read);
}

// A remote entry is someone else's word for what a module imports: it is
// taken only when every import it names resolves, confined, the way the
// module's own imports would; otherwise the module is processed here (and
// its entry stored again).
bool remote_imports_resolve(const VornelConfig& cfg, const StoredOutput& entry, const stdfs::path& importer,
                            ResolveMemo* memo) {
  for (const auto& specifier : entry.imports) {
    if (auto found = locate_module(cfg, specifier, importer, nullptr, memo); !found) {
      log::warn(kTarget, "Remote cache entry for {} is not used: its import \"{}\" does not resolve in this project ({})",
                importer.string(), specifier, found.error().message());
      return false;
    }
  }
  return true;
}

// A file the previous build recorded whose stamp moved while what its
// resolutions looked at did not (vouch_for_files): read again, and its
// output taken from the memo or the local cache or made, before the walk.
// While its imports are the recorded ones they lead where they led then, and
// the walk may still be made in bulk (walk_recorded), redoing it alone.
struct MovedFile {
  const TrustedFile* was = nullptr;
  ModuleSource source;                    // what registration takes: the bytes, their stamp and hash
  std::optional<ModuleId> registered;     // an entry, registered (and read) before
  std::optional<ProcessedModule> output;  // none: the memo holds it
  bool built = false;                     // made here rather than taken from the cache
};

// The moved files read and their outputs taken (side by side); false when
// one of them cannot be redone alone: it is gone or unreadable, its hash
// stands for more than its bytes (a glob's matches, say), its output fails,
// or it now imports other specifiers. The walk then goes as usual.
bool redo_moved(const BuildEngine& e, std::span<MovedFile> moved) {
  std::vector<char> fits(moved.size(), 0);
  auto redo = [&](std::size_t i) {
    MovedFile& m = moved[i];
    ModuleRecord rec;
    rec.path = stdfs::path(m.was->path);
    rec.kind = module_kind_of_path(rec.path);
    if (auto known = e.module_ids.find(module_path_key(rec.path)); known != e.module_ids.end()) {
      auto it = e.modules.find(known->second);
      if (it == e.modules.end() || it->second.unread) return;
      m.registered = known->second;
      rec.code = it->second.code;
      rec.hash = it->second.hash;
      if (!hash_is_content_alone(rec.path, rec.code)) return;
    } else {
      auto bytes = read_module_file(m.was->path, m.source.stamp);
      if (!bytes || !hash_is_content_alone(rec.path, *bytes)) return;
      rec.hash = module_hash(*e.config, rec.path, *bytes);
      rec.code = std::move(*bytes);
    }
    const std::vector<std::string>* imports = nullptr;
    if (auto held = e.transform_memo.find(output_key(rec)); held != e.transform_memo.end()) {
      imports = &held->second.imports;
    } else if (auto hit = e.caches->cache_get(rec.hash, path_text(rec.path))) {
      m.output = from_stored(std::move(*hit));
    } else {
      auto made = process_module(*e.config, e.transformer, rec);
      if (!made) return;
      m.output = std::move(*made);
      m.built = true;
    }
    if (m.output) imports = &m.output->imports;
    if (*imports != m.was->imports) return;
    if (!m.registered) m.source = ModuleSource{std::move(rec.code), m.source.stamp, nullptr, rec.hash};
    fits[i] = 1;
  };
  if (e.parallel && moved.size() > 1)
    tbb::parallel_for(std::size_t(0), moved.size(), redo);
  else
    for (std::size_t i = 0; i < moved.size(); ++i) redo(i);
  return std::all_of(fits.begin(), fits.end(), [](char f) { return f != 0; });
}

// The moved file at a path, if any (there are few).
template <class File>
File* moved_at(std::span<File> moved, std::string_view path) {
  for (File& m : moved)
    if (m.was->path == path) return &m;
  return nullptr;
}

// Whether the walk can only find what the previous build recorded: the
// engine's first build, nothing in its memo (unless files were redone: the
// walk asks the memo for read files alone), every entry taken unread under
// the id it had then with its resolutions standing, or redone, and every
// target that a standing resolution names a file that stands too, or one
// redone. The walk then follows recorded targets alone: it resolves nothing
// and reads no file but the redone ones. `prepared_moved` gives the redone
// file at each recorded target (empty when none are).
bool walk_may_be_recorded(const BuildEngine& e, const std::vector<ModuleId>& registered,
                          const std::vector<PreparedPath>& prepared,
                          const std::vector<const TrustedFile*>& prepared_trusted, std::span<const MovedFile> moved,
                          const std::vector<const MovedFile*>& prepared_moved) {
  if (!e.previous || e.builds_started != 1 || (moved.empty() && (e.settled.empty() || !e.transform_memo.empty())))
    return false;
  const ModuleGraph& prev = *e.previous;
  if (prepared.size() != prev.targets.size() || prepared_trusted.size() != prepared.size() || prev.entries != registered)
    return false;
  if (!moved.empty() && prepared_moved.size() != prepared.size()) return false;
  for (ModuleId id : registered) {
    auto it = e.modules.find(id);
    if (it == e.modules.end()) return false;
    const ModuleRecord& rec = it->second;
    if (rec.unread ? !e.settled.contains(rec.trusted) : !moved_at(moved, rec.path.native())) return false;
  }
  auto target_stands = [&](std::uint32_t k) {
    return k < prepared.size() && ((prepared_trusted[k] && e.settled.contains(prepared_trusted[k])) ||
                                   (!prepared_moved.empty() && prepared_moved[k]));
  };
  for (const MovedFile& m : moved)
    if (!std::all_of(m.was->targets.begin(), m.was->targets.end(), target_stands)) return false;
  std::atomic<bool> stands{true};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, prev.trusted.size(), 256), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t i = range.begin(); i != range.end() && stands.load(std::memory_order_relaxed); ++i) {
      const TrustedFile& t = prev.trusted[i];
      if (!e.settled.contains(&t)) continue;
      for (std::uint32_t k : t.targets)
        if (!target_stands(k)) {
          stands.store(false, std::memory_order_relaxed);
          break;
        }
    }
  });
  return stands.load();
}

// What the walk made in bulk leaves besides the engine's tables.
struct RecordedWalk {
  std::uint64_t visited = 0;
  std::vector<std::pair<ModuleId, MovedFile*>> redone;  // the moved files reached, in the walk's order
  std::optional<std::string> digest;  // the walk's digest (see walk_digest)
  bool graph_as_before = false;       // modules and entries those of the previous graph
};

// The walk of walk_may_be_recorded, leaving the engine as the walk would: the
// same registrations in the same order (so the same ids), graph nodes,
// edges, resolved imports and resolutions. The order of the visits is worked
// out first, registering each target where the walk would; the rest is made
// on worker threads from the recorded files. `edges` receives the reverse
// sides (imported, importer) in the walk's order.
Result<RecordedWalk> walk_recorded(BuildEngine& e, const std::vector<ModuleId>& registered,
                                   std::vector<PreparedPath>& prepared,
                                   const std::vector<const TrustedFile*>& prepared_trusted, std::span<MovedFile> moved,
                                   const std::vector<const MovedFile*>& prepared_moved,
                                   std::vector<std::pair<ModuleId, ModuleId>>& edges) {
  const ModuleGraph& prev = *e.previous;
  RecordedWalk walk;
  constexpr ModuleId kUnknown = ~ModuleId(0);
  std::vector<ModuleId> target_ids(prepared.size(), kUnknown);
  std::vector<const ModuleRecord*> order;  // in the walk's order
  std::vector<const TrustedFile*> files;   // what each was recorded as
  order.reserve(prev.modules.size());
  files.reserve(prev.modules.size());
  std::vector<ModuleId> work(registered.rbegin(), registered.rend());
  std::vector<char> visited;
  while (!work.empty()) {
    const ModuleId id = work.back();
    work.pop_back();
    if (id >= visited.size()) visited.resize(std::max<std::size_t>(id + 1, 2 * visited.size()), 0);
    if (visited[id]) continue;
    visited[id] = 1;
    auto rit = e.modules.find(id);
    if (rit == e.modules.end()) continue;
    const ModuleRecord& rec = rit->second;
    order.push_back(&rec);
    if (rec.unread) {
      files.push_back(rec.trusted);
    } else {
      // A moved file (walk_may_be_recorded): its record is the one read again.
      MovedFile* m = moved_at(moved, rec.path.native());
      if (!m) return failf("{} was read but not redone", rec.path.string());
      files.push_back(m->was);
      walk.redone.emplace_back(id, m);
    }
    const TrustedFile& t = *files.back();
    for (std::uint32_t k : t.targets) {
      ModuleId& to = target_ids[k];
      if (to == kUnknown) {
        PreparedPath& target = prepared[k];
        if (auto known = e.module_ids.find(target.key); known != e.module_ids.end()) {
          to = known->second;
        } else if (prepared_trusted[k] && e.settled.contains(prepared_trusted[k])) {
          VORNEL_TRY(made, register_prepared_module(e, target, ModuleSource{{}, std::nullopt, prepared_trusted[k], std::nullopt}));
          to = made;
        } else {
          // The moved file's own entry in `moved`, whose bytes registration takes.
          MovedFile* m = moved_at(moved, prepared_moved.at(k)->was->path);
          if (!m) return failf("{} was not redone", target.path.string());
          VORNEL_TRY(made, register_prepared_module(e, target, std::move(m->source)));
          to = made;
        }
      }
      work.push_back(to);
    }
  }
  // Records are only added above: the pointers stay valid.
  const std::size_t n = order.size();
  std::vector<GraphModule> nodes(n);
  std::vector<ResolvedImports> resolved(n);
  std::vector<std::pair<ModuleId, hash::Digest>> parts(n);
  std::atomic<bool> differs{false};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 32), [&](const tbb::blocked_range<std::size_t>& range) {
    std::string scratch;
    std::vector<ModuleId> to;
    for (std::size_t k = range.begin(); k != range.end(); ++k) {
      const ModuleRecord& rec = *order[k];
      const TrustedFile& t = *files[k];
      to.clear();
      for (std::uint32_t i : t.targets) to.push_back(target_ids[i]);
      GraphModule& node = nodes[k];
      node = GraphModule{rec.id, rec.path.native(), std::string(module_kind_name(rec.kind)), rec.hash, {}, {}};
      node.dependencies.reserve(to.size());
      e.graph.add_dependencies(node, to);
      ResolvedImports& r = resolved[k];
      r.reserve(to.size());
      for (std::size_t i = 0; i < to.size(); ++i) r.emplace_back(t.imports[i], to[i]);
      parts[k] = {rec.id, walk_part(rec, &r, scratch)};
      auto was = prev.modules.find(rec.id);
      if (was == prev.modules.end() || !(was->second == node)) differs.store(true, std::memory_order_relaxed);
    }
  });
  // Each table is filled in the walk's order, side by side.
  tbb::parallel_invoke(
      [&] {
        for (std::size_t k = 0; k < n; ++k) e.graph.modules.insert_or_assign(order[k]->id, std::move(nodes[k]));
      },
      [&] {
        for (std::size_t k = 0; k < n; ++k) e.resolved_imports.insert_or_assign(order[k]->id, std::move(resolved[k]));
      },
      [&] {
        for (std::size_t k = 0; k < n; ++k) {
          if (order[k]->unread) {
            e.resolutions.insert_or_assign(order[k]->id, BuildEngine::Resolutions{{}, {}, files[k]});
            continue;
          }
          // A redone file's resolutions as a read file's: what they located and looked at.
          BuildEngine::Resolutions res;
          res.targets.reserve(files[k]->targets.size());
          for (std::uint32_t i : files[k]->targets) res.targets.push_back(prev.targets[i]);
          res.probes.reserve(files[k]->probes.size());
          for (std::uint32_t p : files[k]->probes) res.probes.push_back(prev.probes[p]);
          e.resolutions.insert_or_assign(order[k]->id, std::move(res));
        }
      },
      [&] {
        for (std::size_t k = 0; k < n; ++k)
          for (std::uint32_t i : files[k]->targets) {
            e.graph_store->add_dependency(order[k]->id, target_ids[i]);
            edges.emplace_back(target_ids[i], order[k]->id);
          }
      });
  walk.visited = n;
  walk.graph_as_before = !differs.load() && e.graph.modules.size() == prev.modules.size() && e.graph.entries == prev.entries;
  // The digest covers every registered module, each visited here.
  if (e.modules.size() == n) {
    std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<hash::Digest> digests;
    digests.reserve(n);
    for (const auto& [id, d] : parts) digests.push_back(d);
    walk.digest = walk_digest_of(e, digests);
  } else {
    walk.digest = walk_digest(e);
  }
  if (walk.redone.empty()) log::debug(kTarget, "Walk as recorded: {} modules, none read or resolved", n);
  else log::debug(kTarget, "Walk as recorded: {} modules, {} read again, none resolved", n, walk.redone.size());
  return walk;
}

}  // namespace

const ProcessedModule* BuildEngine::output_of(const ModuleRecord& record) const {
  const OutputKey key = output_key(record);
  auto it = transform_memo.find(key);
  if (it != transform_memo.end()) return &it->second;
  if (!record.unread) return nullptr;
  auto out = unread_output(*this, record);
  if (!out) {
    log::error(kTarget, "{}", out.error().chain());
    return nullptr;
  }
  return &transform_memo.insert_or_assign(key, std::move(*out)).first->second;
}

Status load_outputs(BuildEngine& e, std::span<const ModuleId> ids) {
  std::vector<const ModuleRecord*> wanted;
  auto want = [&](const ModuleRecord& rec) {
    if (rec.unread && !e.transform_memo.contains(output_key(rec))) wanted.push_back(&rec);
  };
  if (ids.empty()) {
    for (const auto& [id, rec] : e.modules) want(rec);
  } else {
    for (ModuleId id : ids)
      if (auto it = e.modules.find(id); it != e.modules.end()) want(it->second);
  }
  if (wanted.empty()) return {};
  std::vector<std::optional<Result<ProcessedModule>>> got(wanted.size());
  tbb::parallel_for(std::size_t(0), wanted.size(), [&](std::size_t i) { got[i].emplace(unread_output(e, *wanted[i])); });
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (!*got[i]) return fail(std::move(*got[i]).error());
    e.transform_memo.insert_or_assign(output_key(*wanted[i]), std::move(**got[i]));
  }
  return {};
}

BuildEngine engine_new(std::shared_ptr<const VornelConfig> config, EngineParts parts) {
  BuildEngine e;
  e.config = std::move(config);
  const VornelConfig& cfg = *e.config;
  if (cfg.cache.enabled) {
    std::error_code ec;
    stdfs::create_directories(cache::cache_dir_of(cfg), ec);  // later writes report their own failures
  }
  e.caches = parts.caches ? std::move(parts.caches) : program_caches(cfg);
  if (cfg.cache.enabled) {
    e.graph_path = module_graph_file(cfg);
    if (auto previous = previous_graph(cfg, e.graph_path, e.graph_file_state, parts.before_tasks)) {
      auto& loaded = *previous;
      if (loaded) {
        log::info(kTarget, "Loaded previous module graph: {} modules", loaded->modules.size());
        e.previous = std::move(*loaded);
      } else {
        log::warn(kTarget, "Failed to load previous module graph: {}", loaded.error().chain());
      }
    }
  }
  e.graph_store = std::make_unique<NativeGraph>();
  e.project_files = std::make_shared<transform::ProjectFiles>(cfg.root);
  e.transformer = std::move(parts.transformer);
  if (!e.transformer) {
    // The program's pipeline, with this engine's configuration.
    e.transformer = [config = e.config, project = e.project_files](std::string_view source, ModuleKind kind,
                                                                  std::string_view path, bool production) {
      return transform::transform_module(source, kind, path, production, *config, project.get());
    };
  }
  e.parallel = parts.parallel;
  e.incremental = e.previous.has_value();
  return e;
}

stdfs::path module_graph_file(const VornelConfig& cfg) {
  const stdfs::path dir = cache::cache_dir_of(cfg);
  auto real = [](const stdfs::path& p) {
    std::error_code ec;
    stdfs::path c = stdfs::weakly_canonical(stdfs::absolute(p, ec), ec);
    return ec ? stdfs::absolute(p).lexically_normal() : c;
  };
  const stdfs::path root = real(cfg.root.empty() ? stdfs::path(".") : cfg.root);
  if (fs::is_within(real(dir), root)) return dir / kSharedGraphName;
  return dir / fmt::format("module_graph-{}.bin", hash::short_hash(root.native()));
}

void wait_for_build_writes(BuildEngine& engine) {
  engine.cache_writes.reset();
  wait_for_graph_write(engine);
  wait_for_ahead_dropped(engine);
  if (engine.caches && engine.caches->has_cache() && engine.caches->has_remote()) engine.caches->remote_wait();
}

namespace {

ProcessedModule script_only(std::string code) {
  ProcessedModule pm;
  pm.imports = scan_script_imports(code);
  pm.code = std::move(code);
  return pm;
}

// The module an import with a load query gets, when the query decides it
// (nothing: the file goes its usual way).
std::optional<Result<ProcessedModule>> load_form(const VornelConfig& cfg, const Transformer& transformer,
                                                 const ModuleRecord& record, LoadQuery query) {
  auto code = load_query_code(cfg, transformer, without_load_query(path_text(record.path)), record.code, query);
  if (!code) return std::nullopt;
  if (!*code) return fail(std::move(*code).error());
  return script_only(std::move(**code));
}

}  // namespace

Result<ProcessedModule> process_module(const VornelConfig& cfg, const Transformer& transformer,
                                       const ModuleRecord& record) {
  if (!transformer) return failf("No transform pipeline for {}", record.path.string());
  // The module's glob patterns that match nothing were named when its text was hashed.
  transform::QuietGlobScope quiet_globs;
  if (auto query = load_query_of_path(record.path.native()); query != LoadQuery::none && query != LoadQuery::url) {
    if (auto made = load_form(cfg, transformer, record, query)) return std::move(*made);
  }
  // Assets and WebAssembly are bytes, not text: they reach their branch unchanged.
  bool binary = record.kind == ModuleKind::asset || record.kind == ModuleKind::wasm;
  std::string text = binary ? record.code : utf8::decode_lossy(record.code);
  // The URL of a stylesheet is that of the stylesheet as the build writes it.
  if (record.kind == ModuleKind::asset && load_query_of_path(record.path.native()) == LoadQuery::url) {
    std::string file(without_load_query(path_text(record.path)));
    if (module_kind_of_path(stdfs::path(file)) == ModuleKind::css) {
      VORNEL_TRY(css, transformer(utf8::decode_lossy(record.code), ModuleKind::css, file,
                                  cfg.mode == Mode::Production));
      text = std::move(css.code);
    }
  }
  VORNEL_TRY(out, transformer(text, record.kind, path_text(record.path), cfg.mode == Mode::Production));
  ProcessedModule pm;
  const bool script = !out.is_css && script_output(record.kind);
  const bool commonjs_script = script && is_commonjs(out.code);
  // The shims rewrite the code after its imports are taken.
  const bool shimmed = !out.is_css && (i18n_active(cfg.i18n) || encrypt_active(cfg.encrypt));
  // An ES module's imports are the specifiers the parse below finds (the
  // places where its code names modules, in source order); those of a
  // CommonJS module, of code that does not parse and of code that starts a
  // worker (the scan takes `new Worker(new URL(…).href)` for a worker, the
  // parse for a file URL) come from the scan.
  const bool imports_from_places =
      script && !commonjs_script && !shimmed && out.code.find("Worker") == std::string::npos;
  if (out.is_css) pm.imports = scan_style_imports(out.code);
  else if (script && !imports_from_places) pm.imports = scan_script_imports(out.code);
  // A CommonJS module imports what it requires.
  if (commonjs_script) {
    for (auto& r : find_require_calls(out.code))
      if (std::find(pm.imports.begin(), pm.imports.end(), r) == pm.imports.end()) pm.imports.push_back(std::move(r));
  }
  pm.asset_files = std::move(out.asset_files);
  pm.code = std::move(out.code);
  if (!out.is_css) {
    pm.code = apply_i18n_shim(std::move(pm.code), cfg.i18n);
    pm.code = apply_encrypt_shim(std::move(pm.code), cfg.encrypt);
  }
  // Where the final code names modules, for emission (which would otherwise parse it again).
  if (!out.is_css) {
    const bool commonjs = script && !shimmed ? commonjs_script : is_commonjs(pm.code);
    if (auto places = scan_output(pm.code, commonjs)) {
      if (imports_from_places) {
        pm.imports.reserve(places->refs.size());
        for (const SpecifierRef& ref : places->refs) pm.imports.push_back(ref.specifier);
      }
      pm.specifier_refs = std::move(places->refs);
      if (script) pm.links = std::move(places->links);
    } else if (imports_from_places) {
      pm.imports = scan_script_imports(pm.code);
    }
  }
  pm.dynamic_imports = std::move(out.dynamic_imports);
  pm.map = std::move(out.map);
  pm.css_modules = std::move(out.css_modules);
  pm.extracted = std::move(out.extracted);
  // The files and sheets the module's own styles name are its imports too:
  // emission publishes them and points the styles at them.
  if (script && pm.extracted)
    for (auto& s : extracted_style_imports(*pm.extracted))
      if (std::find(pm.imports.begin(), pm.imports.end(), s) == pm.imports.end()) pm.imports.push_back(std::move(s));
  pm.is_css = out.is_css;
  pm.is_worker = out.is_worker;
  fit(pm.code);
  if (pm.map) fit(*pm.map);
  return pm;
}

std::optional<ProcessedModule> lookup_transform_memo(BuildEngine& e, std::uint64_t content_hash,
                                                     const stdfs::path& path) {
  if (auto it = e.transform_memo.find(output_key(content_hash, path)); it != e.transform_memo.end()) return it->second;
  if (e.caches->has_cache())
    if (auto hit = e.caches->cache_get(content_hash, path_text(path))) return from_stored(std::move(*hit));
  return std::nullopt;
}

unsigned __int128 duration_millis(std::chrono::nanoseconds elapsed) {
  auto ns = elapsed.count();
  if (ns < 0) return 0;
  auto secs = static_cast<unsigned __int128>(ns / 1000000000);
  auto sub = static_cast<unsigned __int128>(ns % 1000000000);
  return secs * 1000 + sub / 1000000;
}

Result<BuildResult> build_modules(BuildEngine& e) {
  const auto start = std::chrono::steady_clock::now();
  const VornelConfig& cfg = *e.config;
  BuildCaches& caches = *e.caches;
  const bool has_cache = caches.has_cache();
  const bool has_remote = has_cache && caches.has_remote();

  e.cache_writes.reset();  // the last build's, which read outputs of the memo this one fills
  wait_for_graph_write(e);  // the last build's, which reads the graph this one fills
  wait_for_ahead_dropped(e);  // the last walk's lookahead, which reads what this one resets
  e.build_wall_ns = wall_now_ns();
  e.walk_digest.reset();
  if (e.builds_started++ > 0) refresh_records(e);
  e.resolved_imports.clear();
  e.resolutions.clear();
  e.settled.clear();
  e.resolve_memo = make_resolve_memo();
  ResolveMemo* const memo = e.resolve_memo.get();
  if (e.project_files) e.project_files->forget();
  const bool imports_inlined = has_cache && stylesheet_imports_inlined(cfg, e.project_files.get());
  if (e.previous) {
    // The walk likely reaches what the previous build reached: room for it at once.
    const std::size_t n = e.previous->modules.size();
    e.modules.reserve(n);
    e.module_ids.reserve(n);
    e.registered_paths.reserve(n);
    e.graph.modules.reserve(n);
    e.graph.adjacency.reserve(n);
    e.resolved_imports.reserve(n);
    e.resolutions.reserve(n);
  }
  std::vector<PreparedPath> prepared;  // by index into the previous build's targets
  std::vector<const TrustedFile*> prepared_trusted;  // the file trusted at each, when known
  std::vector<const TrustedFile*> moved_files;        // recorded files whose stamp alone moved
  if (has_cache) vouch_for_files(e, prepared, prepared_trusted, moved_files);
  else e.trusted.clear();
  if (e.taken_stamps) e.taken_stamps->close();  // when none were given
  caches.begin_build();

  if (encrypt_active(cfg.encrypt)) {
    log::warn("divuduvevi_rovu::encrypt",
              "String encryption only obfuscates the listed values: they are not secret and can be recovered from "
              "the output");
    if (encryption_key_unusable_hex(cfg.encrypt))
      log::warn("divuduvevi_rovu::encrypt",
                "The configured encryption key has 64 characters but no hexadecimal pair; its text is used as the key");
  }

  // 2. Entries.
  for (const auto& entry : cfg.entry) {
    auto located = locate_import(cfg, entry, std::nullopt, nullptr, memo);
    // As for imports, a file of no kind would go out as a script that does not run.
    if (located && load_query_of_path(located->native()) == LoadQuery::none &&
        module_kind_of_path(*located) == ModuleKind::unknown)
      return fail(entry_error(no_loader_error(cfg, *located, std::nullopt), cfg, entry));
    auto r = located ? register_module(e, *located) : Result<ModuleId>(std::unexpected(std::move(located).error()));
    if (!r) return fail(entry_error(std::move(r).error(), cfg, entry));
  }
  std::vector<ModuleId> registered;
  registered.reserve(e.module_ids.size());
  for (const auto& [key, id] : e.module_ids) registered.push_back(id);
  std::sort(registered.begin(), registered.end());
  e.graph.entries = registered;

  // The previous graph's nodes in its order, each with the file trusted at
  // its path (looked up on worker threads), for the steps below.
  std::vector<std::pair<ModuleId, const GraphModule*>> previous_nodes;
  std::vector<const TrustedFile*> previous_trusted;
  if (e.previous) {
    previous_nodes.reserve(e.previous->modules.size());
    for (const auto& [id, node] : e.previous->modules) previous_nodes.emplace_back(id, &node);
    previous_trusted.assign(previous_nodes.size(), nullptr);
    if (!e.trusted.empty())
      tbb::parallel_for(std::size_t(0), previous_nodes.size(), [&](std::size_t k) {
        previous_trusted[k] = trusted_file(e.trusted, previous_nodes[k].second->path);
      });
  }

  // 3. Incremental step.
  std::unordered_set<ModuleId> restored;
  if (e.incremental) {
    const ModuleGraph& prev = *e.previous;
    // Restores the nodes' outputs from the memo, else from the local cache (read
    // on worker threads first; the memo is not written while they read).
    auto restore = [&](const std::vector<const GraphModule*>& nodes) {
      std::vector<std::optional<StoredOutput>> fetched(nodes.size());
      if (e.parallel && has_cache) {
        tbb::parallel_for(std::size_t(0), nodes.size(), [&](std::size_t i) {
          const GraphModule& node = *nodes[i];
          if (!e.transform_memo.contains(output_key(node.hash, stdfs::path(node.path))))
            fetched[i] = caches.cache_get(node.hash, text_of(node.path));
        });
      }
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        const GraphModule& node = *nodes[i];
        const OutputKey key = output_key(node.hash, stdfs::path(node.path));
        if (e.transform_memo.contains(key)) {
          restored.insert(node.id);
        } else if (fetched[i]) {
          e.transform_memo.insert_or_assign(key, from_stored(std::move(*fetched[i])));
          restored.insert(node.id);
        } else if (!(e.parallel && has_cache)) {
          if (auto out = lookup_transform_memo(e, node.hash, stdfs::path(node.path))) {
            e.transform_memo.insert_or_assign(key, std::move(*out));
            restored.insert(node.id);
          }
        }
      }
    };
    auto tree = caches.has_git() ? caches.tree_hash() : std::nullopt;
    if (tree && prev.tree_hash && *tree == *prev.tree_hash) {
      log::info(kTarget, "Git tree hash unchanged — full cache hit");
      std::vector<const GraphModule*> nodes;
      nodes.reserve(prev.modules.size());
      for (std::size_t k = 0; k < previous_nodes.size(); ++k)
        if (!previous_trusted[k]) nodes.push_back(previous_nodes[k].second);
      restore(nodes);
    }
    if (restored.empty()) {
      std::unordered_set<ModuleId> changed;
      for (const auto& [id, rec] : e.modules) {
        auto it = prev.modules.find(id);
        if (it == prev.modules.end()) {
          changed.insert(id);
        } else if (it->second.hash != rec.hash) {
          log::debug(kTarget, "Changed module: {} (hash {} → {})", rec.path.string(), it->second.hash, rec.hash);
          changed.insert(id);
        }
      }
      auto affected = e.graph.affected_modules(changed);
      std::vector<const GraphModule*> nodes;
      for (std::size_t k = 0; k < previous_nodes.size(); ++k)
        if (!previous_trusted[k] && !affected.contains(previous_nodes[k].first)) nodes.push_back(previous_nodes[k].second);
      restore(nodes);
      if (!affected.empty())
        log::info(kTarget, "Incremental: {} changed, {} affected, {} cached", changed.size(), affected.size(),
                  restored.size());
    }
  }

  // 4.-6. The walk. It is strictly sequential; a lookahead on worker threads
  // reads, transforms and locates what the walk is about to reach.
  std::uint64_t built = 0, cached = 0;
  // False once a module's output holds more than its key says (see storable).
  bool outputs_keyed = true;
  std::vector<ModuleId> work(registered.rbegin(), registered.rend());
  std::vector<char> visited;  // by id: ids are dense from 0
  // The reverse sides of the graph's edges as the walk finds them (imported,
  // importer): added in one step once the walk ends, however it ends.
  struct Importers {
    ModuleGraph& graph;
    std::vector<std::pair<ModuleId, ModuleId>> edges;
    void add() {
      graph.add_importers(edges);
      edges.clear();
    }
    ~Importers() { add(); }
  } importers{e.graph, {}};
  if (e.previous) importers.edges.reserve(4 * e.previous->modules.size());
  // Every file the previous build reached unchanged and resolving as it did:
  // the walk can only find the recorded graph again, and is made in bulk.
  // So can it when a few files were written again and still import what
  // they did (with nothing their imports lead to moved): those are redone
  // alone first. Not with a remote store, whose answers the walk awaits.
  std::optional<RecordedWalk> recorded;
  std::vector<MovedFile> moved;
  std::vector<const MovedFile*> prepared_moved;  // by target index, when files are redone
  bool may_be_recorded = false;
  if (has_cache && moved_files.empty()) {
    may_be_recorded = walk_may_be_recorded(e, registered, prepared, prepared_trusted, {}, {});
  } else if (has_cache && !has_remote && moved_files.size() <= kRedoneInWalk &&
             prepared_trusted.size() == prepared.size()) {
    moved.resize(moved_files.size());
    for (std::size_t i = 0; i < moved.size(); ++i) moved[i].was = moved_files[i];
    prepared_moved.assign(prepared.size(), nullptr);
    for (std::size_t k = 0; k < prepared.size(); ++k)
      if (!prepared_trusted[k] || !e.settled.contains(prepared_trusted[k]))
        prepared_moved[k] = moved_at(std::span<const MovedFile>(moved), e.previous->targets[k]);
    may_be_recorded = walk_may_be_recorded(e, registered, prepared, prepared_trusted, moved, prepared_moved) &&
                      redo_moved(e, moved);
  }
  if (!may_be_recorded) moved.clear();
  std::unique_ptr<CacheWrites, CacheWritesEnd> writes_made(new CacheWrites(caches, e.parallel));
  CacheWrites& writes = *writes_made;
  if (may_be_recorded) {
    VORNEL_TRY(walk, walk_recorded(e, registered, prepared, prepared_trusted, moved, prepared_moved, importers.edges));
    recorded = std::move(walk);
    cached = recorded->visited;
    work.clear();
    // The redone files' outputs, as the walk would have taken or made them.
    for (auto& [id, m] : recorded->redone) {
      const ModuleRecord& rec = e.modules.at(id);
      if (!m->output) continue;  // the memo holds it
      if (!m->built) {
        e.transform_memo.insert_or_assign(output_key(rec), std::move(*m->output));
        continue;
      }
      --cached;
      ++built;
      const bool store = storable(rec, *m->output, imports_inlined);
      if (!store) outputs_keyed = false;
      auto kept = e.transform_memo.insert_or_assign(output_key(rec), std::move(*m->output)).first;
      if (store) writes.put_kept(rec.hash, path_text(rec.path), &kept->second);
    }
  }
  std::unique_ptr<Lookahead> ahead;
  if (e.parallel && !recorded) {
    KnownOutputs known;
    known.reserve(e.transform_memo.size());
    for (const auto& [key, out] : e.transform_memo) known.emplace(key, &out);
    ahead = std::make_unique<Lookahead>(cfg, e.transformer, caches, std::move(known), e.trusted, e.settled, memo);
    for (ModuleId id : work)
      if (auto it = e.modules.find(id); it != e.modules.end()) ahead->seed(it->second);
    // What the previous build reached is likely reached again: all of it at once.
    // Files whose resolutions stand have nothing to do ahead.
    if (e.previous) {
      std::vector<stdfs::path> paths;
      paths.reserve(e.previous->modules.size());
      for (std::size_t k = 0; k < previous_nodes.size(); ++k)
        if (const TrustedFile* t = previous_trusted[k]; !t || !e.settled.contains(t))
          paths.push_back(previous_nodes[k].second->path);
      ahead->discover_all(std::move(paths));
    }
  }

  // The module at a located path, registered on first sight.
  // The same for a path not registered under its key yet.
  // A trusted file is taken unread whoever looked at it first.
  auto source_of = [&](const stdfs::path& to) -> std::optional<ModuleSource> {
    if (const TrustedFile* t = trusted_file(e.trusted, to)) return ModuleSource{{}, std::nullopt, t, std::nullopt};
    if (ahead) return ahead->take_source(to);
    return std::nullopt;
  };
  auto admitted = [&](ModuleId id) {
    if (ahead)
      if (auto it = e.modules.find(id); it != e.modules.end()) {
        const ModuleRecord& rec = it->second;
        if (!rec.unread || !e.settled.contains(rec.trusted)) ahead->seed(rec);
      }
    return id;
  };
  auto admit_new = [&](std::string key, stdfs::path to) -> Result<ModuleId> {
    auto source = source_of(to);
    VORNEL_TRY(id, register_new_module(e, std::move(key), std::move(to), std::move(source)));
    return admitted(id);
  };
  auto admit_prepared = [&](PreparedPath& to, const TrustedFile* trusted) -> Result<ModuleId> {
    auto source = trusted ? std::optional<ModuleSource>(ModuleSource{{}, std::nullopt, trusted, std::nullopt})
                          : source_of(to.path);
    VORNEL_TRY(id, register_prepared_module(e, to, std::move(source)));
    return admitted(id);
  };
  auto admit = [&](stdfs::path to) -> Result<ModuleId> {
    std::string key = module_path_key(to);
    if (auto known = e.module_ids.find(key); known != e.module_ids.end()) return known->second;
    return admit_new(std::move(key), std::move(to));
  };
  // Resolution as resolve_module does it, with what the lookahead found; what
  // it located and looked at goes to `res`.
  auto resolve = [&](std::string_view specifier, const ModuleRecord& importer,
                     BuildEngine::Resolutions& res) -> Result<ModuleId> {
    std::optional<stdfs::path> to;
    if (ahead) to = ahead->located(importer.path, specifier, &res.probes);
    // A stylesheet's @import "file.css" names the file next to it first, as
    // CSS does, and else a package path ("bootstrap/dist/css/bootstrap.css").
    if (!to && importer.kind == ModuleKind::css && !specifier.starts_with("./") && !specifier.starts_with("../") &&
        !specifier.starts_with("/") && !specifier.empty())
      if (auto near = locate_import(cfg, "./" + std::string(specifier), importer.path, &res.probes)) to = std::move(*near);
    if (!to) {
      VORNEL_TRY(found, locate_import(cfg, specifier, importer.path, &res.probes, memo));
      to = std::move(found);
    }
    // A file of no kind would go out as a script that does not run.
    if (load_query_of_path(to->native()) == LoadQuery::none && module_kind_of_path(*to) == ModuleKind::unknown)
      return fail(no_loader_error(cfg, *to, importer.path));
    res.targets.push_back(to->native());
    return admit(std::move(*to));
  };
  // The targets of an unread module whose resolutions stand; each recorded
  // target is looked up once.
  constexpr ModuleId kUnknown = ~ModuleId(0);
  std::vector<ModuleId> settled_ids(prepared.size(), kUnknown);
  // The modules a node imports, added to it at once (also when following
  // its imports fails part way).
  struct NodeDependencies {
    ModuleGraph& graph;
    GraphModule& node;
    std::vector<ModuleId> to;
    ~NodeDependencies() { graph.add_dependencies(node, to); }
  };
  auto follow_settled = [&](const ModuleRecord& rec, GraphModule& node, const TrustedFile& t) -> Status {
    std::vector<std::pair<std::string, ModuleId>> targets;
    targets.reserve(t.imports.size());
    NodeDependencies deps{e.graph, node, {}};
    deps.to.reserve(t.imports.size());
    for (std::size_t i = 0; i < t.imports.size(); ++i) {
      ModuleId& to = settled_ids[t.targets[i]];
      if (to == kUnknown) {
        // Made ready while the files were vouched for; each index is taken once.
        PreparedPath& target = prepared[t.targets[i]];
        auto known = e.module_ids.find(target.key);
        auto found = known != e.module_ids.end() ? Result<ModuleId>(known->second)
                                                 : admit_prepared(target, prepared_trusted[t.targets[i]]);
        if (!found) return fail(import_error(std::move(found).error(), cfg, t.imports[i], rec.path,
                                             read_module_file(path_text(rec.path)).value_or(std::string())));
        to = *found;
      }
      e.graph_store->add_dependency(rec.id, to);
      deps.to.push_back(to);
      importers.edges.emplace_back(to, rec.id);
      work.push_back(to);
      targets.emplace_back(t.imports[i], to);
    }
    e.resolved_imports.insert_or_assign(rec.id, std::move(targets));
    e.resolutions.insert_or_assign(rec.id, BuildEngine::Resolutions{{}, {}, &t});
    return {};
  };
  auto follow = [&](const ModuleRecord& rec, GraphModule& node, const std::vector<std::string>& imports) -> Status {
    std::vector<std::pair<std::string, ModuleId>> targets;
    targets.reserve(imports.size());
    BuildEngine::Resolutions res;
    res.targets.reserve(imports.size());
    NodeDependencies deps{e.graph, node, {}};
    deps.to.reserve(imports.size());
    for (const auto& specifier : imports) {
      auto resolved = resolve(specifier, rec, res);
      if (!resolved) {
        // An unread module's text is read for the message only.
        std::string code = rec.unread ? read_module_file(path_text(rec.path)).value_or(std::string()) : rec.code;
        return fail(import_error(std::move(resolved).error(), cfg, specifier, rec.path, code));
      }
      ModuleId to = *resolved;
      e.graph_store->add_dependency(rec.id, to);
      deps.to.push_back(to);
      importers.edges.emplace_back(to, rec.id);
      work.push_back(to);
      targets.emplace_back(specifier, to);
    }
    e.resolved_imports.insert_or_assign(rec.id, std::move(targets));
    e.resolutions.insert_or_assign(rec.id, std::move(res));
    return {};
  };

  while (!work.empty()) {
    ModuleId id = work.back();
    work.pop_back();
    if (id >= visited.size()) visited.resize(std::max<std::size_t>(id + 1, 2 * visited.size()), 0);
    if (visited[id]) continue;
    visited[id] = 1;
    auto rit = e.modules.find(id);
    if (rit == e.modules.end()) continue;
    if (rit->second.unread && !rit->second.trusted) {
      // Taken unread without an entry to stand for it (not expected): read it.
      ModuleRecord& read = rit->second;
      VORNEL_TRY(bytes, read_module_file(path_text(read.path), read.stamp));
      read.hash = module_hash(cfg, read.path, bytes);
      read.code = std::move(bytes);
      read.unread = false;
    }
    // Records and memo entries are only added during the walk: references stay valid.
    const ModuleRecord& rec = rit->second;
    GraphModule& node =
        e.graph.modules
            .insert_or_assign(id, GraphModule{id, rec.path.native(), std::string(module_kind_name(rec.kind)), rec.hash, {}, {}})
            .first->second;
    // In an engine's first build the memo holds only what this walk processed
    // and what was restored, neither of which a module taken unread can be.
    const bool memo_holds = !e.transform_memo.empty() && !(rec.unread && e.builds_started == 1);
    const OutputKey key = memo_holds || !rec.unread ? output_key(rec) : OutputKey{};

    if (auto m = memo_holds ? e.transform_memo.find(key) : e.transform_memo.end(); m != e.transform_memo.end()) {
      // Restored from the previous build, or already processed in this engine.
      ++cached;
      VORNEL_CHECK(follow(rec, node, m->second.imports));
      continue;
    }
    if (rec.unread) {
      // Unchanged since the previous build: its imports as recorded there
      // (and where they led, while that stands); its output is loaded when
      // emission asks for it.
      ++cached;
      const TrustedFile* t = rec.trusted;
      if (e.settled.contains(t)) VORNEL_CHECK(follow_settled(rec, node, *t));
      else VORNEL_CHECK(follow(rec, node, t->imports));
      continue;
    }
    const std::string ptext = path_text(rec.path);
    bool remote_pending = false;
    if (has_cache) {
      bool missed_ahead = false;
      std::optional<StoredOutput> hit = ahead ? ahead->cached(rec, &missed_ahead) : std::nullopt;
      if (!hit && !missed_ahead) hit = caches.cache_get(rec.hash, ptext);
      if (hit) {
        ++cached;
        auto [it, _] = e.transform_memo.insert_or_assign(key, from_stored(std::move(*hit)));
        VORNEL_CHECK(follow(rec, node, it->second.imports));
        continue;
      }
      if (has_remote && remote_kind(rec.kind)) {
        // With a lookahead the walk does not wait for an answer still on its
        // way: the output made here is what a hit under the same key holds,
        // and it is stored only if the answer turns out otherwise.
        auto answer = ahead ? caches.remote_answer(rec.hash, ptext)
                            : std::optional<std::optional<StoredOutput>>(caches.remote_fetch(rec.hash, ptext));
        if (!answer) remote_pending = true;
        std::optional<StoredOutput> hit = answer ? std::move(*answer) : std::nullopt;
        if (hit && !remote_imports_resolve(cfg, *hit, rec.path, memo)) hit.reset();
        if (hit) {
          ++cached;
          log::debug(kTarget, "Remote cache hit: {}", rec.path.string());
          caches.cache_put(rec.hash, ptext, *hit);
          auto [it, _] = e.transform_memo.insert_or_assign(key, from_stored(std::move(*hit)));
          VORNEL_CHECK(follow(rec, node, it->second.imports));
          continue;
        }
      }
    }
    ++built;
    VORNEL_TRY(out, ahead ? ahead->output(rec) : process_module(cfg, e.transformer, rec));
    const bool store = has_cache && storable(rec, out, imports_inlined);
    if (!storable(rec, out, imports_inlined)) outputs_keyed = false;
    if (store && has_remote) {
      StoredOutput stored = to_stored(out);
      if (remote_storable(stored)) {
        if (remote_pending) caches.remote_store_unless_hit(rec.hash, ptext, stored);
        else caches.remote_store(rec.hash, ptext, stored);
      }
      writes.put(rec.hash, ptext, std::move(stored));
    }
    // The output goes into the memo before its imports are followed; an
    // import that fails takes it out again (the cache keeps it).
    auto kept = e.transform_memo.insert_or_assign(key, std::move(out)).first;
    if (store && !has_remote) writes.put_kept(rec.hash, ptext, &kept->second);
    if (auto followed = follow(rec, node, kept->second.imports); !followed) {
      writes.wait();
      e.transform_memo.erase(kept);
      return std::unexpected(std::move(followed).error());
    }
  }
  // The lookahead's many small blocks are freed beside what follows (it
  // finishes its own tasks first): beside the rest of the build, or (when the
  // build's writes outlive it) beside emission too. With a remote store it
  // goes now, before the remote's transfers are awaited.
  importers.add();
  std::future<void> ahead_dropped;
  if (ahead && has_remote) ahead.reset();
  if (ahead) {
    try {
      ahead_dropped = std::async(std::launch::async, [dropped = std::move(ahead)]() mutable { dropped.reset(); });
    } catch (const std::system_error&) {
      // No thread to be had: the lambda that held it is gone, and it with it.
    }
  }
  if (e.uploads_outlive_build) e.ahead_dropped = std::move(ahead_dropped);
  // The cache files are written on while the remote's look-ups end and the
  // graph is worked out and saved below (a graph that names an output the
  // cache does not have yet only makes the next build process that module).
  if (has_remote) {
    if (e.uploads_outlive_build) caches.remote_wait_lookups();
    else caches.remote_wait();
    // Made here while the answer was on its way: the same output is a hit
    // after all; another one was not used (and is replaced), as one the walk
    // had waited for and turned down.
    auto late = caches.remote_late_answers();
    const std::uint64_t same = std::min<std::uint64_t>(late.same, built);
    built -= same;
    cached += same;
    for (const auto& other : late.others)
      if (!other.path.empty() && remote_imports_resolve(cfg, other.entry, stdfs::path(other.path), memo))
        log::debug(kTarget, "Remote cache entry for {} is not used: it differs from the output made here", other.path);
  }

  // 7. Persist the graph.
  if (cfg.cache.enabled) {
    e.graph.built_at = unix_now();
    if (caches.has_git()) e.graph.tree_hash = caches.tree_hash();
    e.graph.trust_stage = has_cache ? caches.stage() : std::nullopt;
    e.graph.trusted.clear();
    e.graph.targets.clear();
    e.graph.probes.clear();
    e.graph.resolve_settings = resolve_settings_hash(cfg);
    std::vector<char> kept;
    std::vector<AddedTrust> added;
    const bool as_recorded = has_cache && trust_as_recorded(e, imports_inlined, moved_files, kept, added);
    const bool graph_as_before = recorded && recorded->graph_as_before && e.graph.adjacency == e.previous->adjacency;
    if (graph_file_stands(e, as_recorded, kept, added, graph_as_before)) {
      log::debug(kTarget, "Module graph unchanged: {} kept", graph_file(e).string());
    } else if (e.graph.trust_stage && as_recorded) {
      // The entries kept and their tables, as recorded (a table item only a
      // dropped entry named stays until the entries are worked out anew),
      // written from the previous graph as they stand; then the added
      // entries, whose items follow the tables'.
      const ModuleGraph& prev = *e.previous;
      struct Trust {
        std::vector<const TrustedFile*> files;
        std::vector<TrustedFile> added;
        std::vector<std::string> targets;
        Probes probes;
      };
      auto trust = std::make_shared<Trust>();
      trust->files.reserve(prev.trusted.size() + added.size());
      for (std::size_t i = 0; i < prev.trusted.size(); ++i)
        if (kept[i]) trust->files.push_back(&prev.trusted[i]);
      Table<std::string> targets(trust->targets, nullptr, prev.targets.size());
      Table<Probe> probes(trust->probes, nullptr, prev.probes.size());
      trust->added.reserve(added.size());
      for (const AddedTrust& a : added) {
        TrustedFile& t = trust->added.emplace_back(trusted_entry(*a.rec, *a.output, a.fresh));
        if (auto r = e.resolutions.find(a.id); r != e.resolutions.end()) add_resolutions(r->second, t, targets, probes);
      }
      for (const TrustedFile& t : trust->added) trust->files.push_back(&t);
      if (!added.empty()) log::debug(kTarget, "{} files trusted from now on", added.size());
      // Onto the journal of the file it was loaded from, when that may be.
      save_graph(e, [&e, &prev, trust, state = std::exchange(e.graph_file_state, {})] {
        return save_module_graph_change(prev, state, e.graph,
                                        TrustTables{trust->files, prev.targets, prev.probes, trust->targets, trust->probes},
                                        graph_file(e));
      });
    } else {
      // The entries' resolutions go into the tables where the graph is saved
      // (beside emission when the build's writes outlive it).
      std::vector<ModuleId> ids;
      e.graph_file_state = {};
      if (e.graph.trust_stage) e.graph.trusted = files_to_trust(e, ids, imports_inlined);
      save_graph(e, [&e, ids = std::move(ids)] {
        add_trusted_resolutions(e, ids, e.graph.trusted, e.graph.targets, e.graph.probes);
        return save_module_graph(e.graph, graph_file(e));
      });
    }
  }
  // The writes go on beside what follows the walk when the build's writes
  // outlive it: the outputs they read stay in the memo, unchanged.
  if (e.uploads_outlive_build) e.cache_writes = std::move(writes_made);
  else writes.wait();
  // What emission takes of this walk, when every output follows from its key.
  if (has_cache && outputs_keyed && e.builds_started == 1)
    e.walk_digest = recorded ? std::move(recorded->digest) : walk_digest(e);

  BuildResult result;
  result.duration_ms = duration_millis(std::chrono::steady_clock::now() - start);
  result.modules_built = built;
  result.modules_cached = cached;
  log::info(kTarget, "Build complete: {} built, {} cached, {}ms{}", built, cached, text::u128_decimal(result.duration_ms),
            e.incremental ? " (incremental)" : "");
  return result;
}

}  // namespace vornel::engine
