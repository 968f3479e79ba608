#pragma once
// Plain-text helpers of the script text passes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "js/lexer.hpp"
#include "platform/text.hpp"

namespace vornel::transform {

using text::replace_all;
using text::trim_ascii;

struct BraceSpan {
  std::size_t open;
  std::size_t close;
};

// From `start`, skips spaces, tabs, line feeds, form feeds and carriage
// returns; when a "{" (not the last character) follows, finds the "}" that
// balances it, skipping single- and double-quoted strings (a backslash
// escapes the next character). Nothing when no such block is there.
std::optional<BraceSpan> find_balanced_object(std::string_view text, std::size_t start);

// A character that may continue a JavaScript identifier (any non-ASCII byte
// counts, so names in other scripts are never split).
bool is_ident_char(char c);

// The tokens of a module text, so that a pass rewrites code only: string
// literals, template text, regular expressions and comments are single tokens
// (or no token at all), so a marker found inside one never starts a token.
// Regular expressions are told from division by the token before them.
class CodeTokens {
 public:
  struct Item {
    js::Tok kind;
    std::uint32_t start;
    std::uint32_t end;
  };
  explicit CodeTokens(std::string_view text);

  const std::vector<Item>& items() const { return items_; }
  // The index of the token that starts at `pos` / ends at `end`.
  std::optional<std::size_t> starting_at(std::size_t pos) const;
  std::optional<std::size_t> ending_at(std::size_t end) const;
  // The kind of token `i`, Eof outside the list.
  js::Tok kind(std::ptrdiff_t i) const;
  // The index of the "}" that closes the "{" at index `open`.
  std::optional<std::size_t> matching_brace(std::size_t open) const;
  // Occurrences of `needle` that span whole code tokens, left to right.
  std::vector<std::size_t> find(std::string_view text, std::string_view needle) const;

 private:
  std::vector<Item> items_;
};

// One replacement of `length` bytes at `offset` by `text`.
struct CodeEdit {
  std::size_t offset;
  std::size_t length;
  std::string text;
};

// `text` with the edits applied (sorted by offset, not overlapping).
std::string apply_edits(std::string_view text, const std::vector<CodeEdit>& edits);

// A token that may stand before an expression's operand but after which a
// "/" is a division: the end of an operand.
bool ends_operand(js::Tok kind);
// A token after which the operand before it is written to ("=", "+=", "++").
bool is_assignment_operator(js::Tok kind);

}  // namespace vornel::transform
