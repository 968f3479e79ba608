// Module resolution (specifier -> file on disk) and registration (file ->
// ModuleId with its record).
#include <system_error>

#include "engine/engine.hpp"
#include "platform/fs.hpp"
#include "platform/hash.hpp"

#include "json/json.hpp"

namespace vornel::engine {

namespace stdfs = std::filesystem;

namespace {

bool probe(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(p, ec);
}

// Gives a path the extension `ext` (leading dots removed), replacing the one it has.
stdfs::path with_extension(const stdfs::path& p, std::string_view ext) {
  while (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  std::string name = p.filename().native();
  if (auto cur = path_extension(p)) name.resize(name.size() - cur->size() - 1);
  name += '.';
  name += ext;
  return p.parent_path() / name;
}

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

// What resolution reads of a package.json.
struct PackageManifest {
  // Entry text for a bare import of the package (module, then main, else index.js).
  std::string entry = "index.js";
  // The target for the subpath key, when the exports map gives a usable one.
  std::optional<std::string> export_target;
};

// "main"/"module" values: a relative path inside the package.
std::optional<std::string> entry_value(const json::Object& obj, std::string_view key, bool& present) {
  const json::Value* v = obj.find(key);
  present = v != nullptr;
  if (!v) return std::nullopt;
  const std::string* s = v->as_string();
  if (!s) return std::nullopt;
  std::string t = strip_leading(*s, "./");
  if (!confined_target(t)) return std::nullopt;
  return t;
}

Result<PackageManifest> read_manifest(const stdfs::path& file, std::string_view subpath) {
  VORNEL_TRY(text, fs::read_file(file));
  PackageManifest m;
  VORNEL_TRY(doc, json::parse(text));
  const json::Object* obj = doc.as_object();
  if (!obj) return m;
  if (subpath.empty()) {
    // The first of "module" and "main" that is present decides; a value that
    // is not a path inside the package gives the default entry.
    for (std::string_view key : {"module", "main"}) {
      bool present = false;
      auto v = entry_value(*obj, key, present);
      if (!present) continue;
      if (v) m.entry = *v;
      return m;
    }
    return m;
  }
  const json::Value* exports = obj->find("exports");
  const json::Object* map = exports ? exports->as_object() : nullptr;
  if (!map) return m;
  const json::Value* entry = map->find("." + std::string(subpath));
  if (!entry) return m;
  const std::string* target = entry->as_string();
  if (!target) {
    if (const json::Object* cond = entry->as_object()) {
      for (std::string_view c : {"browser", "import", "default"}) {
        if (const json::Value* v = cond->find(c)) {
          target = v->as_string();
          break;
        }
      }
    }
  }
  // Export targets are package-relative: "./" first, never out of the package.
  if (target && target->starts_with("./")) {
    std::string t = strip_leading(*target, "./");
    if (confined_target(t)) m.export_target = std::move(t);
  }
  return m;
}

// The root of the workspace the project belongs to: the nearest directory
// above the root that holds pnpm-workspace.yaml or a package.json with
// "workspaces". Only asked for files outside the root, which are rare.
std::optional<stdfs::path> workspace_root_of(const stdfs::path& root) {
  stdfs::path dir = stdfs::absolute(root).lexically_normal();
  if (dir.filename().empty()) dir = dir.parent_path();
  while (dir.has_parent_path() && dir.parent_path() != dir) {
    dir = dir.parent_path();
    std::error_code ec;
    if (stdfs::is_regular_file(dir / "pnpm-workspace.yaml", ec)) return dir;
    if (stdfs::is_regular_file(dir / "package.json", ec)) {
      if (auto text = fs::read_file(dir / "package.json")) {
        if (auto doc = json::parse(*text); doc && doc->as_object() && doc->as_object()->find("workspaces")) return dir;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

Status check_module_location(const VornelConfig& cfg, const stdfs::path& file, std::string_view specifier,
                             const std::optional<stdfs::path>& importer) {
  const stdfs::path root = cfg.root.empty() ? stdfs::path(".") : cfg.root;
  if (fs::is_within(file, root)) return {};
  if (auto workspace = workspace_root_of(root); workspace && fs::is_within(file, *workspace)) return {};
  return failf("Refusing to read {} for \"{}\" ({}): it lies outside the project root {}", file.string(), specifier,
               importer ? "imported by " + importer->string() : std::string("an entry"), root.string());
}

std::string module_path_key(const stdfs::path& path) {
  const std::string& s = path.native();
  std::string out;
  if (!s.empty() && s.front() == '/') out = "/";
  for (auto seg : segments(s)) {
    if (seg.empty() || seg == ".") continue;
    if (!out.empty() && out.back() != '/') out += '/';
    out.append(seg);
  }
  if (out.empty() && !s.empty()) out = ".";
  return out;
}

Result<ModuleId> register_module(BuildEngine& engine, const stdfs::path& path, std::optional<std::string> text_read) {
  std::string key = module_path_key(path);
  if (auto it = engine.module_ids.find(key); it != engine.module_ids.end()) return it->second;
  std::string text = path_text(path);
  ModuleId id = engine.graph_store->add_module(text);
  engine.module_ids.emplace(std::move(key), id);
  if (engine.registered_paths.size() <= id) engine.registered_paths.resize(id + 1);
  engine.registered_paths[id] = path;
  std::string bytes;
  if (text_read) {
    bytes = std::move(*text_read);
  } else {
    VORNEL_TRY(read, read_module_file(text));
    bytes = std::move(read);
  }
  ModuleRecord rec;
  rec.path = path;
  rec.hash = hash::content_hash(bytes);
  rec.code = std::move(bytes);
  rec.id = id;
  rec.kind = module_kind_of_path(path);
  engine.modules.insert_or_assign(id, std::move(rec));
  return id;
}

Result<stdfs::path> locate_module(const VornelConfig& cfg, std::string_view specifier, const std::optional<stdfs::path>& importer) {
  VORNEL_TRY(found, find_module_file(cfg, specifier, importer));
  VORNEL_CHECK(check_module_location(cfg, found, specifier, importer));
  return found;
}

Result<stdfs::path> find_module_file(const VornelConfig& cfg, std::string_view specifier, const std::optional<stdfs::path>& importer) {
  const stdfs::path& root = cfg.root;
  // A NUL would end the name early: the file probed would not be the one named.
  if (specifier.find('\0') != std::string_view::npos) return failf("Cannot resolve module: {}", specifier);
  // A configuration file that leaves `extensions` out (or empty) still probes
  // the standard list: without any, even "./a.js" next to its importer would
  // not be found.
  static const std::vector<std::string> kStandard = config::standard_extensions();
  const std::vector<std::string>& extensions = cfg.extensions.empty() ? kStandard : cfg.extensions;

  // 1. Relative to the importer's directory (the root for entries).
  if ((specifier.size() >= 2 && specifier.starts_with("./")) || (specifier.size() > 2 && specifier.starts_with("../"))) {
    stdfs::path base = importer && importer->has_parent_path() ? importer->parent_path() : root;
    // Paths are taken lexically, as a browser takes URLs: "./a/../b" and
    // "./b" name one module, built once.
    stdfs::path p = (base / std::string(specifier)).lexically_normal();
    if (path_extension(p).has_value()) {
      if (probe(p)) return p;
    } else {
      for (const auto& ext : extensions) {
        stdfs::path cand = with_extension(p, ext);
        if (probe(cand)) return cand;
      }
    }
    for (const auto& ext : extensions) {
      stdfs::path cand = p / ("index" + ext);
      if (probe(cand)) return cand;
    }
  }

  const bool bare = !(specifier.starts_with(".") || specifier.starts_with("/"));
  if (bare) {
    // 2./3. An installed package.
    PackageName pkg = split_package(specifier);
    if (plain_package_name(pkg.name)) {
      stdfs::path dir = root / "node_modules" / pkg.name;
      stdfs::path manifest_path = dir / "package.json";
      if (probe(manifest_path)) {
        VORNEL_TRY(manifest, read_manifest(manifest_path, pkg.subpath));
        if (pkg.subpath.empty()) return dir / manifest.entry;
        if (manifest.export_target) {
          stdfs::path cand = dir / *manifest.export_target;
          if (probe(cand)) return cand;
        }
        // 4. A file inside the package, never outside it.
        std::string rel = strip_leading(pkg.subpath, "/");
        if (stays_inside(rel)) {
          stdfs::path q = (dir / rel).lexically_normal();
          if (probe(q)) return q;
          for (const auto& ext : extensions) {
            stdfs::path cand = with_extension(q, ext);
            if (probe(cand)) return cand;
          }
        }
      }
    }
  }

  // 5. The project root. "/x" means the root's x, never the filesystem's,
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
    if (probe(r)) return r;
  }
  return failf("Cannot resolve module: {}", specifier);
}

Result<ModuleId> resolve_module(BuildEngine& engine, std::string_view specifier, const std::optional<stdfs::path>& importer) {
  VORNEL_TRY(path, locate_module(*engine.config, specifier, importer));
  return register_module(engine, path);
}

}  // namespace vornel::engine
