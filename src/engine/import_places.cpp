/*
 * Finds where JavaScript code names other modules and which names it exports and imports, and
 * works out text edits for imports of CommonJS modules. scan_output first tries DataModule, a
 * single pass for plain data, and otherwise parses the code, walks it with SpecFinder for the
 * specifiers and reads its top-level statements with module_links. The functions after it parse
 * for themselves, except classic_worker_options_at, which reads the text around a specifier
 * already found. Syntax trees live in an arena inside a run_deep call, so whatever outlasts the
 * call is copied out. An empty optional means the code could not be judged, which differs from an
 * empty list.
 */
#include "engine/import_places.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "engine/import_scan.hpp"
#include "js/parser.hpp"
#include "js/walk.hpp"
#include "platform/deep_stack.hpp"
#include "platform/text.hpp"

namespace vornel::engine {

namespace {

// Appends each specifier to the caller's vector as the walk meets it; scan_output sorts them
// afterwards. `requires_too` adds require("x") calls and is set for CommonJS code.
struct SpecFinder final : js::Visitor {
  std::vector<SpecifierRef>& out;
  bool requires_too;
  SpecFinder(std::vector<SpecifierRef>& o, bool r) : out(o), requires_too(r) {}
  // Takes null and non-literals quietly, so import(name) or an export list without a source adds
  // nothing. The range includes the quotes and ends past the closing one, while the value is
  // decoded: import "a" gives 7, 10 and a.
  void add(const js::Node* s) {
    if (s && s->kind == js::Kind::String) out.push_back({s->start, s->end, js::string_value(s)});
  }
  static bool identifier(const js::Node* n, std::string_view name) {
    return n && n->kind == js::Kind::Identifier && n->text == name;
  }
  // new Worker(new URL("x", import.meta.url)) and new SharedWorker(…): the
  // literal "x" names the worker module.
  // new URL("x", import.meta.url): the literal "x", else null.
  static const js::Node* file_url_literal(const js::Node* url) {
    // Exactly two arguments are wanted; a URL with another base says nothing about a file beside
    // this module.
    if (!url || url->kind != js::Kind::New || !identifier(url->a, "URL") || url->list.size != 2) return nullptr;
    const js::Node* specifier = url->list[0];
    const js::Node* base = url->list[1];
    if (!specifier || specifier->kind != js::Kind::String || !base || base->kind != js::Kind::Member ||
        (base->flags & js::F_COMPUTED) || !base->a || base->a->kind != js::Kind::MetaProperty ||
        base->a->text != "import.meta" || !identifier(base->b, "url"))
      return nullptr;
    return specifier;
  }
  const js::Node* worker_url = nullptr;  // the URL of the worker constructor just met
  void add_worker_url(const js::Node* n) {
    if (!(identifier(n->a, "Worker") || identifier(n->a, "SharedWorker")) || n->list.size < 1) return;
    const js::Node* specifier = file_url_literal(n->list[0]);
    if (!specifier) return;
    // Set even when worker_url_specifier gives no value below, so the inner URL is not then
    // recorded as a plain file.
    worker_url = n->list[0];
    if (auto value = worker_url_specifier(js::string_value(specifier)))
      out.push_back({specifier->start, specifier->end, std::move(*value)});
  }
  // new URL("./file.ext", import.meta.url) elsewhere names the file itself.
  void add_file_url(const js::Node* n) {
    // Compares node addresses. The walk enters the Worker constructor before the URL inside it, so
    // this node was marked by then and is not recorded twice.
    if (n == worker_url) return;
    const js::Node* specifier = file_url_literal(n);
    if (!specifier) return;
    if (auto value = file_url_specifier(js::string_value(specifier)))
      out.push_back({specifier->start, specifier->end, std::move(*value)});
  }
  // The result tells the walk whether to go into the node's children. Imports and export lists
  // have none worth visiting once their source is taken.
  bool enter(js::Node*& n) override {
    switch (n->kind) {
      case js::Kind::Import: case js::Kind::ExportNamed: case js::Kind::ExportAll:
        add(n->b);
        return n->kind == js::Kind::ExportNamed && n->a;  // a declaration may hold import() calls
      case js::Kind::ImportCall:
        add(n->a);
        return true;
      case js::Kind::New:
        // The worker test has to come first, since it sets the mark that add_file_url checks when
        // the walk reaches the inner URL.
        add_worker_url(n);
        add_file_url(n);
        return true;
      case js::Kind::Call:
        if (requires_too && n->a && n->a->kind == js::Kind::Identifier && n->a->text == "require" && n->list.size == 1)
          add(n->list[0]);
        return true;
      default:
        return true;
    }
  }
};

// An export or import name as written: an identifier or a string.
std::string module_name(const js::Node* n) {
  return n->kind == js::Kind::Identifier ? std::string(n->text) : js::string_value(n);
}

// The names a binding pattern declares.
bool add_bound_names(const js::Node* p, std::vector<std::string>& out) {
  if (!p) return true;
  switch (p->kind) {
    case js::Kind::Identifier:
      out.emplace_back(p->text);
      return true;
    case js::Kind::AssignPattern:
      return add_bound_names(p->a, out);
    case js::Kind::Rest:
    case js::Kind::Spread:
      return add_bound_names(p->a, out);
    case js::Kind::ArrayPattern:
      // A hole, as in [, x], binds nothing and is stepped over.
      for (const js::Node* e : p->list)
        if (e->kind != js::Kind::Hole && !add_bound_names(e, out)) return false;
      return true;
    case js::Kind::ObjectPattern:
      for (const js::Node* e : p->list)
        if (!add_bound_names(e->kind == js::Kind::Property ? e->b : e, out)) return false;
      return true;
    default:
      return false;
  }
}

// The export names and named imports of a module's top-level statements;
// nothing when one of them exports in a way this does not follow.
std::optional<ModuleLinks> module_links(const js::Node* program) {
  ModuleLinks links;
  auto source_of = [](const js::Node* n) -> const js::Node* {
    return n->b && n->b->kind == js::Kind::String ? n->b : nullptr;
  };
  for (const js::Node* n : program->list) {
    // Type-only statements leave nothing at run time, so they neither export nor import a name.
    if (!n || (n->flags & js::F_TYPE_ONLY)) continue;
    switch (n->kind) {
      case js::Kind::Import: {
        const js::Node* source = source_of(n);
        if (!source) return std::nullopt;
        std::string specifier = js::string_value(source);
        // A default import asks the module for the name "default", whatever it is called locally;
        // the position is that of the local name.
        if (n->a) links.imported.push_back({specifier, "default", n->a->start});
        // For {x as y} the recorded name is x, the one the module has to export. A namespace
        // import asks for no single name and is left out.
        for (const js::Node* s : n->list)
          if (s->kind == js::Kind::ImportSpecifier && !(s->flags & js::F_TYPE_ONLY) && s->a)
            links.imported.push_back({specifier, module_name(s->a), s->a->start});
        break;
      }
      case js::Kind::ExportNamed: {
        if (n->a) {
          const js::Node* d = n->a;
          if (d->kind == js::Kind::VarDecl) {
            for (const js::Node* v : d->list)
              if (!add_bound_names(v->a, links.exports)) return std::nullopt;
          } else if ((d->kind == js::Kind::Function || d->kind == js::Kind::Class) && d->a &&
                     d->a->kind == js::Kind::Identifier) {
            links.exports.emplace_back(d->a->text);
          } else {
            // Giving up on the whole module keeps a partial export list from being taken for a
            // complete one.
            return std::nullopt;
          }
          break;
        }
        const js::Node* source = source_of(n);
        std::string specifier = source ? js::string_value(source) : std::string();
        for (const js::Node* s : n->list) {
          if (s->kind != js::Kind::ExportSpecifier || (s->flags & js::F_TYPE_ONLY) || !s->a) continue;
          // The exported name is the one after "as". So export {a as b} from "m" exports b here
          // and imports a from m, while without a source the import is not recorded.
          links.exports.push_back(module_name(s->b ? s->b : s->a));
          if (source) links.imported.push_back({specifier, module_name(s->a), s->a->start});
        }
        break;
      }
      case js::Kind::ExportDefault:
        links.exports.emplace_back("default");
        break;
      case js::Kind::ExportAll: {
        const js::Node* source = source_of(n);
        if (!source) return std::nullopt;
        // export * as ns from "m" exports the one name ns. A bare export * has names that depend
        // on the other module, so its specifier is kept for a later lookup.
        if (n->a) links.exports.push_back(module_name(n->a));
        else links.star_from.push_back(js::string_value(source));
        break;
      }
      default:
        break;
    }
  }
  return links;
}

}  // namespace

namespace {

// A module of data only: `export const NAME = VALUE;` and `export default
// VALUE;` statements whose values are literals (strings, numbers, true,
// false, null, arrays and objects of them), as JSON files and data modules
// are written (and minified). Such code names no module; its exports are its statements'.
// Recognised in one pass without a syntax tree (a large data file would
// take many times its size in nodes); nothing when the code is anything else
// or might not be valid JavaScript, which the parse then decides.
class DataModule {
 public:
  explicit DataModule(std::string_view code) : s_(code) {}

  // Reads one statement per turn. For export const a=1;export default{b:!0}; the names are a and
  // default, in source order. It starts from the current position and moves it, so an object
  // serves for one call.
  std::optional<ModuleLinks> links() {
    ModuleLinks links;
    bool any = false;
    for (;;) {
      skip_space();
      // Tested before the end of input, because an unterminated comment stops the reader without
      // reaching the end.
      if (failed_) return std::nullopt;
      if (i_ == s_.size()) break;
      if (word() != "export") return std::nullopt;
      skip_space();
      std::string_view what = word();
      if (what == "const") {
        skip_space();
        std::string_view name = word();
        if (name.empty() || reserved(name) || name == "default") return std::nullopt;
        skip_space();
        if (!eat('=')) return std::nullopt;
        links.exports.emplace_back(name);
      } else if (what == "default") {
        links.exports.emplace_back("default");
      } else {
        return std::nullopt;
      }
      if (!value(0)) return std::nullopt;
      skip_space();
      // The semicolon is required; code that relies on automatic insertion goes to the parse.
      if (!eat(';')) return std::nullopt;
      any = true;
    }
    // Empty input, or input of comments alone, does not count as data.
    if (!any) return std::nullopt;
    // An export name given twice is an error the parse reports.
    std::vector<std::string> names = links.exports;
    // Sorting a copy puts equal names side by side and leaves the exports in source order.
    std::sort(names.begin(), names.end());
    if (std::adjacent_find(names.begin(), names.end()) != names.end()) return std::nullopt;
    return links;
  }

 private:
  // value() recurses once per level on the caller's own stack, outside run_deep, so its depth has
  // to be bounded here.
  static constexpr int kDeepest = 256;  // deeper data goes to the parse
  std::string_view s_;
  // Next byte to read. A reader that fails may leave it anywhere, as every failure ends the
  // attempt.
  std::size_t i_ = 0;
  bool failed_ = false;

  static bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }
  static bool ident_part(char c) { return ident_start(c) || std::isdigit(static_cast<unsigned char>(c)); }
  // Words refused as a constant's name. A word too many costs a parse, while one too few would
  // accept a declaration the parser might reject.
  static bool reserved(std::string_view w) {
    static constexpr std::string_view kWords[] = {
        "arguments", "await", "break", "case", "catch", "class", "const", "continue", "debugger", "default", "delete",
        "do", "else", "enum", "eval", "export", "extends", "false", "finally", "for", "function", "if", "implements",
        "import", "in", "instanceof", "interface", "let", "new", "null", "package", "private", "protected", "public",
        "return", "static", "super", "switch", "this", "throw", "true", "try", "typeof", "undefined", "var", "void",
        "while", "with", "yield"};
    return std::find(std::begin(kWords), std::end(kWords), w) != std::end(kWords);
  }
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  // White space and comments; an unterminated comment fails.
  void skip_space() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i_;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '/') {
        while (i_ < s_.size() && s_[i_] != '\n' && s_[i_] != '\r') ++i_;
      } else if (c == '/' && i_ + 1 < s_.size() && s_[i_ + 1] == '*') {
        auto end = s_.find("*/", i_ + 2);
        if (end == std::string_view::npos) {
          failed_ = true;
          return;
        }
        i_ = end + 2;
      } else {
        return;
      }
    }
  }
  // An ASCII identifier or keyword (empty when there is none here).
  std::string_view word() {
    std::size_t start = i_;
    if (i_ < s_.size() && ident_start(s_[i_]))
      while (i_ < s_.size() && ident_part(s_[i_])) ++i_;
    // A word going on in other characters (an escape, a letter of another script) is left to the parse.
    if (i_ < s_.size() && (s_[i_] == '\\' || static_cast<unsigned char>(s_[i_]) >= 0x80)) return {};
    return s_.substr(start, i_ - start);
  }
  bool digits() {
    std::size_t start = i_;
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    return i_ > start;
  }
  // A decimal number without a sign: no legacy octal, no BigInt, no separators.
  bool number() {
    std::size_t start = i_;
    if (eat('.')) {
      if (!digits()) return false;
    } else {
      if (!digits()) return false;
      // A leading zero has to stand alone: 0 and 0.5 pass, 010 does not.
      if (s_[start] == '0' && i_ - start > 1) return false;
      // The result of digits() is ignored because 1. is a complete number.
      if (eat('.')) digits();
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    // The number has to end here. This refuses 0x1F, read as 0 and then x, and also 1n, 1_000 and
    // 1.2.3.
    return i_ == s_.size() || !(ident_part(s_[i_]) || s_[i_] == '.' || s_[i_] == '\\' ||
                               static_cast<unsigned char>(s_[i_]) >= 0x80);
  }
  static bool hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
  // A string literal; `plain` tells whether it held no escape.
  bool string(bool& plain) {
    const char quote = s_[i_++];
    plain = true;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == quote) {
        ++i_;
        return true;
      }
      if (c == '\n' || c == '\r') return false;
      // These bytes are the UTF-8 form of U+2028 and U+2029, the line and paragraph separators; a
      // string holding one is left to the parse.
      if (c == '\xE2' && i_ + 2 < s_.size() && s_[i_ + 1] == '\x80' && (s_[i_ + 2] == '\xA8' || s_[i_ + 2] == '\xA9'))
        return false;
      if (c != '\\') {
        ++i_;
        continue;
      }
      plain = false;
      if (i_ + 1 >= s_.size()) return false;
      char e = s_[i_ + 1];
      // Both characters are passed together, so an escaped quote does not end the string.
      if (std::string_view("'\"\\bfnrtv/").find(e) != std::string_view::npos) {
        i_ += 2;
      } else if (e == '0') {
        // \0 is the null character unless a digit follows, which would make it an octal escape.
        if (i_ + 2 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_ + 2]))) return false;
        i_ += 2;
      } else if (e == 'x') {
        if (i_ + 3 >= s_.size() || !hex(s_[i_ + 2]) || !hex(s_[i_ + 3])) return false;
        i_ += 4;
      } else if (e == 'u') {
        if (i_ + 5 >= s_.size()) return false;
        for (std::size_t k = 2; k < 6; ++k)
          if (!hex(s_[i_ + k])) return false;
        i_ += 6;
      } else {
        return false;
      }
    }
    return false;
  }
  // Reads one value and stops right after it. Arrays, objects and parentheses recurse with depth +
  // 1, and false from any level gives up the whole module.
  bool value(int depth) {
    if (depth > kDeepest) return false;
    skip_space();
    if (failed_ || i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '"' || c == '\'') {
      bool plain;
      return string(plain);
    }
    // The digit or point has to follow the sign directly, so "- 1" and "--1" are refused.
    if (c == '-') {
      ++i_;
      return i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.') && number();
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') return number();
    // A minifier's forms: true and false as !0 and !1, a value in parentheses.
    if (c == '!') {
      ++i_;
      if (!eat('0') && !eat('1')) return false;
      // The digit must be all that is negated: !0 passes, while !01 and !0.5 are left to the
      // parse.
      return i_ == s_.size() || !(ident_part(s_[i_]) || s_[i_] == '.' || s_[i_] == '\\' ||
                                 static_cast<unsigned char>(s_[i_]) >= 0x80);
    }
    if (c == '(') {
      ++i_;
      if (!value(depth + 1)) return false;
      skip_space();
      return eat(')');
    }
    if (c == '[') {
      ++i_;
      for (;;) {
        skip_space();
        // Accepts [] and also a trailing comma, since after [1, the loop comes back here. A hole
        // such as [,1] fails in value(), which finds no value at the comma.
        if (eat(']')) return true;
        if (!value(depth + 1)) return false;
        skip_space();
        if (eat(']')) return true;
        if (!eat(',')) return false;
      }
    }
    if (c == '{') {
      ++i_;
      for (;;) {
        skip_space();
        if (failed_ || i_ >= s_.size()) return false;
        if (eat('}')) return true;
        char k = s_[i_];
        if (k == '"' || k == '\'') {
          // "__proto__" as a key sets the prototype, and twice is an error.
          std::size_t start = i_ + 1;
          bool plain;
          // A key with escapes is refused because it could spell __proto__ in another way. For
          // "ab" the reading starts at 1 and ends at 4, so two characters are compared.
          if (!string(plain) || !plain || s_.substr(start, i_ - start - 1) == "__proto__") return false;
        } else if (std::isdigit(static_cast<unsigned char>(k)) || k == '.') {
          if (!number()) return false;
        } else {
          std::string_view key = word();
          // Reserved words are allowed as keys, as in {default:1}. Computed keys give an empty
          // word; shorthand and methods fail at the colon below.
          if (key.empty() || key == "__proto__") return false;
        }
        skip_space();
        if (!eat(':')) return false;
        if (!value(depth + 1)) return false;
        skip_space();
        if (eat('}')) return true;
        if (!eat(',')) return false;
      }
    }
    // Any other word, such as undefined or a variable, makes this more than data.
    std::string_view w = word();
    return w == "true" || w == "false" || w == "null";
  }
};

}  // namespace

std::optional<ModuleLinks> data_module_links(std::string_view code) { return DataModule(code).links(); }

// Gives nothing when the parser gives up. Otherwise `refs` is in source order, and `links` is set
// just for a module whose exports could all be read; for CommonJS it stays unset.
std::optional<OutputPlaces> scan_output(std::string_view code, bool commonjs) {
  OutputPlaces places;
  // Data names no module: the parse would find nothing.
  if (auto links = data_module_links(code)) {
    if (!commonjs) places.links = std::move(*links);
    return places;
  }
  bool parsed = false;
  // The parse and the walk recurse as deep as the code nests.
  run_deep(code.size(), [&] {
    // The arena goes away with this lambda, and the tree with it. SpecFinder and module_links
    // therefore store strings and offsets, not nodes.
    Arena arena(code.size() * 2 + 4096);
    auto r = js::parse(arena, code, js::SourceType{js::Language::JavaScript, !commonjs, false});
    // `parsed` stays false, which the caller sees as an empty optional.
    if (r.panicked) return;
    parsed = true;
    SpecFinder f(places.refs, commonjs);
    for (std::uint32_t i = 0; i < r.program->list.size; ++i) js::walk(r.program->list.data[i], f);
    bool clean = std::none_of(r.diagnostics.begin(), r.diagnostics.end(),
                              [](const js::Diagnostic& d) { return d.severity == js::Severity::Error; });
    // Specifiers are kept even when the parser recovered from errors, but the links are not: a
    // statement lost in recovery could make an existing export look absent.
    if (!commonjs && clean) places.links = module_links(r.program);
  });
  if (!parsed) return std::nullopt;
  std::sort(places.refs.begin(), places.refs.end(),
            [](const SpecifierRef& a, const SpecifierRef& b) { return a.start < b.start; });
  return places;
}

// An empty list means the code was read and names no module; nothing at all means it could not be
// parsed.
std::optional<std::vector<SpecifierRef>> find_specifier_refs(std::string_view code, bool commonjs) {
  auto places = scan_output(code, commonjs);
  if (!places) return std::nullopt;
  return std::move(places->refs);
}

namespace {

// The value of export `name` of the exports object `from`.
std::string export_read(const std::string& from, const js::Node* name) {
  if (name->kind == js::Kind::Identifier) {
    if (name->text == "default") return from;
    return from + "." + std::string(name->text);
  }
  std::string v = js::string_value(name);
  if (v == "default") return from;
  return from + "[" + text::js_string_literal(v) + "]";
}

std::string local_name(const js::Node* n) {
  return n->kind == js::Kind::Identifier ? std::string(n->text) : js::string_value(n);
}

}  // namespace

// Turns each import from a CommonJS module into a default import followed by constants read from
// it. So import{a as b}from"x" becomes import __vornel_cjs_0 from"x";const b=__vornel_cjs_0.a; and
// the code between the splices is untouched. Each splice replaces the text from its start up to
// its end; equal bounds insert. `is_commonjs` is given the specifier as decoded.
std::optional<std::vector<TextSplice>> commonjs_import_splices(std::string_view code,
                                                               const std::function<bool(const std::string&)>& is_commonjs) {
  std::vector<TextSplice> out;
  bool parsed = false;
  run_deep(code.size(), [&] {
    Arena arena(code.size() * 2 + 4096);
    auto r = js::parse(arena, code, js::SourceType{js::Language::JavaScript, true, false});
    if (r.panicked) return;
    parsed = true;
    // Numbers the generated names, so that two imports rewritten in one call do not declare the
    // same one.
    int counter = 0;
    for (std::uint32_t i = 0; i < r.program->list.size; ++i) {
      const js::Node* n = r.program->list.data[i];
      if (!n || (n->flags & js::F_TYPE_ONLY) || !n->b || n->b->kind != js::Kind::String) continue;
      if (n->kind == js::Kind::Import) {
        std::vector<const js::Node*> named;
        const js::Node* namespace_form = nullptr;
        for (const js::Node* s : n->list) {
          if (s->kind == js::Kind::ImportNamespace) namespace_form = s;
          else if (s->kind == js::Kind::ImportSpecifier && !(s->flags & js::F_TYPE_ONLY)) named.push_back(s);
        }
        if (namespace_form && namespace_form->a && is_commonjs(js::string_value(n->b))) {
          // The namespace holds every property of the exports, and the exports as default.
          std::string from;
          if (n->a) {
            from = std::string(n->a->text);
            // Cuts from the end of the default name to the end of the namespace clause: import D,
            // * as ns from "x" keeps D, and ns is then built from D.
            out.push_back({n->a->end, namespace_form->end, " "});
          } else {
            from = fmt::format("__vornel_cjs_{}", counter++);
            out.push_back({namespace_form->start, namespace_form->end, " " + from + " "});
          }
          // The leading semicolon ends an import written without one. The default property is
          // assigned last, so it replaces a property of that name in the exports.
          out.push_back({n->end, n->end,
                         fmt::format(";const {}=Object.assign(Object.create(null),{},{{default:{}}});",
                                     local_name(namespace_form->a), from, from)});
          continue;
        }
        // An import of the default alone needs no edit, as it already receives the exports object.
        if (named.empty() || namespace_form || !is_commonjs(js::string_value(n->b))) continue;
        // The braces are searched for around the first and last names. A closing one beyond the
        // source string belongs to later code, so the import is then left alone.
        auto open = code.rfind('{', named.front()->start);
        auto close = code.find('}', named.back()->end);
        if (open == std::string_view::npos || close == std::string_view::npos || close > n->b->start) continue;
        std::string from;
        if (n->a) {
          from = std::string(n->a->text);
          out.push_back({n->a->end, static_cast<std::uint32_t>(close + 1), " "});  // import D,{a}from"x"
        } else {
          from = fmt::format("__vornel_cjs_{}", counter++);
          // Blanks around it: minified code writes import{a}from"x".
          out.push_back({static_cast<std::uint32_t>(open), static_cast<std::uint32_t>(close + 1), " " + from + " "});
        }
        std::string decl = ";const ";
        for (std::size_t k = 0; k < named.size(); ++k) {
          // The constant takes the local name, while the value is read under the imported one.
          const js::Node* local = named[k]->b ? named[k]->b : named[k]->a;
          decl += fmt::format("{}{}={}", k ? "," : "", local_name(local), export_read(from, named[k]->a));
        }
        out.push_back({n->end, n->end, decl + ";"});
      } else if (n->kind == js::Kind::ExportNamed && !n->a && !n->list.empty()) {
        if (!is_commonjs(js::string_value(n->b))) continue;
        std::string from = fmt::format("__vornel_cjs_{}", counter++);
        std::string decl = ";const ";
        std::string names = "export{";
        std::size_t k = 0;
        for (const js::Node* s : n->list) {
          if (s->kind != js::Kind::ExportSpecifier || (s->flags & js::F_TYPE_ONLY)) continue;
          const js::Node* exported = s->b ? s->b : s->a;
          // Exports go through generated constants because an exported name may be default or a
          // string, which cannot name a constant. So export{a as b}from"x" declares
          // __vornel_cjs_0_0 and exports it as b.
          std::string binding = fmt::format("{}_{}", from, k);
          decl += fmt::format("{}{}={}", k ? "," : "", binding, export_read(from, s->a));
          std::string as = exported->kind == js::Kind::Identifier ? std::string(exported->text)
                                                                  : text::js_string_literal(js::string_value(exported));
          names += fmt::format("{}{} as {}", k ? "," : "", binding, as);
          ++k;
        }
        // With just type-only names in the list there is nothing to read, so the statement stays
        // as it is.
        if (k == 0) continue;
        out.push_back({n->start, n->b->start, fmt::format("import {} from ", from)});
        out.push_back({n->end, n->end, decl + ";" + names + "};"});
      }
    }
  });
  if (!parsed) return std::nullopt;
  std::sort(out.begin(), out.end(), [](const TextSplice& a, const TextSplice& b) { return a.start < b.start; });
  return out;
}

// Checks the text on both sides of the specifier for new Worker(new URL("x", import.meta.url))
// without options, and returns the offset of the last ")", where an argument can be inserted. In
// that text without the space after the comma, the literal is at 19 to 22 and the result is 39.
// Comments between the tokens give no match.
std::optional<std::size_t> classic_worker_options_at(std::string_view code, const SpecifierRef& r) {
  auto skip_back = [&](std::size_t k) {
    while (k > 0 && (code[k - 1] == ' ' || code[k - 1] == '\n' || code[k - 1] == '\t')) --k;
    return k;
  };
  auto skip = [&](std::size_t k) {
    while (k < code.size() && (code[k] == ' ' || code[k] == '\n' || code[k] == '\t')) ++k;
    return k;
  };
  // Tests whether `word` ends at k. The length test comes first, so the subtraction cannot wrap
  // near the start of the code.
  auto follows = [&](std::size_t k, std::string_view word) {
    return k >= word.size() && code.substr(k - word.size(), word.size()) == word;
  };
  std::size_t k = skip_back(r.start);
  if (!follows(k, "(")) return std::nullopt;
  k = skip_back(k - 1);
  if (!follows(k, "URL")) return std::nullopt;
  k = skip_back(k - 3);
  if (!follows(k, "new")) return std::nullopt;
  k = skip_back(k - 3);
  if (!follows(k, "(")) return std::nullopt;
  k = skip_back(k - 1);
  const bool worker = follows(k, "SharedWorker") || follows(k, "Worker");
  if (!worker) return std::nullopt;
  // Text ending in SharedWorker also ends in Worker, so the longer name is tested first: it is 12
  // characters, the other 6.
  const std::size_t ctor = follows(k, "SharedWorker") ? k - 12 : k - 6;
  // Refuses a longer name such as MyWorker and a member such as lib.Worker, which need not be the
  // browser's constructor.
  if (ctor > 0 && (std::isalnum(static_cast<unsigned char>(code[ctor - 1])) || code[ctor - 1] == '_' ||
                   code[ctor - 1] == '$' || code[ctor - 1] == '.'))
    return std::nullopt;
  if (!follows(skip_back(ctor), "new")) return std::nullopt;
  std::size_t e = skip(r.end);
  if (e >= code.size() || code[e] != ',') return std::nullopt;
  e = skip(e + 1);
  if (code.substr(e, 15) != "import.meta.url") return std::nullopt;
  e = skip(e + 15);
  if (e >= code.size() || code[e] != ')') return std::nullopt;
  e = skip(e + 1);
  // A comma here means another argument may follow, so no offset is given.
  if (e >= code.size() || code[e] != ')') return std::nullopt;
  return e;
}

namespace {

// Parses `code` as a module and hands its program to `f`; false when it
// does not parse cleanly.
template <typename F>
bool with_module_program(std::string_view code, F&& f) {
  bool parsed = false;
  run_deep(code.size(), [&] {
    Arena arena(code.size() * 2 + 4096);
    auto r = js::parse(arena, code, js::SourceType{js::Language::JavaScript, true, false});
    if (r.panicked || std::any_of(r.diagnostics.begin(), r.diagnostics.end(),
                                  [](const js::Diagnostic& d) { return d.severity == js::Severity::Error; }))
      return;
    parsed = true;
    f(r.program);
  });
  return parsed;
}

}  // namespace

// Sorts the exports by where their values come from: `own` for names made here, `passed` for names
// handed on from another module, `star_from` for the sources of bare export * statements.
std::optional<ExportRoutes> export_routes(std::string_view code) {
  ExportRoutes routes;
  const bool parsed = with_module_program(code, [&](const js::Node* program) {
    // Local name -> specifier and name of the import that binds it.
    std::map<std::string, std::pair<std::string, std::string>> imported;
    // A pass of its own, because an export list may stand before the import it refers to. A
    // namespace import is not recorded, so exporting one counts as the module's own.
    for (const js::Node* n : program->list)
      if (n && n->kind == js::Kind::Import && !(n->flags & js::F_TYPE_ONLY) && n->b && n->b->kind == js::Kind::String) {
        const std::string from = js::string_value(n->b);
        if (n->a) imported[std::string(n->a->text)] = {from, "default"};
        for (const js::Node* sp : n->list)
          if (sp->kind == js::Kind::ImportSpecifier && sp->a && !(sp->flags & js::F_TYPE_ONLY))
            imported[local_name(sp->b ? sp->b : sp->a)] = {from, module_name(sp->a)};
      }
    for (const js::Node* n : program->list) {
      if (!n || (n->flags & js::F_TYPE_ONLY)) continue;
      if (n->kind == js::Kind::ExportDefault) {
        routes.own.insert("default");
      } else if (n->kind == js::Kind::ExportAll) {
        if (!n->b || n->b->kind != js::Kind::String) continue;
        if (n->a) routes.own.insert(module_name(n->a));
        else routes.star_from.push_back(js::string_value(n->b));
      } else if (n->kind == js::Kind::ExportNamed) {
        if (n->a) {
          std::vector<std::string> names;
          const js::Node* d = n->a;
          if (d->kind == js::Kind::VarDecl) {
            for (const js::Node* v : d->list) add_bound_names(v->a, names);
          } else if (d->a && d->a->kind == js::Kind::Identifier) {
            names.emplace_back(d->a->text);
          }
          routes.own.insert(names.begin(), names.end());
          continue;
        }
        const bool from_source = n->b && n->b->kind == js::Kind::String;
        for (const js::Node* sp : n->list) {
          if (sp->kind != js::Kind::ExportSpecifier || !sp->a || (sp->flags & js::F_TYPE_ONLY)) continue;
          const std::string local = module_name(sp->a);
          const std::string exported = module_name(sp->b ? sp->b : sp->a);
          if (from_source) {
            routes.passed[exported] = {js::string_value(n->b), local};
          } else if (auto it = imported.find(local); it != imported.end()) {
            // Leads straight to the source: import {a as b} from "m" with export {b as c} records
            // c as a of m, and the local name b drops out.
            routes.passed[exported] = it->second;
          } else {
            routes.own.insert(exported);
          }
        }
      }
    }
  });
  if (!parsed) return std::nullopt;
  return routes;
}

// Lists the declarations made of plain named imports, with their place in the code. For import {a
// as b, c} from "m" the pairs are a, b and c, c: the imported name, then the local one.
std::optional<std::vector<NamedImport>> named_imports(std::string_view code) {
  std::vector<NamedImport> out;
  const bool parsed = with_module_program(code, [&](const js::Node* program) {
    for (const js::Node* n : program->list) {
      // A default import, an empty list or a type-only import leaves the declaration out.
      if (!n || n->kind != js::Kind::Import || (n->flags & js::F_TYPE_ONLY) || n->a || n->c || !n->b ||
          n->b->kind != js::Kind::String || n->list.empty())
        continue;
      NamedImport decl{n->start, n->end, js::string_value(n->b), {}};
      bool plain = true;
      for (const js::Node* sp : n->list) {
        if (sp->kind != js::Kind::ImportSpecifier || !sp->a || (sp->flags & js::F_TYPE_ONLY)) {
          // One specifier of another kind drops the whole declaration, since the recorded range
          // covers all of it and the names would be incomplete.
          plain = false;
          break;
        }
        decl.names.emplace_back(module_name(sp->a), local_name(sp->b ? sp->b : sp->a));
      }
      if (plain) out.push_back(std::move(decl));
    }
  });
  if (!parsed) return std::nullopt;
  return out;
}

}  // namespace vornel::engine
