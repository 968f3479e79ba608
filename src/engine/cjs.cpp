#include "engine/cjs.hpp"

#include <algorithm>
#include <cctype>
#include <set>

#include <fmt/format.h>

#include "platform/text.hpp"

namespace vornel::engine {

namespace {

bool ident_char(char c) {
  auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
}

// The code with string, template, regular expression and comment contents
// blanked out (same length, line breaks kept), so that searches see only
// code. String quotes and the slashes of a regular expression stay in place;
// literals are read from the original text at the same offsets. The code of
// a template's substitutions stays code. Whether a "/" starts a regular
// expression is told by what comes before it, as minifiers' output needs
// (`o=/^\/\//;` must not open a line comment that hides the rest of the line).
std::string code_only(std::string_view s) {
  std::string out(s);
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < out.size(); ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  // Open braces per template substitution being read (innermost last).
  std::vector<int> substitutions;
  // The end of the last token that was not space or a comment.
  std::size_t last = std::string_view::npos;
  auto regex_allowed = [&] {
    if (last == std::string_view::npos) return true;
    char p = s[last];
    if (std::string_view("(,=:[!&|?{};+-*%<>~^").find(p) != std::string_view::npos) return true;
    if (!ident_char(p)) return false;  // ) ] } a quote or a slash ending a literal
    std::size_t k = last + 1;
    while (k > 0 && ident_char(s[k - 1])) --k;
    std::string_view word = s.substr(k, last + 1 - k);
    if (k > 0 && s[k - 1] == '.') return false;  // a member named like a keyword
    for (std::string_view kw : {"return", "typeof", "case", "in", "of", "new", "delete", "void", "throw", "yield",
                                "await", "else", "do", "instanceof"})
      if (word == kw) return true;
    return false;
  };
  // Template text from `i` (just after "`" or a substitution's "}") to its end or
  // the next "${"; gives the index after what was read.
  auto template_text = [&](std::size_t i) {
    std::size_t k = i;
    while (k < s.size() && s[k] != '`' && !(s[k] == '$' && k + 1 < s.size() && s[k + 1] == '{'))
      k += s[k] == '\\' ? 2 : 1;
    blank(i, k);
    if (k >= s.size()) return s.size();
    if (s[k] == '`') return k + 1;
    substitutions.push_back(0);
    return k + 2;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      std::size_t e = s.find('\n', i);
      if (e == std::string_view::npos) e = s.size();
      blank(i, e);
      i = e;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      std::size_t e = s.find("*/", i + 2);
      e = e == std::string_view::npos ? s.size() : e + 2;
      blank(i, e);
      i = e;
    } else if (c == '/' && regex_allowed()) {
      std::size_t k = i + 1;
      bool in_class = false;
      while (k < s.size() && s[k] != '\n' && (in_class || s[k] != '/')) {
        if (s[k] == '\\') ++k;
        else if (s[k] == '[') in_class = true;
        else if (s[k] == ']') in_class = false;
        ++k;
      }
      blank(i + 1, k);
      if (k < s.size() && s[k] == '/') ++k;
      while (k < s.size() && ident_char(s[k])) ++k;  // flags
      last = k - 1;
      i = k;
    } else if (c == '`') {
      i = template_text(i + 1);
      last = i - 1;
    } else if (c == '"' || c == '\'') {
      std::size_t k = i + 1;
      while (k < s.size() && s[k] != c && s[k] != '\n') k += s[k] == '\\' ? 2 : 1;
      blank(i + 1, k);  // the quotes stay; callers read literals from the original text
      last = std::min(k, s.size() - 1);
      i = k + 1;
    } else if (c == '{' && !substitutions.empty()) {
      ++substitutions.back();
      last = i++;
    } else if (c == '}' && !substitutions.empty()) {
      if (substitutions.back() == 0) {
        substitutions.pop_back();
        i = template_text(i + 1);
        last = i - 1;
      } else {
        --substitutions.back();
        last = i++;
      }
    } else {
      if (!std::isspace(static_cast<unsigned char>(c))) last = i;
      ++i;
    }
  }
  return out;
}

bool preceded_by_member_dot(std::string_view s, std::size_t pos) {
  while (pos > 0 && (s[pos - 1] == ' ' || s[pos - 1] == '\t')) --pos;
  return pos > 0 && s[pos - 1] == '.';
}

// A word at `pos` that is not part of a longer identifier.
bool word_at(std::string_view s, std::size_t pos, std::string_view word) {
  if (s.substr(pos, word.size()) != word) return false;
  if (pos > 0 && ident_char(s[pos - 1])) return false;
  std::size_t e = pos + word.size();
  return e >= s.size() || !ident_char(s[e]);
}

std::size_t skip_ws(std::string_view s, std::size_t i) {
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// A quoted literal at `i`: its contents and the index after it.
bool read_literal(std::string_view s, std::size_t i, std::string& value, std::size_t& end) {
  if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return false;
  char q = s[i];
  std::size_t k = i + 1;
  value.clear();
  while (k < s.size() && s[k] != q) {
    if (s[k] == '\n') return false;
    if (s[k] == '\\' && k + 1 < s.size()) {
      value += s[k + 1];
      k += 2;
      continue;
    }
    value += s[k++];
  }
  if (k >= s.size()) return false;
  end = k + 1;
  return true;
}

bool read_ident(std::string_view s, std::size_t i, std::string& name, std::size_t& end) {
  std::size_t k = i;
  while (k < s.size() && ident_char(s[k])) ++k;
  if (k == i || std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  name.assign(s.substr(i, k - i));
  end = k;
  return true;
}

bool is_assignment_at(std::string_view s, std::size_t i) {
  i = skip_ws(s, i);
  return i < s.size() && s[i] == '=' && (i + 1 >= s.size() || s[i + 1] != '=');
}

bool reserved(std::string_view w) {
  static const std::set<std::string_view> kReserved = {
      "break", "case", "catch", "class", "const", "continue", "debugger", "default", "delete", "do",
      "else", "enum", "export", "extends", "false", "finally", "for", "function", "if", "import",
      "in", "instanceof", "new", "null", "return", "super", "switch", "this", "throw", "true",
      "try", "typeof", "var", "void", "while", "with", "yield", "let", "static", "implements",
      "interface", "package", "private", "protected", "public", "await", "arguments", "eval"};
  return kReserved.contains(w);
}

bool plain_identifier(std::string_view w) {
  if (w.empty() || std::isdigit(static_cast<unsigned char>(w[0]))) return false;
  for (char c : w) {
    auto u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '_' || c == '$')) return false;
  }
  return !reserved(w);
}

void push_unique(std::vector<std::string>& v, std::string s) {
  if (std::find(v.begin(), v.end(), s) == v.end()) v.push_back(std::move(s));
}

// The names of `module.exports = { a, b: c, "d": e, ...require("f") }`,
// read from just after the brace: shorthand members and members whose value
// is a plain name. The first member of another form ends the list; the names
// before it count.
void read_object_literal_exports(std::string_view text, std::string_view s, std::size_t i, CjsExportNames& out) {
  std::string name, lit;
  std::size_t end = 0;
  for (;;) {
    i = skip_ws(s, i);
    if (i >= s.size() || s[i] == '}') return;
    if (s.substr(i, 3) == "...") {
      std::size_t r = skip_ws(s, i + 3);
      if (!word_at(s, r, "require")) return;
      std::size_t p = skip_ws(s, r + 7);
      if (p >= s.size() || s[p] != '(' || !read_literal(text, skip_ws(s, p + 1), lit, end)) return;
      std::size_t c = skip_ws(s, end);
      if (c >= s.size() || s[c] != ')') return;
      push_unique(out.reexports, lit);
      i = skip_ws(s, c + 1);
    } else {
      bool quoted = read_literal(text, i, lit, end);
      if (quoted) {
        name = lit;
      } else if (!read_ident(s, i, name, end)) {
        return;
      }
      i = skip_ws(s, end);
      if (i < s.size() && s[i] == ':') {
        std::string value;
        if (!read_ident(s, skip_ws(s, i + 1), value, end)) return;
        i = skip_ws(s, end);
      } else if (quoted) {
        return;
      }
      if (i >= s.size() || (s[i] != ',' && s[i] != '}')) return;
      push_unique(out.names, name);
    }
    if (i >= s.size() || s[i] == '}') return;
    if (s[i] != ',') return;
    ++i;
  }
}

}  // namespace

std::string blank_comments_and_strings(std::string_view text) { return code_only(text); }

bool is_commonjs(std::string_view text) {
  // Module syntax wins, also as a minifier writes it (import{a}from"x").
  auto module_syntax = [](std::string_view t) {
    for (std::string_view esm : {"export ", "import ", "export{", "export*", "import{", "import*", "import\"", "import'"})
      if (t.find(esm) != std::string_view::npos) return true;
    return false;
  };
  // `exports` read as a value (`var utils = exports;`, `exports[k] = v`, `f(exports)`).
  auto free_exports = [](std::string_view t) {
    for (std::size_t i = t.find("exports"); i != std::string_view::npos; i = t.find("exports", i + 1)) {
      if (i > 0 && (ident_char(t[i - 1]) || t[i - 1] == '.')) continue;
      if (i + 7 < t.size() && ident_char(t[i + 7])) continue;
      return true;
    }
    return false;
  };
  const bool word = text.find("exports") != std::string_view::npos;
  const bool required = text.find("require(") != std::string_view::npos;
  if (!word && !required) return false;
  if (!module_syntax(text)) {
    if (required || text.find("module.exports") != std::string_view::npos ||
        text.find("exports.") != std::string_view::npos)
      return true;
    if (!free_exports(text)) return false;
  }
  // What looked like either may be the text of a string or a comment
  // (a parser's `case "import":`, a `// exports` note): look at the code alone.
  std::string code = code_only(text);
  if (module_syntax(code)) return false;
  return code.find("module.exports") != std::string::npos || code.find("exports.") != std::string::npos ||
         code.find("require(") != std::string::npos || free_exports(code);
}

CjsExportNames detect_cjs_exports(std::string_view text) {
  CjsExportNames out;
  std::string code = code_only(text);
  std::string_view s = code;
  std::string name, lit;
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != 'e' && s[i] != 'm' && s[i] != 'O') continue;
    std::size_t after = std::string_view::npos;
    if (word_at(s, i, "module") && !preceded_by_member_dot(s, i)) {
      std::size_t k = skip_ws(s, i + 6);
      if (k < s.size() && s[k] == '.') {
        k = skip_ws(s, k + 1);
        if (word_at(s, k, "exports")) {
          std::size_t e = k + 7;
          if (is_assignment_at(s, e)) {
            // module.exports = require("x")
            std::size_t r = skip_ws(s, skip_ws(s, e) + 1);
            if (word_at(s, r, "require")) {
              std::size_t p = skip_ws(s, r + 7);
              if (p < s.size() && s[p] == '(' && read_literal(text, skip_ws(s, p + 1), lit, end)) {
                push_unique(out.reexports, lit);
              }
            } else if (r < s.size() && s[r] == '{') {
              read_object_literal_exports(text, s, r + 1, out);
            }
            i = e;
            continue;
          }
          after = e;
        }
      }
    } else if (word_at(s, i, "exports") && !preceded_by_member_dot(s, i)) {
      after = i + 7;
    } else if (word_at(s, i, "Object")) {
      // Object.defineProperty(exports, "name" / Object.defineProperty(module.exports, "name"
      std::size_t k = skip_ws(s, i + 6);
      if (k < s.size() && s[k] == '.' && word_at(s, skip_ws(s, k + 1), "defineProperty")) {
        k = skip_ws(s, skip_ws(s, k + 1) + 14);
        if (k < s.size() && s[k] == '(') {
          k = skip_ws(s, k + 1);
          if (word_at(s, k, "module")) {
            k = skip_ws(s, k + 6);
            if (k < s.size() && s[k] == '.') k = skip_ws(s, k + 1);
          }
          if (word_at(s, k, "exports")) {
            k = skip_ws(s, k + 7);
            if (k < s.size() && s[k] == ',' && read_literal(text, skip_ws(s, k + 1), lit, end)) {
              push_unique(out.names, lit);
            }
          }
        }
      }
      continue;
    }
    if (after == std::string_view::npos) continue;
    std::size_t k = skip_ws(s, after);
    if (k < s.size() && s[k] == '.') {
      if (read_ident(s, skip_ws(s, k + 1), name, end) && is_assignment_at(s, end)) push_unique(out.names, name);
    } else if (k < s.size() && s[k] == '[') {
      if (read_literal(text, skip_ws(s, k + 1), lit, end)) {
        std::size_t c = skip_ws(s, end);
        if (c < s.size() && s[c] == ']' && is_assignment_at(s, c + 1)) push_unique(out.names, lit);
      }
    }
    i = after - 1;
  }
  return out;
}

std::vector<std::string> find_require_calls(std::string_view text) {
  std::vector<std::string> out;
  std::string code = code_only(text);
  std::string_view s = code;
  std::string lit;
  std::size_t end = 0;
  for (std::size_t i = s.find("require"); i != std::string_view::npos; i = s.find("require", i + 1)) {
    if (!word_at(s, i, "require") || preceded_by_member_dot(s, i)) continue;
    std::size_t p = skip_ws(s, i + 7);
    if (p >= s.size() || s[p] != '(') continue;
    std::size_t q = skip_ws(s, p + 1);
    if (!read_literal(text, q, lit, end)) continue;
    if (skip_ws(s, end) < s.size() && s[skip_ws(s, end)] == ')') push_unique(out, lit);
  }
  return out;
}

namespace {
// The exports of a wrapped CommonJS module, once `__vornel_default` holds its
// module.exports: the default, the marker, a binding per plain name and the
// proxy the named-import fallback reads.
void append_cjs_exports(std::string& out, const std::vector<std::string>& names) {
  out += "export default __vornel_default;\n";
  out += "export const __vornel_cjs = true;\n";
  std::vector<std::string> named;
  for (const auto& n : names)
    if (plain_identifier(n) && n != "__esModule" && n.rfind("__vornel_", 0) != 0) push_unique(named, n);
  for (const auto& n : named) out += fmt::format("const __vornel_export_{0} = __vornel_default.{0};\n", n);
  if (!named.empty()) {
    out += "export { ";
    for (std::size_t i = 0; i < named.size(); ++i) out += fmt::format("{0}__vornel_export_{1} as {1}", i ? ", " : "", named[i]);
    out += " };\n";
  }
  // Object(): module.exports may be a string, a number or null.
  out += "export const __vornel_named = new Proxy(Object(__vornel_default), {\n    get: (target, prop) => target[prop]\n});\n";
}
}  // namespace

std::string wrap_commonjs_as_esm(std::string_view name, std::string_view source, const std::vector<CjsRequire>& deps,
                                 const std::vector<std::string>& names, std::size_t* source_offset) {
  auto quote = [](std::string_view v) { return text::js_string_literal(v); };
  std::string out = fmt::format("// Vornel pre-bundled: {} (CJS → ESM interop)\n", name);
  for (std::size_t i = 0; i < deps.size(); ++i) {
    out += fmt::format("import * as __vornel_dep_{} from {};\n", i, quote(deps[i].url));
  }
  out += "const __vornel_cjs_module = {};\n";
  out += "const __vornel_deps = {";
  for (std::size_t i = 0; i < deps.size(); ++i) {
    out += fmt::format("{}{}: {}", i ? ", " : " ", quote(deps[i].specifier),
                       deps[i].target_is_cjs || deps[i].target_is_value ? fmt::format("() => __vornel_dep_{}.default", i)
                                                                        : fmt::format("() => __vornel_dep_{}", i));
  }
  out += deps.empty() ? "};\n" : " };\n";
  out +=
      "const __vornel_require = (id) => {\n"
      "  const dep = __vornel_deps[id];\n"
      "  if (dep === undefined) throw new Error(\"Cannot find module '\" + id + \"'\");\n"
      "  return dep();\n"
      "};\n";
  out += "const __vornel_module = { exports: __vornel_cjs_module };\n";
  out += "(function (module, exports, require) {\n";
  if (source_offset) *source_offset = out.size();
  out += source;
  if (!source.ends_with('\n')) out += '\n';
  out += "}).call(__vornel_cjs_module, __vornel_module, __vornel_cjs_module, __vornel_require);\n";
  out += "const __vornel_default = __vornel_module.exports;\n\n";
  append_cjs_exports(out, names);
  return out;
}

std::string wrap_commonjs_as_lazy_esm(std::string_view name, std::string_view source,
                                      const std::vector<CjsRequire>& deps, const std::vector<std::string>& names,
                                      std::size_t* source_offset) {
  auto quote = [](std::string_view v) { return text::js_string_literal(v); };
  std::string out = fmt::format("// Vornel CJS module run on first require: {}\n", name);
  for (std::size_t i = 0; i < deps.size(); ++i) {
    out += fmt::format("import * as __vornel_dep_{} from {};\n", i, quote(deps[i].url));
  }
  // Only hoisted declarations here: another module of a cycle may call
  // __vornel_cjs_exports before this module's own code has run.
  out += "var __vornel_state;\n";
  out += "function __vornel_require(id) {\n  switch (id) {\n";
  std::set<std::string> seen;
  for (std::size_t i = 0; i < deps.size(); ++i) {
    if (!seen.insert(deps[i].specifier).second) continue;
    if (deps[i].target_is_cjs) {
      out += fmt::format(
          "    case {0}: return typeof __vornel_dep_{1}.__vornel_cjs_exports === \"function\" ? "
          "__vornel_dep_{1}.__vornel_cjs_exports() : __vornel_dep_{1}.default;\n",
          quote(deps[i].specifier), i);
    } else if (deps[i].target_is_value) {
      out += fmt::format("    case {}: return __vornel_dep_{}.default;\n", quote(deps[i].specifier), i);
    } else {
      out += fmt::format("    case {}: return __vornel_dep_{};\n", quote(deps[i].specifier), i);
    }
  }
  out += "  }\n  throw new Error(\"Cannot find module '\" + id + \"'\");\n}\n";
  out +=
      "export function __vornel_cjs_exports() {\n"
      "  if (__vornel_state === undefined) {\n"
      "    __vornel_state = { exports: {} };\n"
      "    __vornel_body.call(__vornel_state.exports, __vornel_state, __vornel_state.exports, __vornel_require);\n"
      "  }\n"
      "  return __vornel_state.exports;\n"
      "}\n";
  out += "function __vornel_body(module, exports, require) {\n";
  if (source_offset) *source_offset = out.size();
  out += source;
  if (!source.ends_with('\n')) out += '\n';
  out += "}\n";
  out += "const __vornel_default = __vornel_cjs_exports();\n\n";
  append_cjs_exports(out, names);
  return out;
}

}  // namespace vornel::engine
