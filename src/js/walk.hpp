#pragma once
// Walking the tree in the standard order: depth first, children in source order (the order of the
// layout table in "js/ast.hpp"). A visitor sees each node through a reference to the slot that holds
// it, so it may replace the node; the walk then continues into the replacement's children.
#include "js/ast.hpp"

namespace vornel::js {

class Visitor {
 public:
  virtual ~Visitor() = default;
  // Called before the children. Return false to skip the node's children (leave is still called).
  virtual bool enter(Node*& node) { (void)node; return true; }
  virtual void leave(Node*& node) { (void)node; }
};

// Walks `node` (may be null) and everything below it.
void walk(Node*& node, Visitor& visitor);
// Walks only the children of `node`, in order.
void walk_children(Node* node, Visitor& visitor);

}  // namespace vornel::js
