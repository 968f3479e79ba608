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

bool nests_deeper_than(const Node* node, std::uint32_t limit) {
  if (!node) return false;
  if (limit == 0) return true;
  struct At {
    Node* node;
    std::uint32_t depth;
  };
  std::vector<At> todo;
  todo.reserve(64);
  todo.push_back({const_cast<Node*>(node), 1});
  while (!todo.empty()) {
    At at = todo.back();
    todo.pop_back();
    const std::uint32_t below = at.depth + 1;
    bool deeper = false;
    each_child(at.node, [&](Node* c) {
      if (!c) return;
      if (below > limit) deeper = true;
      else todo.push_back({c, below});
    });
    if (deeper) return true;
  }
  return false;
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
