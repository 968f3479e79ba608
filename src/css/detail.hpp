#pragma once
// Helpers shared by the printer and the passes of the CSS toolchain.
#include <string>
#include <vector>

#include "css/css.hpp"

namespace vornel::css::detail {

enum class TokenContext : std::uint8_t { Selector, Value, Prelude };

// Appends the tokens to `out`: comments dropped, white space collapsed to one
// blank (pretty) or kept only where the syntax needs it (minified). Minified
// values also get their numbers written shortest (0.50 -> .5).
void print_tokens(std::string& out, TokenSpan tokens, TokenContext ctx, bool minify);

// The items of a selector list, split at its top-level commas, each trimmed.
std::vector<TokenSpan> split_selector_list(TokenSpan s);

// Grouping at-rules whose blocks hold rules (and, nested in a style rule,
// declarations) rather than descriptors.
bool is_grouping_at_rule(std::string_view lower_name);

}  // namespace vornel::css::detail
