#pragma once
// Printing a tree back as JavaScript (or TypeScript when the tree still holds types).
//
// Pretty (the default): two-space indentation, one statement per line, double-quoted strings,
// numbers, template literals and regular expressions as written, comments leading statements and class
// members kept as written, /* @__PURE__ */ annotations kept at their calls.
// Minified: no insignificant white space; only legal comments (/*! ... */, @license, @preserve) and
// pure annotations are kept.
#include <span>
#include <string>

#include "js/ast.hpp"
#include "js/parser.hpp"

namespace vornel::js {

struct PrintOptions {
  bool minify = false;
  bool comments = true;
};

std::string print(const Node* program, std::span<const Comment> comments, PrintOptions options = {});
inline std::string print(const ParseResult& r, PrintOptions options = {}) {
  return print(r.program, r.comments, options);
}

}  // namespace vornel::js
