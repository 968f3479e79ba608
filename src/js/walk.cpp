#include "js/walk.hpp"

namespace vornel::js {

namespace {

inline void each(NodeList& l, Visitor& v) {
  for (std::uint32_t i = 0; i < l.size; ++i) walk(l.data[i], v);
}

// The node itself: enter, children, leave. The walk of the children recurses as deep as the tree
// nests; left links are taken in a loop by `walk`.
void walk_one(Node*& node, Visitor& v) {
  if (v.enter(node) && node) walk_children(node, v);
  if (node) v.leave(node);
}

}  // namespace

void walk_children(Node* n, Visitor& v) {
  switch (n->kind) {
    case Kind::Class:
      if (n->d) walk(n->d->c, v);  // decorators
      walk(n->a, v);
      walk(n->b, v);
      walk(n->c, v);
      if (n->d) {
        walk(n->d->a, v);
        each(n->d->list, v);
      }
      each(n->list, v);
      return;
    case Kind::Call:
    case Kind::New:
      walk(n->a, v);
      walk(n->c, v);
      each(n->list, v);
      return;
    case Kind::Import:
    case Kind::ExportNamed:
      walk(n->a, v);
      each(n->list, v);
      walk(n->b, v);
      walk(n->c, v);
      return;
    case Kind::Method:
      walk(n->d, v);
      walk(n->a, v);
      walk(n->b, v);
      return;
    case Kind::PropertyDef:
      walk(n->d, v);
      walk(n->a, v);
      walk(n->c, v);
      walk(n->b, v);
      return;
    case Kind::Property:
      walk(n->a, v);
      // shorthand properties share the key and value node: visit it once
      if (n->b != n->a) walk(n->b, v);
      return;
    case Kind::ImportSpecifier:
    case Kind::ExportSpecifier:
      walk(n->a, v);
      if (n->b != n->a) walk(n->b, v);
      return;
    case Kind::TaggedTemplate:
      walk(n->a, v);
      walk(n->c, v);
      walk(n->b, v);
      return;
    case Kind::Param:
      walk(n->d, v);
      walk(n->a, v);
      return;
    case Kind::JSXElement:
      walk(n->a, v);
      each(n->list, v);
      walk(n->b, v);
      return;
    case Kind::TSInterface:
      walk(n->a, v);
      walk(n->b, v);
      walk(n->c, v);
      each(n->list, v);
      return;
    case Kind::TSImportType:
      walk(n->a, v);
      walk(n->d, v);
      walk(n->b, v);
      walk(n->c, v);
      return;
    default:
      walk(n->a, v);
      walk(n->b, v);
      each(n->list, v);
      walk(n->c, v);
      walk(n->d, v);
      return;
  }
}

void walk_children_after_left(Node* n, Visitor& v) {
  switch (n->kind) {
    case Kind::Call:
      walk(n->c, v);
      each(n->list, v);
      return;
    case Kind::TaggedTemplate:
      walk(n->c, v);
      walk(n->b, v);
      return;
    default:
      walk(n->b, v);
      each(n->list, v);
      walk(n->c, v);
      walk(n->d, v);
      return;
  }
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
