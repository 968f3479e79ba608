#include "js/walk.hpp"

namespace vornel::js {

namespace {

// The node itself: enter, children, leave. The walk of the children recurses as deep as the tree
// nests; left links are taken in a loop by `walk`.
void walk_one(Node*& node, Visitor& v) {
  if (v.enter(node) && node) walk_children(node, v);
  if (node) v.leave(node);
}

}  // namespace

void walk_children(Node* n, Visitor& v) {
  each_child(n, [&v](Node*& c) { walk(c, v); });
}

void walk_children_after_left(Node* n, Visitor& v) {
  each_child_after_left(n, [&v](Node*& c) { walk(c, v); });
}

namespace {

// Whether the tree below `n` (`n` not counted) is more than `left` levels deep.
bool reaches_below(Node* n, std::uint32_t left) {
  bool found = false;
  // The check is inlined at each slot: it runs for every node of the tree.
  each_child(n, [&](Node* c) __attribute__((always_inline)) {
    if (found || !c) return;
    if (left == 0) {
      found = true;
      return;
    }
    // A node without children is one level: most nodes are such leaves, and the call is saved.
    if (!c->a && !c->b && !c->c && !c->d && c->list.size == 0) return;
    if (reaches_below(c, left - 1)) found = true;
  });
  return found;
}

}  // namespace

void pattern_names(const Node* p, std::vector<std::string>& names) {
  if (!p) return;
  switch (p->kind) {
    case Kind::Identifier: names.emplace_back(p->text); return;
    case Kind::AssignPattern:
    case Kind::Rest:
    case Kind::Spread:
    case Kind::Param: pattern_names(p->a, names); return;
    case Kind::ArrayPattern:
      for (const Node* e : p->list) pattern_names(e, names);
      return;
    case Kind::ObjectPattern:
      for (const Node* prop : p->list) pattern_names(prop->kind == Kind::Property ? prop->b : prop, names);
      return;
    default: return;
  }
}

void declared_names(const NodeList& statements, std::vector<std::string>& names) {
  for (const Node* s : statements) {
    if (s->kind == Kind::ExportNamed && s->a) s = s->a;
    if (s->kind == Kind::VarDecl)
      for (const Node* d : s->list) pattern_names(d->a, names);
    if ((s->kind == Kind::Function || s->kind == Kind::Class) && s->a) names.emplace_back(s->a->text);
  }
}

bool nests_deeper_than(const Node* node, std::uint32_t limit) {
  if (!node) return false;
  if (limit == 0) return true;
  return reaches_below(const_cast<Node*>(node), limit - 1);
}

void walk(Node*& node, Visitor& v) {
  if (!node) return;
  if (!is_left_link(node->kind)) {
    walk_one(node, v);
    return;
  }
  // Down the spine: enter each link, then its left slot; the rest of a link's children and its
  // leave follow once everything left of them is done, innermost link first (the order of the
  // recursive walk).
  struct Link {
    Node** slot;
    Node* node;
  };
  SpineStack<Link> spine;
  Node** slot = &node;
  while (*slot) {
    if (!v.enter(*slot) || !*slot) {
      if (*slot) v.leave(*slot);
      break;
    }
    Node* n = *slot;
    if (!is_left_link(n->kind)) {
      walk_children(n, v);
      if (*slot) v.leave(*slot);
      break;
    }
    spine.push({slot, n});
    slot = &n->a;
  }
  while (!spine.empty()) {
    Link l = spine.pop();
    walk_children_after_left(l.node, v);
    if (*l.slot) v.leave(*l.slot);
  }
}

}  // namespace vornel::js
