#pragma once
// Room `css`: the CSS toolchain (tokenizer, parser, minifier with browser
// targets, printer). Uses `platform`.
//
// The CSS toolchain: parse a stylesheet, run the minify step (clean-up, and the
// rewrites that browser targets ask for), print it pretty or minified.
//
//   auto sheet = css::parse_stylesheet(text);          // Result<Stylesheet>
//   css::minify_stylesheet(*sheet, {});                 // Status
//   auto out = css::print_stylesheet(*sheet, {.minify = true});
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "css/stylesheet.hpp"
#include "platform/error.hpp"

namespace vornel::css {

struct BrowserVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t patch = 0;
};

// The oldest version of each browser that the output must work in; an unset
// browser is not targeted.
struct BrowserTargets {
  std::optional<BrowserVersion> android, chrome, edge, firefox, ie, ios_saf, opera, safari, samsung;
};

// True when every targeted browser understands nested style rules.
bool supports_nesting(const BrowserTargets& targets);

struct MinifyOptions {
  // Without targets nothing is lowered or prefixed.
  std::optional<BrowserTargets> targets;
};

// The minify step: nesting lowered and vendor prefixes added when the targets
// need them; colours and zero lengths written in their shortest safe form; exact
// duplicate declarations folded; empty style rules and empty conditional
// at-rules dropped. Custom properties, at-rule preludes and the values read by
// later passes keep their text.
Status minify_stylesheet(Stylesheet& sheet, const MinifyOptions& options = {});

// Where a printed item came from: byte offsets into the printed text and into
// the stylesheet's source.
struct PrintedMapping {
  std::uint32_t generated = 0;
  std::uint32_t original = 0;
};

struct PrintOptions {
  bool minify = false;
  // When set and the targets lack nesting, nested rules are printed lowered.
  std::optional<BrowserTargets> targets;
  // When set, gets one entry per printed rule, at-rule and declaration, in
  // output order. The printed text is the same either way.
  std::vector<PrintedMapping>* mappings = nullptr;
};

// Pretty output: the selector list and "{" on one line, one declaration per
// line, "}" alone on its line, two spaces of indentation per level. Minified
// output: one line, no comments, only the white space the syntax needs.
Result<std::string> print_stylesheet(const Stylesheet& sheet, const PrintOptions& options = {});

// Nesting lowered to plain selectors (a copy made in `arena`); `rules` unchanged.
Block lower_nesting(const Block& rules, Arena& arena, const BrowserTargets& targets);
// Vendor-prefixed copies of declarations, inserted before the originals.
Block add_vendor_prefixes(const Block& rules, Arena& arena, const BrowserTargets& targets);

// The text a stylesheet is read as: each NUL byte stands for U+FFFD, as the
// browser's decoder gives it. `text` itself when it holds no NUL byte.
std::string_view without_nul_bytes(std::string_view text, std::string& room);

// Tokens of `text`, kept in `arena`.
Result<TokenSpan> make_tokens(Arena& arena, std::string_view text);
Block make_block(Arena& arena, const std::vector<Node>& nodes);

}  // namespace vornel::css
