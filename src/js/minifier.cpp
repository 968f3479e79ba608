#include "js/minifier.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "js/walk.hpp"

namespace vornel::js {

namespace {

struct Literal {
  enum Type { Number, String, Bool, Null, Undefined } type;
  double number = 0;
  std::string string;
  bool boolean = false;
};

std::optional<double> parse_number(std::string_view text) {
  std::string t;
  for (char c : text)
    if (c != '_') t += c;
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) return static_cast<double>(std::strtoull(t.c_str() + 2, &end, 16));
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'b' || t[1] == 'B')) return static_cast<double>(std::strtoull(t.c_str() + 2, &end, 2));
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'o' || t[1] == 'O')) return static_cast<double>(std::strtoull(t.c_str() + 2, &end, 8));
  if (t.size() > 1 && t[0] == '0' && std::isdigit(static_cast<unsigned char>(t[1]))) return std::nullopt;  // legacy octal
  double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return std::nullopt;
  return v;
}

const Node* unparen(const Node* n) {
  while (n && n->kind == Kind::Paren) n = n->a;
  return n;
}

std::optional<Literal> literal_of(const Node* n) {
  n = unparen(n);
  if (!n) return std::nullopt;
  switch (n->kind) {
    case Kind::Number: {
      auto v = parse_number(n->text);
      if (!v) return std::nullopt;
      return Literal{Literal::Number, *v, {}, false};
    }
    case Kind::String: return Literal{Literal::String, 0, string_value(n), false};
    case Kind::Bool: return Literal{Literal::Bool, 0, {}, n->op != 0};
    case Kind::Null: return Literal{Literal::Null, 0, {}, false};
    case Kind::Unary:
      if (n->op_as<Op>() == Op::Void) {
        const Node* a = unparen(n->a);
        if (a && a->kind == Kind::Number) return Literal{Literal::Undefined, 0, {}, false};
      }
      if (n->op_as<Op>() == Op::Neg) {
        auto v = literal_of(n->a);
        if (v && v->type == Literal::Number) return Literal{Literal::Number, -v->number, {}, false};
      }
      return std::nullopt;
    default: return std::nullopt;
  }
}

bool truthy(const Literal& l) {
  switch (l.type) {
    case Literal::Number: return l.number != 0 && !std::isnan(l.number);
    case Literal::String: return !l.string.empty();
    case Literal::Bool: return l.boolean;
    default: return false;
  }
}

std::optional<std::string> short_number(double v) {
  if (std::isnan(v) || std::isinf(v)) return std::nullopt;
  if (v == std::floor(v) && std::fabs(v) < 9007199254740992.0) {
    if (v == 0 && std::signbit(v)) return std::nullopt;
    return fmt::format("{}", static_cast<long long>(v));
  }
  std::string s = fmt::format("{}", v);
  if (s.size() > 10 || s.find('e') != std::string::npos) return std::nullopt;
  return s;
}

class Compressor {
 public:
  explicit Compressor(Arena& a) : A(a) {}

  void statements(NodeList& list) {
    std::vector<Node*> out;
    out.reserve(list.size);
    auto add = [&](Node* s) {
      if (s->kind == Kind::Empty || s->kind == Kind::Debugger) return;
      // Adjacent declarations of one kind become one.
      if (!out.empty() && s->kind == Kind::VarDecl && out.back()->kind == Kind::VarDecl && out.back()->op == s->op &&
          s->op_as<VarKind>() != VarKind::Using && s->op_as<VarKind>() != VarKind::AwaitUsing) {
        for (Node* d : s->list) out.back()->list.push(A, d);
        return;
      }
      out.push_back(s);
    };
    for (std::uint32_t i = 0; i < list.size; ++i) {
      Node* s = list[i];
      statement(s);
      if (!s) continue;
      // An `if` on a literal keeps only the branch that runs, unbraced when
      // that cannot change what its declarations are visible to.
      if (s->kind == Kind::Block && s->reserved == kFromDeadIf) {
        s->reserved = 0;
        if (!declares_lexically(s)) {
          for (Node* inner : s->list) add(inner);
          continue;
        }
      }
      add(s);
    }
    list.size = 0;
    for (Node* s : out) list.push(A, s);
  }

 private:
  static constexpr std::uint16_t kFromDeadIf = 0x7a11;
  Arena& A;

  static bool declares_lexically(const Node* block) {
    for (const Node* s : block->list) {
      if (s->kind == Kind::Class || s->kind == Kind::Function) return true;
      if (s->kind == Kind::VarDecl && s->op_as<VarKind>() != VarKind::Var) return true;
    }
    return false;
  }

  void statement(Node*& s) {
    if (!s) return;
    switch (s->kind) {
      case Kind::Block: case Kind::StaticBlock:
        statements(s->list);
        return;
      case Kind::If: {
        expression(s->a);
        statement(s->b);
        statement(s->c);
        auto lit = literal_of(s->a);
        if (!lit) return;
        Node* taken = truthy(*lit) ? s->b : s->c;
        if (!taken) {
          s = make_node(A, Kind::Empty, s->start, s->end);
          return;
        }
        if (taken->kind == Kind::Block) {
          taken->reserved = kFromDeadIf;
          s = taken;
          return;
        }
        // A non-block branch stands alone; a declaration there must stay wrapped.
        if (taken->kind == Kind::VarDecl || taken->kind == Kind::Class || taken->kind == Kind::Function) {
          Node* b = make_node(A, Kind::Block, taken->start, taken->end);
          b->list.push(A, taken);
          s = b;
          return;
        }
        s = taken;
        return;
      }
      case Kind::Function: case Kind::Arrow:
        function(s);
        return;
      case Kind::Class:
        klass(s);
        return;
      default:
        generic(s);
    }
  }

  void function(Node* f) {
    for (std::uint32_t i = 0; i < f->list.size; ++i) expression(f->list.data[i]);
    if (!f->d) return;
    if (f->kind == Kind::Arrow && f->has(F_EXPR_BODY)) expression(f->d);
    else statements(f->d->list);
  }

  void klass(Node* c) {
    if (c->c) expression(c->c);
    for (std::uint32_t i = 0; i < c->list.size; ++i) {
      Node* m = c->list[i];
      if (m->kind == Kind::StaticBlock) statements(m->list);
      else generic(m);
    }
  }

  void generic(Node* n) {
    if (!n) return;
    switch (n->kind) {
      case Kind::Program: case Kind::SwitchCase:
        if (n->a) expression(n->a);
        statements(n->list);
        return;
      case Kind::Function: case Kind::Arrow: function(n); return;
      case Kind::Class: klass(n); return;
      case Kind::TaggedTemplate: return;  // tagged templates stay exactly as written
      default: break;
    }
    for (Node** slot : {&n->a, &n->b, &n->c, &n->d}) {
      if (!*slot) continue;
      if (is_statement((*slot)->kind) || (*slot)->kind == Kind::Block) {
        statement(*slot);
        if (*slot && (*slot)->kind == Kind::Block) (*slot)->reserved = 0;  // a body keeps its braces
      } else {
        expression(*slot);
      }
    }
    for (std::uint32_t i = 0; i < n->list.size; ++i) {
      Node*& c = n->list.data[i];
      if (is_statement(c->kind)) statement(c);
      else expression(c);
    }
  }

  // A branch that stands in for its whole expression: a sequence keeps parentheses.
  Node* paren_if_sequence(Node* n) {
    if (n->kind != Kind::Sequence) return n;
    Node* p = make_node(A, Kind::Paren, n->start, n->end);
    p->a = n;
    return p;
  }

  Node* literal_node(const Literal& l, const Node* at) {
    switch (l.type) {
      case Literal::Bool: {
        Node* b = make_node(A, Kind::Bool, at->start, at->end);
        b->op = l.boolean ? 1 : 0;
        return b;
      }
      case Literal::String: return make_string(A, l.string, at->start, at->end);
      case Literal::Number: {
        auto text = short_number(l.number);
        if (!text) return nullptr;
        if (l.number < 0) {
          Node* u = make_node(A, Kind::Unary, at->start, at->end);
          u->set_op(Op::Neg);
          u->a = make_node(A, Kind::Number, at->start, at->end);
          u->a->text = A.copy(text->substr(1));
          return u;
        }
        Node* num = make_node(A, Kind::Number, at->start, at->end);
        num->text = A.copy(*text);
        return num;
      }
      default: return nullptr;
    }
  }

  std::optional<Literal> fold_binary(Op op, const Literal& l, const Literal& r) {
    auto num = [](double v) { return Literal{Literal::Number, v, {}, false}; };
    auto boolean = [](bool v) { return Literal{Literal::Bool, 0, {}, v}; };
    bool both_num = l.type == Literal::Number && r.type == Literal::Number;
    bool both_str = l.type == Literal::String && r.type == Literal::String;
    switch (op) {
      case Op::Add:
        if (both_num) return num(l.number + r.number);
        if (both_str) return Literal{Literal::String, 0, l.string + r.string, false};
        return std::nullopt;
      case Op::Sub: if (both_num) return num(l.number - r.number); return std::nullopt;
      case Op::Mul: if (both_num) return num(l.number * r.number); return std::nullopt;
      case Op::Div: if (both_num && r.number != 0) return num(l.number / r.number); return std::nullopt;
      case Op::Mod: if (both_num && r.number != 0) return num(std::fmod(l.number, r.number)); return std::nullopt;
      case Op::StrictEq: case Op::StrictNotEq: {
        bool eq;
        if (l.type != r.type) eq = false;
        else if (both_num) eq = l.number == r.number;
        else if (both_str) eq = l.string == r.string;
        else if (l.type == Literal::Bool) eq = l.boolean == r.boolean;
        else eq = true;  // null === null, undefined === undefined
        return boolean(op == Op::StrictEq ? eq : !eq);
      }
      case Op::Lt: if (both_num) return boolean(l.number < r.number); return std::nullopt;
      case Op::Gt: if (both_num) return boolean(l.number > r.number); return std::nullopt;
      case Op::LtEq: if (both_num) return boolean(l.number <= r.number); return std::nullopt;
      case Op::GtEq: if (both_num) return boolean(l.number >= r.number); return std::nullopt;
      default: return std::nullopt;
    }
  }

  void expression(Node*& e) {
    if (!e) return;
    if (is_left_link(e->kind) && e->kind != Kind::TaggedTemplate) {
      spine(e);
      return;
    }
    switch (e->kind) {
      case Kind::Function: case Kind::Arrow: function(e); return;
      case Kind::Class: klass(e); return;
      case Kind::TaggedTemplate: return;
      default: break;
    }
    generic(e);
    fold(e);
  }

  // The children of a node after its slot `a`, as `generic` takes them.
  void after_left(Node* n) {
    for (Node** slot : {&n->b, &n->c, &n->d}) {
      if (!*slot) continue;
      if (is_statement((*slot)->kind) || (*slot)->kind == Kind::Block) {
        statement(*slot);
        if (*slot && (*slot)->kind == Kind::Block) (*slot)->reserved = 0;
      } else {
        expression(*slot);
      }
    }
    for (std::uint32_t i = 0; i < n->list.size; ++i) {
      Node*& c = n->list.data[i];
      if (is_statement(c->kind)) statement(c);
      else expression(c);
    }
  }

  // A chain of left links (`a + b + c ...`, `a.b.c ...`) in a loop: the innermost operand first,
  // then each link's other children and its fold, as the recursion would take them. A run of
  // string concatenations folds into one buffer that becomes a node once the run ends, so a long
  // run costs its length, not its length squared.
  void spine(Node*& top) {
    SpineStack<Node**> links;
    Node** slot = &top;
    while (*slot && is_left_link((*slot)->kind) && (*slot)->kind != Kind::TaggedTemplate) {
      links.push(slot);
      slot = &(*slot)->a;
    }
    expression(*slot);
    const Node* joined_at = nullptr;  // the link whose value is `joined`, not yet made a node
    std::string joined;
    auto settle = [&](Node*& at) {
      if (!joined_at || at != joined_at) return;
      at = make_string(A, joined, joined_at->start, joined_at->end);
      joined_at = nullptr;
      joined.clear();
    };
    while (!links.empty()) {
      Node*& e = *links.pop();
      after_left(e);
      if (e->kind == Kind::Binary && e->op_as<Op>() == Op::Add) {
        if (joined_at && e->a == joined_at) {
          auto r = literal_of(e->b);
          if (r && r->type == Literal::String) {
            joined += r->string;
            joined_at = e;
            continue;
          }
        } else if (!joined_at) {
          auto l = literal_of(e->a);
          auto r = l && l->type == Literal::String ? literal_of(e->b) : std::nullopt;
          if (r && r->type == Literal::String) {
            joined = std::move(l->string);
            joined += r->string;
            joined_at = e;
            continue;
          }
        }
      }
      settle(e->a);
      fold(e);
    }
    settle(top);
  }

  // Folds `e` once its children are done.
  void fold(Node*& e) {
    switch (e->kind) {
      case Kind::Paren: {
        Node* inner = e->a;
        if (inner && (inner->kind == Kind::Number || inner->kind == Kind::String || inner->kind == Kind::Bool)) e = inner;
        return;
      }
      case Kind::Unary: {
        if (e->op_as<Op>() != Op::Not) return;
        auto v = literal_of(e->a);
        if (!v) return;
        Literal r{Literal::Bool, 0, {}, !truthy(*v)};
        if (Node* n = literal_node(r, e)) e = n;
        return;
      }
      case Kind::Conditional: {
        // A literal test keeps the branch that runs.
        auto t = literal_of(e->a);
        if (!t) return;
        Node* taken = truthy(*t) ? e->b : e->c;
        if (taken) e = paren_if_sequence(taken);
        return;
      }
      case Kind::Binary: {
        auto l = literal_of(e->a);
        // `true && x` is x, `false && x` false; `||` the other way round.
        Op op = e->op_as<Op>();
        if (l && (op == Op::And || op == Op::Or) && (l->type == Literal::Bool || l->type == Literal::Null ||
                                                     l->type == Literal::Undefined)) {
          bool t = truthy(*l);
          if ((op == Op::And) == t) {
            if (e->b) e = paren_if_sequence(e->b);
          } else {
            e = e->a;
          }
          return;
        }
        auto r = l ? literal_of(e->b) : std::nullopt;
        if (!l || !r) return;
        auto v = fold_binary(e->op_as<Op>(), *l, *r);
        if (!v) return;
        if (Node* n = literal_node(*v, e)) e = n;
        return;
      }
      default: return;
    }
  }
};

}  // namespace

void compress(Arena& arena, Node* program) {
  Compressor c(arena);
  c.statements(program->list);
}

}  // namespace vornel::js
