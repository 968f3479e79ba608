#include "transform/tsconfig.hpp"

#include <system_error>

#include "json/json.hpp"
#include "platform/fs.hpp"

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
      i = e == std::string_view::npos ? t.size() : e + 1;
      out += ' ';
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
  bool has_jsx_source = false, has_experimental = false, has_metadata = false;
  std::optional<std::string> extends;
};

Parsed parse(std::string_view text) {
  Parsed p;
  auto doc = json::parse(strip_jsonc(text));
  if (!doc) return p;
  const json::Object* obj = doc->as_object();
  if (!obj) return p;
  if (const json::Value* e = obj->find("extends"))
    if (const std::string* s = e->as_string()) p.extends = *s;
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
  if (const json::Value* v = opts->find("useDefineForClassFields"))
    if (const bool* b = v->as_bool()) p.options.use_define_for_class_fields = *b;
  return p;
}

TsconfigOptions read_chain(const stdfs::path& file, int depth) {
  auto text = fs::read_file(file);
  if (!text) return {};
  Parsed p = parse(*text);
  if (!p.extends || depth > 4 || !(p.extends->starts_with("./") || p.extends->starts_with("../"))) return p.options;
  stdfs::path base = (file.parent_path() / *p.extends).lexically_normal();
  if (base.extension() != ".json") base += ".json";
  TsconfigOptions parent = read_chain(base, depth + 1);
  if (!p.has_jsx_source) p.options.jsx_import_source = parent.jsx_import_source;
  if (!p.has_experimental) p.options.experimental_decorators = parent.experimental_decorators;
  if (!p.has_metadata) p.options.emit_decorator_metadata = parent.emit_decorator_metadata;
  if (!p.options.use_define_for_class_fields) p.options.use_define_for_class_fields = parent.use_define_for_class_fields;
  return p.options;
}

}  // namespace

TsconfigOptions parse_tsconfig_text(std::string_view text) { return parse(text).options; }

TsconfigOptions project_tsconfig(const stdfs::path& root) {
  return read_chain((root.empty() ? stdfs::path(".") : root) / "tsconfig.json", 0);
}

}  // namespace vornel::transform
