// Module resolution (specifier -> file on disk) and registration (file ->
// ModuleId with its record).
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "engine/dir_entries.hpp"
#include "engine/engine.hpp"
#include "engine/stamped_memo.hpp"
#include "platform/fs.hpp"
#include "platform/hash.hpp"
#include "transform/asset.hpp"
#include "transform/glob.hpp"
#include "transform/tailwind.hpp"
#include "transform/tsconfig.hpp"
#include "transform/vue.hpp"

#include "json/json.hpp"
#include "json/reader.hpp"

namespace vornel::engine {

namespace stdfs = std::filesystem;

// A package.json value, with the members of objects in text order
// (condition order matters).
struct PkgValue {
  enum class Type : std::uint8_t { Other, Null, False, True, String, Array, Object } type = Type::Other;
  std::string text;
  std::vector<PkgValue> items;
  std::vector<std::pair<std::string, PkgValue>> members;

  const PkgValue* find(std::string_view key) const {
    for (const auto& [k, v] : members)
      if (k == key) return &v;
    return nullptr;
  }
  const std::string* string() const { return type == Type::String ? &text : nullptr; }
};

class ResolveMemo {
 public:
  struct Manifest {
    Probe probe;  // what reading it notes
    Result<std::shared_ptr<const PkgValue>> value = std::shared_ptr<const PkgValue>();
  };

  std::optional<Probe::Kind> kind_of(const std::string& path) {
    Shard& s = shard(path);
    std::lock_guard lock(s.mutex);
    auto it = s.kinds.find(path);
    if (it == s.kinds.end()) return std::nullopt;
    return it->second;
  }
  void note_kind(const std::string& path, Probe::Kind kind) {
    Shard& s = shard(path);
    std::lock_guard lock(s.mutex);
    s.kinds.try_emplace(path, kind);
  }
  std::shared_ptr<const Manifest> manifest_of(const std::string& path) {
    Shard& s = shard(path);
    std::lock_guard lock(s.mutex);
    auto it = s.manifests.find(path);
    return it == s.manifests.end() ? nullptr : it->second;
  }
  void note_manifest(const std::string& path, std::shared_ptr<const Manifest> m) {
    Shard& s = shard(path);
    std::lock_guard lock(s.mutex);
    s.manifests.try_emplace(path, std::move(m));
  }
  // A located import by the directory it is resolved from and its specifier.
  struct Located {
    stdfs::path file;
    Probes probes;
  };
  std::shared_ptr<const Located> located(const std::string& key) {
    Shard& s = shard(key);
    std::lock_guard lock(s.mutex);
    auto it = s.located.find(key);
    return it == s.located.end() ? nullptr : it->second;
  }
  void note_located(const std::string& key, std::shared_ptr<const Located> l) {
    Shard& s = shard(key);
    std::lock_guard lock(s.mutex);
    s.located.try_emplace(key, std::move(l));
  }

 private:
  struct alignas(64) Shard {
    std::mutex mutex;
    std::unordered_map<std::string, Probe::Kind> kinds;
    std::unordered_map<std::string, std::shared_ptr<const Manifest>> manifests;
    std::unordered_map<std::string, std::shared_ptr<const Located>> located;
  };
  static constexpr std::size_t kShards = 64;
  Shard& shard(const std::string& key) { return shards_[std::hash<std::string>{}(key) % kShards]; }
  std::array<Shard, kShards> shards_;

 public:
  // The project's tsconfig settings, read once per build.
  const transform::TsconfigOptions& tsconfig(const stdfs::path& root) {
    std::call_once(tsconfig_once_, [&] { tsconfig_ = transform::project_tsconfig(root); });
    return tsconfig_;
  }

 private:
  std::once_flag tsconfig_once_;
  transform::TsconfigOptions tsconfig_;
};

std::shared_ptr<ResolveMemo> make_resolve_memo() { return std::make_shared<ResolveMemo>(); }

namespace {

// Where a resolution notes what it looks at (when set) and what it may take
// from earlier resolutions of the same build (when set).
struct Seen {
  Probes* probes = nullptr;
  ResolveMemo* memo = nullptr;
};

std::vector<std::string_view> segments(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t b = 0;
  while (b <= s.size()) {
    auto e = s.find('/', b);
    if (e == std::string_view::npos) e = s.size();
    out.push_back(s.substr(b, e - b));
    b = e + 1;
  }
  return out;
}

// A relative path inside its base: no absolute start, no "..", no
// "node_modules" component.
bool confined_target(std::string_view t) {
  if (t.empty() || t.front() == '/' || t.front() == '\\') return false;
  for (auto seg : segments(t))
    if (seg == ".." || seg == "node_modules" || seg.find('\\') != std::string_view::npos) return false;
  return t.find('\0') == std::string_view::npos;
}

// A relative path that, normalised, stays below its base.
bool stays_inside(std::string_view rel) {
  int depth = 0;
  for (auto seg : segments(rel)) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (--depth < 0) return false;
    } else {
      ++depth;
    }
  }
  return true;
}

struct PackageName {
  std::string name;
  std::string subpath;  // "" or "/..."
};

PackageName split_package(std::string_view specifier) {
  if (!specifier.empty() && specifier.front() == '@') {
    auto a = specifier.find('/');
    if (a == std::string_view::npos) return {std::string(specifier), ""};
    auto b = specifier.find('/', a + 1);
    if (b == std::string_view::npos) return {std::string(specifier), ""};
    return {std::string(specifier.substr(0, b)), "/" + std::string(specifier.substr(b + 1))};
  }
  auto a = specifier.find('/');
  if (a == std::string_view::npos) return {std::string(specifier), ""};
  return {std::string(specifier.substr(0, a)), "/" + std::string(specifier.substr(a + 1))};
}

// A package name that names one directory below node_modules.
bool plain_package_name(std::string_view name) {
  for (auto seg : segments(name))
    if (seg.empty() || seg == "." || seg == ".." || seg == "node_modules" || seg.find('\\') != std::string_view::npos)
      return false;
  return true;
}

std::string strip_leading(std::string_view s, std::string_view prefix) {
  while (!prefix.empty() && s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return std::string(s);
}

// What a path names, links followed; noted in `seen.probes` when given.
Probe::Kind path_kind(const stdfs::path& p, const Seen& seen) {
  if (seen.memo) {
    if (auto known = seen.memo->kind_of(p.native())) {
      if (seen.probes) seen.probes->push_back(Probe{p.native(), *known, {}});
      return *known;
    }
  }
  std::error_code ec;
  auto st = stdfs::status(p, ec);
  Probe::Kind kind = Probe::Kind::absent;
  if (!ec && stdfs::exists(st))
    kind = stdfs::is_regular_file(st) ? Probe::Kind::file
           : stdfs::is_directory(st)  ? Probe::Kind::dir
                                      : Probe::Kind::other;
  if (seen.memo) seen.memo->note_kind(p.native(), kind);
  if (seen.probes) seen.probes->push_back(Probe{p.native(), kind, {}});
  return kind;
}

bool is_file(const stdfs::path& p, const Seen& seen) { return path_kind(p, seen) == Probe::Kind::file; }

bool is_dir(const stdfs::path& p, const Seen& seen) { return path_kind(p, seen) == Probe::Kind::dir; }

// The probe that reading a file for a resolution notes: its stamp, taken
// before the read, or absent.
Probe read_probe(const stdfs::path& file) {
  auto stamp = module_file_stamp(file.native());
  return stamp ? Probe{file.native(), Probe::Kind::read, *stamp} : Probe{file.native(), Probe::Kind::absent, {}};
}

// A file's bytes for a resolution; its stamp (taken first) noted in `seen.probes`.
Result<std::string> read_probed(const stdfs::path& file, const Seen& seen) {
  if (seen.probes) seen.probes->push_back(read_probe(file));
  return fs::read_file(file);
}

// ---- package.json ----


bool read_pkg_value(json::Reader& r, PkgValue& out) {
  int c = r.skip_ws();
  switch (c) {
    case json::Reader::kEof: return r.peek_error(json::msg::kEofValue);
    case 'n': r.eat(); out.type = PkgValue::Type::Null; return r.parse_ident("ull");
    case 't': r.eat(); out.type = PkgValue::Type::True; return r.parse_ident("rue");
    case 'f': r.eat(); out.type = PkgValue::Type::False; return r.parse_ident("alse");
    case '"': r.eat(); out.type = PkgValue::Type::String; return r.parse_str(out.text);
    case '[': {
      if (!r.enter()) return false;
      r.eat();
      out.type = PkgValue::Type::Array;
      bool first = true;
      for (;;) {
        auto step = r.next_element(first);
        if (step == json::Reader::Step::End) break;
        if (step == json::Reader::Step::Error) return false;
        out.items.emplace_back();
        if (!read_pkg_value(r, out.items.back())) return false;
      }
      r.leave();
      return r.end_seq();
    }
    case '{': {
      if (!r.enter()) return false;
      r.eat();
      out.type = PkgValue::Type::Object;
      bool ok = r.for_each_key([&](std::string& key) {
        if (!r.parse_object_colon()) return false;
        PkgValue v;
        if (!read_pkg_value(r, v)) return false;
        // A repeated name keeps its first place and the later value.
        for (auto& [k, old] : out.members)
          if (k == key) {
            old = std::move(v);
            return true;
          }
        out.members.emplace_back(std::move(key), std::move(v));
        return true;
      });
      if (!ok) return false;
      r.leave();
      return r.end_map();
    }
    default:
      return r.ignore_value();
  }
}

// A package.json as parsed, or why it could not be read or parsed. Read once
// per build when a memo is given; every read notes the same probe.
Result<std::shared_ptr<const PkgValue>> read_package_json(const stdfs::path& file, const Seen& seen) {
  if (seen.memo)
    if (auto known = seen.memo->manifest_of(file.native())) {
      if (seen.probes) seen.probes->push_back(known->probe);
      if (!known->value) return std::unexpected(known->value.error());
      return *known->value;
    }
  auto parse = [&](Result<std::string> text) -> Result<std::shared_ptr<const PkgValue>> {
    if (!text) return std::unexpected(std::move(text).error());
    json::Reader r(*text);
    auto v = std::make_shared<PkgValue>();
    if (!read_pkg_value(r, *v) || !r.end()) return failf("Invalid package.json {}: {}", file.string(), r.error_message());
    return std::shared_ptr<const PkgValue>(std::move(v));
  };
  if (!seen.memo) {
    // Outside a build (the dev server resolves one import at a time) the
    // text is parsed again only once the file changed.
    static StampedMemo<Result<std::shared_ptr<const PkgValue>>> parsed;
    const Probe probe = read_probe(file);
    if (seen.probes) seen.probes->push_back(probe);
    if (probe.kind != Probe::Kind::read) return parse(fs::read_file(file));
    if (auto known = parsed.find(probe.path, probe.stamp)) return std::move(*known);
    auto value = parse(fs::read_file(file));
    parsed.keep(probe.path, probe.stamp, value);
    return value;
  }
  auto read = std::make_shared<ResolveMemo::Manifest>();
  read->probe = read_probe(file);
  read->value = parse(fs::read_file(file));
  if (seen.probes) seen.probes->push_back(read->probe);
  seen.memo->note_manifest(file.native(), read);
  if (!read->value) return std::unexpected(read->value.error());
  return *read->value;
}

// Whether an importer is a stylesheet, whose @import of a package asks for CSS.
bool is_stylesheet(const stdfs::path& importer) { return importer.extension() == ".css"; }

// What one resolution needs of the configuration.
struct Lookup {
  const VornelConfig& cfg;
  const std::vector<std::string>& extensions;
  std::vector<std::string> conditions;
  Seen seen;  // notes what the resolution looks at, when set
  int depth = 0;  // guards package-to-package redirections
  bool style = false;  // asked by a stylesheet: a package gives its stylesheet

  bool condition_active(std::string_view c) const {
    return std::find(conditions.begin(), conditions.end(), c) != conditions.end();
  }
};

std::vector<std::string> active_conditions(const VornelConfig& cfg, bool style) {
  std::vector<std::string> out = cfg.conditions.empty() ? std::vector<std::string>{"browser", "import"} : cfg.conditions;
  if (style) out.emplace_back("style");
  for (const char* c : {"module", "default"}) out.emplace_back(c);
  out.emplace_back(cfg.mode == Mode::Production ? "production" : "development");
  return out;
}

// A path that names a file: the file itself, then with each extension added;
// an import of "x.js" written for a TypeScript source "x.ts" finds it too.
// Anything there but a directory counts: reading a FIFO or a device is then
// the error it should be.
bool is_candidate(const stdfs::path& p, const Seen& seen) {
  auto kind = path_kind(p, seen);
  return kind == Probe::Kind::file || kind == Probe::Kind::other;
}

std::optional<stdfs::path> probe_file(const stdfs::path& p, const Lookup& l) {
  if (is_candidate(p, l.seen)) return p;
  std::string name = p.filename().native();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  for (const auto& ext : l.extensions) {
    std::string e = ext.empty() || ext.front() == '.' ? ext : "." + ext;
    stdfs::path cand = p.parent_path() / (name + e);
    if (is_file(cand, l.seen)) return cand;
  }
  static constexpr std::pair<std::string_view, std::string_view> kScriptTwins[] = {
      {".js", ".ts"}, {".js", ".tsx"}, {".jsx", ".tsx"}, {".mjs", ".mts"}, {".cjs", ".cts"}};
  for (const auto& [from, to] : kScriptTwins) {
    if (!name.ends_with(from)) continue;
    stdfs::path cand = p.parent_path() / (name.substr(0, name.size() - from.size()) + std::string(to));
    if (is_file(cand, l.seen)) return cand;
  }
  return std::nullopt;
}

std::optional<stdfs::path> probe_index(const stdfs::path& dir, const Lookup& l) {
  for (const auto& ext : l.extensions) {
    stdfs::path cand = dir / ("index" + ext);
    if (is_file(cand, l.seen)) return cand;
  }
  return std::nullopt;
}

// Like confined_target, but ".." may appear: the caller checks that the
// normalised path stays inside the package.
bool confined_target_up(std::string_view t) {
  if (t.empty() || t.front() == '/' || t.front() == '\\') return false;
  for (auto seg : segments(t))
    if (seg == "node_modules" || seg.find('\\') != std::string_view::npos) return false;
  return t.find('\0') == std::string_view::npos;
}

// `p` (normalised) lies inside the directory `bound`.
bool within(const stdfs::path& p, const stdfs::path& bound) {
  auto rel = p.lexically_relative(bound.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

// The entry of a package directory by its legacy fields: "browser" (string
// form), "module", "main"; each a path inside the package. A package.json in
// a folder of a package ("pkg/sub/package.json" with "module":
// "../esm/sub.js", as many packages publish their subpaths) may point up, as
// long as the target stays inside the package (`allow_parent`; the caller
// checks the bound).
std::vector<std::string> legacy_entries(const PkgValue& manifest, bool allow_parent = false) {
  std::vector<std::string> out;
  for (std::string_view key : {"browser", "module", "main"}) {
    const PkgValue* v = manifest.find(key);
    if (!v || !v->string()) continue;
    std::string t = strip_leading(*v->string(), "./");
    if (t.empty() || t == ".") continue;
    while (t.ends_with('/')) t.pop_back();
    if (confined_target(t) || (allow_parent && confined_target_up(t))) out.push_back(std::move(t));
  }
  return out;
}

// A path that names a file or a directory; a directory is never taken as a
// file: it resolves through its package.json, else its index file.
// `package_dir`, when known, is the package that holds `p`: a folder's
// package.json may then point anywhere inside that package.
std::optional<stdfs::path> probe_file_or_dir(const stdfs::path& p, const Lookup& l, int depth = 0,
                                             const stdfs::path* package_dir = nullptr) {
  if (auto f = probe_file(p, l)) return f;
  if (!is_dir(p, l.seen)) return std::nullopt;
  stdfs::path manifest_path = p / "package.json";
  if (depth < 2 && is_file(manifest_path, l.seen)) {
    if (auto manifest = read_package_json(manifest_path, l.seen)) {
      const bool nested = package_dir && p.lexically_normal() != package_dir->lexically_normal();
      for (const auto& entry : legacy_entries(**manifest, nested)) {
        stdfs::path cand = (p / entry).lexically_normal();
        if (nested && !within(cand, *package_dir)) continue;
        if (auto f = probe_file(cand, l)) return f;
        if (is_dir(cand, l.seen))
          if (auto f = probe_file_or_dir(cand, l, depth + 1, package_dir)) return f;
      }
    }
  }
  return probe_index(p, l);
}

// ---- exports / imports maps ----

struct MapTarget {
  std::string value;  // as written in the map, "*" already replaced
  bool excluded = false;  // null or false: explicitly not available
};

std::optional<MapTarget> conditional_target(const PkgValue& v, std::string_view star, const Lookup& l, int depth = 0) {
  if (depth > 32) return std::nullopt;
  switch (v.type) {
    case PkgValue::Type::String: {
      std::string out;
      for (char c : v.text) {
        if (c == '*') out.append(star);
        else out += c;
      }
      return MapTarget{std::move(out), false};
    }
    case PkgValue::Type::Null:
    case PkgValue::Type::False: return MapTarget{{}, true};
    case PkgValue::Type::Array:
      for (const auto& item : v.items) {
        auto t = conditional_target(item, star, l, depth + 1);
        if (t && !t->excluded) return t;
      }
      return std::nullopt;
    case PkgValue::Type::Object:
      for (const auto& [key, value] : v.members) {
        if (!l.condition_active(key)) continue;
        auto t = conditional_target(value, star, l, depth + 1);
        if (t) return t;  // a matched null stops the search: the package excludes it
      }
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Looks `key` ("." / "./sub" for exports, "#name" for imports) up in a map
// whose keys may hold one "*" (the longest prefix wins) or end in "/".
std::optional<MapTarget> map_lookup(const PkgValue& map, std::string_view key, const Lookup& l) {
  if (const PkgValue* exact = map.find(key); exact && key.find('*') == std::string_view::npos)
    return conditional_target(*exact, "", l);
  const PkgValue* best = nullptr;
  std::string best_key;
  std::string star;
  for (const auto& [k, v] : map.members) {
    auto at = k.find('*');
    if (at == std::string::npos) {
      if (k.ends_with('/') && key.starts_with(k) && k.size() > best_key.size()) {
        best = &v;
        best_key = k;
        star = std::string(key.substr(k.size()));
      }
      continue;
    }
    std::string_view prefix(k.data(), at), suffix(k.data() + at + 1, k.size() - at - 1);
    if (key.size() < k.size() - 1 || !key.starts_with(prefix) || !key.ends_with(suffix)) continue;
    if (best && prefix.size() + 1 <= best_key.size()) continue;
    best = &v;
    best_key = std::string(prefix) + "*";
    star = std::string(key.substr(prefix.size(), key.size() - prefix.size() - suffix.size()));
  }
  if (!best) return std::nullopt;
  if (!best_key.ends_with('*')) {
    // A folder mapping: the rest is appended to the target.
    auto t = conditional_target(*best, "", l);
    if (t && !t->excluded) t->value += star;
    return t;
  }
  return conditional_target(*best, star, l);
}

// The "." entry of an exports value: a string, an array, or an object of
// conditions (no key starting with ".") stand for the main entry alone.
std::optional<MapTarget> exports_lookup(const PkgValue& exports, std::string_view subpath, const Lookup& l) {
  bool subpath_map = false;
  if (exports.type == PkgValue::Type::Object)
    for (const auto& [k, v] : exports.members)
      if (k.starts_with('.')) subpath_map = true;
  if (!subpath_map) {
    if (subpath != ".") return std::nullopt;
    return conditional_target(exports, "", l);
  }
  return map_lookup(exports, subpath, l);
}

// A package-relative map target ("./..."), as a file inside `dir`.
std::optional<stdfs::path> package_target_file(const stdfs::path& dir, std::string_view target, const Lookup& l) {
  if (!target.starts_with("./")) return std::nullopt;
  std::string t = strip_leading(target, "./");
  if (!confined_target(t)) return std::nullopt;
  stdfs::path p = (dir / t).lexically_normal();
  if (is_file(p, l.seen)) return p;
  return probe_file_or_dir(p, l, 0, &dir);
}

Result<stdfs::path> locate_bare(const Lookup& l, std::string_view specifier, const stdfs::path& from_dir,
                                const std::optional<stdfs::path>& importer);

// The browser field's object form: package-relative files ("./lib/node.js")
// and bare names replaced for the browser. The replacement of a file, when
// the package maps it.
std::optional<stdfs::path> browser_replacement(const stdfs::path& dir, const PkgValue& manifest, const stdfs::path& file,
                                               const Lookup& l) {
  const PkgValue* browser = manifest.find("browser");
  if (!browser || browser->type != PkgValue::Type::Object) return std::nullopt;
  auto rel = file.lexically_normal().lexically_relative(dir.lexically_normal()).generic_string();
  if (rel.empty() || rel.starts_with("..")) return std::nullopt;
  std::vector<std::string> keys{"./" + rel, rel};
  if (auto ext = path_extension(file)) {
    std::string bare = rel.substr(0, rel.size() - ext->size() - 1);
    keys.push_back("./" + bare);
    keys.push_back(bare);
  }
  for (const auto& k : keys) {
    const PkgValue* v = browser->find(k);
    // false: the package has nothing for the browser there, an empty module.
    if (v && v->type == PkgValue::Type::False)
      return stdfs::path(file.native() + std::string(load_query_suffix(LoadQuery::empty)));
    if (!v || !v->string()) continue;
    if (auto f = package_target_file(dir, v->string()->starts_with("./") ? *v->string() : "./" + *v->string(), l))
      return f;
  }
  return std::nullopt;
}

// The nearest package.json above a file (its package scope).
std::optional<stdfs::path> package_scope(const stdfs::path& file, const Seen& seen) {
  stdfs::path d = stdfs::absolute(file).lexically_normal().parent_path();
  for (int i = 0; i < 64; ++i) {
    if (is_file(d / "package.json", seen)) return d;
    if (d.filename() == "node_modules") return std::nullopt;
    auto parent = d.parent_path();
    if (parent == d) break;
    d = parent;
  }
  return std::nullopt;
}

// A file found inside a package, replaced when the package's browser field maps it.
stdfs::path browser_mapped(const stdfs::path& file, const Lookup& l) {
  auto scope = package_scope(file, l.seen);
  if (!scope) return file;
  auto manifest = read_package_json(*scope / "package.json", l.seen);
  if (!manifest) return file;
  if (auto r = browser_replacement(*scope, **manifest, file, l)) return *r;
  return file;
}

// The file a package directory gives for `subpath` ("" or "/...").
Result<std::optional<stdfs::path>> locate_in_package(const Lookup& l, const stdfs::path& dir, std::string_view name,
                                                     std::string_view subpath) {
  stdfs::path manifest_path = dir / "package.json";
  std::shared_ptr<const PkgValue> manifest;
  if (is_file(manifest_path, l.seen)) {
    VORNEL_TRY(m, read_package_json(manifest_path, l.seen));
    manifest = std::move(m);
  }
  auto finish = [&](stdfs::path file) -> stdfs::path {
    if (manifest)
      if (auto r = browser_replacement(dir, *manifest, file, l)) return *r;
    return file;
  };
  if (manifest) {
    if (const PkgValue* exports = manifest->find("exports")) {
      std::string key = subpath.empty() ? std::string(".") : "." + std::string(subpath);
      if (auto t = exports_lookup(*exports, key, l); t && !t->excluded) {
        if (auto f = package_target_file(dir, t->value, l)) return std::optional<stdfs::path>(*f);
      }
    }
  }
  if (subpath.empty()) {
    // A stylesheet's @import of a package means the package's stylesheet.
    if (manifest && l.style)
      if (const PkgValue* v = manifest->find("style"); v && v->string())
        if (auto f = package_target_file(dir, "./" + strip_leading(*v->string(), "./"), l))
          return std::optional<stdfs::path>(*f);
    if (manifest) {
      for (const auto& entry : legacy_entries(*manifest)) {
        stdfs::path cand = (dir / entry).lexically_normal();
        if (auto f = probe_file_or_dir(cand, l, 0, &dir)) return std::optional<stdfs::path>(finish(*f));
      }
    }
    if (auto f = probe_index(dir, l)) return std::optional<stdfs::path>(finish(*f));
    return std::optional<stdfs::path>();
  }
  // A file or directory inside the package, never outside it.
  std::string rel = strip_leading(subpath, "/");
  if (!stays_inside(rel)) return std::optional<stdfs::path>();
  stdfs::path q = (dir / rel).lexically_normal();
  if (auto f = probe_file_or_dir(q, l, 0, &dir)) return std::optional<stdfs::path>(finish(*f));
  (void)name;
  return std::optional<stdfs::path>();
}

// "#name" through the importer's package "imports" map.
Result<std::optional<stdfs::path>> locate_import_alias(const Lookup& l, std::string_view specifier,
                                                       const std::optional<stdfs::path>& importer) {
  stdfs::path from = importer ? *importer : l.cfg.root / "index.js";
  auto scope = package_scope(from, l.seen);
  if (!scope) return std::optional<stdfs::path>();
  VORNEL_TRY(manifest, read_package_json(*scope / "package.json", l.seen));
  const PkgValue* imports = manifest->find("imports");
  if (!imports || imports->type != PkgValue::Type::Object) return std::optional<stdfs::path>();
  auto t = map_lookup(*imports, specifier, l);
  if (!t || t->excluded) return std::optional<stdfs::path>();
  if (t->value.starts_with("./")) return std::optional<stdfs::path>(package_target_file(*scope, t->value, l));
  // A package name: resolved from the package's own directory.
  if (l.depth < 8 && !t->value.empty() && t->value.front() != '/' && t->value.front() != '.' &&
      t->value.front() != '#') {
    Lookup inner = l;
    inner.depth++;
    auto r = locate_bare(inner, t->value, *scope, std::nullopt);
    if (r) return std::optional<stdfs::path>(*r);
  }
  return std::optional<stdfs::path>();
}

bool is_node_builtin(std::string_view name) {
  static constexpr std::string_view kBuiltins[] = {
      "assert", "async_hooks", "buffer", "child_process", "cluster", "console", "constants", "crypto", "dgram",
      "diagnostics_channel", "dns", "domain", "events", "fs", "http", "http2", "https", "inspector", "module", "net",
      "os", "path", "perf_hooks", "process", "punycode", "querystring", "readline", "repl", "stream",
      "string_decoder", "sys", "timers", "tls", "trace_events", "tty", "url", "util", "v8", "vm", "wasi",
      "worker_threads", "zlib"};
  auto base = name.substr(0, name.find('/'));
  return std::find(std::begin(kBuiltins), std::end(kBuiltins), base) != std::end(kBuiltins);
}

// Node modules in the importer's directory and every ancestor's, then the root's.
Result<stdfs::path> locate_bare(const Lookup& l, std::string_view specifier, const stdfs::path& from_dir,
                                const std::optional<stdfs::path>& importer) {
  PackageName pkg = split_package(specifier);
  if (!plain_package_name(pkg.name)) return failf("Cannot resolve module: {}", specifier);
  std::vector<stdfs::path> tried;
  auto try_dir = [&](const stdfs::path& base) -> Result<std::optional<stdfs::path>> {
    stdfs::path dir = base / "node_modules" / pkg.name;
    if (std::find(tried.begin(), tried.end(), dir) != tried.end()) return std::optional<stdfs::path>();
    tried.push_back(dir);
    if (!is_dir(dir, l.seen)) return std::optional<stdfs::path>();
    return locate_in_package(l, dir, pkg.name, pkg.subpath);
  };
  stdfs::path d = stdfs::absolute(from_dir).lexically_normal();
  for (int i = 0; i < 128; ++i) {
    if (d.filename() != "node_modules") {
      VORNEL_TRY(found, try_dir(d));
      if (found) return *found;
    }
    auto parent = d.parent_path();
    if (parent == d) break;
    d = parent;
  }
  VORNEL_TRY(found, try_dir(stdfs::absolute(l.cfg.root).lexically_normal()));
  if (found) return *found;
  (void)importer;
  return failf("Cannot resolve module: {}", specifier);
}

}  // namespace

namespace {

std::optional<stdfs::path> workspace_root_probed(const stdfs::path& root, const Seen& seen) {
  stdfs::path dir = stdfs::absolute(root).lexically_normal();
  if (dir.filename().empty()) dir = dir.parent_path();
  while (dir.has_parent_path() && dir.parent_path() != dir) {
    dir = dir.parent_path();
    if (is_file(dir / "pnpm-workspace.yaml", seen)) return dir;
    if (is_file(dir / "package.json", seen)) {
      if (auto text = read_probed(dir / "package.json", seen)) {
        if (auto doc = json::parse(*text); doc && doc->as_object() && doc->as_object()->find("workspaces")) return dir;
      }
    }
  }
  return std::nullopt;
}

Status check_location(const VornelConfig& cfg, const stdfs::path& file, std::string_view specifier,
                      const std::optional<stdfs::path>& importer, const Seen& seen) {
  const stdfs::path root = cfg.root.empty() ? stdfs::path(".") : cfg.root;
  if (fs::is_within(file, root)) return {};
  if (auto workspace = workspace_root_probed(root, seen); workspace && fs::is_within(file, *workspace)) return {};
  return failf("Refusing to read {} for \"{}\" ({}): it lies outside the project root {}", file.string(), specifier,
               importer ? "imported by " + importer->string() : std::string("an entry"), root.string());
}

}  // namespace

std::optional<stdfs::path> workspace_root_of(const stdfs::path& root) { return workspace_root_probed(root, {}); }

bool probe_holds(const Probe& probe) {
  if (probe.kind == Probe::Kind::read) {
    auto now = module_file_stamp(probe.path);
    return now && *now == probe.stamp;
  }
  return path_kind(probe.path, {}) == probe.kind;
}

std::vector<char> probes_hold(const Probes& probes) {
  // A listing pays off from a few probes of one directory on.
  constexpr std::size_t kListFrom = 4;
  std::vector<char> holds(probes.size(), 0);
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> by_dir;
  std::vector<std::uint32_t> alone;
  for (std::uint32_t i = 0; i < probes.size(); ++i) {
    const Probe& p = probes[i];
    const auto slash = p.path.rfind('/');
    const std::string_view name = slash == std::string::npos ? std::string_view() : std::string_view(p.path).substr(slash + 1);
    if (p.kind == Probe::Kind::read || slash == 0 || name.empty() || name == "." || name == "..") {
      alone.push_back(i);
      continue;
    }
    by_dir[std::string_view(p.path).substr(0, slash)].push_back(i);
  }
  std::vector<std::pair<std::string_view, const std::vector<std::uint32_t>*>> dirs;
  for (const auto& [dir, members] : by_dir) {
    if (members.size() >= kListFrom) dirs.emplace_back(dir, &members);
    else alone.insert(alone.end(), members.begin(), members.end());
  }
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  };
  tbb::parallel_for(std::size_t(0), dirs.size() + alone.size(), [&](std::size_t k) {
    if (k >= dirs.size()) {
      const std::uint32_t i = alone[k - dirs.size()];
      holds[i] = probe_holds(probes[i]);
      return;
    }
    const auto& [dir, members] = dirs[k];
    std::unordered_map<std::string, unsigned char> entries;
    std::unordered_set<std::string> folded;  // where names may match in another case
    const int fd = ::open(std::string(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool listed = fd >= 0 && for_each_dir_entry(fd, [&](const char* name, unsigned char type) {
      entries.emplace(name, type);
      folded.insert(lower(name));
      return true;
    }) == 0;
    if (fd >= 0) ::close(fd);
    for (std::uint32_t i : *members) {
      const Probe& p = probes[i];
      if (!listed) {
        holds[i] = probe_holds(p);
        continue;
      }
      const std::string_view name = std::string_view(p.path).substr(dir.size() + 1);
      auto it = entries.find(std::string(name));
      Probe::Kind kind;
      if (it != entries.end() && it->second == DT_REG) kind = Probe::Kind::file;
      else if (it != entries.end() && it->second == DT_DIR) kind = Probe::Kind::dir;
      else if (it == entries.end() && !folded.contains(lower(name))) kind = Probe::Kind::absent;
      else {
        // A link, an entry of unknown type, or a name another entry may answer to.
        holds[i] = probe_holds(p);
        continue;
      }
      holds[i] = kind == p.kind;
    }
  });
  return holds;
}

std::uint64_t resolve_settings_hash(const VornelConfig& cfg) {
  std::string key;
  auto piece = [&](std::string_view s) {
    key += std::to_string(s.size());
    key += ':';
    key += s;
  };
  piece(cfg.root.native());
  std::error_code ec;
  piece(stdfs::current_path(ec).native());
  piece(cfg.mode == Mode::Production ? "production" : "development");
  piece("extensions");
  for (const auto& e : cfg.extensions) piece(e);
  piece("conditions");
  for (const auto& c : cfg.conditions) piece(c);
  piece("aliases");
  for (const auto& a : cfg.resolve_alias) {
    piece(a.from);
    piece(a.to);
  }
  return hash::content_hash(key);
}

std::string module_path_key(const stdfs::path& path) { return module_path_key_text(path.native()); }

std::string module_path_key_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  if (!s.empty() && s.front() == '/') out = "/";
  for (std::size_t b = 0; b <= s.size();) {
    auto e = s.find('/', b);
    if (e == std::string_view::npos) e = s.size();
    const std::string_view seg = s.substr(b, e - b);
    b = e + 1;
    if (seg.empty() || seg == ".") continue;
    if (!out.empty() && out.back() != '/') out += '/';
    out.append(seg);
  }
  if (out.empty() && !s.empty()) out = ".";
  return out;
}

namespace {
bool tailwind_sheet(const stdfs::path& path, std::string_view bytes) {
  return module_kind_of_path(path) == ModuleKind::css && bytes.find("@tailwind") != std::string_view::npos;
}

// Whether the module's bytes name a glob import. Every module read is
// searched (twice): memmem goes through a script many times faster than a
// search led by "i", which turns up every few bytes.
bool names_glob_import(std::string_view bytes) {
  constexpr std::string_view kGlob = "import.meta.glob";
  if (bytes.size() < kGlob.size()) return false;
  return ::memmem(bytes.data(), bytes.size(), kGlob.data(), kGlob.size()) != nullptr;
}
}  // namespace

bool hash_is_content_alone(const stdfs::path& path, std::string_view bytes) {
  const ModuleKind kind = module_kind_of_path(path);
  return kind != ModuleKind::wasm && !tailwind_sheet(path, bytes) &&
         !names_glob_import(bytes) && !(kind == ModuleKind::vue && transform::vue_may_import_types(bytes));
}

std::uint64_t module_hash(const VornelConfig& config, const stdfs::path& path, std::string_view bytes) {
  if (module_kind_of_path(path) == ModuleKind::wasm) {
    // The SIMD build next to a WebAssembly module is written with it: adding,
    // changing or removing it changes the module's output.
    auto variant_path = transform::wasm_simd_variant_path(path_text(path), config.build.wasm_simd);
    if (!variant_path) return hash::content_hash(bytes);
    auto variant = fs::read_file(*variant_path);
    if (!variant) return hash::content_hash(bytes);
    return hash::content_hash(std::string(bytes) + "\0simd\0" + *variant);
  }
  std::uint64_t h = hash::content_hash(bytes);
  if (tailwind_sheet(path, bytes)) {
    // The utilities a Tailwind sheet holds come from the classes that the
    // project's markup and scripts use: those are part of the sheet.
    const std::string utilities = transform::tailwind_utilities_css(
        transform::collect_class_candidates(config.root.empty() ? stdfs::path(".") : config.root));
    return hash::content_hash(std::string(bytes) + "\0tailwind\0" + utilities);
  }
  if (module_kind_of_path(path) == ModuleKind::vue && transform::vue_may_import_types(bytes)) {
    // The types a component's props and events are read from are part of it.
    auto files = transform::vue_type_files(bytes, path_text(path), config);
    if (files.empty()) return h;
    std::string key(bytes);
    for (const auto& file : files) {
      auto text = fs::read_file(file);
      ((key += "\0types\0") += file.native()) += '\0';
      if (text) key += *text;
    }
    return hash::content_hash(key);
  }
  if (!names_glob_import(bytes)) return h;
  // What a glob import expands to (the files it matches) is part of the module.
  // A pattern that matches nothing is said here, once a build (the transform
  // runs quietly, or not at all when the output is kept); text taken with a
  // load query (?raw) is not expanded by the transform and says nothing.
  std::optional<transform::QuietGlobScope> quiet;
  if (load_query_of_path(path.native()) != LoadQuery::none) quiet.emplace();
  std::string expanded = transform::expand_glob_imports(std::string(bytes), path_text(path),
                                                        config.root.empty() ? stdfs::path(".") : config.root);
  return hash::content_hash(std::string(bytes) + '\0' + expanded);
}

Result<ModuleId> register_module(BuildEngine& engine, const stdfs::path& path, std::optional<ModuleSource> source) {
  std::string key = module_path_key(path);
  if (auto it = engine.module_ids.find(key); it != engine.module_ids.end()) return it->second;
  return register_new_module(engine, std::move(key), path, std::move(source));
}

namespace {

Result<ModuleId> register_parts(BuildEngine& engine, std::string key, stdfs::path path, stdfs::path* listed,
                                ModuleKind kind, std::optional<ModuleSource> source) {
  const std::string_view text = valid_utf8(path.native()) ? std::string_view(path.native()) : std::string_view();
  ModuleId id = engine.graph_store->add_module(text);
  engine.module_ids.emplace(std::move(key), id);
  if (engine.registered_paths.size() <= id) engine.registered_paths.resize(id + 1);
  if (listed) engine.registered_paths[id] = std::move(*listed);
  else engine.registered_paths[id] = path;
  ModuleRecord rec;
  rec.id = id;
  rec.kind = kind;
  const TrustedFile* trusted = source ? source->trusted : trusted_file(engine.trusted, path);
  if (trusted) {
    rec.hash = trusted->hash;
    rec.stamp = trusted->stamp;
    rec.unread = true;
    rec.trusted = trusted;
  } else {
    std::string bytes;
    std::optional<std::uint64_t> hash;
    if (source) {
      bytes = std::move(source->bytes);
      rec.stamp = source->stamp;
      hash = source->hash;
    } else {
      VORNEL_TRY(read, read_module_file(text, rec.stamp));
      bytes = std::move(read);
    }
    rec.hash = hash ? *hash : module_hash(*engine.config, path, bytes);
    rec.code = std::move(bytes);
  }
  rec.path = std::move(path);
  engine.modules.insert_or_assign(id, std::move(rec));
  return id;
}

}  // namespace

Result<ModuleId> register_new_module(BuildEngine& engine, std::string key, stdfs::path path,
                                     std::optional<ModuleSource> source) {
  const ModuleKind kind = module_kind_of_path(path);
  return register_parts(engine, std::move(key), std::move(path), nullptr, kind, std::move(source));
}

PreparedPath prepare_path(std::string_view text) {
  PreparedPath p;
  p.key = module_path_key_text(text);
  p.path = stdfs::path(text);
  p.listed = p.path;
  p.kind = module_kind_of_path(p.path);
  return p;
}

Result<ModuleId> register_prepared_module(BuildEngine& engine, PreparedPath& prepared,
                                          std::optional<ModuleSource> source) {
  return register_parts(engine, std::move(prepared.key), std::move(prepared.path), &prepared.listed, prepared.kind,
                        std::move(source));
}

Result<stdfs::path> locate_module(const VornelConfig& cfg, std::string_view specifier, const std::optional<stdfs::path>& importer,
                                  Probes* probes, ResolveMemo* memo) {
  VORNEL_TRY(found, find_module_file(cfg, specifier, importer, probes, memo));
  VORNEL_CHECK(check_location(cfg, found, specifier, importer, Seen{probes, memo}));
  return found;
}

namespace {

// A bare specifier through the "paths" of the project's tsconfig.json: the
// pattern with the longest text before its "*" that matches (an exact
// pattern first), then its targets in order, each probed as a file or a
// directory. Nothing when no pattern matches or no target exists: the
// specifier is then looked up as a package.
std::optional<stdfs::path> locate_tsconfig_path(const Lookup& l, std::string_view specifier) {
  transform::TsconfigOptions fresh;
  const transform::TsconfigOptions& ts =
      l.seen.memo ? l.seen.memo->tsconfig(l.cfg.root) : (fresh = transform::project_tsconfig(l.cfg.root));
  if (ts.paths.empty()) return std::nullopt;
  for (const stdfs::path& target : transform::tsconfig_path_targets(ts, specifier)) {
    // A mapping into installed packages is left to the package lookup, which
    // reads their manifests.
    if (target.lexically_relative(ts.paths_base).native().find("node_modules") != std::string::npos) continue;
    if (auto f = probe_file_or_dir(target, l)) return browser_mapped(*f, l);
  }
  return std::nullopt;
}

}  // namespace

Result<stdfs::path> find_module_file(const VornelConfig& cfg, std::string_view specifier, const std::optional<stdfs::path>& importer,
                                     Probes* probes, ResolveMemo* memo) {
  const stdfs::path& root = cfg.root;
  // A NUL would end the name early: the file probed would not be the one named.
  if (specifier.find('\0') != std::string_view::npos) return failf("Cannot resolve module: {}", specifier);
  // A configuration file that leaves `extensions` out (or empty) still probes
  // the standard list: without any, even "./a.js" next to its importer would
  // not be found.
  static const std::vector<std::string> kStandard = config::standard_extensions();
  const std::vector<std::string>& extensions = cfg.extensions.empty() ? kStandard : cfg.extensions;
  const bool style = importer && is_stylesheet(*importer);
  Lookup l{cfg, extensions, active_conditions(cfg, style), Seen{probes, memo}, 0, style};

  // A query ("?raw", "?url", "?inline", "?worker") or a fragment says how to
  // load the file; it is not part of its name.
  const std::string_view written = specifier;
  if (auto q = specifier.find_first_of("?#"); q != std::string_view::npos && q > 0 && specifier.front() != '#')
    specifier = specifier.substr(0, q);

  // The configured path aliases, in order, as the dev server applies them:
  // a prefix that ends at a "/" (or the whole specifier) is replaced. A
  // target written relative ("./src") or absolute inside the project names
  // a path under the root.
  std::string aliased;
  if (!cfg.resolve_alias.empty()) {
    std::string s(specifier);
    bool changed = false;
    for (const auto& a : cfg.resolve_alias) {
      if (a.from.empty() || !s.starts_with(a.from)) continue;
      if (!(s.size() == a.from.size() || a.from.back() == '/' || s[a.from.size()] == '/')) continue;
      s = a.to + s.substr(a.from.size());
      changed = true;
    }
    if (changed) {
      stdfs::path target(s);
      if (s.starts_with("./") || s.starts_with("../") || s == "." || s == "..")
        target = (root / s).lexically_normal();
      if (target.is_absolute() && fs::is_within(target.lexically_normal(), root))
        s = "/" + target.lexically_normal().lexically_relative(root).generic_string();
      aliased = std::move(s);
      specifier = aliased;
    }
  }

  // 1. Relative to the importer's directory (the root for entries).
  if ((specifier.size() >= 2 && specifier.starts_with("./")) || (specifier.size() > 2 && specifier.starts_with("../")) ||
      specifier == "." || specifier == "..") {
    stdfs::path base = importer && importer->has_parent_path() ? importer->parent_path() : root;
    // A "#" can be part of a file's name ("./a#b.js"): a file of the whole
    // name (up to a query) comes before the name cut at the "#".
    if (const std::string_view named = written.substr(0, written.find('?'));
        aliased.empty() && named.find('#') != std::string_view::npos)
      if (auto f = probe_file_or_dir((base / std::string(named)).lexically_normal(), l)) return browser_mapped(*f, l);
    // Paths are taken lexically, as a browser takes URLs: "./a/../b" and
    // "./b" name one module, built once.
    stdfs::path p = (base / std::string(specifier)).lexically_normal();
    if (auto f = probe_file_or_dir(p, l)) return browser_mapped(*f, l);
  }

  // 2. "#name": the package's own import map.
  if (specifier.size() > 1 && specifier.front() == '#') {
    VORNEL_TRY(found, locate_import_alias(l, specifier, importer));
    if (found) return *found;
    return failf("Cannot resolve module: {}", written);
  }

  const bool bare = !(specifier.starts_with(".") || specifier.starts_with("/"));
  if (bare) {
    // 3. The project's TypeScript path mappings ("@/*": ["./src/*"]).
    if (auto mapped = locate_tsconfig_path(l, specifier)) return *mapped;
    // 4. Node built-ins have no file in the browser: a package that needs one
    // must ship a browser entry (or map the name in its browser field).
    std::string_view builtin = specifier.starts_with("node:") ? specifier.substr(5) : std::string_view{};
    if (!builtin.empty() || is_node_builtin(specifier)) {
      std::string_view name = builtin.empty() ? specifier : builtin;
      if (importer) {
        if (auto scope = package_scope(*importer, l.seen)) {
          if (auto manifest = read_package_json(*scope / "package.json", l.seen)) {
            if (const PkgValue* browser = (*manifest)->find("browser"); browser && browser->type == PkgValue::Type::Object) {
              for (std::string_view key : {specifier, name}) {
                const PkgValue* v = browser->find(key);
                // A built-in the package turns off for the browser: an empty module.
                if (v && v->type == PkgValue::Type::False)
                  return stdfs::path((*scope / "package.json").native() + std::string(load_query_suffix(LoadQuery::empty)));
                if (v && v->string())
                  if (auto f = package_target_file(*scope, v->string()->starts_with("./") ? *v->string() : "./" + *v->string(), l))
                    return *f;
              }
            }
          }
        }
      }
      if (!builtin.empty() || !is_dir(root / "node_modules" / std::string(specifier.substr(0, specifier.find('/'))), l.seen)) {
        return failf("Cannot resolve module: {}: \"{}\" is a Node.js built-in module, not available in the browser{}",
                     written, name,
                     importer ? fmt::format(" (imported by {})", importer->lexically_normal().string()) : std::string());
      }
    }
    // 5. An installed package, in the importer's node_modules or an ancestor's.
    stdfs::path from = importer && importer->has_parent_path() ? importer->parent_path() : root;
    if (auto found = locate_bare(l, specifier, from, importer)) return browser_mapped(*found, l);
    else if (found.error().message().find("Cannot resolve module") == std::string::npos) return found;
  }

  // The route module the build generated from the app directory.
  if (specifier == "/__vornel_router" || specifier == "/__vornel_router.js") {
    stdfs::path generated = root / std::string(kRouteModuleFile);
    // Written by the build itself: asked afresh, never from the memo.
    if (is_file(generated, Seen{l.seen.probes, nullptr})) return generated;
  }

  // 6. The project root. "/x" means the root's x, never the filesystem's,
  // and "/../x" nothing at all.
  std::string rel = strip_leading(specifier, "/");
  const bool rooted = specifier.starts_with("/");
  if (rooted && !stays_inside(rel)) {
    return failf("Refusing to read {} for \"{}\" ({}): a specifier starting with \"/\" names a file of the project root {}",
                 (root / rel).lexically_normal().string(), specifier,
                 importer ? "imported by " + importer->string() : std::string("an entry"), root.string());
  }
  if ((!bare && !rooted) || stays_inside(rel)) {
    stdfs::path r = (root / rel).lexically_normal();
    if (!bare && !stays_inside(rel)) return failf("Cannot resolve module: {}", written);
    if (auto f = probe_file_or_dir(r, l)) return *f;
  }
  return failf("Cannot resolve module: {}", written);
}

Result<stdfs::path> locate_import(const VornelConfig& cfg, std::string_view specifier,
                                  const std::optional<stdfs::path>& importer, Probes* probes, ResolveMemo* memo) {
  // What a specifier resolves to depends on the directory it is resolved
  // from, not on the importing file: within one build the answer (and what
  // it looked at) is taken again for every importer in the directory.
  // Failures are not kept: their messages name the importer.
  if (importer && !importer->has_parent_path()) memo = nullptr;
  std::string key;
  if (memo) {
    key = importer ? importer->parent_path().native() : std::string("\1");
    key += importer && is_stylesheet(*importer) ? '\2' : '\0';
    key += specifier;
    if (auto known = memo->located(key)) {
      if (probes) probes->insert(probes->end(), known->probes.begin(), known->probes.end());
      return known->file;
    }
  }
  Probes noted;
  Probes* into = memo ? &noted : probes;
  auto located = [&]() -> Result<stdfs::path> {
    VORNEL_TRY(found, locate_module(cfg, specifier, importer, into, memo));
    auto q = load_query_of_specifier(specifier);
    if (q == LoadQuery::none || load_query_of_path(found.native()) != LoadQuery::none) return found;
    return stdfs::path(found.native() + std::string(load_query_suffix(q)));
  }();
  if (memo) {
    if (probes) probes->insert(probes->end(), noted.begin(), noted.end());
    if (located) memo->note_located(key, std::make_shared<const ResolveMemo::Located>(ResolveMemo::Located{*located, std::move(noted)}));
  }
  return located;
}

Result<ModuleId> resolve_module(BuildEngine& engine, std::string_view specifier, const std::optional<stdfs::path>& importer) {
  VORNEL_TRY(path, locate_import(*engine.config, specifier, importer));
  return register_module(engine, path);
}

}  // namespace vornel::engine
