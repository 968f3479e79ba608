#pragma once
// The parsed form of a stylesheet: rules, at-rules and declarations. Everything
// points into text the stylesheet owns (the source, or text made by a pass and
// kept in the stylesheet's arena), so a Stylesheet is self-contained and movable.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "css/token.hpp"
#include "platform/arena.hpp"
#include "platform/error.hpp"

namespace vornel::css {

struct TokenSpan {
  const Token* data = nullptr;
  std::uint32_t size = 0;

  const Token* begin() const { return data; }
  const Token* end() const { return data + size; }
  bool empty() const { return size == 0; }
  const Token& operator[](std::size_t i) const { return data[i]; }
};

enum class NodeKind : std::uint8_t { Declaration, Rule, AtRule };

struct Node;

struct Block {
  Node* items = nullptr;
  std::uint32_t size = 0;

  Node* begin() const { return items; }
  Node* end() const;
  bool empty() const { return size == 0; }
};

// One item of a stylesheet or of a block.
//  - Declaration: `name` is the property as written, `prelude` its value tokens
//    (white space trimmed, "!important" removed), `raw` the value text exactly as
//    written for custom properties.
//  - Rule: `prelude` holds the selector list tokens, `block` the contents.
//  - AtRule: `name` is the at-keyword without "@", `prelude` the tokens before
//    the block or ";", `block` the contents when `has_block`.
struct Node {
  NodeKind kind = NodeKind::Declaration;
  bool important = false;
  bool custom = false;
  bool has_block = false;
  std::uint32_t offset = 0;  // byte offset in the source (0 for made nodes)
  std::string_view name;
  std::string_view raw;
  TokenSpan prelude;
  Block block;
};

inline Node* Block::end() const { return items + size; }

struct ParseOptions {
  // Shown in error messages when not empty.
  std::string filename;
};

class Stylesheet {
 public:
  Stylesheet();
  Stylesheet(Stylesheet&&) noexcept;
  Stylesheet& operator=(Stylesheet&&) noexcept;
  ~Stylesheet();

  std::string_view source() const { return source_; }
  const Block& rules() const { return rules_; }
  Block& rules() { return rules_; }
  Arena& arena() { return *arena_; }

  // Tokens made from text during a pass, kept alive with the stylesheet.
  Result<TokenSpan> make_tokens(std::string_view text);
  Block make_block(const std::vector<Node>& nodes);

 private:
  friend Result<Stylesheet> parse_stylesheet(std::string_view, const ParseOptions&);
  std::unique_ptr<Arena> arena_;
  std::string_view source_;
  std::vector<Token> tokens_;
  Block rules_;
};

// Parses a stylesheet. Errors (with line and column): an unterminated comment or
// string, an unclosed "{", "(" or "[" at the end of the input, a "}" with no
// block to close, a rule without a block, an invalid selector, and an invalid
// prelude of @import, @charset, @namespace, @keyframes, @layer, @property,
// @container or @supports.
Result<Stylesheet> parse_stylesheet(std::string_view text, const ParseOptions& options = {});

// Lower-case ASCII copy, for comparing names.
std::string ascii_lower(std::string_view s);
// The at-rule name without a vendor prefix ("-webkit-keyframes" -> "keyframes"), lower-cased.
std::string unprefixed_lower(std::string_view name);

}  // namespace vornel::css
