#include "dev_server/serving.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "dev_server/imports.hpp"
#include "dev_server/module_imports.hpp"
#include "dev_server/pages.hpp"
#include "engine/cjs.hpp"
#include "engine/engine.hpp"
#include "engine/import_places.hpp"
#include "engine/load_query.hpp"
#include "engine/output_files.hpp"
#include "js/parser.hpp"
#include "js/walk.hpp"
#include "platform/arena.hpp"
#include "platform/deep_stack.hpp"
#include "module_graph/native_read_file.hpp"
#include "platform/code_frame.hpp"
#include "platform/error_report.hpp"
#include "platform/fs.hpp"
#include "platform/hash.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "platform/utf8_check.hpp"
#include "transform/glob.hpp"
#include "transform/module_kind.hpp"
#include "transform/script.hpp"
#include "transform/style.hpp"
#include "transform/transform.hpp"
#include "transform/vue.hpp"

namespace vornel::dev_server {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kPipelineTarget = "vidodozere_dev_server::lazy_pipeline";

bool entry_exists(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(p, ec)) && !ec;
}

bool is_file(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::is_regular_file(p, ec);
}

// The extension of a file name: the text after its last dot; none for a name
// whose only dot is its first character, and for "..".
std::optional<std::string> extension_of(const std::string& name) {
  if (name == ".." || name == ".") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// The stamp of a regular file (size, times, inode), or nothing.
std::optional<engine::SourceStamp> file_stamp(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto ns = [](const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  return engine::SourceStamp{static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim),
                             static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_dev)};
}

// The found path for the request: the file itself, else the first candidate.
std::optional<stdfs::path> locate(const stdfs::path& file) {
  if (entry_exists(file)) return file;
  // The whole name first: ./state.svelte finds state.svelte.ts, as the build finds it.
  for (auto ext : kModuleCandidateExtensions) {
    stdfs::path c = file;
    c += ".";
    c += ext;
    if (entry_exists(c)) return c;
  }
  stdfs::path base = file;
  base.replace_extension();
  std::string stem = base.filename().string();
  // Appending first: src/date.format.tsx finds src/date.format.ts.
  for (auto ext : kModuleCandidateExtensions) {
    stdfs::path c = base;
    c += ".";
    c += ext;
    if (entry_exists(c)) return c;
  }
  if (extension_of(stem)) {
    for (auto ext : kModuleCandidateExtensions) {
      stdfs::path c = base;
      c.replace_extension(std::string(".") + std::string(ext));
      if (entry_exists(c)) return c;
    }
  }
  return std::nullopt;
}

bool is_media_dest(std::string_view dest) {
  return dest == "image" || dest == "font" || dest == "audio" || dest == "video" || dest == "track" ||
         dest == "object" || dest == "embed";
}

// ---- CommonJS files of packages ----

bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The text with comments and the contents of strings, templates and regular
// expressions blanked.
std::string code_only(std::string_view t) { return engine::blank_comments_and_strings(t); }

// Whether the code has an import or export statement (import() and
// import.meta do not count).
bool has_module_syntax(std::string_view text) {
  std::string code = code_only(text);
  for (std::string_view word : {"import", "export"}) {
    for (std::size_t at = code.find(word); at != std::string::npos; at = code.find(word, at + 1)) {
      if (at > 0 && (ident_char(code[at - 1]) || code[at - 1] == '.')) continue;
      std::size_t k = at + word.size();
      if (k < code.size() && ident_char(code[k])) continue;
      while (k < code.size() && (code[k] == ' ' || code[k] == '\t' || code[k] == '\n' || code[k] == '\r')) ++k;
      if (k >= code.size()) continue;
      char n = code[k];
      if (word == "import" && (n == '(' || n == '.')) continue;
      if (ident_char(n) || n == '{' || n == '*' || n == '"' || n == '\'' || n == ' ') return true;
      // `import "x"` leaves a blanked string: the quote itself stays.
    }
  }
  return false;
}

bool is_package_commonjs(std::string_view text) {
  if (has_module_syntax(text)) return false;
  return text.find("module.exports") != std::string_view::npos || text.find("exports.") != std::string_view::npos ||
         text.find("require(") != std::string_view::npos;
}

bool is_relative(std::string_view s) { return s.starts_with("./") || s.starts_with("../") || s == "." || s == ".."; }

std::optional<stdfs::path> resolve_file(const stdfs::path& p) {
  for (const char* suffix : {"", ".js", ".json", ".cjs"}) {
    stdfs::path c = p;
    c += suffix;
    if (is_file(c)) return c;
  }
  if (is_file(p / "index.js")) return p / "index.js";
  return std::nullopt;
}

std::optional<stdfs::path> resolve_package(const stdfs::path& root, std::string_view specifier) {
  if (specifier.empty() || specifier.front() == '/' || specifier.find(':') != std::string_view::npos) return std::nullopt;
  std::size_t name_end = specifier.find('/');
  if (specifier.front() == '@' && name_end != std::string_view::npos) name_end = specifier.find('/', name_end + 1);
  std::string name(specifier.substr(0, name_end));
  std::string sub = name_end == std::string_view::npos ? std::string() : std::string(specifier.substr(name_end + 1));
  if (path_leaves_project(name) || path_leaves_project(sub)) return std::nullopt;
  // The nearest directory that has the package, as the import map names it.
  for (const auto& nm : package_dirs(root)) {
    stdfs::path dir = nm / name;
    std::error_code ec;
    if (!stdfs::is_directory(dir, ec)) continue;
    if (sub.empty()) return resolve_file(dir / package_entry(dir));
    return resolve_file(dir / sub);
  }
  return std::nullopt;
}

std::optional<stdfs::path> resolve_require(const stdfs::path& root, const stdfs::path& from, std::string_view written) {
  if (is_relative(written)) return resolve_file((from.parent_path() / std::string(written)).lexically_normal());
  return resolve_package(root, written);
}

std::string url_of(const stdfs::path& root, const stdfs::path& file) {
  // A package file of a node_modules directory above the root (a workspace's
  // hoisted packages) has the URL it would have under the root's.
  auto rel = file.lexically_relative(root).generic_string();
  if (rel.starts_with("../")) {
    for (const auto& nm : package_dirs(root)) {
      auto in = file.lexically_relative(nm).generic_string();
      if (!in.empty() && !in.starts_with("../") && in != "..") return "/node_modules/" + in;
    }
  }
  return "/" + rel;
}

// A request below node_modules/ that the root's directory does not hold is
// looked for in the node_modules directories above the root, nearest first.
std::optional<stdfs::path> locate_hoisted(const stdfs::path& root, std::string_view rel) {
  constexpr std::string_view kPrefix = "node_modules/";
  if (!rel.starts_with(kPrefix)) return std::nullopt;
  auto dirs = package_dirs(root);
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    if (i == 0 && dirs[0] == (root / "node_modules").lexically_normal()) continue;  // already tried
    if (auto found = locate(dirs[i] / std::string(rel.substr(kPrefix.size())))) return found;
  }
  return std::nullopt;
}

void export_names(const stdfs::path& root, const stdfs::path& file, std::string_view text, int depth,
                  std::vector<std::string>& names) {
  auto found = engine::detect_cjs_exports(text);
  for (auto& n : found.names)
    if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(std::move(n));
  if (depth >= 4) return;
  for (const auto& r : found.reexports) {
    auto target = resolve_require(root, file, r);
    if (!target) continue;
    auto t = fs::read_file(*target);
    if (t) export_names(root, *target, *t, depth + 1, names);
  }
}

using text::replace_all;

// The branches a development server never takes once NODE_ENV is
// "development": the `if` and `?:` branches whose test compares two string
// literals, as `"development" === "production"`. Their text becomes blanks
// (line breaks kept), so that their require() calls load nothing: a package
// entry that picks its development or production build loads one of them.
struct DeadBranches final : js::Visitor {
  struct Range {
    std::uint32_t start, end;
    bool statement;
    bool operator<(const Range& o) const { return start < o.start; }
  };
  std::vector<Range> ranges;
  static std::optional<bool> constant_test(const js::Node* t) {
    while (t && t->kind == js::Kind::Paren) t = t->a;
    if (!t || t->kind != js::Kind::Binary || !t->a || !t->b || t->a->kind != js::Kind::String ||
        t->b->kind != js::Kind::String)
      return std::nullopt;
    const bool same = js::string_value(t->a) == js::string_value(t->b);
    switch (t->op_as<js::Op>()) {
      case js::Op::Eq: case js::Op::StrictEq: return same;
      case js::Op::NotEq: case js::Op::StrictNotEq: return !same;
      default: return std::nullopt;
    }
  }
  bool enter(js::Node*& n) override {
    if (n->kind != js::Kind::If && n->kind != js::Kind::Conditional) return true;
    auto test = constant_test(n->a);
    if (!test) return true;
    const js::Node* dead = *test ? n->c : n->b;
    if (dead) ranges.push_back({dead->start, dead->end, n->kind == js::Kind::If});
    return true;
  }
};

std::string drop_dead_branches(std::string text) {
  if (text.find("\"development\"") == std::string::npos) return text;
  DeadBranches dead;
  run_deep(text.size(), [&] {
    Arena arena(text.size() * 2 + 4096);
    auto r = js::parse(arena, text, js::SourceType{js::Language::JavaScript, false, false});
    if (r.panicked || !r.diagnostics.empty()) return;
    for (std::uint32_t i = 0; i < r.program->list.size; ++i) js::walk(r.program->list.data[i], dead);
  });
  std::sort(dead.ranges.begin(), dead.ranges.end());
  std::uint32_t covered = 0;
  for (const auto& [start, end, statement] : dead.ranges) {
    if (start < covered || end > text.size() || end < start + 2) continue;
    for (std::uint32_t i = start; i < end; ++i)
      if (text[i] != '\n') text[i] = ' ';
    // An empty block stands for a dead statement, a 0 for a dead expression.
    if (statement) {
      text[start] = '{';
      text[start + 1] = '}';
    } else {
      text[start] = '0';
    }
    covered = end;
  }
  return text;
}

// A CommonJS package file as an ES module: each require() returns the
// exports of the file it names, imported ahead of the code from the dev
// server; the statically visible export names become named exports.
std::string wrap_package_commonjs(const stdfs::path& root, const stdfs::path& file, std::string_view package_path,
                                  std::string_view source) {
  std::string text = replace_all(std::string(source), "process.env.NODE_ENV", "\"development\"");
  text = drop_dead_branches(std::move(text));
  std::vector<engine::CjsRequire> deps;
  for (const auto& r : engine::find_require_calls(text)) {
    auto target = resolve_require(root, file, r);
    if (!target) continue;
    bool cjs = target->extension() == ".json";
    if (!cjs) {
      auto t = fs::read_file(*target);
      cjs = t && is_package_commonjs(*t);
    }
    deps.push_back({r, url_of(root, *target), cjs});
  }
  std::vector<std::string> names;
  export_names(root, file, text, 0, names);
  std::string name;
  for (char c : package_path) {
    if (c == '/') name += '_';
    else if (c == '@') continue;
    else if (c == '-') name += '_';
    else name += c;
  }
  return engine::wrap_commonjs_as_esm(name, text, deps, names);
}

// Named imports of CommonJS package files read the file's exports object
// (its default import): the names such a file makes at run time cannot all
// be listed from its text. Only imports of packages are looked at.
std::string read_commonjs_imports_from_exports(const stdfs::path& root, std::string text) {
  bool bare = false;
  for (const auto& s : extract_import_specifiers(text))
    if (!s.empty() && s.front() != '.' && s.front() != '/' && s.find(':') == std::string::npos) bare = true;
  if (!bare) return text;
  std::map<std::string, bool> known;
  auto commonjs = [&](const std::string& specifier) {
    if (auto it = known.find(specifier); it != known.end()) return it->second;
    bool cjs = false;
    if (auto url = package_url(root, specifier); url && url->starts_with("/node_modules/")) {
      std::string rel = url->substr(1);
      auto file = locate(root / rel);
      if (!file) file = locate_hoisted(root, rel);
      if (file && file->extension() != ".json")
        if (auto t = fs::read_file(*file)) cjs = is_package_commonjs(*t);
    }
    known[specifier] = cjs;
    return cjs;
  };
  auto splices = engine::commonjs_import_splices(text, commonjs);
  if (!splices || splices->empty()) return text;
  std::string out;
  std::size_t pos = 0;
  for (const auto& sp : *splices) {
    if (sp.start < pos || sp.end > text.size()) continue;
    out.append(text, pos, sp.start - pos);
    out += sp.text;
    pos = sp.end;
  }
  out.append(text, pos);
  return out;
}

// The 1-based line and column an error's causes give for `shown`
// ("src/App.tsx:3:14: message"), or nothing.
std::optional<std::pair<std::uint32_t, std::uint32_t>> error_location(const Error& e, std::string_view shown) {
  for (const auto& cause : e.causes()) {
    std::string_view c = cause;
    if (!c.starts_with(shown) || c.size() <= shown.size() || c[shown.size()] != ':') continue;
    c.remove_prefix(shown.size() + 1);
    std::uint32_t line = 0, column = 0;
    auto [p1, e1] = std::from_chars(c.data(), c.data() + c.size(), line);
    if (e1 != std::errc() || p1 == c.data() + c.size() || *p1 != ':') continue;
    auto [p2, e2] = std::from_chars(p1 + 1, c.data() + c.size(), column);
    if (e2 != std::errc()) continue;
    return std::pair{line, column};
  }
  return std::nullopt;
}

}  // namespace

HmrMessage transform_error_message(std::string_view request_path, std::string_view found_text, const Error& e,
                                   std::string_view source, const stdfs::path& root) {
  HmrMessage m;
  m.type = "error";
  m.path = std::string(request_path);
  m.message = e.message();
  m.file = std::string(found_text);
  std::string report = format_error_report(e);
  if (report.starts_with("Error: ")) report.erase(0, 7);
  while (!report.empty() && report.back() == '\n') report.pop_back();
  m.stack = std::move(report);
  const std::string shown = code_frame::display_path(stdfs::path(std::string(found_text)), root);
  if (auto at = error_location(e, shown)) {
    m.line = at->first;
    m.column = at->second;
  }
  (void)source;
  return m;
}

std::optional<HmrMessage> sfc_script_error(std::string_view request_path, std::string_view found_text,
                                          std::string_view source, const VornelConfig& config) {
  const std::string shown = code_frame::display_path(stdfs::path(std::string(found_text)), config.root);
  for (std::size_t at = source.find("<script"); at != std::string_view::npos; at = source.find("<script", at + 1)) {
    auto open_end = source.find('>', at);
    if (open_end == std::string_view::npos) break;
    auto close = source.find("</script>", open_end);
    if (close == std::string_view::npos) break;
    std::string_view tag = source.substr(at, open_end - at);
    const bool ts = tag.find("lang=\"ts\"") != std::string_view::npos || tag.find("lang='ts'") != std::string_view::npos;
    const bool jsx = tag.find("sx\"") != std::string_view::npos || tag.find("sx'") != std::string_view::npos;
    std::string_view script = source.substr(open_end + 1, close - open_end - 1);
    // The block alone, under a name of its own kind; its lines counted from
    // the file's.
    const std::string block_path = std::string(found_text) + (ts ? (jsx ? ".tsx" : ".ts") : (jsx ? ".jsx" : ".js"));
    auto out = transform::transform_script(script, ts ? (jsx ? ModuleKind::tsx : ModuleKind::ts)
                                                       : (jsx ? ModuleKind::jsx : ModuleKind::js),
                                           block_path, false, config);
    if (out) {
      at = close;
      continue;
    }
    HmrMessage m = transform_error_message(request_path, found_text, out.error(), source, config.root);
    auto where = error_location(out.error(), code_frame::display_path(stdfs::path(block_path), config.root));
    std::string message = out.error().message();
    if (auto p = message.find(block_path); p != std::string::npos) message.replace(p, block_path.size(), found_text);
    m.message = std::move(message);
    if (where) {
      // Block line 1 is the rest of the line of the <script> tag.
      auto start = code_frame::locate(source, open_end + 1);
      std::size_t line = start.line + where->first - 1;
      std::size_t column = where->first == 1 ? start.column + where->second - 1 : where->second;
      m.line = static_cast<std::uint32_t>(line);
      m.column = static_cast<std::uint32_t>(column);
      auto offset = code_frame::offset_of(source, line, column);
      std::string frame = code_frame::describe(shown, source, offset, offset + 1, *m.message);
      while (!frame.empty() && frame.back() == '\n') frame.pop_back();
      m.stack = std::move(frame);
    }
    return m;
  }
  return std::nullopt;
}

std::optional<HmrMessage> unresolved_import_message(std::string_view request_path, std::string_view found_text,
                                                    std::string_view code,
                                                    std::string_view source, const VornelConfig& config) {
  auto refs = engine::find_specifier_refs(code, false);
  if (!refs) return std::nullopt;
  for (const auto& ref : *refs) {
    const std::string& specifier = ref.specifier;
    const bool relative = specifier.starts_with("./") || specifier.starts_with("../");
    const bool bare = !specifier.empty() && specifier[0] != '/' && specifier[0] != '.' && specifier[0] != '#' &&
                      specifier.find(':') == std::string::npos;
    if (!relative && !bare) continue;
    // Found as the browser's request for it will be found: by the server's
    // candidates, or the import map's packages.
    std::string_view name = std::string_view(specifier).substr(0, specifier.find_first_of("?#"));
    // A name that the resolution takes to a file outside the root and every
    // node_modules folder (an alias or path mapping to a sibling folder): no
    // URL reaches it, so the page would fail on the bare name by itself.
    std::optional<std::string> outside;
    auto served_where_found = [&] {
      auto to = engine::locate_import(config, name, stdfs::path(std::string(found_text)));
      if (!to) return false;
      stdfs::path file{std::string(engine::without_load_query(to->native()))};
      if (!served_url(config.root, file)) outside = code_frame::display_path(file, config.root);
      return !outside;
    };
    if (relative) {
      std::string key = module_key(request_path, name);
      if (path_leaves_project(key) || locate(config.root / key)) continue;
      // A "#" can be part of the file's name ("./a#b.js").
      if (const std::string whole = module_key(request_path, specifier.substr(0, specifier.find('?')));
          whole != key && !path_leaves_project(whole) && locate(config.root / whole))
        continue;
    } else {
      // Glob imports name files of the root without "./" ("src/locales/en.json").
      if (entry_exists(config.root / std::string(name))) continue;
      if (std::any_of(config.resolve_alias.begin(), config.resolve_alias.end(), [&](const PathAlias& a) {
            return !a.from.empty() && name.starts_with(a.from);
          })) {
        if (served_where_found() || !outside) continue;
      } else {
        auto end = name.find('/');
        if (name.starts_with('@') && end != std::string_view::npos) end = name.find('/', end + 1);
        std::string package(name.substr(0, end));
        auto dirs = package_dirs(config.root);
        if (std::any_of(dirs.begin(), dirs.end(), [&](const stdfs::path& d) { return entry_exists(d / package); }))
          continue;
        // Last, a name the build's resolution finds (tsconfig.json's path mappings).
        if (served_where_found()) continue;
      }
    }
    const std::string shown = code_frame::display_path(stdfs::path(std::string(found_text)), config.root);
    HmrMessage m;
    m.type = "error";
    m.path = std::string(request_path);
    m.message = outside ? fmt::format("{}\"{}\" from \"{}\": it names {}, which lies outside the project root, "
                                      "and the dev server serves no file there.",
                                      kUnresolvedImport, specifier, shown, *outside)
                        : fmt::format("{}\"{}\" from \"{}\". {}", kUnresolvedImport, specifier, shown,
                                      relative ? "Does the file exist?" : "Is the package installed?");
    m.file = std::string(found_text);
    // Where the source writes it: the first quoted occurrence.
    std::size_t at = std::string_view::npos;
    for (char q : {'"', '\'', '`'}) {
      auto hit = source.find(std::string(1, q) + specifier + q);
      if (hit != std::string_view::npos && hit < at) at = hit;
    }
    if (at != std::string_view::npos) {
      auto loc = code_frame::locate(source, at + 1);
      m.line = static_cast<std::uint32_t>(loc.line);
      m.column = static_cast<std::uint32_t>(loc.column);
      m.stack = code_frame::describe(shown, source, at + 1, at + 1 + specifier.size(), *m.message);
      while (!m.stack->empty() && m.stack->back() == '\n') m.stack->pop_back();
    }
    return m;
  }
  return std::nullopt;
}

std::optional<HmrMessage> missing_sheet_import(std::string_view request_path, std::string_view found_text,
                                               std::string_view source, const stdfs::path& root) {
  for (const auto& r : engine::find_css_refs(source)) {
    std::string_view specifier = r.specifier;
    if (!r.import || !(specifier.starts_with("./") || specifier.starts_with("../"))) continue;
    const std::string key = module_key(request_path, specifier.substr(0, specifier.find_first_of("?#")));
    if (path_leaves_project(key) || is_file(root / key)) continue;
    const std::string shown = code_frame::display_path(stdfs::path(std::string(found_text)), root);
    HmrMessage m;
    m.type = "error";
    m.path = std::string(request_path);
    m.message = fmt::format("{}\"{}\" from \"{}\". Does the file exist?", kUnresolvedImport, specifier, shown);
    m.file = std::string(found_text);
    auto loc = code_frame::locate(source, r.start);
    m.line = static_cast<std::uint32_t>(loc.line);
    m.column = static_cast<std::uint32_t>(loc.column);
    m.stack = code_frame::describe(shown, source, r.start, r.end, *m.message);
    while (!m.stack->empty() && m.stack->back() == '\n') m.stack->pop_back();
    return m;
  }
  return std::nullopt;
}

namespace {

// ---- Generated texts ----

// The "t" of a module request's query: the hot update it was asked for under.
std::uint64_t hmr_stamp_of_query(std::string_view query) {
  while (!query.empty()) {
    std::string_view part = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(query.size(), part.size() + 1));
    if (!part.starts_with("t=")) continue;
    std::uint64_t stamp = 0;
    auto [end, ec] = std::from_chars(part.data() + 2, part.data() + part.size(), stamp);
    if (ec == std::errc() && end == part.data() + part.size()) return stamp;
  }
  return 0;
}

std::string error_script(std::string_view request_path, std::string_view message) {
  std::string m = js_single_quoted(message);
  return fmt::format(
      "/* Vornel Transform Error */\nconsole.error('[vornel] Transform error in {}: {}');\n"
      "throw new Error('Transform error: {}');",
      js_single_quoted(request_path), m, m);
}

// The error script of a module the page loads, which also shows the overlay
// with what the error message of the socket carries (the page may load the
// module before its socket is open), and marks the page as not fully loaded.
// `stamp` is the hot update the module was asked for under (0 for none): a
// version that runs after a newer one of the module ran on the page (its
// answer came late) shows nothing.
std::string overlay_error_script(std::string_view request_path, std::uint64_t stamp, const HmrMessage& m) {
  auto quoted = [](const std::optional<std::string>& t) { return text::js_string_literal(t ? *t : std::string()); };
  std::string script = fmt::format(
      "if (typeof window !== 'undefined') {{\n  window.__vornel_broken = true;\n"
      "  if (typeof showVornelError === 'function' && !(typeof __vornel_superseded === 'function' && "
      "__vornel_superseded({}, {}))) {{\n"
      "    showVornelError({}, {}, {}, {}, {});\n"
      "    window.__vornel_server_error = true;\n  }}\n}}\n",
      text::js_string_literal(request_path), stamp, quoted(m.message), quoted(m.file), quoted(m.stack),
      m.line.value_or(0), m.column.value_or(0));
  std::string plain = error_script(request_path, m.message ? *m.message : std::string());
  auto first_line = plain.find('\n') + 1;
  return plain.insert(first_line, script);
}

std::string style_script(std::string_view css, std::string_view request_path) {
  std::string s = "const __css = " + text::js_string_literal(css) + ";\n";
  s += "const __styleId = " + text::js_string_literal(style_element_id(request_path)) + ";\n";
  s += R"JS(let __existing = document.getElementById(__styleId);
if (!__existing) {
  __existing = document.createElement('style');
  __existing.id = __styleId;
  document.head.appendChild(__existing);
}
// A page that loads while the sheet is saved may take the update before
// its first answer, which holds the text before it: that answer, run
// last, leaves the updated text.
if (/[?&]t=/.test(import.meta.url)) {
  __existing.textContent = __css;
  __existing.__vornel_updated = true;
} else if (!__existing.__vornel_updated) {
  __existing.textContent = __css;
}
)JS";
  return s;
}

bool class_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c >= 0x80 || c == '\\';
}

// Every ".name" that is a whole class token becomes ".scoped".
std::string replace_class(std::string text, std::string_view name, std::string_view scoped) {
  std::string from = "." + std::string(name);
  std::string to = "." + std::string(scoped);
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    std::size_t end = pos + from.size();
    bool whole = end >= text.size() || !class_char(static_cast<unsigned char>(text[end]));
    bool starts = pos == 0 || !class_char(static_cast<unsigned char>(text[pos - 1]));
    if (whole && starts) {
      text.replace(pos, from.size(), to);
      pos += to.size();
    } else {
      pos = end;
    }
  }
  return text;
}

constexpr std::string_view kPolyfill = R"JS(
// Vornel HMR polyfill — import.meta.hot API
if (!import.meta.hot) {
  const __vornel_hot_id = '@ID@';
  if (typeof window !== 'undefined' && typeof window.__vornel_hot_context === 'function') {
    import.meta.hot = window.__vornel_hot_context(__vornel_hot_id);
  } else {
  const __vornel_hot_data = {};
  const __vornel_hot_dispose_callbacks = [];
  const __vornel_hot_accept_callbacks = [];
  import.meta.hot = {
    data: __vornel_hot_data,
    accept(cb) {
      if (typeof cb === 'function') __vornel_hot_accept_callbacks.push(cb);
    },
    dispose(cb) {
      if (typeof cb === 'function') __vornel_hot_dispose_callbacks.push(cb);
    },
    invalidate() {
      console.log('[vornel] HMR invalidate:', __vornel_hot_id);
      window.__vornel_hmr_invalidate = true;
      location.reload();
    },
    on() {},
    off() {},
    prune() {},
    send() {},
    __run_dispose() {
      __vornel_hot_dispose_callbacks.forEach(cb => {
        try { cb(__vornel_hot_data); } catch(e) { console.error('[vornel] HMR dispose error:', e); }
      });
      __vornel_hot_dispose_callbacks.length = 0;
    },
    __run_accept(newModule) {
      __vornel_hot_accept_callbacks.forEach(cb => {
        try { cb(newModule); } catch(e) { console.error('[vornel] HMR accept error:', e); }
      });
    }
  };
  }
}
)JS";


// ---- Load queries ("?raw", "?url", "?worker", "?inline") ----

bool served_as_bytes(ModuleKind kind) { return kind == ModuleKind::asset || kind == ModuleKind::wasm; }

// The module a load query makes of a located file, as the build makes it;
// nothing when the query asks for no form (the file is served as usual).
std::optional<http::Response> serve_load_query(engine::LoadQuery query, const stdfs::path& found, std::string_view raw,
                                               ModuleKind kind, DevState& state) {
  const VornelConfig& config = *state.config;
  const std::string found_text = found.string();
  auto transformer = [&](std::string_view source, ModuleKind k, std::string_view path, bool production) {
    return state.lazy_pipeline.write([&](LazyPipeline& pipeline) {
      pipeline.initialized = true;
      return transform::transform_module(source, k, path, production, config, state.project_files.get());
    });
  };
  switch (query) {
    case engine::LoadQuery::none:
      return std::nullopt;
    case engine::LoadQuery::empty:
      // A file the package turns off for the browser.
      return script_response("export default {};\n");
    case engine::LoadQuery::url: {
      // The URL under which the dev server hands out the file's own bytes: its
      // path for an asset (served as bytes to elements and fetch), else the
      // file by its absolute path, which is never transformed.
      std::string url;
      if (served_as_bytes(kind)) {
        url = url_path_escaped(url_of(config.root, found));
      } else {
        std::error_code ec;
        auto canonical = stdfs::canonical(found, ec);
        url = url_path_escaped("/@fs" + (ec ? found : canonical).generic_string());
      }
      return script_response("export default " + text::js_string_literal(url) + ";\n");
    }
    default:
      break;
  }
  auto code = engine::load_query_code(config, transformer, found_text, raw, query);
  if (!code) {
    // An asset inline: the asset branch gives its data URL.
    auto out = transformer(std::string(raw), ModuleKind::asset, found_text + "?inline", false);
    if (!out) return script_response(error_script(url_of(config.root, found), out.error().message()));
    code = std::move(out->code);
  }
  if (!*code) return script_response(error_script(url_of(config.root, found), code->error().message()));
  return script_response(std::move(**code));
}

}  // namespace

std::string js_single_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '<': out += "\\x3c"; break;  // no "</script>" in a page
      default:
        if (c == '\xe2' && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
          out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
          i += 2;
        } else if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  return out;
}

http::Response script_response(std::string body) {
  auto r = http::Response::javascript(std::move(body));
  r.headers.push_back({"Cache-Control", "no-cache"});
  return r;
}

std::string module_key(std::string_view request_path, std::string_view s) {
  if (s.starts_with('/')) {
    while (s.starts_with('/')) s.remove_prefix(1);
    return std::string(s);
  }
  if (s.size() > 1 && (s.starts_with("./") || s.starts_with("../"))) {
    std::vector<std::string> segs;
    auto slash = request_path.rfind('/');
    std::string_view dir = slash == std::string_view::npos ? std::string_view() : request_path.substr(0, slash);
    std::size_t start = 0;
    while (start < dir.size()) {
      auto end = dir.find('/', start);
      auto seg = dir.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (!seg.empty()) segs.emplace_back(seg);
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    start = 0;
    while (start <= s.size()) {
      auto end = s.find('/', start);
      auto seg = s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (seg == ".") {
      } else if (seg == "..") {
        if (!segs.empty()) segs.pop_back();
      } else {
        segs.emplace_back(seg);
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    std::string key;
    for (std::size_t i = 0; i < segs.size(); ++i) {
      if (i) key += '/';
      key += segs[i];
    }
    return key;
  }
  return std::string(s);
}

namespace {

std::string polyfill_header(std::string_view request_path) {
  std::string header(kPolyfill);
  header.replace(header.find("@ID@"), 4, js_single_quoted(request_path));
  header += '\n';
  return header;
}

// The module's edges as they resolved this time: the modules it no longer
// imports lose it as importer, the ones it imports now gain it. A
// stylesheet that no module imports any more leaves the pages.
void record_resolved_imports(DevState& state, const std::string& request_path, const std::vector<std::string>& imported) {
  std::vector<std::string> before = state.resolved_imports.write([&](auto& edges) {
    auto& slot = edges[request_path];
    return std::exchange(slot, imported);
  });
  std::vector<std::string> unused_sheets;
  state.importers.write([&](auto& importers) {
    for (const auto& gone : before) {
      if (std::find(imported.begin(), imported.end(), gone) != imported.end()) continue;
      auto it = importers.find(gone);
      if (it == importers.end()) continue;
      std::erase(it->second, request_path);
      if (!it->second.empty()) continue;
      importers.erase(it);
      if (gone.ends_with(".css")) unused_sheets.push_back(gone);
    }
    for (const auto& key : imported) {
      auto& list = importers[key];
      if (std::find(list.begin(), list.end(), request_path) == list.end()) list.push_back(request_path);
    }
    return 0;
  });
  if (state.hmr_tx)
    for (auto& sheet : unused_sheets) state.hmr_tx->send(HmrMessage{.type = "prune", .path = std::move(sheet)});
}

// A served script before the polyfill: its code with the imports rewritten,
// what goes before that code, and what is needed for its source map.
struct ServedScript {
  std::string prefix;                           // put between the polyfill and the code
  std::string code;
  std::optional<std::vector<std::string>> imported;  // resolved edges; nothing: scan the text
  std::optional<std::string> map;               // map of `before`
  std::string before;                           // the code as transformed
  std::vector<transform::TextEdit> edits;       // `before` -> `code`
  std::string source_url;
  bool worker = false;                          // the script a worker is started with
  bool installed = false;                       // a file of an installed package (see script_answer)
};

// The hot-update stamps of the modules `imported` names, in its order (0:
// none): an answer kept in memory holds for the stamps it was made with.
std::vector<std::uint64_t> imported_stamps(const DevState& state, const std::vector<std::string>& imported) {
  return state.hmr_stamps.read([&](const std::map<std::string, std::uint64_t>& all) {
    std::vector<std::uint64_t> out;
    for (const auto& path : imported) {
      auto it = all.find(path);
      out.push_back(it == all.end() ? 0 : it->second);
    }
    return out;
  });
}

namespace {

// The folder of the package that a request path below node_modules/ lies
// in ("node_modules/@scope/name", "node_modules/a/node_modules/b").
std::optional<std::string> package_dir_of(std::string_view path) {
  constexpr std::string_view kPrefix = "node_modules/";
  if (!path.starts_with(kPrefix)) return std::nullopt;
  std::size_t start = 0;
  for (auto at = path.find("/node_modules/"); at != std::string_view::npos; at = path.find("/node_modules/", at + 1))
    start = at + 1;
  std::size_t name = start + kPrefix.size();
  std::size_t end = path.find('/', name);
  if (end != std::string_view::npos && path[name] == '@') end = path.find('/', end + 1);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(path.substr(0, end));
}

// What a package's package.json is on disk: its inode, change time and
// size, which a write or a rename into place always changes (npm keeps the
// packed files' modification times); 0 when there is none.
std::uint64_t package_json_stamp(const stdfs::path& root, const std::string& dir) {
  const std::string rel = dir + "/package.json";
  std::optional<stdfs::path> file = locate(root / rel);
  if (!file) file = locate_hoisted(root, rel);
  struct stat st {};
  if (!file || ::stat(file->c_str(), &st) != 0) return 0;
  std::uint64_t parts[] = {static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_ctim.tv_sec),
                           static_cast<std::uint64_t>(st.st_ctim.tv_nsec), static_cast<std::uint64_t>(st.st_size)};
  return hash::content_hash(std::string_view(reinterpret_cast<const char*>(parts), sizeof parts)) | 1;
}

}  // namespace

// `package_stamps` (optional) keeps the package.json stamps looked at, for
// a caller that checks many answers at one moment.
std::vector<std::uint64_t> kept_answer_stamps(const DevState& state, const std::vector<std::string>& imported,
                                              std::map<std::string, std::uint64_t>* package_stamps = nullptr) {
  std::vector<std::uint64_t> out = imported_stamps(state, imported);
  std::vector<std::string> packages;
  for (const auto& path : imported)
    if (auto dir = package_dir_of(path); dir && std::find(packages.begin(), packages.end(), *dir) == packages.end())
      packages.push_back(std::move(*dir));
  for (const auto& dir : packages) {
    if (!package_stamps) {
      out.push_back(package_json_stamp(state.config->root, dir));
      continue;
    }
    auto it = package_stamps->find(dir);
    if (it == package_stamps->end()) it = package_stamps->emplace(dir, package_json_stamp(state.config->root, dir)).first;
    out.push_back(it->second);
  }
  return out;
}

http::Response script_answer(std::string_view module_path, ServedScript script, DevState& state) {
  const std::string rel(module_path);
  if (script.imported) {
    record_resolved_imports(state, rel, *script.imported);
    // A module that a hot update re-imported is imported under its stamp:
    // a re-imported importer gets its new instance, not the page's old one.
    auto stamps = imported_stamps(state, *script.imported);
    std::map<std::string, std::uint64_t> by_url;
    for (std::size_t i = 0; i < stamps.size(); ++i)
      if (stamps[i]) by_url["/" + url_path_escaped((*script.imported)[i])] = stamps[i];
    if (!by_url.empty()) {
      script.code = map_import_specifiers(script.code, [&](std::string_view written) -> std::optional<std::string> {
        // "/src/notes.txt?raw" is the module of src/notes.txt too.
        auto query = written.find('?');
        auto it = by_url.find(std::string(written.substr(0, query)));
        if (it == by_url.end()) return std::nullopt;
        return std::string(written) + (query == std::string_view::npos ? "?t=" : "&t=") + std::to_string(it->second);
      });
      script.map.reset();  // the stamps move columns the edits do not know of
    }
  }
  HotAccepts accepts = hot_accepts_of(script.code, module_path, state.config->root);
  state.hot_accepts.write([&](std::map<std::string, HotAccepts>& all) {
    all[rel] = std::move(accepts);
    return 0;
  });
  // A worker started without options runs its script as a classic script,
  // where import.meta does not parse: a script that imports nothing and
  // reads no import.meta goes without the HMR lines, so that it runs either
  // way (and importScripts works in it).
  const bool classic = script.worker && script.prefix.empty() && (!script.imported || script.imported->empty()) &&
                       script.code.find("import.meta") == std::string::npos &&
                       extract_import_specifiers(script.code).empty();
  // A page of a big library runs thousands of an installed package's files:
  // one that never reads import.meta.hot gets no hot context (no update
  // ever reaches it), and its map is named by URL, which the browser asks
  // for only while its developer tools are open. Carried inline, the maps
  // and contexts of such a page weigh twice its code, and the browser,
  // which no longer keeps it all in memory, takes seconds more each load.
  const bool plain_package = script.installed && script.code.find("import.meta.hot") == std::string::npos &&
                             script.prefix.find("import.meta.hot") == std::string::npos;
  std::string header = classic || plain_package ? std::string() : polyfill_header(module_path);
  std::string body = header + script.prefix + script.code;
  std::optional<std::string> map;
  if (script.map) {
    std::vector<transform::TextEdit> edits;
    edits.reserve(script.edits.size() + 1);
    edits.push_back({0, 0, header.size() + script.prefix.size()});
    edits.insert(edits.end(), script.edits.begin(), script.edits.end());
    map = served_source_map(*script.map, script.before, body, edits, script.source_url);
  }
  if (map && script.installed) {
    body += "\n//# sourceMappingURL=" + std::string(kPackageMapPrefix) + url_path_escaped(module_path);
    state.package_maps.write([&](std::map<std::string, std::string>& maps) {
      maps[rel] = std::move(*map);
      return 0;
    });
  } else if (map) {
    body += inline_source_map_comment(*map);
  }
  return script_response(std::move(body));
}

// Whether a package file is CommonJS, read once per server.
bool package_file_is_commonjs(DevState& state, const stdfs::path& file) {
  const std::string key = file.native();
  auto known = state.commonjs_files.read([&](const auto& files) -> std::optional<bool> {
    auto it = files.find(key);
    if (it == files.end()) return std::nullopt;
    return it->second;
  });
  if (known) return *known;
  auto text = fs::read_file(file);
  bool cjs = text && is_package_commonjs(*text);
  state.commonjs_files.write([&](auto& files) {
    files[key] = cjs;
    return 0;
  });
  return cjs;
}

}  // namespace

std::string served_module_path(const stdfs::path& root, std::string_view importer, std::string_view written) {
  if (auto q = written.find_first_of("?#"); q != std::string_view::npos && q > 0) written = written.substr(0, q);
  std::string key = module_key(importer, written);
  if (!(written.starts_with('/') || written.starts_with("./") || written.starts_with("../")) ||
      written.starts_with("//") || key.empty() || path_leaves_project(key))
    return key;
  if (is_file(root / key)) return key;
  auto found = locate(root / key);
  if (!found) found = locate_hoisted(root, key);
  if (!found) return key;
  return url_of(root, *found).substr(1);
}

HotAccepts hot_accepts_of(std::string_view code, std::string_view module_path, const stdfs::path& root) {
  HotAccepts accepts;
  std::vector<AcceptedLiteral> named = hot_accept_literals(code);
  for (const auto& l : named) {
    std::string dep = served_module_path(root, module_path, l.text);
    if (std::find(accepts.deps.begin(), accepts.deps.end(), dep) == accepts.deps.end()) accepts.deps.push_back(dep);
  }
  // A call whose first argument names no module accepts the module itself.
  for (std::string_view call : {"import.meta.hot.accept(", "import.meta.hot?.accept("})
    for (auto at = code.find(call); at != std::string_view::npos && !accepts.self; at = code.find(call, at + 1)) {
      std::size_t i = at + call.size();
      while (i < code.size() && (code[i] == ' ' || code[i] == '\t' || code[i] == '\n' || code[i] == '\r')) ++i;
      if (i < code.size() && code[i] == '[') continue;
      accepts.self = std::none_of(named.begin(), named.end(), [&](const AcceptedLiteral& l) { return l.start == i; });
    }
  return accepts;
}

http::Response inject_hmr_polyfill(std::string_view request_path, std::string code, DevState& state) {
  const stdfs::path& root = state.config->root;
  auto specs = extract_import_specifiers(code);
  // The module each specifier names, as the server will find it when the
  // browser asks: "./store", "./store.tsx" and "/src/store.ts" name one file.
  std::map<std::string, std::string> paths;
  for (const auto& written : specs) {
    if (written.starts_with('/') || written.starts_with("./") || written.starts_with("../"))
      paths[written] = served_module_path(root, request_path, written);
  }
  if (!paths.empty()) {
    state.importers.write([&](auto& importers) {
      for (const auto& [written, path] : paths) {
        auto& list = importers[path];
        if (std::find(list.begin(), list.end(), request_path) == list.end()) list.emplace_back(request_path);
      }
      return 0;
    });
    // A module that a hot update re-imported is imported under its stamp:
    // a re-imported importer gets its new instance, not the page's old one.
    auto stamps = state.hmr_stamps.read([&](const std::map<std::string, std::uint64_t>& all) {
      std::map<std::string, std::uint64_t> mine;
      for (const auto& [written, path] : paths)
        if (auto it = all.find(path); it != all.end()) mine[written] = it->second;
      return mine;
    });
    if (!stamps.empty()) {
      code = map_import_specifiers(code, [&](std::string_view written) -> std::optional<std::string> {
        auto it = stamps.find(std::string(written));
        if (it == stamps.end()) return std::nullopt;
        std::string with(written);
        with += written.find('?') == std::string_view::npos ? "?t=" : "&t=";
        with += std::to_string(it->second);
        return with;
      });
    }
  }
  HotAccepts accepts = hot_accepts_of(code, request_path, root);
  state.hot_accepts.write([&](std::map<std::string, HotAccepts>& all) {
    all[std::string(request_path)] = std::move(accepts);
    return 0;
  });
  std::string body = polyfill_header(request_path);
  body += code;
  return script_response(std::move(body));
}

// Whether a stylesheet's answer follows from its own text: no other sheet
// is read into it and no utility classes are made from the project's files.
static bool stylesheet_made_from_its_text(std::string_view source) {
  for (std::string_view marker : {"@import", "tailwind", "@apply", "@config", "@plugin", "@reference", "@source",
                                  "@theme", "@utility", "@custom-variant", "composes"})
    if (source.find(marker) != std::string_view::npos) return false;
  return true;
}

// The module path of a root-absolute URL of a project file ("/src/a.css?x"
// -> "src/a.css"), or nothing.
static std::optional<std::string> project_file_of_url(std::string_view url, const stdfs::path& root) {
  if (!url.starts_with('/') || url.starts_with("//")) return std::nullopt;
  url = url.substr(0, url.find_first_of("?#"));
  while (url.starts_with('/')) url.remove_prefix(1);
  if (url.empty() || path_leaves_project(url)) return std::nullopt;
  std::string rel(url);
  if (!is_file(root / rel)) return std::nullopt;
  return rel;
}

// The project stylesheets that a served sheet's @import rules name, as
// module paths.
static std::vector<std::string> imported_sheets(std::string_view css, const stdfs::path& root) {
  std::vector<std::string> out;
  for (const auto& r : engine::find_css_refs(css)) {
    if (!r.import) continue;
    auto rel = project_file_of_url(r.specifier, root);
    if (rel && std::find(out.begin(), out.end(), *rel) == out.end()) out.push_back(std::move(*rel));
  }
  return out;
}

// The text a transformed stylesheet is served with. A sheet it imports that
// a hot update changed is imported under that update's stamp: the browser
// keeps a sheet it has loaded by its URL.
// A sheet's @import of a package path ("pkg/dist/style.css") names the file
// the build takes: a file of that name beside the sheet first, else the
// package's file as imports resolve it (one that the package's "exports"
// does not list included).
static std::string resolved_package_imports(std::string_view css, const stdfs::path& sheet, const VornelConfig& config) {
  std::string out;
  std::size_t pos = 0;
  for (const auto& r : engine::find_css_refs(css)) {
    if (!r.import || r.start < pos || r.end > css.size()) continue;
    std::string_view v = r.specifier;
    if (v.empty() || v.front() == '.' || v.front() == '/' || v.front() == '#' || v.find(':') != std::string_view::npos)
      continue;
    const auto q = v.find_first_of("?#");
    const std::string specifier(v.substr(0, q));
    std::error_code ec;
    if (specifier.empty() || stdfs::exists(sheet.parent_path() / specifier, ec)) continue;
    auto found = engine::locate_import(config, specifier, sheet);
    if (!found || engine::load_query_of_path(found->native()) != engine::LoadQuery::none) continue;
    auto url = served_url(config.root, *found);
    if (!url) continue;
    std::string value = *url + std::string(q == std::string_view::npos ? std::string_view() : v.substr(q));
    if (!r.quoted && value.find_first_of(" \t\n\"'()\\") != std::string::npos) continue;
    out.append(css.substr(pos, r.start - pos));
    out += value;
    pos = r.end;
  }
  if (pos == 0) return std::string(css);
  out.append(css.substr(pos));
  return out;
}

static std::string stylesheet_text(const TransformOutput& out, std::string_view rel, const DevState& state) {
  const stdfs::path& root = state.config->root;
  std::string css = absolute_css_urls(resolved_package_imports(out.code, root / std::string(rel), *state.config), rel, root);
  if (out.css_modules)
    for (const auto& c : *out.css_modules) css = replace_class(std::move(css), c.name, c.scoped);
  auto stamps = state.hmr_stamps.read([](const std::map<std::string, std::uint64_t>& all) { return all; });
  if (stamps.empty()) return css;
  std::string stamped;
  std::size_t pos = 0;
  for (const auto& r : engine::find_css_refs(css)) {
    if (!r.import || r.start < pos || r.end > css.size()) continue;
    auto file = project_file_of_url(r.specifier, root);
    if (!file) continue;
    auto it = stamps.find(*file);
    if (it == stamps.end()) continue;
    stamped.append(css, pos, r.end - pos);
    stamped += r.specifier.find('?') == std::string::npos ? "?t=" : "&t=";
    stamped += std::to_string(it->second);
    pos = r.end;
  }
  if (pos == 0) return css;
  stamped.append(css, pos);
  return stamped;
}

namespace {
// `ahead`: the answer is made for the pages' coming request, not given to
// one. It is kept like any answer, but leaves the record of the module's
// last error alone: that record says what the pages were last answered.
http::Response serve_module_now(std::string_view request_path, DevState& state, std::string_view fetch_dest,
                                std::string_view query, bool ahead = false);
}  // namespace

http::Response serve_module(std::string_view request_path, DevState& state, std::string_view fetch_dest,
                            std::string_view query) {
  // An answer made ahead of this request is waited for, then found kept.
  auto making = state.making.read([&](const std::map<std::string, std::shared_future<void>>& all) {
    auto it = all.find(std::string(request_path));
    return it == all.end() ? std::shared_future<void>() : it->second;
  });
  if (making.valid()) making.wait_for(std::chrono::seconds(5));
  return serve_module_now(request_path, state, fetch_dest, query);
}

void make_modules_ahead(DevState& state, const std::vector<std::string>& module_paths) {
  std::vector<std::promise<void>> done(module_paths.size());
  state.making.write([&](std::map<std::string, std::shared_future<void>>& all) {
    for (std::size_t i = 0; i < module_paths.size(); ++i) all[module_paths[i]] = done[i].get_future().share();
    return 0;
  });
  auto make = [&](std::size_t i) {
    (void)serve_module_now(module_paths[i], state, "script", {}, true);
    state.making.write([&](std::map<std::string, std::shared_future<void>>& all) { return all.erase(module_paths[i]); });
    done[i].set_value();
  };
  // A few side by side: the pages ask for them at once.
  std::vector<std::thread> beside;
  for (std::size_t i = 1; i < module_paths.size() && i < 4; ++i) beside.emplace_back(make, i);
  if (!module_paths.empty()) make(0);
  for (std::size_t i = 4; i < module_paths.size(); ++i) make(i);
  for (auto& t : beside) t.join();
}

AheadQueue::~AheadQueue() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  work_cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void AheadQueue::start(std::size_t threads, std::function<void(const std::string&)> make) {
  std::lock_guard lock(mu_);
  if (!threads_.empty() || threads == 0) return;
  make_ = std::move(make);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

void AheadQueue::push(const std::vector<std::string>& paths) {
  std::size_t added = 0;
  {
    std::lock_guard lock(mu_);
    if (threads_.empty() || stop_) return;
    for (const auto& p : paths)
      if (queued_.insert(p).second) {
        queue_.push_back(p);
        ++added;
      }
  }
  if (added == 1) work_cv_.notify_one();
  if (added > 1) work_cv_.notify_all();
}

void AheadQueue::wait_idle() {
  std::unique_lock lock(mu_);
  idle_cv_.wait(lock, [&] { return stop_ || (queue_.empty() && busy_ == 0); });
}

void AheadQueue::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    work_cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    std::string path = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    make_(path);
    lock.lock();
    --busy_;
    if (queue_.empty() && busy_ == 0) idle_cv_.notify_all();
  }
}

namespace {

// The imports of a served script worth making ahead: installed package
// files the page runs as scripts.
void push_package_imports(DevState& state, const std::vector<std::string>& imported) {
  std::vector<std::string> scripts;
  for (const auto& path : imported) {
    if (!path.starts_with("node_modules/")) continue;
    auto ext = extension_of(stdfs::path(path).filename().string());
    if (ext && (*ext == "js" || *ext == "mjs" || *ext == "cjs")) scripts.push_back(path);
  }
  if (!scripts.empty()) state.ahead.push(scripts);
}

// A module made ahead: unless the pages' own request made it first, or is
// making it now, its answer is made and kept, and requests for it meanwhile
// wait for it.
void make_package_file_ahead(DevState& state, const std::string& path) {
  const std::string key = path + "\nmodule";
  if (state.served.read([&](const std::map<std::string, ServedModule>& served) { return served.contains(key); })) return;
  std::promise<void> done;
  const bool mine = state.making.write([&](std::map<std::string, std::shared_future<void>>& all) {
    return all.try_emplace(path, done.get_future().share()).second;
  });
  if (!mine) return;
  (void)serve_module_now(path, state, "script", {}, true);
  state.making.write([&](std::map<std::string, std::shared_future<void>>& all) { return all.erase(path); });
  done.set_value();
}

}  // namespace

void start_making_package_imports_ahead(DevState& state, std::size_t threads) {
  state.ahead.start(threads, [&state](const std::string& path) { make_package_file_ahead(state, path); });
}

namespace {

// A module that a served module imports from a package linked into
// node_modules whose folder lies outside the project and its workspace:
// what the resolver found, not any file the link leads to.
bool imported_from_linked_package(const DevState& state, const stdfs::path& found) {
  const std::string module_path = url_of(state.config->root, found).substr(1);
  return state.importers.read([&](const std::map<std::string, std::vector<std::string>>& importers) {
           return importers.contains(module_path);
         }) &&
         state.access.may_serve_linked(found);
}

http::Response serve_module_now(std::string_view request_path, DevState& state, std::string_view fetch_dest,
                                std::string_view query, bool ahead) {
  if (path_leaves_project(request_path)) return http::Response::text(403, "Access denied");
  const VornelConfig& config = *state.config;
  const stdfs::path& root = config.root;
  std::string rel(request_path);

  // Public files, unchanged.
  stdfs::path pub = root / config.dev_server.public_dir / rel;
  if (is_file(pub)) {
    if (!state.access.may_serve(pub)) return http::Response::text(403, "Access denied");
    // Large files are streamed to the page as it takes them.
    auto res = http::Response::file(pub.string(), content_type_for(rel));
    if (res.status == 200) return res;
  }

  auto found = locate(root / rel);
  if (!found) found = locate_hoisted(root, rel);
  // The SIMD build an "auto" wasm loader asks for is the plain module when
  // the package ships none, as in the build's output.
  if (!found && rel.ends_with(".simd.wasm")) {
    stdfs::path plain = root / (rel.substr(0, rel.size() - 10) + ".wasm");
    if (is_file(plain)) found = plain;
  }
  if (!found) return http::Response::text(404, "Module not found");
  if (!state.access.may_serve(*found) && !imported_from_linked_package(state, *found))
    return http::Response::text(403, "Access denied");
  // A package file that the package replaces for the browser: the browser is
  // sent to the replacement, so that its own relative imports resolve from
  // where it lies; a file turned off is an empty module.
  if (rel.starts_with("node_modules/")) {
    if (auto replacement = browser_replacement(*found, rel)) {
      if (replacement->empty()) return script_response("export default {};\n");
      http::Response r = http::Response::text(302, "");
      r.set_header("Location", "/" + url_path_escaped(*replacement) + (query.empty() ? "" : "?" + std::string(query)));
      return r;
    }
  }
  std::string found_text = found->string();
  auto name = found->filename().string();
  auto ext = extension_of(name);
  ModuleKind kind = module_kind_from_extension(ext ? "." + *ext : std::string());
  if (name.ends_with(".worker.js") || name.ends_with(".worker.ts")) kind = ModuleKind::worker;
  const bool worker_script = fetch_dest == "worker" || fetch_dest == "sharedworker" || fetch_dest == "serviceworker";
  const std::string served_key = rel + (worker_script ? "\nworker" : fetch_dest == "style" ? "\nstyle" : "\nmodule");
  const std::optional<engine::SourceStamp> stamp = file_stamp(found_text);
  // A module answer kept for the file as it still is, whose answer follows
  // from its bytes alone, is answered without reading them again.
  const bool module_answer =
      engine::load_query_of_specifier("x?" + std::string(query)) == engine::LoadQuery::none &&
      !(is_media_dest(fetch_dest) && kind != ModuleKind::js && kind != ModuleKind::ts && kind != ModuleKind::jsx &&
        kind != ModuleKind::tsx) &&
      !(fetch_dest == "empty" && served_as_bytes(kind));
  if (stamp && module_answer) {
    auto kept = state.served.read([&](const auto& served) -> std::optional<ServedModule> {
      auto it = served.find(served_key);
      if (it == served.end() || it->second.file_stamp != stamp || it->second.source_hash != it->second.text_hash)
        return std::nullopt;
      return it->second;
    });
    if (kept && kept->stamps == kept_answer_stamps(state, kept->imported)) {
      const std::string module_path = url_of(root, *found).substr(1);
      if (worker_script)
        state.worker_modules.write([&](std::set<std::string>& workers) { return workers.insert(module_path).second; });
      if (!ahead) state.module_errors.write([&](auto& errors) { return errors.erase(module_path); });
      return std::move(kept->response);
    }
  }
  auto bytes = native_read_file(found_text);
  if (!bytes) return http::Response::text(500, "Failed to read");
  std::string_view raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());

  if (auto q = engine::load_query_of_specifier("x?" + std::string(query)); q != engine::LoadQuery::none)
    if (auto answer = serve_load_query(q, *found, raw, kind, state)) {
      // The pages ran it: an edit of the file goes to its importers.
      const std::string path = url_of(root, *found).substr(1);
      state.hot_accepts.write([&](std::map<std::string, HotAccepts>& all) { return all.try_emplace(path).second; });
      if (kind == ModuleKind::css)
        state.sheets_served_as_text.write([&](std::set<std::string>& sheets) { return sheets.insert(path).second; });
      return std::move(*answer);
    }

  // An element that loads a file by URL (an image, a font) wants its bytes,
  // and so does fetch() of an asset or a WebAssembly module.
  if (is_media_dest(fetch_dest) && kind != ModuleKind::js && kind != ModuleKind::ts && kind != ModuleKind::jsx &&
      kind != ModuleKind::tsx)
    return http::Response::bytes(200, std::string(raw), content_type_for(found_text));
  if (fetch_dest == "empty" && served_as_bytes(kind))
    return http::Response::bytes(200, std::string(raw), content_type_for(found_text));

  std::string source = utf8::validate(raw) ? utf8::decode_lossy(raw) : std::string(raw);
  // A project file saved while its answer is made from the text before:
  // the update of that save may have gone out before the answer was
  // recorded (no page was known to run the module), and then nothing else
  // would send the module again.
  struct SavedMeanwhile {
    DevState& state;
    const std::string& file;
    const std::optional<engine::SourceStamp>& before;
    const std::string& answered;
    std::string module_path;
    ~SavedMeanwhile() {
      if (module_path.empty() || !state.hmr_tx || file_stamp(file) == before) return;
      state.hmr_tx->send(HmrMessage{.type = std::string(kReadAgain), .path = std::move(module_path), .full_code = answered});
    }
  } saved_meanwhile{state, found_text, stamp, source, {}};
  if (stamp && !rel.starts_with("node_modules/")) saved_meanwhile.module_path = url_of(root, *found).substr(1);

  // A module worker's scripts do not see the page's import map: their bare
  // imports name the packages' URLs themselves.
  // Module path: the file served, as the watcher names it; the key of the
  // module in the maps of hot updates, whatever URL the page asked by.
  const std::string module_path = url_of(root, *found).substr(1);
  if (worker_script)
    state.worker_modules.write([&](std::set<std::string>& workers) { return workers.insert(module_path).second; });
  auto is_commonjs_file = [&](const stdfs::path& file) { return package_file_is_commonjs(state, file); };
  // A specifier that names no file the resolver finds is served as the text
  // rewriting writes it (an alias's target, an extension, a root file, for
  // a worker the URL of the import map).
  std::optional<std::map<std::string, std::string>> map_entries;
  auto unresolved = [&](const std::string& specifier) -> std::optional<std::string> {
    if (specifier.find_first_of("\"\n") != std::string::npos) return std::nullopt;
    std::string text = "import \"" + specifier + "\"";
    text = rewrite_imports(text, served_aliases(config.resolve_alias, root));
    text = rewrite_root_file_imports(text, root);
    if (worker_script) {
      if (!map_entries) map_entries = import_map_entries(root);
      text = rewrite_bare_imports(text, *map_entries);
    }
    std::string_view written(text);
    written.remove_prefix(8);
    written.remove_suffix(1);
    if (written == specifier) return std::nullopt;
    return std::string(written);
  };
  // A file of a package installed into node_modules; not one that a link
  // there leads to in a folder of its own (a workspace's package), whose
  // edits are watched and go to the pages as hot updates.
  const bool installed_package = [&] {
    if (!rel.starts_with("node_modules/")) return false;
    std::error_code ec;
    const stdfs::path real = stdfs::canonical(*found, ec);
    if (ec) return false;
    return std::any_of(real.begin(), real.end(), [](const stdfs::path& part) { return part == "node_modules"; });
  }();
  // The script answer for `code` (the transformed text, its source map
  // `map`), with `prefix` put before it.
  auto finish = [&](std::string prefix, std::string code, const std::optional<std::string>& map) {
    ServedScript script;
    script.prefix = std::move(prefix);
    script.worker = worker_script;
    script.installed = installed_package;
    if (auto served = resolve_served_imports(code, *found, config, is_commonjs_file, unresolved)) {
      script.code = std::move(served->code);
      script.imported = std::move(served->imported);
      if (!worker_script) push_package_imports(state, *script.imported);
      script.edits = std::move(served->edits);
      if (map) {
        script.map = map;
        script.before = std::move(code);
        script.source_url = served_url(root, *found).value_or("/" + url_path_escaped(rel));
      }
    } else {
      // Code that does not parse is served with the textual rewriting.
      std::string text = rewrite_imports(code, served_aliases(config.resolve_alias, root));
      text = rewrite_root_file_imports(text, root);
      text = read_commonjs_imports_from_exports(root, std::move(text));
      if (worker_script) text = rewrite_bare_imports(text, import_map_entries(root));
      return inject_hmr_polyfill(module_path, script.prefix + text, state);
    }
    return script_answer(module_path, std::move(script), state);
  };

  // A file whose bytes are those of its last answer gets that answer again:
  // a reload transforms only what changed.
  const std::uint64_t source_hash = answer_source_hash(state, *found, raw);
  auto kept = state.served.read([&](const auto& served) -> std::optional<ServedModule> {
    auto it = served.find(served_key);
    if (it == served.end() || it->second.source_hash != source_hash) return std::nullopt;
    return it->second;
  });
  if (kept && kept->stamps == kept_answer_stamps(state, kept->imported)) {
    // The module serves as it did: no error stands for it, and its text is
    // the baseline of the next change.
    if (!ahead) state.module_errors.write([&](auto& errors) { return errors.erase(module_path); });
    if (kept->file_stamp != stamp)
      state.served.write([&](auto& served) {
        auto it = served.find(served_key);
        if (it != served.end() && it->second.source_hash == source_hash) it->second.file_stamp = stamp;
        return 0;
      });
    state.content_cache.write([&](auto& cache) {
      cache[module_path] = source;
      return 0;
    });
    return std::move(kept->response);
  }
  auto keep = [&](http::Response r) {
    if (r.status == 200) {
      auto imported = state.resolved_imports.read([&](const auto& edges) {
        auto it = edges.find(module_path);
        return it == edges.end() ? std::vector<std::string>() : it->second;
      });
      auto stamps = kept_answer_stamps(state, imported);
      state.served.write([&](auto& served) {
        served[served_key] = ServedModule{source_hash,        found_text,        hash::content_hash(r.body), r,
                                          std::move(imported), std::move(stamps), hash::content_hash(raw), stamp};
        return 0;
      });
    }
    return r;
  };
  // A module that fails: the pages show the error, and once it is fixed
  // its hot update reaches them like any module's. Made ahead, the failure
  // is not kept: the page's own request makes it again and reports it.
  auto fail = [&](HmrMessage m) {
    state.hot_accepts.write([&](std::map<std::string, HotAccepts>& all) {
      all.try_emplace(module_path);
      return 0;
    });
    std::string script = overlay_error_script(request_path, hmr_stamp_of_query(query), m);
    // A text older than the module's last update (read before that update
    // came) failed: the pages have moved on, its error is not theirs to
    // see, nor to be shown to a page whose socket opens next.
    const bool superseded = state.updated_texts.read([&](const std::map<std::string, std::string>& texts) {
      auto it = texts.find(module_path);
      return it != texts.end() && it->second != source;
    });
    if (!ahead && !superseded) {
      state.module_errors.write([&](auto& errors) {
        errors[module_path] = {std::chrono::steady_clock::now(), m};
        return 0;
      });
      if (state.hmr_tx) state.hmr_tx->send(std::move(m));
    }
    return script_response(std::move(script));
  };

  if (rel.starts_with("node_modules/") && is_package_commonjs(source)) {
    std::string package_path = rel.substr(13);
    return keep(finish({}, wrap_package_commonjs(root, *found, package_path, source), std::nullopt));
  }

  // The lock marks the pipeline's first use; transforms share nothing and
  // run in parallel, one per request.
  const bool first_use = state.lazy_pipeline.write([&](LazyPipeline& pipeline) {
    return !std::exchange(pipeline.initialized, true);
  });
  if (first_use) log::info(kPipelineTarget, "Transform pipeline initialized (lazy load)");
  auto result = transform::transform_module(source, kind, found_text, false, config, state.project_files.get());
  if (!result) {
    // A component whose script does not parse: the error at the component's own line.
    if (kind == ModuleKind::vue)
      if (auto bad = sfc_script_error(rel, found_text, source, config)) return fail(std::move(*bad));
    return fail(transform_error_message(rel, found_text, result.error(), source, root));
  }
  TransformOutput& out = *result;
  // A component's script is not parsed by its compiler: the browser would
  // only say that the module does not parse.
  if (kind == ModuleKind::vue)
    if (auto bad = sfc_script_error(rel, found_text, source, config)) return fail(std::move(*bad));
  if (!out.is_css && !rel.starts_with("node_modules/"))
    if (auto missing = unresolved_import_message(rel, found_text, out.code, source, config)) {
      http::Response answer = fail(std::move(*missing));
      // The file may have been written since it was looked for, and the
      // news of it handled before the failure was recorded: then nothing
      // else would send the module again.
      if (!ahead && state.hmr_tx && !unresolved_import_message(rel, found_text, out.code, source, config))
        state.hmr_tx->send(HmrMessage{.type = std::string(kServeAgain), .path = module_path});
      return answer;
    }

  if (!ahead) state.module_errors.write([&](auto& errors) { return errors.erase(module_path); });
  bool known = state.import_sets.read([&](const auto& sets) { return sets.contains(module_path); });
  if (!known) {
    auto specs = extract_import_specifiers(source);
    state.import_sets.write([&](auto& sets) {
      sets[module_path] = std::move(specs);
      return 0;
    });
  }
  // The text as written: the baseline of the next change's diff, and what
  // tells a real change from a second save of the same text.
  state.content_cache.write([&](auto& cache) {
    cache[module_path] = source;
    return 0;
  });
  if (kind == ModuleKind::vue && transform::vue_may_import_types(source)) {
    // The files its props' and events' types come from import it, as it were:
    // an edit of one updates it.
    std::vector<std::string> typed;
    for (const auto& f : transform::vue_type_files(source, found_text, config))
      if (auto r = f.lexically_normal().lexically_relative(root); !r.empty() && !r.native().starts_with(".."))
        typed.push_back(r.generic_string());
    if (!typed.empty())
      state.importers.write([&](auto& importers) {
        for (const auto& t : typed) {
          auto& list = importers[t];
          if (std::find(list.begin(), list.end(), module_path) == list.end()) list.push_back(module_path);
        }
        return 0;
      });
  }

  if (out.is_css) {
    // A sheet that imports a file that is not there fails as in the build;
    // a page's link still gets the rest of it.
    std::optional<http::Response> failed;
    if (rel.ends_with(".css") && !rel.starts_with("node_modules/"))
      if (auto missing = missing_sheet_import(rel, found_text, source, root)) failed = fail(std::move(*missing));
    if (failed && fetch_dest != "style") return std::move(*failed);
    std::string css = stylesheet_text(out, rel, state);
    // The sheets it imports are its modules: an edit of one comes back
    // through it.
    record_resolved_imports(state, module_path, imported_sheets(css, root));
    if (fetch_dest == "style") {
      auto r = http::Response::bytes(200, std::move(css), "text/css; charset=utf-8");
      r.headers.push_back({"Cache-Control", "no-cache"});
      return r;
    }
    std::string body = style_script(css, rel);
    if (!out.css_modules) {
      body += "// HMR: update style tag on hot reload\nif (import.meta.hot) {\n  import.meta.hot.accept();\n}\n";
    } else {
      body += "export default {\n";
      for (const auto& c : *out.css_modules)
        body += "  " + text::js_string_literal(c.name) + ": " + text::js_string_literal(c.scoped) + ",\n";
      body += "};\n";
      body += transform::css_module_named_exports(*out.css_modules);
    }
    if (stylesheet_made_from_its_text(source)) return keep(script_response(std::move(body)));
    return script_response(std::move(body));
  }
  // An asset that a hot update changed is named under that update's stamp:
  // the page would show the old file the browser keeps by its URL.
  if (kind == ModuleKind::asset) {
    auto stamp = state.hmr_stamps.read([&](const std::map<std::string, std::uint64_t>& all) -> std::optional<std::uint64_t> {
      auto it = all.find(module_path);
      if (it == all.end()) return std::nullopt;
      return it->second;
    });
    if (stamp) {
      const std::string url = "/" + url_path_escaped(module_path);
      out.code = text::replace_all(std::move(out.code), text::js_string_literal(url),
                                   text::js_string_literal(url + "?t=" + std::to_string(*stamp)));
    }
  }
  // A component's compiled script without a map of its own (or one without
  // mappings) gets one by its lines.
  const bool no_mappings = !out.map || out.map->find("\"mappings\":\"\"") != std::string::npos;
  if (no_mappings && (kind == ModuleKind::vue || kind == ModuleKind::svelte)) out.map = line_source_map(out.code, source);
  if (out.extracted)
    return keep(finish("\n" + style_script(absolute_css_urls(*out.extracted, rel, root), rel) + "\n", std::move(out.code),
                       out.map));
  return keep(finish({}, std::move(out.code), out.map));
}

}  // namespace

namespace {

// The directories that the import() calls of `code` with a computed target
// (import(`./locales/${lang}.ts`), import('./pages/' + name + '.ts')) look
// into: the folder of the static start of each, when it is relative.
std::vector<stdfs::path> dynamic_import_dirs(std::string_view code, const stdfs::path& module_dir) {
  std::vector<stdfs::path> dirs;
  for (auto at = code.find("import("); at != std::string_view::npos; at = code.find("import(", at + 7)) {
    std::size_t i = at + 7;
    while (i < code.size() && (code[i] == ' ' || code[i] == '\n' || code[i] == '\t')) ++i;
    if (i >= code.size()) break;
    const char quote = code[i];
    if (quote != '`' && quote != '\'' && quote != '"') continue;
    std::size_t end = i + 1;
    while (end < code.size() && code[end] != quote && code[end] != '\n' && !(quote == '`' && code[end] == '$')) ++end;
    std::string_view start = code.substr(i + 1, end - i - 1);
    if (end >= code.size()) break;
    bool computed = quote == '`' && code[end] == '$';
    if (!computed && code[end] == quote) {
      std::size_t next = end + 1;
      while (next < code.size() && (code[next] == ' ' || code[next] == '\n' || code[next] == '\t')) ++next;
      computed = next < code.size() && code[next] == '+';
    }
    if (!computed || !(start.starts_with("./") || start.starts_with("../"))) continue;
    auto slash = start.rfind('/');
    stdfs::path dir = (module_dir / std::string(start.substr(0, slash))).lexically_normal();
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(std::move(dir));
  }
  return dirs;
}

}  // namespace

std::uint64_t answer_source_hash(const DevState& state, const stdfs::path& path, std::string_view bytes) {
  const bool glob = bytes.find("import.meta.glob") != std::string_view::npos;
  const auto dirs = dynamic_import_dirs(bytes, path.parent_path());
  // A component's answer holds as long as the files its props' types come from do.
  if (engine::module_kind_of_path(path) == ModuleKind::vue && transform::vue_may_import_types(bytes))
    return engine::module_hash(*state.config, path, bytes);
  if (!glob && dirs.empty()) return hash::content_hash(bytes);
  // What the module imports then depends on the files there: their names
  // are part of its answer.
  std::string key(bytes);
  if (glob) {
    // Said by the transform when the module is answered, not at every look.
    transform::QuietGlobScope quiet;
    (key += '\0') += std::to_string(engine::module_hash(*state.config, path, bytes));
  }
  for (const auto& dir : dirs) {
    std::vector<std::string> names;
    std::error_code ec;
    for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    key += '\0';
    key += dir.string();
    for (const auto& n : names) (key += '\n') += n;
  }
  return hash::content_hash(key);
}

std::vector<std::pair<std::string, std::string>> modules_with_moved_patterns(DevState& state, std::string_view changed) {
  // The modules whose text, as last served, holds such imports.
  auto candidates = state.content_cache.read([&](const std::map<std::string, std::string>& cache) {
    std::set<std::string> out;
    for (const auto& [path, text] : cache)
      if (path != changed && !path.starts_with("node_modules/") &&
          (text.find("import.meta.glob") != std::string::npos || !dynamic_import_dirs(text, {}).empty()))
        out.insert(path);
    return out;
  });
  struct Kept {
    std::string found;
    std::uint64_t answer = 0, text = 0;
  };
  std::vector<Kept> kept;
  if (!candidates.empty())
    state.served.read([&](const std::map<std::string, ServedModule>& served) {
      for (const auto& [key, m] : served)
        if (key.ends_with("\nmodule") && candidates.contains(url_of(state.config->root, m.found).substr(1)))
          kept.push_back({m.found, m.source_hash, m.text_hash});
      return 0;
    });
  std::vector<std::pair<std::string, std::string>> moved;
  for (const auto& k : kept) {
    // A module whose own text changed goes out through its own update.
    auto text = fs::read_file(k.found);
    if (!text || hash::content_hash(*text) != k.text || answer_source_hash(state, k.found, *text) == k.answer) continue;
    std::string path = url_of(state.config->root, k.found).substr(1);
    if (std::none_of(moved.begin(), moved.end(), [&](const auto& m) { return m.first == path; }))
      moved.emplace_back(std::move(path), std::move(*text));
  }
  return moved;
}

void forget_gone_module(DevState& state, const std::string& module_path) {
  record_resolved_imports(state, module_path, {});
  state.resolved_imports.write([&](auto& edges) { return edges.erase(module_path); });
  forget_served_importers(state, module_path);
}

void forget_served_importers(DevState& state, std::string_view request_path) {
  state.served.write([&](auto& served) {
    std::erase_if(served, [&](const auto& entry) {
      const auto& imported = entry.second.imported;
      return std::find(imported.begin(), imported.end(), request_path) != imported.end();
    });
    return 0;
  });
}

http::Response package_map(const DevState& state, std::string_view module_path) {
  auto map = state.package_maps.read([&](const std::map<std::string, std::string>& maps) -> std::optional<std::string> {
    auto it = maps.find(std::string(module_path));
    if (it == maps.end()) return std::nullopt;
    return it->second;
  });
  if (!map) return http::Response::text(404, "No source map");
  auto r = http::Response::bytes(200, std::move(*map), "application/json; charset=utf-8");
  r.headers.push_back({"Cache-Control", "no-cache"});
  return r;
}

std::string versioned_prefix(const DevState& state) { return "/@v/" + state.epoch + "/"; }

bool versioned_answer_holds(DevState& state, std::string_view request_path, std::uint64_t body_hash) {
  return state.versioned_answers.write([&](std::map<std::string, std::uint64_t>& answers) {
    return answers.try_emplace(std::string(request_path), body_hash).first->second == body_hash;
  });
}

std::map<std::string, std::string> versioned_import_entries(const DevState& state) {
  std::map<std::string, std::string> entries;
  const stdfs::path& root = state.config->root;
  const std::string prefix = versioned_prefix(state);
  // Every directory of the root holds modules, and so does node_modules
  // (also when the packages lie in a directory above the root).
  entries["/node_modules/"] = prefix + "node_modules/";
  std::error_code ec;
  for (stdfs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code dec;
    if (!it->is_directory(dec)) continue;
    std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.' || name.front() == '@' || name.starts_with("__vornel")) continue;
    std::string dir = url_path_escaped(name) + "/";
    entries["/" + dir] = prefix + dir;
  }
  // A module whose answer is no longer the one its versioned URL stands for
  // is imported by its plain URL, which the browser asks for again.
  struct Answer {
    std::string path;
    std::uint64_t versioned = 0;
    std::optional<ServedModule> kept;  // without its response
  };
  std::vector<Answer> answers = state.versioned_answers.read([](const std::map<std::string, std::uint64_t>& all) {
    std::vector<Answer> out;
    out.reserve(all.size());
    for (const auto& [path, hash] : all) out.push_back({path, hash, std::nullopt});
    return out;
  });
  state.served.read([&](const std::map<std::string, ServedModule>& served) {
    for (auto& a : answers) {
      auto it = served.find(a.path + "\nmodule");
      if (it == served.end()) continue;
      const ServedModule& m = it->second;
      a.kept = ServedModule{m.source_hash, m.found, m.body_hash, {}, m.imported, m.stamps, m.text_hash, m.file_stamp};
    }
    return 0;
  });
  std::map<std::string, std::uint64_t> package_stamps;
  for (const auto& a : answers) {
    bool holds = a.kept && a.kept->body_hash == a.versioned &&
                 a.kept->stamps == kept_answer_stamps(state, a.kept->imported, &package_stamps);
    // A file as it was when its answer was made, whose answer follows from
    // its bytes alone, need not be read.
    const bool unchanged = holds && a.kept->file_stamp && a.kept->source_hash == a.kept->text_hash &&
                           file_stamp(a.kept->found) == a.kept->file_stamp;
    if (holds && !unchanged) {
      auto bytes = native_read_file(a.kept->found);
      holds = bytes && answer_source_hash(state, a.kept->found,
                                          std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())) ==
                           a.kept->source_hash;
    }
    if (!holds) {
      std::string url = "/" + url_path_escaped(a.path);
      entries[url] = url;
      // So is an import that names it relative to a kept importer's versioned URL (a stylesheet's
      // import stays as written): that URL would reach the browser's kept copy of the old answer.
      entries[prefix + url.substr(1)] = url;
    }
  }
  return entries;
}

std::string mapped_module_url(std::string_view url, const std::map<std::string, std::string>& entries) {
  if (auto it = entries.find(std::string(url)); it != entries.end()) return it->second;
  // The longest prefix that ends with "/".
  std::string_view best;
  const std::string* target = nullptr;
  for (const auto& [key, value] : entries) {
    if (key.empty() || key.back() != '/' || key.size() <= best.size() || !url.starts_with(key)) continue;
    best = key;
    target = &value;
  }
  if (!target) return std::string(url);
  return *target + std::string(url.substr(best.size()));
}

std::optional<ServedStylesheet> served_stylesheet(std::string_view request_path, std::string_view source,
                                                  const DevState& state) {
  const VornelConfig& config = *state.config;
  const stdfs::path file = config.root / std::string(request_path);
  auto out = transform::transform_module(source, module_kind_from_extension(file.extension().string()),
                                         file.string(), false, config, state.project_files.get());
  if (!out || !out->is_css) return std::nullopt;
  return ServedStylesheet{stylesheet_text(*out, request_path, state), std::move(out->css_modules)};
}

}  // namespace vornel::dev_server
