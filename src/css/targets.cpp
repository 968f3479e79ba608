// Browser targets: nesting lowered to plain selectors, vendor prefixes added.
#include <array>

#include "css/detail.hpp"

namespace vornel::css {
namespace {

using K = TokenKind;

// Lets the version tables below name a target browser as data. A new enumerator also needs its own
// case in version_of, since a value without one falls through to the chrome version there.
enum class Browser : std::uint8_t { Android, Chrome, Edge, Firefox, Ie, IosSaf, Opera, Safari, Samsung };

const std::optional<BrowserVersion>& version_of(const BrowserTargets& t, Browser b) {
  switch (b) {
    case Browser::Android: return t.android;
    case Browser::Chrome: return t.chrome;
    case Browser::Edge: return t.edge;
    case Browser::Firefox: return t.firefox;
    case Browser::Ie: return t.ie;
    case Browser::IosSaf: return t.ios_saf;
    case Browser::Opera: return t.opera;
    case Browser::Safari: return t.safari;
    case Browser::Samsung: return t.samsung;
  }
  return t.chrome;
}

// A browser below major.minor (999 for every version).
struct Below {
  Browser browser;
  std::uint16_t major;
  // Defaults to 0, so {Chrome, 88} covers everything before 88.0, while {Safari, 15, 4} covers
  // 15.3 but not 15.4.
  std::uint16_t minor = 0;
};

// One targeted browser under its limit is enough for true. A browser with no version set is not
// targeted and is skipped, so targets with nothing set give false for every list.
template <typename List>
bool any_below(const BrowserTargets& t, const List& list) {
  for (const Below& b : list) {
    const auto& v = version_of(t, b.browser);
    if (!v) continue;
    // The minor version counts only when the majors are equal: against {Safari, 15, 4}, 14.9 is
    // below by its major, 15.3 by its minor, and 16.0 is not below.
    if (v->major < b.major || (v->major == b.major && v->minor < b.minor)) return true;
  }
  return false;
}

// Tokens are a flat list, so an "&" inside parentheses, as in ":not(&)", is found too. One inside
// a quoted string is part of a String token and does not count.
bool has_nesting_selector(TokenSpan s) {
  for (const Token& t : s)
    if (t.is_delim('&')) return true;
  return false;
}

std::string tokens_text(TokenSpan s) {
  std::string out;
  detail::print_tokens(out, s, detail::TokenContext::Selector, false);
  return out;
}

// Tells whether a parent selector can be pasted in place of "&" anywhere in a compound. The test
// is on the text, so ".a:is(.b, .c)" fails because of the space inside its parentheses. A type
// selector fails because "div" put after ".x" would read as ".xdiv".
bool is_simple_compound(const std::string& sel) {
  // No combinator and no white space, and not starting with a type selector.
  if (sel.empty()) return false;
  if (sel.find_first_of(" >+~") != std::string::npos) return false;
  const char c = sel[0];
  return c == '.' || c == '#' || c == '[' || c == ':';
}

class Lowerer {
 public:
  // The limits decide whether a list of parents may be written as ":is(...)". The 999 for Ie means
  // that targeting it at all turns this off.
  Lowerer(Arena& arena, const BrowserTargets& targets)
      : arena_(arena), can_is_(!any_below(targets, std::initializer_list<Below>{{Browser::Chrome, 88},
                                                    {Browser::Edge, 88},
                                                    {Browser::Firefox, 78},
                                                    {Browser::Safari, 14},
                                                    {Browser::IosSaf, 14},
                                                    {Browser::Opera, 75},
                                                    {Browser::Android, 88},
                                                    {Browser::Samsung, 15},
                                                    {Browser::Ie, 999}})) {}

  // Walks rules that have no parent rule. Grouping at-rules are entered with the same function, so
  // a rule inside a top-level @media is still treated as top level. Nodes that need no lowering
  // are copied as they are and go on sharing their blocks with the input.
  Block top(const Block& in) {
    std::vector<Node> out;
    for (const Node& n : in) {
      if (n.kind == NodeKind::Rule) {
        if (!needs_work(n)) {
          out.push_back(n);
          continue;
        }
        // With no parent, an item without "&" keeps its own text and an "&" becomes ":scope".
        std::vector<std::string> sel = resolve({}, n.prelude, /*top=*/true);
        contents(sel, n, out);
      } else if (n.kind == NodeKind::AtRule && n.has_block && detail::is_grouping_at_rule(unprefixed_lower(n.name))) {
        Node copy = n;
        copy.block = top(n.block);
        out.push_back(copy);
      } else {
        out.push_back(n);
      }
    }
    return make_block(arena_, out);
  }

 private:
  // Looking at direct children is enough, because anything nested deeper sits inside a child that
  // has a block itself. Plain rules thus keep their original tokens and are not printed and read
  // again.
  static bool needs_work(const Node& rule) {
    if (has_nesting_selector(rule.prelude)) return true;
    for (const Node& c : rule.block)
      if (c.kind == NodeKind::Rule || (c.kind == NodeKind::AtRule && c.has_block)) return true;
    return false;
  }

  // The items of `rule` (in a grouping rule: of its block), whose resolved
  // selectors are `sel`, appended flat. The rules made keep the place of the
  // rule they come from.
  void contents(const std::vector<std::string>& sel, const Node& rule, std::vector<Node>& out) {
    std::vector<Node> decls;
    // Closes the run of declarations gathered so far as one rule. It does nothing on an empty run,
    // so a rule holding only nested rules leaves no empty rule behind.
    auto flush = [&] {
      if (decls.empty()) return;
      out.push_back(rule_node(sel, decls, rule.offset));
      decls.clear();
    };
    for (const Node& c : rule.block) {
      if (c.kind == NodeKind::Rule) {
        // Flushing before the nested rule keeps source order, which the cascade depends on:
        // ".a{color:red; .b{top:0} left:0}" becomes ".a{color:red}", ".a .b{top:0}", ".a{left:0}".
        flush();
        contents(resolve(sel, c.prelude, false), c, out);
      } else if (c.kind == NodeKind::AtRule && c.has_block && detail::is_grouping_at_rule(unprefixed_lower(c.name))) {
        flush();
        std::vector<Node> inner;
        // The at-rule moves outside and the selectors move in: ".a{@media print{color:red}}"
        // becomes "@media print{.a{color:red}}". The same `sel` is passed on because a grouping
        // rule adds nothing to the selector.
        contents(sel, c, inner);
        Node at = c;
        at.block = make_block(arena_, inner);
        out.push_back(at);
      } else {
        // At-rules that are not grouping ones, or that have no block, stay among the declarations
        // in their written place.
        decls.push_back(c);
      }
    }
    flush();
  }

  // The selectors are joined into one text and tokenized again, since the replaced "&" has no
  // tokens of its own. The tokens and the block are made in the arena, so the node may outlive
  // `sel` and `items`.
  Node rule_node(const std::vector<std::string>& sel, const std::vector<Node>& items, std::uint32_t offset) {
    std::string text;
    for (std::size_t i = 0; i < sel.size(); ++i) {
      if (i) text += ", ";
      text += sel[i];
    }
    Node r;
    r.kind = NodeKind::Rule;
    r.offset = offset;
    r.has_block = true;
    auto toks = make_tokens(arena_, text);
    if (toks) r.prelude = *toks;
    r.block = make_block(arena_, items);
    return r;
  }

  // The text that stands for "&". A single parent can be pasted raw at the start of an item, but
  // later on a parent with a combinator needs wrapping: ".x &" under ".a .b" gives ".x :is(.a
  // .b)", because ".x .a .b" would also demand that .a sits inside .x. Several parents become one
  // ":is(.a, .b)".
  std::string parent_replacement(const std::vector<std::string>& parent, bool at_start) {
    if (parent.empty()) return ":scope";
    if (parent.size() == 1 && (at_start || is_simple_compound(parent[0]))) return parent[0];
    std::string joined;
    for (std::size_t i = 0; i < parent.size(); ++i) {
      if (i) joined += ", ";
      joined += parent[i];
    }
    return ":is(" + joined + ")";
  }

  // Pseudo-elements are not valid inside :is(), so a parent list containing one has to be written
  // out parent by parent. The single-colon forms of before and after are searched for as well.
  static bool has_pseudo_element(const std::vector<std::string>& parent) {
    for (const auto& p : parent)
      if (p.find("::") != std::string::npos || p.find(":before") != std::string::npos ||
          p.find(":after") != std::string::npos)
        return true;
    return false;
  }

  // One nested selector item written against one parent text (`&` replaced).
  std::string substitute(TokenSpan item, const std::string& repl_start, const std::string& repl_other) {
    std::string out;
    bool first = true;
    const Token* prev = nullptr;
    bool space = false;
    for (const Token& t : item) {
      if (t.kind == K::Whitespace) {
        space = true;
        continue;
      }
      if (t.kind == K::Comment) continue;
      if (prev && (space || needs_separator(*prev, t))) out += ' ';
      if (t.is_delim('&')) out += first ? repl_start : repl_other;
      else out += t.text;
      first = false;
      prev = &t;
      space = false;
    }
    return out;
  }

  std::vector<std::string> resolve(const std::vector<std::string>& parent, TokenSpan sel, bool top) {
    std::vector<std::string> out;
    // Expanding multiplies the list: two parents and three items give six selectors. With ".a, .b"
    // as parents, "&:hover" becomes ".a:hover" and ".b:hover" when expanded, and ":is(.a,
    // .b):hover" otherwise.
    const bool expand = !parent.empty() && parent.size() > 1 && (!can_is_ || has_pseudo_element(parent));
    for (TokenSpan item : detail::split_selector_list(sel)) {
      const bool has_amp = has_nesting_selector(item);
      if (top && !has_amp) {
        out.push_back(tokens_text(item));
        continue;
      }
      if (expand) {
        for (const std::string& p : parent) {
          if (has_amp) out.push_back(substitute(item, p, is_simple_compound(p) ? p : ":is(" + p + ")"));
          else out.push_back(p + " " + tokens_text(item));
        }
        continue;
      }
      if (has_amp) {
        out.push_back(substitute(item, parent_replacement(parent, true), parent_replacement(parent, false)));
      } else {
        // An item without "&" is relative to the parent, so it is joined by a space: ".b" under
        // ".a" gives ".a .b", and "> .b" gives ".a > .b".
        out.push_back(parent_replacement(parent, true) + " " + tokens_text(item));
      }
    }
    return out;
  }

  Arena& arena_;
  bool can_is_;
};

// --- vendor prefixes ---------------------------------------------------------

struct PrefixRule {
  std::string_view property;
  std::string_view value;  // only this value (lower case) is prefixed; empty: any value
  std::string_view prefix;
  bool prefix_value;       // the value gets the prefix instead of the property
  // One match in this list is enough for the prefix to be added.
  std::vector<Below> below;
};

using B = Browser;

// Built on first use (only stylesheets with browser targets read it).
const std::array<PrefixRule, 26>& prefix_rules() {
  static const std::vector<Below> kMaskBelow = {{B::Chrome, 120}, {B::Edge, 120},    {B::Safari, 15, 4},
                                                {B::IosSaf, 15, 4}, {B::Opera, 106}, {B::Android, 120},
                                                {B::Samsung, 25}};
  static const std::vector<Below> kEmphasisBelow = {{B::Chrome, 99}, {B::Edge, 99}, {B::Android, 99},
                                                    {B::Opera, 85}, {B::Samsung, 18}};
  // A property may have several rows, and their prefixed copies come out in row order. The array
  // size has to follow the number of rows: too many do not compile, and too few leave blank rows
  // at the end, which add_prefixed skips by their empty prefix.
  static const std::array<PrefixRule, 26> rules = {{
      {"user-select", "", "-webkit-", false,
       {{B::Safari, 999}, {B::IosSaf, 999}, {B::Chrome, 54}, {B::Edge, 79}, {B::Android, 54}, {B::Opera, 41},
        {B::Samsung, 6}}},
      {"user-select", "", "-moz-", false, {{B::Firefox, 69}}},
      {"backdrop-filter", "", "-webkit-", false, {{B::Safari, 18}, {B::IosSaf, 18}}},
      {"appearance", "", "-webkit-", false,
       {{B::Chrome, 84}, {B::Edge, 84}, {B::Safari, 15, 4}, {B::IosSaf, 15, 4}, {B::Opera, 70}, {B::Android, 84},
        {B::Samsung, 14}}},
      {"appearance", "", "-moz-", false, {{B::Firefox, 80}}},
      {"text-size-adjust", "", "-webkit-", false, {{B::IosSaf, 999}}},
      {"mask", "", "-webkit-", false,
       kMaskBelow},
      {"mask-image", "", "-webkit-", false,
       kMaskBelow},
      {"mask-size", "", "-webkit-", false,
       kMaskBelow},
      {"mask-position", "", "-webkit-", false,
       kMaskBelow},
      {"mask-repeat", "", "-webkit-", false,
       kMaskBelow},
      {"mask-origin", "", "-webkit-", false,
       kMaskBelow},
      {"mask-clip", "", "-webkit-", false,
       kMaskBelow},
      {"box-decoration-break", "", "-webkit-", false,
       {{B::Chrome, 130}, {B::Edge, 130}, {B::Safari, 999}, {B::IosSaf, 999}, {B::Opera, 115}, {B::Android, 130},
        {B::Samsung, 999}}},
      {"hyphens", "", "-webkit-", false, {{B::Safari, 17}, {B::IosSaf, 17}}},
      {"print-color-adjust", "", "-webkit-", false,
       {{B::Chrome, 136}, {B::Edge, 136}, {B::Safari, 15, 4}, {B::IosSaf, 15, 4}, {B::Opera, 999},
        {B::Android, 136}, {B::Samsung, 999}}},
      {"tab-size", "", "-moz-", false, {{B::Firefox, 91}}},
      {"text-emphasis", "", "-webkit-", false,
       kEmphasisBelow},
      {"text-emphasis-style", "", "-webkit-", false,
       kEmphasisBelow},
      {"text-emphasis-color", "", "-webkit-", false,
       kEmphasisBelow},
      {"text-emphasis-position", "", "-webkit-", false,
       kEmphasisBelow},
      {"initial-letter", "", "-webkit-", false,
       {{B::Safari, 999}, {B::IosSaf, 999}, {B::Chrome, 110}, {B::Edge, 110}, {B::Android, 110}}},
      {"clip-path", "", "-webkit-", false, {{B::Safari, 13, 1}, {B::IosSaf, 13}}},
      {"backface-visibility", "", "-webkit-", false, {{B::Safari, 15, 4}, {B::IosSaf, 15, 4}}},
      {"background-clip", "text", "-webkit-", false,
       {{B::Chrome, 120}, {B::Edge, 120}, {B::Safari, 14}, {B::IosSaf, 14}, {B::Opera, 106}, {B::Android, 120},
        {B::Samsung, 25}}},
      {"position", "sticky", "-webkit-", true, {{B::Safari, 13}, {B::IosSaf, 13}}},
  }};
  return rules;
}

// True only for a value that is exactly one identifier, ignoring case, white space and comments:
// "STICKY" matches "sticky", but "text, border-box" does not match "text". `only` is read after
// the count is known to be 1, so an empty value is fine.
bool value_is(const Node& d, std::string_view v) {
  std::size_t n = 0;
  const Token* only = nullptr;
  for (const Token& t : d.prelude) {
    if (t.is_trivia()) continue;
    only = &t;
    ++n;
  }
  return n == 1 && only->kind == K::Ident && ascii_iequals(only->text, v);
}

class Prefixer {
 public:
  Prefixer(Arena& arena, const BrowserTargets& t) : arena_(arena), t_(t) {}

  // Returns the input block itself when nothing was added, so an unchanged tree costs no arena
  // memory. The caller one level up relies on this to see whether a child changed.
  Block run(const Block& in) {
    bool changed = false;
    std::vector<Node> out;
    out.reserve(in.size);
    for (const Node& n : in) {
      if (n.kind == NodeKind::Declaration && !n.custom) {
        // The prefixed copies go before the declaration they come from, so a browser that knows
        // both forms ends up with the standard one.
        add_prefixed(in, n, out, changed);
        out.push_back(n);
        continue;
      }
      Node copy = n;
      if (n.has_block && !n.block.empty()) {
        copy.block = run(n.block);
        // A different `items` pointer means that the nested run built a new block, so this level
        // has to be rebuilt to point to it.
        if (copy.block.items != n.block.items) changed = true;
      }
      out.push_back(copy);
    }
    if (!changed) return in;
    return make_block(arena_, out);
  }

 private:
  // Searches the whole block, before and after the declaration, so a prefixed form the stylesheet
  // already has is not doubled or overridden. An empty `value_prefixed` accepts any value under
  // that name.
  static bool block_has(const Block& b, std::string_view name, std::string_view value_prefixed) {
    for (const Node& n : b) {
      if (n.kind != NodeKind::Declaration || !ascii_iequals(n.name, name)) continue;
      if (value_prefixed.empty() || value_is(n, value_prefixed)) return true;
    }
    return false;
  }

  void add_prefixed(const Block& block, const Node& d, std::vector<Node>& out, bool& changed) {
    // A name starting with "-" already carries a vendor prefix.
    if (d.name.empty() || d.name[0] == '-') return;
    for (const PrefixRule& r : prefix_rules()) {
      if (r.prefix.empty() || !ascii_iequals(d.name, r.property)) continue;
      if (!r.value.empty() && !value_is(d, r.value)) continue;
      if (!any_below(t_, r.below)) continue;
      // The copy keeps the value, offset and "!important" of the original, and just one part is
      // replaced below: "position: sticky" gains "position: -webkit-sticky", while
      // "background-clip: text" gains "-webkit-background-clip: text".
      Node p = d;
      if (r.prefix_value) {
        std::string v = std::string(r.prefix) + std::string(r.value);
        if (block_has(block, d.name, v)) continue;
        auto toks = make_tokens(arena_, v);
        if (!toks) continue;
        p.prelude = *toks;
      } else {
        std::string name = std::string(r.prefix) + std::string(d.name);
        if (block_has(block, name, "")) continue;
        // `name` is a local string and the node holds only a view, so the text has to move to the
        // arena.
        p.name = arena_.copy(name);
      }
      out.push_back(p);
      changed = true;
    }
  }

  Arena& arena_;
  const BrowserTargets& t_;
};

}  // namespace

// False as soon as one targeted browser is older than its limit, or Ie is targeted at all. Targets
// with nothing set count as supporting nesting.
bool supports_nesting(const BrowserTargets& t) {
  return !any_below(t, std::initializer_list<Below>{{Browser::Chrome, 120},
                        {Browser::Edge, 120},
                        {Browser::Firefox, 117},
                        {Browser::Safari, 17, 2},
                        {Browser::IosSaf, 17, 2},
                        {Browser::Opera, 106},
                        {Browser::Android, 120},
                        {Browser::Samsung, 25},
                        {Browser::Ie, 999}});
}

// Lowers whatever is nested without asking supports_nesting; the targets only influence how lists
// of parents are written. The result may share blocks with `rules`, so the storage behind both has
// to stay alive.
Block lower_nesting(const Block& rules, Arena& arena, const BrowserTargets& targets) {
  return Lowerer(arena, targets).top(rules);
}

Block add_vendor_prefixes(const Block& rules, Arena& arena, const BrowserTargets& targets) {
  return Prefixer(arena, targets).run(rules);
}

}  // namespace vornel::css
