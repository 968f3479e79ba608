#pragma once
// Walking the tree in the standard order: depth first, children in source order (the order of the
// layout table in "js/ast.hpp"). A visitor sees each node through a reference to the slot that holds
// it, so it may replace the node; the walk then continues into the replacement's children.
#include <cstddef>
#include <string>
#include <vector>

#include "js/ast.hpp"

namespace vornel::js {

class Visitor {
 public:
  virtual ~Visitor() = default;
  // Called before the children. Return false to skip the node's children (leave is still called).
  virtual bool enter(Node*& node) { (void)node; return true; }
  virtual void leave(Node*& node) { (void)node; }
};

// Calls `f(slot)` for each child slot of `n` in walk order (slots may hold null; a shorthand
// property's shared key and value node is given once). The one place that says which slots a node
// has and in what order: `walk_children` follows it, and passes that recurse on their own use it
// directly.
template <typename F>
inline void each_child(Node* n, F&& f) {
  auto list = [&f](NodeList& l) {
    for (std::uint32_t i = 0; i < l.size; ++i) f(l.data[i]);
  };
  switch (n->kind) {
    case Kind::Class:
      if (n->d) f(n->d->c);  // decorators
      f(n->a);
      f(n->b);
      f(n->c);
      if (n->d) {
        f(n->d->a);
        list(n->d->list);
      }
      list(n->list);
      return;
    case Kind::Call:
    case Kind::New:
      f(n->a);
      f(n->c);
      list(n->list);
      return;
    case Kind::Import:
    case Kind::ExportNamed:
      f(n->a);
      list(n->list);
      f(n->b);
      f(n->c);
      return;
    case Kind::Method:
      f(n->d);
      f(n->a);
      f(n->b);
      return;
    case Kind::PropertyDef:
      f(n->d);
      f(n->a);
      f(n->c);
      f(n->b);
      return;
    case Kind::Property:
      f(n->a);
      // shorthand properties share the key and value node: visit it once
      if (n->b != n->a) f(n->b);
      return;
    case Kind::ImportSpecifier:
    case Kind::ExportSpecifier:
      f(n->a);
      if (n->b != n->a) f(n->b);
      return;
    case Kind::TaggedTemplate:
      f(n->a);
      f(n->c);
      f(n->b);
      return;
    case Kind::Param:
      f(n->d);
      f(n->a);
      return;
    case Kind::JSXElement:
      f(n->a);
      list(n->list);
      f(n->b);
      return;
    case Kind::TSInterface:
      f(n->a);
      f(n->b);
      f(n->c);
      list(n->list);
      return;
    case Kind::TSImportType:
      f(n->a);
      f(n->d);
      f(n->b);
      f(n->c);
      return;
    default:
      f(n->a);
      f(n->b);
      list(n->list);
      f(n->c);
      f(n->d);
      return;
  }
}

// The child slots of a left link (see `is_left_link`) after its slot `a`, in walk order.
template <typename F>
inline void each_child_after_left(Node* n, F&& f) {
  switch (n->kind) {
    case Kind::Call:
      f(n->c);
      for (std::uint32_t i = 0; i < n->list.size; ++i) f(n->list.data[i]);
      return;
    case Kind::TaggedTemplate:
      f(n->c);
      f(n->b);
      return;
    default:
      f(n->b);
      for (std::uint32_t i = 0; i < n->list.size; ++i) f(n->list.data[i]);
      f(n->c);
      f(n->d);
      return;
  }
}

// Whether the tree under `node` nests deeper than `limit` nodes along some path (every link counted,
// left links too). Recurses at most `limit` levels of a few dozen bytes each: the limits that
// in_place_depth gives fit the stack they were taken from.
bool nests_deeper_than(const Node* node, std::uint32_t limit);

// Appends the names a binding pattern declares (an identifier, the targets of
// object and array patterns, defaults and rest elements followed through).
void pattern_names(const Node* pattern, std::vector<std::string>& names);
// Calls `f` on each expression inside a binding pattern: the default values
// and the computed keys, which belong to the scope around the pattern.
template <class F>
void each_pattern_value(Node* p, F&& f) {
  if (!p) return;
  switch (p->kind) {
    case Kind::AssignPattern:
      each_pattern_value(p->a, f);
      f(p->b);
      return;
    case Kind::Rest:
    case Kind::Spread:
    case Kind::Param: each_pattern_value(p->a, f); return;
    case Kind::ArrayPattern:
      for (Node* e : p->list) each_pattern_value(e, f);
      return;
    case Kind::ObjectPattern:
      for (Node* prop : p->list) {
        if (prop->kind == Kind::Property) {
          if (prop->has(F_COMPUTED)) f(prop->a);
          if (prop->b != prop->a) each_pattern_value(prop->b, f);
        } else {
          each_pattern_value(prop, f);
        }
      }
      return;
    default: return;
  }
}
// Appends the names a statement list declares at its own level (variables,
// functions and classes, also behind `export`).
void declared_names(const NodeList& statements, std::vector<std::string>& names);

// Walks `node` (may be null) and everything below it.
void walk(Node*& node, Visitor& visitor);
// Walks only the children of `node`, in order.
void walk_children(Node* node, Visitor& visitor);
// Walks the children of a left link (see `is_left_link`) except its slot `a`, in order.
void walk_children_after_left(Node* node, Visitor& visitor);

// Kinds that keep their left operand, object, callee or operand in slot `a` and whose walk takes that
// slot first. Flat code nests them to the left as deep as it is long (`a + b + c ...`, `a.b.c ...`,
// `f()()()`), so the passes follow such a spine in a loop instead of recursing once per link.
inline bool is_left_link(Kind k) {
  switch (k) {
    case Kind::Binary: case Kind::Member: case Kind::Call: case Kind::TaggedTemplate: case Kind::Chain:
    case Kind::TSNonNull: case Kind::TSAs: case Kind::TSSatisfies: case Kind::TSInstantiation:
      return true;
    default:
      return false;
  }
}

// A stack for the links of one spine: short spines stay in place, long ones spill to the heap.
template <typename T, std::size_t N = 16>
class SpineStack {
 public:
  void push(const T& v) {
    if (size_ < N) local_[size_] = v;
    else more_.push_back(v);
    ++size_;
  }
  T pop() {
    --size_;
    if (size_ < N) return local_[size_];
    T v = more_.back();
    more_.pop_back();
    return v;
  }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  const T& top() const { return size_ <= N ? local_[size_ - 1] : more_.back(); }

 private:
  T local_[N];  // written before read: push fills what pop takes
  std::vector<T> more_;
  std::size_t size_ = 0;
};

}  // namespace vornel::js
