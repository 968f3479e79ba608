#include "dev_server/module_imports.hpp"

#include <algorithm>
#include <cctype>
#include <map>

#include "dev_server/imports.hpp"
#include "engine/engine.hpp"
#include "engine/import_places.hpp"
#include "engine/module.hpp"
#include "engine/seams.hpp"
#include "engine/stamped_memo.hpp"
#include "json/json.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"

namespace vornel::dev_server {

namespace stdfs = std::filesystem;

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void put_escaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// A query or fragment kept after a URL: quotes, backslashes, white space
// and control characters escaped so that it can stand in a string literal.
std::string escaped_query(std::string_view q) {
  std::string out;
  for (unsigned char c : q) {
    if (c <= 0x20 || c == '"' || c == '\'' || c == '\\' || c == '`' || c >= 0x7f) put_escaped(out, c);
    else out += static_cast<char>(c);
  }
  return out;
}

// The path below the root (or below a node_modules directory above it, with
// "node_modules/" before it) under which the file is requested.
std::optional<std::string> served_request_path(const stdfs::path& root, const stdfs::path& file) {
  auto inside = [](const std::string& rel) {
    return !rel.empty() && rel != "." && rel != ".." && !rel.starts_with("../");
  };
  std::string rel = file.lexically_normal().lexically_relative(root).generic_string();
  if (inside(rel)) return rel;
  for (const auto& nm : package_dirs(root)) {
    std::string in = file.lexically_normal().lexically_relative(nm).generic_string();
    if (inside(in)) return "node_modules/" + in;
  }
  return std::nullopt;
}

// Specifiers that are URLs already, or name the server's own routes.
bool served_as_written(std::string_view s) {
  if (s.empty() || s.starts_with("//") || s.starts_with("/@") || s.starts_with("/__vornel")) return true;
  for (std::string_view scheme : {"http:", "https:", "data:", "blob:"})
    if (s.starts_with(scheme)) return true;
  return false;
}

// Whether a worker's script runs only as a module: it names other modules,
// reads import.meta or is JSX (whose output imports the JSX runtime). Its
// served text then holds import statements, which a worker started as a
// classic script cannot parse; the build starts such workers as modules too.
// A script that does none of these stays classic (importScripts works there).
bool worker_needs_module(const stdfs::path& file) {
  const auto ext = file.extension();
  if (ext == ".jsx" || ext == ".tsx") return true;
  auto text = fs::read_file(file);
  if (!text) return false;
  return text->find("import.meta") != std::string::npos || !extract_import_specifiers(*text).empty();
}

// ---- names passed on by the modules of side-effect-free packages ----
//
// A package's index that only passes on what its other modules define
// (lodash-es, date-fns, a component library) makes the page fetch and run
// every module of the package for one name. When the package declares that
// its modules have no side effects, a name imported from such a module is
// imported from the module that defines it instead: the page runs only what
// it uses, as a bundle of the package would.

using IsCommonjs = std::function<bool(const stdfs::path&)>;

bool plain_script_file(const stdfs::path& file) {
  const auto ext = file.extension();
  return ext == ".js" || ext == ".mjs";
}

bool installed_file(const stdfs::path& file) {
  return std::any_of(file.begin(), file.end(), [](const stdfs::path& part) { return part == "node_modules"; });
}

std::shared_ptr<const engine::ExportRoutes> export_routes_of(const stdfs::path& file) {
  static engine::StampedMemo<std::shared_ptr<const engine::ExportRoutes>> parsed;
  const auto stamp = engine::module_file_stamp(file.native());
  if (stamp)
    if (auto known = parsed.find(file.native(), *stamp)) return *known;
  auto text = fs::read_file(file);
  if (!text) return nullptr;
  std::shared_ptr<const engine::ExportRoutes> routes;
  if (auto r = engine::export_routes(*text)) routes = std::make_shared<const engine::ExportRoutes>(std::move(*r));
  if (stamp) parsed.keep(file.native(), *stamp, routes);
  return routes;
}

struct Defined {
  stdfs::path file;
  std::string name;
};

class PassedNames {
 public:
  PassedNames(const VornelConfig& config, const IsCommonjs& is_commonjs) : config_(config), is_commonjs_(is_commonjs) {}

  // Where export `name` of `file` is defined when `file` only passes it on
  // and may be skipped; nothing when it must be imported from `file`.
  std::optional<Defined> defined(const stdfs::path& file, const std::string& name, int depth = 0) {
    if (depth > 24 || !skippable(file)) return std::nullopt;
    auto routes = export_routes_of(file);
    if (!routes || routes->own.contains(name)) return std::nullopt;
    if (auto it = routes->passed.find(name); it != routes->passed.end())
      return follow(file, it->second.first, it->second.second, depth);
    if (name == "default") return std::nullopt;
    // Through `export * from`: the one module that provides it.
    std::optional<std::string> from;
    for (const auto& source : routes->star_from) {
      auto target = target_of(file, source);
      if (!target) return std::nullopt;
      auto has = provides(*target, name, depth + 1);
      if (!has) return std::nullopt;
      if (!*has) continue;
      if (from) return std::nullopt;  // two provide it: the name is ambiguous
      from = source;
    }
    if (!from) return std::nullopt;
    return follow(file, *from, name, depth);
  }

 private:
  bool skippable(const stdfs::path& file) {
    return plain_script_file(file) && installed_file(file) && !is_commonjs_(file) &&
           package_has_no_side_effects(file);
  }

  std::optional<stdfs::path> target_of(const stdfs::path& importer, const std::string& specifier) {
    auto found = engine::locate_import(config_, specifier, importer);
    if (!found || engine::load_query_of_path(found->native()) != engine::LoadQuery::none) return std::nullopt;
    if (!plain_script_file(*found) || is_commonjs_(*found)) return std::nullopt;
    return std::move(*found);
  }

  std::optional<Defined> follow(const stdfs::path& file, const std::string& specifier, const std::string& there, int depth) {
    auto target = target_of(file, specifier);
    if (!target) return std::nullopt;
    if (auto deeper = defined(*target, there, depth + 1)) return deeper;
    return Defined{std::move(*target), there};
  }

  // Whether the module's exports include `name`; nothing when not known.
  std::optional<bool> provides(const stdfs::path& file, const std::string& name, int depth) {
    if (depth > 24) return std::nullopt;
    auto routes = export_routes_of(file);
    if (!routes) return std::nullopt;
    if (routes->own.contains(name) || routes->passed.contains(name)) return true;
    for (const auto& specifier : routes->star_from) {
      auto target = target_of(file, specifier);
      if (!target) return std::nullopt;
      auto has = provides(*target, name, depth + 1);
      if (!has || *has) return has;
    }
    return false;
  }

  const VornelConfig& config_;
  const IsCommonjs& is_commonjs_;
};

bool identifier_name(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (!(std::isalpha(c) || c == '_' || c == '$' || (i > 0 && std::isdigit(c)))) return false;
  }
  return true;
}

// `name as local`, the name quoted when it is no identifier.
std::string import_binding(const std::string& name, const std::string& local) {
  return (identifier_name(name) ? name : text::js_string_literal(name)) + " as " + local;
}

}  // namespace

std::vector<AcceptedLiteral> hot_accept_literals(std::string_view code) {
  std::vector<AcceptedLiteral> out;
  // The string literal at `i` (its quote), or nothing; `i` moves past it.
  auto literal = [&](std::size_t& i) -> std::optional<AcceptedLiteral> {
    if (i >= code.size() || (code[i] != '\'' && code[i] != '"' && code[i] != '`')) return std::nullopt;
    auto close = code.find(code[i], i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    AcceptedLiteral l{i, close + 1, code.substr(i + 1, close - i - 1)};
    i = close + 1;
    return l;
  };
  auto skip_white = [&](std::size_t& i) {
    while (i < code.size() && (code[i] == ' ' || code[i] == '\t' || code[i] == '\n' || code[i] == '\r')) ++i;
  };
  for (std::string_view call : {"import.meta.hot.accept(", "import.meta.hot?.accept("})
    for (auto at = code.find(call); at != std::string_view::npos; at = code.find(call, at + 1)) {
      std::size_t i = at + call.size();
      skip_white(i);
      if (i < code.size() && code[i] == '[') {
        ++i;
        while (true) {
          skip_white(i);
          auto dep = literal(i);
          if (!dep) break;
          out.push_back(*dep);
          skip_white(i);
          if (i < code.size() && code[i] == ',') ++i;
        }
      } else if (auto dep = literal(i)) {
        out.push_back(*dep);
      }
    }
  std::sort(out.begin(), out.end(), [](const AcceptedLiteral& a, const AcceptedLiteral& b) { return a.start < b.start; });
  return out;
}

std::optional<std::string> served_url(const stdfs::path& root, const stdfs::path& file) {
  auto rel = served_request_path(root, file);
  if (!rel) return std::nullopt;
  return "/" + url_path_escaped(*rel);
}

std::optional<ServedImports> resolve_served_imports(
    std::string_view code, const stdfs::path& importer, const VornelConfig& config,
    const std::function<bool(const stdfs::path&)>& is_commonjs,
    const std::function<std::optional<std::string>(const std::string&)>& unresolved) {
  auto refs = engine::find_specifier_refs(code, false);
  if (!refs) return std::nullopt;
  struct Choice {
    std::optional<std::string> url;         // what the literal becomes; nothing: as written
    std::optional<stdfs::path> file;        // the file it resolved to
    std::optional<std::string> request;     // its request path
  };
  std::map<std::string, Choice, std::less<>> chosen;
  ServedImports out;
  for (const auto& ref : *refs) {
    const std::string& s = ref.specifier;
    if (chosen.contains(s)) continue;
    Choice& c = chosen[s];
    if (served_as_written(s)) continue;
    auto found = engine::locate_import(config, s, importer);
    if (!found) {
      out.unresolved.emplace_back(s, found.error().message());
      if (unresolved) c.url = unresolved(s);
      continue;
    }
    const std::string& native = found->native();
    const engine::LoadQuery q = engine::load_query_of_path(native);
    stdfs::path file{std::string(engine::without_load_query(native))};
    auto rel = served_request_path(config.root, file);
    if (!rel) continue;
    std::string suffix;
    if (q != engine::LoadQuery::none) {
      suffix = engine::load_query_suffix(q);
    } else {
      // "?v=2", "#hash": kept for the browser; a "#" that is part of the
      // file's name ("./a#b.js") goes into its escaped URL instead.
      auto at = s.find_first_of("?#");
      if (at != std::string::npos && s[at] == '#' && file.filename().string().find('#') != std::string::npos)
        at = s.find('?');
      if (at != std::string::npos && at > 0) suffix = s.substr(at);
    }
    c.url = "/" + url_path_escaped(*rel) + escaped_query(suffix);
    c.file = std::move(file);
    c.request = std::move(*rel);
  }

  std::vector<engine::TextSplice> splices;
  // Declarations whose names now come from the modules that define them:
  // their range and the request paths they import.
  std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::string>>> moved;
  const bool any_package = std::any_of(chosen.begin(), chosen.end(), [](const auto& entry) {
    return entry.second.request && entry.second.request->starts_with("node_modules/");
  });
  if (any_package && is_commonjs)
    if (auto decls = engine::named_imports(code)) {
      PassedNames passed(config, is_commonjs);
      for (const auto& decl : *decls) {
        const Choice& c = chosen[decl.specifier];
        if (!c.file || !c.url || !c.request || !c.request->starts_with("node_modules/")) continue;
        // Request path and URL of each module imported from, with the bindings taken from it.
        std::vector<std::pair<std::pair<std::string, std::string>, std::string>> groups;
        auto add = [&](const std::string& request, const std::string& url, const std::string& binding) {
          auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first.first == request; });
          if (g == groups.end()) groups.push_back({{request, url}, binding});
          else g->second += ", " + binding;
        };
        bool any_moved = false;
        for (const auto& [name, local] : decl.names) {
          if (auto d = passed.defined(*c.file, name))
            if (auto rel = served_request_path(config.root, d->file)) {
              add(*rel, "/" + url_path_escaped(*rel), import_binding(d->name, local));
              any_moved = true;
              continue;
            }
          add(*c.request, *c.url, import_binding(name, local));
        }
        if (!any_moved) continue;
        std::string text;
        std::vector<std::string> requests;
        for (const auto& [target, bindings] : groups) {
          text += "import { " + bindings + " } from " + text::js_string_literal(target.second) + ";";
          requests.push_back(target.first);
        }
        splices.push_back({decl.start, decl.end, std::move(text)});
        moved.push_back({{decl.start, decl.end}, std::move(requests)});
      }
    }

  // Named imports of CommonJS package files read the file's exports.
  bool any_commonjs = false;
  std::map<std::string, bool, std::less<>> commonjs;
  for (auto& [s, c] : chosen) {
    bool cjs = c.file && c.request && c.request->starts_with("node_modules/") && c.file->extension() != ".json" &&
               is_commonjs(*c.file);
    commonjs[s] = cjs;
    any_commonjs = any_commonjs || cjs;
  }
  if (any_commonjs) {
    auto found = engine::commonjs_import_splices(code, [&](const std::string& s) {
      auto it = commonjs.find(s);
      return it != commonjs.end() && it->second;
    });
    if (found) splices.insert(splices.end(), std::make_move_iterator(found->begin()), std::make_move_iterator(found->end()));
  }
  for (const auto& ref : *refs) {
    const Choice& c = chosen[ref.specifier];
    auto in = std::find_if(moved.begin(), moved.end(), [&](const auto& m) {
      return ref.start >= m.first.first && ref.end <= m.first.second;
    });
    if (in != moved.end()) {
      for (const auto& request : in->second)
        if (std::find(out.imported.begin(), out.imported.end(), request) == out.imported.end())
          out.imported.push_back(request);
      continue;
    }
    if (c.request && std::find(out.imported.begin(), out.imported.end(), *c.request) == out.imported.end())
      out.imported.push_back(*c.request);
    if (!c.url || ref.end <= ref.start + 1 || ref.end > code.size()) continue;
    std::string_view literal = code.substr(ref.start, ref.end - ref.start);
    const char quote = literal.front();
    if ((quote != '"' && quote != '\'') || literal.back() != quote) continue;
    if (*c.url == ref.specifier) continue;
    splices.push_back({ref.start, ref.end, std::string(1, quote) + *c.url + quote});
  }
  // A worker started without options whose script is a module gets
  // { type: "module" }, as in the build. In development the transform names
  // the worker by its URL: new Worker("/src/w.js"); the worker is one of
  // the modules the code imports, so that its edits come back through it.
  auto start_as_module = [&](std::size_t at, const stdfs::path& file) {
    if (worker_needs_module(file))
      splices.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(at), ", { type: \"module\" }"});
  };
  if (code.find("Worker(") != std::string_view::npos) {
    for (const auto& ref : *refs)
      if (auto at = engine::classic_worker_options_at(code, ref); at && chosen[ref.specifier].file)
        start_as_module(*at, *chosen[ref.specifier].file);
    for (std::string_view ctor : {std::string_view("new Worker(\""), std::string_view("new SharedWorker(\"")})
      for (auto at = code.find(ctor); at != std::string_view::npos; at = code.find(ctor, at + 1)) {
        const std::size_t open = at + ctor.size() - 1;
        const auto close = code.find('"', open + 1);
        if (close == std::string_view::npos) break;
        const std::string url(code.substr(open + 1, close - open - 1));
        auto paren = code.find_first_not_of(" \t\n", close + 1);
        if (!url.starts_with('/') || url.find_first_of("\\\n") != std::string::npos || paren == std::string_view::npos ||
            code[paren] != ')')
          continue;
        // The URL ends in ".js" whatever the file's own extension.
        auto found = engine::locate_import(config, url, importer);
        if (!found && url.ends_with(".js")) found = engine::locate_import(config, url.substr(0, url.size() - 3), importer);
        if (!found) continue;
        stdfs::path file{std::string(engine::without_load_query(found->native()))};
        auto rel = served_request_path(config.root, file);
        if (!rel) continue;
        if (std::find(out.imported.begin(), out.imported.end(), *rel) == out.imported.end()) out.imported.push_back(*rel);
        start_as_module(paren, file);
      }
  }
  // The page matches accepted modules by URL: one named through an alias
  // or a package name is written as its URL.
  for (const auto& l : hot_accept_literals(code)) {
    const std::string s(l.text);
    if (s.starts_with("./") || s.starts_with("../") || s.starts_with('/') || served_as_written(s) ||
        s.find_first_of("\\${") != std::string::npos)
      continue;
    auto found = engine::locate_import(config, s, importer);
    if (!found) continue;
    auto rel = served_request_path(config.root, stdfs::path(std::string(engine::without_load_query(found->native()))));
    if (!rel) continue;
    const char quote = code[l.start];
    splices.push_back({static_cast<std::uint32_t>(l.start), static_cast<std::uint32_t>(l.end),
                       std::string(1, quote) + "/" + url_path_escaped(*rel) + quote});
  }
  std::stable_sort(splices.begin(), splices.end(),
                   [](const engine::TextSplice& a, const engine::TextSplice& b) { return a.start < b.start; });
  out.code.reserve(code.size() + splices.size() * 16);
  std::size_t pos = 0;
  for (const auto& sp : splices) {
    if (sp.start < pos || sp.end < sp.start || sp.end > code.size()) continue;
    out.code.append(code, pos, sp.start - pos);
    out.code += sp.text;
    out.edits.push_back({sp.start, sp.end - sp.start, sp.text.size()});
    pos = sp.end;
  }
  out.code.append(code, pos);
  return out;
}

std::optional<std::string> served_source_map(std::string_view map_json, std::string_view before, std::string_view after,
                                             const std::vector<transform::TextEdit>& edits,
                                             std::string_view source_url) {
  auto shifted = transform::shift_source_map(map_json, before, after, edits);
  if (!shifted) return std::nullopt;
  auto map = json::parse(*shifted);
  if (!map || !map->is_object()) return std::nullopt;
  json::Array sources;
  sources.emplace_back(std::string(source_url));
  map->as_object()->insert_or_assign("sources", json::Value(std::move(sources)));
  map->as_object()->erase("sourceRoot");
  return json::write(*map);
}

std::string line_source_map(std::string_view code, std::string_view source) {
  struct Line {
    std::string_view text;  // without the indentation and trailing blanks
    long long column = 0;   // where the text starts
  };
  auto split = [](std::string_view t) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start <= t.size()) {
      auto end = t.find('\n', start);
      std::string_view line = t.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      std::size_t first = line.find_first_not_of(" \t");
      std::size_t last = line.find_last_not_of(" \t\r");
      if (first == std::string_view::npos) lines.push_back({{}, 0});
      else lines.push_back({line.substr(first, last - first + 1), static_cast<long long>(first)});
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    return lines;
  };
  // Lines compare as the printer may write them: either quote, with or
  // without a final semicolon or comma.
  auto key = [](std::string_view text) {
    while (!text.empty() && (text.back() == ';' || text.back() == ',')) text.remove_suffix(1);
    std::string k(text);
    std::replace(k.begin(), k.end(), '\'', '"');
    return k;
  };
  const auto source_lines = split(source);
  std::map<std::string, std::vector<long long>> where;
  for (std::size_t i = 0; i < source_lines.size(); ++i)
    if (!source_lines[i].text.empty()) where[key(source_lines[i].text)].push_back(static_cast<long long>(i));
  std::vector<std::vector<transform::MappingSegment>> mappings;
  long long last = 0;
  for (const auto& line : split(code)) {
    auto& segments = mappings.emplace_back();
    // Lines as short as a closing brace say nothing of where they came from.
    if (line.text.size() < 4) continue;
    auto it = where.find(key(line.text));
    if (it == where.end()) continue;
    // The first such line at or after the last one matched, else the first.
    auto at = std::lower_bound(it->second.begin(), it->second.end(), last);
    long long source_line = at != it->second.end() ? *at : it->second.front();
    segments.push_back({line.column, 0, source_line, source_lines[static_cast<std::size_t>(source_line)].column});
    last = source_line;
  }
  json::Object map;
  map.insert_or_assign("version", json::Value(3));
  json::Array sources;
  sources.emplace_back(std::string());
  map.insert_or_assign("sources", json::Value(std::move(sources)));
  json::Array content;
  content.emplace_back(std::string(source));
  map.insert_or_assign("sourcesContent", json::Value(std::move(content)));
  map.insert_or_assign("names", json::Value(json::Array{}));
  map.insert_or_assign("mappings", json::Value(transform::encode_mappings(mappings)));
  return json::write(json::Value(std::move(map)));
}

std::string inline_source_map_comment(std::string_view map_json) {
  return "\n//# sourceMappingURL=data:application/json;base64," + text::base64_encode(map_json);
}

}  // namespace vornel::dev_server
