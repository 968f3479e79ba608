#pragma once
// Printing a tree back as JavaScript (or TypeScript when the tree still holds types).
//
// Pretty (the default): two-space indentation, one statement per line, double-quoted strings,
// numbers, template literals and regular expressions as written, comments leading statements and class
// members kept as written, /* @__PURE__ */ annotations kept at their calls.
// Minified: no insignificant white space; only legal comments (/*! ... */, @license, @preserve) and
// pure annotations are kept.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "js/ast.hpp"
#include "js/parser.hpp"

namespace vornel::js {

// Where a printed node came from: the byte offset of its first character in
// the output and the start of its span in the source. `name` is the
// identifier's name as printed (points into the tree), empty for other nodes.
struct PrintMapping {
  std::uint32_t generated = 0;
  std::uint32_t original = 0;
  std::string_view name;
};

struct PrintOptions {
  bool minify = false;
  bool comments = true;
  // When set, receives one entry per printed node that has a source span
  // (end past start), in output order.
  std::vector<PrintMapping>* mappings = nullptr;
  // With `mappings`, the text the tree was parsed from, when the mappings are to speak of it: a
  // place past its end is left out, and `name` is the source's identifier at the place where the
  // printed name differs from it (a renamed identifier), else empty.
  std::optional<std::string_view> source;
};

std::string print(const Node* program, std::span<const Comment> comments, PrintOptions options = {});
inline std::string print(const ParseResult& r, PrintOptions options = {}) {
  return print(r.program, r.comments, options);
}

}  // namespace vornel::js
