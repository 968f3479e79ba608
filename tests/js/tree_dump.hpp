/*
 * Turns a syntax tree into one string by a recursive walk, so that two parses can be compared with
 * plain string equality. With skip_parens set, the text holds structure only: parentheses vanish,
 * and names, literal values and plain property keys are left out. With it clear, parentheses stay
 * and node text is written too, with numbers reduced to their value. The string-returning dump is
 * the entry point, and the other functions append to one shared output string.
 */
#pragma once
// A span-free text form of a tree, for comparing two parses.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "js/ast.hpp"

namespace vornel::js::treedump {

inline double number_value(std::string_view raw) {
  std::string t;
  for (char c : raw)
    if (c != '_') t += c;
  // Setting bit 0x20 folds an ASCII capital to lower case, so 0O17 and 0o17 both take this branch
  // and give 15.
  if (t.size() > 1 && t[0] == '0' && (t[1] | 0x20) == 'o') return static_cast<double>(std::stoull(t.substr(2), nullptr, 8));
  if (t.size() > 1 && t[0] == '0' && (t[1] | 0x20) == 'b') return static_cast<double>(std::stoull(t.substr(2), nullptr, 2));
  if (t.size() > 1 && t[0] == '0' && (t[1] | 0x20) == 'x') return std::strtod(t.c_str(), nullptr);
  // A leading zero with only octal digits is legacy octal: 017 gives 15, while 08, 0.5 and 0e1
  // fall through to decimal.
  if (t.size() > 1 && t[0] == '0' && t.find_first_of(".eE89") == std::string::npos)
    return static_cast<double>(std::stoull(t, nullptr, 8));
  return std::strtod(t.c_str(), nullptr);
}

// The property name a literal key stands for ("1e2000" and 1e2000 both name "Infinity" only in the
// second case; strings name themselves).
inline std::string key_name(const Node* k) {
  if (k->kind == Kind::String) return string_value(k);
  if (k->kind == Kind::Number) {
    double v = number_value(k->text);
    if (v == static_cast<double>(static_cast<long long>(v)) && v < 1e21 && v > -1e21)
      return std::to_string(static_cast<long long>(v));
    if (v > 1.7976931348623157e308) return "Infinity";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
  }
  return std::string(k->text);
}

inline void dump(const Node* n, std::string& out, bool skip_parens);

inline void flatten_sequence(const Node* n, std::string& out, bool skip_parens) {
  for (const Node* c : n->list) {
    const Node* x = c;
    while (skip_parens && x->kind == Kind::Paren) x = x->a;
    // Only the first child is merged, so (a, b), c gives the same text as a, b, c, whereas a, (b,
    // c) keeps its nested sequence.
    if (skip_parens && x->kind == Kind::Sequence && c == n->list[0]) {
      flatten_sequence(x, out, skip_parens);
    } else {
      dump(x, out, skip_parens);
      out += ',';
    }
  }
}

inline void dump(const Node* n, std::string& out, bool skip_parens) {
  if (!n) {
    // The placeholder keeps child positions apart: a node with only b set differs from one with
    // only a set.
    out += '_';
    return;
  }
  while (skip_parens && n->kind == Kind::Paren) n = n->a;
  if (skip_parens && n->kind == Kind::Sequence) {
    out += "Sequence[";
    flatten_sequence(n, out, skip_parens);
    out += "]";
    return;
  }
  if (skip_parens && (n->kind == Kind::Property || n->kind == Kind::Method || n->kind == Kind::PropertyDef) &&
      !(n->flags & F_COMPUTED) && n->a && n->a->kind != Kind::PrivateName) {
    out += kind_name(n->kind);
    out += ':' + std::to_string(n->op) + '/' + std::to_string(n->flags) + "{key}(";
    dump(n->b, out, skip_parens);
    out += ' ';
    dump(n->c, out, skip_parens);
    out += ")";
    return;
  }
  out += kind_name(n->kind);
  if (n->op) out += ':' + std::to_string(n->op);
  // Trees that differ only in these two flags must compare equal in structure mode.
  std::uint32_t flags = skip_parens ? (n->flags & ~(F_NO_ARGS | F_PURE)) : n->flags;
  if (flags) out += '/' + std::to_string(flags);
  if (skip_parens) {
    // structure only: the explicit twins of the corpus rename bindings and literals
  } else if (n->kind == Kind::String) {
    out += '"';
    out += string_value(n);
    out += '"';
  } else if (n->kind == Kind::Number) {
    out += '=';
    // Printing the value makes 0xFF, 255 and 2_55 all read 255.000000.
    out += std::to_string(number_value(n->text));
  } else if (!n->text.empty()) {
    out += '"';
    out.append(n->text);
    out += '"';
  }
  if (!n->a && !n->b && !n->c && !n->d && n->list.empty()) return;
  out += '(';
  dump(n->a, out, skip_parens);
  out += ' ';
  dump(n->b, out, skip_parens);
  out += ' ';
  dump(n->c, out, skip_parens);
  out += ' ';
  dump(n->d, out, skip_parens);
  out += " [";
  for (const Node* c : n->list) {
    dump(c, out, skip_parens);
    out += ',';
  }
  out += "])";
}

inline std::string dump(const Node* n, bool skip_parens = true) {
  std::string s;
  dump(n, s, skip_parens);
  return s;
}

}  // namespace vornel::js::treedump
