#pragma once
// Walks that know which names the code around a node declares.
#include <string>
#include <utility>
#include <vector>

#include "js/ast.hpp"

namespace vornel::js {

// A walk that keeps the names declared by the functions, blocks and catch
// clauses it is inside (the innermost last), for rewriters that change a
// reference by what its name stands for. `Derived` gives visit(node),
// visit_pattern_values(pattern) (the default values and computed keys of a
// pattern, which belong to the outer scope), bind_pattern(pattern, names)
// and hoist_block(statements, names) (the names a pattern and a block
// declare).
template <class Derived>
class ScopedWalk {
 protected:
  std::vector<std::vector<std::string>> scopes_;

  // A function or arrow: its name, parameters and the names its body
  // declares make one scope, in which the parameters' defaults and the body
  // are visited.
  void visit_function(Node* n) {
    Derived& self = static_cast<Derived&>(*this);
    std::vector<std::string> names;
    if (n->kind == Kind::Function && n->a) names.emplace_back(n->a->text);
    for (Node* p : n->list) self.bind_pattern(p, names);
    if (n->d && n->d->kind == Kind::Block) self.hoist_block(n->d->list, names);
    scopes_.push_back(std::move(names));
    for (Node* p : n->list) self.visit_pattern_values(p);
    if (n->d) {
      if (n->d->kind == Kind::Block)
        for (Node* s : n->d->list) self.visit(s);
      else
        self.visit(n->d);
    }
    scopes_.pop_back();
  }
  // Statements (a block, a class's static block) in a scope of their own.
  void visit_scoped(NodeList& statements) {
    Derived& self = static_cast<Derived&>(*this);
    std::vector<std::string> names;
    self.hoist_block(statements, names);
    scopes_.push_back(std::move(names));
    for (Node* s : statements) self.visit(s);
    scopes_.pop_back();
  }
  // A catch clause: its body in the scope of the caught names.
  void visit_catch(Node* n) {
    Derived& self = static_cast<Derived&>(*this);
    std::vector<std::string> names;
    self.bind_pattern(n->a, names);
    scopes_.push_back(std::move(names));
    self.visit(n->b);
    scopes_.pop_back();
  }
};

}  // namespace vornel::js
