#include "js/minifier.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "js/semantic.hpp"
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

// The shortest literal text of a finite non-negative number that reads back as the same value.
std::string shortest_number(double v) {
  if (v == 0) return "0";
  if (v == std::floor(v) && v < 1e21) {
    // An integer: its digits, or fewer digits and an exponent when it ends in zeros.
    char digits[32];
    auto r = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed);
    std::string_view d(digits, static_cast<std::size_t>(r.ptr - digits));
    std::size_t zeros = 0;
    while (zeros < d.size() && d[d.size() - 1 - zeros] == '0') ++zeros;
    if (zeros >= 3) {
      std::string e = fmt::format("{}e{}", d.substr(0, d.size() - zeros), zeros);
      if (e.size() < d.size()) return e;
    }
    return std::string(d);
  }
  // The shortest digits that read back as `v`, then the shorter of the plain and exponent forms.
  char sci[40];
  auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view s(sci, static_cast<std::size_t>(r.ptr - sci));
  std::size_t e_at = s.find('e');
  std::string mantissa;
  for (char c : s.substr(0, e_at))
    if (c != '.') mantissa += c;
  int exponent = 0;
  std::from_chars(s.data() + e_at + 1 + (s[e_at + 1] == '+'), s.data() + s.size(), exponent);
  // value = 0.mantissa... shifted: the digits d1 d2 ... dn with the point after d1, times 10^exponent.
  const int n = static_cast<int>(mantissa.size());
  std::string plain;
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) plain = "." + std::string(static_cast<std::size_t>(-point), '0') + mantissa;
  else if (point >= n) plain = mantissa + std::string(static_cast<std::size_t>(point - n), '0');
  else plain = mantissa.substr(0, static_cast<std::size_t>(point)) + "." + mantissa.substr(static_cast<std::size_t>(point));
  std::string exp_form = mantissa + "e" + std::to_string(exponent - (n - 1));
  return exp_form.size() < plain.size() ? exp_form : plain;
}

const Node* unparen(const Node* n) {
  while (n && n->kind == Kind::Paren) n = n->a;
  return n;
}

bool truthy(const Literal& l);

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
      if (n->op_as<Op>() == Op::Not) {
        // `!0` and `!1` are how booleans print; `!` of any literal is one.
        const Node* a = unparen(n->a);
        if (a && a->kind == Kind::Number) {
          auto v = literal_of(a);
          if (v) return Literal{Literal::Bool, 0, {}, !truthy(*v)};
        }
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

// The 32-bit integer a bitwise operator takes of a number.
std::int32_t to_int32(double v) {
  if (!std::isfinite(v)) return 0;
  double t = std::fmod(std::trunc(v), 4294967296.0);
  if (t < 0) t += 4294967296.0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(t));
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool is_ascii_identifier_name(std::string_view s) {
  if (s.empty()) return false;
  auto start = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; };
  if (!start(static_cast<unsigned char>(s[0]))) return false;
  for (unsigned char c : s.substr(1))
    if (!start(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

bool is_member(const Node* n, std::string_view object_meta, std::string_view property) {
  return n && n->kind == Kind::Member && !n->has(F_COMPUTED) && n->a && n->a->kind == Kind::MetaProperty &&
         n->a->text == object_meta && n->b && n->b->text == property;
}

// Calls whose arguments later text passes read as written: import.meta.glob(...) (its options
// object) and the style calls of CSS-in-JS extraction.
bool is_verbatim_call(const Node* n) {
  if (n->kind != Kind::Call || !n->a) return false;
  const Node* callee = n->a;
  if (callee->kind == Kind::Identifier) return callee->text == "style" || callee->text == "globalStyle";
  return is_member(callee, "import.meta", "glob");
}

// Whether a statement ends control flow here: nothing after it in the same list runs.
bool is_jump(const Node* s) {
  switch (s->kind) {
    case Kind::Return: case Kind::Throw: case Kind::Break: case Kind::Continue: return true;
    case Kind::Block: return !s->list.empty() && is_jump(s->list[s->list.size - 1]);
    default: return false;
  }
}

// Expression precedence as the printer counts it (loosest first), for size estimates.
int precedence(const Node* e) {
  switch (e->kind) {
    case Kind::Sequence: return 0;
    case Kind::Assign: case Kind::Arrow: case Kind::Yield: return 1;
    case Kind::Conditional: return 2;
    case Kind::Binary: return 2 + binary_precedence(e->op_as<Op>());
    case Kind::Unary: case Kind::Await: return 15;
    case Kind::Update: return e->has(F_PREFIX) ? 15 : 16;
    default: return 18;
  }
}
constexpr int kAndPrec = 2 + 3;  // binary_precedence(Op::And) == 3
constexpr int kOrPrec = 2 + 2;

class Compressor {
 public:
  explicit Compressor(Arena& a) : A(a) {}

  void statements(NodeList& list, bool function_body = false) {
    std::vector<Node*> out;
    out.reserve(list.size);
    std::function<void(Node*)> add_return;
    auto add = [&](Node* s) {
      if (s->kind == Kind::Empty || s->kind == Kind::Debugger) return;
      if (!out.empty()) {
        Node* prev = out.back();
        // Adjacent declarations of one kind become one.
        if (s->kind == Kind::VarDecl && prev->kind == Kind::VarDecl && prev->op == s->op &&
            s->op_as<VarKind>() != VarKind::Using && s->op_as<VarKind>() != VarKind::AwaitUsing &&
            !s->has(F_DECLARE) && !prev->has(F_DECLARE)) {
          for (Node* d : s->list) prev->list.push(A, d);
          return;
        }
        // Expression statements in a row become one sequence; one before a return, a throw or an
        // `if` joins its expression.
        if (is_plain_expression_statement(prev)) {
          if (is_plain_expression_statement(s)) {
            prev->a = join(prev->a, s->a);
            prev->end = s->end;
            return;
          }
          if ((s->kind == Kind::Return || s->kind == Kind::Throw) && s->a) {
            s->a = join(prev->a, s->a);
            out.pop_back();
            add_return(s);
            return;
          }
        }
        if (s->kind == Kind::Return && s->a) {
          add_return(s);
          return;
        }
        // What runs just before an `if` or a `switch` can lead its test.
        if ((s->kind == Kind::If || s->kind == Kind::Switch) && is_plain_expression_statement(prev)) {
          s->a = join(prev->a, s->a);
          out.pop_back();
        }
        // What runs just before a `for` loop can be its first clause.
        if (s->kind == Kind::For) {
          if (is_plain_expression_statement(prev) && (!s->a || s->a->kind != Kind::VarDecl)) {
            s->a = s->a ? join(prev->a, s->a) : prev->a;
            out.pop_back();
          } else if (prev->kind == Kind::VarDecl && prev->op_as<VarKind>() == VarKind::Var && !prev->has(F_DECLARE) &&
                     (!s->a || (s->a->kind == Kind::VarDecl && s->a->op_as<VarKind>() == VarKind::Var))) {
            if (s->a)
              for (Node* d : s->a->list) prev->list.push(A, d);
            s->a = prev;
            out.pop_back();
          }
        }
      }
      out.push_back(s);
    };
    // `if (a) return x; return y` is `return a ? x : y`, and so on up a chain of them.
    add_return = [&](Node* r) {
      while (!out.empty() && r->kind == Kind::Return && r->a) {
        Node* prev = out.back();
        if (prev->kind != Kind::If || prev->c || prev->b->kind != Kind::Return || !prev->b->a) break;
        Node* c = make_node(A, Kind::Conditional, prev->start, r->end);
        c->a = prev->a;
        c->b = prev->b->a;
        c->c = r->a;
        r->a = optimise_conditional(c);
        r->start = prev->start;
        out.pop_back();
      }
      if (!out.empty() && is_plain_expression_statement(out.back()) && r->a) {
        r->a = join(out.back()->a, r->a);
        out.pop_back();
        add_return(r);
        return;
      }
      out.push_back(r);
    };
    bool dead = false;  // after a return, throw, break or continue
    for (std::uint32_t i = 0; i < list.size; ++i) {
      Node* s = list[i];
      if (dead) {
        // Unreachable: only what is hoisted out of it stays (function declarations, and `var`
        // names without their values).
        if (s->kind == Kind::Function) {
          statement(s);
          add(s);
        } else if (s->kind == Kind::VarDecl && s->op_as<VarKind>() == VarKind::Var) {
          if (!drop_initialisers(s)) continue;
          add(s);
        } else if (declares_lexically_stmt(s) || declares_var_inside(s)) {
          // A lexical declaration still shadows outer names (and a nested `var` is still hoisted).
          statement(s);
          add(s);
        }
        continue;
      }
      statement(s);
      if (!s) continue;
      // An `if` on a literal keeps only the branch that runs, unbraced when that cannot change
      // what its declarations are visible to; so does any nested block.
      if (s->kind == Kind::Block) {
        if (!declares_lexically(s)) {
          for (Node* inner : s->list) {
            add(inner);
            if (is_jump(inner)) dead = true;
          }
          continue;
        }
      }
      // `if (a) return x; else y` needs no else.
      if (s->kind == Kind::If && s->c && is_jump(s->b) && !declares_lexically_stmt(s->c)) {
        Node* rest = s->c;
        s->c = nullptr;
        add(finish_if(s));
        if (rest->kind == Kind::Block && !declares_lexically(rest)) {
          for (Node* inner : rest->list) {
            add(inner);
            if (is_jump(inner)) dead = true;
          }
        } else {
          add(rest);
          if (is_jump(rest)) dead = true;
        }
        continue;
      }
      add(s);
      if (is_jump(s)) dead = true;
    }
    // A function's last `return;` says nothing.
    if (function_body && !out.empty() && out.back()->kind == Kind::Return && !out.back()->a) out.pop_back();
    // `if (a) return; rest` at the end of a function is `if (!a) { rest }`.
    if (function_body)
      for (std::size_t k = out.size(); k-- > 0;) {
        Node* s = out[k];
        if (k + 1 == out.size() || s->kind != Kind::If || s->c || s->b->kind != Kind::Return || s->b->a) continue;
        bool lexical = false;
        for (std::size_t j = k + 1; j < out.size() && !lexical; ++j) lexical = declares_lexically_stmt(out[j]);
        if (lexical) break;
        Node* rest = make_node(A, Kind::Block, out[k + 1]->start, out.back()->end);
        for (std::size_t j = k + 1; j < out.size(); ++j) rest->list.push(A, out[j]);
        // The rest as one statement where it can be (expression statements joined).
        std::vector<Node*> joined;
        for (Node* r : rest->list) {
          if (!joined.empty() && is_plain_expression_statement(joined.back()) && is_plain_expression_statement(r)) {
            joined.back()->a = join(joined.back()->a, r->a);
            continue;
          }
          joined.push_back(r);
        }
        rest->list.size = 0;
        for (Node* r : joined) rest->list.push(A, r);
        s->a = negate(s->a);
        s->b = rest;
        out.resize(k);
        out.push_back(finish_if(s));
      }
    if (scope_) inline_single_reads(out);
    list.size = 0;
    for (Node* s : out) list.push(A, s);
  }

 private:
  Arena& A;
  const Node* not_a_chain_ = nullptr;  // a conditional that is a callee
  int depth_ = 0;                      // function bodies around the node at hand

  // What the program says about its names, for moving a declared value to its one read. Functions
  // are numbered in walk order, so a function and everything nested in it are one range of
  // numbers, and each name keeps the (sorted) numbers of the functions where it appears.
  struct Uses {
    std::vector<std::uint32_t> mentions, bindings, writes;
    std::vector<std::uint32_t> scoped;  // parameters and `var`s, by the function they belong to
  };
  struct Scope {
    std::uint32_t first, end;  // this function and the ones nested in it
  };
  std::unordered_map<std::string_view, Uses> uses_;
  std::unordered_map<const Node*, std::uint32_t> function_index_;  // functions with a block body
  std::vector<Scope> scopes_;                                      // by number; 0 is the program
  std::vector<std::uint32_t> opaque_;                              // where eval, with or arguments appear
  // Function declarations of a function body (or a module's top level) whose name is bound
  // nowhere else and never assigned: in that scope, their value never changes.
  std::unordered_map<std::string_view, std::uint32_t> fixed_functions_;
  const Scope* scope_ = nullptr;  // the function whose body is at hand
  // Mentions the folds took away since the survey, by the function they were in.
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> removed_;

  std::uint32_t scope_index() const { return static_cast<std::uint32_t>(scope_ - scopes_.data()); }
  std::size_t live_mentions(std::string_view n, const Uses* u) const {
    std::size_t m = in_range(u->mentions, *scope_);
    if (auto r = removed_.find(n); r != removed_.end())
      for (std::uint32_t at : r->second)
        if (at >= scope_->first && at < scope_->end) --m;
    return m;
  }
  void removed_mention(std::string_view n) {
    if (scope_) removed_[n].push_back(scope_index());
  }
  // An unnamed function or class takes the name it is first bound to (its `name` property).
  static bool takes_a_name(const Node* v) {
    v = unparen(v);
    return v->kind == Kind::Arrow || ((v->kind == Kind::Function || v->kind == Kind::Class) && !v->a);
  }
  // `(t = x)` is `x` where `t` is this function's `var` or parameter and nothing reads it.
  void drop_unread_assignment(Node*& e) {
    if (!scope_ || e->kind != Kind::Assign || e->op_as<Op>() != Op::AssignEq || !e->a ||
        e->a->kind != Kind::Identifier || !e->b || takes_a_name(e->b) || in_range(opaque_, *scope_))
      return;
    const Uses* u = uses(e->a->text);
    if (!u || in_range(u->bindings, *scope_) != 1 || !own(u) || live_mentions(e->a->text, u) != 2) return;
    removed_mention(e->a->text);
    e = e->b;
  }
  // `var t;` goes once nothing else names `t`.
  void drop_unnamed_vars(NodeList& body) {
    if (in_range(opaque_, *scope_)) return;
    for (std::uint32_t k = body.size; k-- > 0;) {
      Node* s = body[k];
      if (s->kind != Kind::VarDecl || s->op_as<VarKind>() != VarKind::Var || s->has(F_DECLARE)) continue;
      for (std::uint32_t i = s->list.size; i-- > 0;) {
        Node* d = s->list[i];
        if (!d->a || d->a->kind != Kind::Identifier || d->b || d->a->d) continue;
        const Uses* u = uses(d->a->text);
        if (u && live_mentions(d->a->text, u) == 1) s->list.erase(i);
      }
      if (s->list.empty()) body.erase(k);
    }
  }

  static bool has_block_body(const Node* f) {
    return (f->kind == Kind::Function || f->kind == Kind::Arrow) && f->d && f->d->kind == Kind::Block &&
           !(f->kind == Kind::Arrow && f->has(F_EXPR_BODY));
  }
  static std::size_t in_range(const std::vector<std::uint32_t>& v, const Scope& s) {
    return static_cast<std::size_t>(std::lower_bound(v.begin(), v.end(), s.end) -
                                    std::lower_bound(v.begin(), v.end(), s.first));
  }
  const Uses* uses(std::string_view n) const {
    auto it = uses_.find(n);
    return it == uses_.end() ? nullptr : &it->second;
  }
  // Bound once in the function at hand (nested ones included) and never assigned there.
  bool fixed(const Uses* u) const {
    return u && in_range(u->bindings, *scope_) == 1 && in_range(u->writes, *scope_) == 0;
  }
  bool own(const Uses* u) const {
    const std::uint32_t at = static_cast<std::uint32_t>(scope_ - scopes_.data());
    return std::binary_search(u->scoped.begin(), u->scoped.end(), at);
  }

 public:
  void survey_program(Node* program) {
    struct Survey final : Visitor {
      Compressor& c;
      std::vector<std::uint32_t> stack;  // numbers of the functions around
      std::vector<std::pair<std::string_view, std::uint32_t>> declared_functions;
      bool eval_or_with = false;
      explicit Survey(Compressor& comp) : c(comp) {}
      std::uint32_t top() const { return stack.back(); }
      static void note(std::vector<std::uint32_t>& v, std::uint32_t at) { v.push_back(at); }
      // Every identifier under `t` (a pattern or a target) as a binding or a write.
      void mark(Node* t, bool binding, bool scoped) {
        struct Marker final : Visitor {
          Survey& s;
          bool binding, scoped;
          Marker(Survey& sv, bool b, bool sc) : s(sv), binding(b), scoped(sc) {}
          bool enter(Node*& x) override {
            if (x->kind == Kind::Member) return false;  // a property is written, no name
            if (x->kind == Kind::Identifier) {
              Uses& u = s.c.uses_[x->text];
              note(binding ? u.bindings : u.writes, s.top());
              if (binding && scoped) note(u.scoped, s.top());
            }
            return true;
          }
        } m(*this, binding, scoped);
        walk(t, m);
      }
      void bind(std::string_view name) { note(c.uses_[name].bindings, top()); }
      void body_functions(NodeList& list) {
        for (Node* st : list)
          if (st->kind == Kind::Function && st->a) declared_functions.emplace_back(st->a->text, top());
      }
      bool enter(Node*& x) override {
        switch (x->kind) {
          case Kind::Identifier:
            note(c.uses_[x->text].mentions, top());
            if (x->text == "eval") eval_or_with = true;
            if (x->text == "eval" || x->text == "arguments") c.opaque_.push_back(top());
            break;
          case Kind::With: eval_or_with = true, c.opaque_.push_back(top()); break;
          case Kind::Assign: if (x->a) mark(x->a, false, false); break;
          case Kind::Update: if (x->a && x->a->kind == Kind::Identifier) note(c.uses_[x->a->text].writes, top()); break;
          case Kind::ForIn: case Kind::ForOf: if (x->a && x->a->kind != Kind::VarDecl) mark(x->a, false, false); break;
          case Kind::VarDecl:
            for (Node* d : x->list)
              if (d->a) mark(d->a, true, x->op_as<VarKind>() == VarKind::Var);
            break;
          case Kind::CatchClause: if (x->a) mark(x->a, true, false); break;
          case Kind::Import: if (x->a) bind(x->a->text); break;
          case Kind::ImportSpecifier: if (x->b) bind(x->b->text); break;
          case Kind::ImportNamespace: if (x->a) bind(x->a->text); break;
          case Kind::Class: if (x->a) bind(x->a->text); break;
          case Kind::Function: case Kind::Arrow:
            if (x->a && x->kind == Kind::Function) bind(x->a->text);
            if (has_block_body(x)) {
              const auto at = static_cast<std::uint32_t>(c.scopes_.size());
              c.function_index_.emplace(x, at);
              c.scopes_.push_back({at, at});
              stack.push_back(at);
              body_functions(x->d->list);
            }
            for (Node* p : x->list) mark(p, true, p->kind == Kind::Identifier);
            break;
          default: break;
        }
        return true;
      }
      void leave(Node*& x) override {
        if ((x->kind != Kind::Function && x->kind != Kind::Arrow) || !has_block_body(x)) return;
        c.scopes_[top()].end = static_cast<std::uint32_t>(c.scopes_.size());
        stack.pop_back();
      }
    } survey(*this);
    scopes_.push_back({0, 0});
    survey.stack.push_back(0);
    // A script's own top-level functions are the page's globals, which other scripts may change.
    if (program->has(F_MODULE)) survey.body_functions(program->list);
    walk(program, survey);
    scopes_[0].end = static_cast<std::uint32_t>(scopes_.size());
    // A function's own uses come before and after its nested ones: sorted once for the ranges.
    for (auto& [name, u] : uses_)
      for (auto* v : {&u.mentions, &u.bindings, &u.writes, &u.scoped})
        if (!std::is_sorted(v->begin(), v->end())) std::sort(v->begin(), v->end());
    std::sort(opaque_.begin(), opaque_.end());
    if (survey.eval_or_with) {
      scopes_.clear();  // nothing moves
      function_index_.clear();
      return;
    }
    for (const auto& [name, at] : survey.declared_functions) {
      const Uses& u = uses_[name];
      if (u.bindings.size() == 1 && u.writes.empty()) fixed_functions_.emplace(name, at);
    }
  }

 private:
  // `let x = f(); return g(x)` is `return g(f())` where `x` is read nowhere else and nothing
  // runs between the declaration and that read: the read is the first thing its statement
  // evaluates, or comes after names that nothing can change (parameters and this function's own
  // names, never written) and literals. Lists are taken from the end, so a run of declarations
  // read in order folds into one expression.
  void inline_single_reads(std::vector<Node*>& out) {
    if (in_range(opaque_, *scope_)) return;
    // Where each name of the list is declared: a name declared once in the function is settled
    // past its declaration.
    Settled settled;
    for (std::size_t j = 0; j < out.size(); ++j)
      if (out[j]->kind == Kind::VarDecl)
        for (std::uint32_t i = 0; i < out[j]->list.size; ++i) {
          Node* d = out[j]->list[i];
          if (d->a && d->a->kind == Kind::Identifier) settled.at.emplace(d->a->text, std::pair{j, i});
        }
    for (std::size_t k = out.size() - (out.empty() ? 0 : 1); k-- > 0;) {
      Node* decl = out[k];
      if (decl->kind != Kind::VarDecl || decl->has(F_DECLARE)) continue;
      const VarKind kind = decl->op_as<VarKind>();
      if (kind != VarKind::Var && kind != VarKind::Let && kind != VarKind::Const) continue;
      settled.statement = k;
      for (std::uint32_t i = decl->list.size; i-- > 0;) {
        settled.declarator = i;
        Node* d = decl->list[i];
        if (!d->a || d->a->kind != Kind::Identifier || !d->b || d->a->d || takes_a_name(d->b)) continue;
        const std::string_view name = d->a->text;
        const Uses* u = uses(name);
        if (!u || live_mentions(name, u) != 2 || !fixed(u)) continue;
        Node** next = i + 1 < decl->list.size ? &decl->list.data[i + 1] : &out[k + 1];
        bool callee = false;
        Node** read = first_read(*next, name, settled, callee);
        if (!read) continue;
        // A method taken off its object is called with no `this`.
        const Node* value = unparen(d->b);
        if (callee && (value->kind == Kind::Member || value->kind == Kind::Chain)) continue;
        *read = d->b;
        decl->list.erase(i);
      }
      if (decl->list.empty()) out.erase(out.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }

  struct Settled {
    std::unordered_map<std::string_view, std::pair<std::size_t, std::uint32_t>> at;  // statement, declarator
    std::size_t statement = 0;                                                        // the declaration at hand
    std::uint32_t declarator = 0;
    bool has(std::string_view n) const {
      auto it = at.find(n);
      return it != at.end() && (it->second.first < statement ||
                                (it->second.first == statement && it->second.second < declarator));
    }
  };

  // A leaf whose evaluation nothing before it can change and that changes nothing.
  bool inert(const Node* n, std::string_view name, const Settled& settled) const {
    n = unparen(n);
    switch (n->kind) {
      case Kind::Number: case Kind::String: case Kind::Null: case Kind::Bool: case Kind::BigInt: case Kind::This:
        return true;
      case Kind::Identifier: {
        if (n->text == name) return false;
        if (auto f = fixed_functions_.find(n->text); f != fixed_functions_.end()) {
          // in the scope of that declaration
          const Scope& in = scopes_[f->second];
          const auto at = static_cast<std::uint32_t>(scope_ - scopes_.data());
          if (at >= in.first && at < in.end) return true;
        }
        const Uses* u = uses(n->text);
        return fixed(u) && (own(u) || settled.has(n->text));
      }
      case Kind::Unary: return literal_of(n).has_value();
      default: return false;
    }
  }

  // The slot of `name` where it is the first thing `from` evaluates (past inert leaves), if it is.
  Node** first_read(Node*& from, std::string_view name, const Settled& settled, bool& callee) const {
    Node** at = &from;
    // The first element of a list that is not inert, when those before it are.
    auto first_live = [&](NodeList& list) -> Node** {
      for (std::uint32_t i = 0; i < list.size; ++i) {
        Node* x = list.data[i];
        if (x->kind == Kind::Hole || inert(x, name, settled)) continue;
        return &list.data[i];
      }
      return nullptr;
    };
    for (;;) {
      Node* n = *at;
      if (!n) return nullptr;
      callee = false;
      switch (n->kind) {
        case Kind::Identifier: return n->text == name ? at : nullptr;
        case Kind::ExprStmt: case Kind::Return: case Kind::Throw: case Kind::If: case Kind::Switch: case Kind::Paren:
        case Kind::Chain: case Kind::Await: case Kind::Conditional: case Kind::Member: case Kind::Spread:
          at = &n->a;
          continue;
        case Kind::VarDeclarator:
          if (!n->a || n->a->kind != Kind::Identifier) return nullptr;
          at = &n->b;
          continue;
        case Kind::Unary:
          if (n->op_as<Op>() == Op::Delete) return nullptr;
          at = &n->a;
          continue;
        case Kind::VarDecl: case Kind::Sequence:
          if (n->list.empty()) return nullptr;
          at = &n->list.data[0];
          continue;
        case Kind::Binary: {
          if (!n->a || n->a->kind == Kind::PrivateName) return nullptr;
          const Op op = n->op_as<Op>();
          const bool logical = op == Op::And || op == Op::Or || op == Op::NullishCoalesce;
          at = !logical && inert(n->a, name, settled) ? &n->b : &n->a;
          continue;
        }
        case Kind::Assign:
          // A property's object comes first; a name is only resolved before the value.
          if (n->a && n->a->kind == Kind::Member && !n->a->has(F_OPTIONAL)) {
            at = &n->a;
            continue;
          }
          if (n->op_as<Op>() != Op::AssignEq || !n->a || n->a->kind != Kind::Identifier || n->a->text == name)
            return nullptr;
          at = &n->b;
          continue;
        case Kind::Call: case Kind::New: {
          const Node* c = unparen(n->a);
          if (c && c->kind == Kind::Identifier && c->text == name) {
            callee = n->kind == Kind::Call;
            return &n->a;
          }
          if (n->has(F_OPTIONAL) || !c || !inert(c, name, settled)) {
            at = &n->a;
            continue;
          }
          at = first_live(n->list);
          if (!at) return nullptr;
          continue;
        }
        case Kind::Array:
          at = first_live(n->list);
          if (!at) return nullptr;
          continue;
        default: return nullptr;
      }
    }
  }

  static bool is_plain_expression_statement(const Node* s) {
    return s->kind == Kind::ExprStmt && !s->has(F_DIRECTIVE);
  }

  // `a, b` from two expressions (sequences flattened).
  Node* join(Node* a, Node* b) {
    Node* seq;
    if (a->kind == Kind::Sequence) {
      seq = a;
    } else {
      seq = make_node(A, Kind::Sequence, a->start, a->end);
      seq->list.push(A, a);
    }
    if (b->kind == Kind::Sequence) {
      for (Node* x : b->list) seq->list.push(A, x);
    } else {
      seq->list.push(A, b);
    }
    seq->end = b->end;
    return seq;
  }

  static bool declares_lexically(const Node* block) {
    for (const Node* s : block->list)
      if (declares_lexically_stmt(s)) return true;
    return false;
  }
  static bool declares_lexically_stmt(const Node* s) {
    if (s->kind == Kind::Class || s->kind == Kind::Function) return true;
    if (s->kind == Kind::VarDecl && s->op_as<VarKind>() != VarKind::Var) return true;
    return false;
  }

  // A `var` statement with its values gone (they never run); false when nothing is left to declare
  // (a pattern is kept whole).
  bool drop_initialisers(Node* decl) {
    for (Node* d : decl->list) {
      if (d->a->kind != Kind::Identifier) return true;  // patterns: kept as they are (never run)
    }
    for (Node* d : decl->list) d->b = nullptr;
    return decl->list.size > 0;
  }

  // Whether an unreachable statement declares a `var` inside (which is still hoisted).
  static bool declares_var_inside(const Node* s) {
    struct Finder final : Visitor {
      bool found = false;
      bool enter(Node*& n) override {
        if (found) return false;
        if (n->kind == Kind::Function || n->kind == Kind::Arrow || n->kind == Kind::Class) return false;
        if (n->kind == Kind::VarDecl && n->op_as<VarKind>() == VarKind::Var) {
          found = true;
          return false;
        }
        return !is_expression_kind(n->kind);
      }
      static bool is_expression_kind(Kind k) { return !is_statement(k) && k != Kind::Block && k != Kind::SwitchCase && k != Kind::CatchClause; }
    } f;
    Node* n = const_cast<Node*>(s);
    walk(n, f);
    return f.found;
  }

  // A statement used as a body: a block of one statement is that statement, an empty block is
  // an empty statement, unless a declaration would change scope.
  Node* simplify_body(Node* b) {
    if (!b || b->kind != Kind::Block) return b;
    if (b->list.empty()) return make_node(A, Kind::Empty, b->start, b->end);
    if (b->list.size == 1 && !declares_lexically_stmt(b->list[0])) return b->list[0];
    return b;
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
        if (!lit) {
          s = finish_if(s);
          return;
        }
        Node* taken = truthy(*lit) ? s->b : s->c;
        if (!taken) {
          s = make_node(A, Kind::Empty, s->start, s->end);
          return;
        }
        if (taken->kind == Kind::Block) {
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
      case Kind::While: {
        expression(s->a);
        statement(s->b);
        s->b = simplify_body(s->b);
        // `while (x)` is `for (; x;)`, which can take what runs before it, and `while (true)` is
        // `for (;;)`.
        auto lit = literal_of(s->a);
        Node* f = make_node(A, Kind::For, s->start, s->end);
        f->d = s->b;
        if (!lit || !truthy(*lit)) f->b = s->a;
        s = f;
        return;
      }
      case Kind::For: case Kind::ForIn: case Kind::ForOf: case Kind::With: case Kind::Labeled: {
        generic(s);
        Node*& body = s->kind == Kind::With || s->kind == Kind::Labeled ? s->b : s->d;
        body = simplify_body(body);
        if (s->kind == Kind::For && s->b) {
          auto lit = literal_of(s->b);
          if (lit && truthy(*lit)) s->b = nullptr;
        }
        return;
      }
      case Kind::Return:
        if (s->a) {
          expression(s->a);
          // `return undefined` is `return`.
          auto lit = literal_of(s->a);
          if (lit && lit->type == Literal::Undefined) s->a = nullptr;
        }
        return;
      case Kind::Function: case Kind::Arrow:
        function(s);
        return;
      case Kind::Class:
        klass(s);
        return;
      case Kind::VarDecl:
        generic(s);
        // `const` is `let` for a program that runs (only an assignment to it would throw), and a
        // `let` starts out undefined.
        if (s->op_as<VarKind>() == VarKind::Const) s->set_op(VarKind::Let);
        if (s->op_as<VarKind>() == VarKind::Let)
          for (Node* d : s->list) {
            auto lit = d->b ? literal_of(d->b) : std::nullopt;
            if (lit && lit->type == Literal::Undefined && d->a->kind == Kind::Identifier) d->b = nullptr;
          }
        return;
      default:
        generic(s);
    }
  }

  Node* negate(Node* e) {
    e = const_cast<Node*>(unparen(e));
    if (e->kind == Kind::Unary && e->op_as<Op>() == Op::Not) return e->a;
    if (e->kind == Kind::Binary) {
      switch (e->op_as<Op>()) {
        case Op::StrictEq: e->set_op(Op::StrictNotEq); return e;
        case Op::StrictNotEq: e->set_op(Op::StrictEq); return e;
        case Op::Eq: e->set_op(Op::NotEq); return e;
        case Op::NotEq: e->set_op(Op::Eq); return e;
        default: break;
      }
    }
    Node* n = make_node(A, Kind::Unary, e->start, e->end);
    n->set_op(Op::Not);
    n->a = e;
    return n;
  }
  // Whether `e` would print as `!x` or with an operator that has a cheap negation.
  static bool negates_cheaply(const Node* e) {
    e = unparen(e);
    if (e->kind == Kind::Unary && e->op_as<Op>() == Op::Not) return true;
    if (e->kind == Kind::Binary) {
      Op op = e->op_as<Op>();
      return op == Op::StrictEq || op == Op::StrictNotEq || op == Op::Eq || op == Op::NotEq;
    }
    return false;
  }

  // The value of a test only counts as true or false: `!!x` there is `x`.
  // So are both operands of `&&` and `||` there (the left spine in a loop: chains are long).
  static Node* in_boolean_context(Node* e) {
    e = without_double_not(e);
    for (Node* l = e; l->kind == Kind::Binary && (l->op_as<Op>() == Op::And || l->op_as<Op>() == Op::Or); l = l->a) {
      l->b = without_double_not(l->b);
      l->a = without_double_not(l->a);
    }
    return e;
  }
  static Node* without_double_not(Node* e) {
    while (e->kind == Kind::Unary && e->op_as<Op>() == Op::Not && e->a && e->a->kind == Kind::Unary &&
           e->a->op_as<Op>() == Op::Not && !literal_of(e))
      e = e->a->a;
    return e;
  }

  Node* optimise_conditional(Node* c) {
    c->a = in_boolean_context(c->a);
    // `!a ? b : c` is `a ? c : b`.
    if (c->a->kind == Kind::Unary && c->a->op_as<Op>() == Op::Not && !literal_of(c->a)) {
      c->a = c->a->a;
      std::swap(c->b, c->c);
    }
    return c;
  }

  Node* expression_statement(Node* e, const Node* at) {
    Node* s = make_node(A, Kind::ExprStmt, at->start, at->end);
    s->a = e;
    return s;
  }

  // An `if` with its branches compressed: the shorter statement that does the same.
  Node* finish_if(Node* s) {
    s->a = in_boolean_context(s->a);
    s->b = simplify_body(s->b);
    if (s->c) s->c = simplify_body(s->c);
    if (s->c && s->c->kind == Kind::Empty) s->c = nullptr;
    if (s->b->kind == Kind::Empty && s->c) {
      // `if (a); else b` is `if (!a) b`.
      s->a = negate(s->a);
      s->b = s->c;
      s->c = nullptr;
    }
    if (s->b->kind == Kind::Empty) return expression_statement(s->a, s);
    if (s->c) {
      if (is_plain_expression_statement(s->b) && is_plain_expression_statement(s->c)) {
        Node* c = make_node(A, Kind::Conditional, s->start, s->end);
        c->a = s->a;
        c->b = s->b->a;
        c->c = s->c->a;
        return expression_statement(optimise_conditional(c), s);
      }
      if (s->b->kind == Kind::Return && s->c->kind == Kind::Return && s->b->a && s->c->a) {
        Node* c = make_node(A, Kind::Conditional, s->start, s->end);
        c->a = s->a;
        c->b = s->b->a;
        c->c = s->c->a;
        Node* r = make_node(A, Kind::Return, s->start, s->end);
        r->a = optimise_conditional(c);
        return r;
      }
      // `if (!a) b; else c` is `if (a) c; else b`.
      if (s->a->kind == Kind::Unary && s->a->op_as<Op>() == Op::Not && !literal_of(s->a)) {
        s->a = s->a->a;
        std::swap(s->b, s->c);
      }
      return s;
    }
    if (is_plain_expression_statement(s->b)) {
      // `if (a) b` is `a && b`, `if (!a) b` is `a || b`, where that is not longer.
      Node* test = s->a;
      Op op = Op::And;
      if (test->kind == Kind::Unary && test->op_as<Op>() == Op::Not && !literal_of(test)) {
        test = test->a;
        op = Op::Or;
      }
      const int p = op == Op::And ? kAndPrec : kOrPrec;
      int parens = (precedence(test) < p ? 2 : 0) + (precedence(s->b->a) <= p ? 2 : 0);
      if (parens <= 2) {
        Node* b = make_node(A, Kind::Binary, s->start, s->end);
        b->set_op(op);
        b->a = test;
        b->b = s->b->a;
        // `a && (b && c)` is `a && b && c`.
        Node* right = b->b;
        if (right->kind == Kind::Binary && right->op == b->op && precedence(test) >= p) {
          Node* left = make_node(A, Kind::Binary, test->start, right->a->end);
          left->set_op(op);
          left->a = test;
          left->b = right->a;
          b->a = left;
          b->b = right->b;
        }
        logical_assignment(b);
        return expression_statement(b, s);
      }
      return s;
    }
    // `if (a) if (b) c` is `if (a && b) c`.
    if (s->b->kind == Kind::If && !s->b->c) {
      Node* inner = s->b;
      Node* b = make_node(A, Kind::Binary, s->a->start, s->a->end);
      b->set_op(Op::And);
      b->a = s->a;
      b->b = inner->a;
      inner->a = b;
      inner->start = s->start;
      return finish_if(inner);
    }
    return s;
  }

  void function(Node* f) {
    struct Depth {
      int& d;
      explicit Depth(int& v) : d(++v) {}
      ~Depth() { --d; }
    } inside(depth_);
    const Scope* outer = scope_;
    auto known = has_block_body(f) ? function_index_.find(f) : function_index_.end();
    scope_ = known != function_index_.end() ? &scopes_[known->second] : nullptr;
    struct Restore {
      const Scope*& at;
      const Scope* to;
      ~Restore() { at = to; }
    } restore{scope_, outer};
    for (std::uint32_t i = 0; i < f->list.size; ++i) expression(f->list.data[i]);
    if (!f->d) return;
    if (f->kind == Kind::Arrow && f->has(F_EXPR_BODY)) {
      expression(f->d);
      return;
    }
    statements(f->d->list, true);
    if (scope_) drop_unnamed_vars(f->d->list);
    // `() => { return x }` is `() => x`.
    if (f->kind == Kind::Arrow && f->d->list.size == 1 && f->d->list[0]->kind == Kind::Return && f->d->list[0]->a) {
      f->d = f->d->list[0]->a;
      f->flags |= F_EXPR_BODY;
    }
  }

  void klass(Node* c) {
    if (c->c) expression(c->c);
    for (std::uint32_t i = 0; i < c->list.size; ++i) {
      Node* m = c->list[i];
      if (m->kind == Kind::StaticBlock) statements(m->list);
      else generic(m);
    }
  }

  // Each child of `n` (its slots, from `a` or from `b`, then its list), as a
  // statement or an expression.
  void children(Node* n, bool with_a) {
    for (Node** slot : {&n->a, &n->b, &n->c, &n->d}) {
      if (!*slot || (slot == &n->a && !with_a)) continue;
      if (is_statement((*slot)->kind) || (*slot)->kind == Kind::Block) {
        statement(*slot);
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
    if (is_verbatim_call(n)) return;
    children(n, true);
    if (n->kind == Kind::Property || n->kind == Kind::Method || n->kind == Kind::PropertyDef) unquote_key(n);
    if (n->kind == Kind::Object)
      for (Node* p : n->list) shorthand(p);
    // A catch clause whose body never names its binding needs none.
    if (n->kind == Kind::CatchClause && n->a && n->a->kind == Kind::Identifier && n->b && !names(n->b, n->a->text))
      n->a = nullptr;
    // The last case's closing `break` says nothing.
    if (n->kind == Kind::Switch && !n->list.empty()) {
      NodeList& last = n->list[n->list.size - 1]->list;
      if (!last.empty() && last[last.size - 1]->kind == Kind::Break && !last[last.size - 1]->a) --last.size;
    }
  }

  // `{a: a}` is `{a}` (not for __proto__, which as a shorthand is an own property, not the prototype).
  static void shorthand(Node* p) {
    if (p->kind != Kind::Property || p->op_as<PropKind>() != PropKind::Init || p->has(F_COMPUTED) ||
        p->has(F_METHOD) || p->has(F_SHORTHAND) || !p->a || !p->b || p->a->kind != Kind::Identifier ||
        p->b->kind != Kind::Identifier || p->a->text != p->b->text || p->a->text == "__proto__")
      return;
    p->flags |= F_SHORTHAND;
  }

  // Whether `name` appears as an identifier anywhere in `n` (or `eval`, which could read it).
  static bool names(Node* n, std::string_view name) {
    struct Finder final : Visitor {
      std::string_view name;
      bool found = false;
      bool enter(Node*& x) override {
        if (found) return false;
        if (x->kind == Kind::Identifier && (x->text == name || x->text == "eval")) found = true;
        return !found;
      }
    } f;
    f.name = name;
    walk(n, f);
    return f.found;
  }

  // A quoted key that is a plain name or a canonical integer is written bare: {"a": 1} is {a: 1}.
  void unquote_key(Node* p) {
    if (p->has(F_COMPUTED) || !p->a || p->a->kind != Kind::String) return;
    std::string v = string_value(p->a);
    // A class member named by a string is the same member as by the name, except the constructor.
    if (p->kind != Kind::Property && (v == "constructor" || v == "prototype" || v == "static" || v == "get" ||
                                      v == "set" || v == "async" || v == "accessor"))
      return;
    // Without escapes the name is the text between the quotes.
    const std::string_view quoted = p->a->text;
    const std::string_view name = quoted.size() >= 2 && quoted.substr(1, quoted.size() - 2) == v
                                      ? quoted.substr(1, quoted.size() - 2)
                                      : std::string_view{};
    if (is_ascii_identifier_name(v)) {
      remake(p->a, Kind::Identifier)->text = name.empty() ? A.copy(v) : name;
      return;
    }
    if (!v.empty() && v.size() < 10 && (v == "0" || (v[0] >= '1' && v[0] <= '9')) &&
        v.find_first_not_of("0123456789") == std::string::npos)
      remake(p->a, Kind::Number)->text = name.empty() ? A.copy(v) : name;
  }

  Node* literal_node(const Literal& l, const Node* at) {
    switch (l.type) {
      case Literal::Bool: return boolean_node(l.boolean, at);
      case Literal::String: return make_string(A, l.string, at->start, at->end);
      case Literal::Number: {
        if (!short_number(l.number)) return nullptr;  // a value that prints long stays an expression
        std::string text = shortest_number(std::fabs(l.number));
        if (l.number < 0) {
          Node* u = make_node(A, Kind::Unary, at->start, at->end);
          u->set_op(Op::Neg);
          u->a = make_node(A, Kind::Number, at->start, at->end);
          u->a->text = A.copy(text);
          return u;
        }
        Node* num = make_node(A, Kind::Number, at->start, at->end);
        num->text = A.copy(text);
        return num;
      }
      default: return nullptr;
    }
  }

  // A boolean as it prints shortest: !0 or !1.
  // `n` made over into a node of `kind` as make_node makes one, for a literal written another
  // way: a large data module so takes no second node for each of its keys and booleans.
  static Node* remake(Node* n, Kind kind) {
    const std::uint32_t start = n->start, end = n->end;
    *n = Node{};
    n->kind = kind;
    n->start = start;
    n->end = end;
    return n;
  }

  Node* boolean_node(bool value, const Node* at) {
    Node* u = make_node(A, Kind::Unary, at->start, at->end);
    u->set_op(Op::Not);
    u->a = make_node(A, Kind::Number, at->start, at->end);
    u->a->text = value ? "0" : "1";
    return u;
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
      case Op::BitAnd: case Op::BitOr: case Op::BitXor: case Op::Shl: case Op::Shr: case Op::UShr: {
        if (!both_num) return std::nullopt;
        const std::int32_t a = to_int32(l.number), b = to_int32(r.number);
        const std::uint32_t shift = static_cast<std::uint32_t>(b) & 31;
        switch (op) {
          case Op::BitAnd: return num(a & b);
          case Op::BitOr: return num(a | b);
          case Op::BitXor: return num(a ^ b);
          case Op::Shl: return num(static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << shift));
          case Op::Shr: return num(a >> shift);
          default: return num(static_cast<std::uint32_t>(a) >> shift);
        }
      }
      case Op::StrictEq: case Op::StrictNotEq: {
        bool eq;
        if (l.type != r.type) eq = false;
        else if (both_num) eq = l.number == r.number;
        else if (both_str) eq = l.string == r.string;
        else if (l.type == Literal::Bool) eq = l.boolean == r.boolean;
        else eq = true;  // null === null, undefined === undefined
        return boolean(op == Op::StrictEq ? eq : !eq);
      }
      case Op::Lt: case Op::Gt: case Op::LtEq: case Op::GtEq: {
        // Strings compare by UTF-16 units, which is byte order for ASCII.
        int c;
        if (both_num) c = l.number < r.number ? -1 : l.number > r.number ? 1 : l.number == r.number ? 0 : 2;
        else if (both_str && is_ascii(l.string) && is_ascii(r.string)) c = l.string.compare(r.string) < 0 ? -1 : l.string == r.string ? 0 : 1;
        else return std::nullopt;
        if (c == 2) return boolean(false);  // NaN
        return boolean(op == Op::Lt ? c < 0 : op == Op::Gt ? c > 0 : op == Op::LtEq ? c <= 0 : c >= 0);
      }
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
    if (is_verbatim_call(n)) return;
    children(n, false);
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
    // A callee keeps a conditional: (a == null ? void 0 : a.b)() calls with no `this`, a?.b() with a.
    if (*slot && !links.empty() && (*links.top())->kind == Kind::Call) not_a_chain_ = unparen(*slot);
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

  static bool is_loose_nullish_test(const Node* test, Op op, const Node*& operand) {
    if (test->kind != Kind::Binary || test->op_as<Op>() != op) return false;
    auto nullish = [](const Node* n) {
      auto l = literal_of(n);
      return l && (l->type == Literal::Null || l->type == Literal::Undefined);
    };
    if (nullish(test->b)) operand = test->a;
    else if (nullish(test->a)) operand = test->b;
    else return false;
    return true;
  }

  // `a == null ? void 0 : a.b(c)` is `a?.b(c)`, and `(t = x) == null ? void 0 : t.b` is
  // `(t = x)?.b`: the written-out form of an optional chain, taken back.
  Node* optional_chain(Node* c) {
    const Node* operand = nullptr;
    Node* chain;
    Node* other;
    if (is_loose_nullish_test(c->a, Op::Eq, operand)) {
      chain = c->c;
      other = c->b;
    } else if (is_loose_nullish_test(c->a, Op::NotEq, operand)) {
      chain = c->b;
      other = c->c;
    } else {
      return nullptr;
    }
    auto undefined = literal_of(other);
    if (!undefined || undefined->type != Literal::Undefined) return nullptr;
    const Node* name = operand;
    if (operand->kind == Kind::Assign && operand->op_as<Op>() == Op::AssignEq) name = operand->a;
    if (name->kind != Kind::Identifier && name->kind != Kind::This) return nullptr;
    // Down the chain's objects and callees to the one that is the tested value.
    Node* top = chain;
    Node* link = chain->kind == Kind::Chain ? chain->a : chain;
    while (link && (link->kind == Kind::Member || link->kind == Kind::Call)) {
      Node* object = link->a;
      if (object && object->kind == name->kind && (name->kind == Kind::This || object->text == name->text)) {
        if (object->kind == Kind::Identifier) removed_mention(object->text);
        link->a = const_cast<Node*>(operand);
        drop_unread_assignment(link->a);
        link->flags |= F_OPTIONAL;
        if (top->kind == Kind::Chain) return top;
        Node* wrapped = make_node(A, Kind::Chain, c->start, c->end);
        wrapped->a = top;
        return wrapped;
      }
      link = object;
    }
    return nullptr;
  }

  // `a || (a = b)` is `a ||= b` (and so for && and ??).
  static bool logical_assignment(Node*& e) {
    if (e->kind != Kind::Binary) return false;
    const Op op = e->op_as<Op>();
    if ((op != Op::Or && op != Op::And && op != Op::NullishCoalesce) || !e->b || e->b->kind != Kind::Assign ||
        e->b->op_as<Op>() != Op::AssignEq || !same_reference(e->a, e->b->a))
      return false;
    Node* assign = e->b;
    assign->set_op(op == Op::Or ? Op::OrAssign : op == Op::And ? Op::AndAssign : Op::NullishAssign);
    assign->start = e->start;
    e = assign;
    return true;
  }

  static bool is_typeof(const Node* e) { return e->kind == Kind::Unary && e->op_as<Op>() == Op::Typeof; }

  // The same name, or the same named property of the same name or `this`: what `x || (x = v)`
  // reads and writes, and `x ||= v` reads and writes once.
  static bool same_reference(const Node* x, const Node* y) {
    x = unparen(x);
    y = unparen(y);
    if (!x || !y || x->kind != y->kind) return false;
    if (x->kind == Kind::Identifier) return x->text == y->text;
    if (x->kind != Kind::Member || x->has(F_OPTIONAL) || y->has(F_OPTIONAL) || x->has(F_COMPUTED) ||
        y->has(F_COMPUTED) || !x->b || !y->b || x->b->kind != Kind::Identifier || y->b->kind != Kind::Identifier ||
        x->b->text != y->b->text)
      return false;
    const Node* ox = unparen(x->a);
    const Node* oy = unparen(y->a);
    if (!ox || !oy || ox->kind != oy->kind) return false;
    return ox->kind == Kind::This || (ox->kind == Kind::Identifier && ox->text == oy->text);
  }

  // The name in `x === null` or `void 0 === x` (with `op`), and which of the two it is compared with.
  static const Node* compared_name(const Node* t, Op op, Literal::Type& with) {
    t = unparen(t);
    if (t->kind != Kind::Binary || t->op_as<Op>() != op) return nullptr;
    for (auto [lit, side] : {std::pair<const Node*, const Node*>{t->b, t->a}, std::pair<const Node*, const Node*>{t->a, t->b}}) {
      auto l = literal_of(lit);
      const Node* other = unparen(side);
      if (l && (l->type == Literal::Null || l->type == Literal::Undefined) && other->kind == Kind::Identifier) {
        with = l->type;
        return other;
      }
    }
    return nullptr;
  }
  // `x === null || x === void 0` is `x == null`, and `x !== null && x !== void 0` is `x != null`.
  Node* nullish_pair(Node* l, Node* r, Op logical) {
    const Op cmp = logical == Op::Or ? Op::StrictEq : Op::StrictNotEq;
    Literal::Type lt{}, rt{};
    const Node* x = compared_name(l, cmp, lt);
    const Node* y = x ? compared_name(r, cmp, rt) : nullptr;
    if (!y || lt == rt || x->text != y->text) return nullptr;
    Node* b = make_node(A, Kind::Binary, l->start, r->end);
    b->set_op(logical == Op::Or ? Op::Eq : Op::NotEq);
    b->a = const_cast<Node*>(x);
    b->b = make_node(A, Kind::Null, r->start, r->end);
    return b;
  }

  // A bitwise operation with a number operand: its value is a number (a BigInt operand throws).
  static bool numeric_bitwise(const Node* n) {
    n = unparen(n);
    if (n->kind != Kind::Binary) return false;
    auto number = [](const Node* x) {
      auto l = literal_of(x);
      return l && l->type == Literal::Number;
    };
    switch (n->op_as<Op>()) {
      case Op::UShr: return true;
      case Op::BitAnd: case Op::BitOr: case Op::BitXor: case Op::Shl: case Op::Shr: return number(n->a) || number(n->b);
      default: return false;
    }
  }
  Node* not_node(Node* e) {
    Node* n = make_node(A, Kind::Unary, e->start, e->end);
    n->set_op(Op::Not);
    n->a = e;
    return n;
  }

  // Folds `e` once its children are done.
  void fold(Node*& e) {
    switch (e->kind) {
      case Kind::Paren: {
        // The printer puts back the parentheses precedence needs; a string in parentheses stays
        // (as a statement it is no directive).
        Node* inner = e->a;
        if (inner && inner->kind != Kind::String) e = inner;
        return;
      }
      case Kind::Bool: {
        const bool value = e->op != 0;
        remake(e, Kind::Unary)->set_op(Op::Not);
        e->a = make_node(A, Kind::Number, e->start, e->end);
        e->a->text = value ? "0" : "1";
        return;
      }
      case Kind::Call: case Kind::New:
        // Inside a function a call's value is used where it stands: the annotation that it may be
        // dropped serves only the module's top level.
        if (depth_ > 0) e->flags &= ~F_PURE;
        return;
      case Kind::Number: {
        auto v = parse_number(e->text);
        if (!v || std::isinf(*v) || std::isnan(*v)) return;
        std::string text = shortest_number(*v);
        if (text.size() < e->text.size()) e->text = A.copy(text);
        return;
      }
      case Kind::Member:
        // a["b"] is a.b.
        if (e->has(F_COMPUTED) && e->b && e->b->kind == Kind::String) {
          std::string v = string_value(e->b);
          if (is_ascii_identifier_name(v)) {
            e->b = make_identifier(A, v, e->b->start, e->b->end);
            e->flags &= ~F_COMPUTED;
          }
        }
        return;
      case Kind::Unary: {
        if (e->op_as<Op>() == Op::BitNot) {
          // `~161` is `-162` where that prints no longer.
          auto v = literal_of(e->a);
          if (!v || v->type != Literal::Number) return;
          const double r = ~to_int32(v->number);
          if (shortest_number(std::fabs(r)).size() + (r < 0) > shortest_number(std::fabs(v->number)).size() + (v->number < 0) + 1)
            return;
          if (Node* n = literal_node(Literal{Literal::Number, r, {}, false}, e)) e = n;
          return;
        }
        if (e->op_as<Op>() != Op::Not) return;
        e->a = in_boolean_context(e->a);
        auto v = literal_of(e->a);
        if (!v) {
          // `!(a === b)` is `a !== b`.
          const Node* a = unparen(e->a);
          if (a->kind == Kind::Binary && negates_cheaply(a) ) e = negate(e->a);
          return;
        }
        if (e->a->kind == Kind::Number && (e->a->text == "0" || e->a->text == "1")) return;  // already !0 / !1
        Literal r{Literal::Bool, 0, {}, !truthy(*v)};
        if (Node* n = literal_node(r, e)) e = n;
        return;
      }
      case Kind::Conditional: {
        // A literal test keeps the branch that runs.
        auto t = literal_of(e->a);
        if (!t) {
          e = optimise_conditional(e);
          if (e != not_a_chain_)
            if (Node* chain = optional_chain(e)) {
              e = chain;
              return;
            }
          // `a ? x = 1 : x = 2` is `x = a ? 1 : 2`.
          Node* y = e->b;
          Node* n = e->c;
          if (y->kind == Kind::Assign && n->kind == Kind::Assign && y->op == n->op && y->op_as<Op>() == Op::AssignEq &&
              y->a->kind == Kind::Identifier && n->a->kind == Kind::Identifier && y->a->text == n->a->text) {
            e->b = y->b;
            e->c = n->b;
            y->b = e;
            e = y;
            return;
          }
          // `x != null ? x : y` is `x ?? y`.
          {
            const Node* tested = nullptr;
            Node* value = nullptr;
            Node* other = nullptr;
            if (is_loose_nullish_test(e->a, Op::NotEq, tested)) value = e->b, other = e->c;
            else if (is_loose_nullish_test(e->a, Op::Eq, tested)) value = e->c, other = e->b;
            tested = tested ? unparen(tested) : nullptr;
            if (value && tested->kind == Kind::Identifier && unparen(value)->kind == Kind::Identifier &&
                unparen(value)->text == tested->text) {
              Node* b = make_node(A, Kind::Binary, e->start, e->end);
              b->set_op(Op::NullishCoalesce);
              b->a = value;
              b->b = other;
              e = b;
              return;
            }
          }
          // `a ? false : b` is `!a && b`.
          auto l = literal_of(e->b);
          if (l && l->type == Literal::Bool && !l->boolean) {
            Node* b = make_node(A, Kind::Binary, e->start, e->end);
            b->set_op(Op::And);
            b->a = negate(e->a);
            b->b = e->c;
            e = b;
          }
          return;
        }
        Node* taken = truthy(*t) ? e->b : e->c;
        if (taken) e = taken;
        return;
      }
      case Kind::Assign: {
        drop_unread_assignment(e);
        if (e->kind != Kind::Assign) return;
        // `x = x + y` is `x += y` (the name is read and written once either way).
        if (e->op_as<Op>() != Op::AssignEq || !e->a || e->a->kind != Kind::Identifier || !e->b ||
            e->b->kind != Kind::Binary || !e->b->a || e->b->a->kind != Kind::Identifier || e->b->a->text != e->a->text)
          return;
        Op compound = Op::None;
        switch (e->b->op_as<Op>()) {
          case Op::Add: compound = Op::AddAssign; break;
          case Op::Sub: compound = Op::SubAssign; break;
          case Op::Mul: compound = Op::MulAssign; break;
          case Op::Div: compound = Op::DivAssign; break;
          case Op::Mod: compound = Op::ModAssign; break;
          case Op::Shl: compound = Op::ShlAssign; break;
          case Op::Shr: compound = Op::ShrAssign; break;
          case Op::UShr: compound = Op::UShrAssign; break;
          case Op::BitOr: compound = Op::BitOrAssign; break;
          case Op::BitXor: compound = Op::BitXorAssign; break;
          case Op::BitAnd: compound = Op::BitAndAssign; break;
          case Op::Exp: compound = Op::ExpAssign; break;
          default: return;
        }
        e->set_op(compound);
        e->b = e->b->b;
        return;
      }
      case Kind::Binary: {
        Op op = e->op_as<Op>();
        // typeof gives a string: against a string, == is ===. And "undefined" is the only result
        // past "u": typeof x === "undefined" is typeof x > "u".
        if (op == Op::StrictEq || op == Op::StrictNotEq || op == Op::Eq || op == Op::NotEq) {
          const Node* l = unparen(e->a);
          const Node* r = unparen(e->b);
          bool typeof_string = (is_typeof(l) && r->kind == Kind::String) || (is_typeof(r) && l->kind == Kind::String);
          if (typeof_string || (is_typeof(l) && is_typeof(r)) || (l->kind == Kind::String && r->kind == Kind::String)) {
            const bool eq = op == Op::StrictEq || op == Op::Eq;
            const Node* s = r->kind == Kind::String ? r : l;
            if (typeof_string && string_value(s) == "undefined") {
              const bool typeof_left = is_typeof(l);
              e->a = const_cast<Node*>(typeof_left ? l : r);
              e->b = make_string(A, "u", s->start, s->end);
              e->set_op(eq ? Op::Gt : Op::Lt);
              return;
            }
            e->set_op(eq ? Op::Eq : Op::NotEq);
            op = e->op_as<Op>();
          }
          // `0 !== (x & 4)` is `!!(x & 4)`, and `0 === (x & 4)` is `!(x & 4)`.
          auto zero = [](const Node* n) {
            auto v = literal_of(n);
            return v && v->type == Literal::Number && v->number == 0;
          };
          Node* bits = zero(e->a) && numeric_bitwise(e->b) ? e->b : zero(e->b) && numeric_bitwise(e->a) ? e->a : nullptr;
          if (bits) {
            const bool eq = op == Op::StrictEq || op == Op::Eq;
            e = eq ? not_node(bits) : not_node(not_node(bits));
            return;
          }
        }
        if (op == Op::Or || op == Op::And) {
          if (Node* n = nullish_pair(e->a, e->b, op)) {
            e = n;
            return;
          }
          Node* left = e->a;
          if (left->kind == Kind::Binary && left->op == e->op)
            if (Node* n = nullish_pair(left->b, e->b, op)) {
              left->b = n;
              left->end = e->end;
              e = left;
              return;
            }
        }
        if (logical_assignment(e)) return;
        auto l = literal_of(e->a);
        // `true && x` is x, `false && x` false; `||` the other way round.
        if (l && (op == Op::And || op == Op::Or) && (l->type == Literal::Bool || l->type == Literal::Null ||
                                                     l->type == Literal::Undefined)) {
          bool t = truthy(*l);
          if ((op == Op::And) == t) {
            if (e->b) e = e->b;
          } else {
            e = e->a;
          }
          return;
        }
        auto r = l ? literal_of(e->b) : std::nullopt;
        if (!l || !r) return;
        if (op == Op::Eq) op = Op::StrictEq;  // only when both are literals of one type
        if (op == Op::NotEq) op = Op::StrictNotEq;
        if ((e->op_as<Op>() == Op::Eq || e->op_as<Op>() == Op::NotEq) && l->type != r->type) return;
        auto v = fold_binary(op, *l, *r);
        if (!v) return;
        if (op == Op::BitAnd || op == Op::BitOr || op == Op::BitXor || op == Op::Shl || op == Op::Shr || op == Op::UShr) {
          // `1 << 30` stays: its value prints longer.
          auto printed = [](double n) { return shortest_number(std::fabs(n)).size() + (n < 0 ? 1 : 0); };
          if (printed(v->number) > printed(l->number) + printed(r->number) + op_text(op).size()) return;
        }
        if (Node* n = literal_node(*v, e)) e = n;
        return;
      }
      default: return;
    }
  }
};

}  // namespace

namespace {

// Constants of a module's top level given a primitive value: `let x = "…"`.
// Where the declaration can go, the value takes the place of every read:
// - a `var` read once, by a later top-level statement outside every function
//   and class body (a hoisted function might run before the declaration and
//   read undefined);
// - a `let` or `const` never written and read once, or read more often when
//   its value (a number, a boolean, null) prints no longer than its name;
//   reads at the top level must come after it. A read inside a function that
//   runs before the declaration would have thrown: nothing else changes.
// Only primitive values (a copy is the same value). The name may appear
// nowhere else (no second binding, no shadowing, no export): a module where it
// does is left as it is, and so is every module that calls eval or still holds
// JSX or types. In the same walk, reads of undefined become `void 0` in every
// program where no binding takes the name (nor eval or with could).
class TopLevelConstants {
 public:
  explicit TopLevelConstants(Arena& arena) : arena_(arena) {}

  void run(Node* program) {
    const bool module = program->has(F_MODULE);
    // Reads of undefined become `void 0` unless a binding of the program takes the name.
    names_.emplace("undefined", Use{});
    for (std::uint32_t i = 0; module && i < program->list.size; ++i) {
      Node* s = program->list[i];
      if (s->kind != Kind::VarDecl) continue;
      auto kind = s->op_as<VarKind>();
      if (kind != VarKind::Var && kind != VarKind::Let && kind != VarKind::Const) continue;
      for (Node* d : s->list)
        if (d->a && d->a->kind == Kind::Identifier && !d->a->d && d->b && primitive(d->b))
          names_.emplace(d->a->text, Use{});
    }
    for (const auto& [name, use] : names_) lengths_ |= length_bit(name.size());
    for (std::uint32_t i = 0; i < program->list.size && !give_up_; ++i) {
      statement_ = i;
      Node* s = program->list[i];
      if (s->kind != Kind::VarDecl) {
        declarator_ = 0;
        visit(program->list.data[i], program, 0, false);
        continue;
      }
      // The declarators of one statement run in order: a later one may take an earlier one's value.
      for (std::uint32_t k = 0; k < s->list.size && !give_up_; ++k) {
        declarator_ = k;
        visit(s->list.data[k], s, 0, false);
      }
    }
    if (give_up_) return;
    void_for_undefined(program);
    if (!module) return;
    for (std::uint32_t i = program->list.size; i-- > 0;) {
      Node* s = program->list[i];
      if (s->kind != Kind::VarDecl) continue;
      const bool lexical = s->op_as<VarKind>() != VarKind::Var;
      for (std::uint32_t k = s->list.size; k-- > 0;) {
        Node* d = s->list[k];
        if (!d->a || d->a->kind != Kind::Identifier) continue;
        auto it = names_.find(d->a->text);
        if (it == names_.end()) continue;
        const Use& u = it->second;
        if (u.declarations != 1 || u.declarator != d || !u.all_reads || u.reads.empty()) continue;
        const bool copies = u.reads.size() > 1;
        if (copies && !(lexical && short_value(d->b, d->a->text.size()))) continue;
        bool ok = true;
        for (const Read& r : u.reads) {
          bool after = r.statement > i || (r.statement == i && r.declarator > k);
          ok = ok && (r.depth == 0 ? after : lexical);
        }
        if (!ok) continue;
        for (const Read& r : u.reads) {
          if (r.shorthand) r.shorthand->flags &= ~F_SHORTHAND;
          if (!copies) {
            *r.slot = d->b;
            continue;
          }
          Node* copy = arena_.make<Node>(*d->b);
          if (copy->a) copy->a = arena_.make<Node>(*copy->a);  // the operand of !0
          copy->start = (*r.slot)->start;
          copy->end = (*r.slot)->end;
          *r.slot = copy;
        }
        s->list.erase(k);
      }
      if (s->list.empty()) program->list.erase(i);
    }
  }

 private:
  struct Read {
    Node** slot;
    std::uint32_t statement;   // the top-level statement it is in
    std::uint32_t declarator;  // and the declarator of it, when that is a declaration
    int depth;                 // function and class bodies around it
    Node* shorthand;           // the shorthand property it is the value of
  };
  struct Use {
    std::uint32_t declarations = 0;  // declarators of the name (the candidate's own included)
    const Node* declarator = nullptr;
    bool all_reads = true;           // every other place the name appears reads it
    std::vector<Read> reads;
  };

  void void_for_undefined(Node* program) {
    const Use& u = names_.find("undefined")->second;
    if (u.reads.empty() || u.declarations) return;
    std::unordered_set<std::string_view> only = {"undefined"};
    if (!analyze(program, {.resolved = false, .names = false, .only = &only}).symbols.empty()) return;
    for (const Read& r : u.reads) {
      Node* zero = arena_.make<Node>();
      zero->kind = Kind::Number;
      zero->text = "0";
      Node* v = arena_.make<Node>();
      v->kind = Kind::Unary;
      v->set_op(Op::Void);
      v->a = zero;
      v->start = zero->start = (*r.slot)->start;
      v->end = zero->end = (*r.slot)->end;
      *r.slot = v;
    }
  }

  static bool primitive(const Node* n) {
    switch (n->kind) {
      case Kind::String: case Kind::Number: case Kind::Bool: case Kind::Null: case Kind::BigInt: return true;
      case Kind::Template: return n->list.size == 1;
      case Kind::Unary: return boolean(n);
      default: return false;
    }
  }
  // `!0` and `!1`, as the compressor writes true and false.
  static bool boolean(const Node* n) {
    return n->kind == Kind::Unary && n->op_as<Op>() == Op::Not && n->a && n->a->kind == Kind::Number;
  }
  // A value worth copying to each read: it prints no longer than the name.
  static bool short_value(const Node* n, std::size_t name_size) {
    switch (n->kind) {
      case Kind::Number: return n->text.size() <= name_size && n->text.find_first_of("_") == std::string_view::npos;
      case Kind::Bool: return name_size >= 2;
      case Kind::Null: return name_size >= 4;
      case Kind::Unary: return boolean(n) && name_size >= 2;
      default: return false;
    }
  }

  static bool is_kind_range(Kind k, Kind first, Kind last) {
    return static_cast<int>(k) >= static_cast<int>(first) && static_cast<int>(k) <= static_cast<int>(last);
  }

  // `slot` holds a child of `parent`; `depth` counts the function and class bodies around it.
  // Left-linked spines (a.b.c, a + b + c, f()()) are followed in a loop: flat code nests them as
  // deep as it is long.
  void visit(Node*& first, Node* parent, int depth, bool target) {
    Node** at = &first;
    while (at && !give_up_) {
      Node** next = nullptr;
      visit_one(*at, parent, depth, target, next);
      if (!next) return;
      parent = *at;
      at = next;
      target = false;
    }
  }

  void visit_one(Node*& slot, Node* parent, int depth, bool target, Node**& left) {
    Node* n = slot;
    if (!n || give_up_) return;
    if (n->kind == Kind::With || is_kind_range(n->kind, Kind::JSXElement, Kind::JSXNamespaced) ||
        is_kind_range(n->kind, Kind::TSAs, Kind::TSNamespaceExport)) {
      give_up_ = true;
      return;
    }
    if (n->kind == Kind::Identifier) {
      note_identifier(slot, parent, depth, target);
      return;
    }
    // Names of properties, members and keys are not the binding's.
    auto is_key = [&](Node*& child) {
      switch (n->kind) {
        case Kind::Member: return &child == &n->b && !n->has(F_COMPUTED);
        case Kind::Property: case Kind::Method: case Kind::PropertyDef:
          // (a shorthand the compressor made keeps its key apart from its value)
          return &child == &n->a && !n->has(F_COMPUTED) && (!n->has(F_SHORTHAND) || n->a != n->b);
        case Kind::ImportSpecifier: return &child == &n->a;
        default: return false;
      }
    };
    const bool body = n->kind == Kind::Function || n->kind == Kind::Arrow || n->kind == Kind::Class;
    const bool pattern = n->kind == Kind::ArrayPattern || n->kind == Kind::ObjectPattern ||
                         n->kind == Kind::AssignPattern || n->kind == Kind::Rest;
    auto child_of = [&](Node*& child) {
      if (!child || is_key(child)) return;
      bool writes = pattern || target;
      if ((n->kind == Kind::Assign || n->kind == Kind::ForIn || n->kind == Kind::ForOf) && &child == &n->a) writes = true;
      visit(child, n, depth + (body ? 1 : 0), writes);
    };
    if (is_left_link(n->kind)) {
      // The spine goes on in the caller's loop; a spine's left side is never written.
      if (n->a) left = &n->a;
      each_child_after_left(n, child_of);
      return;
    }
    each_child(n, child_of);
  }

  void note_identifier(Node*& slot, Node* parent, int depth, bool target) {
    Node* n = slot;
    if (n->text == "eval") give_up_ = true;
    if (!(lengths_ & length_bit(n->text.size()))) return;  // most names are no candidate's
    auto it = names_.find(n->text);
    if (it == names_.end()) return;
    Use& u = it->second;
    if (parent->kind == Kind::VarDeclarator && &slot == &parent->a) {
      ++u.declarations;
      u.declarator = parent;
      return;
    }
    // A parameter, a function's or class's own name and a caught error bind the name too: it is
    // shadowed there.
    const bool param = (parent->kind == Kind::Function || parent->kind == Kind::Arrow) && parent->list.size &&
                       &slot >= parent->list.data && &slot < parent->list.data + parent->list.size;
    if (param || ((parent->kind == Kind::Function || parent->kind == Kind::Class || parent->kind == Kind::CatchClause) &&
                  &slot == &parent->a)) {
      ++u.declarations;
      return;
    }
    bool read = !target;
    switch (parent->kind) {
      case Kind::Update: case Kind::ExportSpecifier: case Kind::ExportDefault: case Kind::Labeled:
      case Kind::Break: case Kind::Continue: read = false; break;
      case Kind::Call: case Kind::New: case Kind::TaggedTemplate: if (&slot == &parent->a) read = false; break;
      case Kind::Unary: if (parent->op_as<Op>() == Op::Delete) read = false; break;
      case Kind::Property:
        // A shorthand the compressor made from `{a: a}` reads `a` (and is written out again when the
        // value takes its place); one written so stays.
        if (parent->has(F_SHORTHAND) && (parent->a == parent->b || n->text == "undefined")) read = false;
        break;
      default: break;
    }
    if (!read) {
      u.all_reads = false;
      return;
    }
    u.reads.push_back({&slot, statement_, declarator_, depth,
                       parent->kind == Kind::Property && parent->has(F_SHORTHAND) ? parent : nullptr});
  }

  static std::uint64_t length_bit(std::size_t size) { return std::uint64_t(1) << std::min<std::size_t>(size, 63); }

  Arena& arena_;
  std::unordered_map<std::string_view, Use> names_;
  std::uint64_t lengths_ = 0;  // the lengths of the names, one bit each
  std::uint32_t statement_ = 0;
  std::uint32_t declarator_ = 0;
  bool give_up_ = false;
};

}  // namespace

void compress(Arena& arena, Node* program) {
  Compressor c(arena);
  c.survey_program(program);
  c.statements(program->list);
  TopLevelConstants(arena).run(program);
}

}  // namespace vornel::js
