#include "dev_server/imports.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <system_error>

#include "engine/output_files.hpp"
#include "engine/seams.hpp"
#include "engine/stamped_memo.hpp"
#include "json/json.hpp"
#include "platform/fs.hpp"
#include "transform/module_kind.hpp"

namespace vornel::dev_server {

namespace stdfs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 7> kPatterns{
    "from \"", "from '", "import \"", "import '", "import(", "export * from \"", "export * from '"};
constexpr std::size_t kExtractPatterns = 5;
constexpr std::string_view kOpenPattern = "import(";

struct Found {
  std::size_t begin = 0;  // first byte of the specifier
  std::size_t end = 0;    // one past its last byte
  bool closed = false;    // a closing quotation mark follows
};

// The specifier after the pattern that ends at `after`; nothing when a quoted
// pattern lacks its closing mark or the open pattern has no quotation mark.
std::optional<Found> specifier_at(std::string_view text, std::string_view pattern, std::size_t after) {
  if (pattern == kOpenPattern) {
    auto q = text.find_first_of("'\"", after);
    if (q == std::string_view::npos) return std::nullopt;
    auto close = text.find(text[q], q + 1);
    if (close == std::string_view::npos) return Found{q + 1, text.size(), false};
    return Found{q + 1, close, true};
  }
  char quote = pattern.back();
  auto close = text.find(quote, after);
  if (close == std::string_view::npos) return std::nullopt;
  return Found{after, close, true};
}

// Every specifier `pattern` finds in `text`, in order: `at(found, next)` gets
// it and where the search would go on (after the open pattern, else after the
// specifier) and says where it goes on. `text` may change under the search.
template <class Text, class At>
void scan_pattern(const Text& text, std::string_view pattern, At&& at) {
  std::size_t pos = 0;
  while ((pos = text.find(pattern, pos)) != std::string_view::npos) {
    std::size_t after = pos + pattern.size();
    auto found = specifier_at(text, pattern, after);
    if (!found) {
      if (pattern == kOpenPattern) {
        pos = after;
        continue;
      }
      break;
    }
    pos = at(*found, pattern == kOpenPattern ? after : found->end + 1);
    if (pos > text.size()) break;
  }
}

// Every specifier the import patterns find, in pattern order: `replacement`
// (the specifier, whether its closing quotation mark follows) gives the text
// to put in its place, or nothing to keep it. The search goes on after it.
template <class Replacement>
void replace_specifiers(std::string& text, Replacement&& replacement) {
  for (auto pattern : kPatterns) {
    scan_pattern(text, pattern, [&](const Found& found, std::size_t next) {
      std::string_view current(text.data() + found.begin, found.end - found.begin);
      if (std::optional<std::string> with = replacement(current, found.closed)) {
        text.replace(found.begin, found.end - found.begin, *with);
        if (pattern != kOpenPattern) next = found.begin + with->size() + 1;
      }
      return next;
    });
  }
}

bool is_relative(std::string_view s) { return s.size() >= 2 && (s.starts_with("./") || s.starts_with("../")); }

// `specifier` is mapped by an alias `from`: the whole specifier, or `from` and a
// path separator (an alias that ends with "/" takes any rest).
bool alias_applies(std::string_view specifier, std::string_view from) {
  if (from.empty() || !specifier.starts_with(from)) return false;
  return specifier.size() == from.size() || from.back() == '/' || specifier[from.size()] == '/';
}

// A package's manifest, parsed again only once the file changed.
std::shared_ptr<const json::Value> read_manifest(const stdfs::path& dir) {
  static engine::StampedMemo<std::shared_ptr<const json::Value>> parsed;
  const std::string file = (dir / "package.json").string();
  const auto stamp = engine::module_file_stamp(file);
  if (stamp)
    if (auto known = parsed.find(file, *stamp)) return *known;
  std::shared_ptr<const json::Value> manifest;
  if (auto text = fs::read_file(file))
    if (auto v = json::parse(*text)) manifest = std::make_shared<const json::Value>(std::move(*v));
  if (stamp) parsed.keep(file, *stamp, manifest);
  return manifest;
}

std::string strip_dot_slash(std::string_view s) {
  while (s.starts_with("./")) s.remove_prefix(2);
  return std::string(s);
}

std::string entry_of(const json::Value& manifest) {
  if (const auto* m = manifest.get("module")) return m->is_string() ? *m->as_string() : "index.js";
  if (const auto* m = manifest.get("main")) return m->is_string() ? *m->as_string() : "index.js";
  return "index.js";
}

// `name` in the package folder `dir` when it is a file, else with the first
// of the script extensions (or index files) that makes it one.
std::optional<std::string> existing_file(const stdfs::path& dir, const std::string& name) {
  std::error_code ec;
  if (stdfs::is_regular_file(dir / name, ec)) return name;
  for (std::string_view suffix : {".js", ".mjs", ".cjs", "/index.js", "/index.mjs"}) {
    std::string with = name + std::string(suffix);
    if (stdfs::is_regular_file(dir / with, ec)) return with;
  }
  return std::nullopt;
}

// The entry for the browser by the legacy fields, in the build's order:
// "browser" (its string form), "module", "main". A value written without its
// extension ("./lib/form_data") names the file that exists with one.
std::string browser_entry_of(const stdfs::path& dir, const json::Value& manifest) {
  for (std::string_view key : {"browser", "module", "main"}) {
    const auto* v = manifest.get(key);
    if (!v || !v->is_string() || v->as_string()->empty()) continue;
    if (auto t = existing_file(dir, *v->as_string())) return *t;
  }
  return entry_of(manifest);  // nothing exists: the entry as the manifest writes it
}

std::string local_url(std::string_view name, std::string_view file) {
  std::string url = "/node_modules/";
  url += name;
  url += '/';
  url += strip_dot_slash(file);
  std::replace(url.begin(), url.end(), '\\', '/');
  return url;
}

// The target of one "exports" entry for the browser in development: the
// string itself, else the first condition of "browser", "development",
// "module", "import", "default" and "require" that leads to a string, nested
// condition objects and fallback arrays followed.
std::optional<std::string> export_target(const json::Value& v, int depth = 0) {
  if (v.is_string()) return *v.as_string();
  if (depth > 8) return std::nullopt;
  if (const json::Array* list = v.as_array()) {
    for (const auto& item : *list)
      if (auto t = export_target(item, depth + 1)) return t;
    return std::nullopt;
  }
  if (!v.is_object()) return std::nullopt;
  for (std::string_view cond : {"browser", "development", "module", "import", "default", "require"}) {
    if (const auto* t = v.get(cond))
      if (auto found = export_target(*t, depth + 1)) return found;
  }
  return std::nullopt;
}

// "exports" that is a target or a conditions object with no "./" keys stands
// for the main entry alone.
const json::Value* main_export(const json::Value& exports) {
  if (!exports.is_object()) return &exports;
  if (const auto* dot = exports.get(".")) return dot;
  for (const auto& member : *exports.as_object())
    if (member.key.starts_with(".")) return nullptr;
  return &exports;
}

void add_package(std::map<std::string, std::string>& map, const stdfs::path& dir, const std::string& name) {
  auto manifest = read_manifest(dir);
  if (!manifest) return;
  const auto* exports = manifest->get("exports");
  std::optional<std::string> main;
  if (exports)
    if (const json::Value* m = main_export(*exports)) main = export_target(*m);
  map[name] = local_url(name, main && main->find('*') == std::string::npos ? *main : browser_entry_of(dir, *manifest));
  if (!exports) {
    // Without "exports" every file of the package may be imported. Folders
    // that carry their own package.json ("dom-helpers/addClass" with
    // "module": "../esm/addClass.js") name the file it points at, so that
    // the file's own relative imports resolve from where it lies.
    std::error_code ec;
    std::size_t listed = 0;
    for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end && listed < 4096; it.increment(ec), ++listed) {
      std::string sub = it->path().filename().string();
      if (sub.empty() || sub.front() == '.' || sub == "node_modules") continue;
      std::error_code dec;
      if (!it->is_directory(dec)) continue;
      auto inner = read_manifest(it->path());
      if (!inner) continue;
      stdfs::path target = (stdfs::path(sub) / entry_of(*inner)).lexically_normal();
      std::string t = target.generic_string();
      if (t.empty() || t.starts_with("..") || target.is_absolute()) continue;
      std::error_code fec;
      if (!stdfs::is_regular_file(dir / target, fec)) continue;
      map.emplace(name + "/" + sub, local_url(name, t));
    }
    map.emplace(name + "/", local_url(name, ""));
    return;
  }
  if (!exports->is_object()) return;
  for (const auto& [key, value] : *exports->as_object()) {
    if (key == "." || !key.starts_with("./") || key.find('*') != std::string::npos) continue;
    auto target = export_target(value);
    if (!target || target->find('*') != std::string::npos) continue;
    map[name + "/" + strip_dot_slash(key)] = local_url(name, *target);
  }
  // Wildcard subpaths ("./*": "./esm/*/index.js", "./addons/*":
  // "./examples/jsm/*"). A star at the end of both sides is a prefix the
  // import map can hold itself; any other one-star pattern is listed for the
  // folders and files of the package that give an existing target. Exact
  // subpaths above win.
  for (const auto& [key, value] : *exports->as_object()) {
    auto star = key.find('*');
    if (!key.starts_with("./") || star == std::string::npos || key.find('*', star + 1) != std::string::npos) continue;
    auto target = export_target(value);
    if (!target || !target->starts_with("./")) continue;
    auto tstar = target->find('*');
    if (tstar == std::string::npos || target->find('*', tstar + 1) != std::string::npos) continue;
    std::string kpre = key.substr(0, star), kpost = key.substr(star + 1);
    std::string tpre = target->substr(0, tstar), tpost = target->substr(tstar + 1);
    if (!kpre.ends_with('/') || !tpre.ends_with('/')) continue;
    if (tpre.find("..") != std::string::npos || tpost.find("..") != std::string::npos) continue;
    std::string prefix = name + "/" + strip_dot_slash(kpre);
    if (kpost.empty() && tpost.empty()) {
      map.emplace(prefix, local_url(name, tpre));
      continue;
    }
    if (!kpost.empty()) continue;
    // The names the star stands for are read from the target's folder:
    // "./lib/languages/*": "./es/languages/*.js" maps "lib/languages/xml"
    // for es/languages/xml.js, "./*": "./esm/*/index.js" maps "Button" for
    // esm/Button/index.js.
    std::error_code ec;
    std::size_t listed = 0;
    for (stdfs::directory_iterator it(dir / strip_dot_slash(tpre), ec), end; !ec && it != end && listed < 4096;
         it.increment(ec), ++listed) {
      std::string entry = it->path().filename().string();
      if (entry.empty() || entry.front() == '.') continue;
      std::string star_value = entry;
      if (!tpost.starts_with('/')) {
        if (entry.size() <= tpost.size() || !entry.ends_with(tpost)) continue;
        star_value = entry.substr(0, entry.size() - tpost.size());
      }
      std::string file = tpre + star_value + tpost;
      std::error_code fec;
      if (!stdfs::is_regular_file(dir / strip_dot_slash(file), fec)) continue;
      map.emplace(prefix + star_value, local_url(name, file));
    }
  }
}

// The stamp of a folder (its times change as entries come and go), or nothing.
std::optional<engine::SourceStamp> folder_stamp(const stdfs::path& dir) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  auto ns = [](const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  return engine::SourceStamp{0, ns(st.st_mtim), ns(st.st_ctim), static_cast<std::uint64_t>(st.st_ino),
                             static_cast<std::uint64_t>(st.st_dev)};
}

// add_package, kept while the package's package.json and its folder keep
// their stamps (an install writes the package.json anew): each page's
// import map then looks at no more of an unchanged package than that.
void add_kept_package(std::map<std::string, std::string>& map, const stdfs::path& dir, const std::string& name) {
  struct Kept {
    engine::SourceStamp folder;
    std::shared_ptr<const std::map<std::string, std::string>> entries;
  };
  static engine::StampedMemo<Kept> kept;
  const std::string key = dir.string() + '\n' + name;
  const auto manifest = engine::module_file_stamp((dir / "package.json").string());
  const auto folder = folder_stamp(dir);
  if (manifest && folder)
    if (auto known = kept.find(key, *manifest); known && known->folder == *folder) {
      for (const auto& [k, v] : *known->entries) map.insert_or_assign(k, v);
      return;
    }
  // Every key of a package starts with its name: no other package's entry is touched.
  auto own = std::make_shared<std::map<std::string, std::string>>();
  add_package(*own, dir, name);
  for (const auto& [k, v] : *own) map.insert_or_assign(k, v);
  if (manifest && folder) kept.keep(key, *manifest, Kept{*folder, std::move(own)});
}

std::string name_text(const stdfs::path& p) {
  // Invalid UTF-8 in a directory name cannot name a package in an import.
  return p.filename().string();
}

}  // namespace

std::vector<std::string> extract_import_specifiers(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t k = 0; k < kExtractPatterns; ++k) {
    scan_pattern(text, kPatterns[k], [&](const Found& found, std::size_t next) {
      out.emplace_back(text.substr(found.begin, found.end - found.begin));
      return next;
    });
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string complete_extension(std::string_view specifier) {
  // A query ("./notes.md?raw") or fragment stays after the path. A file
  // named with an extension is loaded in that form whatever its kind.
  if (auto q = specifier.find_first_of("?#"); q != std::string_view::npos && q > 0) {
    std::string_view path = specifier.substr(0, q);
    auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.find('.', 1) != std::string_view::npos && name != "..") return std::string(specifier);
    return complete_extension(path) + std::string(specifier.substr(q));
  }
  static constexpr std::array<std::string_view, 7> kKept{".js", ".ts", ".jsx", ".tsx", ".mjs", ".json", ".css"};
  for (auto ext : kKept)
    if (specifier.ends_with(ext)) return std::string(specifier);
  // A file name that already carries the extension of a kind the dev server
  // serves (an image, a component, data) names that file: appending ".tsx"
  // would make it unreachable.
  auto slash = specifier.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? specifier : specifier.substr(slash + 1);
  auto dot = name.find_last_of('.');
  if (dot != std::string_view::npos && dot > 0 &&
      module_kind_from_extension(name.substr(dot)) != ModuleKind::unknown)
    return std::string(specifier);
  return std::string(specifier) + ".tsx";
}

std::string rewrite_imports(std::string_view code, const std::vector<PathAlias>& aliases) {
  std::string text(code);
  replace_specifiers(text, [](std::string_view specifier, bool) -> std::optional<std::string> {
    if (!is_relative(specifier)) return std::nullopt;
    std::string completed = complete_extension(specifier);
    if (completed == specifier) return std::nullopt;
    return completed;
  });
  for (const auto& alias : aliases) {
    if (alias.from.empty()) continue;
    for (auto pattern : kPatterns) {
      if (pattern == kOpenPattern) {
        // Only a quoted specifier written right after "import(" is mapped.
        for (std::string_view q : {"import(\"", "import('"}) {
          std::size_t pos = 0;
          while ((pos = text.find(q, pos)) != std::string::npos) {
            std::size_t at = pos + q.size();
            auto close = text.find(q.back(), at);
            std::string_view quoted = close == std::string::npos ? std::string_view(text).substr(at)
                                                                 : std::string_view(text).substr(at, close - at);
            if (alias_applies(quoted, alias.from)) {
              text.replace(at, alias.from.size(), alias.to);
              pos = at + alias.to.size();
            } else {
              pos = at;
            }
          }
        }
        continue;
      }
      std::size_t pos = 0;
      while ((pos = text.find(pattern, pos)) != std::string::npos) {
        std::size_t at = pos + pattern.size();
        auto close = text.find(pattern.back(), at);
        if (close == std::string::npos) break;
        std::string_view quoted = std::string_view(text).substr(at, close - at);
        if (alias_applies(quoted, alias.from)) {
          text.replace(at, alias.from.size(), alias.to);
          pos = at + alias.to.size();
        } else {
          pos = at;
        }
      }
    }
  }
  return text;
}

std::vector<PathAlias> served_aliases(const std::vector<PathAlias>& aliases, const std::filesystem::path& root) {
  std::vector<PathAlias> out = aliases;
  for (auto& a : out) {
    std::string_view to = a.to;
    const bool slash = to.size() > 1 && to.back() == '/';
    if (slash) to.remove_suffix(1);
    std::filesystem::path target{std::string(to)};
    if (to == "." || to == ".." || to.starts_with("./") || to.starts_with("../"))
      target = root / target;
    else if (!target.is_absolute())
      continue;
    target = target.lexically_normal();
    if (!fs::is_within(target, root)) continue;
    std::string rel = target.lexically_relative(root).generic_string();
    if (rel == ".") rel.clear();
    // "./src/" keeps its separator: "@/" then maps "@/x" to "/src/x".
    a.to = "/" + rel + (slash && !rel.empty() ? "/" : "");
  }
  return out;
}

std::string rewrite_requires(std::string_view input, std::string_view package_path) {
  std::string text(input);
  auto slash = package_path.rfind('/');
  std::string dir = slash == std::string_view::npos ? std::string() : std::string(package_path.substr(0, slash));
  auto pslash = dir.rfind('/');
  std::string parent = pslash == std::string::npos ? dir : dir.substr(0, pslash);
  for (char quote : {'"', '\''}) {
    std::string open = std::string("require(") + quote + ".";
    std::string close = std::string(1, quote) + ")";
    std::size_t pos = 0;
    while ((pos = text.find(open, pos)) != std::string::npos) {
      std::size_t begin = pos + 8 + 1;
      auto end = text.find(close, begin);
      if (end == std::string::npos) break;
      std::string quoted = text.substr(begin, end - begin);
      std::string replacement = quoted;
      if (quoted.size() >= 2 && quoted.starts_with("./")) {
        replacement = "/node_modules/" + dir + "/" + quoted.substr(2);
      } else if (quoted.size() >= 3 && quoted.starts_with("../")) {
        replacement = "/node_modules/" + parent + "/" + quoted.substr(3);
      }
      text.replace(begin, quoted.size(), replacement);
      pos = begin + replacement.size() + close.size();
    }
  }
  return text;
}

std::optional<std::string> browser_replacement(const stdfs::path& file, std::string_view rel) {
  // The nearest package.json above the file, inside node_modules.
  stdfs::path dir = file.parent_path();
  std::shared_ptr<const json::Value> manifest;
  for (int i = 0; i < 32 && !dir.empty() && dir.filename() != "node_modules"; ++i) {
    std::error_code ec;
    if (stdfs::is_regular_file(dir / "package.json", ec)) {
      manifest = read_manifest(dir);
      break;
    }
    if (dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  if (!manifest) return std::nullopt;
  const auto* browser = manifest->get("browser");
  if (!browser || !browser->is_object()) return std::nullopt;
  std::string inside = file.lexically_relative(dir).generic_string();
  if (inside.empty() || inside.starts_with("..") || !rel.ends_with(inside)) return std::nullopt;
  std::string prefix(rel.substr(0, rel.size() - inside.size()));  // the package's request path, "/" at the end
  std::vector<std::string> keys{"./" + inside, inside};
  if (auto dot = inside.rfind('.'); dot != std::string::npos && inside.find('/', dot) == std::string::npos) {
    keys.push_back("./" + inside.substr(0, dot));
    keys.push_back(inside.substr(0, dot));
  }
  for (const auto& k : keys) {
    const auto* v = browser->get(k);
    if (!v) continue;
    if (v->is_bool() && !*v->as_bool()) return std::string();
    if (!v->is_string()) continue;
    stdfs::path target = stdfs::path(strip_dot_slash(*v->as_string())).lexically_normal();
    std::string t = target.generic_string();
    if (t.empty() || t.starts_with("..") || target.is_absolute()) return std::nullopt;
    if (auto found = existing_file(dir, t)) t = std::move(*found);
    if (t == inside) return std::nullopt;
    return prefix + t;
  }
  return std::nullopt;
}

namespace {

// `text` matched by a glob of "*" (no "/"), "**" (any) and "?".
bool glob_matches(std::string_view glob, std::string_view text) {
  if (glob.empty()) return text.empty();
  if (glob.starts_with("**")) {
    glob.remove_prefix(glob.starts_with("**/") ? 3 : 2);
    for (std::size_t i = 0; i <= text.size(); ++i)
      if ((i == 0 || text[i - 1] == '/') && glob_matches(glob, text.substr(i))) return true;
    return false;
  }
  if (glob.front() == '*') {
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (glob_matches(glob.substr(1), text.substr(i))) return true;
      if (i < text.size() && text[i] == '/') break;
    }
    return false;
  }
  if (text.empty()) return false;
  if (glob.front() != '?' && glob.front() != text.front()) return false;
  if (glob.front() == '?' && text.front() == '/') return false;
  return glob_matches(glob.substr(1), text.substr(1));
}

// Whether a `sideEffects` list names the file (its path inside the package):
// a pattern without "/" matches the file name at any depth. A pattern this
// does not read counts as naming every file.
bool side_effects_list_names(const json::Value& list, const std::string& inside) {
  const std::string name = stdfs::path(inside).filename().string();
  for (const auto& item : *list.as_array()) {
    if (!item.is_string()) return true;
    std::string_view glob = *item.as_string();
    while (glob.starts_with("./")) glob.remove_prefix(2);
    if (glob.empty() || glob.find_first_of("{}[]!\\") != std::string_view::npos) return true;
    if (glob.find('/') == std::string_view::npos ? glob_matches(glob, name) : glob_matches(glob, inside)) return true;
  }
  return false;
}

}  // namespace

bool package_has_no_side_effects(const stdfs::path& file) {
  stdfs::path dir = file.parent_path();
  for (int i = 0; i < 32 && !dir.empty() && dir.filename() != "node_modules"; ++i) {
    if (auto manifest = read_manifest(dir)) {
      const auto* flag = manifest->get("sideEffects");
      if (flag && flag->is_array())
        return !side_effects_list_names(*flag, file.lexically_relative(dir).generic_string());
      return flag && flag->is_bool() && !*flag->as_bool();
    }
    if (dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return false;
}

std::string package_entry(const stdfs::path& package_dir) {
  auto manifest = read_manifest(package_dir);
  return manifest ? entry_of(*manifest) : std::string("index.js");
}

std::vector<stdfs::path> package_dirs(const stdfs::path& root) {
  std::vector<stdfs::path> out;
  std::error_code ec;
  stdfs::path dir = stdfs::absolute(root, ec).lexically_normal();
  if (ec) dir = root;
  if (dir.filename().empty()) dir = dir.parent_path();
  for (int i = 0; i < 128; ++i) {
    std::error_code dec;
    if (dir.filename() != "node_modules" && stdfs::is_directory(dir / "node_modules", dec)) out.push_back(dir / "node_modules");
    if (!dir.has_parent_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return out;
}

std::map<std::string, std::string> import_map_entries(const stdfs::path& root) {
  std::map<std::string, std::string> map;
  // Names mapped from a nearer directory, which the farther ones keep.
  std::set<std::string> taken;
  for (const auto& nm : package_dirs(root)) {
    std::map<std::string, std::string> here;
    std::error_code ec;
    for (stdfs::directory_iterator it(nm, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = name_text(it->path());
      if (name.empty() || name.front() == '.') continue;
      if (name.front() == '@') {
        std::error_code sec;
        for (stdfs::directory_iterator s(it->path(), sec), send; !sec && s != send; s.increment(sec)) {
          std::string sub = name_text(s->path());
          if (sub.empty() || sub.front() == '.' || taken.contains(name + "/" + sub)) continue;
          add_kept_package(here, s->path(), name + "/" + sub);
        }
        continue;
      }
      if (!taken.contains(name)) add_kept_package(here, it->path(), name);
    }
    for (auto& [k, v] : here) {
      auto slash = k.find('/', k.starts_with('@') ? k.find('/') + 1 : 0);
      taken.insert(k.substr(0, slash));
      map.try_emplace(k, std::move(v));
    }
  }
  return map;
}

std::optional<std::string> package_url(const stdfs::path& root, std::string_view specifier) {
  if (specifier.empty() || specifier.front() == '.' || specifier.front() == '/' ||
      specifier.find(':') != std::string_view::npos)
    return std::nullopt;
  auto slash = specifier.find('/');
  if (specifier.front() == '@') slash = slash == std::string_view::npos ? slash : specifier.find('/', slash + 1);
  std::string name(specifier.substr(0, slash));
  if (name.empty() || name.find("..") != std::string::npos) return std::nullopt;
  for (const auto& dir : package_dirs(root)) {
    std::error_code ec;
    if (!stdfs::is_directory(dir / name, ec)) continue;
    std::map<std::string, std::string> here;
    add_package(here, dir / name, name);
    std::string key(specifier);
    if (auto it = here.find(key); it != here.end()) return it->second;
    // A prefix entry ("lodash/" for lodash/fp.js).
    for (auto it = here.begin(); it != here.end(); ++it)
      if (it->first.ends_with('/') && key.starts_with(it->first)) return it->second + key.substr(it->first.size());
    return std::nullopt;
  }
  return std::nullopt;
}

std::string rewrite_bare_imports(std::string_view code, const std::map<std::string, std::string>& entries) {
  std::string text(code);
  replace_specifiers(text, [&](std::string_view specifier, bool closed) -> std::optional<std::string> {
    if (!closed) return std::nullopt;
    auto it = entries.find(std::string(specifier));
    if (it == entries.end()) return std::nullopt;
    return it->second;
  });
  return text;
}

std::string map_import_specifiers(std::string_view code,
                                  const std::function<std::optional<std::string>(std::string_view)>& replacement) {
  std::string text(code);
  replace_specifiers(text, [&](std::string_view specifier, bool closed) -> std::optional<std::string> {
    if (!closed) return std::nullopt;
    return replacement(specifier);
  });
  return text;
}

std::string rewrite_root_file_imports(std::string_view code, const stdfs::path& root) {
  std::string text(code);
  replace_specifiers(text, [&](std::string_view specifier, bool closed) -> std::optional<std::string> {
    if (!closed || specifier.empty() || specifier.front() == '/' || specifier.front() == '.' ||
        specifier.front() == '@' || specifier.find_first_of(":?#\\") != std::string_view::npos)
      return std::nullopt;
    auto slash = specifier.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    stdfs::path rel{std::string(specifier)};
    for (const auto& part : rel)
      if (part == "..") return std::nullopt;
    std::error_code ec;
    if (!stdfs::is_regular_file(root / rel, ec)) return std::nullopt;
    // A package of that name wins, as it does in the build.
    std::string first(specifier.substr(0, slash));
    for (const auto& dir : package_dirs(root))
      if (stdfs::is_directory(dir / first, ec)) return std::nullopt;
    return "/" + std::string(specifier);
  });
  return text;
}

std::string absolute_css_urls(std::string_view css, std::string_view request_path, const stdfs::path& root) {
  std::string_view req = request_path;
  while (req.starts_with('/')) req.remove_prefix(1);
  auto cut = req.rfind('/');
  stdfs::path dir{std::string(cut == std::string_view::npos ? std::string_view() : req.substr(0, cut))};
  std::string out;
  std::size_t pos = 0;
  for (const auto& r : engine::find_css_refs(css)) {
    std::string_view v = r.specifier;
    if (r.start < pos || v.empty() || v.front() == '/' || v.front() == '#' || v.find(':') != std::string_view::npos)
      continue;
    auto q = v.find_first_of("?#");
    std::string_view file = v.substr(0, q);
    if (file.empty()) continue;
    stdfs::path target = (dir / std::string(file)).lexically_normal();
    // @import "pkg" names a package's stylesheet when no file of that name
    // lies beside the sheet.
    if (r.import && !root.empty() && !file.starts_with("./") && !file.starts_with("../")) {
      std::error_code ec;
      if (!stdfs::exists(root / target, ec))
        if (auto url = package_url(root, file)) {
          if (r.quoted || url->find_first_of(" \t\n\"'()\\") == std::string::npos) {
            out.append(css.substr(pos, r.start - pos));
            out += *url;
            pos = r.end;
          }
          continue;
        }
    }
    std::string t = target.generic_string();
    if (t.empty() || t == "." || t.starts_with("../") || t == "..") continue;
    std::string value = "/" + t + std::string(q == std::string_view::npos ? std::string_view() : v.substr(q));
    // A bare url() value cannot hold white space, quotes or parentheses.
    if (!r.quoted && value.find_first_of(" \t\n\"'()\\") != std::string::npos) {
      std::string quoted = "\"";
      for (char ch : value) {
        if (ch == '"' || ch == '\\') quoted += '\\';
        quoted += ch;
      }
      value = quoted + "\"";
    } else if (r.quoted && value.find(r.start > 0 ? css[r.start - 1] : '"') != std::string::npos) {
      continue;  // a quote in the directory's name: left as written
    }
    out.append(css.substr(pos, r.start - pos));
    out += value;
    pos = r.end;
  }
  if (pos == 0) return std::string(css);
  out.append(css.substr(pos));
  return out;
}

std::string build_import_map(const stdfs::path& root) { return import_map_json(import_map_entries(root)); }

std::string import_map_json(std::map<std::string, std::string> map) {
  json::Object imports;
  for (auto& [k, v] : map) imports.insert_or_assign(k, json::Value(std::move(v)));
  json::Object top;
  top.insert_or_assign("imports", json::Value(std::move(imports)));
  std::string raw = json::write(json::Value(std::move(top)));
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  static const std::map<std::string_view, std::string_view> kTypes{
      {"js", "application/javascript; charset=utf-8"},
      {"mjs", "application/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"pdf", "application/pdf"},
  };
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? std::string_view("application/octet-stream") : it->second;
}

}  // namespace vornel::dev_server
