#pragma once
// Walking the tree in the standard order: depth first, children in source order (the order of the
// layout table in "js/ast.hpp"). A visitor sees each node through a reference to the slot that holds
// it, so it may replace the node; the walk then continues into the replacement's children.
#include <cstddef>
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

 private:
  T local_[N]{};
  std::vector<T> more_;
  std::size_t size_ = 0;
};

}  // namespace vornel::js
