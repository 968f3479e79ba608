// The Vue template compiler: a template tree as a render function of vnodes
// made by the runtime's own helpers, names resolved against the component's
// bindings, directives lowered to the runtime's directive objects.
#include <algorithm>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "js/parser.hpp"
#include "js/toolchain.hpp"
#include "js/scoped_walk.hpp"
#include "js/walk.hpp"
#include "platform/arena.hpp"
#include "platform/text.hpp"
#include "transform/sfc.hpp"
#include "transform/vue.hpp"

namespace vornel::transform {

namespace {

// Turns a parsed template tree into the text of a JavaScript render function, built up as strings.
// One Compiler holds the state the steps share: names in scope, helpers asked for, hoisted
// resolver calls, asset imports, cache slots and the earliest markup error. TemplateCompiler walks
// the nodes and hands each expression to the Compiler, which parses it and lets ExpressionRewriter
// record edits for its free names. The strings carry place markers, which the last step takes out
// and turns into the mapping. The body is compiled before the function's head is written, because
// the walk fills the hoisted variables.
constexpr std::size_t npos = std::string_view::npos;

std::string lit(std::string_view s) { return text::js_string_literal(s); }

// ASCII letters only. A name with other letters counts as no identifier here, which costs nothing
// in prop_key: it is quoted, and a quoted key is valid as well.
bool is_ident_start(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_' || ch == '$';
}
bool is_ident_part(char ch) { return is_ident_start(ch) || (ch >= '0' && ch <= '9'); }

// An empty name gives false, so prop_key writes it as a quoted empty string. Reserved words pass
// the test, which is fine for a property key: `class: x` is legal JavaScript.
bool is_identifier(std::string_view s) {
  if (s.empty() || !is_ident_start(s[0])) return false;
  return std::all_of(s.begin(), s.end(), is_ident_part);
}

// A property key: bare when it is a plain identifier, else a string.
std::string prop_key(std::string_view name) { return is_identifier(name) ? std::string(name) : lit(name); }

// Joins on a hyphen that is followed by a lower-case ASCII letter: "page-size" gives "pageSize".
// Other hyphens stay, so "col-2" and a trailing "-" come out unchanged. 32 is the distance between
// the two cases in ASCII.
std::string camelize(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '-' && i + 1 < s.size() && s[i + 1] >= 'a' && s[i + 1] <= 'z') {
      out += static_cast<char>(s[i + 1] - 32);
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Touches the first character only, and only when it is a lower-case ASCII letter; an empty string
// stays empty. With camelize it makes the names the runtime and the setup bindings use:
// "my-button" gives "MyButton".
std::string capitalize(std::string_view s) {
  std::string out(s);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

using text::join;

bool one_of(std::string_view s, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

// Names that resolve leaves without a prefix, as they belong to the JavaScript environment and not
// to the component. The set is built at the first call; its views point to string literals, which
// last for the whole run.
bool is_js_global(std::string_view n) {
  static const std::unordered_set<std::string_view> names = {
      "Infinity", "undefined", "NaN", "isFinite", "isNaN", "parseFloat", "parseInt", "decodeURI",
      "decodeURIComponent", "encodeURI", "encodeURIComponent", "Math", "Number", "Date", "Array", "Object",
      "Boolean", "String", "RegExp", "Map", "Set", "JSON", "Intl", "BigInt", "console", "Error", "Symbol",
      "require", "arguments"};
  return names.contains(n);
}

// Compares with exact case: "clipPath" is an element, "clippath" is not and would be looked up as
// a component. component_of asks this only for tags that do not start with a capital, so
// `<Button>` can be a component beside the native `<button>`.
bool is_native_tag(std::string_view tag) {
  static const std::unordered_set<std::string_view> names = {
      // HTML
      "html", "body", "base", "head", "link", "meta", "style", "title", "address", "article", "aside", "footer",
      "header", "hgroup", "h1", "h2", "h3", "h4", "h5", "h6", "nav", "section", "div", "dd", "dl", "dt",
      "figcaption", "figure", "picture", "hr", "img", "li", "main", "ol", "p", "pre", "ul", "a", "b", "abbr",
      "bdi", "bdo", "br", "cite", "code", "data", "dfn", "em", "i", "kbd", "mark", "q", "rp", "rt", "ruby", "s",
      "samp", "small", "span", "strong", "sub", "sup", "time", "u", "var", "wbr", "area", "audio", "map",
      "track", "video", "embed", "object", "param", "source", "canvas", "script", "noscript", "del", "ins",
      "caption", "col", "colgroup", "table", "thead", "tbody", "td", "th", "tr", "button", "datalist",
      "fieldset", "form", "input", "label", "legend", "meter", "optgroup", "option", "output", "progress",
      "select", "textarea", "details", "dialog", "menu", "summary", "template", "blockquote", "iframe",
      "tfoot", "search", "center", "font",
      // SVG
      "svg", "animate", "animateMotion", "animateTransform", "circle", "clipPath", "color-profile", "defs",
      "desc", "discard", "ellipse", "feBlend", "feColorMatrix", "feComponentTransfer", "feComposite",
      "feConvolveMatrix", "feDiffuseLighting", "feDisplacementMap", "feDistantLight", "feDropShadow", "feFlood",
      "feFuncA", "feFuncB", "feFuncG", "feFuncR", "feGaussianBlur", "feImage", "feMerge", "feMergeNode",
      "feMorphology", "feOffset", "fePointLight", "feSpecularLighting", "feSpotLight", "feTile",
      "feTurbulence", "filter", "foreignObject", "g", "hatch", "hatchpath", "image", "line", "linearGradient",
      "marker", "mask", "mesh", "meshgradient", "meshpatch", "meshrow", "metadata", "mpath", "path", "pattern",
      "polygon", "polyline", "radialGradient", "rect", "set", "solidcolor", "stop", "switch", "symbol", "text",
      "textPath", "tspan", "unknown", "use", "view",
      // MathML
      "math", "maction", "annotation", "annotation-xml", "menclose", "merror", "mfenced", "mfrac", "mi",
      "mmultiscripts", "mn", "mo", "mover", "mpadded", "mphantom", "mprescripts", "mroot", "mrow", "ms",
      "mspace", "msqrt", "mstyle", "msub", "msubsup", "msup", "mtable", "mtd", "mtext", "mtr", "munder",
      "munderover", "none", "semantics"};
  return names.contains(tag);
}

// Runs of HTML white space as one space.
std::string condense(std::string_view t) {
  std::string out;
  // Starts false, so white space at the very start also leaves one space: "  a \n b" gives " a b".
  // Dropping the space at the edges is left to the callers. A non-breaking space is not in the
  // list and is kept as it is.
  bool white = false;
  for (char ch : t) {
    if (ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r' || ch == '\f') {
      if (!white) out += ' ';
      white = true;
      continue;
    }
    white = false;
    out += ch;
  }
  return out;
}

// The pointer leads into the node's own attribute list, so it holds only while that node stays
// where it is. The first attribute of the name wins. A bare attribute is found too, so callers
// that need a value must look at `bare`.
const TemplateAttribute* attr_of(const TemplateNode& el, std::string_view name) {
  for (const auto& a : el.attrs)
    if (a.name == name) return &a;
  return nullptr;
}

// A slot directive: "v-slot", "v-slot:name" or "#name".
const TemplateAttribute* slot_attr(const TemplateNode& el) {
  for (const auto& a : el.attrs)
    if (a.name == "v-slot" || a.name.starts_with("v-slot:") || a.name.starts_with('#')) return &a;
  return nullptr;
}

// White space between tags is known here as exactly one space, unmarked as raw. The sibling walks
// drop such nodes at the edges and step over them between the branches of a v-if chain.
bool is_space_text(const TemplateNode& n) { return n.is_text() && !n.raw && n.text == " "; }

// ---------------------------------------------------------------- expressions

class Compiler;

// Rewrites the free names of one expression (or statement list) for the render function.
class ExpressionRewriter : js::ScopedWalk<ExpressionRewriter> {
 public:
  ExpressionRewriter(Compiler& cx, std::string_view src, std::size_t base) : cx_(cx), src_(src), base_(base) {}

  void visit(js::Node* n);
  void bind_pattern(js::Node* p, std::vector<std::string>& names);
  std::string apply(std::string_view text) const;

 private:
  // The base class takes this class as its template argument and needs to reach the private
  // members.
  friend class js::ScopedWalk<ExpressionRewriter>;
  void reference(js::Node* id);
  void visit_pattern_values(js::Node* p);
  void hoist_block(js::NodeList& statements, std::vector<std::string>& names);
  bool bound(std::string_view name) const;

  Compiler& cx_;
  std::string_view src_;
  // Taken off the node offsets before an edit is recorded, so that edits are positions in the text
  // later given to apply. It is 0 when the rewriter runs on the very text that was parsed.
  std::size_t base_;
  // Replacements at offsets of the text as it was parsed. The walk changes no text, so one edit
  // cannot shift the place of the next; apply puts them all in at the end.
  std::vector<SpanEdit> edits_;
};

// One instance serves one template or one lone expression. TemplateCompiler reads and writes its
// members directly, and numbers are given out in the order of the walk, so a change in the order
// of calls can change cache slots and import names in the output.
class Compiler {
 public:
  explicit Compiler(const VueTemplateOptions& options) : opt_(options) {}
  std::string_view markup_;  // the template's text, which the offsets of its nodes point into

  // Asking for a helper is what gets it listed in the result: helper("createVNode") returns
  // "_createVNode" and records "createVNode". Ask only when the code returned is really going to
  // be used, or the list names a helper the function does not need.
  std::string helper(std::string_view name) {
    helpers_.insert(std::string(name));
    return "_" + std::string(name);
  }

  // Answers only whether the name is in scope, so a name that an inner v-for binds again may stand
  // in the list twice without harm.
  bool is_local(std::string_view name) const {
    return std::find(locals_.begin(), locals_.end(), name) != locals_.end();
  }

  // Without script setup, or without a list of bindings, nothing counts as bound and names fall
  // through to `_ctx`. It does not look at v-for or slot variables; code that reads a name must
  // rule those out first.
  bool setup_binds(std::string_view name) const {
    return opt_.script_setup && opt_.setup_bindings &&
           std::find(opt_.setup_bindings->begin(), opt_.setup_bindings->end(), name) != opt_.setup_bindings->end();
  }
  // Unlike setup_binds it lets a v-for or slot variable hide the constant. A v-model on such a
  // variable therefore gets the message about scope variables and not the one about constants.
  bool setup_const(std::string_view name) const {
    return opt_.script_setup && opt_.const_bindings && !is_local(name) &&
           std::find(opt_.const_bindings->begin(), opt_.const_bindings->end(), name) != opt_.const_bindings->end();
  }
  bool declares_prop(std::string_view name) const {
    return opt_.script_setup && opt_.props && std::find(opt_.props->begin(), opt_.props->end(), name) != opt_.props->end();
  }
  // What v-model cannot write: a prop the name reads, unless a setup binding of that name
  // (`const [title, modifiers] = defineModel('title')`) is what it reads, and the names a
  // destructured defineProps() binds, its aliases too.
  bool reads_prop(std::string_view name) const {
    if (opt_.script_setup && opt_.prop_locals &&
        std::find(opt_.prop_locals->begin(), opt_.prop_locals->end(), name) != opt_.prop_locals->end())
      return true;
    return declares_prop(name) && !setup_binds(name);
  }

  // How a free name of the template reads.
  std::string resolve(std::string_view name) {
    // Does not look at locals_: the rewriter has already ruled out names bound by v-for, slot
    // props or a function. With script setup, `count` bound by setup gives `$setup.count`, a
    // declared prop `title` gives `$props.title`, and a name that is neither gives `_ctx.name`.
    // Setup is asked before the props, so it wins when both know the name.
    if (is_js_global(name)) return std::string(name);
    if (setup_binds(name)) {
      // Feeds the `used` list of the result: only names read from `$setup` are recorded.
      used_.insert(std::string(name));
      return "$setup." + std::string(name);
    }
    if (declares_prop(name)) return "$props." + std::string(name);
    return "_ctx." + std::string(name);
  }

  // An expression with its names resolved.
  std::string expression(std::string_view e) { return rewrite(e, false); }
  // An attribute's value as an expression, marked with its place.
  std::string value_of(const TemplateAttribute& a) { return mark(a.value_at) + expression(a.value); }

  // Where the code that follows comes from in the template: a marker that
  // the finished render function gives up for a mapping.
  bool marks_ = true;
  // Byte 1, the offset in decimal, byte 2: mark(12) holds the digits "12" between them. Put a mark
  // in front of finished code, not into text that is still to be rewritten, because the JavaScript
  // parser would see the control bytes. Offsets count from the start of the trimmed markup.
  std::string mark(std::size_t at) const {
    return marks_ ? "\x01" + std::to_string(at) + "\x02" : std::string();
  }
  // A statement list (an inline handler's body).
  std::string statements(std::string_view e) { return rewrite(e, true); }

  // The names a pattern (v-for alias, slot props) binds.
  std::vector<std::string> pattern_names(std::string_view pattern) {
    std::vector<std::string> names;
    // As the parameters of an arrow function the text may be a list of patterns: `{ id }, index`
    // is read as `({ id }, index) => 0` and gives `id` and `index`. Text that does not parse gives
    // no names, and a read of them then resolves like a free name.
    std::string wrapped = "(" + std::string(pattern) + ") => 0";
    with_parse(wrapped, [&](js::Node* program) {
      if (program->list.size != 1 || program->list[0]->kind != js::Kind::ExprStmt) return;
      js::Node* arrow = program->list[0]->a;
      if (!arrow || arrow->kind != js::Kind::Arrow) return;
      ExpressionRewriter rw(*this, wrapped, 0);
      for (js::Node* p : arrow->list) rw.bind_pattern(p, names);
    });
    return names;
  }

  // The kind of a handler value: a name, a member path (`a.b`, `a?.b`, `a[b]`),
  // a function, or statements.
  enum class HandlerKind { Name, Member, Function, Statements };
  HandlerKind handler_kind(std::string_view e) {
    // Stays Statements when the text does not parse as one expression, such as `a++; b()`, and for
    // expressions of another kind, such as the call `save()`. handler_code then wraps the text in
    // a function of `$event`.
    HandlerKind kind = HandlerKind::Statements;
    // The line break before the closing parenthesis matters: when the handler ends in a `//`
    // comment, the comment would otherwise swallow the parenthesis.
    std::string wrapped = "(" + std::string(e) + "\n)";
    with_parse(wrapped, [&](js::Node* program) {
      if (program->list.size != 1 || program->list[0]->kind != js::Kind::ExprStmt) return;
      js::Node* x = program->list[0]->a;
      while (x && x->kind == js::Kind::Paren) x = x->a;
      if (!x) return;
      // These tests run on the expression inside the parentheses. `a?.b` is a chain around a
      // member and counts as a member path; `a?.b()` is a chain around a call and stays
      // Statements.
      if (x->kind == js::Kind::Identifier) kind = HandlerKind::Name;
      if (x->kind == js::Kind::Member || (x->kind == js::Kind::Chain && x->a && x->a->kind == js::Kind::Member))
        kind = HandlerKind::Member;
      if (x->kind == js::Kind::Arrow || x->kind == js::Kind::Function) kind = HandlerKind::Function;
    });
    return kind;
  }
  // What v-model may assign to: a name (but `undefined`) or a member, in
  // parentheses or under a type assertion or not.
  bool assignable(std::string_view e) {
    bool ok = false;
    std::string wrapped = "(" + std::string(e) + "\n)";
    with_parse(wrapped, [&](js::Node* program) {
      if (program->list.size != 1 || program->list[0]->kind != js::Kind::ExprStmt) return;
      js::Node* x = program->list[0]->a;
      using K = js::Kind;
      while (x && (x->kind == K::Paren || x->kind == K::TSAs || x->kind == K::TSSatisfies || x->kind == K::TSNonNull ||
                   x->kind == K::TSTypeAssertion))
        x = x->a;
      if (!x) return;
      if (x->kind == K::Chain && x->a) x = x->a;
      ok = (x->kind == K::Identifier && x->text != "undefined") || x->kind == K::Member;
    }, nullptr, true);  // read as TypeScript whatever the script's language, as Vue's compiler does
    return ok;
  }
  bool single_expression(std::string_view e) {
    bool single = false;
    // Parsed without added parentheses, so that statements remain statements: `a(); b()` and `if
    // (x) y()` give false, as does empty text. `save();` is one expression statement and gives
    // true, which is why handler_code has to drop a closing semicolon.
    with_parse(std::string(e), [&](js::Node* program) {
      single = program->list.size == 1 && program->list[0]->kind == js::Kind::ExprStmt;
    });
    return single;
  }

  // Used as a stack. Whoever compiles a v-for, a slot function or an inline handler adds its
  // names, compiles the body and cuts the list back to its old length. Anything that reads the
  // names must be compiled before that cut.
  std::vector<std::string> locals_;
  // Above zero while the body of an element's v-for is compiled; a `ref` met then gets `ref_for`
  // beside it.
  int for_depth_ = 0;
  int cache_slots_ = 0;  // of the render cache (`_cache`), taken by v-once and v-memo
  int scope_refs_ = 0;   // names read that v-for or slot props bind, so far
  std::vector<std::pair<std::string, std::string>> hoisted_;  // variable, initialiser
  std::set<std::string> helpers_;
  std::set<std::string> used_;
  // The position of a specifier is the number in its `_imports_` variable, and the result hands
  // the list on in this order, so entries must not be moved or removed.
  std::vector<std::string> asset_imports_;
  // The first expression that did not parse; later ones do not replace it. vue_expression takes
  // its presence as failure, while the template compile passes it on in the result.
  std::optional<VueTemplateResult::BadExpression> first_bad_;
  // The first mistake in the text that Vue's compiler stops at.
  std::optional<VueTemplateResult::SyntaxError> markup_error_;
  void markup_error(std::size_t at, std::string_view message) {
    // Keeps the earliest mistake by place in the text, not by time of the call, since
    // check_attributes goes over the whole tree before any code is made. Of two at the same place
    // the one reported first stays. Reporting stops nothing: code is still generated.
    if (!markup_error_ || at < markup_error_->at) markup_error_ = VueTemplateResult::SyntaxError{at, std::string(message)};
  }
  // Held by reference, so the options must outlive the Compiler. The lists of bindings and props
  // in them are pointers and may be null, which the lookups above test for.
  const VueTemplateOptions& opt_;

  // The variable a module-level import of an asset URL binds (one per specifier).
  std::string asset_import(std::string specifier) {
    auto it = std::find(asset_imports_.begin(), asset_imports_.end(), specifier);
    // Worked out before push_back, which may move the vector and leave `it` invalid. A known
    // specifier gives its old number; a new one gives the present size, which is the place it is
    // about to take.
    std::size_t index = static_cast<std::size_t>(it - asset_imports_.begin());
    if (it == asset_imports_.end()) asset_imports_.push_back(std::move(specifier));
    return "_imports_" + std::to_string(index);
  }

  std::string hoist(std::string_view prefix, std::string_view name, std::string_view resolver,
                    std::string_view more_args = {}) {
    std::string var = std::string(prefix);
    // Characters that cannot stand in an identifier become underscores: "my-button" gives
    // `_component_my_button`. A tag used many times finds its variable already there and adds no
    // second call. The initialisers run at the head of the render function, as the runtime's
    // resolvers need the instance that is being rendered.
    for (char ch : name) var += is_ident_part(ch) ? ch : '_';
    for (const auto& [v, init] : hoisted_)
      if (v == var) return var;
    hoisted_.emplace_back(var, helper(resolver) + "(" + lit(name) + std::string(more_args) + ")");
    return var;
  }

 private:
  // `f` on the parsed program of `text`; false when it does not parse (the
  // first error then in `error`, when given).
  template <typename F>
  bool with_parse(const std::string& text, F&& f, js::Diagnostic* error = nullptr, bool typescript = false) {
    // A depth of zero means the text is not parsed at all: the result is false and `error` stays
    // as it was.
    std::uint32_t depth = js::in_place_depth(text.size());
    if (depth == 0) return false;
    // The tree lives in this arena and goes when the function returns. `f` must copy out what it
    // wants to keep, as the callers here do by filling strings and flags; no node pointer may
    // leave it.
    Arena arena(text.size() * 4 + 1024);
    js::ParseOptions po;
    po.max_depth = depth;
    js::SourceType type{typescript || opt_.typescript ? js::Language::TypeScript : js::Language::JavaScript, true, false};
    js::ParseResult r = js::parse(arena, text, type, po);
    // A single diagnostic is enough to refuse the text, even when the parser has built a tree, so
    // `f` does not run on a tree with a reported error in it.
    if (r.panicked || r.too_deep || !r.diagnostics.empty()) {
      if (error && !r.diagnostics.empty()) *error = r.diagnostics[0];
      return false;
    }
    // Must come before `f`, whose visitors call themselves for nested nodes and so use stack in
    // step with the depth of the tree.
    if (js::nests_deeper_than(r.program, depth)) return false;
    f(r.program);
    return true;
  }

  std::string rewrite(std::string_view e, bool as_statements) {
    // The parentheses make `{ a: b }` an object and not a block, and the line break keeps a
    // closing `//` comment from hiding the parenthesis. Statements go in as they are, so their
    // offsets need no correction.
    std::string wrapped = as_statements ? std::string(e) : "(" + std::string(e) + "\n)";
    std::string out;
    js::Diagnostic error;
    bool ok = with_parse(
        wrapped,
        [&](js::Node* program) {
          ExpressionRewriter rw(*this, wrapped, 0);
          rw.visit(program);
          out = rw.apply(wrapped);
        },
        &error);
    if (!ok) {
      // Left as written: the module's own parse reports it, at the place
      // this one names.
      if (!first_bad_ && !error.message.empty()) {
        // Takes off the added opening parenthesis and then holds the place inside the expression.
        // For `a +` the parsed text is `(a +`, a line break and `)`; an error at the last
        // character, index 5, gives 4 and is cut to 3, the length of `a +`.
        std::size_t at = as_statements || error.span.start == 0 ? error.span.start : error.span.start - 1;
        first_bad_ = VueTemplateResult::BadExpression{std::string(e), error.message, std::min(at, e.size())};
      }
      return std::string(e);
    }
    // Drops three characters, the opening parenthesis in front and the line break and closing
    // parenthesis behind. `count` comes back as 13 characters, and the 10 in the middle are
    // `_ctx.count`. No edit may touch those wrappers.
    if (!as_statements) out = out.substr(1, out.size() - 3);
    return out;
  }
};

// Looks in the scopes inside the expression first, then at the names v-for, slot props and
// `$event` bind. It does not count the read, which is why reference goes through the scopes
// itself.
bool ExpressionRewriter::bound(std::string_view name) const {
  for (const auto& s : scopes_)
    if (std::find(s.begin(), s.end(), name) != s.end()) return true;
  return cx_.is_local(name);
}

// A name bound inside the expression, such as an arrow's parameter, is left alone and not counted.
// A name the template binds is left alone too but adds to scope_refs_, which tells handler_code
// that `item.run` reads a loop variable. Other names go to resolve.
void ExpressionRewriter::reference(js::Node* id) {
  std::string_view name = id->text;
  for (const auto& s : scopes_)
    if (std::find(s.begin(), s.end(), name) != s.end()) return;
  if (cx_.is_local(name)) {
    ++cx_.scope_refs_;
    return;
  }
  std::string to = cx_.resolve(name);
  // A global resolves to itself and needs no edit.
  if (to != name) edits_.push_back({id->start - base_, id->end - base_, std::move(to)});
}

void ExpressionRewriter::bind_pattern(js::Node* p, std::vector<std::string>& names) { js::pattern_names(p, names); }

// The default values and computed keys inside a pattern are expressions of the outer scope.
void ExpressionRewriter::visit_pattern_values(js::Node* p) {
  js::each_pattern_value(p, [this](js::Node* e) { visit(e); });
}

void ExpressionRewriter::hoist_block(js::NodeList& statements, std::vector<std::string>& names) {
  js::declared_names(statements, names);
}

void ExpressionRewriter::visit(js::Node* n) {
  // Optional parts of a node may be null, so callers pass children on without a test.
  if (!n) return;
  using K = js::Kind;
  switch (n->kind) {
    case K::Identifier: reference(n); return;
    case K::Member:
      visit(n->a);
      // In `a.b` the `b` names a property and must stay; in `a[b]` it is an expression whose names
      // have to be resolved. The same goes for the keys of an object below.
      if (n->has(js::F_COMPUTED)) visit(n->b);
      return;
    case K::Property:
      if (n->has(js::F_COMPUTED)) visit(n->a);
      // `{ foo }` is key and value in one word. Putting `$setup.foo` in its place would give `{
      // $setup.foo }`, which is no valid object, so the key is written out: `{ foo: $setup.foo }`.
      // A bound name stays in the short form.
      if (n->has(js::F_SHORTHAND) && n->b && n->b->kind == K::Identifier) {
        std::string_view name = n->b->text;
        if (!bound(name)) {
          std::string to = cx_.resolve(name);
          if (to != name) edits_.push_back({n->b->start - base_, n->b->end - base_, std::string(name) + ": " + to});
        }
        return;
      }
      visit(n->b);
      return;
    case K::Arrow:
    case K::Function: visit_function(n); return;
    case K::Block: visit_scoped(n->list); return;
    case K::VarDecl:
      for (js::Node* d : n->list) {
        if (scopes_.empty()) {
          // A declaration at the top of a handler's statements is its own.
          std::vector<std::string> names;
          bind_pattern(d->a, names);
          scopes_.push_back(std::move(names));
        }
        // The names being declared are no reads and get no edit; only what the pattern and the
        // initialiser read does. In `const { a = b } = c` that is `b` and `c`.
        visit_pattern_values(d->a);
        visit(d->b);
      }
      return;
    case K::CatchClause: visit_catch(n); return;
    // The label itself is not a variable, so only the statement behind it is visited.
    case K::Labeled: visit(n->b); return;
    case K::Break:
    case K::Continue:
    case K::MetaProperty:
    case K::This:
    case K::Super:
    case K::Class: return;
    case K::Call:
    case K::New:
      visit(n->a);
      for (js::Node* arg : n->list) visit(arg);
      return;
    // Only the value is visited: `x as Foo` becomes `_ctx.x as Foo`, and the type keeps its name.
    case K::TSAs:
    case K::TSSatisfies:
    case K::TSTypeAssertion:
    case K::TSNonNull:
    case K::TSInstantiation: visit(n->a); return;
    default: break;
  }
  // Rests on the order of js::Kind: kinds from TSTypeParams on are taken for types and skipped
  // whole. A kind that holds a value must come earlier in that list or have a case of its own
  // above.
  if (n->kind >= K::TSTypeParams) return;  // types name nothing of the component
  js::each_child(n, [&](js::Node*& child) { visit(child); });
}

std::string ExpressionRewriter::apply(std::string_view text) const { return apply_span_edits(text, edits_); }

// ---------------------------------------------------------------- template

// What a child compiles to: a string expression (text) or a vnode expression.
struct Child {
  // With `text` set this is an expression that yields a string, which may be joined to its
  // neighbours with `+`. Without it the code yields a vnode. as_vnode brings both to vnodes where
  // an array is needed.
  std::string code;
  bool text = false;
};

// Collects props in the order of the template. A spread closes the object before it, so `:a="x"
// v-bind="o" :b="y"` makes three segments, and mergeProps receives them in that order, with later
// values overriding earlier ones.
struct PropsBuilder {
  struct Segment {
    bool spread = false;
    std::string expr;
    std::vector<std::pair<std::string, std::vector<std::string>>> entries;  // key, values
    // Kept apart from the other entries because the static and the bound class or style of one
    // segment go together through a single normalizing helper.
    std::vector<std::string> classes, styles;
  };
  std::vector<Segment> segments;

  Segment& object() {
    // Begins a new object after a spread, which keeps the written order. The reference is good
    // only until the next segment is added, as the vector may move.
    if (segments.empty() || segments.back().spread) segments.emplace_back();
    return segments.back();
  }
  // A key met again in the same segment gathers its values: two listeners for `click` give
  // `onClick: [a, b]`, and the runtime calls both. Keys are compared as code text, so the same
  // name must be quoted the same way; prop_key and lit agree on names that need quotes.
  void add(std::string key, std::string value) {
    auto& seg = object();
    for (auto& [k, vs] : seg.entries) {
      if (k == key) {
        vs.push_back(std::move(value));
        return;
      }
    }
    seg.entries.push_back({std::move(key), {std::move(value)}});
  }
  void spread(std::string expr) {
    Segment s;
    s.spread = true;
    s.expr = std::move(expr);
    segments.push_back(std::move(s));
  }
  bool empty() const { return segments.empty(); }

  // No segments give "null" and a single object is passed as it is. Several segments go through
  // mergeProps, which also joins classes, styles and listeners across them.
  std::string build(Compiler& cx) const {
    std::vector<std::string> parts;
    for (const auto& seg : segments) {
      if (seg.spread) {
        parts.push_back(seg.expr);
        continue;
      }
      std::vector<std::string> entries;
      if (!seg.classes.empty()) {
        entries.push_back("class: " + cx.helper("normalizeClass") + "(" +
                          (seg.classes.size() == 1 ? seg.classes[0] : "[" + join(seg.classes, ", ") + "]") + ")");
      }
      if (!seg.styles.empty()) {
        entries.push_back("style: " + cx.helper("normalizeStyle") + "(" +
                          (seg.styles.size() == 1 ? seg.styles[0] : "[" + join(seg.styles, ", ") + "]") + ")");
      }
      for (const auto& [k, vs] : seg.entries)
        entries.push_back(k + ": " + (vs.size() == 1 ? vs[0] : "[" + join(vs, ", ") + "]"));
      parts.push_back("{ " + join(entries, ", ") + " }");
    }
    if (parts.empty()) return "null";
    if (parts.size() == 1 && !segments[0].spread) return parts[0];
    // A lone `v-bind="o"` may be a reactive object: guardReactiveProps copies it when it is, and
    // normalizeProps then brings its class and style to the form a vnode expects.
    if (parts.size() == 1) return cx.helper("normalizeProps") + "(" + cx.helper("guardReactiveProps") + "(" + parts[0] + "))";
    return cx.helper("mergeProps") + "(" + join(parts, ", ") + ")";
  }
};

// "name.mod1.mod2" with an argument in brackets kept whole.
std::pair<std::string, std::vector<std::string>> split_modifiers(std::string_view s) {
  // `click.stop.prevent` gives "click" with "stop" and "prevent". The search for the first dot
  // starts after the closing bracket, so `[a.b].camel` gives "[a.b]" with "camel". A leading dot,
  // as `v-model.trim` leaves it, gives an empty name with "trim". Empty pieces are dropped.
  std::size_t end = 0;
  if (s.starts_with('[')) {
    auto close = s.find(']');
    end = close == npos ? s.size() : close + 1;
  }
  auto dot = s.find('.', end);
  std::string name(s.substr(0, dot));
  std::vector<std::string> mods;
  while (dot != npos) {
    auto next = s.find('.', dot + 1);
    std::string m(s.substr(dot + 1, (next == npos ? s.size() : next) - dot - 1));
    if (!m.empty()) mods.push_back(std::move(m));
    dot = next;
  }
  return {name, mods};
}

std::string modifiers_object(const std::vector<std::string>& mods) {
  std::vector<std::string> entries;
  for (const auto& m : mods) entries.push_back(prop_key(m) + ": true");
  return "{ " + join(entries, ", ") + " }";
}

std::string string_array(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  for (const auto& i : items) quoted.push_back(lit(i));
  return "[" + join(quoted, ",") + "]";
}

// The methods return code text and keep no state of their own; what they share is in the Compiler.
// The walk goes from compile_children to compile_node, on to compile_for or compile_element, and
// from there back to compile_children for what is inside.
class TemplateCompiler {
 public:
  explicit TemplateCompiler(Compiler& cx) : cx_(cx) {}

  std::string root(const std::vector<TemplateNode>& nodes) {
    // A render function returns one vnode, so several roots need a Fragment around them. A single
    // root stands alone, and a template with nothing in it returns `null`.
    auto children = compile_children(nodes);
    if (children.empty()) return "null";
    if (children.size() == 1) return as_vnode(children[0]);
    return fragment("null", children);
  }

 private:
  Compiler& cx_;

  // A plain string may be the whole of an element's children, but in an array beside other vnodes
  // it has to be a text vnode.
  std::string as_vnode(const Child& c) { return c.text ? cx_.helper("createTextVNode") + "(" + c.code + ")" : c.code; }

  std::string vnode_array(const std::vector<Child>& children) {
    std::vector<std::string> parts;
    for (const auto& c : children) parts.push_back(as_vnode(c));
    return "[" + join(parts, ", ") + "]";
  }

  std::string fragment(std::string_view props, const std::vector<Child>& children) {
    return cx_.helper("createVNode") + "(" + cx_.helper("Fragment") + ", " + std::string(props) + ", " +
           vnode_array(children) + ")";
  }

  // An element's children: one string when they are all text, else an array of vnodes.
  std::string element_children(const std::vector<Child>& children) {
    // The empty string means no children at all, and callers then leave the argument out. Children
    // that are an empty text give the code `""` instead, which is not empty.
    if (children.empty()) return "";
    bool all_text = std::all_of(children.begin(), children.end(), [](const Child& c) { return c.text; });
    if (all_text) {
      std::vector<std::string> parts;
      for (const auto& c : children) parts.push_back(c.code);
      return join(parts, " + ");
    }
    return vnode_array(children);
  }

  // A text's code. White space that parts an interpolation from the start or
  // the end of its parent is a text of its own there, and Vue drops it.
  std::string text_code(const TemplateNode& node, bool first, bool last, bool interpolate = true) {
    // Without interpolation the scan below runs over nothing, so braces count as plain text and
    // the white space at the edges is kept.
    const std::string_view t = interpolate ? std::string_view(node.text) : std::string_view();
    std::size_t last_close = npos;
    for (std::size_t at = 0, open; (open = t.find("{{", at)) != npos;) {
      auto close = t.find("}}", open + 2);
      if (close == npos) break;
      last_close = close;
      at = close + 2;
    }
    // Whether the text starts or ends with a complete interpolation. In `<p> {{ a }} </p>` both
    // hold, and the text is first and last in its parent, so both spaces go. In `<p> hi {{ a }}
    // </p>` the space before "hi" stays here.
    const bool opens = t.starts_with("{{") && last_close != npos;
    const bool closes = last_close != npos && last_close + 2 == t.size();
    // Also the correction for places: the space added in front is not part of node.text. With it,
    // the `a` of `{{ a }}` is at index 4 of `full` but 3 characters after node.offset, so 1 is
    // taken off.
    const std::size_t lead = node.space_before && !(first && opens) ? 1 : 0;
    std::string full = (lead ? " " : "") + node.text + (node.space_after && !(last && closes) ? " " : "");
    std::vector<std::string> parts;
    std::string pending;
    auto flush = [&] {
      // White space is condensed before the character references are decoded, so a space written
      // as a reference, such as `&#32;`, is not folded into its neighbours. Raw text keeps its
      // white space.
      if (!pending.empty()) parts.push_back(lit(decode_html_entities(node.raw ? pending : condense(pending))));
      pending.clear();
    };
    std::size_t pos = 0;
    while (pos < full.size()) {
      auto open = interpolate ? full.find("{{", pos) : npos;
      auto close = open == npos ? npos : full.find("}}", open + 2);
      // A `{{` that is never closed is reported, and the rest of the text, braces included, is
      // taken as literal text, which also ends the loop.
      if (open == npos || close == npos) {
        if (open != npos) cx_.markup_error(node.offset + open - std::min(open, lead), "Interpolation end sign was not found");
        pending += full.substr(pos);
        break;
      }
      pending += full.substr(pos, open - pos);
      flush();
      std::string_view inner = text::trim_white_space(std::string_view(full).substr(open + 2, close - open - 2));
      // The trimmed view still points into `full`, so the distance between the two gives the place
      // of the expression. `full` must not change while this is in use.
      const std::size_t inner_at = static_cast<std::size_t>(inner.data() - full.data());
      // Character references are read before the expression is, as in an attribute's value.
      const std::string decoded = inner.find('&') == npos ? std::string() : decode_html_entities(inner);
      parts.push_back(cx_.mark(node.offset + inner_at - std::min(inner_at, lead)) + cx_.helper("toDisplayString") + "(" +
                      cx_.expression(decoded.empty() ? inner : std::string_view(decoded)) + ")");
      pos = close + 2;
    }
    flush();
    // Callers join this with `+` or pass it as an argument, so an empty text still has to be an
    // expression.
    if (parts.empty()) return lit("");
    return join(parts, " + ");
  }

  // Siblings with white space settled and v-if / v-else-if / v-else chains joined.
  std::vector<Child> compile_children(const std::vector<TemplateNode>& nodes) {
    // Pointers, so that white space at the edges can be dropped without copying subtrees. Edges
    // are settled first, because text_code needs to know which text is first or last among the
    // siblings that remain.
    std::vector<const TemplateNode*> list;
    for (const auto& n : nodes) list.push_back(&n);
    while (!list.empty() && is_space_text(*list.front())) list.erase(list.begin());
    while (!list.empty() && is_space_text(*list.back())) list.pop_back();
    std::vector<Child> out;
    int next_key = 0;  // of the v-if branches
    for (std::size_t i = 0; i < list.size(); ++i) {
      const TemplateNode& n = *list[i];
      if (n.is_text()) {
        out.push_back({cx_.mark(n.offset) + text_code(n, i == 0, i + 1 == list.size()), true});
        continue;
      }
      // Comes before the directive tests: on an element with v-pre even a `v-if` is a plain
      // attribute.
      if (attr_of(n, "v-pre")) {
        out.push_back({cx_.mark(n.offset) + compile_pre(n, true), false});
        continue;
      }
      // The branches of a chain are taken by the loop below, which moves `i` past them. One that
      // is met here therefore has no v-if in front of it.
      if (attr_of(n, "v-else") || attr_of(n, "v-else-if")) {
        // A branch without its v-if: Vue's compiler stops at it.
        cx_.markup_error(n.offset, "v-else/v-else-if has no adjacent v-if or v-else-if");
        continue;
      }
      const TemplateAttribute* cond = attr_of(n, "v-if");
      if (!cond) {
        out.push_back({compile_node(n, {}), false});
        continue;
      }
      // The chain: each branch gets its own key, so switching branches never patches one into another.
      std::vector<std::pair<std::string, const TemplateNode*>> branches{{cx_.value_of(*cond), &n}};
      const TemplateNode* otherwise = nullptr;
      std::size_t j = i + 1;
      // `j` looks ahead while `i` moves only onto a branch that is taken. White space after the
      // last branch is thus not lost; the outer loop reads it again. Any other text ends the
      // chain.
      while (j < list.size()) {
        const TemplateNode& next = *list[j];
        if (is_space_text(next)) {
          ++j;
          continue;
        }
        if (next.is_text()) break;
        if (const auto* elif = attr_of(next, "v-else-if")) {
          branches.push_back({cx_.value_of(*elif), &next});
          i = j++;
          continue;
        }
        if (attr_of(next, "v-else")) {
          otherwise = &next;
          i = j;
        }
        break;
      }
      // Keys count on from the chains before it among the siblings: no two
      // siblings share one.
      std::string code;
      // With `a` on the first branch and a v-else after it this gives `((_ctx.a) ? first :
      // second)` with keys 0 and 1. A chain without v-else ends in a comment vnode, which holds
      // the place on the page while no branch is shown.
      for (const auto& [test, branch] : branches)
        code += "(" + test + ") ? " + compile_node(*branch, {.key = next_key++}) + " : ";
      code += otherwise ? compile_node(*otherwise, {.key = next_key++}) : cx_.helper("createCommentVNode") + "(\"v-if\", true)";
      out.push_back({"(" + code + ")", false});
    }
    return out;
  }

  // An element under v-pre, and all inside it, as written: its attributes
  // (directives included) are plain attributes, its texts show their braces,
  // and every tag is an element.
  std::string compile_pre(const TemplateNode& el, bool top) {
    std::vector<std::string> props;
    for (const auto& a : el.attrs) {
      // Only the v-pre that opened the region is dropped. One on an element further in is written
      // out like any other attribute there.
      if (top && a.name == "v-pre") continue;
      props.push_back(lit(a.name) + ": " + lit(a.bare ? std::string() : a.value));
    }
    std::vector<const TemplateNode*> list;
    for (const auto& n : el.children) list.push_back(&n);
    while (!list.empty() && is_space_text(*list.front())) list.erase(list.begin());
    while (!list.empty() && is_space_text(*list.back())) list.pop_back();
    std::vector<Child> kids;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const TemplateNode& n = *list[i];
      if (n.is_text()) kids.push_back({text_code(n, i == 0, i + 1 == list.size(), false), true});
      else kids.push_back({compile_pre(n, false), false});
    }
    std::string children = element_children(kids);
    return cx_.helper("createVNode") + "(" + lit(el.tag) + ", " + (props.empty() ? "null" : "{ " + join(props, ", ") + " }") +
           (children.empty() ? "" : ", " + children) + ")";
  }

  struct NodeContext {
    int key = -1;          // the key a conditional branch gets when it has none of its own
    bool for_done = false; // v-for already applied
  };

  std::string compile_node(const TemplateNode& el, NodeContext nc) {
    // v-for goes round the element first, and compile_for comes back with for_done set. A v-if on
    // the same element was dealt with by compile_children, so its condition stands outside the
    // loop and cannot read the loop's names.
    if (!nc.for_done) {
      if (const auto* f = attr_of(el, "v-for")) {
        std::string list = cx_.mark(el.offset) + compile_for(el, *f, nc);
        // v-once keeps the list as a whole. With v-memo as well, compile_for already handles the
        // single items, so v-once is left out.
        return attr_of(el, "v-once") && !attr_of(el, "v-memo") ? once(std::move(list)) : list;
      }
    }
    std::string code = cx_.mark(el.offset) + compile_element(el, nc);
    if (nc.for_done) return code;  // v-once and v-memo of a v-for element go round the list or its items
    // The vnode is passed as a function, so the runtime can skip building it when the values are
    // those of the last render. Each use takes a slot number of its own, as two uses of one slot
    // would hand each other's vnodes back.
    if (const auto* memo = attr_of(el, "v-memo"); memo && !memo->bare)
      return cx_.helper("withMemo") + "(" + cx_.value_of(*memo) + ", () => " + code + ", _cache, " +
             std::to_string(cx_.cache_slots_++) + ")";
    if (attr_of(el, "v-once")) return once(std::move(code));
    return code;
  }

  // A vnode made on the first render and kept: later renders hand back the same one.
  std::string once(std::string code) {
    // Gives `(_cache[0] || (_cache[0] = vnode))` for the first slot. The code inside was compiled
    // before the number is taken, so what is nested has the lower numbers.
    const std::string slot = "_cache[" + std::to_string(cx_.cache_slots_++) + "]";
    return "(" + slot + " || (" + slot + " = " + code + "))";
  }

  // "item in list", "(item, index) of list", "(value, key, index) in object", "n in 10".
  std::string compile_for(const TemplateNode& el, const TemplateAttribute& attr, NodeContext nc) {
    const std::string_view expr = attr.value;
    std::size_t at = npos, len = 0;
    int depth = 0;
    // Looks for the first "in" or "of" that stands outside brackets with white space on both
    // sides. In `(v, k) in items` that is the space at index 6; the alias is what comes before it,
    // and the list starts at 6 + 4 = 10. An `in` inside a default value such as `{ a = (x in y) }`
    // is passed over.
    for (std::size_t i = 0; i + 3 < expr.size(); ++i) {
      char ch = expr[i];
      if (ch == '(' || ch == '[' || ch == '{') ++depth;
      if (ch == ')' || ch == ']' || ch == '}') --depth;
      bool white = ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
      if (depth == 0 && white && (expr.substr(i + 1, 2) == "in" || expr.substr(i + 1, 2) == "of") &&
          i + 3 < expr.size() && (expr[i + 3] == ' ' || expr[i + 3] == '\t' || expr[i + 3] == '\n')) {
        at = i;
        len = 4;
        break;
      }
    }
    std::string alias(at == npos ? std::string_view() : text::trim_white_space(expr.substr(0, at)));
    std::string_view source_text = at == npos ? std::string_view() : text::trim_white_space(expr.substr(at + len));
    if (alias.empty() || source_text.empty()) {
      // No "alias in list": Vue's compiler stops at it (the element was drawn once).
      cx_.markup_error(text::trim_white_space(expr).empty() ? attr.name_at : attr.value_at, "v-for has invalid expression");
      // for_done keeps the element from being taken as a v-for again; without it a caller could
      // come back here for the same attribute.
      return compile_element(el, {.key = nc.key, .for_done = true});
    }
    // Compiled before the alias names come into scope, so in `item in item.children` the second
    // `item` is the outer one.
    std::string source = cx_.mark(attr.value_at + static_cast<std::size_t>(source_text.data() - expr.data())) +
                         cx_.expression(source_text);
    // The parentheses come off because the generated function writes its own and v-memo has to add
    // parameters at the end: `(item, i)` becomes `item, i`.
    if (alias.starts_with('(') && alias.ends_with(')')) alias = alias.substr(1, alias.size() - 2);
    auto names = cx_.pattern_names(alias);
    std::size_t before = cx_.locals_.size();
    for (auto& n : names) cx_.locals_.push_back(std::move(n));
    ++cx_.for_depth_;
    // The branch key of a v-if chain is not passed to the item, or the items would all share it.
    // It goes on the Fragment around the list instead.
    std::string item = cx_.mark(el.offset) + compile_element(el, {.key = -1, .for_done = true});
    const TemplateAttribute* memo = attr_of(el, "v-memo");
    std::string deps = memo && !memo->bare ? cx_.value_of(*memo) : "";
    // A kept item is the one made for the same key: the list hands each item
    // the vnode made at its index last time, which after a reorder is another's.
    std::string key;
    // Like `deps` this reads the loop's names, so it must be compiled before locals_ is cut back.
    // It is needed only when items are memoized. A bound key is preferred to a static one.
    if (!deps.empty()) {
      if (const auto* k = attr_of(el, ":key"); k && !k->bare) key = cx_.expression(k->value);
      else if (const auto* k2 = attr_of(el, "v-bind:key"); k2 && !k2->bare) key = cx_.expression(k2->value);
      else if (const auto* k3 = attr_of(el, "key")) key = lit(k3->bare ? std::string() : k3->value);
    }
    --cx_.for_depth_;
    cx_.locals_.resize(before);
    std::string props = nc.key >= 0 ? "{ key: " + std::to_string(nc.key) + " }" : "null";
    if (!deps.empty()) {
      // v-memo on the items: an item whose values are the same as last time is the vnode made then.
      int params = 1, depth = 0;
      for (char ch : alias) {
        if (ch == '(' || ch == '[' || ch == '{') ++depth;
        else if (ch == ')' || ch == ']' || ch == '}') --depth;
        else if (ch == ',' && depth == 0) ++params;
      }
      std::string padded = alias;
      for (int p = params; p < 3; ++p) padded += ", __p" + std::to_string(p);
      const std::string slot = std::to_string(cx_.cache_slots_++);
      // The generated callback returns the kept vnode when its key and memo values match.
      // Otherwise it builds the item and stores the values on it as `memo`, which is what
      // isMemoSame compares with on the next render.
      return cx_.helper("createVNode") + "(" + cx_.helper("Fragment") + ", " + props + ", " + cx_.helper("renderList") +
             "(" + source + ", (" + padded + ", _cached) => {\n  const _memo = (" + deps + ");\n  if (_cached && " +
             (key.empty() ? std::string() : "_cached.key === " + key + " && ") + cx_.helper("isMemoSame") + "(_cached, _memo)) return _cached;\n  const _item = " + item +
             ";\n  _item.memo = _memo;\n  return _item;\n}, _cache, " + slot + "))";
    }
    return cx_.helper("createVNode") + "(" + cx_.helper("Fragment") + ", " + props + ", " + cx_.helper("renderList") +
           "(" + source + ", (" + alias + ") => {\n  return " + item + "\n}))";
  }

  // The component a tag names, or nothing for an element.
  std::optional<std::string> component_of(const TemplateNode& el) {
    std::string_view tag = el.tag;
    struct Builtin {
      std::string_view a, b, helper;
    };
    static constexpr Builtin builtins[] = {{"Teleport", "teleport", "Teleport"},
                                           {"KeepAlive", "keep-alive", "KeepAlive"},
                                           {"Transition", "transition", "Transition"},
                                           {"TransitionGroup", "transition-group", "TransitionGroup"},
                                           {"Suspense", "suspense", "Suspense"}};
    // The runtime's own components are matched in these two spellings and come before any lookup,
    // so a setup binding of the same name is not considered.
    for (const auto& b : builtins)
      if (tag == b.a || tag == b.b) return cx_.helper(b.helper);
    bool upper = !tag.empty() && tag[0] >= 'A' && tag[0] <= 'Z';
    if (!upper && is_native_tag(tag)) return std::nullopt;
    if (cx_.opt_.script_setup) {
      // Only the part before the first dot is a variable: `Form.Input` looks for `Form` and gives
      // `$setup.Form.Input`. The tag `my-button` is tried as `my-button`, `myButton` and
      // `MyButton`, and the first that setup binds is used.
      std::string head(tag.substr(0, tag.find('.')));
      std::string rest(tag.substr(head.size()));
      for (const std::string& cand : {head, camelize(head), capitalize(camelize(head))})
        if (cx_.setup_binds(cand)) return cx_.resolve(cand) + rest;
    }
    // A component names itself by its file's name (a tree of itself).
    const bool self = !cx_.opt_.self_name.empty() && capitalize(camelize(tag)) == capitalize(camelize(cx_.opt_.self_name));
    return cx_.hoist("_component_", tag, "resolveComponent", self ? ", true" : "");
  }

  std::string handler_value(const TemplateAttribute& a, bool component = false) {
    return cx_.mark(a.value_at) + handler_code(a, component);
  }
  std::string handler_code(const TemplateAttribute& a, bool component) {
    // `@submit.prevent` without a value still has work to do, so the modifiers get a function to
    // wrap that does nothing.
    if (a.bare || text::trim_white_space(a.value).empty()) return "() => {}";
    std::string_view v = text::trim_white_space(a.value);
    auto kind = cx_.handler_kind(v);
    if (kind == Compiler::HandlerKind::Member && !component) {
      // An element's `obj.method` is called on obj, as Vue's compiler does,
      // unless it reads a v-for or slot variable.
      const int before = cx_.scope_refs_;
      std::string code = cx_.expression(v);
      if (cx_.scope_refs_ == before) return "(...args) => (" + code + " && " + code + "(...args))";
      return code;
    }
    if (kind != Compiler::HandlerKind::Statements) return cx_.expression(v);
    // In scope only while the handler's own text is rewritten; otherwise `$event` would turn into
    // `_ctx.$event`.
    cx_.locals_.push_back("$event");
    std::string body = cx_.statements(v);
    cx_.locals_.pop_back();
    // `save(id)` becomes `$event => (_ctx.save(_ctx.id))`, which returns the result of the call. A
    // closing semicolon must go, as it cannot stand inside parentheses. Several statements go into
    // a function body in braces.
    if (cx_.single_expression(v)) {
      std::string_view b = text::trim_white_space(body);
      if (b.ends_with(';')) b.remove_suffix(1);
      return "$event => (" + std::string(b) + ")";
    }
    return "$event => {" + body + "}";
  }

  // Filled by build_props in the order of the attributes and put round the finished vnode by
  // with_directives.
  struct Directives {
    std::vector<std::string> list;  // "[dir, value, arg, modifiers]"
  };

  void add_event(PropsBuilder& props, std::string_view directive_arg, const TemplateAttribute& a, bool component) {
    auto [event, mods] = split_modifiers(directive_arg);
    bool dynamic = event.starts_with('[') && event.ends_with(']');
    // Modifiers fall into three groups. Options become part of the prop's name, system and mouse
    // modifiers go to withModifiers, and what is left is taken as key names for withKeys. `left`
    // and `right` are arrow keys on a keyboard event and mouse buttons on others.
    std::vector<std::string> nonkey, keys, options;
    const bool keyboard = one_of(event, {"keyup", "keydown", "keypress"});
    for (const auto& m : mods) {
      if (one_of(m, {"passive", "once", "capture"})) options.push_back(m);
      else if (one_of(m, {"stop", "prevent", "self", "ctrl", "shift", "alt", "meta", "exact", "middle"})) nonkey.push_back(m);
      else if (one_of(m, {"left", "right"})) (keyboard ? keys : nonkey).push_back(m);
      else keys.push_back(m);
    }
    // Browsers do not report these buttons as `click`, so the listener goes to the event they do
    // send: `@click.right` listens to `contextmenu`. The modifier stays in the list, so the button
    // is still checked.
    if (!dynamic && event == "click") {
      if (std::find(nonkey.begin(), nonkey.end(), "right") != nonkey.end()) event = "contextmenu";
      else if (std::find(nonkey.begin(), nonkey.end(), "middle") != nonkey.end()) event = "mouseup";
    }
    std::string handler = handler_value(a, component);
    if (!nonkey.empty()) handler = cx_.helper("withModifiers") + "(" + handler + ", " + string_array(nonkey) + ")";
    // withKeys goes outside withModifiers, so the key is tested first: `@keyup.enter.prevent`
    // prevents the default for Enter only. On a static event that is not a keyboard event the key
    // names have no effect.
    if (!keys.empty() && (dynamic || keyboard)) handler = cx_.helper("withKeys") + "(" + handler + ", " + string_array(keys) + ")";
    std::string suffix;
    for (const auto& o : options) suffix += capitalize(o);
    if (dynamic) {
      // `@[name].once` gives `[_toHandlerKey(_ctx.name) + "Once"]`: the event is known only at run
      // time, so the runtime builds the prop's name.
      std::string key = cx_.helper("toHandlerKey") + "(" + cx_.expression(event.substr(1, event.size() - 2)) + ")";
      if (!suffix.empty()) key += " + " + lit(suffix);
      props.add("[" + key + "]", handler);
      return;
    }
    // `@vue:mounted` is the vnode's own hook, as `@vnode-mounted` is (onVnodeMounted).
    if (event.starts_with("vue:")) event = "vnode-" + event.substr(4);
    // For an element the runtime turns `onFooBar` into the event `foo-bar`. An event with capitals
    // is therefore written `on:fooBar`, which it listens to as spelled. Components compare prop
    // names and need no such form.
    bool has_upper = std::any_of(event.begin(), event.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; });
    std::string key = !component && has_upper && !event.starts_with("vnode") ? "on:" + event
                                                                              : "on" + capitalize(camelize(event));
    props.add(prop_key(key + suffix), handler);
  }

  void add_bind(PropsBuilder& props, std::string_view directive_arg, const TemplateAttribute& a, bool prop_prefix) {
    auto [arg, mods] = split_modifiers(directive_arg);
    bool has = [&](std::string_view m) { return std::find(mods.begin(), mods.end(), m) != mods.end(); }("camel");
    bool as_prop = prop_prefix || std::find(mods.begin(), mods.end(), "prop") != mods.end();
    bool as_attr = std::find(mods.begin(), mods.end(), "attr") != mods.end();
    // A binding without a value reads the variable of its own name: `:page-size` alone is
    // `:page-size="pageSize"`.
    std::string value = a.bare ? cx_.expression(camelize(arg)) : cx_.value_of(a);
    if (arg.starts_with('[') && arg.ends_with(']')) {
      std::string key = cx_.expression(arg.substr(1, arg.size() - 2));
      if (has) key = cx_.helper("camelize") + "(" + key + ")";
      // The name is known only at run time; when it is null or undefined the key becomes the empty
      // string and not the word "null".
      props.add("[" + key + " || \"\"]", value);
      return;
    }
    std::string key = has ? camelize(arg) : arg;
    // The runtime reads the first character of the name: "." sets a DOM property and "^" sets an
    // attribute. Without either it decides for itself.
    if (as_prop) key = "." + key;
    else if (as_attr) key = "^" + key;
    if (key == "class") props.object().classes.push_back(value);
    else if (key == "style") props.object().styles.push_back(value);
    else props.add(prop_key(key), value);
    // Tells the runtime that the ref stands in a loop, so the elements are gathered in an array
    // and do not overwrite each other. A static `ref` in build_props gets the same.
    if (key == "ref" && cx_.for_depth_ > 0) props.add("ref_for", "true");
  }

  // What Vue's compiler refuses of a v-model on a plain element: the form
  // directive would bind nothing, or fight another binding of the value.
  void check_element_model(const TemplateNode& el, std::string_view arg, const TemplateAttribute& a) {
    // "v-model:" has 8 characters, so the place is that of the argument.
    if (!arg.empty()) cx_.markup_error(a.name_at + 8, "v-model argument is not supported on plain elements");
    // Vue looks at the element's first v-bind only.
    auto value_bound = [&] {
      for (const auto& b : el.attrs) {
        std::string_view n = b.name;
        const bool bind = n.starts_with(':') || n == "v-bind" || n.starts_with("v-bind:") || n.starts_with("v-bind.");
        if (!bind) continue;
        std::string_view target = n.starts_with("v-bind") ? n.substr(6) : n.substr(1);
        if (n.starts_with("v-bind:")) target.remove_prefix(1);
        else if (n.starts_with("v-bind")) return;  // the object form: no name
        target = target.substr(0, target.find('.'));
        if (target == "value") cx_.markup_error(b.name_at, "Unnecessary value binding used alongside v-model");
        return;
      }
    };
    if (el.tag == "input") {
      const TemplateAttribute* type = nullptr;
      bool dynamic_type = false, spread = false;
      for (const auto& b : el.attrs) {
        // The first of a static and a bound `type` decides. With a bound one the kind of input is
        // unknown until run time, so nothing more is checked.
        if (!type && !dynamic_type && b.name == "type" && !b.bare && !b.value.empty()) type = &b;
        if (!type && (b.name == ":type" || b.name == "v-bind:type")) dynamic_type = true;
        if (b.name == "v-bind" || b.name.starts_with(":[") || b.name.starts_with("v-bind:[")) spread = true;
      }
      if (dynamic_type) return;
      if (type) {
        // Radio buttons and checkboxes need a value of their own beside v-model, so a bound
        // `value` is allowed there. On other inputs both would set the same thing.
        if (type->value == "file")
          cx_.markup_error(a.name_at, "v-model cannot be used on file inputs since they are read-only");
        else if (type->value != "radio" && type->value != "checkbox")
          value_bound();
        return;
      }
      // Without a written `type`, an object binding or a computed name may still set one, so a
      // bound `value` is not refused then.
      if (!spread) value_bound();
    } else if (el.tag == "textarea") {
      value_bound();
    } else if (el.tag != "select") {
      cx_.markup_error(a.name_at, "v-model can only be used on <input>, <textarea> and <select> elements");
    }
  }

  // v-model: the value, its update listener, and the runtime directive on form elements.
  void add_model(PropsBuilder& props, Directives& dirs, const TemplateNode& el, std::string_view directive_arg,
                 const TemplateAttribute& a, bool component) {
    auto [arg, mods] = split_modifiers(directive_arg);
    // What Vue's compiler refuses to bind: the page would not update what is written.
    const std::string_view written = a.bare ? std::string_view() : text::trim_white_space(a.value);
    // One message at most comes from this chain. It goes from the special cases to the general: a
    // prop or a constant is a valid target by its form and would pass the assignable test, so the
    // checks by name come first.
    if (a.bare) cx_.markup_error(a.name_at, "v-model is missing expression");
    else if (cx_.reads_prop(written))
      cx_.markup_error(a.value_at, "v-model cannot be used on a prop, because local prop bindings are not writable");
    else if (cx_.setup_const(written))
      cx_.markup_error(a.value_at, "v-model cannot be used on a const binding because it is not writable");
    else if (written.empty() || !cx_.assignable(written))
      cx_.markup_error(a.value_at, "v-model value must be a valid JavaScript member expression");
    else if (cx_.is_local(written))
      cx_.markup_error(a.value_at, "v-model cannot be used on v-for or v-slot scope variables because they are not writable");
    else if (!component)
      check_element_model(el, arg, a);
    std::string target = cx_.mark(a.value_at) + cx_.expression(text::trim_white_space(a.value));
    // The target is used both to read and to write: `name` gives `$event => ((_ctx.name) =
    // $event)`. This is why the expression has to be one that can be assigned to.
    std::string update = "$event => ((" + target + ") = $event)";
    if (component) {
      // `v-model:page-size.trim` gives the props `pageSize`, `onUpdate:pageSize` and
      // `pageSizeModifiers`. Without an argument they are `modelValue`, `onUpdate:modelValue` and
      // `modelModifiers`, the last without "Value".
      std::string prop = arg.empty() ? "modelValue" : camelize(arg);
      props.add(prop_key(prop), target);
      props.add(lit("onUpdate:" + prop), update);
      if (!mods.empty()) props.add(prop_key((arg.empty() ? "model" : prop) + "Modifiers"), modifiers_object(mods));
      return;
    }
    // On an element only the listener is a prop. The value goes to the directive, which writes it
    // into the control and calls this listener when the user changes it.
    props.add(lit("onUpdate:modelValue"), update);
    std::string dir = "vModelText";
    if (el.tag == "select") {
      dir = "vModelSelect";
    } else if (el.tag == "input") {
      const auto* type = attr_of(el, "type");
      if (attr_of(el, ":type") || attr_of(el, "v-bind:type")) dir = "vModelDynamic";
      else if (type && type->value == "checkbox") dir = "vModelCheckbox";
      else if (type && type->value == "radio") dir = "vModelRadio";
    }
    std::string entry = "[" + cx_.helper(dir) + ", " + target;
    // Entries are read by position: directive, value, argument, modifiers. `void 0` fills the
    // place of the argument.
    if (!mods.empty()) entry += ", void 0, " + modifiers_object(mods);
    dirs.list.push_back(entry + "]");
  }

  // A relative URL of an element that loads a file (img src, video poster,
  // use href, ...) is an import of that file, as the asset's URL: the
  // expression, or nothing when the value stays as written. "~" before a
  // package path is dropped; a "#fragment" is kept after the URL.
  std::string asset_url_value(std::string_view tag, std::string_view attr, std::string_view value) {
    // An empty result means that the attribute is no asset and is to be written as a plain string.
    // build_props relies on this, so no branch may return empty code for an import.
    if ((tag == "img" || tag == "source") && attr == "srcset") return srcset_value(value);
    bool loads = (attr == "src" && one_of(tag, {"img", "video", "source"})) ||
                 (attr == "poster" && tag == "video") ||
                 ((attr == "href" || attr == "xlink:href") && (tag == "image" || tag == "use"));
    if (!loads || !relative_asset(value)) return {};
    return asset_expression(value);
  }

  static bool relative_asset(std::string_view url) {
    // A path counts as a file of the project by its first character alone. Absolute paths and full
    // URLs start with something else and stay as they are.
    return !url.empty() && (url[0] == '.' || url[0] == '~' || url[0] == '@');
  }

  std::string asset_expression(std::string_view url) {
    // `~pkg/a.png` gives `pkg/a.png`, and `~/a.png` gives `a.png`. A leading "@" is part of the
    // specifier and is kept.
    if (url.starts_with('~')) url.remove_prefix(url.size() > 1 && url[1] == '/' ? 2 : 1);
    std::string_view hash;
    // The fragment is cut off before the percent signs are decoded, so a `%23` in a file name
    // stays part of the name. `./icons.svg#home` gives the import variable followed by `+
    // "#home"`.
    if (auto h = url.find('#'); h != npos) {
      hash = url.substr(h);
      url = url.substr(0, h);
    }
    std::string var = cx_.asset_import(percent_decoded(url));
    return hash.empty() ? var : var + " + " + lit(hash);
  }

  static std::string percent_decoded(std::string_view s) {
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // Needs two hex digits after the sign: "%20" gives 2 * 16 + 0 = 32, a space. A "%" without
      // them stays as written. Decoding goes byte by byte, so a UTF-8 character written as several
      // escapes comes out whole.
      if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
        out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  }

  // srcset="./a.png 1x, ./b.png 2x": each relative candidate an import.
  std::string srcset_value(std::string_view value) {
    // A data URL contains commas of its own, which the split below would take for the end of a
    // candidate.
    if (text::trim_white_space(value).starts_with("data:")) return {};
    struct Candidate {
      std::string_view url, descriptor;
    };
    std::vector<Candidate> list;
    bool any = false;
    for (std::size_t start = 0; start <= value.size();) {
      auto comma = value.find(',', start);
      std::string_view part = text::trim_white_space(value.substr(start, comma == npos ? npos : comma - start));
      auto space = part.find_first_of(" \t\n\r\f");
      Candidate c{part.substr(0, space), space == npos ? std::string_view() : text::trim_white_space(part.substr(space))};
      if (!c.url.empty()) {
        any = any || relative_asset(c.url);
        list.push_back(c);
      }
      if (comma == npos) break;
      start = comma + 1;
    }
    // Without a relative candidate the attribute stays one plain string, as written.
    if (!any) return {};
    std::string out;
    // Descriptors and commas between the imports are joined into one string literal. `./a.png 1x,
    // ./b.png 2x` gives `_imports_0 + " 1x, " + _imports_1 + " 2x"` when these are the first
    // imports.
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& c = list[i];
      if (i) out += " + ";
      out += relative_asset(c.url) ? asset_expression(c.url) : lit(c.url);
      std::string tail;
      if (!c.descriptor.empty()) tail = " " + std::string(c.descriptor);
      if (i + 1 < list.size()) tail += ", ";
      if (!tail.empty()) out += " + " + lit(tail);
    }
    return out;
  }

  // The props of an element or component, and the directives to wrap it in.
  std::string build_props(const TemplateNode& el, bool component, Directives& dirs, NodeContext nc,
                          std::initializer_list<std::string_view> skip = {}) {
    PropsBuilder props;
    // Set by a written `key` of any form, so that the number of a v-if branch does not replace it.
    bool keyed = false;
    for (const auto& a : el.attrs) {
      std::string_view n = a.name;
      if (std::find(skip.begin(), skip.end(), n) != skip.end()) continue;
      // Control flow and caching are handled by compile_children and compile_node before the props
      // are built; `v-cloak` leaves no trace in the code.
      if (one_of(n, {"v-if", "v-else-if", "v-else", "v-for", "v-cloak", "v-once", "v-pre", "v-memo"})) continue;
      if (n == "v-slot" || n.starts_with("v-slot:") || n.starts_with('#')) {
        if (!component && el.tag != "template")
          cx_.markup_error(a.name_at, "v-slot can only be used on components or <template> tags");
        continue;
      }
      if (n == "v-show") {
        dirs.list.push_back("[" + cx_.helper("vShow") + ", " + cx_.value_of(a) + "]");
      } else if (n == "v-text") {
        props.add("textContent", cx_.helper("toDisplayString") + "(" + cx_.value_of(a) + ")");
      } else if (n == "v-html") {
        props.add("innerHTML", cx_.value_of(a));
      } else if (n == "v-model" || n.starts_with("v-model:") || n.starts_with("v-model.")) {
        std::string_view directive_arg = n.substr(7);
        // Only a colon is dropped. For `v-model.trim` the dot stays in front, and split_modifiers
        // then reads an empty argument with one modifier.
        if (directive_arg.starts_with(':')) directive_arg.remove_prefix(1);
        add_model(props, dirs, el, directive_arg, a, component);
      } else if (n == "v-bind" && !a.bare) {
        // A segment of its own, so whether it overrides the attributes around it depends on which
        // was written last.
        props.spread(cx_.value_of(a));
      } else if (n == "v-on" && !a.bare) {
        props.spread(cx_.helper("toHandlers") + "(" + cx_.value_of(a) + ")");
      } else if (n.starts_with(':') || n.starts_with("v-bind:") || (n.starts_with('.') && n.size() > 1)) {
        std::string_view directive_arg = n.starts_with(':') ? n.substr(1) : n.starts_with('.') ? n.substr(1) : n.substr(7);
        if (split_modifiers(directive_arg).first == "key") keyed = true;
        add_bind(props, directive_arg, a, n.starts_with('.'));
      } else if (n.starts_with('@') || n.starts_with("v-on:")) {
        add_event(props, n.starts_with('@') ? n.substr(1) : n.substr(5), a, component);
      } else if (n.starts_with("v-")) {
        // A custom directive: v-name:arg.modifiers="value".
        std::string_view rest = n.substr(2);
        auto colon = rest.find(':');
        // npos is the largest value, so the minimum picks whichever of ":" and "." comes first, or
        // the whole rest. `v-focus:top.lazy` gives the name "focus", the argument "top" and the
        // modifier "lazy".
        std::string name(rest.substr(0, std::min(colon, rest.find('.'))));
        std::string_view after = rest.substr(name.size());
        std::string arg;
        std::vector<std::string> mods;
        if (after.starts_with(':')) {
          auto [ar, ms] = split_modifiers(after.substr(1));
          arg = ar;
          mods = ms;
        } else {
          mods = split_modifiers(after).second;
        }
        std::string dir;
        // A directive from setup is a variable that starts with "v": `v-click-outside` looks for
        // `vClickOutside`. If there is none, the name is resolved at run time.
        std::string binding = "v" + capitalize(camelize(name));
        if (cx_.setup_binds(binding)) dir = cx_.resolve(binding);
        else dir = cx_.hoist("_directive_", name, "resolveDirective");
        std::string entry = "[" + dir;
        // A missing part is written as `void 0` only when a later one follows: `v-focus` alone
        // gives `[dir]`, and `v-focus.lazy` gives `[dir, void 0, void 0, { lazy: true }]`.
        if (!a.bare || !arg.empty() || !mods.empty()) entry += ", " + (a.bare ? "void 0" : cx_.value_of(a));
        if (!arg.empty() || !mods.empty()) entry += ", " + (arg.empty() ? "void 0" : lit(arg));
        if (!mods.empty()) entry += ", " + modifiers_object(mods);
        dirs.list.push_back(entry + "]");
      } else {
        std::string value = a.bare ? "" : a.value;
        if (n == "class") {
          props.object().classes.push_back(lit(condense(text::trim_white_space(value))));
        } else if (n == "style") {
          props.object().styles.push_back(lit(value));
        } else {
          if (n == "key") keyed = true;
          // Only elements load files through their attributes. For a component `src` is a prop
          // like any other and is passed as written.
          std::string url = component || a.bare ? std::string() : asset_url_value(el.tag, n, value);
          props.add(prop_key(n), url.empty() ? lit(value) : std::move(url));
          if (n == "ref" && cx_.for_depth_ > 0) props.add("ref_for", "true");
        }
      }
    }
    // Put in front as a segment of its own, so a key in an object spread after it wins. An element
    // with other props then gets `mergeProps({ key: 0 }, { ... })`, and one without gets just `{
    // key: 0 }`.
    if (nc.key >= 0 && !keyed) {
      PropsBuilder::Segment key;
      key.entries.push_back({"key", {std::to_string(nc.key)}});
      props.segments.insert(props.segments.begin(), std::move(key));
    }
    return props.build(cx_);
  }

  std::string with_directives(std::string vnode, const Directives& dirs) {
    if (dirs.list.empty()) return vnode;
    return cx_.helper("withDirectives") + "(" + vnode + ", [" + join(dirs.list, ", ") + "])";
  }

  // The slot function of some children, with the slot's props bound.
  std::string slot_function(const std::vector<TemplateNode>& children, const TemplateAttribute* props_attr) {
    std::string params;
    std::size_t before = cx_.locals_.size();
    if (props_attr && !props_attr->bare && !text::trim_white_space(props_attr->value).empty()) {
      params = std::string(text::trim_white_space(props_attr->value));
      // The names the slot's props bind are in scope for the children alone; the cut after
      // compile_children takes them out again.
      for (auto& n : cx_.pattern_names(params)) cx_.locals_.push_back(std::move(n));
    }
    auto compiled = compile_children(children);
    cx_.locals_.resize(before);
    // withCtx ties the function to the instance that owns the template, because another component
    // is going to call it. Slots return arrays, so texts are made vnodes here as well.
    return cx_.helper("withCtx") + "((" + params + ") => " + vnode_array(compiled) + ")";
  }

  std::string slot_name_key(const TemplateAttribute& a) {
    std::string_view n = a.name;
    // `#`, `#default` and `v-slot` all mean the default slot. The result is code for an object
    // key: a plain or quoted name, or `[expression]` for a name known at run time.
    std::string_view name = n.starts_with('#') ? n.substr(1) : n == "v-slot" ? std::string_view("default") : n.substr(7);
    if (name.empty()) name = "default";
    if (name.starts_with('[') && name.ends_with(']')) return "[" + cx_.expression(name.substr(1, name.size() - 2)) + "]";
    return prop_key(name);
  }
  std::string slot_name_value(const TemplateAttribute& a) {
    // Turns the key into a value for `name:`. `[_ctx.n]` gives `_ctx.n`, `header` gives
    // `"header"`, and a key that is already quoted is kept. The last test relies on lit writing
    // double quotes.
    std::string key = slot_name_key(a);
    if (key.starts_with('[')) return key.substr(1, key.size() - 2);
    return key.starts_with('"') ? key : lit(key);
  }

  // Where Vue's template places a loose child: a text with the white space
  // before it, an element with the single space kept before it.
  std::size_t loose_start(const TemplateNode& parent, const TemplateNode& node) const {
    std::size_t at = node.offset;
    auto back_over_space = [&] {
      auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
      while (at > 0 && at <= cx_.markup_.size() && space(cx_.markup_[at - 1])) --at;
    };
    if (node.is_text()) {
      if (node.space_before) back_over_space();
      return at;
    }
    // Looks the node up by its offset and not by its address, since the caller passes a copy from
    // its own list.
    for (std::size_t i = 1; i < parent.children.size(); ++i)
      if (parent.children[i].offset == node.offset && !parent.children[i].is_text() && is_space_text(parent.children[i - 1])) {
        back_over_space();
        break;
      }
    return at;
  }

  // A component's children as its slots object.
  std::string build_slots(const TemplateNode& el) {
    std::vector<std::string> entries;
    std::vector<std::string> dynamic;
    if (const auto* own = slot_attr(el)) {
      // Slots of both forms leave it unclear whose scope a name is in.
      for (const TemplateNode& k : el.children)
        if (const auto* nested = k.is_text() || k.tag != "template" ? nullptr : slot_attr(k)) {
          cx_.markup_error(nested->name_at, "Mixed v-slot usage on both the component and nested <template>");
          break;
        }
      // With the slot written on the component itself all its children belong to that one slot,
      // and the slot's props are in scope for them.
      entries.push_back(slot_name_key(*own) + ": " + slot_function(el.children, own));
    } else {
      // Copies of the children that belong to no named slot. Together they become the default
      // slot.
      std::vector<TemplateNode> implicit;
      std::vector<std::string> static_names;  // of the slots that are always there
      const auto& kids = el.children;
      for (std::size_t i = 0; i < kids.size(); ++i) {
        const TemplateNode& k = kids[i];
        const TemplateAttribute* sa = k.is_text() || k.tag != "template" ? nullptr : slot_attr(k);
        if (!sa) {
          implicit.push_back(k);
          continue;
        }
        auto fn = [&](const TemplateNode& t) { return slot_function(t.children, slot_attr(t)); };
        // Slots whose existence depends on the data cannot be keys of a fixed object. They become
        // `{ name, fn }` entries that createSlots adds at run time.
        if (const auto* f = attr_of(k, "v-for")) {
          dynamic.push_back(dynamic_for_slot(k, f->value));
        } else if (const auto* cond = attr_of(k, "v-if")) {
          std::string code = "(" + cx_.value_of(*cond) + ") ? { name: " + slot_name_value(*sa) + ", fn: " + fn(k) + " } : ";
          std::size_t j = i + 1;
          std::string tail = "undefined";
          // The same look-ahead as in compile_children: `i` moves only onto branches that are
          // taken. Without a v-else the chain ends in `undefined`, and createSlots skips that
          // entry.
          while (j < kids.size()) {
            const TemplateNode& next = kids[j];
            if (is_space_text(next)) {
              ++j;
              continue;
            }
            const TemplateAttribute* nsa = next.is_text() ? nullptr : slot_attr(next);
            if (!nsa) break;
            if (const auto* elif = attr_of(next, "v-else-if")) {
              code += "(" + cx_.value_of(*elif) + ") ? { name: " + slot_name_value(*nsa) + ", fn: " + fn(next) + " } : ";
              i = j++;
              continue;
            }
            if (attr_of(next, "v-else")) {
              tail = "{ name: " + slot_name_value(*nsa) + ", fn: " + fn(next) + " }";
              i = j;
            }
            break;
          }
          dynamic.push_back(code + tail);
        } else {
          const std::string key = slot_name_key(*sa);
          // Computed names cannot be compared before run time, so only fixed ones are checked.
          if (!key.starts_with('[') && std::find(static_names.begin(), static_names.end(), key) != static_names.end())
            cx_.markup_error(sa->name_at, "Duplicate slot names found");
          static_names.push_back(key);
          entries.push_back(key + ": " + fn(k));
        }
      }
      // White space between the named slots is no content. If it counted, the component would get
      // an empty default slot and would not show its fallback.
      auto first = std::find_if(implicit.begin(), implicit.end(), [](const TemplateNode& n) { return !is_space_text(n); });
      const bool named_default = std::find(static_names.begin(), static_names.end(), "default") != static_names.end();
      // Beside a default slot written out, the loose children would be dropped.
      if (first != implicit.end() && named_default)
        cx_.markup_error(loose_start(el, *first), "Extraneous children found when component already has explicitly named default slot");
      else if (first != implicit.end())
        entries.insert(entries.begin(), "default: " + slot_function(implicit, nullptr));
    }
    std::string object = "{ " + join(entries, ", ") + " }";
    // Empty code tells compile_element to leave the children argument out.
    if (entries.empty() && dynamic.empty()) return "";
    if (dynamic.empty()) return object;
    return cx_.helper("createSlots") + "(" + object + ", [" + join(dynamic, ", ") + "])";
  }

  std::string dynamic_for_slot(const TemplateNode& t, std::string_view expr) {
    // Takes whichever of the two words comes first, so an " of " further on inside the list
    // expression does not split it.
    auto in = expr.find(" in ");
    if (auto of = expr.find(" of "); in == npos || (of != npos && of < in)) in = of;
    if (in == npos) return "undefined";
    std::string alias(text::trim_white_space(expr.substr(0, in)));
    // Compiled before the alias comes into scope, as in compile_for. The slot's name further down
    // is compiled after it, so `#[col.id]` can read the loop variable.
    std::string source = cx_.expression(text::trim_white_space(expr.substr(in + 4)));
    if (alias.starts_with('(') && alias.ends_with(')')) alias = alias.substr(1, alias.size() - 2);
    std::size_t before = cx_.locals_.size();
    for (auto& n : cx_.pattern_names(alias)) cx_.locals_.push_back(std::move(n));
    std::string entry = "{ name: " + slot_name_value(*slot_attr(t)) + ", fn: " + slot_function(t.children, slot_attr(t)) + " }";
    cx_.locals_.resize(before);
    return cx_.helper("renderList") + "(" + source + ", (" + alias + ") => (" + entry + "))";
  }

  std::string compile_slot_outlet(const TemplateNode& el, NodeContext nc) {
    // A bound name overrides a static one because it is looked at later.
    std::string name = lit("default");
    if (const auto* n = attr_of(el, "name")) name = lit(n->value);
    if (const auto* n = attr_of(el, ":name")) name = cx_.value_of(*n);
    if (const auto* n = attr_of(el, "v-bind:name")) name = cx_.value_of(*n);
    Directives dirs;
    // The name is left out of the props, as it is passed as an argument of its own. What remains
    // is handed to the content of the slot.
    std::string props = build_props(el, false, dirs, nc, {"name", ":name", "v-bind:name"});
    // A directive that runs on an element has none here: a slot renders what it is given.
    if (!dirs.list.empty())
      for (const auto& a : el.attrs) {
        std::string_view n = a.name;
        if (!n.starts_with("v-")) continue;
        std::string_view base = n.substr(0, n.find_first_of(":."));
        if (one_of(base, {"v-if", "v-else-if", "v-else", "v-for", "v-bind", "v-on", "v-slot", "v-once", "v-memo", "v-pre",
                          "v-cloak", "v-text", "v-html", "v-is"}))
          continue;
        cx_.markup_error(a.name_at, "Unexpected custom directive on <slot> outlet");
        break;
      }
    auto fallback = compile_children(el.children);
    std::string out = cx_.helper("renderSlot") + "(_ctx.$slots, " + name;
    const bool no_slotted = cx_.opt_.no_slotted;
    // The arguments go by position, so an earlier one must be filled when a later one is given.
    // With no_slotted a plain `<slot/>` gives `_renderSlot(_ctx.$slots, "default", {}, undefined,
    // true)`.
    if (props != "null" || !fallback.empty() || no_slotted) out += ", " + (props == "null" ? std::string("{}") : props);
    if (!fallback.empty()) out += ", () => " + vnode_array(fallback);
    else if (no_slotted) out += ", undefined";
    if (no_slotted) out += ", true";
    return out + ")";
  }

  std::string compile_element(const TemplateNode& el, NodeContext nc) {
    if (el.tag == "slot") return compile_slot_outlet(el, nc);
    // A `<template>` with none of these directives falls through and is created as a real element.
    if (el.tag == "template" && (attr_of(el, "v-if") || attr_of(el, "v-else-if") || attr_of(el, "v-else") ||
                                 attr_of(el, "v-for") || nc.for_done || slot_attr(el))) {
      // A template with a directive is only its children.
      std::string props = "null";
      // The key goes on the Fragment that stands in for the template. One that is written on the
      // template wins over the number of the v-if branch.
      if (const auto* k = attr_of(el, ":key")) props = "{ key: " + cx_.value_of(*k) + " }";
      else if (const auto* k2 = attr_of(el, "key")) props = "{ key: " + lit(k2->value) + " }";
      else if (nc.key >= 0) props = "{ key: " + std::to_string(nc.key) + " }";
      auto children = compile_children(el.children);
      return fragment(props, children);
    }
    std::optional<std::string> component;
    bool dynamic = false;
    if (el.tag == "component" || el.tag == "Component") {
      if (const auto* is = attr_of(el, ":is")) {
        component = cx_.helper("resolveDynamicComponent") + "(" + cx_.value_of(*is) + ")";
        dynamic = true;
      } else if (const auto* is2 = attr_of(el, "v-bind:is")) {
        component = cx_.helper("resolveDynamicComponent") + "(" + cx_.value_of(*is2) + ")";
        dynamic = true;
      } else if (const auto* is3 = attr_of(el, "is")) {
        component = cx_.helper("resolveDynamicComponent") + "(" + lit(is3->value) + ")";
        dynamic = true;
      }
    }
    if (!component) component = component_of(el);
    Directives dirs;
    // The `is` attributes are skipped only when they have chosen the component; on any other tag
    // they are ordinary attributes.
    std::string props = build_props(el, component.has_value(), dirs, nc,
                                    dynamic ? std::initializer_list<std::string_view>{":is", "v-bind:is", "is"}
                                            : std::initializer_list<std::string_view>{});
    std::string out;
    if (component) {
      std::string_view tag = el.tag;
      // These two take their children as an array of vnodes, as the runtime handles them itself.
      // Other components get a slots object.
      bool array_children = tag == "Teleport" || tag == "teleport" || tag == "KeepAlive" || tag == "keep-alive";
      std::string children;
      if (array_children) {
        auto kids = compile_children(el.children);
        if (!kids.empty()) children = vnode_array(kids);
      } else {
        children = build_slots(el);
      }
      out = cx_.helper("createVNode") + "(" + *component + ", " + props + (children.empty() ? "" : ", " + children) + ")";
    } else {
      auto kids = compile_children(el.children);
      std::string children = element_children(kids);
      out = cx_.helper("createVNode") + "(" + lit(el.tag) + ", " + props + (children.empty() ? "" : ", " + children) + ")";
    }
    // Directives go round the finished vnode, so they cover its children too, but stay inside any
    // v-memo, v-once or loop that compile_node adds.
    return with_directives(std::move(out), dirs);
  }
};

// What Vue's compiler refuses in the attributes of the elements: a name
// written twice, a directive without the value it needs (an element under
// v-pre has no directives), and a key on an element a `<template v-for>`
// repeats rather than on the template.
void check_attributes(const std::vector<TemplateNode>& nodes, Compiler& cx, bool pre) {
  auto named = [](const TemplateNode& el, std::string_view name) {
    for (const auto& a : el.attrs)
      if (a.name == name) return true;
    return false;
  };
  for (const TemplateNode& el : nodes) {
    if (el.is_text()) continue;
    // Compares the names as written, so `class` and `:class` may stand together. The later of two
    // equal names is the one reported. This holds under v-pre as well.
    for (std::size_t i = 1; i < el.attrs.size(); ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (el.attrs[j].name == el.attrs[i].name) {
          cx.markup_error(el.attrs[i].name_at, "Duplicate attribute");
          break;
        }
    // Passed down to the children, so a v-pre switches the directive checks off for all that is
    // inside it.
    const bool inner_pre = pre || named(el, "v-pre");
    if (!inner_pre) {
      for (const auto& a : el.attrs) {
        std::string_view n = a.name;
        const bool empty = a.bare || text::trim_white_space(a.value).empty();
        if ((n == "v-if" || n == "v-else-if") && empty) {
          cx.markup_error(a.name_at, "v-if/v-else-if is missing expression");
        } else if (n == "v-for" && a.bare) {
          cx.markup_error(a.name_at, "v-for is missing expression");
        } else if ((n == "v-show" || n == "v-text" || n == "v-html") && a.bare) {
          cx.markup_error(a.name_at, std::string(n) + " is missing expression");
        } else if ((n == "v-text" || n == "v-html") &&
                   std::any_of(el.children.begin(), el.children.end(), [](const TemplateNode& k) { return !is_space_text(k); })) {
          cx.markup_error(a.name_at, std::string(n) + " will override element children");
        } else if (n == "v-bind" || n.starts_with(':') || n.starts_with("v-bind:") || (n.starts_with('.') && n.size() > 1)) {
          // `:title` alone reads `title`; `:title=""` reads nothing.
          if (n == "v-bind" ? a.bare : (!a.bare && empty)) cx.markup_error(a.name_at, "v-bind is missing expression");
        } else if (n == "v-on" || n.starts_with('@') || n.starts_with("v-on:")) {
          const std::string_view arg = n == "v-on" ? std::string_view() : n.substr(n.starts_with('@') ? 1 : 5);
          // `@click.stop` may stand without a value because the modifier does the work; `@click`
          // alone does nothing and is reported.
          if (a.bare && arg.find('.') == std::string_view::npos) cx.markup_error(a.name_at, "v-on is missing expression");
        }
      }
      if (el.tag == "template" && named(el, "v-for"))
        for (const TemplateNode& kid : el.children) {
          // Children with a condition or a loop of their own may carry a key for that purpose.
          if (kid.is_text() || named(kid, "v-if") || named(kid, "v-else-if") || named(kid, "v-else") || named(kid, "v-for"))
            continue;
          const auto key = std::find_if(kid.attrs.begin(), kid.attrs.end(), [](const TemplateAttribute& a) {
            return a.name == "key" || a.name == ":key" || a.name == "v-bind:key";
          });
          if (key == kid.attrs.end()) continue;
          cx.markup_error(key->name_at, "<template v-for> key should be placed on the <template> tag");
          break;
        }
    }
    check_attributes(el.children, cx, inner_pre);
  }
}

}  // namespace


VueTemplateResult compile_vue_template(std::string_view template_text, const VueTemplateOptions& options) {
  Compiler cx(options);
  // If the template itself contains one of the two marker bytes, markers could not be told from
  // its text. No marks are made then, and the result comes without a mapping.
  cx.marks_ = template_text.find_first_of("\x01\x02") == npos;
  TemplateCompiler tc(cx);
  std::string_view t = text::trim_white_space(template_text);
  // Offsets in the tree count from the trimmed text, and those handed back count from the text as
  // given. `base` is the difference and is added to each mark and to the syntax error.
  const std::size_t base = static_cast<std::size_t>(t.data() - template_text.data());
  std::vector<TemplateNode> nodes;
  cx.markup_ = t;
  if (!t.empty()) nodes = parse_template_nodes(t, {.vue = true});
  check_attributes(nodes, cx, false);
  std::string body = tc.root(nodes);
  VueTemplateResult r;
  std::string code = "function render(_ctx, _cache, $props, $setup, $data, $options) {\n";
  for (const auto& [var, init] : cx.hoisted_) code += "  const " + var + " = " + init + "\n";
  code += "  return " + body + "\n}";
  // The markers out, each one's place kept.
  r.code.reserve(code.size());
  for (std::size_t i = 0; i < code.size();) {
    if (code[i] == '\x01' && cx.marks_) {
      // Reads the digits between the two bytes: "1" and "2" give 1 * 10 + 2 = 12. The marker
      // itself is not copied to the result.
      const std::size_t end = code.find('\x02', i);
      std::size_t at = 0;
      for (std::size_t k = i + 1; k < end; ++k) at = at * 10 + static_cast<std::size_t>(code[k] - '0');
      // Two markers with no code between them would map the same spot twice. The later one belongs
      // to the inner piece and is more exact, so it replaces the place kept before.
      if (r.marks.empty() || r.marks.back().at != r.code.size()) r.marks.push_back({r.code.size(), base + at});
      else r.marks.back().from = base + at;
      i = end + 1;
      continue;
    }
    r.code += code[i++];
  }
  r.helpers.assign(cx.helpers_.begin(), cx.helpers_.end());
  r.used.assign(cx.used_.begin(), cx.used_.end());
  r.asset_imports = std::move(cx.asset_imports_);
  r.first_bad = std::move(cx.first_bad_);
  // Vue's compiler stops at an element left open, as at "{{" without "}}" and a v-else without its v-if.
  // The innermost element left open is the one named: the end tag that
  // closed it belongs to an element around it, which then looks open too.
  std::optional<std::size_t> open_element;
  // Each entry is a list of siblings and the index of the one being looked at. An element is
  // tested only after its children's list is done, which brings the innermost one up first. An
  // explicit stack keeps deep templates from using up the call stack here.
  std::vector<std::pair<const std::vector<TemplateNode>*, std::size_t>> walk{{&nodes, 0}};
  while (!walk.empty() && !open_element) {
    auto& [list, next] = walk.back();
    if (next == list->size()) {
      walk.pop_back();
      if (!walk.empty()) {
        // After the pop the last entry is the parent's list, and its index still points at the
        // element whose children are done. The increment moves on to the next sibling.
        const TemplateNode& done = (*walk.back().first)[walk.back().second++];
        if (done.end_tag_missing) open_element = done.offset;
      }
      continue;
    }
    // Adding to the vector may move its entries, so `list` and `next` must not be used after this
    // line.
    walk.push_back({&(*list)[next].children, 0});
  }
  if (open_element) cx.markup_error(*open_element, "Element is missing end tag");
  if (cx.markup_error_) {
    // The code made so far stays in the result beside the error, so callers have to look at
    // syntax_error before they use it.
    r.syntax_error = std::move(cx.markup_error_);
    r.syntax_error->at += base;
  }
  return r;
}

std::optional<VueExpression> vue_expression(std::string_view expression, const VueTemplateOptions& options) {
  Compiler cx(options);
  VueExpression out;
  // No v-for or slot is around a lone expression, so its free names go through resolve. expression
  // adds no place markers, so the code can be returned as it is.
  out.code = cx.expression(expression);
  if (cx.first_bad_) return std::nullopt;
  out.used.assign(cx.used_.begin(), cx.used_.end());
  return out;
}

}  // namespace vornel::transform
