#include "engine/export_check.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "engine/cjs.hpp"
#include "engine/import_places.hpp"
#include "engine/resolve_report.hpp"
#include "json/json.hpp"
#include "platform/code_frame.hpp"
#include "platform/fs.hpp"
#include "transform/source_map.hpp"
#include "transform/style.hpp"

namespace vornel::engine {

namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t kShownAtMost = 20;

// Names, sorted and each once, as views of the links they come from (which
// stay in place while the check runs: outputs are only added to the memo,
// never replaced).
struct NameSet {
  std::vector<std::string_view> sorted;
  bool contains(std::string_view name) const { return std::binary_search(sorted.begin(), sorted.end(), name); }
};

// Kinds whose output is a script that may import by name, and JSON, whose
// module exports the names its transform writes.
bool script_kind(ModuleKind k) {
  switch (k) {
    case ModuleKind::js: case ModuleKind::ts: case ModuleKind::jsx: case ModuleKind::tsx:
    case ModuleKind::worker: case ModuleKind::vue: case ModuleKind::svelte: case ModuleKind::astro:
    case ModuleKind::mdx: case ModuleKind::json:
      return true;
    default:
      return false;
  }
}

// Whether the names a module exports are those of its output: a plain script
// file, loaded as itself, a JSON file (a named export per key that can be
// one, and the default), or a Vue or Svelte component (its default and what
// its plain or module script exports, as the browser will see them). Styles,
// other data files and other components get their exports from their
// transform, which this does not second-guess.
bool exports_followed(const ModuleRecord& rec) {
  switch (rec.kind) {
    case ModuleKind::js: case ModuleKind::ts: case ModuleKind::jsx: case ModuleKind::tsx:
    case ModuleKind::json: case ModuleKind::vue: case ModuleKind::svelte:
      return load_query_of_path(rec.path.native()) == LoadQuery::none;
    default:
      return false;
  }
}

// A stylesheet loaded as a CSS module: its script exports the class map as
// the default and the classes that can be names by name.
bool css_module(const ModuleRecord& rec) {
  return rec.kind == ModuleKind::css && rec.path.native().ends_with(".module.css");
}

struct Missing {
  ModuleId importer = 0;
  ModuleId target = 0;
  ImportedName import;
};

class Checker {
 public:
  explicit Checker(BuildEngine& e) : e_(e) {}

  // The links of a module's output: kept with it, else found in its code
  // (an output from the remote store or an older cache entry); null when it
  // is not an ES module or its exports are not followed.
  const ModuleLinks* links(ModuleId id) {
    auto rec = e_.modules.find(id);
    if (rec == e_.modules.end() || !script_kind(rec->second.kind)) return nullptr;
    // A file taken unread: what the previous build recorded of its output.
    if (const TrustedFile* t = recorded(id, rec->second)) {
      if (t->links_state == TrustedFile::Links::recorded) return &t->links;
      if (t->links_state == TrustedFile::Links::not_module) return nullptr;
    }
    const ProcessedModule* out = e_.output_of(rec->second);
    if (!out || out->is_css) return nullptr;
    if (out->links) return &*out->links;
    auto [it, made] = found_.try_emplace(id);
    if (made && !is_commonjs(out->code))
      if (auto places = scan_output(out->code, false)) it->second = std::move(places->links);
    return it->second ? &*it->second : nullptr;
  }

  // The previous build's record of a module taken unread whose output the
  // walk did not load. The answer is kept per module: the output key hashes
  // the module's path, and a module is asked about once per importer.
  const TrustedFile* recorded(ModuleId id, const ModuleRecord& rec) {
    if (!rec.unread || !rec.trusted) return nullptr;
    auto [it, made] = recorded_.try_emplace(id, nullptr);
    if (made && !in_memo(rec)) it->second = rec.trusted;
    return it->second;
  }

  // Whether the memo holds the module's output. Its key is only worked out
  // when the memo holds an output of the same content hash.
  bool in_memo(const ModuleRecord& rec) {
    if (memo_hashes_size_ != e_.transform_memo.size()) {
      memo_hashes_.clear();
      for (const auto& [key, out] : e_.transform_memo) memo_hashes_.insert(key.content_hash);
      memo_hashes_size_ = e_.transform_memo.size();
    }
    return memo_hashes_.contains(rec.hash) && e_.transform_memo.contains(output_key(rec));
  }

  // Whether finding a module's links needs its output (asked before any is
  // loaded: a module whose output is loaded after that keeps the answer it
  // had, and its links come from its record or from that output alike).
  bool needs_output(ModuleId id) {
    auto rec = e_.modules.find(id);
    if (rec != e_.modules.end() && css_module(rec->second)) return true;
    if (rec == e_.modules.end() || !script_kind(rec->second.kind)) return false;
    const TrustedFile* t = recorded(id, rec->second);
    return !t || t->links_state == TrustedFile::Links::unrecorded;
  }

  // Where a specifier of a module led in the last build.
  std::optional<ModuleId> target(ModuleId from, std::string_view specifier) {
    auto it = e_.resolved_imports.find(from);
    if (it == e_.resolved_imports.end()) return std::nullopt;
    // A module that imports many is looked up through the first target of
    // each specifier, made on the first ask.
    if (it->second.size() > 16) {
      auto [at, made] = first_targets_.try_emplace(from);
      if (made)
        for (const auto& [s, id] : it->second) at->second.emplace(s, id);
      auto found = at->second.find(specifier);
      if (found == at->second.end()) return std::nullopt;
      return found->second;
    }
    for (const auto& [s, id] : it->second)
      if (s == specifier) return id;
    return std::nullopt;
  }

  // Every name a module exports, its `export *` followed through; nothing
  // when any module on the way exports names that are not followed.
  const std::optional<NameSet>& export_names(ModuleId id) {
    auto [it, made] = names_.try_emplace(id);
    if (!made) return it->second;
    NameSet names;
    std::vector<ModuleId> todo{id};  // also what was seen: few modules are reached by `export *`
    for (std::size_t next = 0; next < todo.size(); ++next) {
      ModuleId m = todo[next];
      auto rec = e_.modules.find(m);
      if (rec != e_.modules.end() && css_module(rec->second)) {
        const ProcessedModule* out = e_.output_of(rec->second);
        if (!out || !out->is_css || !out->css_modules) return it->second;
        if (m == id) names.sorted.push_back("default");
        for (std::string_view name : transform::css_module_export_names(*out->css_modules))
          names.sorted.push_back(name);
        continue;
      }
      if (rec == e_.modules.end() || !exports_followed(rec->second)) return it->second;
      const ModuleLinks* l = links(m);
      if (!l) return it->second;
      // `export *` passes on every name but the default.
      for (const auto& name : l->exports)
        if (m == id || name != "default") names.sorted.push_back(name);
      for (const auto& specifier : l->star_from) {
        auto t = target(m, specifier);
        if (!t) return it->second;
        if (std::find(todo.begin(), todo.end(), *t) == todo.end()) todo.push_back(*t);
      }
    }
    std::sort(names.sorted.begin(), names.sorted.end());
    names.sorted.erase(std::unique(names.sorted.begin(), names.sorted.end()), names.sorted.end());
    it->second = std::move(names);
    return it->second;
  }

 private:
  BuildEngine& e_;
  std::unordered_map<ModuleId, std::optional<ModuleLinks>> found_;
  std::unordered_map<ModuleId, std::optional<NameSet>> names_;
  std::unordered_map<ModuleId, std::unordered_map<std::string_view, ModuleId>> first_targets_;
  std::unordered_map<ModuleId, const TrustedFile*> recorded_;
  std::unordered_set<std::uint64_t> memo_hashes_;
  std::size_t memo_hashes_size_ = static_cast<std::size_t>(-1);
};

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The source place of an output offset, through the output's source map.
std::optional<std::size_t> mapped_offset(const ProcessedModule& out, std::uint32_t at, std::string_view source) {
  if (!out.map || at > out.code.size()) return std::nullopt;
  auto map = json::parse(*out.map);
  if (!map) return std::nullopt;
  const json::Value* mappings = map->get("mappings");
  if (!mappings || !mappings->as_string()) return std::nullopt;
  auto lines = transform::decode_mappings(*mappings->as_string());
  if (!lines) return std::nullopt;
  std::size_t line = 0, column = 0;  // column in UTF-16 units
  for (std::size_t i = 0; i < at; ++i) {
    unsigned char c = static_cast<unsigned char>(out.code[i]);
    if (c == '\n') {
      ++line;
      column = 0;
    } else if ((c & 0xC0) != 0x80) {
      column += c >= 0xF0 ? 2 : 1;
    }
  }
  if (line >= lines->size()) return std::nullopt;
  const transform::MappingSegment* hit = nullptr;
  for (const auto& seg : (*lines)[line]) {
    if (seg.size() < 4 || seg[0] > static_cast<long long>(column)) continue;
    if (!hit || seg[0] >= (*hit)[0]) hit = &seg;
  }
  if (!hit || (*hit)[2] < 0 || (*hit)[3] < 0) return std::nullopt;
  return code_frame::offset_of(source, static_cast<std::size_t>((*hit)[2]) + 1, static_cast<std::size_t>((*hit)[3]) + 1);
}

// Where the name stands in the importer's source: through the map when it
// leads to the name, else the name before the import's specifier.
std::optional<std::size_t> name_offset(const ProcessedModule* out, const ImportedName& imp, std::string_view source) {
  const std::string& name = imp.name;
  auto holds_name = [&](std::size_t at) {
    return at + name.size() <= source.size() && source.compare(at, name.size(), name) == 0;
  };
  if (out)
    if (auto at = mapped_offset(*out, imp.at, source); at && holds_name(*at)) return at;
  auto literal = find_import_specifier(source, imp.specifier);
  if (!literal) return std::nullopt;
  // The statement reaches back to its `import` or `export` keyword.
  std::size_t from = 0;
  for (std::string_view kw : {"import", "export"}) {
    std::size_t k = source.rfind(kw, literal->start);
    if (k != std::string_view::npos) from = std::max(from, k);
  }
  std::string_view statement = source.substr(from, literal->start - from);
  std::string_view word = name == "default" ? std::string_view() : std::string_view(name);
  if (word.empty()) {
    // A default import: the binding after the keyword.
    std::size_t k = from + 6;
    while (k < literal->start && (source[k] == ' ' || source[k] == '\t' || source[k] == '\n' || source[k] == '\r')) ++k;
    return k < literal->start ? std::optional<std::size_t>(k) : std::nullopt;
  }
  for (std::size_t at = statement.find(word); at != std::string_view::npos; at = statement.find(word, at + 1)) {
    bool before = at == 0 || !word_char(statement[at - 1]);
    bool after = at + word.size() >= statement.size() || !word_char(statement[at + word.size()]);
    if (before && after) return from + at;
  }
  return std::nullopt;
}

std::string source_of(const ModuleRecord& rec) {
  if (!rec.unread) return rec.code;
  auto read = fs::read_file(rec.path);
  return read ? std::move(*read) : std::string();
}

std::string describe_missing(BuildEngine& e, const Missing& m) {
  const VornelConfig& cfg = *e.config;
  const ModuleRecord& importer = e.modules.at(m.importer);
  const ModuleRecord& target = e.modules.at(m.target);
  const std::string shown = code_frame::display_path(importer.path, cfg.root);
  std::string what = fmt::format("\"{}\" is not exported by \"{}\"", m.import.name,
                                 code_frame::display_path(target.path, cfg.root));
  if (m.import.specifier != code_frame::display_path(target.path, cfg.root) &&
      !m.import.specifier.starts_with("."))
    what += fmt::format(" (imported as \"{}\")", m.import.specifier);
  std::string source = source_of(importer);
  if (auto at = name_offset(e.output_of(importer), m.import, source)) {
    std::size_t end = *at + (m.import.name == "default" ? 1 : m.import.name.size());
    if (m.import.name == "default")
      while (end < source.size() && word_char(source[end])) ++end;
    return code_frame::describe(shown, source, *at, std::min(end, source.size()), what);
  }
  return fmt::format("{}: {}", shown, what);
}

// What a change of the modules `changed` can break: their own imports, and
// the imports of every module whose exports they make (a changed module, and
// whoever passes its names on by `export *`). `exporters` receives those
// modules; the result is every module that imports from one of them, and the
// changed ones.
std::vector<ModuleId> importers_touched(const BuildEngine& e, Checker& checker, std::span<const ModuleId> changed,
                                        std::unordered_set<ModuleId>& exporters) {
  auto importers = [&](ModuleId id) -> const std::vector<ModuleId>* {
    auto it = e.graph.adjacency.find(id);
    return it == e.graph.adjacency.end() ? nullptr : &it->second;
  };
  exporters.insert(changed.begin(), changed.end());
  std::vector<ModuleId> todo(changed.begin(), changed.end());
  while (!todo.empty()) {
    const ModuleId m = todo.back();
    todo.pop_back();
    const std::vector<ModuleId>* from = importers(m);
    if (!from) continue;
    for (ModuleId i : *from) {
      if (exporters.contains(i)) continue;
      const ModuleLinks* l = checker.links(i);
      if (!l) continue;
      for (const auto& specifier : l->star_from)
        if (checker.target(i, specifier) == m) {
          exporters.insert(i);
          todo.push_back(i);
          break;
        }
    }
  }
  std::unordered_set<ModuleId> touched(changed.begin(), changed.end());
  for (ModuleId x : exporters)
    if (const std::vector<ModuleId>* from = importers(x)) touched.insert(from->begin(), from->end());
  return std::vector<ModuleId>(touched.begin(), touched.end());
}

// The names the given importers import, each checked against what its module
// exports; fails naming every miss. With `looked_at`, an import is checked
// only when `looked_at(importer, module)` says so.
Status check_importers(BuildEngine& e, Checker& checker, std::vector<ModuleId> candidates,
                       const std::function<bool(ModuleId, ModuleId)>& looked_at = {}) {
  std::vector<ModuleId> ids;
  ids.reserve(candidates.size());
  for (ModuleId id : candidates)
    if (auto it = e.resolved_imports.find(id); it != e.resolved_imports.end() && !it->second.empty()) ids.push_back(id);
  if (ids.empty()) return {};
  // The outputs that hold what the records do not, read on worker threads.
  {
    std::unordered_set<ModuleId> wanted;
    for (ModuleId id : ids) {
      if (checker.needs_output(id)) wanted.insert(id);
      for (const auto& [s, t] : e.resolved_imports.at(id))
        if ((!looked_at || looked_at(id, t)) && checker.needs_output(t)) wanted.insert(t);
    }
    std::vector<ModuleId> all(wanted.begin(), wanted.end());
    if (!all.empty()) VORNEL_CHECK(load_outputs(e, all));
  }
  // In the order of the importers' paths, so that messages come out the same.
  std::vector<std::pair<std::string_view, ModuleId>> by_path;
  by_path.reserve(ids.size());
  for (ModuleId id : ids) by_path.emplace_back(e.modules.at(id).path.native(), id);
  std::sort(by_path.begin(), by_path.end());
  std::vector<Missing> missing;
  for (const auto& [path, id] : by_path) {
    const ModuleLinks* l = checker.links(id);
    if (!l) continue;
    for (const auto& imp : l->imported) {
      auto t = checker.target(id, imp.specifier);
      if (!t || (looked_at && !looked_at(id, *t))) continue;
      const auto& names = checker.export_names(*t);
      if (names && !names->contains(imp.name)) missing.push_back({id, *t, imp});
    }
  }
  if (missing.empty()) return {};
  std::string message;
  for (std::size_t i = 0; i < missing.size() && i < kShownAtMost; ++i) {
    if (i) message += "\n";
    message += describe_missing(e, missing[i]);
  }
  if (missing.size() > kShownAtMost) message += fmt::format("\n... and {} more", missing.size() - kShownAtMost);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  return fail(Error(std::move(message)));
}

}  // namespace

Status check_imported_names(BuildEngine& e) {
  std::vector<ModuleId> ids;
  ids.reserve(e.resolved_imports.size());
  for (const auto& [id, targets] : e.resolved_imports) ids.push_back(id);
  Checker checker(e);
  return check_importers(e, checker, std::move(ids));
}

Status check_imported_names(BuildEngine& e, std::span<const ModuleId> changed) {
  if (changed.empty()) return {};
  Checker checker(e);
  std::unordered_set<ModuleId> exporters;
  std::vector<ModuleId> touched = importers_touched(e, checker, changed, exporters);
  // A module that did not change imports as it did when it passed: only
  // what it imports from the modules whose exports may differ now.
  const std::unordered_set<ModuleId> edited(changed.begin(), changed.end());
  return check_importers(e, checker, std::move(touched), [&](ModuleId importer, ModuleId target) {
    return edited.contains(importer) || exporters.contains(target);
  });
}

}  // namespace vornel::engine
