#include "js/walk.hpp"

namespace vornel::js {

namespace {

inline void each(NodeList& l, Visitor& v) {
  for (std::uint32_t i = 0; i < l.size; ++i) walk(l.data[i], v);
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

void walk(Node*& node, Visitor& v) {
  if (!node) return;
  if (v.enter(node) && node) walk_children(node, v);
  if (node) v.leave(node);
}

}  // namespace vornel::js
