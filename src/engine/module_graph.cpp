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
// A file saved with a trust section ends with the file's id (readers that
// stop at the section's end skip it): the 16 bytes "vornel-graph-id\x01" and
// 16 random hexadecimal digits.
//
// The journal beside the file ("<stem>.journal") holds what later builds
// changed, one record per build, applied in order over the file it names:
//   "vornel-graph-journal\x01", text id of the graph file,
//   then records: u64 size, u64 check (content_hash of the payload), payload:
//   u64 built_at, u8 tag, [text tree_hash], text stage, u64 resolve settings,
//   u8 entries replaced, [list<u32> entries],
//   u64 R, R x u32 removed module key, u64 C, C x module (as above),
//   u64 R', R' x u32 removed reverse-map key, u64 C', C' x { u32 key, list<u32> },
//   u64 D, D x u32 dropped trusted file (ascending positions in the list as it
//   stands), list<text> added targets, u64 P, P x probe, u64 T, T x trusted file.
// A record that is cut short or does not check ends the journal there: the
// graph is the one the records before it left.
#include "engine/module_graph.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <type_traits>

#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include "engine/record_io.hpp"
#include "platform/fs.hpp"
#include "platform/hash.hpp"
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

static_assert(std::is_same_v<ModuleId, std::uint32_t>);
Result<std::vector<ModuleId>> read_ids(record::RecordReader& in) { return in.u32_list(); }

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

// `end`, when given, is set to where a trust section that decoded ends (npos: none did).
Result<ModuleGraph> decode_in_order(std::string_view bytes, std::size_t* end = nullptr) {
  if (end) *end = std::string_view::npos;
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
      if (end) *end = in.position();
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
  std::size_t end = std::string_view::npos;  // where the trust section ends (npos: there is none)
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
  l.end = in.position();
  return l;
}

// The graph decoded part by part on worker threads; nothing when any part
// fails (the in-order decoder then gives the answer and the error).
// `before_tasks` runs before the first part is handed to them. The modules
// go into their map (in their order, so that it iterates as after an in-order
// decode) beside the other parts, and each trusted file is decoded into its
// place: the calling thread has nothing left to gather when they are done.
std::optional<ModuleGraph> decode_side_by_side(std::string_view bytes, std::size_t* end = nullptr,
                                               const std::function<void()>& before_tasks = {}) {
  auto layout = layout_of(bytes);
  if (!layout) return std::nullopt;
  const Layout& l = *layout;
  if (end) *end = l.end;
  if (before_tasks) before_tasks();
  ModuleGraph g;
  std::atomic<bool> failed{false};
  TrustSection section;
  // The runs' counts are of files the layout stepped over, so they are bounded by the file's size.
  std::size_t files = 0;
  for (const Layout::Run& run : l.runs) files += static_cast<std::size_t>(run.count);
  g.trusted.resize(files);
  std::vector<std::vector<std::pair<std::uint32_t, GraphModule>>> module_runs(l.module_runs.size());
  tbb::task_group tasks;
  tasks.run([&] {
    tbb::task_group runs;
    for (std::size_t r = 0; r < l.module_runs.size(); ++r)
      runs.run([&, r] {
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
    runs.wait();
    if (failed.load()) return;
    std::size_t modules = 0;
    for (const auto& run : module_runs) modules += run.size();
    g.modules.reserve(modules);
    for (auto& run : module_runs)
      for (auto& [key, m] : run) g.modules.insert_or_assign(key, std::move(m));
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
    first = 0;
    for (const Layout::Run& run : l.runs) {
      tasks.run([&, run, first] {
        record::RecordReader in(bytes.substr(run.start, run.end - run.start));
        for (std::uint64_t i = 0; i < run.count; ++i) {
          auto t = read_trusted_file(in, l.version, l.targets, l.probes);
          if (!t) return failed.store(true);
          g.trusted[first + i] = std::move(*t);
        }
      });
      first += static_cast<std::size_t>(run.count);
    }
  }
  tasks.wait();
  if (failed.load()) return std::nullopt;
  if (l.version != 0) {
    g.trust_stage = std::move(section.stage);
    g.resolve_settings = section.resolve_settings;
    g.targets = std::move(section.targets);
    g.probes = std::move(section.probes);
  }
  return g;
}

void write_ids(record::RecordWriter& out, const std::vector<ModuleId>& ids) {
  out.u64(ids.size());
  for (auto v : ids) out.u32(v);
}

void write_module(record::RecordWriter& w, std::uint32_t key, const GraphModule& m) {
  w.u32(key);
  w.u32(m.id);
  w.text(m.path);
  w.text(m.kind);
  w.u64(m.hash);
  write_ids(w, m.dependencies);
  write_ids(w, m.dependents);
}

void write_probe(record::RecordWriter& w, const Probe& p) {
  w.text(p.path);
  w.u8(static_cast<std::uint8_t>(p.kind));
  if (p.kind == Probe::Kind::read) write_stamp(w, p.stamp);
}

void write_trusted_file(record::RecordWriter& w, const TrustedFile& t) {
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


// The end of a graph file saved with a trust section: its id.
constexpr std::string_view kIdMagic = "vornel-graph-id\x01";
constexpr std::size_t kIdSize = 16;
constexpr std::string_view kJournalMagic = "vornel-graph-journal\x01";
// The file is written whole again once its journal would pass this share of
// its size (or the floor, for small graphs).
constexpr std::uint64_t kJournalShare = 8;
constexpr std::uint64_t kJournalFloor = 64 * 1024;

// The id of a graph file whose trust section ends at `end` (empty: none).
std::string file_id(std::string_view bytes, std::size_t end) {
  if (end == std::string_view::npos || bytes.size() != end + kIdMagic.size() + kIdSize) return {};
  if (bytes.substr(end, kIdMagic.size()) != kIdMagic) return {};
  return std::string(bytes.substr(end + kIdMagic.size()));
}

std::string journal_header(std::string_view id) {
  record::RecordWriter w(kJournalMagic.size() + record::text_size(id));
  w.append(kJournalMagic);
  w.text(id);
  return std::move(w).take();
}

// What changed from `from` to `graph` as one journal record (framed), or
// nothing when the change is not one a record says: the trusted files must be
// from's as they stand, less some, then the added ones, over from's tables.
Result<std::optional<std::string>> encode_change(const ModuleGraph& from, const ModuleGraph& graph,
                                                 const TrustTables& trust) {
  if (!from.trust_stage || !graph.trust_stage || *from.trust_stage != *graph.trust_stage ||
      from.resolve_settings != graph.resolve_settings || &trust.targets != &from.targets || &trust.probes != &from.probes)
    return std::nullopt;
  // The kept files, in their order, then the added ones.
  const TrustedFile* const first = from.trusted.data();
  const TrustedFile* const last = first + from.trusted.size();
  std::vector<std::uint32_t> dropped;
  std::vector<const TrustedFile*> added;
  std::size_t next = 0;
  for (const TrustedFile* t : trust.files) {
    if (t >= first && t < last) {
      const auto at = static_cast<std::size_t>(t - first);
      if (!added.empty() || at < next) return std::nullopt;
      for (; next < at; ++next) dropped.push_back(static_cast<std::uint32_t>(next));
      next = at + 1;
    } else if (valid_utf8(t->path)) {
      added.push_back(t);
    }
  }
  for (; next < from.trusted.size(); ++next) dropped.push_back(static_cast<std::uint32_t>(next));

  std::vector<std::pair<std::uint32_t, const GraphModule*>> modules;
  std::vector<std::uint32_t> removed;
  for (const auto& [key, m] : graph.modules) {
    auto it = from.modules.find(key);
    if (it != from.modules.end() && it->second == m) continue;
    if (!valid_utf8(m.path)) return fail("path contains invalid UTF-8 characters");
    modules.emplace_back(key, &m);
  }
  for (const auto& [key, m] : from.modules)
    if (!graph.modules.contains(key)) removed.push_back(key);
  std::vector<std::pair<std::uint32_t, const std::vector<ModuleId>*>> importers;
  std::vector<std::uint32_t> unimported;
  for (const auto& [key, list] : graph.adjacency) {
    auto it = from.adjacency.find(key);
    if (it == from.adjacency.end() || it->second != list) importers.emplace_back(key, &list);
  }
  for (const auto& [key, list] : from.adjacency)
    if (!graph.adjacency.contains(key)) unimported.push_back(key);

  record::RecordWriter w(0);
  w.u64(graph.built_at);
  w.option_text(graph.tree_hash);
  w.text(*graph.trust_stage);
  w.u64(graph.resolve_settings);
  w.u8(graph.entries != from.entries ? 1 : 0);
  if (graph.entries != from.entries) write_ids(w, graph.entries);
  write_ids(w, removed);
  w.u64(modules.size());
  for (const auto& [key, m] : modules) write_module(w, key, *m);
  write_ids(w, unimported);
  w.u64(importers.size());
  for (const auto& [key, list] : importers) {
    w.u32(key);
    write_ids(w, *list);
  }
  write_ids(w, dropped);
  w.u64(trust.more_targets.size());
  for (const auto& t : trust.more_targets) w.text(t);
  w.u64(trust.more_probes.size());
  for (const auto& p : trust.more_probes) write_probe(w, p);
  w.u64(added.size());
  for (const TrustedFile* t : added) write_trusted_file(w, *t);
  const std::string payload = std::move(w).take();
  record::RecordWriter framed(16 + payload.size());
  framed.u64(payload.size());
  framed.u64(hash::content_hash(payload));
  framed.append(payload);
  return std::optional<std::string>(std::move(framed).take());
}

// One journal record, decoded whole before any of it is applied.
struct Change {
  std::uint64_t built_at = 0;
  std::optional<std::string> tree_hash;
  std::optional<std::vector<ModuleId>> entries;
  std::vector<ModuleId> removed;
  std::vector<std::pair<std::uint32_t, GraphModule>> modules;
  std::vector<ModuleId> unimported;
  std::vector<std::pair<std::uint32_t, std::vector<ModuleId>>> importers;
  std::vector<ModuleId> dropped;
  std::vector<std::string> targets;
  Probes probes;
  std::vector<TrustedFile> files;
};

// The trusted files while records are applied: every file ever held (the
// graph's, then each record's added ones) and, in order, those that stand.
struct TrustedPool {
  std::vector<TrustedFile> files;
  std::vector<std::uint32_t> live;
};

// The payload of a record, checked against the graph it applies to
// (`trusted` files standing now).
Result<Change> decode_change(std::string_view payload, const ModuleGraph& g, std::size_t trusted) {
  record::RecordReader in(payload);
  Change c;
  VORNEL_TRY(built_at, in.u64());
  c.built_at = built_at;
  VORNEL_TRY(tree_hash, in.option_text());
  c.tree_hash = std::move(tree_hash);
  VORNEL_TRY(stage, in.text());
  VORNEL_TRY(settings, in.u64());
  if (!g.trust_stage || stage != *g.trust_stage || settings != g.resolve_settings)
    return fail("the record is of another cache stage or other settings");
  VORNEL_TRY(replaced, in.u8());
  if (replaced > 1) return failf("unknown entries tag {}", replaced);
  if (replaced == 1) {
    VORNEL_TRY(entries, read_ids(in));
    c.entries = std::move(entries);
  }
  VORNEL_TRY(removed, read_ids(in));
  c.removed = std::move(removed);
  VORNEL_TRY(n, in.u64());
  for (std::uint64_t i = 0; i < n; ++i) {
    VORNEL_TRY(m, read_module(in));
    c.modules.push_back(std::move(m));
  }
  VORNEL_TRY(unimported, read_ids(in));
  c.unimported = std::move(unimported);
  VORNEL_TRY(m, in.u64());
  for (std::uint64_t i = 0; i < m; ++i) {
    VORNEL_TRY(key, in.u32());
    VORNEL_TRY(list, read_ids(in));
    c.importers.emplace_back(key, std::move(list));
  }
  VORNEL_TRY(dropped, read_ids(in));
  for (std::size_t i = 0; i < dropped.size(); ++i)
    if (dropped[i] >= trusted || (i > 0 && dropped[i] <= dropped[i - 1])) return fail("dropped file out of order");
  c.dropped = std::move(dropped);
  VORNEL_TRY(targets, in.text_list());
  c.targets = std::move(targets);
  VORNEL_TRY(probes, read_probes(in));
  c.probes = std::move(probes);
  VORNEL_TRY(files, in.u64());
  for (std::uint64_t i = 0; i < files; ++i) {
    VORNEL_TRY(t, read_trusted_file(in, kTrustVersion, g.targets.size() + c.targets.size(), g.probes.size() + c.probes.size()));
    c.files.push_back(std::move(t));
  }
  if (in.remaining() != 0) return fail("bytes after the record");
  return c;
}

void apply_change(Change&& c, ModuleGraph& g, TrustedPool& pool) {
  g.built_at = c.built_at;
  g.tree_hash = std::move(c.tree_hash);
  if (c.entries) g.entries = std::move(*c.entries);
  for (auto key : c.removed) g.modules.erase(key);
  for (auto& [key, m] : c.modules) g.modules.insert_or_assign(key, std::move(m));
  for (auto key : c.unimported) g.adjacency.erase(key);
  for (auto& [key, list] : c.importers) g.adjacency.insert_or_assign(key, std::move(list));
  if (!c.dropped.empty()) {
    std::size_t out = 0, d = 0;
    for (std::size_t i = 0; i < pool.live.size(); ++i) {
      if (d < c.dropped.size() && c.dropped[d] == i) {
        ++d;
        continue;
      }
      pool.live[out++] = pool.live[i];
    }
    pool.live.resize(out);
  }
  std::move(c.targets.begin(), c.targets.end(), std::back_inserter(g.targets));
  std::move(c.probes.begin(), c.probes.end(), std::back_inserter(g.probes));
  for (auto& t : c.files) {
    pool.live.push_back(static_cast<std::uint32_t>(pool.files.size()));
    pool.files.push_back(std::move(t));
  }
}

// Applies the journal of the file `state` describes to `g`, record by record,
// up to the first that is cut short or does not check.
void apply_journal(ModuleGraph& g, const std::filesystem::path& file, GraphFileState& state) {
  const std::filesystem::path path = graph_journal_file(file);
  std::string bytes;
  {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      // None: the file stands alone, and the next record starts one.
      state.journal_whole = errno == ENOENT;
      return;
    }
    struct stat st {};
    bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (read) bytes.resize(static_cast<std::size_t>(st.st_size));
    for (std::size_t got = 0; read && got < bytes.size();) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) read = false;
      else got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!read) return;
  }
  const std::string header = journal_header(state.id);
  if (!std::string_view(bytes).starts_with(header)) {
    log::debug(kTarget, "Module graph journal {} is not of this graph file: not read", path.string());
    return;
  }
  TrustedPool pool;
  pool.files = std::move(g.trusted);
  pool.live.resize(pool.files.size());
  for (std::size_t i = 0; i < pool.live.size(); ++i) pool.live[i] = static_cast<std::uint32_t>(i);
  std::size_t at = header.size();
  std::size_t records = 0;
  while (at < bytes.size()) {
    record_io::Reader in(std::string_view(bytes).substr(at));
    std::uint64_t size = 0, check = 0;
    if (!in.u64(size) || !in.u64(check) || size > bytes.size() - at - 16) break;
    const std::string_view payload = std::string_view(bytes).substr(at + 16, static_cast<std::size_t>(size));
    if (hash::content_hash(payload) != check) break;
    auto change = decode_change(payload, g, pool.live.size());
    if (!change) {
      log::debug(kTarget, "Module graph journal {}: record {} not applied: {}", path.string(), records + 1,
                 change.error().message());
      break;
    }
    apply_change(std::move(*change), g, pool);
    at += 16 + static_cast<std::size_t>(size);
    ++records;
  }
  if (at < bytes.size())
    log::debug(kTarget, "Module graph journal {} ends in a damaged record at byte {}: {} records applied", path.string(),
               at, records);
  g.trusted.clear();
  g.trusted.reserve(pool.live.size());
  for (auto i : pool.live) g.trusted.push_back(std::move(pool.files[i]));
  state.journal_size = at;
  state.journal_whole = at == bytes.size();
}

}  // namespace

void ModuleGraph::add_edge(ModuleId from, ModuleId to) {
  if (auto it = modules.find(from); it != modules.end()) return add_edge(it->second, to);
  adjacency[to].push_back(from);
}

void ModuleGraph::add_edge(GraphModule& from, ModuleId to) {
  add_dependency(from, to);
  adjacency[to].push_back(from.id);
}

void ModuleGraph::add_dependency(GraphModule& from, ModuleId to) {
  auto& deps = from.dependencies;
  if (std::find(deps.begin(), deps.end(), to) == deps.end()) deps.push_back(to);
}

void ModuleGraph::add_dependencies(GraphModule& from, std::span<const ModuleId> to) {
  auto& deps = from.dependencies;
  if (deps.size() + to.size() <= 16) {
    for (ModuleId t : to) add_dependency(from, t);
    return;
  }
  std::unordered_set<ModuleId> had(deps.begin(), deps.end());
  for (ModuleId t : to)
    if (had.insert(t).second) deps.push_back(t);
}

void ModuleGraph::add_importers(std::span<const std::pair<ModuleId, ModuleId>> edges) {
  if (edges.empty()) return;
  // Each list is looked up once, where its first edge is (so lists come into
  // the map in the same order), with room for all of its edges.
  ModuleId top = 0;
  for (const auto& e : edges) top = std::max(top, e.first);
  std::vector<std::uint32_t> count(static_cast<std::size_t>(top) + 1, 0);
  for (const auto& e : edges) ++count[e.first];
  std::vector<std::vector<ModuleId>*> list(count.size(), nullptr);
  for (const auto& [to, from] : edges) {
    std::vector<ModuleId>*& l = list[to];
    if (!l) {
      l = &adjacency[to];
      l->reserve(l->size() + count[to]);
    }
    l->push_back(from);
  }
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

namespace {
// The file's bytes; `id` (kIdSize bytes), when given, ends a trust section.
Result<std::string> encode_graph(const ModuleGraph& g, const TrustTables& trust, std::string_view id);
}  // namespace

Result<std::string> encode_module_graph(const ModuleGraph& g, const TrustTables& trust) {
  return encode_graph(g, trust, {});
}

namespace {

Result<std::string> encode_graph(const ModuleGraph& g, const TrustTables& trust, std::string_view id) {
  record::RecordWriter out(encoded_size(g, trust) + (id.empty() ? 0 : kIdMagic.size() + kIdSize));
  std::vector<std::pair<std::uint32_t, const GraphModule*>> modules;
  modules.reserve(g.modules.size());
  for (const auto& [key, m] : g.modules) {
    if (!valid_utf8(m.path)) return fail("path contains invalid UTF-8 characters");
    modules.emplace_back(key, &m);
  }
  out.u64(modules.size());
  write_in_runs(out, modules.size(), [&](record::RecordWriter& w, std::size_t i) {
    write_module(w, modules[i].first, *modules[i].second);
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
      write_probe(w, i < probes ? trust.probes[i] : trust.more_probes[i - probes]);
    });
    std::vector<const TrustedFile*> kept;
    kept.reserve(trust.files.size());
    for (const TrustedFile* t : trust.files)
      if (valid_utf8(t->path)) kept.push_back(t);
    out.u64(kept.size());
    write_in_runs(out, kept.size(), [&](record::RecordWriter& w, std::size_t i) { write_trusted_file(w, *kept[i]); });
    if (!id.empty()) {
      out.append(kIdMagic);
      out.append(id);
    }
  }
  return std::move(out).take();
}

}  // namespace

Result<ModuleGraph> decode_module_graph(std::string_view bytes) {
  if (auto g = decode_side_by_side(bytes)) return std::move(*g);
  return decode_in_order(bytes);
}

std::filesystem::path graph_journal_file(const std::filesystem::path& graph_file) {
  return std::filesystem::path(graph_file).replace_extension(".journal");
}

Result<ModuleGraph> load_module_graph(const std::filesystem::path& path, GraphFileState* state,
                                      const std::function<void()>& before_tasks) {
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
  std::size_t end = std::string_view::npos;
  std::optional<ModuleGraph> side_by_side = decode_side_by_side(bytes, &end, before_tasks);
  Result<ModuleGraph> graph = side_by_side ? Result<ModuleGraph>(std::move(*side_by_side)) : decode_in_order(bytes, &end);
  if (!graph) return graph;
  GraphFileState found;
  found.file_size = bytes.size();
  found.id = file_id(bytes, end);
  if (!found.id.empty()) apply_journal(*graph, path, found);
  log::info(kTarget, "Module graph loaded: {} modules", graph->modules.size());
  if (state) *state = std::move(found);
  return graph;
}

Status save_module_graph(const ModuleGraph& graph, const std::filesystem::path& path) {
  return save_module_graph(graph, TrustTables{own_files(graph), graph.targets, graph.probes}, path);
}

Status save_module_graph(const ModuleGraph& graph, const TrustTables& trust, const std::filesystem::path& path) {
  if (path.has_parent_path()) VORNEL_CHECK(fs::create_dirs(path.parent_path()));
  // With a trust section the file gets an id of its own, which a journal
  // names; written whole, the file has a new one and its journal goes.
  const std::string id = graph.trust_stage ? fs::random_suffix() : std::string();
  VORNEL_TRY(bytes, encode_graph(graph, trust, id));
  VORNEL_CHECK(fs::write_file_atomic(path, bytes));
  ::unlink(graph_journal_file(path).c_str());
  log::info(kTarget, "Module graph saved: {} modules", graph.modules.size());
  return {};
}

Status save_module_graph_change(const ModuleGraph& from, const GraphFileState& state, const ModuleGraph& graph,
                                const TrustTables& trust, const std::filesystem::path& path) {
  if (state.id.empty() || !state.journal_whole) return save_module_graph(graph, trust, path);
  VORNEL_TRY(change, encode_change(from, graph, trust));
  const std::string header = journal_header(state.id);
  const std::uint64_t limit = std::max(state.file_size / kJournalShare, kJournalFloor);
  if (!change || (state.journal_size ? state.journal_size : header.size()) + change->size() > limit)
    return save_module_graph(graph, trust, path);
  const std::filesystem::path journal = graph_journal_file(path);
  bool appended = false;
  if (state.journal_size == 0) {
    appended = static_cast<bool>(fs::write_file_atomic(journal, header + *change));
  } else {
    // Onto the journal as it was read; anything else there, and the file is written whole.
    const int fd = ::open(journal.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
      struct stat st {};
      appended = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                 static_cast<std::uint64_t>(st.st_size) == state.journal_size && fs::write_all(fd, *change);
      appended = ::close(fd) == 0 && appended;
    }
  }
  // A record cut short is where the next load stops; the whole file is written instead.
  if (!appended) return save_module_graph(graph, trust, path);
  log::info(kTarget, "Module graph saved: {} modules", graph.modules.size());
  return {};
}

}  // namespace vornel::engine
