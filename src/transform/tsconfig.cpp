#include "transform/tsconfig.hpp"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "json/json.hpp"
#include "platform/code_frame.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"

namespace vornel::transform {

namespace stdfs = std::filesystem;

std::string strip_jsonc(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < t.size() && t[j] != '"') j += t[j] == '\\' ? 2 : 1;
      out.append(t.substr(i, std::min(j + 1, t.size()) - i));
      i = j;
      continue;
    }
    if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
      while (i < t.size() && t[i] != '\n') ++i;
      out += '\n';
      continue;
    }
    if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      auto e = t.find("*/", i + 2);
      const std::size_t stop = e == std::string_view::npos ? t.size() : e + 2;
      // Its line breaks stay, so that a reading error names the right line.
      out += ' ';
      for (std::size_t k = i + 2; k < stop; ++k)
        if (t[k] == '\n') out += '\n';
      i = stop - 1;
      continue;
    }
    if (c == ',') {
      std::size_t j = i + 1;
      // A comma before a closing bracket (white space and comments between) goes.
      while (j < t.size()) {
        if (t[j] == ' ' || t[j] == '\t' || t[j] == '\r' || t[j] == '\n') ++j;
        else if (t.compare(j, 2, "//") == 0) { while (j < t.size() && t[j] != '\n') ++j; }
        else if (t.compare(j, 2, "/*") == 0) { auto e = t.find("*/", j + 2); j = e == std::string_view::npos ? t.size() : e + 2; }
        else break;
      }
      if (j < t.size() && (t[j] == '}' || t[j] == ']')) continue;
    }
    out += c;
  }
  return out;
}

namespace {

struct Parsed {
  TsconfigOptions options;
  bool has_jsx_source = false, has_experimental = false, has_metadata = false, has_verbatim = false;
  bool has_paths = false;
  std::optional<std::string> base_url;  // as written
  // Where this file's (or its chain's) baseUrl and paths point from.
  std::optional<stdfs::path> base_dir, paths_dir;
  std::optional<std::string> extends;
  std::vector<std::string> references;  // "path" of each entry, as written
  // Whether "include"/"files" may cover the app's sources: absent, or naming
  // a folder or a pattern rather than only single files (a config such as
  // tsconfig.node.json that covers vite.config.ts alone does not).
  bool covers_sources = true;
  // The file's own reading error ("name:line:column: message" and its frame).
  std::optional<std::string> problem;
};

bool names_single_file(std::string_view pattern) {
  if (pattern.find('*') != std::string_view::npos || pattern.find('?') != std::string_view::npos) return false;
  auto slash = pattern.find_last_of('/');
  std::string_view last = slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);
  auto dot = last.rfind('.');
  return dot != std::string_view::npos && dot > 0;
}

// `shown` names the file in a reading error; empty: no error is kept.
Parsed parse(std::string_view text, std::string_view shown = {}) {
  Parsed p;
  // Editors on Windows save it with a byte order mark, which the compiler reads past.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::string stripped = strip_jsonc(text);
  auto doc = json::parse(stripped);
  if (!doc) {
    if (!shown.empty()) {
      const std::string& message = doc.error().message();
      auto spot = json::error_spot(message, stripped);
      p.problem = code_frame::describe(shown, stripped, spot ? spot->offset : 0, spot ? spot->offset : 0,
                                       std::string_view(message).substr(0, spot ? spot->suffix : message.size()));
    }
    return p;
  }
  const json::Object* obj = doc->as_object();
  if (!obj) {
    if (!shown.empty()) p.problem = fmt::format("{}: the file holds no object", shown);
    return p;
  }
  if (const json::Value* e = obj->find("extends"))
    if (const std::string* s = e->as_string()) p.extends = *s;
  if (const json::Value* r = obj->find("references"))
    if (const json::Array* refs = r->as_array())
      for (const json::Value& ref : *refs)
        if (const json::Object* o = ref.as_object())
          if (const json::Value* path = o->find("path"))
            if (const std::string* s = path->as_string()) p.references.push_back(*s);
  {
    bool listed = false, any_folder = false;
    for (const char* key : {"include", "files"})
      if (const json::Value* v = obj->find(key))
        if (const json::Array* list = v->as_array()) {
          listed = true;
          for (const json::Value& item : *list)
            if (const std::string* s = item.as_string(); s && !names_single_file(*s)) any_folder = true;
        }
    p.covers_sources = !listed || any_folder;
  }
  const json::Value* co = obj->find("compilerOptions");
  const json::Object* opts = co ? co->as_object() : nullptr;
  if (!opts) return p;
  if (const json::Value* v = opts->find("jsxImportSource"))
    if (const std::string* s = v->as_string()) {
      p.options.jsx_import_source = *s;
      p.has_jsx_source = true;
    }
  if (const json::Value* v = opts->find("experimentalDecorators"))
    if (const bool* b = v->as_bool()) {
      p.options.experimental_decorators = *b;
      p.has_experimental = true;
    }
  if (const json::Value* v = opts->find("emitDecoratorMetadata"))
    if (const bool* b = v->as_bool()) {
      p.options.emit_decorator_metadata = *b;
      p.has_metadata = true;
    }
  if (const json::Value* v = opts->find("baseUrl"))
    if (const std::string* s = v->as_string()) p.base_url = *s;
  if (const json::Value* v = opts->find("paths"))
    if (const json::Object* map = v->as_object()) {
      p.has_paths = true;
      for (const auto& member : *map) {
        const std::string& pattern = member.key;
        std::vector<std::string> list;
        if (const json::Array* a = member.value.as_array())
          for (const json::Value& t : *a)
            if (const std::string* ts = t.as_string()) list.push_back(*ts);
        // More than one "*" matches nothing.
        if (std::count(pattern.begin(), pattern.end(), '*') <= 1) p.options.paths.emplace_back(pattern, std::move(list));
      }
    }
  if (const json::Value* v = opts->find("useDefineForClassFields"))
    if (const bool* b = v->as_bool()) p.options.use_define_for_class_fields = *b;
  for (const char* key : {"verbatimModuleSyntax", "preserveValueImports"})
    if (const json::Value* v = opts->find(key))
      if (const bool* b = v->as_bool()) {
        p.has_verbatim = true;
        p.options.keep_imports_as_written = p.options.keep_imports_as_written || *b;
      }
  return p;
}

// Settings the file (or its "extends" chain) leaves unset come from `from`.
void inherit(Parsed& p, const Parsed& from) {
  if (!p.problem && from.problem) p.problem = from.problem;
  if (!p.has_jsx_source && from.has_jsx_source) {
    p.options.jsx_import_source = from.options.jsx_import_source;
    p.has_jsx_source = true;
  }
  if (!p.has_experimental && from.has_experimental) {
    p.options.experimental_decorators = from.options.experimental_decorators;
    p.has_experimental = true;
  }
  if (!p.has_metadata && from.has_metadata) {
    p.options.emit_decorator_metadata = from.options.emit_decorator_metadata;
    p.has_metadata = true;
  }
  if (!p.has_paths && from.has_paths) {
    p.options.paths = from.options.paths;
    p.paths_dir = from.paths_dir;
    p.has_paths = true;
  }
  if (!p.base_dir && from.base_dir) p.base_dir = from.base_dir;
  if (!p.options.use_define_for_class_fields)
    p.options.use_define_for_class_fields = from.options.use_define_for_class_fields;
  if (!p.has_verbatim && from.has_verbatim) {
    p.options.keep_imports_as_written = from.options.keep_imports_as_written;
    p.has_verbatim = true;
  }
}

bool relative(std::string_view s) { return s.starts_with("./") || s.starts_with("../"); }

bool is_file(const stdfs::path& p) {
  std::error_code ec;
  return stdfs::is_regular_file(p, ec);
}

// The config a package name in "extends" names ("@vue/tsconfig/tsconfig.dom.json",
// "@tsconfig/svelte", "pkg/base"), looked for in the node_modules folders
// from the extending file's folder up: the file itself, with ".json" added,
// or for the package alone its package.json "tsconfig" entry, else its
// tsconfig.json.
std::optional<stdfs::path> package_config(const stdfs::path& from, const std::string& specifier) {
  if (specifier.empty() || specifier.starts_with('/') || specifier.find('\\') != std::string::npos) return std::nullopt;
  for (const auto& part : stdfs::path(specifier))
    if (part == "..") return std::nullopt;
  for (stdfs::path dir = from;; dir = dir.parent_path()) {
    const stdfs::path target = dir / "node_modules" / specifier;
    if (target.extension() == ".json" && is_file(target)) return target;
    if (stdfs::path json = stdfs::path(target) += ".json"; is_file(json)) return json;
    if (is_file(target / "package.json")) {
      if (auto text = fs::read_file(target / "package.json"))
        if (auto doc = json::parse(strip_jsonc(*text)))
          if (const json::Object* obj = doc->as_object())
            if (const json::Value* t = obj->find("tsconfig"))
              if (const std::string* name = t->as_string())
                if (is_file(target / *name)) return target / *name;
      if (is_file(target / "tsconfig.json")) return target / "tsconfig.json";
    }
    if (dir == dir.parent_path() || dir.empty()) return std::nullopt;
  }
}

// One file of a chain, without what it extends. `root` only shapes the names
// in reading errors. A name that is not a regular file counts as no config at
// all; a regular file that cannot be read is a reading error.
Parsed read_one(const stdfs::path& file, const stdfs::path& root) {
  auto text = fs::read_file(file);
  if (!text) {
    Parsed none;
    if (is_file(file)) none.problem = text.error().message();
    return none;
  }
  Parsed p = parse(*text, code_frame::display_path(file, root));
  if (p.base_url) p.base_dir = (file.parent_path() / *p.base_url).lexically_normal();
  if (p.has_paths) p.paths_dir = file.parent_path();
  return p;
}

// The file with the whole "extends" chain under it: a monorepo's app config
// may sit many shared configs above the one that sets what the build needs.
// The chain is followed in a loop, each file once; one that comes back to a
// file already read ends there with a warning, as the compiler would refuse it.
Parsed read_chain(const stdfs::path& file, const stdfs::path& root) {
  Parsed p = read_one(file, root);
  std::vector<stdfs::path> chain{file.lexically_normal()};
  for (std::optional<std::string> extends = p.extends; extends;) {
    const stdfs::path& from = chain.back();
    stdfs::path base;
    if (relative(*extends)) {
      base = (from.parent_path() / *extends).lexically_normal();
      if (base.extension() != ".json") base += ".json";
    } else if (auto found = package_config(from.parent_path(), *extends)) {
      base = found->lexically_normal();
    } else {
      break;
    }
    std::error_code ec;
    auto same = [&](const stdfs::path& seen) { return seen == base || stdfs::equivalent(seen, base, ec); };
    if (std::any_of(chain.begin(), chain.end(), same)) {
      std::string names;
      for (const stdfs::path& f : chain) names += code_frame::display_path(f, root) + " -> ";
      log::warn("divuduvevi_rovu::transform", "The \"extends\" chain of {} comes back to a file it has read: {}{}",
                code_frame::display_path(file, root), names, code_frame::display_path(base, root));
      break;
    }
    Parsed next = read_one(base, root);
    extends = next.extends;
    inherit(p, next);
    chain.push_back(std::move(base));
  }
  return p;
}

}  // namespace

TsconfigOptions parse_tsconfig_text(std::string_view text) { return parse(text).options; }

std::vector<stdfs::path> tsconfig_path_targets(const TsconfigOptions& ts, std::string_view specifier) {
  const std::vector<std::string>* targets = nullptr;
  std::string_view star;
  std::size_t best = 0;
  for (const auto& [pattern, list] : ts.paths) {
    auto at = pattern.find('*');
    if (at == std::string::npos) {
      if (pattern == specifier) {
        targets = &list;
        star = {};
        break;
      }
      continue;
    }
    std::string_view prefix = std::string_view(pattern).substr(0, at), suffix = std::string_view(pattern).substr(at + 1);
    if (specifier.size() < prefix.size() + suffix.size() || !specifier.starts_with(prefix) || !specifier.ends_with(suffix))
      continue;
    if (targets && prefix.size() < best) continue;
    targets = &list;
    best = prefix.size();
    star = specifier.substr(prefix.size(), specifier.size() - prefix.size() - suffix.size());
  }
  std::vector<stdfs::path> out;
  if (!targets) return out;
  for (const std::string& target : *targets) {
    std::string t = target;
    if (auto at = t.find('*'); at != std::string::npos) t.replace(at, 1, star);
    out.push_back((ts.paths_base / t).lexically_normal());
  }
  return out;
}

TsconfigOptions project_tsconfig(const stdfs::path& root) {
  const stdfs::path dir = root.empty() ? stdfs::path(".") : root;
  stdfs::path file = dir / "tsconfig.json";
  // A project of plain scripts writes the same settings in jsconfig.json.
  if (!is_file(file) && is_file(dir / "jsconfig.json")) file = dir / "jsconfig.json";
  Parsed p = read_chain(file, file.parent_path());
  // A solution-style tsconfig.json ("files": [] and "references") leaves the
  // app's settings to the configs it references: what the root file does not
  // set comes from them, in order, skipping those that cover single files only
  // (the build tool's own config).
  std::optional<std::string> unread;
  bool app_found = false;
  for (const std::string& ref : p.references) {
    if (stdfs::path(ref).is_absolute()) continue;
    stdfs::path target = (file.parent_path() / ref).lexically_normal();
    if (target.extension() != ".json") target /= "tsconfig.json";
    // References stay inside the project.
    auto rel = target.lexically_relative(file.parent_path());
    if (rel.empty() || *rel.begin() == "..") continue;
    Parsed r = read_chain(target, file.parent_path());
    if (r.problem) {
      // One that does not read may be the tool's own config; it only counts
      // when no reference that reads covers the sources.
      if (!unread) unread = std::move(r.problem);
      continue;
    }
    if (r.covers_sources) {
      inherit(p, r);
      app_found = true;
    }
  }
  if (unread && !app_found && !p.problem) p.problem = std::move(unread);
  if (p.has_paths) p.options.paths_base = p.base_dir ? *p.base_dir : p.paths_dir.value_or(file.parent_path());
  p.options.problem = std::move(p.problem);
  p.options.config_name = file.filename().string();
  return p.options;
}

}  // namespace vornel::transform
