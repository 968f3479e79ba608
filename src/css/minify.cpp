// The minify step: targets first (lowering, prefixes), then the clean-up.
#include <unordered_map>

#include "css/detail.hpp"
#include "platform/text.hpp"

namespace vornel::css {
namespace {

using K = TokenKind;

// Only lengths are listed, so a zero time or angle such as "0s" or "0deg" is not matched and keeps
// its unit; a bare 0 is not a valid time.
bool is_length_unit(std::string_view u) {
  static constexpr std::string_view units[] = {
      "px", "em", "rem", "ex", "ch", "vw", "vh", "vmin", "vmax", "cm", "mm", "q", "in", "pt", "pc", "lh",
      "rlh", "vi", "vb", "svw", "svh", "lvw", "lvh", "dvw", "dvh", "cqw", "cqh", "cqi", "cqb", "cqmin", "cqmax"};
  for (auto x : units)
    if (ascii_iequals(u, x)) return true;
  return false;
}

// Accepts one sign, then zeros and dots with at least one digit: "-0.00" passes, "." fails for
// want of a digit, and "0e3" fails at the "e" and so stays as written.
bool is_zero_number(std::string_view n) {
  if (!n.empty() && (n[0] == '+' || n[0] == '-')) n.remove_prefix(1);
  bool digit = false;
  for (char c : n) {
    if (c == '0') digit = true;
    else if (c != '.') return false;
  }
  return digit;
}

// Gate for turning identifiers into hex colours. In other properties a word like "white" may be an
// author's own name, such as an animation or a grid area, and must not change.
bool is_colour_property(std::string_view p) {
  static constexpr std::string_view props[] = {
      "color", "background", "background-color", "border", "border-color", "border-top", "border-right",
      "border-bottom", "border-left", "border-top-color", "border-right-color", "border-bottom-color",
      "border-left-color", "border-block", "border-inline", "border-block-color", "border-inline-color",
      "outline", "outline-color", "fill", "stroke", "box-shadow", "text-shadow", "caret-color",
      "column-rule", "column-rule-color", "text-decoration", "text-decoration-color", "stop-color",
      "flood-color", "lighting-color", "accent-color", "scrollbar-color", "-webkit-tap-highlight-color"};
  for (auto x : props)
    if (ascii_iequals(p, x)) return true;
  return false;
}

// Colour names shorter than their hex form, by the hex form.
std::string_view shorter_name(std::string_view hex) {
  // Keys are lower case and already in their shortest hex form, so "#ff0000" has to become "#f00"
  // before it can match. The views returned point at literals and outlive the call.
  static const std::unordered_map<std::string_view, std::string_view> names = {
      {"#f00", "red"},      {"#c0c0c0", "silver"}, {"#808080", "gray"},   {"#800000", "maroon"},
      {"#800080", "purple"}, {"#008000", "green"}, {"#808000", "olive"},  {"#000080", "navy"},
      {"#008080", "teal"},  {"#ffa500", "orange"}, {"#d2b48c", "tan"},    {"#f0ffff", "azure"},
      {"#f5f5dc", "beige"}, {"#ffe4c4", "bisque"}, {"#a52a2a", "brown"},  {"#ff7f50", "coral"},
      {"#ffd700", "gold"},  {"#4b0082", "indigo"}, {"#fffff0", "ivory"},  {"#f0e68c", "khaki"},
      {"#faf0e6", "linen"}, {"#da70d6", "orchid"}, {"#cd853f", "peru"},   {"#ffc0cb", "pink"},
      {"#dda0dd", "plum"},  {"#fa8072", "salmon"}, {"#a0522d", "sienna"}, {"#fffafa", "snow"},
      {"#ff6347", "tomato"}, {"#ee82ee", "violet"}, {"#f5deb3", "wheat"}};
  auto it = names.find(hex);
  return it == names.end() ? std::string_view{} : it->second;
}

// The opposite direction: names longer than their hex form. An empty view means there is nothing
// shorter.
std::string_view shorter_hex(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {"white", "#fff"}, {"black", "#000"}, {"yellow", "#ff0"}, {"fuchsia", "#f0f"}, {"magenta", "#f0f"}};
  for (auto [n, h] : table)
    if (ascii_iequals(name, n)) return h;
  return {};
}

class Minifier {
 public:
  explicit Minifier(Arena& arena) : arena_(arena) {}

  // Works in place and bottom-up: kept nodes move down over dropped ones, with `out` never ahead
  // of `i`. Children go first, so emptiness is judged on what is left of them. Once `values` is
  // false it stays false for everything nested below.
  void block(Block& b, bool values) {
    std::uint32_t out = 0;
    for (std::uint32_t i = 0; i < b.size; ++i) {
      Node& n = b.items[i];
      switch (n.kind) {
        case NodeKind::Declaration:
          // The value of a custom property is plain text that may be substituted anywhere or read
          // by scripts, so it is left alone.
          if (values && !n.custom) rewrite_value(n);
          break;
        case NodeKind::Rule:
          block(n.block, values);
          if (n.block.empty()) continue;
          break;
        case NodeKind::AtRule: {
          // Statements such as @import have no block, and that must not be taken for an empty one.
          if (!n.has_block) break;
          const std::string name = unprefixed_lower(n.name);
          // Descriptors follow grammars of their own, so their values are not rewritten; exact
          // repeats in these blocks are still folded.
          const bool descriptors = name == "property" || name == "font-face" || name == "counter-style" ||
                                   name == "font-palette-values" || name == "font-feature-values";
          block(n.block, values && !descriptors);
          // Only these groups vanish when empty. An empty @layer still fixes the layer order and
          // an empty @keyframes still defines its name, so both are kept.
          if (n.block.empty() && (name == "media" || name == "supports" || name == "container" ||
                                  name == "scope" || name == "document"))
            continue;
          break;
        }
      }
      b.items[out++] = n;
    }
    b.size = out;
    fold_duplicates(b);
  }

 private:
  // Exact repeats of a later declaration (same property, value and importance)
  // can go: the later one wins in every browser that reads either.
  void fold_duplicates(Block& b) {
    std::uint32_t decls = 0;
    for (const Node& n : b)
      if (n.kind == NodeKind::Declaration) ++decls;
    if (decls < 2) return;
    std::unordered_map<std::string, std::uint32_t> last;
    std::vector<bool> drop(b.size, false);
    bool any = false;
    std::string key;
    for (std::uint32_t i = 0; i < b.size; ++i) {
      const Node& n = b.items[i];
      if (n.kind != NodeKind::Declaration) continue;
      key = ascii_lower(n.name);
      // The control byte ends the name and also keeps important and normal declarations under
      // different keys.
      key += n.important ? "\x01" : "\x02";
      // Ordinary values are compared in minified form, so "0.50em" and ".5em" count as equal;
      // custom ones must match character for character.
      if (n.custom) key += n.raw;
      else detail::print_tokens(key, n.prelude, detail::TokenContext::Value, true);
      // The map holds the latest index of each key. With copies at 0, 2 and 5, item 0 is dropped
      // on reaching 2 and item 2 on reaching 5, which leaves 5.
      auto [it, inserted] = last.try_emplace(key, i);
      if (!inserted) {
        drop[it->second] = true;
        it->second = i;
        any = true;
      }
    }
    if (!any) return;
    std::uint32_t out = 0;
    for (std::uint32_t i = 0; i < b.size; ++i)
      if (!drop[i]) b.items[out++] = b.items[i];
    b.size = out;
  }

  // Overwrites the tokens themselves, so another node sharing this span sees the change too. A
  // replaced token's text no longer points into the source, so no source position can be worked
  // out from it afterwards.
  void rewrite_value(Node& d) {
    if (d.prelude.empty()) return;
    Token* toks = const_cast<Token*>(d.prelude.data);
    const bool colour_prop = is_colour_property(d.name);
    // In the flex shorthand a bare 0 can be read as a grow or shrink factor: the "0px" in "flex: 1
    // 1 0px" has to stay a length.
    const bool zero_ok = !(ascii_iequals(d.name, "flex") || ascii_iequals(d.name, "-webkit-flex") ||
                           ascii_iequals(d.name, "-ms-flex"));
    int depth = 0;
    for (std::uint32_t i = 0; i < d.prelude.size; ++i) {
      Token& t = toks[i];
      switch (t.kind) {
        case K::Function:
        case K::LParen:
        case K::LBracket:
          ++depth;
          break;
        case K::RParen:
        case K::RBracket:
          if (depth > 0) --depth;
          break;
        case K::Hash:
          shorten_hash(t);
          break;
        case K::Ident:
          if (colour_prop) {
            std::string_view h = shorter_hex(t.text);
            if (!h.empty()) t = Token{K::Hash, 0, h};
          }
          break;
        case K::Dimension:
          // Inside brackets the unit stays, because calc(0px + 1em) is invalid once the zero has
          // no unit. Colours are rewritten at any depth.
          if (depth == 0 && zero_ok && is_zero_number(t.number_part()) && is_length_unit(t.unit()))
            t = Token{K::Number, 0, "0"};
          break;
        default:
          break;
      }
    }
  }

  // Halves the text only if each digit pair repeats: "aabbcc" becomes "abc" and "ff000080" stays
  // whole because of its last pair.
  void shorten_hex_text(std::string& h) {
    // h is lower case without "#", 3, 4, 6 or 8 digits.
    if ((h.size() == 6 || h.size() == 8)) {
      bool pairs = true;
      for (std::size_t i = 0; i < h.size(); i += 2)
        if (h[i] != h[i + 1]) pairs = false;
      if (pairs) {
        std::string s;
        for (std::size_t i = 0; i < h.size(); i += 2) s += h[i];
        h = s;
      }
    }
  }

  // "#FF0000" is lowered to "ff0000", cut to "f00", then looked up as "#f00" and replaced by the
  // identifier "red". Text of another length, or with a character that is not a hex digit, is left
  // untouched.
  void shorten_hash(Token& t) {
    std::string_view v = t.text.substr(1);
    if (v.size() != 3 && v.size() != 4 && v.size() != 6 && v.size() != 8) return;
    std::string h;
    for (char c : v) {
      if (text::hex_digit_value(c) < 0) return;
      h += static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c);
    }
    shorten_hex_text(h);
    std::string full = "#" + h;
    std::string_view name = shorter_name(full);
    if (!name.empty()) {
      t = Token{K::Ident, 0, name};
      return;
    }
    if (full == t.text) return;
    // `full` dies with this call, so the token needs a copy that lives as long as the sheet's
    // arena.
    t = Token{K::Hash, 0, arena_.copy(full)};
  }

  Arena& arena_;
};

}  // namespace

// The clean-up runs last so that it also covers the rules and declarations the two target passes
// produce. Without targets it is the only step. The sheet is changed in place.
Status minify_stylesheet(Stylesheet& sheet, const MinifyOptions& options) {
  if (options.targets) {
    if (!supports_nesting(*options.targets)) sheet.rules() = lower_nesting(sheet.rules(), sheet.arena(), *options.targets);
    sheet.rules() = add_vendor_prefixes(sheet.rules(), sheet.arena(), *options.targets);
  }
  Minifier(sheet.arena()).block(sheet.rules(), true);
  return {};
}

}  // namespace vornel::css
