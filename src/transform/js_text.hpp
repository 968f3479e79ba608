#pragma once
// Plain-text helpers of the script text passes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vornel::transform {

// `text` without leading and trailing ASCII white space (space, tab, CR, LF, FF, VT).
std::string_view trim_ascii(std::string_view text);

// Every occurrence of `from` replaced by `to` (non-overlapping, left to right;
// inserted text is not searched again).
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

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

}  // namespace vornel::transform
