// module_graph.bin layout, in the program's record encoding (little-endian
// fixed-width integers, a u64 count before every text, list and map, an
// optional value as a tag byte 0/1 before it, no header):
//   u64 N, N x { u32 key, u32 id, text path, text kind, u64 hash,
//                list<u32> dependencies, list<u32> dependents }
//   u64 E, E x u32 entry
//   u64 M, M x { u32 key, list<u32> importers }
//   u64 built_at
//   u8 tag, [text tree_hash]
// and, when files are trusted (readers that stop at the tree hash skip it):
//   u8 2, text stage, u64 resolve settings, list<text> targets,
//   u64 P, P x { text path, u8 kind, [kind 4 (read): 5 x u64 stamp] },
//   u64 T, T x { text path, u64 size, u64 mtime_ns, u64 ctime_ns, u64 inode,
//     u64 device, u64 hash, list<text> imports, list<u32> targets,
//     list<u32> probes, u8 links state, [state 1: list<text> exports,
//     list<text> star sources, u64 I, I x { text specifier, text name,
//     u32 offset }] }
// Version 1 had neither the settings, the targets, the probes nor each
// file's targets and probes; version 2 had no links. A trust section that does not decode is dropped, the graph kept.
#include "engine/module_graph.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>

#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "engine/record_io.hpp"
#include "platform/fs.hpp"
#include "platform/mapped_file.hpp"
#include "platform/record.hpp"
#include "platform/log.hpp"

namespace vornel::engine {

namespace {
constexpr std::string_view kTarget = "divuduvevi_rovu::module_graph";

// Counts from a file are never trusted for reservation.
constexpr std::uint64_t kMaxReserveNodes = 8192;
constexpr std::uint64_t kMaxReserveAdjacency = 32768;
constexpr std::uint64_t kMaxReserveIds = 262144;

Result<std::vector<ModuleId>> read_ids(record::RecordReader& in) {
  VORNEL_TRY(n, in.u64());
  std::vector<ModuleId> ids;
  ids.reserve(std::min(n, kMaxReserveIds));
  for (std::uint64_t i = 0; i < n; ++i) {
    VORNEL_TRY(v, in.u32());
    ids.push_back(v);
  }
  return ids;
}

std::size_t encoded_size(const ModuleGraph& g, const TrustTables& trust) {
  std::size_t n = 8;
  for (const auto& [key, m] : g.modules)
    n += 8 + record::text_size(m.path) + record::text_size(m.kind) + 8 + 8 + 4 * m.dependencies.size() + 8 +
         4 * m.dependents.size();
  n += 8 + 4 * g.entries.size() + 8;
  for (const auto& [key, importers] : g.adjacency) n += 4 + 8 + 4 * importers.size();
  n += 8 + record::option_text_size(g.tree_hash);
  if (g.trust_stage) {
    n += 1 + record::text_size(*g.trust_stage) + 8 + record::text_list_size(trust.targets) + 8;
    for (const auto& t : trust.more_targets) n += record::text_size(t);
    auto probe_size = [](const Probe& p) { return record::text_size(p.path) + 1 + (p.kind == Probe::Kind::read ? 5 * 8 : 0); };
    for (const auto& p : trust.probes) n += probe_size(p);
    for (const auto& p : trust.more_probes) n += probe_size(p);
    n += 8;
    for (const TrustedFile* f : trust.files) {
      const TrustedFile& t = *f;
      n += record::text_size(t.path) + 7 * 8 + 8 + 8 + 4 * t.targets.size() + 8 + 4 * t.probes.size();
      for (const auto& i : t.imports) n += record::text_size(i);
      n += 1;
      if (t.links_state == TrustedFile::Links::recorded) {
        n += record::text_list_size(t.links.exports) + record::text_list_size(t.links.star_from) + 8;
        for (const auto& r : t.links.imported) n += record::text_size(r.specifier) + record::text_size(r.name) + 4;
      }
    }
  }
  return n;
}

constexpr std::uint8_t kTrustVersion = 3;

Result<SourceStamp> read_stamp(record::RecordReader& in) {
  VORNEL_TRY(size, in.u64());
  VORNEL_TRY(mtime, in.u64());
  VORNEL_TRY(ctime, in.u64());
  VORNEL_TRY(inode, in.u64());
  VORNEL_TRY(device, in.u64());
  return SourceStamp{size, static_cast<std::int64_t>(mtime), static_cast<std::int64_t>(ctime), inode, device};
}

void write_stamp(record::RecordWriter& out, const SourceStamp& s) {
  out.u64(s.size);
  out.u64(static_cast<std::uint64_t>(s.mtime_ns));
  out.u64(static_cast<std::uint64_t>(s.ctime_ns));
  out.u64(s.inode);
  out.u64(s.device);
}

Result<Probe> read_probe(record::RecordReader& in) {
  Probe p;
  VORNEL_TRY(path, in.text());
  VORNEL_TRY(kind, in.u8());
  if (kind > static_cast<std::uint8_t>(Probe::Kind::read)) return failf("unknown probe kind {}", kind);
  p.path = std::move(path);
  p.kind = static_cast<Probe::Kind>(kind);
  if (p.kind == Probe::Kind::read) {
    VORNEL_TRY(stamp, read_stamp(in));
    p.stamp = stamp;
  }
  return p;
}

Result<Probes> read_probes(record::RecordReader& in) {
  VORNEL_TRY(n, in.u64());
  Probes probes;
  probes.reserve(std::min(n, kMaxReserveIds));
  for (std::uint64_t i = 0; i < n; ++i) {
    VORNEL_TRY(p, read_probe(in));
    probes.push_back(std::move(p));
  }
  return probes;
}

struct TrustSection {
  std::string stage;
  std::uint64_t resolve_settings = 0;
  std::vector<std::string> targets;
  Probes probes;
  std::vector<TrustedFile> files;
};

// The section up to its files: version, stage and (from version 2) the
// settings, the located paths and (unless left to others) the probes.
Result<std::uint8_t> read_trust_header(record::RecordReader& in, TrustSection& section, bool with_probes = true) {
  VORNEL_TRY(version, in.u8());
  if (version < 1 || version > kTrustVersion) return failf("unknown trust section version {}", version);
  VORNEL_TRY(stage, in.text());
  section.stage = std::move(stage);
  if (version >= 2) {
    VORNEL_TRY(settings, in.u64());
    section.resolve_settings = settings;
    VORNEL_TRY(targets, in.text_list());
    section.targets = std::move(targets);
    if (!with_probes) return version;
    VORNEL_TRY(probes, read_probes(in));
    section.probes = std::move(probes);
  }
  return version;
}

// One trusted file; its indices must lie below the given table sizes.
Result<TrustedFile> read_trusted_file(record::RecordReader& in, std::uint8_t version, std::size_t targets_size,
                                      std::size_t probes_size) {
  TrustedFile t;
  VORNEL_TRY(path, in.text());
  VORNEL_TRY(stamp, read_stamp(in));
  VORNEL_TRY(hash, in.u64());
  VORNEL_TRY(imports, in.text_list());
  t.path = std::move(path);
  t.stamp = stamp;
  t.hash = hash;
  t.imports = std::move(imports);
  if (version >= 2) {
    VORNEL_TRY(targets, read_ids(in));
    VORNEL_TRY(probes, read_ids(in));
    if (!targets.empty() && targets.size() != t.imports.size()) return fail("targets do not match the imports");
    for (auto p : targets)
      if (p >= targets_size) return fail("target index out of range");
    for (auto p : probes)
      if (p >= probes_size) return fail("probe index out of range");
    t.targets = std::move(targets);
    t.probes = std::move(probes);
  }
  if (version >= 3) {
    VORNEL_TRY(state, in.u8());
    if (state > 2) return failf("unknown links state {}", state);
    t.links_state = static_cast<TrustedFile::Links>(state);
    if (t.links_state == TrustedFile::Links::recorded) {
      VORNEL_TRY(exports, in.text_list());
      VORNEL_TRY(star_from, in.text_list());
      VORNEL_TRY(imported, in.list<ImportedName>([](record::RecordReader& r) -> Result<ImportedName> {
        VORNEL_TRY(specifier, r.text());
        VORNEL_TRY(name, r.text());
        VORNEL_TRY(at, r.u32());
        return ImportedName{std::move(specifier), std::move(name), at};
      }));
      t.links = ModuleLinks{std::move(exports), std::move(star_from), std::move(imported)};
    }
  }
  return t;
}

Result<TrustSection> read_trust(record::RecordReader& in) {
  TrustSection section;
  VORNEL_TRY(version, read_trust_header(in, section));
  VORNEL_TRY(n, in.u64());
  std::vector<TrustedFile> files;
  files.reserve(std::min(n, kMaxReserveNodes));
  for (std::uint64_t i = 0; i < n; ++i) {
    VORNEL_TRY(t, read_trusted_file(in, version, section.targets.size(), section.probes.size()));
    files.push_back(std::move(t));
  }
  section.files = std::move(files);
  return section;
}

Result<std::pair<std::uint32_t, GraphModule>> read_module(record::RecordReader& in) {
  GraphModule m;
  VORNEL_TRY(key, in.u32());
  VORNEL_TRY(id, in.u32());
  VORNEL_TRY(path, in.text());
  VORNEL_TRY(kind, in.text());
  VORNEL_TRY(hash, in.u64());
  VORNEL_TRY(deps, read_ids(in));
  VORNEL_TRY(dependents, read_ids(in));
  m.id = id;
  m.path = std::move(path);
  m.kind = std::move(kind);
  m.hash = hash;
  m.dependencies = std::move(deps);
  m.dependents = std::move(dependents);
  return std::pair<std::uint32_t, GraphModule>(key, std::move(m));
}

// The part of the graph between the modules and the trust section.
Status read_middle(record::RecordReader& in, ModuleGraph& g) {
  VORNEL_TRY(entries, read_ids(in));
  g.entries = std::move(entries);
  VORNEL_TRY(m, in.u64());
  g.adjacency.reserve(std::min(m, kMaxReserveAdjacency));
  for (std::uint64_t i = 0; i < m; ++i) {
    VORNEL_TRY(key, in.u32());
    VORNEL_TRY(importers, read_ids(in));
    g.adjacency.insert_or_assign(key, std::move(importers));
  }
  VORNEL_TRY(built_at, in.u64());
  g.built_at = built_at;
  VORNEL_TRY(tree_hash, in.option_text());
  g.tree_hash = std::move(tree_hash);
  return {};
}

Result<ModuleGraph> decode_in_order(std::string_view bytes) {
  record::RecordReader in(bytes);
  ModuleGraph g;
  VORNEL_TRY(n, in.u64());
  g.modules.reserve(std::min(n, kMaxReserveNodes));
  for (std::uint64_t i = 0; i < n; ++i) {
    VORNEL_TRY(m, read_module(in));
    g.modules.insert_or_assign(m.first, std::move(m.second));
  }
  VORNEL_CHECK(read_middle(in, g));
  if (in.remaining() > 0) {
    if (auto trust = read_trust(in); trust) {
      g.trust_stage = std::move(trust->stage);
      g.resolve_settings = trust->resolve_settings;
      g.targets = std::move(trust->targets);
      g.probes = std::move(trust->probes);
      g.trusted = std::move(trust->files);
    } else {
      log::debug(kTarget, "Trusted files of the module graph not read: {}", trust.error().message());
    }
  }
  return g;
}

// Steps over the encoding without decoding it, to find where its parts
// start; false when the input ends first (the in-order decoder then says why).
class Skipper {
 public:
  explicit Skipper(std::string_view data) : start_(data.data()), in_(data) {}
  std::size_t position() const { return static_cast<std::size_t>(in_.at() - start_); }
  std::size_t remaining() const { return in_.remaining(); }
  bool u64(std::uint64_t& v) { return in_.u64(v); }
  bool u8(std::uint8_t& v) { return in_.u8(v); }
  bool bytes(std::uint64_t n) { return in_.skip(n); }
  bool text() {
    std::string_view s;
    return in_.view(s);
  }
  bool ids() {
    std::uint64_t n;
    return in_.u64(n) && n <= in_.remaining() / 4 && in_.skip(4 * n);
  }
  bool texts(std::uint64_t& count) {
    if (!in_.u64(count)) return false;
    for (std::uint64_t i = 0; i < count; ++i)
      if (!text()) return false;
    return true;
  }

 private:
  const char* start_;
  record_io::Reader in_;
};

// Where the parts of an encoded graph start, for decoding them side by side.
struct Layout {
  std::size_t middle = 0;  // entries, adjacency, build time and tree hash
  std::size_t trust = 0;   // the trust section, or the end
  std::uint8_t version = 0;
  std::size_t targets = 0, probes = 0;  // table sizes of the trust section
  // Runs of trusted files: [start, end) offsets and the number of files in each.
  struct Run {
    std::size_t start = 0, end = 0;
    std::uint64_t count = 0;
  };
  std::vector<Run> runs;
  std::vector<Run> module_runs;  // the same for the modules
  std::vector<Run> probe_runs;   // and for the probes (version 2)
};

constexpr std::uint64_t kFilesPerRun = 512;
constexpr std::uint64_t kProbesPerRun = 2048;

// Cuts a list into runs of `per_run` items as the skipper passes them.
class RunCutter {
 public:
  RunCutter(std::vector<Layout::Run>& runs, std::size_t at, std::uint64_t per_run)
      : runs_(runs), per_run_(per_run), run_{at, at, 0} {}
  void passed(std::size_t at) {
    run_.end = at;
    if (++run_.count == per_run_) {
      runs_.push_back(run_);
      run_ = Layout::Run{at, at, 0};
    }
  }
  void finish() {
    if (run_.count > 0) runs_.push_back(run_);
  }

 private:
  std::vector<Layout::Run>& runs_;
  std::uint64_t per_run_;
  Layout::Run run_;
};

std::optional<Layout> layout_of(std::string_view bytes) {
  Skipper in(bytes);
  Layout l;
  std::uint64_t n;
  if (!in.u64(n)) return std::nullopt;
  RunCutter modules(l.module_runs, in.position(), kFilesPerRun);
  for (std::uint64_t i = 0; i < n; ++i) {
    if (!in.bytes(8) || !in.text() || !in.text() || !in.bytes(8) || !in.ids() || !in.ids()) return std::nullopt;
    modules.passed(in.position());
  }
  modules.finish();
  l.middle = in.position();
  std::uint64_t m;
  if (!in.ids() || !in.u64(m)) return std::nullopt;
  for (std::uint64_t i = 0; i < m; ++i)
    if (!in.bytes(4) || !in.ids()) return std::nullopt;
  std::uint8_t tag;
  if (!in.bytes(8) || !in.u8(tag) || (tag == 1 && !in.text())) return std::nullopt;
  l.trust = in.position();
  if (in.remaining() == 0) return l;
  if (!in.u8(l.version) || l.version < 1 || l.version > kTrustVersion || !in.text()) return std::nullopt;
  if (l.version >= 2) {
    std::uint64_t targets, probes;
    if (!in.bytes(8) || !in.texts(targets) || !in.u64(probes)) return std::nullopt;
    RunCutter cut(l.probe_runs, in.position(), kProbesPerRun);
    for (std::uint64_t i = 0; i < probes; ++i) {
      std::uint8_t kind;
      if (!in.text() || !in.u8(kind) || (kind == static_cast<std::uint8_t>(Probe::Kind::read) && !in.bytes(5 * 8)))
        return std::nullopt;
      cut.passed(in.position());
    }
    cut.finish();
    l.targets = static_cast<std::size_t>(targets);
    l.probes = static_cast<std::size_t>(probes);
  }
  std::uint64_t files;
  if (!in.u64(files)) return std::nullopt;
  RunCutter cut(l.runs, in.position(), kFilesPerRun);
  for (std::uint64_t i = 0; i < files; ++i) {
    std::uint64_t imports;
    if (!in.text() || !in.bytes(7 * 8 - 8) || !in.texts(imports)) return std::nullopt;
    if (l.version >= 2 && (!in.ids() || !in.ids())) return std::nullopt;
    if (l.version >= 3) {
      std::uint8_t state;
      if (!in.u8(state)) return std::nullopt;
      if (state == static_cast<std::uint8_t>(TrustedFile::Links::recorded)) {
        std::uint64_t count;
        if (!in.texts(count) || !in.texts(count) || !in.u64(count)) return std::nullopt;
        for (std::uint64_t k = 0; k < count; ++k)
          if (!in.text() || !in.text() || !in.bytes(4)) return std::nullopt;
      }
    }
    cut.passed(in.position());
  }
  cut.finish();
  return l;
}

// The graph decoded part by part on worker threads; nothing when any part
// fails (the in-order decoder then gives the answer and the error).
std::optional<ModuleGraph> decode_side_by_side(std::string_view bytes) {
  auto layout = layout_of(bytes);
  if (!layout) return std::nullopt;
  const Layout& l = *layout;
  ModuleGraph g;
  std::atomic<bool> failed{false};
  TrustSection section;
  std::vector<std::vector<TrustedFile>> runs(l.runs.size());
  std::vector<std::vector<std::pair<std::uint32_t, GraphModule>>> module_runs(l.module_runs.size());
  tbb::task_group tasks;
  for (std::size_t r = 0; r < l.module_runs.size(); ++r)
    tasks.run([&, r] {
      const Layout::Run& run = l.module_runs[r];
      record::RecordReader in(bytes.substr(run.start, run.end - run.start));
      auto& modules = module_runs[r];
      modules.reserve(static_cast<std::size_t>(run.count));
      for (std::uint64_t i = 0; i < run.count; ++i) {
        auto m = read_module(in);
        if (!m) return failed.store(true);
        modules.push_back(std::move(*m));
      }
    });
  tasks.run([&] {
    record::RecordReader in(bytes.substr(l.middle, l.trust - l.middle));
    if (!read_middle(in, g)) failed.store(true);
  });
  if (l.version != 0) {
    section.probes.resize(l.probes);
    tasks.run([&] {
      record::RecordReader in(bytes.substr(l.trust));
      if (!read_trust_header(in, section, /*with_probes=*/false)) failed.store(true);
    });
    std::size_t first = 0;
    for (const Layout::Run& run : l.probe_runs) {
      tasks.run([&, run, first] {
        record::RecordReader in(bytes.substr(run.start, run.end - run.start));
        for (std::uint64_t i = 0; i < run.count; ++i) {
          auto p = read_probe(in);
          if (!p) return failed.store(true);
          section.probes[first + i] = std::move(*p);
        }
      });
      first += static_cast<std::size_t>(run.count);
    }
    for (std::size_t r = 0; r < l.runs.size(); ++r)
      tasks.run([&, r] {
        const Layout::Run& run = l.runs[r];
        record::RecordReader in(bytes.substr(run.start, run.end - run.start));
        std::vector<TrustedFile>& files = runs[r];
        files.reserve(static_cast<std::size_t>(run.count));
        for (std::uint64_t i = 0; i < run.count; ++i) {
          auto t = read_trusted_file(in, l.version, l.targets, l.probes);
          if (!t) return failed.store(true);
          files.push_back(std::move(*t));
        }
      });
  }
  tasks.wait();
  if (failed.load()) return std::nullopt;
  std::size_t modules = 0;
  for (const auto& run : module_runs) modules += run.size();
  g.modules.reserve(modules);
  for (auto& run : module_runs)
    for (auto& [key, m] : run) g.modules.insert_or_assign(key, std::move(m));
  if (l.version != 0) {
    g.trust_stage = std::move(section.stage);
    g.resolve_settings = section.resolve_settings;
    g.targets = std::move(section.targets);
    g.probes = std::move(section.probes);
    std::size_t total = 0;
    for (const auto& run : runs) total += run.size();
    g.trusted.reserve(total);
    for (auto& run : runs) std::move(run.begin(), run.end(), std::back_inserter(g.trusted));
  }
  return g;
}

void write_ids(record::RecordWriter& out, const std::vector<ModuleId>& ids) {
  out.u64(ids.size());
  for (auto v : ids) out.u32(v);
}

// The graph's own trusted files, for TrustTables.
std::vector<const TrustedFile*> own_files(const ModuleGraph& g) {
  std::vector<const TrustedFile*> files;
  files.reserve(g.trusted.size());
  for (const auto& t : g.trusted) files.push_back(&t);
  return files;
}

// Writes items [0, n) with `one(writer, i)`: runs of them on worker threads,
// each into bytes of its own, appended in order.
template <class One>
void write_in_runs(record::RecordWriter& out, std::size_t n, const One& one) {
  const std::size_t runs = (n + kFilesPerRun - 1) / kFilesPerRun;
  if (runs <= 1) {
    for (std::size_t i = 0; i < n; ++i) one(out, i);
    return;
  }
  std::vector<std::string> parts(runs);
  tbb::parallel_for(std::size_t(0), runs, [&](std::size_t r) {
    const std::size_t end = std::min(n, (r + 1) * kFilesPerRun);
    record::RecordWriter part(0);
    for (std::size_t i = r * kFilesPerRun; i < end; ++i) one(part, i);
    parts[r] = std::move(part).take();
  });
  for (const auto& part : parts) out.append(part);
}

}  // namespace

void ModuleGraph::add_edge(ModuleId from, ModuleId to) {
  if (auto it = modules.find(from); it != modules.end()) return add_edge(it->second, to);
  adjacency[to].push_back(from);
}

void ModuleGraph::add_edge(GraphModule& from, ModuleId to) {
  auto& deps = from.dependencies;
  if (std::find(deps.begin(), deps.end(), to) == deps.end()) deps.push_back(to);
  adjacency[to].push_back(from.id);
}

std::unordered_set<ModuleId> ModuleGraph::affected_modules(const std::unordered_set<ModuleId>& changed) const {
  std::unordered_set<ModuleId> result = changed;
  if (adjacency.empty()) return result;
  std::vector<ModuleId> stack(changed.begin(), changed.end());
  while (!stack.empty()) {
    ModuleId id = stack.back();
    stack.pop_back();
    auto it = adjacency.find(id);
    if (it == adjacency.end()) continue;
    for (ModuleId importer : it->second)
      if (result.insert(importer).second) stack.push_back(importer);
  }
  return result;
}

Result<std::string> encode_module_graph(const ModuleGraph& g) {
  return encode_module_graph(g, TrustTables{own_files(g), g.targets, g.probes});
}

Result<std::string> encode_module_graph(const ModuleGraph& g, const TrustTables& trust) {
  record::RecordWriter out(encoded_size(g, trust));
  std::vector<std::pair<std::uint32_t, const GraphModule*>> modules;
  modules.reserve(g.modules.size());
  for (const auto& [key, m] : g.modules) {
    if (!valid_utf8(m.path)) return fail("path contains invalid UTF-8 characters");
    modules.emplace_back(key, &m);
  }
  out.u64(modules.size());
  write_in_runs(out, modules.size(), [&](record::RecordWriter& w, std::size_t i) {
    const auto& [key, m] = modules[i];
    w.u32(key);
    w.u32(m->id);
    w.text(m->path);
    w.text(m->kind);
    w.u64(m->hash);
    write_ids(w, m->dependencies);
    write_ids(w, m->dependents);
  });
  write_ids(out, g.entries);
  out.u64(g.adjacency.size());
  for (const auto& [key, importers] : g.adjacency) {
    out.u32(key);
    write_ids(out, importers);
  }
  out.u64(g.built_at);
  out.option_text(g.tree_hash);
  if (g.trust_stage) {
    out.u8(kTrustVersion);
    out.text(*g.trust_stage);
    out.u64(g.resolve_settings);
    const std::size_t targets = trust.targets.size(), probes = trust.probes.size();
    out.u64(targets + trust.more_targets.size());
    write_in_runs(out, targets + trust.more_targets.size(), [&](record::RecordWriter& w, std::size_t i) {
      w.text(i < targets ? trust.targets[i] : trust.more_targets[i - targets]);
    });
    out.u64(probes + trust.more_probes.size());
    write_in_runs(out, probes + trust.more_probes.size(), [&](record::RecordWriter& w, std::size_t i) {
      const Probe& p = i < probes ? trust.probes[i] : trust.more_probes[i - probes];
      w.text(p.path);
      w.u8(static_cast<std::uint8_t>(p.kind));
      if (p.kind == Probe::Kind::read) write_stamp(w, p.stamp);
    });
    std::vector<const TrustedFile*> kept;
    kept.reserve(trust.files.size());
    for (const TrustedFile* t : trust.files)
      if (valid_utf8(t->path)) kept.push_back(t);
    out.u64(kept.size());
    write_in_runs(out, kept.size(), [&](record::RecordWriter& w, std::size_t i) {
      const TrustedFile& t = *kept[i];
      w.text(t.path);
      write_stamp(w, t.stamp);
      w.u64(t.hash);
      w.text_list(t.imports);
      if (t.has_targets()) {
        write_ids(w, t.targets);
        write_ids(w, t.probes);
      } else {
        w.u64(0);
        w.u64(0);
      }
      w.u8(static_cast<std::uint8_t>(t.links_state));
      if (t.links_state == TrustedFile::Links::recorded) {
        w.text_list(t.links.exports);
        w.text_list(t.links.star_from);
        w.u64(t.links.imported.size());
        for (const auto& r : t.links.imported) {
          w.text(r.specifier);
          w.text(r.name);
          w.u32(r.at);
        }
      }
    });
  }
  return std::move(out).take();
}

Result<ModuleGraph> decode_module_graph(std::string_view bytes) {
  if (auto g = decode_side_by_side(bytes)) return std::move(*g);
  return decode_in_order(bytes);
}

Result<ModuleGraph> load_module_graph(const std::filesystem::path& path) {
  fs::MappedFile mapped(path);
  std::string read;
  std::string_view bytes;
  if (mapped.mapped()) {
    bytes = mapped.bytes();
  } else {
    // Empty, not mappable or not there: read, for the same answers and errors.
    VORNEL_TRY(text, fs::read_file(path));
    read = std::move(text);
    bytes = read;
  }
  VORNEL_TRY(graph, decode_module_graph(bytes));
  log::info(kTarget, "Module graph loaded: {} modules", graph.modules.size());
  return graph;
}

Status save_module_graph(const ModuleGraph& graph, const std::filesystem::path& path) {
  return save_module_graph(graph, TrustTables{own_files(graph), graph.targets, graph.probes}, path);
}

Status save_module_graph(const ModuleGraph& graph, const TrustTables& trust, const std::filesystem::path& path) {
  if (path.has_parent_path()) VORNEL_CHECK(fs::create_dirs(path.parent_path()));
  VORNEL_TRY(bytes, encode_module_graph(graph, trust));
  VORNEL_CHECK(fs::write_file_atomic(path, bytes));
  log::info(kTarget, "Module graph saved: {} modules", graph.modules.size());
  return {};
}

}  // namespace vornel::engine
