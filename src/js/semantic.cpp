/*
 * Builds a model of a program's scopes, symbols and reference counts in two passes over the tree.
 * The first pass opens scopes and enters declarations, noting in a node map which scope belongs to
 * which node; the second walks the tree again, takes its scopes from that map and looks each used
 * name up from the inside out. The order matters: a use may stand before its declaration, so the
 * bindings have to be complete before the first lookup. Scopes and symbols refer to each other by
 * index, and symbols hold node pointers, so the tree must outlive the model.
 */
#include "js/semantic.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "js/walk.hpp"

namespace vornel::js {

namespace {

// Turns a callable into a Visitor that sees direct children: enter returns false, so the walk does
// not go below a child, and each pass decides for itself how to descend. The callable is held by
// reference and must live as long as the walk.
template <typename F>
struct ChildFn final : Visitor {
  F& f;
  explicit ChildFn(F& fn) : f(fn) {}
  bool enter(Node*& n) override {
    f(n);
    return false;
  }
};

template <typename F>
void for_each_child(const Node* n, F&& f) {
  ChildFn<F> v(f);
  // The walker takes a mutable node, hence the cast. The callbacks in these passes take the child
  // pointer by value, so they cannot replace a child through it.
  walk_children(const_cast<Node*>(n), v);
}

// The children of a left link except its slot `a`.
template <typename F>
void for_each_child_after_left(const Node* n, F&& f) {
  ChildFn<F> v(f);
  walk_children_after_left(const_cast<Node*>(n), v);
}

// Follows the left spine of `n` (see `is_left_link`; `link` says which kinds this pass takes as
// links): `bottom` runs on the innermost operand, then `rest` on each link from the innermost out.
template <typename Link, typename Bottom, typename Rest>
void along_spine(const Node* n, Link&& link, Bottom&& bottom, Rest&& rest) {
  // A loop with its own stack keeps a long chain from using one call frame per link. For `a.b(c)`
  // the call and then the member are pushed, `bottom` gets `a`, and `rest` gets the member before
  // the call, which is source order.
  SpineStack<const Node*> links;
  while (n && link(n)) {
    links.push(n);
    n = n->a;
  }
  // The operand may be null here when the innermost link has none, so `bottom` has to accept null,
  // as both passes do.
  bottom(n);
  while (!links.empty()) rest(links.pop());
}

// Node → number, open addressing: one lookup per node of the walk, so no allocation per entry.
class NodeMap {
 public:
  // The key must not be null, because a null key marks an empty slot. Setting a key again
  // overwrites its value without raising the count.
  void set(const Node* key, std::uint32_t value) {
    // Growing before the probe keeps the table at most half full, so a probe always meets an empty
    // slot and ends. With 64 slots the 32nd key still fits (64 > 64 is false) and the next new one
    // doubles the table; an empty table grows first, since 2 > 0.
    if ((used_ + 1) * 2 > slots_.size()) grow();
    Slot& s = probe(key);
    if (!s.key) ++used_;
    s = Slot{key, value};
  }
  // The returned pointer goes into the slot array and is invalid after a `set` that grows it, so
  // callers copy the value out at once.
  const std::uint32_t* find(const Node* key) const {
    if (slots_.empty()) return nullptr;
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      if (slots_[i].key == key) return &slots_[i].value;
      if (!slots_[i].key) return nullptr;
    }
  }

 private:
  struct Slot {
    const Node* key = nullptr;
    std::uint32_t value = 0;
  };
  std::vector<Slot> slots_;
  std::size_t used_ = 0;

  static std::size_t hash(const Node* p) {
    auto x = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
    // Aligned pointers end in zero bits, and a product keeps them: with 16-byte alignment, masking
    // the raw product to 64 slots would reach just slots 0, 16, 32 and 48. The shift moves better
    // mixed bits to where the mask looks.
    return static_cast<std::size_t>((x * 0x9E3779B97F4A7C15ull) >> 24);
  }
  // Gives the key's slot, or the empty slot where it belongs. Needs a table that is allocated and
  // has a free slot, which `set` ensures by growing first.
  Slot& probe(const Node* key) {
    std::size_t mask = slots_.size() - 1;
    std::size_t i = hash(key) & mask;
    while (slots_[i].key && slots_[i].key != key) i = (i + 1) & mask;
    return slots_[i];
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    // Sizes start at 64 and double, so they stay powers of two, as `size - 1` used as a mask
    // requires. The old entries must be probed anew because the mask has changed.
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    for (const Slot& s : old)
      if (s.key) probe(s.key) = s;
  }
};

void collect_names(const Node* root, std::unordered_set<std::string_view>& out) {
  // Any order finds the same names: an explicit stack, however deep the tree.
  std::vector<const Node*> todo;
  if (root) todo.push_back(root);
  while (!todo.empty()) {
    const Node* n = todo.back();
    todo.pop_back();
    // The role of the name is not looked at, so property names count as well as variables. That
    // suits a search for unused names, where a name too many does no harm and a missing one could
    // cause a clash.
    if (n->kind == Kind::Identifier || n->kind == Kind::JSXName || n->kind == Kind::PrivateName) out.insert(n->text);
    for_each_child(n, [&](Node* c) { todo.push_back(c); });
  }
}

// Holds the state of one analysis. Scopes are passed around as indices, not references, because
// adding a scope may move the vector's elements.
class Analyzer {
 public:
  SemanticModel m;
  AnalyzeOptions options;

  void run(const Node* program) {
    // Scope 0 is the top level. Its parent -1 ends the lookup loops, and it counts as a function
    // scope so that top-level `var` lands in it.
    m.scopes.push_back(Scope{-1, true, {}});
    if (options.names) collect_names(program, m.names);
    declare_pass(program, 0, 0);
    resolve_pass(program, 0);
  }

 private:
  NodeMap scope_of_;  // scope-creating node → scope

  // The parent already exists when its child is added, so a parent's index is always lower than
  // the child's.
  std::uint32_t new_scope(const Node* owner, std::uint32_t parent, bool fn) {
    m.scopes.push_back(Scope{static_cast<std::int32_t>(parent), fn, {}});
    auto id = static_cast<std::uint32_t>(m.scopes.size() - 1);
    scope_of_.set(owner, id);
    return id;
  }

  // Without an `only` set all names pass. Declarations and references use the same filter, so for
  // a wanted name shadowing still works, while others get neither symbol nor count.
  bool wanted(std::string_view name) const { return !options.only || options.only->contains(name); }

  void declare(std::uint32_t scope, const Node* id, SymbolKind kind) {
    if (!id || id->kind != Kind::Identifier || !wanted(id->text)) return;
    auto& b = m.scopes[scope].bindings;
    if (b.contains(id->text)) return;  // a redeclaration (var, merged enum/namespace) keeps the first
    m.symbols.push_back(Symbol{id->text, kind, scope, id, 0});
    // The binding stores the symbol's index, which stays right when the symbol vector grows.
    b.emplace(id->text, static_cast<std::uint32_t>(m.symbols.size() - 1));
  }

  // Every identifier bound by a pattern.
  void declare_pattern(std::uint32_t scope, const Node* p, SymbolKind kind) {
    if (!p) return;
    switch (p->kind) {
      case Kind::Identifier: declare(scope, p, kind); break;
      case Kind::ObjectPattern: case Kind::Object:
        for (Node* prop : p->list) {
          // The value side binds, not the key: `{a: b}` declares `b`.
          if (prop->kind == Kind::Property) declare_pattern(scope, prop->b, kind);
          else declare_pattern(scope, prop->a, kind);  // Rest / Spread
        }
        break;
      case Kind::ArrayPattern: case Kind::Array:
        for (Node* e : p->list) declare_pattern(scope, e, kind);
        break;
      // Just the target is bound here; the default value is an expression, and for parameters
      // `declare_defaults` goes through it.
      case Kind::AssignPattern: case Kind::Assign: declare_pattern(scope, p->a, kind); break;
      case Kind::Rest: case Kind::Spread: case Kind::Param: declare_pattern(scope, p->a, kind); break;
      default: break;
    }
  }

  // `fn` is the nearest function scope, `scope` the current block scope.
  void declare_pass(const Node* n, std::uint32_t scope, std::uint32_t fn) {
    if (!n || is_type_syntax(n->kind)) return;
    switch (n->kind) {
      case Kind::VarDecl: {
        auto vk = n->op_as<VarKind>();
        SymbolKind sk = vk == VarKind::Var ? SymbolKind::Var : vk == VarKind::Let ? SymbolKind::Let : SymbolKind::Const;
        for (Node* d : n->list) {
          // `var` goes to the nearest function scope, the others to the current block. In a
          // top-level `{ var a; let b; }` the block is scope 1, `a` goes into scope 0 and `b` into
          // scope 1.
          declare_pattern(vk == VarKind::Var ? fn : scope, d->a, sk);
          declare_pass(d->b, scope, fn);
        }
        return;
      }
      case Kind::Function: {
        // A declaration's name is visible around the function, an expression's name just inside
        // it, so the two are entered on either side of creating the scope.
        if (!n->has(F_EXPRESSION) && n->a) declare(scope, n->a, SymbolKind::Function);
        auto s = new_scope(n, scope, true);
        if (n->has(F_EXPRESSION) && n->a) declare(s, n->a, SymbolKind::Function);
        for (Node* p : n->list) {
          declare_pattern(s, p, SymbolKind::Param);
          declare_defaults(p, s);
        }
        if (n->d) {
          scope_of_.set(n->d, s);  // the body shares the function scope
          // The statements are visited directly, because passing the body through the Block case
          // would open a second scope and part the body's names from the parameters.
          for (Node* st : n->d->list) declare_pass(st, s, s);
        }
        return;
      }
      case Kind::Arrow: {
        auto s = new_scope(n, scope, true);
        for (Node* p : n->list) {
          declare_pattern(s, p, SymbolKind::Param);
          declare_defaults(p, s);
        }
        if (n->d && n->d->kind == Kind::Block && !n->has(F_EXPR_BODY)) {
          scope_of_.set(n->d, s);
          for (Node* st : n->d->list) declare_pass(st, s, s);
        } else {
          declare_pass(n->d, s, s);
        }
        return;
      }
      case Kind::Class: {
        if (!n->has(F_EXPRESSION) && n->a) declare(scope, n->a, SymbolKind::Class);
        auto s = new_scope(n, scope, false);
        if (n->has(F_EXPRESSION) && n->a) declare(s, n->a, SymbolKind::Class);
        // The superclass expression is visited in the outer scope, and the resolving pass does the
        // same. Members get the class scope but keep the outer `fn`, as a class scope is no
        // function scope.
        declare_pass(n->c, scope, fn);
        for (Node* mbr : n->list) declare_pass(mbr, s, fn);
        return;
      }
      case Kind::StaticBlock: {
        // A function scope, so a `var` inside a static block stays there.
        auto s = new_scope(n, scope, true);
        for (Node* st : n->list) declare_pass(st, s, s);
        return;
      }
      case Kind::Block: case Kind::Switch: case Kind::For: case Kind::ForIn: case Kind::ForOf: {
        // A loop's scope holds the names of its head, and a block body opens another below it:
        // `for (let i = 0;;) { let i; }` at top level gives two symbols, in scopes 1 and 2.
        auto s = new_scope(n, scope, false);
        for_each_child(n, [&](Node* c) { declare_pass(c, s, fn); });
        return;
      }
      case Kind::CatchClause: {
        auto s = new_scope(n, scope, false);
        declare_pattern(s, n->a, SymbolKind::Catch);
        if (n->b) {
          // The body shares the scope of the caught names instead of opening its own. The pattern
          // may be null, as in `catch { }`, and then nothing is bound.
          scope_of_.set(n->b, s);
          for (Node* st : n->b->list) declare_pass(st, s, fn);
        }
        return;
      }
      case Kind::Import:
        if (n->has(F_TYPE_ONLY)) return;
        if (n->a) declare(scope, n->a, SymbolKind::Import);
        for (Node* sp : n->list) {
          if (sp->has(F_TYPE_ONLY)) continue;
          // The local name sits in slot `a` of a namespace import and in slot `b` of the other
          // specifiers.
          declare(scope, sp->kind == Kind::ImportNamespace ? sp->a : sp->b, SymbolKind::Import);
        }
        return;
      case Kind::TSImportEquals:
        if (!n->has(F_TYPE_ONLY)) declare(scope, n->a, SymbolKind::Import);
        return;
      case Kind::TSEnum:
        declare(scope, n->a, SymbolKind::Enum);
        return;
      case Kind::TSModule:
        // A module whose name is not an identifier binds nothing, and the body is not entered in
        // either pass.
        if (n->a && n->a->kind == Kind::Identifier) declare(scope, n->a, SymbolKind::Namespace);
        return;
      default:
        if (is_left_link(n->kind)) {
          along_spine(
              n, [](const Node* x) { return is_left_link(x->kind); },
              [&](const Node* x) { declare_pass(x, scope, fn); },
              [&](const Node* x) { for_each_child_after_left(x, [&](Node* c) { declare_pass(c, scope, fn); }); });
          return;
        }
        for_each_child(n, [&](Node* c) { declare_pass(c, scope, fn); });
        return;
    }
  }

  void declare_defaults(const Node* p, std::uint32_t s) {
    // Expressions inside parameter defaults may hold functions with scopes.
    for_each_child(p, [&](Node* c) { declare_pass(c, s, s); });
  }

  void reference(const Node* id, std::uint32_t scope) {
    if (!id || id->kind != Kind::Identifier || !wanted(id->text)) return;
    // The first hit going outwards wins, which is what makes inner names shadow outer ones. The
    // index is signed so that the root's parent -1 ends the loop; a name found nowhere, such as a
    // global, leaves no record.
    for (std::int32_t s = static_cast<std::int32_t>(scope); s >= 0; s = m.scopes[s].parent) {
      auto it = m.scopes[s].bindings.find(id->text);
      if (it != m.scopes[s].bindings.end()) {
        if (options.resolved) m.resolved[id] = it->second;
        m.symbols[it->second].references++;
        return;
      }
    }
  }

  // Nodes that opened no scope in the first pass keep the current one, so this can be asked of any
  // node.
  std::uint32_t scope_for(const Node* n, std::uint32_t current) {
    const std::uint32_t* found = scope_of_.find(n);
    return found ? *found : current;
  }

  // Patterns: identifiers are bindings; defaults and computed keys are references.
  void resolve_pattern(const Node* p, std::uint32_t scope) {
    if (!p) return;
    switch (p->kind) {
      case Kind::Identifier: return;
      case Kind::ObjectPattern:
        for (Node* prop : p->list) {
          if (prop->kind == Kind::Property) {
            // In `{[k]: v = d}` the key `k` and the default `d` are counted as references, while
            // `v` is a binding and is not.
            if (prop->has(F_COMPUTED)) resolve_pass(prop->a, scope);
            resolve_pattern(prop->b, scope);
          } else {
            resolve_pattern(prop->a, scope);
          }
        }
        return;
      case Kind::ArrayPattern:
        for (Node* e : p->list) resolve_pattern(e, scope);
        return;
      case Kind::AssignPattern:
        resolve_pattern(p->a, scope);
        resolve_pass(p->b, scope);
        return;
      case Kind::Rest: case Kind::Param: resolve_pattern(p->a, scope); return;
      default: resolve_pass(p, scope); return;
    }
  }

  void resolve_jsx_name(const Node* name, std::uint32_t scope) {
    if (!name) return;
    if (name->kind == Kind::JSXName) {
      // `<Foo>` is looked up and `<div>` is not. Names starting with `_` or `$` are looked up too,
      // as they fall outside a to z.
      std::string_view t = name->text;
      // Lower-case names (and names with "-") are intrinsic elements.
      if (!t.empty() && !(t[0] >= 'a' && t[0] <= 'z') && t.find('-') == std::string_view::npos && wanted(t)) {
        for (std::int32_t s = static_cast<std::int32_t>(scope); s >= 0; s = m.scopes[s].parent) {
          auto it = m.scopes[s].bindings.find(t);
          if (it != m.scopes[s].bindings.end()) {
            if (options.resolved) m.resolved[name] = it->second;
            m.symbols[it->second].references++;
            return;
          }
        }
      }
    } else if (name->kind == Kind::JSXMember) {
      const Node* obj = name->a;
      while (obj && obj->kind == Kind::JSXMember) obj = obj->a;
      // A member name refers to its leftmost object whatever its case: `<foo.Bar.Baz>` counts a
      // reference to `foo`.
      if (obj && obj->kind == Kind::JSXName && wanted(obj->text)) {
        for (std::int32_t s = static_cast<std::int32_t>(scope); s >= 0; s = m.scopes[s].parent) {
          auto it = m.scopes[s].bindings.find(obj->text);
          if (it != m.scopes[s].bindings.end()) {
            if (options.resolved) m.resolved[obj] = it->second;
            m.symbols[it->second].references++;
            return;
          }
        }
      }
    }
  }

  // A left link's children after its slot `a`.
  void resolve_after_left(const Node* n, std::uint32_t scope) {
    switch (n->kind) {
      case Kind::Member:
        // In `a.b` the property is a plain name, in `a[b]` it is an expression; counting the first
        // would tie it to an unrelated variable `b`.
        if (n->has(F_COMPUTED)) resolve_pass(n->b, scope);
        return;
      case Kind::Call:
        for (Node* arg : n->list) resolve_pass(arg, scope);
        return;
      case Kind::TaggedTemplate: resolve_pass(n->b, scope); return;
      case Kind::TSAs: case Kind::TSSatisfies: case Kind::TSNonNull: case Kind::TSInstantiation: return;
      default: {  // Binary, Chain
        auto s = scope_for(n, scope);
        for_each_child_after_left(n, [&](Node* c) { resolve_pass(c, s); });
        return;
      }
    }
  }

  void resolve_pass(const Node* n, std::uint32_t scope) {
    if (!n || is_type_syntax(n->kind)) return;
    // Taken just when two or more links follow each other. `bottom` then gets a node that is no
    // link, so calling this method again cannot come back here with the same chain; a single link
    // is handled by the switch.
    if (is_left_link(n->kind) && n->a && is_left_link(n->a->kind)) {
      along_spine(
          n, [](const Node* x) { return is_left_link(x->kind); }, [&](const Node* x) { resolve_pass(x, scope); },
          [&](const Node* x) { resolve_after_left(x, scope); });
      return;
    }
    switch (n->kind) {
      case Kind::Identifier: reference(n, scope); return;
      case Kind::Member:
        resolve_pass(n->a, scope);
        if (n->has(F_COMPUTED)) resolve_pass(n->b, scope);
        return;
      case Kind::Property:
        if (n->has(F_COMPUTED)) resolve_pass(n->a, scope);
        resolve_pass(n->b, scope);  // shorthand: key and value are one node, a reference here
        return;
      case Kind::Method: case Kind::PropertyDef:
        if (n->d) resolve_pass(n->d, scope);  // decorators
        if (n->has(F_COMPUTED)) resolve_pass(n->a, scope);
        resolve_pass(n->b, scope);
        return;
      // The label in slot `a` is no variable and is left out, as are the targets of `break` and
      // `continue`.
      case Kind::Labeled: resolve_pass(n->b, scope); return;
      case Kind::Break: case Kind::Continue: case Kind::MetaProperty: return;
      case Kind::Import: return;
      case Kind::ExportNamed:
        if (n->a) resolve_pass(n->a, scope);
        // `export { x }` uses the local `x`. With a source module in slot `b` the names belong to
        // that module, so they must not count for local symbols.
        if (!n->b && !n->has(F_TYPE_ONLY)) {
          for (Node* sp : n->list)
            if (!sp->has(F_TYPE_ONLY)) reference(sp->a, scope);
        }
        return;
      case Kind::ExportAll: return;
      case Kind::VarDecl:
        for (Node* d : n->list) {
          // The declared name itself is no reference, but a later write is: `let x = 1; x = x +
          // 1;` leaves `x` with two.
          resolve_pattern(d->a, scope);
          resolve_pass(d->b, scope);
        }
        return;
      case Kind::Function: {
        auto s = scope_for(n, scope);
        for (Node* p : n->list) resolve_pattern(p, s);
        if (n->d)
          for (Node* st : n->d->list) resolve_pass(st, s);
        return;
      }
      case Kind::Arrow: {
        auto s = scope_for(n, scope);
        for (Node* p : n->list) resolve_pattern(p, s);
        if (n->d && n->d->kind == Kind::Block && !n->has(F_EXPR_BODY)) {
          for (Node* st : n->d->list) resolve_pass(st, s);
        } else {
          resolve_pass(n->d, s);
        }
        return;
      }
      case Kind::Class: {
        auto s = scope_for(n, scope);
        if (n->d && n->d->c) resolve_pass(n->d->c, scope);  // decorators
        resolve_pass(n->c, scope);
        for (Node* mbr : n->list) resolve_pass(mbr, s);
        return;
      }
      case Kind::CatchClause: {
        auto s = scope_for(n, scope);
        resolve_pattern(n->a, s);
        if (n->b)
          for (Node* st : n->b->list) resolve_pass(st, s);
        return;
      }
      case Kind::Assign:
        resolve_pass(n->a, scope);
        resolve_pass(n->b, scope);
        return;
      case Kind::ObjectPattern: case Kind::ArrayPattern: case Kind::AssignPattern:
        // assignment targets in expressions: writes are references too
        for_each_child(n, [&](Node* c) { resolve_pass(c, scope); });
        return;
      case Kind::JSXOpening:
        resolve_jsx_name(n->a, scope);
        for (Node* attr : n->list) {
          if (attr->kind == Kind::JSXAttribute) resolve_pass(attr->b, scope);
          else resolve_pass(attr->a, scope);
        }
        return;
      // The opening tag has already counted the name, so an element with a closing tag counts
      // once.
      case Kind::JSXClosing: return;
      case Kind::TSEnum:
        for (Node* mbr : n->list) resolve_pass(mbr->b, scope);
        return;
      case Kind::TSModule: return;  // lowered before the references that matter are counted
      case Kind::TSImportEquals:
        if (n->b && n->b->kind != Kind::TSExternalRef) {
          // `import A = B.C.D` refers to its leftmost name, `B`; an external module reference
          // names no variable.
          const Node* q = n->b;
          while (q && q->kind == Kind::TSQualified) q = q->a;
          reference(q, scope);
        }
        return;
      case Kind::TSAs: case Kind::TSSatisfies: case Kind::TSTypeAssertion: case Kind::TSNonNull:
      case Kind::TSInstantiation:
        resolve_pass(n->a, scope);
        return;
      case Kind::Call: case Kind::New:
        resolve_pass(n->a, scope);
        for (Node* arg : n->list) resolve_pass(arg, scope);
        return;
      case Kind::TaggedTemplate:
        resolve_pass(n->a, scope);
        resolve_pass(n->b, scope);
        return;
      default: {
        // Blocks, loops, switches and static blocks come through here and pick up the scope the
        // first pass gave them.
        auto s = scope_for(n, scope);
        for_each_child(n, [&](Node* c) { resolve_pass(c, s); });
        return;
      }
    }
  }
};

}  // namespace

// Returns null when the name is not bound at the top level, which includes names the `only` set
// left out. The pointer goes into `symbols` and lasts until that vector changes or the model is
// gone.
const Symbol* SemanticModel::top_level(std::string_view name) const {
  if (scopes.empty()) return nullptr;
  auto it = scopes[0].bindings.find(name);
  return it == scopes[0].bindings.end() ? nullptr : &symbols[it->second];
}

// If `x` and `x2` are taken, the result is `x3`. It relies on `names`, which is filled when
// `options.names` is set; when empty, the base comes back unchanged. The result is not added to
// `names`, so asking twice gives the same name.
std::string SemanticModel::unique_name(std::string_view base) const {
  std::string name(base);
  for (int i = 2; names.contains(name); ++i) name = std::string(base) + std::to_string(i);
  return name;
}

SemanticModel analyze(const Node* program, AnalyzeOptions options) {
  Analyzer a;
  a.options = options;
  a.run(program);
  // A member of a local is not moved on return by itself; without `std::move` the whole model
  // would be copied.
  return std::move(a.m);
}

// Collects names without building scopes. The set holds views, so the text behind the tree's names
// must outlive it.
std::unordered_set<std::string_view> names_in(const Node* program) {
  std::unordered_set<std::string_view> out;
  collect_names(program, out);
  return out;
}

}  // namespace vornel::js
