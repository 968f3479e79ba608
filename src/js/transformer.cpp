/*
 * Rewrites a parsed program in place into plain JavaScript: decorators, TypeScript syntax and JSX
 * go, display names are added, and unused TypeScript imports and JSON import attributes may be
 * dropped. One object makes the passes over the tree in a fixed order, since later ones rely on
 * what earlier ones removed or built. New code is mostly written as text, parsed into the same
 * arena, and joined to existing nodes through numbered placeholder identifiers. The passes share
 * the set of names in use, the helper and runtime import names, and a list of diagnostics, which
 * is what the caller gets back besides the changed tree.
 */
#include "js/transformer.hpp"

#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "js/jsx_entities.hpp"
#include "js/semantic.hpp"
#include "js/walk.hpp"
#include "platform/text.hpp"

namespace vornel::js {

namespace {

// Tells make_property whether a key can be written bare. Digits are refused in first place and
// every byte from 0x80 up is accepted, so `className` passes while `data-id`, `2x` and the empty
// string become quoted keys. Reserved words pass as well, which is fine because a property key may
// be one.
bool is_ident_name(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80 ||
              (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

std::string number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  if (v == std::floor(v) && std::fabs(v) < 1e21) return fmt::format("{}", static_cast<long long>(v));
  return fmt::format("{}", v);
}

// A constant enum member value.
struct EnumValue {
  // Selects the field that counts: `string` when set, else `number`. An absent value is expressed
  // by the std::optional around this struct, not by a field in it.
  bool is_string = false;
  double number = 0;
  std::string string;
};

// One instance serves one program: the helper names, the runtime bindings and the set of used
// names are kept across passes and are not reset. The arena and the options are held by reference,
// so both must outlive the object.
class Transformer {
 public:
  Transformer(Arena& arena, std::string_view source, const TransformOptions& options)
      : A(arena), src_(source), O(options) {}

  // The order of passes matters. Decorators go first because stripping unwraps the Param nodes
  // that carry parameter decorators. JSX is lowered after stripping, when type names have left the
  // tree, and before import elision, so that a component used only as a tag counts as an ordinary
  // identifier reference by then. The JSON attributes come last and look only at the imports that
  // survived.
  TransformResult run(Node* program) {
    program_ = program;
    // The source is searched besides the parse's flag, so the walk is skipped when neither
    // spelling occurs. The word `accessor` counts too, because auto-accessors are lowered by the
    // same pass even in a class without a decorator.
    if (O.may_have_decorators && (text::contains(src_, "@") || text::contains(src_, "accessor")))
      lower_decorators(program);
    if (O.typescript) strip_list(program->list, true);
    if (O.may_have_jsx) lower_jsx_tree(program);
    // Only calls of createReactClass / React.createClass get a display name; an identifier can
    // spell those only with its own letters or with escapes.
    if (may_call_create_class()) add_display_names(program);
    if (O.typescript) elide_imports(program);
    if (O.drop_json_import_attributes && (O.may_have_import_attributes || O.may_have_import_call_options) &&
        text::contains(src_, "json"))
      drop_json_import_attributes(program);
    return TransformResult{std::move(diags_)};
  }

 private:
  Arena& A;
  std::string_view src_;
  const TransformOptions& O;
  std::vector<Diagnostic> diags_;
  Node* program_ = nullptr;
  // The names in use, for collision-free new bindings. Gathered when the first binding is made
  // (before any JSX is rewritten); type names are gone by then, and they cannot collide with values.
  std::optional<std::unordered_set<std::string_view>> names_;

  // `type: "json"` among the attributes of a static import or export-from
  // (a list of ImportAttribute) or of an import() call's options object.
  static bool names_json_type(const Node* key, const Node* value) {
    // The key may be written `type` or `"type"`; both are accepted, but the value must be a string
    // literal. A value worked out at run time gives false, and the attributes stay.
    if (!key || !value || value->kind != Kind::String || string_value(value) != "json") return false;
    if (key->kind == Kind::Identifier) return key->text == "type";
    return key->kind == Kind::String && string_value(key) == "type";
  }
  static bool asks_for_json(const Node* attributes) {
    if (!attributes) return false;
    // One matching entry is enough; the other entries are not looked at.
    for (std::uint32_t i = 0; i < attributes->list.size; ++i)
      if (names_json_type(attributes->list[i]->a, attributes->list[i]->b)) return true;
    return false;
  }
  // import("./x.json", { with: { type: "json" } }): the options say nothing else.
  static bool options_ask_for_json(const Node* options) {
    // Exactly one property is required here and again in the inner object, since the caller drops
    // the whole argument. `{ with: { type: "json" } }` matches, and so does the older `assert`
    // spelling, but `{ with: { type: "json", x: "y" } }` does not and is kept.
    if (!options || options->kind != Kind::Object || options->list.size != 1) return false;
    const Node* p = options->list[0];
    if (p->kind != Kind::Property || p->has(F_COMPUTED) || !p->a || !p->b || p->b->kind != Kind::Object) return false;
    const bool with = p->a->kind == Kind::Identifier && (p->a->text == "with" || p->a->text == "assert");
    if (!with || p->b->list.size != 1) return false;
    const Node* q = p->b->list[0];
    return q->kind == Kind::Property && !q->has(F_COMPUTED) && names_json_type(q->a, q->b);
  }

  void drop_json_import_attributes(Node* program) {
    for (std::uint32_t i = 0; i < program->list.size; ++i) {
      Node* s = program->list[i];
      // For these three statement kinds `c` holds the attribute list, and clearing it removes the
      // whole clause. Static imports and re-exports can stand only at the top level of a module,
      // so no deeper walk is needed for them.
      if ((s->kind == Kind::Import || s->kind == Kind::ExportNamed || s->kind == Kind::ExportAll) && asks_for_json(s->c))
        s->c = nullptr;
    }
    // The calls are looked for only where the parse met one with options.
    if (!O.may_have_import_call_options) return;
    struct Calls : Visitor {
      bool enter(Node*& n) override {
        if (n->kind == Kind::ImportCall && options_ask_for_json(n->b)) n->b = nullptr;
        return true;
      }
    } calls;
    walk(program, calls);
  }

  bool may_call_create_class() const {
    // Escapes can spell any name.
    if (O.may_have_escaped_names && text::contains(src_, "\\u")) return true;
    if (!O.may_have_create_class_names) return false;
    // Looks at the text after each "create". For `createClass(` the rest starts with "Class", so
    // `len` is 5 and the next byte, `(`, ends the name: the answer is yes. For
    // `createClassDeclaration` the next byte is `D`, so the search goes on from there. A wrong yes
    // costs just a tree walk, as is_create_class decides on the nodes.
    for (std::size_t at = text::find(src_, "create"); at != std::string_view::npos; at = text::find(src_, "create", at + 6)) {
      std::string_view rest = src_.substr(at + 6);
      std::size_t len = rest.starts_with("ReactClass") ? 10 : rest.starts_with("Class") ? 5 : 0;
      if (!len) continue;
      // `createClassDeclaration` is another name. A name written without escapes ends before the
      // next byte that cannot continue it; bytes past ASCII may be white space and count as an end.
      if (len == rest.size()) return true;
      auto c = static_cast<unsigned char>(rest[len]);
      if (!(std::isalnum(c) || c == '_' || c == '$')) return true;
    }
    return false;
  }

  std::string unique_name(std::string_view base) {
    // The first call fixes the set from the program as it stands then; later names are added as
    // they are handed out. With `_jsx` already in use the result is `_jsx2`, then `_jsx3`. A
    // program that needs no new binding does not pay for the walk.
    if (!names_) names_ = names_in(program_);
    std::string name(base);
    for (int i = 2; names_->contains(name); ++i) name = std::string(base) + std::to_string(i);
    // The set holds views, and `name` is a local string, so the arena copy is what keeps the entry
    // valid. Without the insert, two requests for the same base would get the same name.
    names_->insert(A.copy(name));
    return name;
  }
  // JSX runtime bindings in use, by imported name → local name.
  std::map<std::string, std::string> jsx_runtime_;
  // Local name of the imported createElement, empty until the first element needs it. It is kept
  // apart from jsx_runtime_ because its import comes from the package itself and not from its
  // runtime entry.
  std::string create_element_;
  bool needs_create_element_ = false;

  void diagnostic(std::string message, const Node* at) {
    diags_.push_back(Diagnostic{std::move(message), Span{at ? at->start : 0, at ? at->end : 0}, Severity::Error, {}});
  }

  // ---- snippets: small pieces of generated code parsed into the tree ----

  struct SpanSetter final : Visitor {
    std::uint32_t start, end;
    const std::vector<Node*>& holes;
    SpanSetter(std::uint32_t s, std::uint32_t e, const std::vector<Node*>& h) : start(s), end(e), holes(h) {}
    bool enter(Node*& n) override {
      // A placeholder is swapped through the reference to its slot, and returning false keeps the
      // walk out of the inserted node: it came from the source and must keep its own span for the
      // source maps.
      if (n->kind == Kind::Identifier && n->text.starts_with("__vornel_hole_")) {
        // The prefix `__vornel_hole_` is 14 characters long, so `__vornel_hole_12` yields 12.
        std::size_t i = std::stoul(std::string(n->text.substr(14)));
        // An index past the list leaves the placeholder in the tree. lower_namespace relies on
        // this: it passes no holes and lets splice_body replace whole statements afterwards.
        if (i < holes.size()) n = holes[i];
        return false;
      }
      n->start = start;
      n->end = end;
      return true;
    }
  };

  // Parses `code` (JavaScript) and returns its statements, with each
  // identifier __vornel_hole_N replaced by holes[N] and every new node given
  // the span of `at`.
  NodeList snippet(std::string_view code, const std::vector<Node*>& holes, const Node* at) {
    // Callers pass temporary strings, while nodes refer to their text through views. The copy in
    // the arena lives as long as the tree that is built from it.
    std::string_view text = A.copy(code);
    ParseResult r = parse(A, text, SourceType{Language::JavaScript, true, false});
    // The text is generated here, so a parse error in it is not the user's own syntax error. It is
    // still reported at `at` with an "internal" prefix instead of being lost.
    for (const auto& d : r.diagnostics) diagnostic("internal: generated code does not parse: " + d.message, at);
    SpanSetter setter(at ? at->start : 0, at ? at->end : 0, holes);
    for (std::uint32_t i = 0; i < r.program->list.size; ++i) walk(r.program->list.data[i], setter);
    return r.program->list;
  }
  Node* snippet_expr(std::string_view code, const std::vector<Node*>& holes, const Node* at) {
    // The parentheses make a leading `{` an object literal and `function` an expression, where a
    // bare statement would read them as a block or a declaration. The Paren node they leave is
    // peeled off below, so callers get the inner expression itself.
    NodeList l = snippet(fmt::format("({});", code), holes, at);
    // Code that gave no expression statement becomes a `null` literal, so that callers can link
    // the result without a check; the parse error has already been recorded by snippet.
    if (l.empty() || l[0]->kind != Kind::ExprStmt) return make_node(A, Kind::Null);
    Node* e = l[0]->a;
    return e && e->kind == Kind::Paren ? e->a : e;
  }

  // ---- decorators ----

  std::string decorate_helper_;
  // The helper names, here and for the standard form, stay empty until their helper is emitted,
  // and the ensure functions use that as their "already done" flag.
  std::string param_helper_;
  std::string es_decorate_helper_;

  static Node* decorators_of(Node* n) {
    if (!n) return nullptr;
    // A class keeps its decorators one level down, in `d->c`, while members and parameters keep
    // them directly in `d`. In those, `d` can hold something else, such as a type annotation, so
    // both the flag and the node kind are checked.
    if (n->kind == Kind::Class) return n->d && n->d->c && n->d->c->kind == Kind::Decorators ? n->d->c : nullptr;
    if (!n->has(F_HAS_DECORATORS) || !n->d || n->d->kind != Kind::Decorators) return nullptr;
    return n->d;
  }
  // Takes the decorator expressions off a node.
  std::vector<Node*> take_decorators(Node* n) {
    // Returns the expressions in source order and detaches them. Detaching is what stops a second
    // lowering: the walk goes on into the rewritten code and meets the same class node again,
    // where class_decorated must now say no. A node without decorators gives an empty list and is
    // not touched.
    std::vector<Node*> out;
    Node* ds = decorators_of(n);
    if (!ds) return out;
    for (Node* d : ds->list) out.push_back(d->a);
    if (n->kind == Kind::Class) n->d->c = nullptr;
    else n->d = nullptr;
    n->flags &= ~F_HAS_DECORATORS;
    return out;
  }
  static bool param_decorated(const Node* fn) {
    if (!fn) return false;
    for (Node* p : fn->list)
      if (p->kind == Kind::Param && decorators_of(p)) return true;
    return false;
  }
  static bool class_decorated(Node* c) {
    if (decorators_of(c)) return true;
    for (Node* m : c->list) {
      if (decorators_of(m)) return true;
      if (m->kind == Kind::Method && param_decorated(m->b)) return true;
    }
    return false;
  }

  // Statement lists everywhere in the program: each class declaration (also
  // `export class`, `export default class`) with decorators is lowered.
  struct DecoratedClasses final : Visitor {
    Transformer& t;
    explicit DecoratedClasses(Transformer& tr) : t(tr) {}
    bool enter(Node*& n) override {
      switch (n->kind) {
        // The list is rewritten before its children are visited, and returning true sends the walk
        // into the new statements. A decorated class nested in a method of another one is
        // therefore lowered in its turn.
        case Kind::Program: case Kind::Block: case Kind::SwitchCase: case Kind::StaticBlock:
          t.lower_decorated_statements(n->list);
          return true;
        case Kind::VarDeclarator:
          // `const X = @dec class {}`: the class is named X, as it would be without decorators.
          if (!t.O.legacy_decorators && n->a && n->a->kind == Kind::Identifier && n->b && n->b->kind == Kind::Class &&
              !n->b->a && class_decorated(n->b))
            n->b = t.lower_standard_class_expr(n->b, std::string(n->a->text));
          return true;
        case Kind::Class:
          // Declarations were handled with their statement list, so this branch is for classes
          // used as values. The standard form turns any expression into another expression, while
          // the legacy form needs separate statements after the class and is reported instead.
          if (n->has(F_EXPRESSION) && class_decorated(n)) {
            if (t.O.legacy_decorators) {
              t.diagnostic("Decorators on a class expression are not supported; declare the class with a name", n);
            } else {
              Node* c = n;
              // The name serves as the inner binding of the generated function. A class without a
              // name gets a fresh one, so that the decorated value still has a variable to be
              // stored in.
              std::string name = c->a ? std::string(c->a->text) : t.unique_name("_class");
              n = t.lower_standard_class_expr(c, name);
            }
            return true;
          }
          // A class that needs no decorator lowering can still hold `accessor` members, and these
          // are expanded here.
          t.lower_plain_accessors(n);
          return true;
        default:
          return true;
      }
    }
  };

  void lower_decorators(Node* program) {
    DecoratedClasses v(*this);
    walk(program, v);
    // The helpers are added once the walk is over, so the program list does not shift while it is
    // being walked and the helper code itself is not visited.
    if (!helpers_.empty()) prepend_to_program(helpers_);
  }

  void lower_decorated_statements(NodeList& list) {
    // A first pass that only looks. Most lists hold no decorated class, and returning early leaves
    // them as they are instead of rebuilding them.
    bool any = false;
    for (Node* s : list) {
      Node* c = s->kind == Kind::Class ? s : (s->kind == Kind::ExportNamed || s->kind == Kind::ExportDefault) && s->a && s->a->kind == Kind::Class ? s->a : nullptr;
      if (c && class_decorated(c)) any = true;
    }
    if (!any) return;
    std::vector<Node*> out;
    for (Node* s : list) {
      Node* c = s->kind == Kind::Class ? s : (s->kind == Kind::ExportNamed || s->kind == Kind::ExportDefault) && s->a && s->a->kind == Kind::Class ? s->a : nullptr;
      if (!c || !class_decorated(c)) {
        out.push_back(s);
        continue;
      }
      if (O.legacy_decorators) lower_legacy_class(s, c, out);
      else lower_standard_class(s, c, out);
    }
    // `out` holds its own node pointers, so the list can be emptied and refilled. It can grow,
    // since one class may give several statements.
    list.size = 0;
    for (Node* s : out) list.push(A, s);
  }

  // The property key of a member as an expression, and whether it is usable.
  Node* member_key(Node* m) {
    Node* k = m->a;
    if (!k) return nullptr;
    if (m->has(F_COMPUTED)) return k;
    switch (k->kind) {
      // A plain key names a property, so as an expression it must be a string: the member `x` is
      // passed to the helper as `"x"`. Returning the identifier would read a variable called x.
      case Kind::Identifier: return make_string(A, k->text, k->start, k->end);
      case Kind::String: case Kind::Number: return k;
      default: return nullptr;  // private names
    }
  }

  void ensure_legacy_helpers() {
    // Runs once per program, however many classes need it.
    if (!decorate_helper_.empty()) return;
    decorate_helper_ = unique_name("__decorate");
    param_helper_ = unique_name("__param");
    // The helper tells its uses apart by argument count. Two arguments decorate a class, and a
    // returned value replaces it. Four arguments decorate a member: `null` as descriptor makes it
    // look up the method's own, `void 0` marks a field, which has none to look up. Decorators run
    // from last to first, and the result is defined again only when there is a descriptor to
    // define.
    std::string code = fmt::format(
        "var {0} = function (decorators, target, key, desc) {{\n"
        "  var c = arguments.length, r = c < 3 ? target : desc === null ? desc = Object.getOwnPropertyDescriptor(target, key) : desc, d;\n"
        "  for (var i = decorators.length - 1; i >= 0; i--) if (d = decorators[i]) r = (c < 3 ? d(r) : c > 3 ? d(target, key, r) : d(target, key)) || r;\n"
        "  return c > 3 && r && Object.defineProperty(target, key, r), r;\n"
        "}};\n"
        "var {1} = function (index, decorator) {{ return function (target, key) {{ decorator(target, key, index); }}; }};\n",
        decorate_helper_, param_helper_);
    for (Node* n : snippet(code, {}, nullptr)) helpers_.push(A, n);
  }
  NodeList helpers_;  // put at the top of the program once the walk is done

  void prepend_to_program(const NodeList& stmts) {
    // Directives such as `"use strict"` count only at the very start of a program, so new
    // statements go after them. Inserting at `pos + i` keeps the statements in their own order.
    std::uint32_t pos = 0;
    while (pos < program_->list.size && program_->list[pos]->has(F_DIRECTIVE)) ++pos;
    for (std::uint32_t i = 0; i < stmts.size; ++i) program_->list.insert(A, pos + i, stmts[i]);
  }

  // `__param(i, dec)` for each decorated parameter of a function.
  std::vector<Node*> param_decorators(Node* fn) {
    std::vector<Node*> out;
    if (!fn) return out;
    // The index is that of the parameter, so `(a, @Dep b)` gives `__param(1, Dep)`. The result
    // lists the parameters in source order.
    for (std::uint32_t i = 0; i < fn->list.size; ++i) {
      Node* p = fn->list[i];
      if (p->kind != Kind::Param) continue;
      for (Node* d : take_decorators(p))
        out.push_back(snippet_expr(fmt::format("{}({}, __vornel_hole_0)", param_helper_, i), {d}, p));
      // The Param wrapper has served its purpose unless it also carries a modifier such as
      // `private`. Then it must stay, because strip_class still has to find it and turn it into an
      // assignment to `this`.
      if (!(p->flags & (F_PUBLIC | F_PRIVATE | F_PROTECTED | F_READONLY | F_OVERRIDE))) fn->list[i] = p->a;
    }
    return out;
  }

  Node* array_of(const std::vector<Node*>& items, const Node* at) {
    Node* arr = make_node(A, Kind::Array, at ? at->start : 0, at ? at->end : 0);
    for (Node* i : items) arr->list.push(A, i);
    return arr;
  }

  std::string class_binding(Node* c) {
    // An anonymous `export default class` gets a name here, because the statements generated after
    // it must refer to the class. The name is written into the node and has an empty span at the
    // start of the class.
    if (!c->a) c->a = make_identifier(A, unique_name("_default"), c->start, c->start);
    return std::string(c->a->text);
  }

  // Legacy decorators: the class as written, then one call per decorated
  // member and one for the class, which may replace the class binding.
  void lower_legacy_class(Node* s, Node* c, std::vector<Node*>& out) {
    ensure_legacy_helpers();
    // In legacy mode decorated accessors are expanded as well and their decorators move to the
    // getter, so the loops below meet just methods and plain fields.
    lower_plain_accessors(c, true);
    std::string name = class_binding(c);
    std::vector<Node*> after;
    Node* ctor = nullptr;
    std::vector<Node*> field_assignments;
    std::vector<Node*> kept;
    // The loop does not stop at the first match: overload signatures have the same kind as the
    // constructor and come before it, so the last match is the one with the body.
    for (Node* m : c->list) {
      if (m->kind == Kind::Method && m->op_as<MethodKind>() == MethodKind::Constructor) ctor = m;
    }
    for (Node* m : c->list) {
      bool is_ctor = m == ctor;
      std::vector<Node*> decs = take_decorators(m);
      if (m->kind == Kind::Method && !is_ctor) {
        // Parameter decorators are put after the method's own. The helper works from the end of
        // the list, so for `@A m(@B p)` it runs B first and then A.
        auto params = param_decorators(m->b);
        decs.insert(decs.end(), params.begin(), params.end());
      }
      if (!decs.empty() && !is_ctor) {
        Node* key = member_key(m);
        if (!key) {
          diagnostic("Legacy decorators cannot decorate a private member", m);
        } else {
          bool field = m->kind == Kind::PropertyDef;
          // For a decorated method m of class X this gives `__decorate([dec], X.prototype, "m",
          // null);`, and for a static one the target is `X` itself. A field passes `void 0`. The
          // calls wait in `after`, since they can run only once the class exists.
          std::string code = fmt::format("{}(__vornel_hole_0, {}{}, __vornel_hole_1, {});", decorate_helper_, name,
                                         m->has(F_STATIC) ? "" : ".prototype", field ? "void 0" : "null");
          for (Node* n : snippet(code, {array_of(decs, m), key}, m)) after.push_back(n);
        }
      }
      // Assignment semantics for instance fields: what decorators define on the
      // prototype is not shadowed by an own property.
      if (O.assign_class_fields && m->kind == Kind::PropertyDef && !m->has(F_STATIC) && !m->has(F_DECLARE) &&
          !m->has(F_ABSTRACT) && !m->has(F_ACCESSOR) && m->a && m->a->kind != Kind::PrivateName) {
        // The initialiser moves into a statement like `this.x = value`, which is later placed in
        // the constructor. Assignment goes through a setter on the prototype, where a class field
        // would define an own property over it.
        if (m->b) {
          Node* target;
          if (m->has(F_COMPUTED) || m->a->kind != Kind::Identifier) target = snippet_expr("this[__vornel_hole_0]", {m->has(F_COMPUTED) ? m->a : m->a}, m);
          else target = snippet_expr(fmt::format("this.{}", m->a->text), {}, m);
          Node* assign = make_node(A, Kind::Assign, m->start, m->end);
          assign->set_op(Op::AssignEq);
          assign->a = target;
          assign->b = m->b;
          Node* st = make_node(A, Kind::ExprStmt, m->start, m->end);
          st->a = assign;
          field_assignments.push_back(st);
        }
        // The field leaves the class body in both cases. One without an initialiser has no value
        // to assign, so nothing is written for it.
        continue;
      }
      kept.push_back(m);
    }
    c->list.size = 0;
    for (Node* m : kept) c->list.push(A, m);
    // This comes after the member list has been rebuilt, because it may insert a new constructor
    // into that list when the class has none.
    if (!field_assignments.empty()) add_to_constructor(c, ctor, field_assignments);

    std::vector<Node*> class_decs = take_decorators(c);
    // Decorators on constructor parameters count as decorators of the class. They stand last in
    // the list and thus run before the class's own.
    if (ctor) {
      auto params = param_decorators(ctor->b);
      class_decs.insert(class_decs.end(), params.begin(), params.end());
    }
    bool exported = s->kind == Kind::ExportNamed, exported_default = s->kind == Kind::ExportDefault;
    // With members decorated but not the class, the statement stays as written, export included,
    // and only the member calls follow it.
    if (class_decs.empty()) {
      out.push_back(s);
      for (Node* n : after) out.push_back(n);
      return;
    }
    // The declaration becomes `let X = class X { ... };` so that the binding can be assigned
    // again. The member calls come next and `X = __decorate([...], X)` after them, so a class
    // decorator sees members that are already decorated.
    c->flags |= F_EXPRESSION;
    for (Node* n : snippet(fmt::format("let {} = __vornel_hole_0;", name), {c}, c)) out.push_back(n);
    for (Node* n : after) out.push_back(n);
    for (Node* n : snippet(fmt::format("{0} = {1}(__vornel_hole_0, {0});", name, decorate_helper_), {array_of(class_decs, c)}, c))
      out.push_back(n);
    // The export is a separate statement behind the reassignment, because its class is now an
    // expression inside a `let`. For a default export the order also matters for the value:
    // `export default X` takes what X holds at that point, which is the decorated class.
    if (exported) for (Node* n : snippet(fmt::format("export {{ {} }};", name), {}, s)) out.push_back(n);
    if (exported_default) for (Node* n : snippet(fmt::format("export default {};", name), {}, s)) out.push_back(n);
  }

  // ---- standard decorators ----
  //
  // A decorated class becomes an arrow function called in place that
  // evaluates the decorators (in source order, with the surrounding `this`),
  // defines the class and applies them from the class's first static block:
  // static methods and accessors, then instance ones, then static fields,
  // then instance fields, then the class itself. Field initialisers run the
  // decorators' initialisers; `addInitializer` callbacks run where the
  // decorators proposal puts them (method ones before the first field, field
  // ones right after their field, class ones once the class is complete).

  std::string es_run_helper_;
  std::string es_key_helper_;

  void ensure_standard_helpers() {
    // Also called by accessor_members for the key helper alone, so these helpers can appear in a
    // program that uses legacy decorators.
    if (!es_decorate_helper_.empty()) return;
    es_decorate_helper_ = unique_name("__esDecorate");
    es_run_helper_ = unique_name("__runInitializers");
    es_key_helper_ = unique_name("__propKey");
    // The first helper has three modes. With a class and no `given`, it reads the member's
    // descriptor and defines it again. With `given`, it changes that object in place, which serves
    // private members and classes. With neither, it handles a field and fills only the initialiser
    // lists. Decorators run last to first and each initialiser goes to the front, so the list ends
    // up in source order. The second helper threads a value through when a third argument is
    // present, even an undefined one.
    std::string code = fmt::format(
        "var {0} = function (ctor, given, decorators, context, initializers, extra) {{\n"
        "  var checked = function (f, what) {{ if (f !== void 0 && typeof f !== \"function\") throw new TypeError(what + \" must be a function\"); return f; }};\n"
        "  var kind = context.kind, slot = kind === \"getter\" ? \"get\" : kind === \"setter\" ? \"set\" : \"value\";\n"
        "  var target = !given && ctor ? (context.static ? ctor : ctor.prototype) : null;\n"
        "  var desc = given || (target ? Object.getOwnPropertyDescriptor(target, context.name) : {{}});\n"
        "  var done = false;\n"
        "  for (var i = decorators.length - 1; i >= 0; i--) {{\n"
        "    var ctx = {{}};\n"
        "    for (var p in context) ctx[p] = p === \"access\" ? {{}} : context[p];\n"
        "    for (var p in context.access) ctx.access[p] = context.access[p];\n"
        "    ctx.addInitializer = function (f) {{\n"
        "      if (done) throw new TypeError(\"addInitializer cannot be called once decoration is complete\");\n"
        "      extra.push(checked(f, \"An initializer\"));\n"
        "    }};\n"
        "    var value = kind === \"accessor\" ? {{ get: desc.get, set: desc.set }} : kind === \"field\" ? void 0 : desc[slot];\n"
        "    var result = (0, decorators[i])(value, ctx);\n"
        "    if (kind === \"accessor\") {{\n"
        "      if (result === void 0) continue;\n"
        "      if (result === null || typeof result !== \"object\") throw new TypeError(\"An accessor decorator must return an object or undefined\");\n"
        "      var f;\n"
        "      if (f = checked(result.get, \"get\")) desc.get = f;\n"
        "      if (f = checked(result.set, \"set\")) desc.set = f;\n"
        "      if (f = checked(result.init, \"init\")) initializers.unshift(f);\n"
        "    }} else if (checked(result, \"A decorator's result\")) {{\n"
        "      if (kind === \"field\") initializers.unshift(result);\n"
        "      else desc[slot] = result;\n"
        "    }}\n"
        "  }}\n"
        "  if (target) Object.defineProperty(target, context.name, desc);\n"
        "  done = true;\n"
        "}};\n"
        "var {1} = function (self, initializers, value) {{\n"
        "  var withValue = arguments.length > 2;\n"
        "  for (var i = 0; i < initializers.length; i++) value = withValue ? initializers[i].call(self, value) : initializers[i].call(self);\n"
        "  return withValue ? value : void 0;\n"
        "}};\n"
        "var {2} = function (k) {{ return typeof k === \"symbol\" ? k : String(k); }};\n",
        es_decorate_helper_, es_run_helper_, es_key_helper_);
    NodeList made = snippet(code, {}, nullptr);
    for (Node* n : made) helpers_.push(A, n);
  }

  // How the lowered code names one member.
  struct MemberName {
    std::string def;       // in the member's definition: x, "a b", 1, [_k], #x
    std::string name;      // the context's name: "x", "#x", _k
    std::string has;       // `has` body for `obj`
    std::string get;       // property read on `obj`
    bool is_private = false;
  };

  MemberName member_name(Node* m, const std::string& computed_var) {
    MemberName r;
    Node* k = m->a;
    // A key held in a variable comes first, whatever the node looks like. With the variable
    // `_key`, the member is defined as `[_key]`, the context's name is the variable's value, and
    // access reads `obj[_key]`, so the key expression is not evaluated again.
    if (!computed_var.empty()) {
      r.def = "[" + computed_var + "]";
      r.name = computed_var;
      r.has = computed_var + " in obj";
      r.get = "obj[" + computed_var + "]";
    } else if (k->kind == Kind::PrivateName) {
      r.is_private = true;
      r.def = "#" + std::string(k->text);
      r.name = text::js_string_literal(r.def);
      r.has = r.def + " in obj";
      r.get = "obj." + r.def;
    } else if (k->kind == Kind::Identifier) {
      r.def = std::string(k->text);
      r.name = text::js_string_literal(k->text);
      r.has = r.name + " in obj";
      r.get = "obj." + r.def;
    } else {  // string or number literal
      // The definition keeps the literal as spelled, while the context needs the property name it
      // stands for: a member written `1.50` is defined as `1.50` but reported as `"1.5"`. Strings
      // need no such step, as their literal already denotes the name.
      std::string value = k->kind == Kind::String ? string_value(k) : std::string(k->text);
      r.def = std::string(k->text);
      r.name = k->kind == Kind::String ? std::string(k->text) : text::js_string_literal(number_text(std::strtod(value.c_str(), nullptr)));
      r.has = r.name + " in obj";
      r.get = "obj[" + r.name + "]";
    }
    return r;
  }

  // A name for a new private member of `c` that none of its members uses.
  std::string fresh_private(Node* c, std::string base) {
    // Checks the private names of this class and also those generated so far in the whole program.
    // The second check keeps a generated slot of an inner class from hiding that of an outer one.
    // For the base `x_storage` the next choice is `x_storage2`.
    std::unordered_set<std::string_view> used;
    for (Node* m : c->list)
      if (m->a && m->a->kind == Kind::PrivateName) used.insert(m->a->text);
    std::string name = base;
    for (int i = 2; used.contains(name) || private_made_.contains(name); ++i) name = base + std::to_string(i);
    private_made_.insert(name);
    return name;
  }
  std::unordered_set<std::string> private_made_;

  static bool uses_super(Node* n) {
    struct Finder final : Visitor {
      bool found = false;
      bool enter(Node*& x) override {
        if (x->kind == Kind::Super) found = true;
        // Functions and classes of their own have their own `super`; arrows do not.
        return !found && x->kind != Kind::Function && x->kind != Kind::Class;
      }
    } f;
    // Parameters and body are walked one by one because the finder refuses to enter a Function
    // node; handing it `n` itself would end the search at once.
    if (n && n->kind == Kind::Function) {
      for (Node* p : n->list) walk(p, f);
      walk(n->d, f);
    }
    return f.found;
  }

  // Whether a computed key means the same when it is evaluated just before the
  // class: it names none of the class's private names and neither awaits nor
  // yields (the decoration code runs in an arrow function of its own).
  static bool key_can_move(Node* key) {
    struct Finder final : Visitor {
      bool found = false;
      bool enter(Node*& x) override {
        if (x->kind == Kind::PrivateName || x->kind == Kind::Await || x->kind == Kind::Yield) found = true;
        return !found;
      }
    } f;
    // The walk also enters functions inside the key, so an `await` in a nested function keeps the
    // key where it is. That errs on the side of leaving the key in the class.
    walk(key, f);
    return !f.found;
  }

  // One member parsed from `code`; `privates` are the private names the code
  // may use that the class declares elsewhere.
  Node* class_member(std::string_view code, const std::vector<Node*>& holes, const Node* at,
                     const std::vector<std::string>& privates = {}) {
    // A private name may be used only inside a class that declares it, so the wrapper class first
    // declares the names the snippet mentions. With the privates a and b the text is `(class { #a;
    // #b; ... });` and the wanted member is at index 2, the number of declarations. The wrapper
    // itself is thrown away.
    std::string decls;
    for (auto& p : privates) decls += "#" + p + "; ";
    NodeList l = snippet(fmt::format("(class {{ {}{} }});", decls, code), holes, at);
    Node* e = l[0]->a;
    while (e->kind == Kind::Paren) e = e->a;
    return e->list[static_cast<std::uint32_t>(privates.size())];
  }
  std::vector<Node*> class_members(std::string_view code, const std::vector<Node*>& holes, const Node* at) {
    NodeList l = snippet(fmt::format("(class {{ {} }});", code), holes, at);
    Node* e = l[0]->a;
    while (e->kind == Kind::Paren) e = e->a;
    return std::vector<Node*>(e->list.begin(), e->list.end());
  }

  // `accessor x = v` without decorators: a private slot with a getter and a setter.
  // With `legacy`, decorated ones too: their decorators move to the getter.
  void lower_plain_accessors(Node* c, bool legacy = false) {
    bool any = false;
    for (Node* m : c->list)
      if (m->kind == Kind::PropertyDef && m->has(F_ACCESSOR) && (legacy || !decorators_of(m))) any = true;
    if (!any) return;
    std::vector<Node*> out;
    for (Node* m : c->list) {
      if (m->kind != Kind::PropertyDef || !m->has(F_ACCESSOR) || (!legacy && decorators_of(m)) || m->has(F_DECLARE) ||
          m->has(F_ABSTRACT)) {
        out.push_back(m);
        continue;
      }
      // The result has a fixed order of slot, getter, setter. That is why index 1 below is the
      // getter, and why other callers take index 0 as the slot.
      std::vector<Node*> made = accessor_members(c, m, nullptr, "");
      if (Node* ds = decorators_of(m)) {
        // Moving the node and setting the flag together is needed, since decorators_of looks at
        // both. The member loop in lower_legacy_class then treats the getter like any decorated
        // getter.
        made[1]->d = ds;
        made[1]->flags |= F_HAS_DECORATORS;
      }
      for (Node* x : made) out.push_back(x);
    }
    c->list.size = 0;
    for (Node* m : out) c->list.push(A, m);
  }

  // The members an auto-accessor becomes: its private slot (initialised with
  // `init`, or the member's own value), a getter and a setter. A computed key
  // is taken once, into a variable declared at the top of the program.
  // `self` stands for `this` in a static accessor (the class before a class
  // decorator replaced it).
  std::vector<Node*> accessor_members(Node* c, Node* m, Node* init, const std::string& computed_in,
                                      const std::string& self = "this") {
    std::string computed = computed_in;
    std::string def_get, def_set;
    std::vector<Node*> holes;
    // Hole 0 is the slot's value. When there is none, `void 0` fills the place so that the text
    // parses the same way, and it is taken out again at the end.
    holes.push_back(init ? init : m->b ? m->b : snippet_expr("void 0", {}, m));
    // No caller has evaluated the key yet, so the getter's own key does it: `get [_accessor_key =
    // __propKey(k)]()`, and the setter that follows reuses `[_accessor_key]`. The key expression
    // thus runs once, at the place where the member stood.
    if (m->has(F_COMPUTED) && computed.empty()) {
      ensure_standard_helpers();
      computed = unique_name("_accessor_key");
      for (Node* n : snippet(fmt::format("var {};", computed), {}, m)) helpers_.push(A, n);
      holes.push_back(m->a);
      def_get = fmt::format("[{} = {}(__vornel_hole_1)]", computed, es_key_helper_);
      def_set = "[" + computed + "]";
    } else {
      MemberName n = member_name(m, computed);
      def_get = def_set = n.def;
    }
    // The slot is named after the member where it has a plain name, so `x` gives `#x_storage`.
    // Computed, string and number keys cannot serve as part of an identifier and use `accessor`.
    std::string base = m->a->kind == Kind::PrivateName || (m->a->kind == Kind::Identifier && !m->has(F_COMPUTED))
                           ? std::string(m->a->text) : "accessor";
    std::string slot = fresh_private(c, base + "_storage");
    std::string st = m->has(F_STATIC) ? "static " : "";
    // A static slot exists only on the class that defined it. When a class decorator puts another
    // class in its place, `this.#slot` would throw for a call through the new one, so the caller
    // passes a variable that holds the defining class.
    std::string me = m->has(F_STATIC) ? self : "this";
    // `accessor x = 1` becomes `#x_storage = 1; get x() { return this.#x_storage; } set x(value) {
    // this.#x_storage = value; }`.
    std::string code = fmt::format(
        "{0}#{1} = __vornel_hole_0; {0}get {2}() {{ return {4}.#{1}; }} {0}set {3}(value) {{ {4}.#{1} = value; }}", st,
        slot, def_get, def_set, me);
    std::vector<Node*> made = class_members(code, holes, m);
    if (!init && !m->b) made[0]->b = nullptr;
    return made;
  }

  void lower_standard_class(Node* s, Node* c, std::vector<Node*>& out) {
    // The kind of export is noted before the class is taken out of its statement, because the
    // lowered form is a `let` and the export has to be written again.
    bool exported = s->kind == Kind::ExportNamed, exported_default = s->kind == Kind::ExportDefault;
    bool anonymous = !c->a;
    for (Node* m : c->list)  // a static `name` member of its own wins
      if (m->has(F_STATIC) && m->a && m->a->kind == Kind::Identifier && !m->has(F_COMPUTED) && m->a->text == "name")
        anonymous = false;
    // This gives an unnamed class a name, so whether it was anonymous has to be found out first.
    std::string name = class_binding(c);
    Node* iife = lower_standard_class_expr(c, name, exported_default && anonymous);
    if (exported_default) {
      // The default export goes through a list entry and not `export default`, so the binding
      // declared by the `let` is itself what gets exported.
      for (Node* n : snippet(fmt::format("let {0} = __vornel_hole_0;\nexport {{ {0} as default }};", name), {iife}, c))
        out.push_back(n);
    } else {
      for (Node* n : snippet(fmt::format("{}let {} = __vornel_hole_0;", exported ? "export " : "", name), {iife}, c))
        out.push_back(n);
    }
  }

  // The decorated class `c` as an expression; `binding` names it inside.
  // `default_name`: an anonymous `export default` class, named "default".
  Node* lower_standard_class_expr(Node* c, const std::string& binding, bool default_name = false) {
    // For `@dec class X { @log m() {} }` the result is a call of an arrow function that declares
    // `_classThis`, the decorator lists and the initialiser lists in one `let`, then `var X =
    // class { static { ... } m() {} ... };` and at last returns `X = _classThis`. The loop over
    // the members fills `decls`, `groups` and `members` side by side; the text is put together
    // after it.
    ensure_standard_helpers();
    const std::string& ES = es_decorate_helper_;
    const std::string& RUN = es_run_helper_;
    // The first name holds the class as the outside will see it and is overwritten by the result
    // of the class decorators. The second is a constant of the decoration block, which the context
    // objects of the decorators refer to.
    std::string ct = unique_name("_classThis"), meta = unique_name("_metadata");
    std::string original = ct;  // the class as defined, before a class decorator replaces it
    // The position in this vector is the number of the placeholder, so nodes may only be appended.
    // The code that runs outside the class and the static block inside it are parsed separately,
    // hence two vectors with their own numbering.
    std::vector<Node*> pre_holes;  // evaluated before the class, in source order
    auto pre_hole = [&](Node* n) {
      pre_holes.push_back(n);
      return fmt::format("__vornel_hole_{}", pre_holes.size() - 1);
    };
    std::vector<Node*> block_holes;
    auto block_hole = [&](Node* n) {
      block_holes.push_back(n);
      return fmt::format("__vornel_hole_{}", block_holes.size() - 1);
    };
    // The parts of a single `let`, evaluated from left to right. The order of the pushes is
    // therefore the order in which decorators and computed keys run: first the class's, then those
    // of the members in source order.
    std::vector<std::string> decls;
    std::vector<Node*> class_decs = take_decorators(c);
    std::string cd, cx, cdesc;
    if (!class_decs.empty()) {
      cd = unique_name("_classDecorators");
      cx = unique_name("_classExtraInitializers");
      cdesc = unique_name("_classDescriptor");
      std::string list;
      for (Node* d : class_decs) list += (list.empty() ? "" : ", ") + pre_hole(d);
      decls.push_back(fmt::format("{} = [{}]", cd, list));
      decls.push_back(fmt::format("{} = []", cx));
      decls.push_back(cdesc);
      original = unique_name("_classOriginal");
      decls.push_back(original);
    }
    std::string ie, se;  // method (and accessor) extra initialisers, instance and static
    // The list is declared when the first method, getter or setter with a decorator asks for it.
    // An empty name afterwards means that no such list exists and that no code to run it is
    // needed.
    auto instance_extra = [&] {
      if (ie.empty()) {
        ie = unique_name("_instanceExtraInitializers");
        decls.push_back(ie + " = []");
      }
      return ie;
    };
    auto static_extra = [&] {
      if (se.empty()) {
        se = unique_name("_staticExtraInitializers");
        decls.push_back(se + " = []");
      }
      return se;
    };
    // Decoration calls by group: static non-fields, instance non-fields, static fields, instance fields.
    std::string groups[4];
    std::vector<Node*> members;
    // Per member: the extra initialisers that run once it is defined (fields and accessors).
    std::unordered_map<Node*, std::string> extras_after;
    for (Node* m : c->list) {
      if (m->kind == Kind::Method && param_decorated(m->b)) {
        diagnostic("Parameter decorators need experimentalDecorators in tsconfig.json", m);
        // The error is already recorded; taking the decorators off as well unwraps the parameters,
        // so the rest of the work meets ordinary ones.
        param_decorators_dropped(m->b);
      }
      // Static blocks and the like carry no decorators and keep their place among the members.
      if (m->kind != Kind::Method && m->kind != Kind::PropertyDef) {
        members.push_back(m);
        continue;
      }
      std::vector<Node*> decs = take_decorators(m);
      bool is_static = m->has(F_STATIC);
      bool accessor = m->kind == Kind::PropertyDef && m->has(F_ACCESSOR);
      if (decs.empty()) {
        // The language evaluates every computed key and decorator in source
        // order, so a computed key of an undecorated member is taken here too,
        // unless it can only be evaluated inside the class.
        std::string computed;
        // Overload signatures, abstract and `declare` members do not exist at run time, so their
        // computed keys must not be evaluated. TypeScript removal runs later, which is why such
        // members can still be met here.
        bool erased = m->has(F_DECLARE) || m->has(F_ABSTRACT) || (m->kind == Kind::Method && !(m->b && m->b->d));
        if (m->has(F_COMPUTED) && !erased && key_can_move(m->a)) {
          computed = unique_name("_key");
          decls.push_back(fmt::format("{} = {}({})", computed, es_key_helper_, pre_hole(m->a)));
        }
        if (accessor && !m->has(F_DECLARE) && !m->has(F_ABSTRACT)) {
          // When the class has decorators, a static accessor refers to the class as defined,
          // through the variable that the static block sets, since `this` may be the replacement.
          for (Node* x : accessor_members(c, m, nullptr, computed, class_decs.empty() ? "this" : original)) members.push_back(x);
        } else {
          // The member now refers to the variable that already holds the key, so the expression
          // does not run a second time when the class is defined.
          if (!computed.empty()) m->a = snippet_expr(computed, {}, m->a);
          members.push_back(m);
        }
        continue;
      }
      if (m->kind == Kind::Method && m->op_as<MethodKind>() == MethodKind::Constructor) {
        diagnostic("Decorators are not valid on a constructor", m);
        members.push_back(m);
        continue;
      }
      // A member's decorators are evaluated before its key.
      std::string computed = m->has(F_COMPUTED) ? unique_name("_key") : "";
      MemberName n = member_name(m, computed);
      // The base only makes the generated names readable: `m` gives `_m_decorators`. A key that is
      // computed, a string or a number gives `_member_decorators`, and unique_name keeps several
      // of them apart.
      std::string base = n.is_private || (m->a->kind == Kind::Identifier && computed.empty()) ? std::string(m->a->text) : "member";
      std::string dv = unique_name("_" + base + "_decorators");
      {
        std::string list;
        for (Node* d : decs) list += (list.empty() ? "" : ", ") + pre_hole(d);
        decls.push_back(fmt::format("{} = [{}]", dv, list));
      }
      if (!computed.empty()) {
        // Taken once: the member is defined under the value found here.
        decls.push_back(fmt::format("{} = {}({})", computed, es_key_helper_, pre_hole(m->a)));
        // Decorator contexts and the member itself must agree on the key, so both use the
        // variable; evaluating the expression twice could give two different keys.
        m->a = snippet_expr(computed, {}, m->a);
      }
      std::string kind;
      if (m->kind == Kind::Method) {
        auto mk = m->op_as<MethodKind>();
        kind = mk == MethodKind::Get ? "getter" : mk == MethodKind::Set ? "setter" : "method";
      } else {
        kind = accessor ? "accessor" : "field";
      }
      // These three texts become functions on the context's `access` object. What a decorator gets
      // depends on the kind: methods and getters have `has` and `get`, setters have `has` and
      // `set`, fields and accessors have the three of them.
      std::string has = fmt::format("has: obj => {}", n.has);
      std::string get = fmt::format("get: obj => {}", n.get);
      std::string set = fmt::format("set: (obj, value) => {{ {} = value; }}", n.get);
      std::string access = kind == "method" || kind == "getter" ? fmt::format("{{ {}, {} }}", has, get)
                           : kind == "setter"                   ? fmt::format("{{ {}, {} }}", has, set)
                                                                : fmt::format("{{ {}, {}, {} }}", has, get, set);
      std::string ctx = fmt::format("{{ kind: \"{}\", name: {}, static: {}, private: {}, access: {}, metadata: {} }}", kind,
                                    n.name, is_static ? "true" : "false", n.is_private ? "true" : "false", access, meta);
      std::string st = is_static ? "static " : "";
      if (kind == "method" || kind == "getter" || kind == "setter") {
        // Callbacks added by method, getter and setter decorators share one list for the instance
        // side and one for the static side.
        std::string extra = is_static ? static_extra() : instance_extra();
        std::string& group = groups[is_static ? 0 : 1];
        // A public member can be defined again by its key, so it stays in the class as written and
        // the helper replaces its descriptor on the class or its prototype.
        if (!n.is_private) {
          group += fmt::format("{}(this, null, {}, {}, null, {});\n", ES, dv, ctx, extra);
          members.push_back(m);
        } else {
          // A private method cannot be redefined once the class exists. Its function therefore
          // moves into a descriptor object kept in a variable, where the decorators can replace
          // it, and the class keeps a getter in its place: `get #m() { return _m_descriptor.value;
          // }`. Private getters and setters forward to the descriptor with `call`, so that `this`
          // stays the object they were used on.
          Node* fn = m->b;
          // The function was the body of a method and now stands as the value of an object
          // property, so it must be marked as an expression.
          fn->flags |= F_EXPRESSION;
          std::string desc = unique_name("_" + base + "_descriptor");
          decls.push_back(desc);
          std::string slot = kind == "method" ? "value" : kind == "getter" ? "get" : "set";
          std::string value = block_hole(fn);
          if (uses_super(fn)) {
            // `super` needs a method: one of an object whose prototype is the
            // class's parent (its constructor's for a static member) finds
            // what the member would have found.
            std::string home = is_static ? "Object.getPrototypeOf(this)" : "Object.getPrototypeOf(this.prototype)";
            std::string key = text::js_string_literal(n.def);
            // The object is parsed with an empty method and the real function is then put into
            // that method. Writing it as a method is what gives it a home object, which `super`
            // depends on; a function stored as a plain value has none.
            Node* object = snippet_expr(fmt::format("{{ __proto__: {}, {}() {{}} }}", home, key), {}, m);
            for (Node* p : object->list)
              if (p->kind == Kind::Property && p->has(F_METHOD)) p->b = fn;
            // The function was registered as the latest hole a few lines above, so replacing the
            // last entry makes the same placeholder stand for the object, and the `[key]` added to
            // the text reads the method from it.
            block_holes.back() = object;
            value += "[" + key + "]";
          }
          group += fmt::format("{}(this, {} = {{ {}: {} }}, {}, {}, null, {});\n", ES, desc, slot, value, dv, ctx, extra);
          std::string code = kind == "method" ? fmt::format("{}get {}() {{ return {}.value; }}", st, n.def, desc)
                             : kind == "getter" ? fmt::format("{}get {}() {{ return {}.get.call(this); }}", st, n.def, desc)
                                                : fmt::format("{}set {}(value) {{ {}.set.call(this, value); }}", st, n.def, desc);
          members.push_back(class_member(code, {}, m));
        }
        continue;
      }
      // A field or accessor has two lists. The first holds functions that transform its starting
      // value, the second the callbacks that decorators add through `addInitializer`.
      std::string iv = unique_name("_" + base + "_initializers"), xv = unique_name("_" + base + "_extraInitializers");
      decls.push_back(iv + " = []");
      decls.push_back(xv + " = []");
      // A field without a value still passes `void 0`, because the run helper goes by the number
      // of arguments: with just two it would drop what the initialisers return.
      Node* value = m->b ? m->b : snippet_expr("void 0", {}, m);
      Node* init = snippet_expr(fmt::format("{}(this, {}, __vornel_hole_0)", RUN, iv), {value}, m);
      if (kind == "field") {
        // Both leading arguments are null, the helper's sign for a field: there is no descriptor
        // to change, and the decorators fill the two lists. These calls stand in the static block
        // at the top of the class, so the lists are complete before a field is initialised.
        groups[is_static ? 2 : 3] += fmt::format("{}(null, null, {}, {}, {}, {});\n", ES, dv, ctx, iv, xv);
        m->b = init;
        members.push_back(m);
        // Remembered by node, because the place where these callbacks run depends on the final
        // order of the members, which is settled after this loop.
        extras_after[m] = xv;
        continue;
      }
      // accessor
      std::vector<Node*> made = accessor_members(c, m, init, computed, class_decs.empty() ? "this" : original);
      // The public getter and setter are ordinary prototype or class properties, so the helper can
      // replace them in place as it does for methods.
      if (!n.is_private) {
        groups[is_static ? 0 : 1] += fmt::format("{}(this, null, {}, {}, {}, {});\n", ES, dv, ctx, iv, xv);
        for (Node* x : made) members.push_back(x);
      } else {
        // The private getter and setter read the (decorated) descriptor.
        std::string slot = std::string(made[0]->a->text);
        std::string desc = unique_name("_" + base + "_descriptor");
        decls.push_back(desc);
        // The descriptor's functions are written with `function` and not as arrows, so that `this`
        // is the object on which the accessor is used. The getter and setter left in the class
        // pass it on with `call`.
        groups[is_static ? 0 : 1] += fmt::format(
            "{}(this, {} = {{ get: function () {{ return this.#{}; }}, set: function (value) {{ this.#{} = value; }} }}, {}, {}, {}, {});\n",
            ES, desc, slot, slot, dv, ctx, iv, xv);
        members.push_back(made[0]);
        members.push_back(class_member(fmt::format("{0}get {1}() {{ return {2}.get.call(this); }}", st, n.def, desc), {}, m));
        members.push_back(class_member(fmt::format("{0}set {1}(value) {{ {2}.set.call(this, value); }}", st, n.def, desc), {}, m));
      }
      // The slot is the one of the three members that is a field, so the callbacks are tied to its
      // initialisation.
      extras_after[made[0]] = xv;
    }
    // Extra initialisers: static ones in a static block right after their
    // member; instance ones before the next instance field's value, or at the
    // start of the constructor.
    std::vector<std::string> pending;
    // Method callbacks lead the queue and so run before the first instance field gets its value.
    if (!ie.empty()) pending.push_back(ie);
    std::vector<Node*> final_members;
    for (Node* m : members) {
      bool field = m->kind == Kind::PropertyDef && !m->has(F_DECLARE) && !m->has(F_ABSTRACT);
      if (field && !m->has(F_STATIC) && !pending.empty()) {
        // The queue is worked into the next field as a comma expression, so `x = 1` becomes `x =
        // (__runInitializers(this, _instanceExtraInitializers), 1)`. The field keeps its value,
        // and what earlier members queued runs just before it. The callbacks of x itself are
        // queued after this and go to the field that follows.
        std::string seq = "(";
        for (auto& p : pending) seq += fmt::format("{}(this, {}), ", RUN, p);
        seq += "__vornel_hole_0)";
        m->b = snippet_expr(seq, {m->b ? m->b : snippet_expr("void 0", {}, m)}, m);
        pending.clear();
      }
      final_members.push_back(m);
      auto it = extras_after.find(m);
      if (it == extras_after.end()) continue;
      // Static members are initialised in order while the class is being defined, so a static
      // block directly behind the member runs its callbacks at the right moment.
      if (m->has(F_STATIC)) final_members.push_back(class_member(fmt::format("static {{ {}(this, {}); }}", RUN, it->second), {}, m));
      else pending.push_back(it->second);
    }
    c->list.size = 0;
    for (Node* m : final_members) c->list.push(A, m);
    // What is still queued has no later field to ride on: the callbacks of the last instance
    // field, or those of methods in a class without instance fields. They go into the constructor,
    // at a point where the fields are set.
    if (!pending.empty()) {
      Node* ctor = nullptr;
      for (Node* m : c->list)
        if (m->kind == Kind::Method && m->op_as<MethodKind>() == MethodKind::Constructor && m->b && m->b->d) ctor = m;
      std::vector<Node*> stmts;
      for (auto& p : pending)
        for (Node* x : snippet(fmt::format("{}(this, {});", RUN, p), {}, c)) stmts.push_back(x);
      add_to_constructor(c, ctor, stmts);
    }
    // The decoration block, the class's first member.
    std::string key = "Symbol.metadata ?? Symbol.for(\"Symbol.metadata\")";
    // `this` in a static block is the class being defined. The metadata object inherits from that
    // of the parent class, if it has one, so entries of a base class stay visible. In runtimes
    // without `Symbol.metadata` a registered symbol stands in for it.
    std::string block = fmt::format("static {{\n{}{} = this;\nconst {} = Object.create(Object.getPrototypeOf(this)[{}] ?? null);\n", original == ct ? "" : original + " = ", ct, meta, key);
    if (default_name) block += "Object.defineProperty(this, \"name\", { value: \"default\", configurable: true });\n";
    // The groups are appended in the order of their index, which gives static methods and
    // accessors, instance ones, static fields, instance fields.
    for (auto& g : groups) block += g;
    if (!class_decs.empty()) {
      // The class is wrapped as `{ value: _classThis }`, so the helper can treat it like a given
      // descriptor and the result is read back from `value`. Storing it in the binding at once
      // lets static initialisers further down see the decorated class under its own name.
      block += fmt::format("{}(null, {} = {{ value: {} }}, {}, {{ kind: \"class\", name: {}.name, metadata: {} }}, null, {});\n", ES,
                           cdesc, ct, cd, ct, meta, cx);
      block += fmt::format("{} = {} = {}.value;\n", binding, ct, cdesc);
    }
    block += fmt::format("Object.defineProperty({}, {}, {{ enumerable: true, configurable: true, writable: true, value: {} }});\n", ct,
                         key, meta);
    // Callbacks of static methods run with decoration done, but before the static fields, which
    // stand below this block.
    if (!se.empty()) block += fmt::format("{}(this, {});\n", RUN, se);
    block += "}";
    // The access functions in the block mention private members such as `obj.#x`, so the wrapper
    // class used for parsing has to declare them. A getter and a setter share one name, and
    // declaring it twice would be a syntax error, hence the set.
    std::vector<std::string> privates;
    {
      std::unordered_set<std::string_view> seen;
      for (Node* m : c->list)
        if (m->a && m->a->kind == Kind::PrivateName && seen.insert(m->a->text).second) privates.emplace_back(m->a->text);
    }
    // First place in the class is required: static fields and blocks run in order, and they must
    // find the decorators applied and their initialiser lists filled.
    c->list.insert(A, 0, class_member(block, block_holes, c, privates));
    // Last place in the class, so that callbacks added by class decorators see the static fields
    // set. They receive the final class and not the one being defined.
    if (!class_decs.empty()) c->list.push(A, class_member(fmt::format("static {{ {}({}, {}); }}", RUN, ct, cx), {}, c));
    // A class name creates a constant binding inside the class body. Without it, references in the
    // body reach the outer variable, which can be changed to the decorated class. The class still
    // takes its name from the variable it is assigned to.
    c->a = nullptr;
    c->flags |= F_EXPRESSION;
    std::string decl_text;
    for (auto& d : decls) decl_text += ", " + d;
    // The class gets the next free placeholder number, which is the size of the vector before it
    // is pushed below. With two decorators and one computed key registered, these are holes 0 to 2
    // and the class is hole 3.
    std::string code = fmt::format("(() => {{\nlet {}{};\nvar {} = __vornel_hole_{};\nreturn {} = {};\n}})()", ct, decl_text, binding,
                                   pre_holes.size(), binding, ct);
    pre_holes.push_back(c);
    return snippet_expr(code, pre_holes, c);
  }

  void param_decorators_dropped(Node* fn) {
    for (std::uint32_t i = 0; i < fn->list.size; ++i) {
      Node* p = fn->list[i];
      if (p->kind != Kind::Param) continue;
      take_decorators(p);
      if (!(p->flags & (F_PUBLIC | F_PRIVATE | F_PROTECTED | F_READONLY | F_OVERRIDE))) fn->list[i] = p->a;
    }
  }

  // Used for fields moved into the constructor and for leftover callbacks. A class without a
  // constructor gets the one the language would supply, which for a derived class passes its
  // arguments on to `super`. The `extends Object` in that snippet just makes `super` legal there;
  // only the constructor is taken from it.
  void add_to_constructor(Node* c, Node* ctor, const std::vector<Node*>& stmts) {
    bool derived = c->c != nullptr;
    if (!ctor) {
      NodeList made = snippet(derived ? "(class extends Object { constructor(...args) { super(...args); } });" : "(class { constructor() {} });", {}, c);
      Node* e = made[0]->a;
      while (e->kind == Kind::Paren) e = e->a;
      ctor = e->list[0];
      c->list.insert(A, 0, ctor);
    }
    Node* body = ctor->b ? ctor->b->d : nullptr;
    if (!body) return;
    std::uint32_t pos = 0;
    if (derived) {
      // In a derived class `this` cannot be used before `super(...)` returns, so the statements go
      // right behind that call.
      for (std::uint32_t i = 0; i < body->list.size; ++i)
        if (is_super_call_statement(body->list[i])) {
          pos = i + 1;
          break;
        }
    } else {
      while (pos < body->list.size && body->list[pos]->has(F_DIRECTIVE)) ++pos;
    }
    for (std::uint32_t i = 0; i < stmts.size(); ++i) body->list.insert(A, pos + i, stmts[i]);
  }

  // ---- TypeScript removal ----

  static bool is_type_declaration(const Node* n) {
    // Says whether a statement exists for the type checker alone. A function with no body counts
    // as well: it is an overload signature or an ambient declaration, and keeping it would not be
    // valid JavaScript. Null gives false.
    if (!n) return false;
    switch (n->kind) {
      case Kind::TSInterface: case Kind::TSTypeAlias: case Kind::TSNamespaceExport: return true;
      case Kind::VarDecl: case Kind::Class: case Kind::TSEnum: case Kind::TSModule: return n->has(F_DECLARE);
      case Kind::Function: return n->has(F_DECLARE) || n->d == nullptr;
      default: return false;
    }
  }

  // Names declared by the statements of a list (functions, classes, vars, enums, namespaces).
  static void declared_names(const NodeList& list, std::unordered_set<std::string_view>& out) {
    // Only named functions and classes are taken. Their binding can serve as the object that an
    // enum or namespace of the same name adds to, and a `var` beside a class would be a
    // redeclaration. The names of enums and namespaces themselves are added by emit_iife when it
    // writes their `var`.
    for (Node* s : list) {
      Node* d = s;
      if (d->kind == Kind::ExportNamed && d->a) d = d->a;
      if ((d->kind == Kind::Function || d->kind == Kind::Class) && d->a && !is_type_declaration(d)) out.insert(d->a->text);
    }
  }

  void strip_list(NodeList& list, bool top_level) {
    std::vector<Node*> out;
    out.reserve(list.size);
    std::unordered_set<std::string_view> declared;  // what enum and namespace lowering must not redeclare
    // The names are gathered only if the list holds an enum or namespace, and from the whole list
    // before it is changed, since a class can stand after the namespace that extends it.
    for (const Node* s : list) {
      const Node* d = s->kind == Kind::ExportNamed && s->a ? s->a : s;
      if (d->kind == Kind::TSEnum || d->kind == Kind::TSModule) {
        declared_names(list, declared);
        break;
      }
    }
    // Exports of the namespaces in this list are collected up front, so the first block of a
    // namespace also knows what a later block exports. A list with namespaces of its own starts
    // from an empty path, and the outer state returns afterwards; other lists leave it alone.
    bool namespaces = lists_namespace(list);
    decltype(ns_exports_) saved_exports;
    std::string saved_path;
    if (namespaces) {
      saved_exports = std::move(ns_exports_);
      saved_path = std::move(ns_path_);
      ns_exports_.clear();
      ns_path_.clear();
      collect_namespace_exports(list, "");
    }
    for (Node* s : list) strip_statement(s, out, declared, top_level);
    if (namespaces) {
      ns_exports_ = std::move(saved_exports);
      ns_path_ = std::move(saved_path);
    }
    list.size = 0;
    for (Node* s : out) list.push(A, s);
  }

  // Appends what the statement becomes to `out`: nothing for types, the same node for ordinary
  // code, or several new statements for an enum or namespace. `declared` is shared by the whole
  // list, so that a later part of a merged declaration does not write a second `var`.
  void strip_statement(Node* s, std::vector<Node*>& out, std::unordered_set<std::string_view>& declared, bool top_level) {
    if (is_type_declaration(s)) return;
    switch (s->kind) {
      case Kind::TSEnum: lower_enum(s, out, declared, false, nullptr); return;
      case Kind::TSModule: lower_namespace(s, out, declared, false, nullptr); return;
      case Kind::TSImportEquals: {
        if (s->has(F_TYPE_ONLY)) return;
        Node* ref = s->b;
        Node* value;
        // `import x = require("y")` turns into `const x = require("y")`, and the alias form
        // `import x = A.B` into `const x = A.B`.
        if (ref->kind == Kind::TSExternalRef) {
          value = snippet_expr("require(__vornel_hole_0)", {ref->a}, s);
        } else {
          value = qualified_to_member(ref);
        }
        std::string code = fmt::format("{}const {} = __vornel_hole_0;", s->has(F_EXPORT) ? "export " : "", s->a->text);
        for (Node* n : snippet(code, {value}, s)) out.push_back(n);
        return;
      }
      case Kind::TSExportAssign: {
        strip(s->a);
        for (Node* n : snippet("module.exports = __vornel_hole_0;", {s->a}, s)) out.push_back(n);
        return;
      }
      case Kind::Import: {
        if (s->has(F_TYPE_ONLY)) return;
        // Tells two kinds of empty import apart. `import "x"` had no names to begin with and stays
        // for its side effects, while `import { type T } from "x"` has lost all it had and goes.
        bool had = s->a || !s->list.empty();
        remove_type_specifiers(s->list);
        if (had && !s->a && s->list.empty()) return;
        out.push_back(s);
        return;
      }
      case Kind::ExportNamed: {
        if (s->has(F_TYPE_ONLY)) return;
        if (s->a) {
          if (is_type_declaration(s->a)) return;
          if (s->a->kind == Kind::TSEnum) return lower_enum(s->a, out, declared, true, nullptr);
          if (s->a->kind == Kind::TSModule) return lower_namespace(s->a, out, declared, true, nullptr);
          if (s->a->kind == Kind::TSImportEquals) {
            // The export mark moves from the wrapper to the declaration, because the case above
            // reads it from there when it writes the `const`.
            s->a->flags |= F_EXPORT;
            return strip_statement(s->a, out, declared, top_level);
          }
          strip(s->a);
          out.push_back(s);
          return;
        }
        bool had = !s->list.empty();
        remove_type_specifiers(s->list);
        // An `export {}` that was empty from the start is kept, since it marks the file as a
        // module.
        if (had && s->list.empty()) return;
        out.push_back(s);
        return;
      }
      case Kind::ExportDefault:
        if (s->a && (s->a->kind == Kind::TSInterface || (s->a->kind == Kind::Function && !s->a->d))) return;
        strip(s->a);
        out.push_back(s);
        return;
      case Kind::ExportAll:
        if (s->has(F_TYPE_ONLY)) return;
        out.push_back(s);
        return;
      default:
        strip(s);
        out.push_back(s);
        return;
    }
  }

  void remove_type_specifiers(NodeList& list) {
    for (std::uint32_t i = 0; i < list.size;) {
      // Erasing moves the next entry to index i, so the index advances only when nothing was
      // removed.
      if (list[i]->has(F_TYPE_ONLY)) list.erase(i);
      else ++i;
    }
  }

  Node* qualified_to_member(Node* q) {
    // A dotted type-style name nests to the left, and so do member expressions: `A.B.C` becomes
    // the member C of the member B of A. The recursion ends at the leftmost identifier, which is
    // returned as it is.
    if (q->kind != Kind::TSQualified) return q;
    Node* m = make_node(A, Kind::Member, q->start, q->end);
    m->a = qualified_to_member(q->a);
    m->b = q->b;
    return m;
  }

  static void strip_member_flags(Node* m) {
    // These flags say nothing at run time. Flags that change what the member does, such as static,
    // computed and accessor, are not in the mask.
    m->flags &= ~(F_OPTIONAL | F_DEFINITE | F_READONLY | F_OVERRIDE | F_ABSTRACT | F_PUBLIC | F_PRIVATE | F_PROTECTED |
                  F_DECLARE);
  }

  void strip_params(NodeList& params) {
    for (std::uint32_t i = 0; i < params.size;) {
      Node* p = params[i];
      // A leading `this` parameter only gives the type of `this`. Left in, it would be a syntax
      // error and would shift the arguments by one.
      if (p->kind == Kind::Identifier && p->text == "this") {
        params.erase(i);
        continue;
      }
      // Here the modifiers of a parameter property are lost, so they must be read before:
      // strip_class calls parameter_properties first.
      if (p->kind == Kind::Param) params[i] = p->a;
      strip(params[i]);
      ++i;
    }
  }

  void strip_function(Node* f) {
    // After this a function consists of its parameter list and its body in `d`. A block body goes
    // through strip_list, because statements can vanish or multiply there, while the body of an
    // expression arrow is a single slot.
    f->b = nullptr;
    f->c = nullptr;
    strip_params(f->list);
    if (f->d) {
      if (f->d->kind == Kind::Block && !(f->kind == Kind::Arrow && f->has(F_EXPR_BODY))) strip_list(f->d->list, false);
      else strip(f->d);
    }
  }

  // The names of a constructor's parameter properties (`constructor(private x: T)`).
  static std::vector<std::string_view> parameter_properties(const Node* ctor) {
    std::vector<std::string_view> names;
    for (Node* p : ctor->list) {
      // A decorated parameter without a modifier is a Param too, but no property.
      if (p->kind != Kind::Param || !(p->flags & (F_PUBLIC | F_PRIVATE | F_PROTECTED | F_READONLY | F_OVERRIDE))) continue;
      Node* pat = p->a;
      // A default value sits between the wrapper and the name: for `private x = 1` the pattern is
      // an assignment and the name is its left side.
      if (pat && pat->kind == Kind::AssignPattern) pat = pat->a;
      if (pat && pat->kind == Kind::Identifier) names.push_back(pat->text);
    }
    return names;
  }

  static bool is_super_call_statement(const Node* s) {
    return s->kind == Kind::ExprStmt && s->a && s->a->kind == Kind::Call && s->a->a && s->a->a->kind == Kind::Super;
  }

  void strip_class(Node* c) {
    // Type parts go, while `d->c` is left alone: that is where decorators_of finds the decorators
    // of a class, in case they are still there.
    c->b = nullptr;
    c->flags &= ~(F_ABSTRACT | F_DECLARE);
    if (c->d) {
      c->d->a = nullptr;
      c->d->list.size = 0;
    }
    if (c->c) strip(c->c);
    std::vector<Node*> members;
    for (Node* m : c->list) {
      switch (m->kind) {
        case Kind::TSIndexSig: continue;
        case Kind::PropertyDef:
          // Such fields must go entirely. Keeping `x;` would define an own property with the value
          // undefined and could hide one set by the base class.
          if (m->has(F_DECLARE) || m->has(F_ABSTRACT)) continue;
          strip_member_flags(m);
          m->c = nullptr;
          if (m->has(F_COMPUTED)) strip(m->a);
          strip(m->b);
          members.push_back(m);
          continue;
        case Kind::Method: {
          Node* fn = m->b;
          if (!fn || !fn->d || m->has(F_ABSTRACT)) continue;  // overload signature or abstract member
          strip_member_flags(m);
          if (m->has(F_COMPUTED)) strip(m->a);
          if (m->op_as<MethodKind>() == MethodKind::Constructor) {
            // The order is needed: strip_function unwraps the Param nodes whose modifiers are read
            // here, and the assignments must be added to the body after it was rebuilt.
            auto props = parameter_properties(fn);
            strip_function(fn);
            if (!props.empty()) insert_parameter_assignments(fn->d, props, c->c != nullptr, m);
          } else {
            strip_function(fn);
          }
          members.push_back(m);
          continue;
        }
        default:
          strip(m);
          members.push_back(m);
      }
    }
    c->list.size = 0;
    for (Node* m : members) c->list.push(A, m);
  }

  // For `constructor(private x, public y)` this adds `this.x = x; this.y = y;` behind the `super`
  // call, or at the start of the body when there is no parent. Field assignments that decorator
  // lowering has already put at the same spot are pushed down, so they can read these properties.
  void insert_parameter_assignments(Node* body, const std::vector<std::string_view>& names, bool derived, const Node* at) {
    std::string code;
    for (auto n : names) code += fmt::format("this.{0} = {0};\n", n);
    NodeList stmts = snippet(code, {}, at);
    std::uint32_t pos = 0;
    if (derived) {
      for (std::uint32_t i = 0; i < body->list.size; ++i) {
        if (is_super_call_statement(body->list[i])) {
          pos = i + 1;
          break;
        }
      }
    } else {
      while (pos < body->list.size && body->list[pos]->has(F_DIRECTIVE)) ++pos;
    }
    for (std::uint32_t i = 0; i < stmts.size; ++i) body->list.insert(A, pos + i, stmts[i]);
  }

  // Removes type annotations and TypeScript-only expressions below `n`.
  void strip(Node*& n) {
    // Left links (a + b ..., a.b().c ...) are followed in a loop; each link's other children are
    // stripped once everything left of it is done, as the recursion would.
    SpineStack<Node*> links;
    // A pointer to the slot, not to the node, so that unwrapping a type expression at any link is
    // written back into its parent.
    Node** slot = &n;
    for (;;) {
      unwrap_type_expressions(*slot);
      Node* x = *slot;
      if (!x || !is_left_link(x->kind)) break;  // (the TypeScript links are gone by now)
      // The type arguments are cleared before the link is stored, because the second loop strips
      // whatever `c` still holds.
      if (x->kind == Kind::Call || x->kind == Kind::TaggedTemplate) x->c = nullptr;
      links.push(x);
      slot = &x->a;
    }
    // The leftmost operand is no longer a left link and takes the normal path. Then the stored
    // links are finished from the inside out. A chain of thousands of `+` or method calls
    // therefore needs no deep recursion.
    strip_one(*slot);
    while (!links.empty()) {
      Node* x = links.pop();
      if (x->b) strip(x->b);
      if (x->c) strip(x->c);
      if (x->d) strip(x->d);
      for (std::uint32_t i = 0; i < x->list.size; ++i) strip(x->list.data[i]);
    }
  }

  // TypeScript-only wrappers of an expression give way to the expression.
  static void unwrap_type_expressions(Node*& n) {
    // Wrappers can be nested, as in `x! as T`, so this repeats until something else is in the
    // slot.
    while (n) {
      switch (n->kind) {
        case Kind::TSAs: case Kind::TSSatisfies: case Kind::TSTypeAssertion: case Kind::TSNonNull:
        case Kind::TSInstantiation:
          n = n->a;
          continue;
        default: return;
      }
    }
  }

  // `n` itself once its TypeScript wrappers are gone, and what is below it.
  void strip_one(Node*& n) {
    if (!n) return;
    switch (n->kind) {
      case Kind::Identifier:
        // `d` of an identifier holds its annotation, and the optional flag stands for the `?` of a
        // parameter such as `x?: T`.
        n->d = nullptr;
        n->flags &= ~F_OPTIONAL;
        return;
      case Kind::Rest: case Kind::ArrayPattern: case Kind::ObjectPattern:
        n->d = nullptr;
        break;
      case Kind::Function: case Kind::Arrow:
        strip_function(n);
        return;
      case Kind::Class:
        strip_class(n);
        return;
      case Kind::Call: case Kind::New: case Kind::TaggedTemplate:
        n->c = nullptr;
        break;
      case Kind::JSXOpening:
        n->b = nullptr;
        break;
      case Kind::VarDeclarator:
        n->flags &= ~F_DEFINITE;
        break;
      case Kind::Program: case Kind::Block: case Kind::StaticBlock: case Kind::SwitchCase:
        if (n->kind == Kind::SwitchCase) strip(n->a);
        strip_list(n->list, false);
        return;
      case Kind::Property:
        if (n->has(F_COMPUTED)) strip(n->a);
        // In a shorthand property key and value can be the same node. Then only the annotation is
        // cleared. A key that is not computed is a name and not an expression, so it is left as it
        // is.
        if (n->b != n->a) strip(n->b);
        else if (n->a) n->a->d = nullptr;
        return;
      case Kind::ImportSpecifier: case Kind::ExportSpecifier:
        return;
      default:
        break;
    }
    if (n->a) strip(n->a);
    if (n->b) strip(n->b);
    if (n->c) strip(n->c);
    if (n->d) strip(n->d);
    for (std::uint32_t i = 0; i < n->list.size; ++i) strip(n->list.data[i]);
  }

  // ---- enums ----

  std::optional<EnumValue> evaluate(const Node* e, const std::string_view enum_name,
                                    const std::unordered_map<std::string, EnumValue>& known) {
    // Works out an initialiser at compile time, as far as literals, earlier members and operators
    // allow. An empty result means "not constant", and lower_enum then keeps the expression to run
    // later; it is not an error.
    if (!e) return std::nullopt;
    switch (e->kind) {
      case Kind::Paren: return evaluate(e->a, enum_name, known);
      case Kind::Number: {
        // Separators are dropped before conversion, so `1_000` gives 1000. The prefixes 0x, 0b and
        // 0o are cut off and the rest is read in that base: `0x1F` gives 31.
        std::string t;
        for (char c : e->text)
          if (c != '_') t += c;
        char* end = nullptr;
        double v;
        if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) v = static_cast<double>(std::strtoull(t.c_str() + 2, &end, 16));
        else if (t.size() > 2 && t[0] == '0' && (t[1] == 'b' || t[1] == 'B')) v = static_cast<double>(std::strtoull(t.c_str() + 2, &end, 2));
        else if (t.size() > 2 && t[0] == '0' && (t[1] == 'o' || t[1] == 'O')) v = static_cast<double>(std::strtoull(t.c_str() + 2, &end, 8));
        else v = std::strtod(t.c_str(), &end);
        return EnumValue{false, v, {}};
      }
      case Kind::String: return EnumValue{true, 0, string_value(e)};
      case Kind::Template:
        // A single part means a template without substitutions, which is as constant as a string.
        if (e->list.size == 1) return EnumValue{true, 0, std::string(e->list[0]->text)};
        return std::nullopt;
      case Kind::Identifier: {
        // Members are looked up before the two global names, so a member called `NaN` or
        // `Infinity` wins over the number. Members that come later are not in the map yet and give
        // no constant.
        auto it = known.find(std::string(e->text));
        if (it != known.end()) return it->second;
        if (e->text == "Infinity") return EnumValue{false, INFINITY, {}};
        if (e->text == "NaN") return EnumValue{false, NAN, {}};
        return std::nullopt;
      }
      case Kind::Member: {
        // Accepts `E.A` and `E["A"]` when E is the enum being lowered. Members of other objects
        // are left to run time.
        if (!e->a || e->a->kind != Kind::Identifier || e->a->text != enum_name) return std::nullopt;
        std::string key;
        if (!e->has(F_COMPUTED) && e->b->kind == Kind::Identifier) key = e->b->text;
        else if (e->b->kind == Kind::String) key = string_value(e->b);
        else return std::nullopt;
        auto it = known.find(key);
        if (it == known.end()) return std::nullopt;
        return it->second;
      }
      case Kind::Unary: {
        auto v = evaluate(e->a, enum_name, known);
        if (!v || v->is_string) return std::nullopt;
        switch (e->op_as<Op>()) {
          case Op::Neg: return EnumValue{false, -v->number, {}};
          case Op::Pos: return v;
          // JavaScript's bit operators work on 32-bit integers, so the operand is narrowed first:
          // `~5` gives -6.
          case Op::BitNot: return EnumValue{false, static_cast<double>(~static_cast<std::int32_t>(static_cast<std::int64_t>(v->number))), {}};
          default: return std::nullopt;
        }
      }
      case Kind::Binary: {
        auto l = evaluate(e->a, enum_name, known);
        auto r = evaluate(e->b, enum_name, known);
        if (!l || !r) return std::nullopt;
        Op op = e->op_as<Op>();
        if (op == Op::Add && (l->is_string || r->is_string)) {
          // As at run time, `+` with a string on either side joins texts: `"a" + 1` gives `"a1"`.
          // The other operators on strings are not folded.
          auto s = [](const EnumValue& v) { return v.is_string ? v.string : number_text(v.number); };
          return EnumValue{true, 0, s(*l) + s(*r)};
        }
        if (l->is_string || r->is_string) return std::nullopt;
        double a = l->number, b = r->number;
        // Going through 64 bits makes larger values wrap: 4294967295 becomes -1. Shift counts
        // below are masked to 5 bits, so `1 << 33` is 2, and `>>>` shifts the unsigned form, so
        // `-1 >>> 28` is 15.
        auto i32 = [](double x) { return static_cast<std::int32_t>(static_cast<std::int64_t>(x)); };
        switch (op) {
          case Op::Add: return EnumValue{false, a + b, {}};
          case Op::Sub: return EnumValue{false, a - b, {}};
          case Op::Mul: return EnumValue{false, a * b, {}};
          case Op::Div: return EnumValue{false, a / b, {}};
          case Op::Mod: return EnumValue{false, std::fmod(a, b), {}};
          case Op::Exp: return EnumValue{false, std::pow(a, b), {}};
          case Op::BitOr: return EnumValue{false, static_cast<double>(i32(a) | i32(b)), {}};
          case Op::BitAnd: return EnumValue{false, static_cast<double>(i32(a) & i32(b)), {}};
          case Op::BitXor: return EnumValue{false, static_cast<double>(i32(a) ^ i32(b)), {}};
          case Op::Shl: return EnumValue{false, static_cast<double>(i32(a) << (i32(b) & 31)), {}};
          case Op::Shr: return EnumValue{false, static_cast<double>(i32(a) >> (i32(b) & 31)), {}};
          case Op::UShr:
            return EnumValue{false, static_cast<double>(static_cast<std::uint32_t>(i32(a)) >> (i32(b) & 31)), {}};
          default: return std::nullopt;
        }
      }
      default: return std::nullopt;
    }
  }

  // Bare references to members of the enum inside a member initialiser become E.member.
  struct MemberRefs final : Visitor {
    Arena& A;
    std::string_view enum_name;
    const std::unordered_set<std::string>& members;
    MemberRefs(Arena& a, std::string_view n, const std::unordered_set<std::string>& m) : A(a), enum_name(n), members(m) {}
    bool enter(Node*& n) override {
      // In `a.b` the name after the dot is a property and not a reference, so only the object, and
      // a computed key, are searched. Otherwise a property that shares its name with a member
      // would be rewritten.
      if (n->kind == Kind::Member) {
        walk(n->a, *this);
        if (n->has(F_COMPUTED)) walk(n->b, *this);
        return false;
      }
      if (n->kind == Kind::Identifier && members.contains(std::string(n->text))) {
        Node* m = make_node(A, Kind::Member, n->start, n->end);
        m->a = make_identifier(A, enum_name, n->start, n->end);
        m->b = make_identifier(A, n->text, n->start, n->end);
        n = m;
        return false;
      }
      return n->kind != Kind::Function && n->kind != Kind::Arrow && n->kind != Kind::Class;
    }
  };

  void lower_enum(Node* e, std::vector<Node*>& out, std::unordered_set<std::string_view>& declared, bool exported,
                  const char* ns_target) {
    std::string_view name = e->a->text;
    std::unordered_map<std::string, EnumValue> known;
    std::unordered_set<std::string> member_names;
    // The names are gathered before the first member is handled, so a run-time initialiser may
    // refer to any member of the enum.
    for (Node* m : e->list) member_names.insert(m->a->kind == Kind::String ? string_value(m->a) : std::string(m->a->text));
    std::string body;
    std::vector<Node*> holes;
    // Starting at -1 makes the first member 0. For `enum E { A, B = 5, C }` the values are 0, 5
    // and 6. After a string or a run-time value there is no number to count on from, and a member
    // without an initialiser is reported.
    std::optional<EnumValue> prev = EnumValue{false, -1, {}};
    for (Node* m : e->list) {
      std::string key = m->a->kind == Kind::String ? string_value(m->a) : std::string(m->a->text);
      std::string qkey = text::js_string_literal(key);
      std::optional<EnumValue> v;
      if (m->b) {
        // Stripping comes first, so that `1 as number` is evaluated as 1.
        strip(m->b);
        v = evaluate(m->b, name, known);
      } else if (prev && !prev->is_string) {
        v = EnumValue{false, prev->number + 1, {}};
      }
      if (v) {
        known[key] = *v;
        // A string member is stored under its name alone. A number is also stored the other way
        // round, `E[E["A"] = 0] = "A"`, which lets code turn a value back into its name; this uses
        // the value of the inner assignment as the key.
        if (v->is_string) body += fmt::format("  {0}[{1}] = {2};\n", name, qkey, text::js_string_literal(v->string));
        else body += fmt::format("  {0}[{0}[{1}] = {2}] = {1};\n", name, qkey, number_text(v->number));
      } else if (m->b) {
        MemberRefs refs(A, name, member_names);
        walk(m->b, refs);
        holes.push_back(m->b);
        // The value is not known here, but the same nested form works, since the key is taken from
        // the assignment when it runs.
        body += fmt::format("  {0}[{0}[{1}] = __vornel_hole_{2}] = {1};\n", name, qkey, holes.size() - 1);
      } else {
        diagnostic("Enum member must have initializer.", m);
        body += fmt::format("  {0}[{0}[{1}] = void 0] = {1};\n", name, qkey);
      }
      prev = v;
    }
    emit_iife(e, name, body, holes, out, declared, exported, ns_target);
  }

  // `var N;` (once per name) and `(function (N) { body })(N || (N = {}));`,
  // or, inside a namespace, the member form `(N = P.N || (P.N = {}))`.
  void emit_iife(const Node* at, std::string_view name, const std::string& body, const std::vector<Node*>& holes,
                 std::vector<Node*>& out, std::unordered_set<std::string_view>& declared, bool exported,
                 const char* ns_target) {
    std::string code;
    // Only the first part of a merged enum or namespace declares the variable, and only that `var`
    // carries `export`. When a class or function of that name exists, no `var` is written and the
    // function below adds to the existing object.
    if (!declared.contains(name)) {
      code += fmt::format("{}var {};\n", exported && !ns_target ? "export " : "", name);
      declared.insert(name);
    }
    if (ns_target) {
      // The argument fills the local variable and the property of the parent at once. An object
      // already there, from an earlier block, is used again, so the blocks add up instead of
      // replacing each other.
      code += fmt::format("(function ({0}) {{\n{1}}})({0} = {2}.{0} || ({2}.{0} = {{}}));\n", name, body, ns_target);
    } else {
      code += fmt::format("(function ({0}) {{\n{1}}})({0} || ({0} = {{}}));\n", name, body);
    }
    for (Node* n : snippet(code, holes, at)) out.push_back(n);
  }


  // ---- namespace exports ----

  // Value names exported by every block of each namespace of a statement
  // list, by the namespace's dotted path.
  std::unordered_map<std::string, std::unordered_set<std::string>> ns_exports_;
  // Dotted path of the namespace being lowered, such as `A.B`, and the key into ns_exports_. It
  // has to be built the same way as in collect_namespace_exports or the lookup finds nothing.
  std::string ns_path_;

  static bool lists_namespace(const NodeList& list) {
    for (const Node* s : list) {
      const Node* d = s->kind == Kind::ExportNamed && s->a ? s->a : s;
      if (d->kind == Kind::TSModule) return true;
    }
    return false;
  }

  void collect_namespace_exports(const NodeList& list, const std::string& prefix) {
    for (const Node* s : list) {
      const Node* d = s->kind == Kind::ExportNamed && s->a ? s->a : s;
      if (d->kind != Kind::TSModule || !d->a || !d->b || d->a->kind == Kind::String ||
          d->op_as<ModuleKeyword>() == ModuleKeyword::Global)
        continue;
      // The name is taken apart from right to left and each part put in front. For `namespace
      // A.B.C` the names are entered as B under `A` and C under `A.B`, because a dotted name
      // exports its inner parts without saying so.
      std::vector<std::string_view> parts;
      for (const Node* q = d->a; q; q = q->kind == Kind::TSQualified ? q->a : nullptr)
        parts.insert(parts.begin(), q->kind == Kind::TSQualified ? q->b->text : q->text);
      std::string path = prefix;
      for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) ns_exports_[path].insert(std::string(parts[i]));
        path += (path.empty() ? "" : ".") + std::string(parts[i]);
      }
      auto& names = ns_exports_[path];
      for (const Node* st : d->b->list) {
        const Node* e = st->kind == Kind::ExportNamed && st->a && !st->has(F_TYPE_ONLY) ? st->a : nullptr;
        if (st->kind == Kind::TSImportEquals && st->has(F_EXPORT) && !st->has(F_TYPE_ONLY)) e = st;
        if (!e) continue;
        switch (e->kind) {
          case Kind::VarDecl: {
            std::vector<std::string_view> bound;
            for (Node* decl : e->list) bound_names(decl->a, bound);
            for (auto b : bound) names.insert(std::string(b));
            break;
          }
          case Kind::Function: case Kind::Class: case Kind::TSEnum: case Kind::TSImportEquals:
            if (e->a && e->a->kind == Kind::Identifier) names.insert(std::string(e->a->text));
            break;
          case Kind::TSModule:
            if (e->a && e->a->kind == Kind::Identifier && !e->has(F_DECLARE)) names.insert(std::string(e->a->text));
            else if (e->a && e->a->kind == Kind::TSQualified) {
              // For an exported `namespace X.Y` the name that becomes visible in the enclosing
              // namespace is the leftmost one, X.
              const Node* q = e->a;
              while (q->kind == Kind::TSQualified) q = q->a;
              names.insert(std::string(q->text));
            }
            break;
          default: break;
        }
      }
      collect_namespace_exports(d->b->list, path);
    }
  }

  // Rewrites a namespace body: references to its exported variables and to
  // the exports of its other blocks become `target.name`, and the exported
  // variable declarations become assignments to the namespace object.
  void qualify_namespace_exports(std::vector<Node*>& body, const std::vector<Node*>& exported_vars, const std::string& target) {
    // Three sets are told apart: exported variables of this block, everything declared in this
    // block, and exports of other blocks. A name declared here hides the same name from another
    // block. Functions and classes of this block keep their local binding and are not qualified.
    std::unordered_set<std::string> own;  // exported variables of this block
    for (Node* v : exported_vars) {
      std::vector<std::string_view> bound;
      for (Node* decl : v->list) bound_names(decl->a, bound);
      for (auto b : bound) own.insert(std::string(b));
    }
    std::unordered_set<std::string> local;  // declared in this block, exported or not
    for (Node* st : body) {
      if (st->kind == Kind::VarDecl) {
        std::vector<std::string_view> bound;
        for (Node* decl : st->list) bound_names(decl->a, bound);
        for (auto b : bound) local.insert(std::string(b));
      } else if ((st->kind == Kind::Function || st->kind == Kind::Class) && st->a) {
        local.insert(std::string(st->a->text));
      }
    }
    std::set<std::string> names(own.begin(), own.end());
    std::vector<std::string> foreign;  // exports of the other blocks, not declared here
    auto it = ns_exports_.find(ns_path_);
    if (it != ns_exports_.end())
      for (const auto& n : it->second)
        if (!local.contains(n)) {
          names.insert(n);
          foreign.push_back(n);
        }
    if (names.empty()) return;
    // These views point into the strings of `names`, so that set has to live until the analysis is
    // over.
    std::unordered_set<std::string_view> only(names.begin(), names.end());
    // Shorthand properties get a key of their own, so that the value can change.
    struct Shorthands final : Visitor {
      Arena& A;
      const std::unordered_set<std::string_view>& names;
      Shorthands(Arena& a, const std::unordered_set<std::string_view>& n) : A(a), names(n) {}
      bool enter(Node*& n) override {
        // `{ x }` must become `{ x: N.x }`. Key and value can be the same node, and
        // qualify_in_place changes the node itself, so without a new key the property name would
        // be rewritten too. This must happen before the references are qualified.
        if (n->kind == Kind::Property && n->has(F_SHORTHAND) && n->a && n->a->kind == Kind::Identifier && names.contains(n->a->text)) {
          n->a = make_identifier(A, n->a->text, n->a->start, n->a->end);
          n->flags &= ~F_SHORTHAND;
        }
        return true;
      }
    } shorthands(A, only);
    for (Node*& st : body) walk(st, shorthands);
    // A throwaway program for the scope analysis. Exports of other blocks have no declaration
    // here, so each gets a `var` in front; references to them then resolve to the outermost scope.
    // The body's nodes are shared and not copied, so what the analysis finds are the real nodes.
    Node* prog = make_node(A, Kind::Program);
    for (const auto& n : foreign) {
      Node* decl = make_node(A, Kind::VarDecl);
      decl->set_op(VarKind::Var);
      Node* d = make_node(A, Kind::VarDeclarator);
      d->a = make_identifier(A, n);
      decl->list.push(A, d);
      prog->list.push(A, decl);
    }
    for (Node* st : body) prog->list.push(A, st);
    SemanticModel m = analyze(prog, {.resolved = true, .names = false, .only = &only});
    for (const auto& [ref, sym] : m.resolved) {
      // A reference that resolves to an inner scope means a parameter or local variable of the
      // same name and stays as it is.
      if (m.symbols[sym].scope != 0) continue;
      qualify_in_place(const_cast<Node*>(ref), target);
    }
    // Declarations into assignments.
    std::unordered_set<Node*> vars(exported_vars.begin(), exported_vars.end());
    std::vector<Node*> out;
    for (Node* st : body) {
      if (!vars.contains(st)) {
        out.push_back(st);
        continue;
      }
      // `export let a = 1, b;` gives `N.a = 1;` and nothing for b. This step follows the analysis,
      // which needs the declarations still in place to know the names.
      for (Node* decl : st->list) {
        if (!decl->b) continue;  // `export let x;` only declares
        Node* assign = make_node(A, Kind::Assign, decl->start, decl->end);
        assign->set_op(Op::AssignEq);
        assign->a = pattern_to_targets(decl->a, target);
        assign->b = decl->b;
        Node* e = assign;
        // A destructuring target may start with `{`, which at the start of a statement would open
        // a block, so it is wrapped: `({ a: N.a } = v);`. A plain member target needs no
        // parentheses.
        if (assign->a->kind != Kind::Member) {
          e = make_node(A, Kind::Paren, decl->start, decl->end);
          e->a = assign;
        }
        Node* es = make_node(A, Kind::ExprStmt, decl->start, decl->end);
        es->a = e;
        out.push_back(es);
      }
    }
    body = std::move(out);
  }

  // Only the node is known here, not the slot that points to it, so the node itself is turned into
  // a member expression. Its name is saved first and its text cleared last. A JSX tag name becomes
  // a JSX member, because elements are lowered later: `<Box/>` turns into `<N.Box/>`.
  void qualify_in_place(Node* n, std::string_view target) {
    std::string_view name = n->text;
    if (n->kind == Kind::JSXName) {
      n->kind = Kind::JSXMember;
      n->a = make_node(A, Kind::JSXName, n->start, n->end);
      n->a->text = A.copy(target);
      n->b = make_node(A, Kind::JSXName, n->start, n->end);
      n->b->text = name;
    } else {
      n->kind = Kind::Member;
      n->a = make_identifier(A, target, n->start, n->end);
      n->b = make_identifier(A, name, n->start, n->end);
      n->d = nullptr;
    }
    n->flags = 0;
    n->text = {};
  }

  // A binding pattern as an assignment target whose names are namespace properties.
  Node* pattern_to_targets(Node* p, std::string_view target) {
    // Turns `{ a, b: [c] }` into `{ a: N.a, b: [N.c] }`. Null comes from a skipped element of an
    // array pattern and is passed back. Default values are not touched here.
    if (!p) return p;
    switch (p->kind) {
      case Kind::Identifier: {
        Node* m = make_node(A, Kind::Member, p->start, p->end);
        m->a = make_identifier(A, target, p->start, p->end);
        m->b = make_identifier(A, p->text, p->start, p->end);
        return m;
      }
      case Kind::ObjectPattern:
        for (Node* prop : p->list) {
          if (prop->kind == Kind::Property) {
            if (prop->has(F_SHORTHAND)) {
              prop->a = make_identifier(A, prop->a->text, prop->a->start, prop->a->end);
              prop->flags &= ~F_SHORTHAND;
            }
            prop->b = pattern_to_targets(prop->b, target);
          } else {
            prop->a = pattern_to_targets(prop->a, target);
          }
        }
        return p;
      case Kind::ArrayPattern:
        for (Node*& e : p->list) e = pattern_to_targets(e, target);
        return p;
      case Kind::AssignPattern: case Kind::Rest:
        p->a = pattern_to_targets(p->a, target);
        return p;
      default: return p;
    }
  }

  // ---- namespaces ----

  void lower_namespace(Node* ns, std::vector<Node*>& out, std::unordered_set<std::string_view>& declared,
                       bool exported, const char* ns_target) {
    if (ns->has(F_DECLARE) || !ns->b || !ns->a) return;
    if (ns->a->kind == Kind::String) return;  // `module "x" {}` declares types only
    if (ns->op_as<ModuleKeyword>() == ModuleKeyword::Global) return;
    // namespace A.B.C { … } is namespace A { export namespace B { export namespace C { … } } }
    if (ns->a->kind == Kind::TSQualified) {
      // The parts are listed from the outside in. The given node becomes the innermost namespace
      // and keeps its block; the loop then wraps it from the second last part back to the first.
      // For `A.B.C` it builds B around C and then A around B, each inner one exported, and the
      // call below starts over with A.
      std::vector<Node*> parts;
      for (Node* q = ns->a; q; q = q->kind == Kind::TSQualified ? q->a : nullptr) {
        parts.insert(parts.begin(), q->kind == Kind::TSQualified ? q->b : q);
      }
      Node* inner = ns;
      inner->a = parts.back();
      for (std::size_t i = parts.size() - 1; i-- > 0;) {
        Node* outer = make_node(A, Kind::TSModule, ns->start, ns->end);
        outer->a = parts[i];
        Node* block = make_node(A, Kind::Block, ns->start, ns->end);
        Node* exp = make_node(A, Kind::ExportNamed, ns->start, ns->end);
        exp->a = inner;
        block->list.push(A, exp);
        outer->b = block;
        inner = outer;
      }
      return lower_namespace(inner, out, declared, exported, ns_target);
    }
    std::string_view name = ns->a->text;
    std::vector<Node*> body;
    std::unordered_set<std::string_view> inner_declared;
    declared_names(ns->b->list, inner_declared);
    std::string target = std::string(name);
    std::string saved_path = ns_path_;
    // The path must cover the nested namespaces lowered in the loop, and it must still be this one
    // when the exports are qualified, so it is restored only after that.
    ns_path_ = ns_path_.empty() ? target : ns_path_ + "." + target;
    // Exported variables (and `export import` aliases) live on the namespace
    // object: their declarations become assignments and every reference reads
    // and writes the property, as do references to the exports of the other
    // blocks of the same namespace.
    std::vector<Node*> exported_vars;
    for (Node* s : ns->b->list) {
      Node* d = s->kind == Kind::ExportNamed && s->a && !s->has(F_TYPE_ONLY) ? s->a : nullptr;
      if (s->kind == Kind::TSImportEquals && s->has(F_EXPORT)) d = s;
      if (d) {
        if (is_type_declaration(d)) continue;
        if (d->kind == Kind::TSEnum) {
          // The name passed last marks the result as a member of this namespace: it is stored as a
          // property there and its `var` gets no `export`.
          lower_enum(d, body, inner_declared, true, target.c_str());
          continue;
        }
        if (d->kind == Kind::TSModule) {
          lower_namespace(d, body, inner_declared, true, target.c_str());
          continue;
        }
        if (d->kind == Kind::TSImportEquals) {
          // With the flag cleared the alias comes out as a plain `const`, as an export statement
          // is not allowed inside a function. Listing it among the exported variables then turns
          // it into an assignment to the namespace object.
          d->flags &= ~F_EXPORT;
          std::vector<Node*> tmp;
          strip_statement(d, tmp, inner_declared, false);
          for (Node* t : tmp) {
            body.push_back(t);
            if (t->kind == Kind::VarDecl) exported_vars.push_back(t);
          }
          continue;
        }
        strip(s->a);
        body.push_back(d);
        if (d->kind == Kind::VarDecl) {
          exported_vars.push_back(d);
          continue;
        }
        // Functions and classes keep their declaration, so code in the block can go on using the
        // bare name, and are copied to the namespace object by a statement that follows.
        if ((d->kind == Kind::Function || d->kind == Kind::Class) && d->a)
          for (Node* t : snippet(fmt::format("{0}.{1} = {1};", target, d->a->text), {}, s)) body.push_back(t);
        continue;
      }
      strip_statement(s, body, inner_declared, false);
    }
    // Needs the finished body, since names can be used before the statement that declares them.
    qualify_namespace_exports(body, exported_vars, target);
    ns_path_ = saved_path;
    if (body.empty()) return;  // only types inside: nothing exists at run time
    std::string code;
    std::vector<Node*> holes;
    std::string inner_code;
    for (std::size_t i = 0; i < body.size(); ++i) {
      holes.push_back(nullptr);
      inner_code += fmt::format("__vornel_hole_{};\n", i);
    }
    // The body statements are spliced in place of placeholder statements below.
    std::vector<Node*> produced;
    // The body consists of one placeholder statement per entry, and no holes are passed, so
    // snippet leaves them in place. Whole statements are put in afterwards, which a hole in an
    // expression could not take.
    emit_iife(ns, name, inner_code, {}, produced, declared, exported, ns_target);
    for (Node* p : produced) {
      splice_body(p, body);
      out.push_back(p);
    }
  }

  // Replaces the placeholder statements `__vornel_hole_N;` of an IIFE body.
  static void splice_body(Node* stmt, const std::vector<Node*>& body) {
    // Recognises the one shape emit_iife writes, a call of a parenthesised function. Other
    // statements, such as the `var` in front of it, are passed over.
    if (stmt->kind != Kind::ExprStmt || !stmt->a || stmt->a->kind != Kind::Call) return;
    Node* callee = stmt->a->a;
    while (callee && callee->kind == Kind::Paren) callee = callee->a;
    if (!callee || callee->kind != Kind::Function || !callee->d) return;
    NodeList& list = callee->d->list;
    for (std::uint32_t i = 0; i < list.size; ++i) {
      Node* s = list[i];
      if (s->kind == Kind::ExprStmt && s->a && s->a->kind == Kind::Identifier && s->a->text.starts_with("__vornel_hole_")) {
        std::size_t k = std::stoul(std::string(s->a->text.substr(14)));
        if (k < body.size()) list[i] = body[k];
      }
    }
  }

  // Collects the names a binding pattern introduces. In `{ a: b }` the property's value is what
  // gets bound, so the result is b; for `[x, , ...y]` the gap is null and is skipped, giving x and
  // y.
  static void bound_names(const Node* p, std::vector<std::string_view>& out) {
    if (!p) return;
    switch (p->kind) {
      case Kind::Identifier: out.push_back(p->text); break;
      case Kind::ObjectPattern:
        for (Node* prop : p->list) bound_names(prop->kind == Kind::Property ? prop->b : prop->a, out);
        break;
      case Kind::ArrayPattern:
        for (Node* e : p->list) bound_names(e, out);
        break;
      case Kind::AssignPattern: case Kind::Rest: bound_names(p->a, out); break;
      default: break;
    }
  }

  // ---- JSX ----

  std::string runtime_name(const std::string& imported) {
    // One local name per runtime function, handed out on first use, so the import written later
    // lists just what the program needs. The map is sorted by imported name, which makes the order
    // of that import independent of the order of use.
    auto it = jsx_runtime_.find(imported);
    if (it != jsx_runtime_.end()) return it->second;
    std::string local = unique_name("_" + imported);
    jsx_runtime_[imported] = local;
    return local;
  }

  std::string create_element_name() {
    if (create_element_.empty()) {
      create_element_ = unique_name("_createElement");
    }
    needs_create_element_ = true;
    return create_element_;
  }

  struct JsxLowering final : Visitor {
    Transformer& t;
    explicit JsxLowering(Transformer& tr) : t(tr) {}
    void leave(Node*& n) override {
      // Done on leaving, so children are rewritten before their parent: when an element is
      // lowered, the elements inside it are already calls and can be used as values.
      if (n->kind == Kind::JSXElement || n->kind == Kind::JSXFragment) n = t.lower_element(n);
    }
  };

  void lower_jsx_tree(Node* program) {
    JsxLowering v(*this);
    Node* p = program;
    walk(p, v);
    // Without any lowered element no import is added.
    if (jsx_runtime_.empty() && !needs_create_element_) return;
    std::string code;
    if (!jsx_runtime_.empty()) {
      std::string specs;
      // With `react` as source and both forms in use, this gives `import { jsx as _jsx, jsxs as
      // _jsxs } from "react/jsx-runtime";`.
      for (const auto& [imported, local] : jsx_runtime_) {
        if (!specs.empty()) specs += ", ";
        specs += fmt::format("{} as {}", imported, local);
      }
      code += fmt::format("import {{ {} }} from {};\n", specs,
                          text::js_string_literal(O.jsx_import_source +
                                                  (O.jsx_development ? "/jsx-dev-runtime" : "/jsx-runtime")));
    }
    if (needs_create_element_) {
      code += fmt::format("import {{ createElement as {} }} from {};\n", create_element_,
                          text::js_string_literal(O.jsx_import_source));
    }
    NodeList imports = snippet(code, {}, nullptr);
    std::uint32_t pos = 0;
    while (pos < program->list.size && program->list[pos]->has(F_DIRECTIVE)) ++pos;
    for (std::uint32_t i = 0; i < imports.size; ++i) program->list.insert(A, pos + i, imports[i]);
    // Kept so that elide_imports can recognise these statements by node and leave them in.
    runtime_imports_ = imports;
  }
  NodeList runtime_imports_;

  Node* jsx_type(Node* name) {
    switch (name->kind) {
      case Kind::JSXName: {
        std::string_view t = name->text;
        if (t == "this") return make_node(A, Kind::This, name->start, name->end);
        // A name that starts with a small letter or holds a dash is a built-in element and becomes
        // a string: `<div>` gives `"div"` and `<my-item>` gives `"my-item"`. Other names refer to
        // a variable, so `<Box>` gives `Box`.
        if ((!t.empty() && t[0] >= 'a' && t[0] <= 'z') || t.find('-') != std::string_view::npos) {
          return make_string(A, t, name->start, name->end);
        }
        return make_identifier(A, t, name->start, name->end);
      }
      case Kind::JSXMember: {
        Node* m = make_node(A, Kind::Member, name->start, name->end);
        m->a = jsx_type(name->a);
        // In `<ui.Box>` the part before the dot is a variable even though it starts with a small
        // letter, so the string that the rule above produced is replaced by an identifier.
        if (m->a->kind == Kind::String) m->a = make_identifier(A, name->a->text, name->a->start, name->a->end);
        m->b = make_identifier(A, name->b->text, name->b->start, name->b->end);
        return m;
      }
      case Kind::JSXNamespaced:
        diagnostic("Namespace tags are not supported by default. React's JSX doesn't support namespace tags. "
                   "You can set `throwIfNamespace: false` to bypass this warning.",
                   name);
        return make_string(A, fmt::format("{}:{}", name->a->text, name->b->text), name->start, name->end);
      default:
        return make_string(A, "unknown", name->start, name->end);
    }
  }

  // The text of a JSX string attribute (between its quotes), entities decoded.
  Node* jsx_attribute_string(const Node* s) {
    std::string_view raw = s->text;
    // The node's text still includes its quotes.
    if (raw.size() >= 2) raw = raw.substr(1, raw.size() - 2);
    return make_string(A, decode_jsx_entities(raw), s->start, s->end);
  }

  // React's rule for JSX text: lines are trimmed, blank lines dropped, the
  // rest joined by single spaces.
  static std::string clean_jsx_text(std::string_view raw) {
    std::string value = decode_jsx_entities(raw);
    std::vector<std::string_view> lines;
    std::string_view v = value;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= v.size(); ++i) {
      // The end of the text closes the last line like a line break does, so there is at least one
      // line. A carriage return followed by a newline counts as a single break.
      if (i == v.size() || v[i] == '\n' || v[i] == '\r') {
        lines.push_back(v.substr(start, i - start));
        if (i < v.size() && v[i] == '\r' && i + 1 < v.size() && v[i + 1] == '\n') ++i;
        start = i + 1;
      }
    }
    int last_non_empty = 0;  // a text of white space alone keeps it
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find_first_not_of(" \t") != std::string_view::npos) last_non_empty = static_cast<int>(i);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string line(lines[i]);
      for (char& c : line)
        if (c == '\t') c = ' ';
      // The first line keeps its leading spaces and the last line its trailing ones, as they are
      // next to other content. `Hello`, a line break and `   world ` give `Hello world ` with the
      // last space kept, while a text of only a line break and indentation gives nothing.
      if (i != 0) line.erase(0, line.find_first_not_of(' ') == std::string::npos ? line.size() : line.find_first_not_of(' '));
      if (i + 1 != lines.size()) {
        auto e = line.find_last_not_of(' ');
        line.erase(e == std::string::npos ? 0 : e + 1);
      }
      if (!line.empty()) {
        if (static_cast<int>(i) != last_non_empty) line += ' ';
        out += line;
      }
    }
    return out;
  }

  Node* make_call(std::string_view callee, const Node* at) {
    Node* c = make_node(A, Kind::Call, at->start, at->end);
    c->a = make_identifier(A, callee, at->start, at->end);
    c->flags |= F_PURE;
    return c;
  }

  Node* make_property(std::string_view key, Node* value, const Node* at) {
    Node* p = make_node(A, Kind::Property, at->start, at->end);
    p->set_op(PropKind::Init);
    p->a = is_ident_name(key) ? make_identifier(A, key, at->start, at->end) : make_string(A, key, at->start, at->end);
    p->b = value;
    return p;
  }

  Node* lower_element(Node* el) {
    bool fragment = el->kind == Kind::JSXFragment;
    Node* opening = fragment ? nullptr : el->a;
    // Children.
    std::vector<Node*> children;
    // Collects what becomes the children, leaving out text that cleans to nothing and empty braces
    // such as those around a comment.
    for (Node* ch : el->list) {
      switch (ch->kind) {
        case Kind::JSXText: {
          std::string t = clean_jsx_text(ch->text);
          if (!t.empty()) children.push_back(make_string(A, t, ch->start, ch->end));
          break;
        }
        case Kind::JSXExprContainer:
          if (ch->a && ch->a->kind != Kind::JSXEmpty) children.push_back(ch->a);
          break;
        case Kind::JSXSpreadChild:
          diagnostic("Spread children are not supported in React.", ch);
          children.push_back(ch->a);
          break;
        default:
          children.push_back(ch);  // already lowered elements
      }
    }
    // Attributes.
    std::vector<Node*> props;
    Node* key = nullptr;
    bool seen_spread = false, key_after_spread = false;
    if (opening) {
      for (Node* attr : opening->list) {
        if (attr->kind == Kind::JSXSpreadAttr) {
          seen_spread = true;
          Node* sp = make_node(A, Kind::Spread, attr->start, attr->end);
          sp->a = attr->a;
          props.push_back(sp);
          continue;
        }
        std::string name;
        if (attr->a->kind == Kind::JSXNamespaced) {
          diagnostic("Namespace tags are not supported by default. React's JSX doesn't support namespace tags. "
                     "You can set `throwIfNamespace: false` to bypass this warning.",
                     attr->a);
          name = fmt::format("{}:{}", attr->a->a->text, attr->a->b->text);
        } else {
          name = std::string(attr->a->text);
        }
        Node* value;
        // An attribute without a value means true, and the Bool node says so with `op` set to 1.
        if (!attr->b) {
          value = make_node(A, Kind::Bool, attr->start, attr->end);
          value->op = 1;
        } else if (attr->b->kind == Kind::String) {
          value = jsx_attribute_string(attr->b);
        } else if (attr->b->kind == Kind::JSXExprContainer) {
          value = attr->b->a && attr->b->a->kind != Kind::JSXEmpty ? attr->b->a : make_node(A, Kind::Null);
        } else {
          value = attr->b;  // a lowered element
        }
        // `key` is not a prop: the runtime functions take it as an argument of their own. After a
        // spread that form would lose the order, since the spread object may hold a key as well.
        // Such an element goes through createElement, with the key left among the props where the
        // later one wins.
        if (name == "key") {
          if (seen_spread) key_after_spread = true;
          key = value;
          if (key_after_spread) props.push_back(make_property(name, value, attr));
          continue;
        }
        props.push_back(make_property(name, value, attr));
      }
    }
    // A fragment has no opening tag and no attributes, so it cannot reach the createElement form.
    // Its type is filled in further down.
    Node* type = fragment ? nullptr : jsx_type(opening->a);
    if (key_after_spread) {
      // createElement(type, props, ...children)
      Node* call = make_call(create_element_name(), el);
      call->list.push(A, type);
      Node* obj = make_node(A, Kind::Object, el->start, el->end);
      for (Node* p : props) obj->list.push(A, p);
      call->list.push(A, obj);
      for (Node* c : children) call->list.push(A, c);
      return call;
    }
    bool is_static = children.size() > 1;
    // One child is passed as it is and several as an array. The count also picks the function, so
    // two children give `_jsxs("p", { children: [a, b] })`, and one child gives `_jsx("p", {
    // children: a })`.
    if (children.size() == 1) {
      props.push_back(make_property("children", children[0], el));
    } else if (children.size() > 1) {
      Node* arr = make_node(A, Kind::Array, el->start, el->end);
      for (Node* c : children) arr->list.push(A, c);
      props.push_back(make_property("children", arr, el));
    }
    std::string fn = O.jsx_development ? runtime_name("jsxDEV") : runtime_name(is_static ? "jsxs" : "jsx");
    Node* call = make_call(fn, el);
    if (fragment) type = make_identifier(A, runtime_name("Fragment"), el->start, el->end);
    call->list.push(A, type);
    Node* obj = make_node(A, Kind::Object, el->start, el->end);
    for (Node* p : props) obj->list.push(A, p);
    call->list.push(A, obj);
    if (O.jsx_development) {
      // The development function takes a further argument after the key, so a missing key needs
      // `void 0` to hold its place. In the other form the key comes last and is simply left out.
      if (key) {
        call->list.push(A, key);
      } else {
        Node* v = make_node(A, Kind::Unary, el->start, el->end);
        v->set_op(Op::Void);
        v->a = make_node(A, Kind::Number, el->start, el->end);
        v->a->text = "0";
        call->list.push(A, v);
      }
      Node* b = make_node(A, Kind::Bool, el->start, el->end);
      b->op = is_static ? 1 : 0;
      call->list.push(A, b);
    } else if (key) {
      call->list.push(A, key);
    }
    return call;
  }

  // ---- display names for createReactClass ----

  static bool is_create_class(const Node* e) {
    // The first argument must be an object literal, because set_display_name adds a property to it
    // without checking again.
    if (!e || e->kind != Kind::Call || e->list.empty() || e->list[0]->kind != Kind::Object) return false;
    const Node* c = e->a;
    if (c->kind == Kind::Identifier) return c->text == "createReactClass";
    if (c->kind == Kind::Member && !c->has(F_COMPUTED) && c->b->kind == Kind::Identifier) {
      return c->b->text == "createReactClass" ||
             (c->b->text == "createClass" && c->a->kind == Kind::Identifier && c->a->text == "React");
    }
    return false;
  }

  void set_display_name(Node* call, std::string_view name) {
    Node* obj = call->list[0];
    // A display name the author wrote is kept. A spread might bring one along, so it also ends the
    // attempt. Otherwise the new property goes first in the object.
    for (Node* p : obj->list) {
      if (p->kind == Kind::Property && !p->has(F_COMPUTED) && p->a &&
          ((p->a->kind == Kind::Identifier && p->a->text == "displayName") ||
           (p->a->kind == Kind::String && string_value(p->a) == "displayName"))) {
        return;
      }
      if (p->kind == Kind::Spread) return;
    }
    obj->list.insert(A, 0, make_property("displayName", make_string(A, name, call->start, call->end), call));
  }

  struct DisplayNames final : Visitor {
    Transformer& t;
    explicit DisplayNames(Transformer& tr) : t(tr) {}
    bool enter(Node*& n) override {
      if (n->kind == Kind::VarDeclarator && n->a && n->a->kind == Kind::Identifier && is_create_class(n->b)) {
        t.set_display_name(n->b, n->a->text);
      } else if (n->kind == Kind::Assign && is_create_class(n->b)) {
        const Node* target = n->a;
        // For `exports.Foo = createReactClass({})` the name comes from the property, so the target
        // is narrowed to what follows the dot. A target with a computed key gives no name.
        if (target->kind == Kind::Member && !target->has(F_COMPUTED)) target = target->b;
        if (target->kind == Kind::Identifier) t.set_display_name(n->b, target->text);
      } else if (n->kind == Kind::Property && !n->has(F_COMPUTED) && n->a && n->a->kind == Kind::Identifier &&
                 n->b != n->a && is_create_class(n->b)) {
        t.set_display_name(n->b, n->a->text);
      }
      return true;
    }
  };

  void add_display_names(Node* program) {
    DisplayNames v(*this);
    Node* p = program;
    walk(p, v);
  }

  // ---- import elision (TypeScript) ----

  void elide_imports(Node* program) {
    // Only the names bound by imports and the names of local `export { … }` lists matter here.
    std::unordered_set<std::string_view> names;
    // Collects the local names on which the analysis has to work. The local name sits in `a` for a
    // default or namespace import and in `b` for a named one, so `import { x as y }` enters y.
    for (const Node* s : program->list) {
      if (s->kind == Kind::Import) {
        if (s->a) names.insert(s->a->text);
        for (const Node* sp : s->list) {
          const Node* local = sp->kind == Kind::ImportNamespace ? sp->a : sp->b;
          if (local) names.insert(local->text);
        }
      } else if (s->kind == Kind::ExportNamed && !s->a && !s->b) {
        for (const Node* sp : s->list)
          if (sp->a && sp->a->kind == Kind::Identifier) names.insert(sp->a->text);
      }
    }
    if (names.empty()) return;
    SemanticModel m = analyze(program, {.resolved = false, .names = false, .only = &names});
    // An import whose references were all in type positions has none left after stripping, so its
    // count is 0. A null node or a name without a binding is not called unused, which keeps it.
    auto unused = [&](const Node* id) {
      if (!id) return false;
      auto it = m.scopes[0].bindings.find(id->text);
      return it != m.scopes[0].bindings.end() && m.symbols[it->second].references == 0;
    };
    NodeList& list = program->list;
    for (std::uint32_t i = 0; i < list.size;) {
      Node* s = list[i];
      bool runtime = false;
      for (Node* r : runtime_imports_)
        if (r == s) runtime = true;
      if (s->kind == Kind::Import && !runtime && !O.keep_unused_imports) {
        // As in strip_statement, only an import that had names and lost them is removed; one
        // written for its side effects stays.
        bool had = s->a || !s->list.empty();
        if (unused(s->a)) s->a = nullptr;
        for (std::uint32_t k = 0; k < s->list.size;) {
          Node* sp = s->list[k];
          const Node* local = sp->kind == Kind::ImportNamespace ? sp->a : sp->b;
          if (unused(local)) s->list.erase(k);
          else ++k;
        }
        if (had && !s->a && s->list.empty()) {
          // The next statement has moved to index i, so the loop goes on without advancing.
          list.erase(i);
          continue;
        }
      } else if (s->kind == Kind::ExportNamed && !s->a && !s->b) {
        // `export { T }` of a name that has no value binding exported a type.
        bool had = !s->list.empty();
        for (std::uint32_t k = 0; k < s->list.size;) {
          const Node* local = s->list[k]->a;
          if (local && local->kind == Kind::Identifier && !m.top_level(local->text)) s->list.erase(k);
          else ++k;
        }
        if (had && s->list.empty()) {
          list.erase(i);
          continue;
        }
      }
      ++i;
    }
  }
};

}  // namespace

// The tree is changed in place, and the result carries only the diagnostics. New nodes and their
// text live in `arena`, so it must last as long as the tree is used.
TransformResult transform(Arena& arena, Node* program, std::string_view source, const TransformOptions& options) {
  Transformer t(arena, source, options);
  return t.run(program);
}

}  // namespace vornel::js
