#pragma once
// Tokens of a stylesheet, as CSS Syntax Level 3 defines them. A token keeps the
// exact text it was read from, so that printing it again loses nothing (escapes,
// number spellings and letter case stay as written).
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace vornel::css {

enum class TokenKind : std::uint8_t {
  Ident,
  Function,    // text is "name(" including the parenthesis
  AtKeyword,   // text includes the "@"
  Hash,
  String,      // text includes the quotes
  BadString,
  Url,         // the whole unquoted url(...) token
  BadUrl,
  Delim,
  Number,
  Percentage,
  Dimension,
  Whitespace,
  Comment,
  Cdo,
  Cdc,
  Colon,
  Semicolon,
  Comma,
  LBracket,
  RBracket,
  LParen,
  RParen,
  LBrace,
  RBrace,
};

struct Token {
  TokenKind kind = TokenKind::Delim;
  // For Dimension: the length of the numeric part (the unit follows it).
  // For Hash: 1 when the hash would be a valid id ("id" type flag).
  std::uint32_t aux = 0;
  std::string_view text;

  bool is(TokenKind k) const { return kind == k; }
  bool is_delim(char c) const { return kind == TokenKind::Delim && text.size() == 1 && text[0] == c; }
  bool is_trivia() const { return kind == TokenKind::Whitespace || kind == TokenKind::Comment; }
  std::string_view unit() const { return kind == TokenKind::Dimension ? text.substr(aux) : std::string_view{}; }
  std::string_view number_part() const { return kind == TokenKind::Dimension ? text.substr(0, aux) : text; }
  // The ident's name without a trailing "(" for functions or the "@" of at-keywords.
  std::string_view name() const {
    if (kind == TokenKind::Function) return text.substr(0, text.size() - 1);
    if (kind == TokenKind::AtKeyword || kind == TokenKind::Hash) return text.substr(1);
    return text;
  }
};

// Where a tokenizer problem sits and what it is.
struct TokenizeError {
  std::size_t offset = 0;
  std::string message;
};

// Appends the tokens of `text` to `out`. Comments become Comment tokens. Fails
// on an unterminated comment or string at the end of the input; a string broken
// by a raw newline gives a BadString token, as in browsers.
Result<void> tokenize(std::string_view text, std::vector<Token>& out);

// True when printing `b` right after `a` without white space would read back
// as different tokens (for example two idents, or a number after an ident).
bool needs_separator(const Token& a, const Token& b);

// 1-based line and column (in characters) of a byte offset.
struct LineColumn {
  std::size_t line = 1;
  std::size_t column = 1;
};
LineColumn line_column(std::string_view text, std::size_t offset);

bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace vornel::css
