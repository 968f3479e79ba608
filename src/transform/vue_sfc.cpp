// The Vue single-file component compiler: blocks, <script setup> with its
// compiler macros, scoped styles and CSS modules, and the module that puts
// them together with the template's render function.
#include "transform/vue.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "config/config.hpp"
#include "js/early_errors.hpp"
#include "json/json.hpp"
#include "js/parser.hpp"
#include "js/semantic.hpp"
#include "js/toolchain.hpp"
#include "js/walk.hpp"
#include "platform/arena.hpp"
#include "platform/code_frame.hpp"
#include "platform/deep_stack.hpp"
#include "platform/fs.hpp"
#include "platform/hash.hpp"
#include "platform/text.hpp"
#include "transform/script.hpp"
#include "transform/style.hpp"
#include "transform/tsconfig.hpp"

namespace vornel::transform {

namespace {

// Turns the source of one Vue component into a JavaScript module and its extracted CSS.
// parse_sfc_blocks cuts the source into blocks and compile_vue_sfc runs them in a fixed order:
// styles, then scripts, then the template, since the template step needs the names the scripts
// bind and whether a style uses slotted selectors. SetupAnalyzer walks the parsed setup script and
// records names, option texts and SpanEdits in a SetupScript; the text changes only when
// apply_span_edits replays those edits. CopiedRuns travel beside the generated text so that
// compiled positions can be led back into the component. The selector scoping and keyframe
// renaming work on plain CSS text, and scope_svelte_css shares the same scoping code.
constexpr std::size_t npos = std::string_view::npos;

std::string lit(std::string_view s) { return text::js_string_literal(s); }

// ASCII letters, digits, `_` and `$`, as in a JavaScript identifier. `-` is not included, so the
// readers of CSS and tag names below add it themselves.
bool ident_char(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '$';
}

// Writes a property key for generated object literals. `title` stays bare, while `foo-bar`, `2x`
// and an empty name are quoted, because they would not parse as bare keys.
std::string key_text(std::string_view name) {
  bool ident = !name.empty() && !(name[0] >= '0' && name[0] <= '9') && std::all_of(name.begin(), name.end(), ident_char);
  return ident ? std::string(name) : lit(name);
}

bool white(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f'; }

// The attributes of a start tag's inside ("setup lang=\"ts\"").
std::vector<TemplateAttribute> tag_attrs(std::string_view s) {
  std::vector<TemplateAttribute> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (white(s[i]) || s[i] == '/')) ++i;
    std::size_t start = i;
    while (i < s.size() && !white(s[i]) && s[i] != '=' && s[i] != '/') ++i;
    // Nothing was read, so the cursor stands on an `=` with no name before it, or at the end.
    // Stepping over it keeps the loop moving.
    if (i == start) {
      ++i;
      continue;
    }
    // Each attribute starts out bare with the value "true"; the `=` branch below overwrites both.
    // So `setup` gives value "true" with bare set, and `lang="ts"` gives "ts" with bare cleared.
    TemplateAttribute a{std::string(s.substr(start, i - start)), "true", true};
    while (i < s.size() && white(s[i])) ++i;
    if (i < s.size() && s[i] == '=') {
      ++i;
      while (i < s.size() && white(s[i])) ++i;
      a.bare = false;
      if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        char q = s[i++];
        auto close = s.find(q, i);
        // A value whose quote is never closed takes the rest of the text.
        a.value = std::string(s.substr(i, (close == npos ? s.size() : close) - i));
        i = close == npos ? s.size() : close + 1;
      } else {
        // An unquoted value runs to the next white space, so a `/` belongs to it: `src=./a.css`
        // keeps its whole path.
        std::size_t v = i;
        while (i < s.size() && !white(s[i])) ++i;
        a.value = std::string(s.substr(v, i - v));
      }
    }
    out.push_back(std::move(a));
  }
  return out;
}

// The end of a start tag that begins at `lt`: the position of its ">" (quotes skipped), or npos.
std::size_t start_tag_end(std::string_view s, std::size_t lt) {
  // The quote that is open, or 0. While one is open a `>` is only text, so `generic="T extends
  // Array<string>"` does not end the tag early. The scan may start anywhere in the tag that is
  // outside quotes, and parse_sfc_blocks starts it after the tag's name.
  char quote = 0;
  for (std::size_t i = lt; i < s.size(); ++i) {
    if (quote) {
      if (s[i] == quote) quote = 0;
    } else if (s[i] == '"' || s[i] == '\'') {
      quote = s[i];
    } else if (s[i] == '>') {
      return i;
    }
  }
  return npos;
}

// True when `lead` and `name` stand at `i` and the name ends there, so `</script` does not match
// `</scripts>`. The end of the text also ends a name. `i` must not lie past the end, as compare
// throws there; the second compare runs only after the first has matched, which proves its start
// is in range.
bool tag_at(std::string_view s, std::size_t i, std::string_view lead, std::string_view name) {
  if (s.compare(i, lead.size(), lead) != 0 || s.compare(i + lead.size(), name.size(), name) != 0) return false;
  std::size_t after = i + lead.size() + name.size();
  return after >= s.size() || white(s[after]) || s[after] == '>' || s[after] == '/';
}

// ---------------------------------------------------------------- styles

// The selector with `[attr]` after its last simple selector that is not a pseudo-class or
// pseudo-element (or at its start when it has none).
std::string scope_compound(std::string_view sel, std::string_view attr) {
  // Where the attribute will go: just after the latest simple selector seen. Pseudo-classes move
  // `i` but not `insert`, so in `.a .b:hover` it becomes 2, then 5, and the result is `.a
  // .b[data-v-x]:hover`.
  std::size_t insert = npos;
  std::size_t i = 0;
  // Jumps over a pseudo-class argument as a whole, so the classes in it never become the insertion
  // point: `.x:not(.y)` turns into `.x[id]:not(.y)`. An argument that is never closed runs to the
  // end of the selector.
  auto skip_parens = [&](std::size_t from) {
    int depth = 0;
    for (std::size_t k = from; k < sel.size(); ++k) {
      if (sel[k] == '(') ++depth;
      else if (sel[k] == ')' && --depth == 0) return k + 1;
    }
    return sel.size();
  };
  // A backslash takes the character after it along, so `.a\:b` is read as one class and its colon
  // does not start a pseudo-class. Bytes from 0x80 up are parts of UTF-8 characters and belong to
  // the name.
  auto ident_end = [&](std::size_t from) {
    while (from < sel.size() && (ident_char(sel[from]) || sel[from] == '-' || sel[from] == '\\' ||
                                 static_cast<unsigned char>(sel[from]) >= 0x80)) {
      if (sel[from] == '\\' && from + 1 < sel.size()) ++from;
      ++from;
    }
    return from;
  };
  while (i < sel.size()) {
    char ch = sel[i];
    if (white(ch) || ch == '>' || ch == '+' || ch == '~' || ch == ',') {
      ++i;
    } else if (ch == ':') {
      std::size_t j = i + 1;
      if (j < sel.size() && sel[j] == ':') ++j;
      j = ident_end(j);
      if (j < sel.size() && sel[j] == '(') j = skip_parens(j);
      i = j;
    } else if (ch == '[') {
      auto close = sel.find(']', i);
      i = close == npos ? sel.size() : close + 1;
      insert = i;
    } else if (ch == '.' || ch == '#') {
      i = ident_end(i + 1);
      insert = i;
    } else if (ch == '*' || ch == '&') {
      insert = ++i;
    } else {
      std::size_t j = ident_end(i);
      // A character that starts no name is stepped over by one, or the loop would stay on it.
      i = j == i ? i + 1 : j;
      insert = i;
    }
  }
  std::string tag = "[" + std::string(attr) + "]";
  std::string_view body = text::trim_end_white_space(sel);
  // Only pseudo-classes were found, so the attribute goes first, after any leading white space: `
  // :hover` becomes ` [id]:hover`.
  if (insert == npos) {
    std::size_t lead = sel.size() - text::trim_start_white_space(sel).size();
    return std::string(sel.substr(0, lead)) + tag + std::string(sel.substr(lead));
  }
  if (insert > body.size()) insert = body.size();
  return std::string(sel.substr(0, insert)) + tag + std::string(sel.substr(insert));
}

// The argument of a pseudo function that starts at `at` (the position of its "(").
std::pair<std::string_view, std::size_t> pseudo_argument(std::string_view sel, std::size_t open) {
  // Counts nested parentheses, so for `:deep(.a:not(.b)) c` the result is `.a:not(.b)` and the
  // position just after the last `)`. Without a closing parenthesis the argument is the rest of
  // the selector.
  int depth = 0;
  for (std::size_t k = open; k < sel.size(); ++k) {
    if (sel[k] == '(') ++depth;
    else if (sel[k] == ')' && --depth == 0) return {sel.substr(open + 1, k - open - 1), k + 1};
  }
  return {sel.substr(open + 1), sel.size()};
}

// Finds the earliest occurrence of any of the names and puts the length of that name in `len`,
// which stays untouched when nothing is found. Callers pass names that end in "(", so `at + len -
// 1` is the position of the parenthesis that pseudo_argument expects.
std::size_t find_pseudo(std::string_view sel, std::initializer_list<std::string_view> names, std::size_t& len) {
  std::size_t best = npos;
  for (auto n : names) {
    auto at = sel.find(n);
    if (at != npos && (best == npos || at < best)) {
      best = at;
      len = n.size();
    }
  }
  return best;
}

// The first deep combinator of the older forms (">>>", "/deep/", "::v-deep" with
// no argument) and its length; npos when there is none.
std::size_t find_deep_combinator(std::string_view sel, std::size_t& len) {
  std::size_t best = npos;
  auto consider = [&](std::size_t at, std::size_t n) {
    if (at != npos && (best == npos || at < best)) {
      best = at;
      len = n;
    }
  };
  consider(sel.find(">>>"), 3);
  consider(sel.find("/deep/"), 6);
  // 8 is the length of "::v-deep". An occurrence followed by "(" is the function form, which
  // scope_selector handles on its own, so the search goes on to the next one.
  for (std::size_t at = sel.find("::v-deep"); at != npos; at = sel.find("::v-deep", at + 8)) {
    if (at + 8 >= sel.size() || sel[at + 8] != '(') {
      consider(at, 8);
      break;
    }
  }
  return best;
}

// Svelte reads `a :global(b) c` as a and c local (scoped) around a global b;
// Vue's rule is the one below: what :global() holds stands for the selector.
std::string scope_selector(std::string_view sel, std::string_view id, bool svelte = false) {
  // The order of the checks matters. The older deep combinators are rewritten to `:deep(...)` and
  // sent through again, each round using up one of them; then global, slotted and deep are tried,
  // and a selector with none of them gets the plain attribute.
  std::size_t len = 0;
  // `a >>> b`, `a /deep/ b` and `a ::v-deep b` mean `a :deep(b)`.
  if (auto at = find_deep_combinator(sel, len); at != npos) {
    std::string_view after = text::trim_white_space(sel.substr(at + len));
    if (!after.empty())
      return scope_selector(std::string(sel.substr(0, at)) + ":deep(" + std::string(after) + ")", id, svelte);
  }
  if (auto at = find_pseudo(sel, {"::v-global(", ":global("}, len); at != npos) {
    // `inner` is the argument and `after` the position past its `)`. In Vue's form the text around
    // it is kept, but none of it gets the attribute: `.a :global(.b)` becomes `.a .b`.
    auto [inner, after] = pseudo_argument(sel, at + len - 1);
    if (!svelte) return std::string(sel.substr(0, at)) + std::string(inner) + std::string(sel.substr(after));
    // Svelte's form works on three parts. `.a > :global(.b) .c` is cut into `.a > `, `.b` and `
    // .c`; the result is `.a[id] > .b .c[id]`.
    std::string_view before = sel.substr(0, at), rest = sel.substr(after);
    std::string out;
    if (!text::trim_white_space(before).empty()) {
      // The local part before it, scoped, then the combinator that joins them.
      std::size_t end = before.size();
      // Walks back over the combinator and its spaces, so that the attribute lands on the compound
      // before them and the combinator is appended unchanged.
      while (end > 0 && (white(before[end - 1]) || before[end - 1] == '>' || before[end - 1] == '+' ||
                         before[end - 1] == '~'))
        --end;
      out = scope_compound(before.substr(0, end), id) + std::string(before.substr(end));
    } else {
      out = std::string(before);
    }
    out += inner;
    // The rest goes through the whole function again, so a further `:global()` in it is handled as
    // well.
    if (!text::trim_white_space(rest).empty()) out += scope_selector(rest, id, svelte);
    else out += rest;
    return out;
  }
  if (auto at = find_pseudo(sel, {"::v-slotted(", ":slotted("}, len); at != npos) {
    auto [inner, after] = pseudo_argument(sel, at + len - 1);
    // Slotted content carries its own attribute, the scope id with "-s" added. `:slotted(.a)`
    // becomes `.a[id-s]`, and the text around the call is left as it is.
    return std::string(sel.substr(0, at)) + scope_compound(inner, std::string(id) + "-s") + std::string(sel.substr(after));
  }
  if (auto at = find_pseudo(sel, {"::v-deep(", ":deep("}, len); at != npos) {
    auto [inner, after] = pseudo_argument(sel, at + len - 1);
    // The attribute goes on the part before `:deep()` and the argument stays unscoped, joined by a
    // space: `.a :deep(.b)` becomes `.a[id] .b`. With nothing before it the attribute stands
    // alone, so `:deep(.b)` becomes `[id] .b`.
    std::string_view before = sel.substr(0, at);
    std::string head = text::trim_white_space(before).empty() ? std::string(text::trim_start_white_space(before)) + "[" + std::string(id) + "]"
                                                             : scope_compound(text::trim_end_white_space(before), id);
    return head + " " + std::string(text::trim_white_space(inner)) + std::string(sel.substr(after));
  }
  return scope_compound(sel, id);
}

// Scopes each selector of a comma list on its own. Commas inside parentheses or brackets do not
// split, so `:is(.a, .b), .c` is two selectors, and blank parts are copied as they are.
std::string scope_selector_list(std::string_view list, std::string_view id, bool svelte = false) {
  std::string out;
  int depth = 0;
  std::size_t part = 0;
  // Runs one step past the end, where a made-up comma closes the last part; that comma is not
  // written out.
  for (std::size_t i = 0; i <= list.size(); ++i) {
    char ch = i < list.size() ? list[i] : ',';
    if (ch == '(' || ch == '[') ++depth;
    else if ((ch == ')' || ch == ']') && depth > 0) --depth;
    else if (ch == ',' && depth == 0) {
      std::string_view sel = list.substr(part, i - part);
      if (!text::trim_white_space(sel).empty()) out += scope_selector(sel, id, svelte);
      else out += sel;
      if (i < list.size()) out += ',';
      part = i + 1;
    }
  }
  return out;
}

// The position just after the block that opens at `open` ("{"), comments and strings skipped.
std::size_t block_end(std::string_view css, std::size_t open) {
  // `open` must be the position of a "{", which raises the depth to 1, so that the matching "}"
  // brings it back to 0. A block that is never closed ends at the end of the text.
  int depth = 0;
  for (std::size_t i = open; i < css.size(); ++i) {
    char ch = css[i];
    if (ch == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      auto close = css.find("*/", i + 2);
      // Lands on the final `/` of the comment, because the loop's own ++i makes the last step.
      i = close == npos ? css.size() : close + 1;
    } else if (ch == '"' || ch == '\'') {
      auto close = css.find(ch, i + 1);
      i = close == npos ? css.size() : close;
    } else if (ch == '{') {
      ++depth;
    } else if (ch == '}' && --depth == 0) {
      return i + 1;
    }
  }
  return css.size();
}

// Conditional group rules nested deeper than this keep their inside as written.
constexpr int kMaxGroupDepth = 64;

// Appends the scoped form of `css` to `out`. `i` scans ahead while `prelude` marks the first
// character not yet written, and each `;`, `}` or block writes everything from `prelude` on, so
// text is neither lost nor written twice. Strings and comments are jumped over, which keeps the
// braces in them from counting.
void scope_rules(std::string_view css, std::string_view id, std::string& out, int depth = 0, bool svelte = false) {
  std::size_t i = 0, prelude = 0;
  while (i < css.size()) {
    char ch = css[i];
    if (ch == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      auto close = css.find("*/", i + 2);
      i = close == npos ? css.size() : close + 2;
      continue;
    }
    if (ch == '"' || ch == '\'') {
      auto close = css.find(ch, i + 1);
      i = close == npos ? css.size() : close + 1;
      continue;
    }
    // At this level a `;` ends a statement such as `@import`, and a stray `}` belongs to no open
    // block. Both are copied with what precedes them.
    if (ch == ';' || ch == '}') {
      out.append(css, prelude, i + 1 - prelude);
      prelude = ++i;
      continue;
    }
    if (ch != '{') {
      ++i;
      continue;
    }
    std::string_view head = css.substr(prelude, i - prelude);
    std::string_view trimmed = text::trim_start_white_space(head);
    std::size_t end = block_end(css, i);
    if (trimmed.starts_with('@')) {
      // The name ends at white space, "(" or "{", so `@media(width > 1px)` still reads as "media".
      // When none of these follows, npos - 1 is far past the end and substr takes all that is
      // left.
      std::string_view name = trimmed.substr(1, trimmed.find_first_of(" \t\r\n({") - 1);
      // These rules hold further style rules, so their inside is scoped by recursion. Other
      // at-rules are copied whole: the `from` and `50%` of `@keyframes` look like selectors but
      // must not get the attribute.
      if ((name == "media" || name == "supports" || name == "container" || name == "layer" || name == "document" ||
           name == "scope") &&
          depth < kMaxGroupDepth) {
        out.append(head);
        out += '{';
        // `end` is after the closing brace, or at the end of the text when the block is not
        // closed. The brace is kept out of the recursion and written back only if it was there.
        std::size_t inner_end = end > i + 1 && css[end - 1] == '}' ? end - 1 : end;
        scope_rules(css.substr(i + 1, inner_end - i - 1), id, out, depth + 1, svelte);
        if (inner_end != end) out += '}';
      } else {
        out.append(css, prelude, end - prelude);
      }
    } else {
      // Comments between rules stay before the selector.
      std::size_t lead = 0;
      while (true) {
        std::string_view rest = head.substr(lead);
        std::string_view t = text::trim_start_white_space(rest);
        if (!t.starts_with("/*")) break;
        auto close = t.find("*/");
        if (close == npos) break;
        lead = head.size() - t.size() + close + 2;
      }
      out.append(head.substr(0, lead));
      std::string_view selectors = head.substr(lead);
      // The white space before the "{" is cut off here and appended again after scoping, which
      // keeps the layout of the source.
      std::string_view sel_trim = text::trim_end_white_space(selectors);
      std::string_view sel = text::trim_start_white_space(sel_trim);
      if (sel == ":global") {
        // A `:global { ... }` block: the rules inside stay as written, without the block.
        out.append(selectors.substr(0, selectors.size() - text::trim_start_white_space(selectors).size()));
        std::size_t inner_end = end > i + 1 && css[end - 1] == '}' ? end - 1 : end;
        out.append(css, i + 1, inner_end - i - 1);
      } else if (sel.ends_with(" :global") && sel.find(',') == npos) {
        // `a :global { ... }`: a is scoped, the rules nested in it are not.
        std::string_view outer = text::trim_end_white_space(sel.substr(0, sel.size() - 8));
        out.append(selectors.substr(0, selectors.size() - text::trim_start_white_space(selectors).size()));
        out += scope_selector_list(outer, id, svelte);
        out.append(selectors.substr(sel_trim.size()));
        out.append(css, i, end - i);
      } else {
        out += scope_selector_list(sel_trim, id, svelte);
        out.append(selectors.substr(sel_trim.size()));
        // The block of an ordinary rule is copied as written; only the selectors before it are
        // changed.
        out.append(css, i, end - i);
      }
    }
    i = prelude = end;
  }
  out.append(css, prelude, css.size() - prelude);
}

// One `v-bind(expression)` of a style: the custom property that stands for it
// (its name without the leading "--") and the expression as written.
struct CssVar {
  std::string name;
  std::string expression;
};

// The style with each `v-bind(...)` outside comments and strings replaced by
// `var(--name)`; the names are the component's scope hash, "-" and the
// expression with every character that a name cannot hold as "_" (the same
// expression gives the same name, two that read alike get a count).
std::string take_css_vars(std::string_view css, std::string_view hash, std::vector<CssVar>& vars) {
  // `vars` is shared by all style blocks of a component. An expression already taken from an
  // earlier block keeps its name, and new names are checked against the ones from every block so
  // far.
  std::string out;
  std::size_t copied = 0;
  // Returns the position after the closing quote. A backslash hides the character after it, which
  // can carry `i` past the end of an unclosed string, hence the clamp.
  auto skip_string = [&](std::size_t i) {
    const char q = css[i];
    for (++i; i < css.size() && css[i] != q; ++i)
      if (css[i] == '\\') ++i;
    return std::min(i + 1, css.size());
  };
  for (std::size_t i = 0; i < css.size();) {
    const char ch = css[i];
    if (ch == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      auto e = css.find("*/", i + 2);
      i = e == npos ? css.size() : e + 2;
      continue;
    }
    if (ch == '"' || ch == '\'') {
      i = skip_string(i);
      continue;
    }
    // The character before must not belong to a name, so `my-v-bind(x)` is not taken for a
    // binding.
    if (ch != 'v' || css.compare(i, 6, "v-bind") != 0 || (i > 0 && (ident_char(css[i - 1]) || css[i - 1] == '-'))) {
      ++i;
      continue;
    }
    std::size_t open = i + 6;
    while (open < css.size() && white(css[open])) ++open;
    if (open >= css.size() || css[open] != '(') {
      ++i;
      continue;
    }
    std::size_t close = open + 1;
    for (int depth = 1; close < css.size(); ++close) {
      if (css[close] == '"' || css[close] == '\'') {
        // skip_string returns the position after the quote and the loop adds one, so one is taken
        // off. Parentheses inside the string are not counted.
        close = skip_string(close) - 1;
      } else if (css[close] == '(') {
        ++depth;
      } else if (css[close] == ')' && --depth == 0) {
        break;
      }
    }
    // The call is never closed: the scan stops, and the text from the last copied position on is
    // appended unchanged.
    if (close >= css.size()) break;
    std::string_view raw = text::trim_white_space(css.substr(open + 1, close - open - 1));
    // Quotes around the whole expression are dropped, so `v-bind('a.b')` and `v-bind(a.b)` share
    // one custom property.
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front())
      raw = text::trim_white_space(raw.substr(1, raw.size() - 2));
    std::string name;
    for (const auto& v : vars)
      if (v.expression == raw) name = v.name;
    if (name.empty()) {
      // With the hash `1a2b3c4d`, `theme.color` gives `1a2b3c4d-theme_color`. A `$` is turned into
      // `_` as well.
      std::string base = std::string(hash) + "-";
      for (char c : raw) base += ident_char(c) && c != '$' ? c : '_';
      name = base;
      // `a.b` and `a-b` both read as `a_b` after the replacement; the second one to arrive gets
      // "-2" at the end, the next "-3".
      for (int n = 2; std::any_of(vars.begin(), vars.end(), [&](const CssVar& v) { return v.name == name; }); ++n)
        name = base + "-" + std::to_string(n);
      vars.push_back({name, std::string(raw)});
    }
    out.append(css.substr(copied, i - copied));
    out += "var(--" + name + ")";
    i = copied = close + 1;
  }
  out.append(css.substr(copied));
  return out;
}

// ---------------------------------------------------------------- script setup

struct PropDef {
  std::string name;
  std::vector<std::string> types;  // runtime constructors; "null" for any
  // Set for a type member written without `?`; finish() writes it as the `required` value of the
  // prop.
  bool required = false;
};

using Edit = SpanEdit;

// Calls are matched by these names alone, with no import needed. If one is imported anyway,
// statement() keeps it out of the template's names, since the calls themselves are replaced.
bool is_macro(std::string_view n) {
  return n == "defineProps" || n == "withDefaults" || n == "defineEmits" || n == "defineExpose" ||
         n == "defineModel" || n == "defineOptions" || n == "defineSlots";
}

// What the setup script declares and what its macros say.
// The names an import binds that the template can never assign: a namespace,
// a component file's default export, and anything taken from 'vue' itself.
// Other imports may hold a ref and stay writable.
void add_constant_imports(const js::Node* import, std::vector<std::string>& out) {
  using K = js::Kind;
  // A type-only import binds no value, and without a string source there is nothing to judge the
  // import by.
  if (import->has(js::F_TYPE_ONLY) || !import->b || import->b->kind != K::String) return;
  const std::string source = js::string_value(import->b);
  const bool from_vue = source == "vue";
  const bool component = source.ends_with(".vue");
  if (import->a && (from_vue || component)) out.emplace_back(import->a->text);
  for (const js::Node* binding : import->list) {
    if (binding->has(js::F_TYPE_ONLY)) continue;
    // A namespace import keeps its local name in `a`; the other bindings keep theirs in `b` and
    // the imported name in `a`.
    if (binding->kind == K::ImportNamespace) {
      if (binding->a) out.emplace_back(binding->a->text);
      continue;
    }
    if (!binding->b) continue;
    // `import { default as Card } from './Card.vue'` binds the same component as a default import
    // does. The imported name may also be written as a string literal, so both forms are read.
    const bool named_default = component && binding->a &&
        (binding->a->kind == K::String ? js::string_value(binding->a) : std::string(binding->a->text)) == "default";
    if (from_vue || named_default) out.emplace_back(binding->b->text);
  }
}

// Filled by SetupAnalyzer::run and read by compile_vue_sfc after the syntax tree is gone. This is
// why the names and option texts are copies and the edits plain positions: nothing here may point
// into the tree.
struct SetupScript {
  std::vector<std::string> imports;        // import declarations as written
  std::vector<std::size_t> import_starts;  // where each starts in the script
  std::vector<std::string> import_names;   // value bindings of those imports
  std::vector<std::string> bindings;       // top-level value declarations
  std::vector<std::string> let_bindings;   // of those, the ones that may be assigned
  // Of those, the ones that can never be assigned nor hold a ref: functions,
  // classes, constants set to a literal, an object, an array, a function...
  std::vector<std::string> const_bindings;
  // Replacements in the setup block's own text, with positions counted from the start of the
  // block. They may be recorded in any order, as apply_edits sorts them.
  std::vector<Edit> edits;
  std::string props;         // the props option, or empty
  // Props known by name, those of defineModel included. The template compiler gets this list to
  // tell props from other names.
  std::vector<std::string> prop_names;
  std::string emits;         // the emits option, or empty
  std::string options;       // defineOptions' argument
  std::vector<std::pair<std::string, std::string>> models;  // name, options text ("" when none)
  // When no defineExpose was seen, the generated setup calls `__expose()` with no argument.
  bool exposes = false;
  // Set by an await outside any function. It makes the generated setup async and declares the
  // `__temp` and `__restore` variables that the rewritten awaits assign.
  bool awaits = false;
  // Names to import from "vue". Each is imported as `x as _x`, so generated code must use the
  // underscored form, and a helper that is used but not added here would be undefined in the
  // module.
  std::set<std::string> helpers;
  // Props taken apart by `const { a, b: c = 1 } = defineProps()`: each local
  // name and how it reads the prop (`__props.a`).
  std::vector<std::pair<std::string, std::string>> prop_reads;
  // The files the macros' types were read from, besides the component.
  std::vector<std::filesystem::path> type_files;
  // The first statement Vue's compiler rejects, and why.
  std::optional<js::Span> refused_at;
  // Has a meaning only while `refused_at` is set; compile_vue_sfc shows it at that place in the
  // source.
  std::string refused;
};

// The type declarations one file offers the macros: the component's own
// scripts, or a file a type is imported from.
struct TypeScope {
  // The nodes in `types` hold positions into this text, so a node is of use only together with its
  // scope. Ref carries the two as a pair for that reason.
  std::string_view text;
  std::string name;           // the file as messages name it; empty for the component
  std::filesystem::path dir;  // where its relative imports start
  std::map<std::string, js::Node*, std::less<>> types;
  // Local name: the specifier and the name there ("default" for a default import).
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> imports;
  std::map<std::string, std::string, std::less<>> exported;  // exported name: local name
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> reexports;  // exported: specifier, name there
  std::vector<std::string> star_exports;  // specifiers of `export * from`
  // Used to chain the setup script's scope to that of the plain script, so that types declared
  // there are found too.
  const TypeScope* next = nullptr;        // looked in when a name is not declared here
};

// Import and export names may be string literals, as in `export { a as "b-c" }`; those are
// decoded, identifiers are copied. A null node gives an empty name.
std::string name_text(const js::Node* n) {
  if (!n) return {};
  return n->kind == js::Kind::String ? js::string_value(n) : std::string(n->text);
}

void collect_types(js::Node* program, TypeScope& sc) {
  using K = js::Kind;
  for (js::Node* s : program->list) {
    // `export interface A {}` wraps its declaration, so it is unwrapped here and both forms end up
    // in `types`. Only the wrapped one also counts as exported.
    js::Node* d = s->kind == K::ExportNamed && s->a ? s->a : s;
    if ((d->kind == K::TSInterface || d->kind == K::TSTypeAlias || d->kind == K::TSEnum) && d->a) {
      sc.types[std::string(d->a->text)] = d;
      if (d != s) sc.exported[std::string(d->a->text)] = std::string(d->a->text);
    }
    if (s->kind == K::Import && s->b && s->b->kind == K::String) {
      const std::string specifier = js::string_value(s->b);
      // `import A from './a'` is stored as A with the name "default" in './a', which lookup_export
      // later searches for there.
      if (s->a) sc.imports[std::string(s->a->text)] = {specifier, "default"};
      for (js::Node* b : s->list)
        if (b->kind == K::ImportSpecifier && b->b) sc.imports[std::string(b->b->text)] = {specifier, name_text(b->a ? b->a : b->b)};
    }
    if (s->kind == K::ExportNamed && !s->a)
      for (js::Node* e : s->list) {
        if (e->kind != K::ExportSpecifier || !e->a) continue;
        // `export { A as B }` gives local A and exported B. With a source the pair points into
        // another file and is loaded only when asked for; without one it names something in this
        // file.
        const std::string local = name_text(e->a), as = e->b ? name_text(e->b) : local;
        if (s->b && s->b->kind == K::String) sc.reexports[as] = {js::string_value(s->b), local};
        else sc.exported[as] = local;
      }
    // `export * as ns from` has a name in `a` and is left out, because it adds no names of its own
    // to the exports.
    if (s->kind == K::ExportAll && !s->a && s->b && s->b->kind == K::String) sc.star_exports.push_back(js::string_value(s->b));
  }
}

// The reads of names that stand for props in the setup script become reads
// of `__props`, wherever no inner declaration hides the name (a shorthand
// property `{ a }` becomes `{ a: __props.a }`).
void rewrite_prop_reads(js::Node* program, const std::vector<std::pair<std::string, std::string>>& reads,
                        std::vector<SpanEdit>& edits) {
  // Holds views into the strings of `reads`, which must stay unchanged until the analysis is done.
  // The analysis is limited to these names.
  std::unordered_set<std::string_view> names;
  for (const auto& [local, read] : reads) names.insert(local);
  js::SemanticModel model = js::analyze(program, {.resolved = true, .names = false, .only = &names});
  auto read_of = [&](const js::Node* id) -> const std::string* {
    auto hit = model.resolved.find(id);
    // Only symbols of scope 0, the top level, stand for props. A function parameter that is also
    // called `a` resolves to a symbol of another scope and is left alone.
    if (hit == model.resolved.end() || model.symbols[hit->second].scope != 0) return nullptr;
    for (const auto& [local, read] : reads)
      if (local == id->text) return &read;
    return nullptr;
  };
  // Identifiers already handled as shorthand properties. Without this set the loop below would add
  // a second edit for the same place.
  std::set<const js::Node*> shorthand;
  auto walk = [&](auto& self, js::Node* n) -> void {
    if (!n) return;
    if (n->kind == js::Kind::Property && n->has(js::F_SHORTHAND) && n->b && n->b->kind == js::Kind::Identifier)
      if (const std::string* read = read_of(n->b)) {
        edits.push_back({n->b->start, n->b->end, std::string(n->b->text) + ": " + *read});
        shorthand.insert(n->b);
      }
    js::each_child(n, [&](js::Node*& child) { self(self, child); });
  };
  walk(walk, program);
  // The order in which the map yields entries does not matter, as apply_edits sorts the edits by
  // position.
  for (const auto& [id, symbol] : model.resolved)
    if (!shorthand.contains(id))
      if (const std::string* read = read_of(id)) edits.push_back({id->start, id->end, *read});
}

// Reads one setup script; an object is meant for a single run(), because its members keep what the
// macros said until finish() writes the option texts. The source, the plain script's text and the
// error list are only borrowed and must outlive it. Problems go two ways: `errors_` for props or
// events that cannot be worked out, and `refused_at` for code that Vue's own compiler rejects.
class SetupAnalyzer {
 public:
  // `file` is the component file, `project_root` where the project's
  // tsconfig.json is, `plain` the text of its plain <script> (empty when none).
  SetupAnalyzer(std::string_view src, std::vector<std::string>& errors, std::filesystem::path file = {},
                std::filesystem::path project_root = {}, std::string_view plain = {}, bool plain_tsx = false)
      : src_(src), errors_(errors), file_(std::move(file)), root_(std::move(project_root)), plain_text_(plain),
        plain_tsx_(plain_tsx) {}

  // The order matters. The destructured props must be known before their reads can be rewritten,
  // and those edits must exist before visit() reaches an await, because it folds the edits inside
  // the awaited expression into its replacement. finish() comes last, as it combines what all
  // macros left behind.
  void run(js::Node* program, SetupScript& out) {
    out_ = &out;
    local_.text = src_;
    local_.dir = file_.parent_path();
    collect_types(program, local_);
    // A plain text search spares a second parse when the script cannot declare a type at all.
    if (!plain_text_.empty() && (plain_text_.find("type") != npos || plain_text_.find("interface") != npos ||
                                 plain_text_.find("enum") != npos)) {
      // The plain script's types are the component's too.
      auto& f = *foreign_.emplace_back(std::make_unique<ForeignFile>());
      f.text = std::string(plain_text_);
      // A plain script that does not parse offers no types here; compile_vue_sfc has already
      // parsed the same block through plain_script and reported the error.
      if (parse_into(f, plain_tsx_)) {
        f.scope.dir = local_.dir;
        local_.next = &f.scope;
      }
    }
    for (js::Node* s : program->list) find_destructure(s);
    if (destructure_) rewrite_prop_reads(program, out.prop_reads, out.edits);
    for (js::Node* s : program->list) statement(s);
    for (auto& [name, calls] : once_calls_) {
      if (calls.size() < 2) continue;
      // The calls are put in text order so that the second one a reader meets is the one reported.
      std::sort(calls.begin(), calls.end(), [](const js::Node* a, const js::Node* b) { return a->start < b->start; });
      refuse(calls[1], fmt::format("duplicate {}() call", name));
    }
    finish();
  }

 private:
  // Valid for nodes of the setup script only. Nodes from other files have positions in their own
  // text, which Ref::scope supplies.
  std::string_view text_of(const js::Node* n) const { return src_.substr(n->start, n->end - n->start); }

  // What Vue's compiler refuses of a macro call: the first one in the text is named.
  void refuse(const js::Node* at, std::string message) {
    // A later refusal replaces an earlier one only when it stands further up in the text, so the
    // order in which checks run does not show in the message.
    if (out_->refused_at && out_->refused_at->start <= at->start) return;
    out_->refused_at = js::Span{at->start, at->end};
    out_->refused = std::move(message);
  }

  // Walks a declaration's pattern down to the names it binds: `const { a, b: [c = 1] } = x` binds
  // a and c. Holes in array patterns arrive as null and are passed over. Names that may be
  // assigned are listed a second time in `let_bindings`.
  void bind(js::Node* p, bool assignable) {
    if (!p) return;
    switch (p->kind) {
      case js::Kind::Identifier:
        out_->bindings.emplace_back(p->text);
        if (assignable) out_->let_bindings.emplace_back(p->text);
        return;
      case js::Kind::AssignPattern:
      case js::Kind::Rest:
      case js::Kind::Spread: bind(p->a, assignable); return;
      case js::Kind::ArrayPattern:
        for (js::Node* e : p->list) bind(e, assignable);
        return;
      case js::Kind::ObjectPattern:
        // The bound name of a property is on its value side, `b`; a rest element is no property
        // and is passed on as it is.
        for (js::Node* prop : p->list) bind(prop->kind == js::Kind::Property ? prop->b : prop, assignable);
        return;
      default: return;
    }
  }

  // `const { a, b: c = 1, ...rest } = defineProps(...)`: the props are read
  // through `__props` where the script names them, so they stay reactive.
  void find_destructure(js::Node* s) {
    using K = js::Kind;
    // Only a declaration with a single declarator qualifies, since the whole statement is going to
    // be replaced. Once one has been found the rest are ignored.
    if (destructure_ || s->kind != K::VarDecl || s->list.size != 1) return;
    js::Node* d = s->list[0];
    js::Node* call = d->b;
    if (!d->a || d->a->kind != K::ObjectPattern || !call || call->kind != K::Call || !call->a ||
        call->a->kind != K::Identifier || call->a->text != "defineProps")
      return;
    std::vector<std::string> keys;
    std::string rest;
    for (js::Node* p : d->a->list) {
      if (p->kind == K::Rest && p->a && p->a->kind == K::Identifier) {
        rest = std::string(p->a->text);
        continue;
      }
      if (p->kind != K::Property || p->has(js::F_COMPUTED) || !p->a ||
          (p->a->kind != K::Identifier && p->a->kind != K::String)) {
        // `destructure_` stays null on this path, so the statement is then treated like any other.
        // The error pushed here makes the compile fail in the end.
        errors_.push_back("defineProps: a destructured prop needs a plain name as its key");
        return;
      }
      std::string key = p->a->kind == K::String ? js::string_value(p->a) : std::string(p->a->text);
      js::Node* value = p->b;
      js::Node* fallback = nullptr;
      // For `b: c = 1` the key is b, the local name c and the fallback 1; the fallback is kept for
      // the props option.
      if (value && value->kind == K::AssignPattern) {
        fallback = value->b;
        value = value->a;
      }
      if (!value || value->kind != K::Identifier) {
        errors_.push_back(fmt::format("defineProps: the prop {} is taken apart further than one name", key));
        return;
      }
      // Chooses how the prop is read: key `a` gives `__props.a`, while `a-b` cannot follow a dot
      // and becomes an index with a quoted string.
      const bool plain = !key.empty() && !(key[0] >= '0' && key[0] <= '9') &&
                         std::all_of(key.begin(), key.end(), ident_char);
      out_->prop_reads.emplace_back(std::string(value->text), plain ? "__props." + key : "__props[" + lit(key) + "]");
      if (fallback) destructured_defaults_.emplace_back(key, fallback);
      keys.push_back(lit(key));
    }
    // Set only after the whole pattern was accepted. From here on statement() skips the
    // declaration, so its names and its macro call have to be recorded below.
    destructure_ = s;
    std::string replacement;
    // `const { a, ...rest } = defineProps()` becomes `const rest = _createPropsRestProxy(__props,
    // [...])`, with the keys already taken out listed as quoted strings. Without a rest element
    // the statement vanishes.
    if (!rest.empty()) {
      out_->helpers.insert("createPropsRestProxy");
      replacement = "const " + rest + " = _createPropsRestProxy(__props, [" + fmt::format("{}", fmt::join(keys, ", ")) +
                    "])";
      out_->bindings.push_back(rest);
    }
    // Covers the whole statement. Edits of prop reads that lie inside it start later, and
    // apply_edits drops them as overlapping.
    out_->edits.push_back({s->start, s->end, replacement});
    // The local names count as bindings although no variable is left; compile_vue_sfc returns each
    // of them as a getter that reads the prop.
    for (const auto& [local, read] : out_->prop_reads) out_->bindings.push_back(local);
    props(call, "");
  }

  // A destructured prop's default as the props option writes it: a literal
  // as written, anything else made by a function (a function itself when the
  // prop is one), as Vue's compiler does.
  std::string destructured_default(js::Node* value, const std::vector<std::string>* types) const {
    using K = js::Kind;
    // The type wrappers are removed only to judge what kind of value it is; the text that is
    // returned still has them.
    js::Node* v = value;
    while (v && (v->kind == K::TSAs || v->kind == K::TSSatisfies || v->kind == K::TSNonNull || v->kind == K::Paren))
      v = v->a;
    const std::string text(text_of(value));
    const bool literal = v && (v->kind == K::String || v->kind == K::Number || v->kind == K::Bool ||
                               v->kind == K::Null || v->kind == K::Template || v->kind == K::RegExp ||
                               v->kind == K::BigInt);
    // `= 1` gives `1`, and `= []` gives `() => ([])`, so that every instance gets an array of its
    // own. The parentheses keep `{}` from being read as a function body.
    if (literal) return text;
    if (types && std::find(types->begin(), types->end(), "Function") != types->end()) return text;
    return "() => (" + text + ")";
  }

  // Handles one top-level statement: records the names it binds, then lets visit() look for macros
  // and awaits in it. The branches that return early have either removed the statement or leave it
  // with nothing to visit.
  void statement(js::Node* s) {
    using K = js::Kind;
    if (s == destructure_) return;
    switch (s->kind) {
      case K::Import: {
        out_->imports.emplace_back(text_of(s));
        out_->import_starts.push_back(s->start);
        // An import declaration cannot stand inside a function, and this text becomes the body of
        // setup(). The statement is cut out here, and compile_vue_sfc writes it at the top of the
        // module.
        out_->edits.push_back({s->start, s->end, ""});
        // The import's text is kept for the module, but a type-only import binds no name the
        // template could use.
        if (s->has(js::F_TYPE_ONLY)) return;
        if (s->a) out_->import_names.emplace_back(s->a->text);
        for (js::Node* binding : s->list) {
          if (binding->has(js::F_TYPE_ONLY)) continue;
          js::Node* local = binding->kind == K::ImportNamespace ? binding->a : binding->b;
          if (local && !is_macro(local->text)) out_->import_names.emplace_back(local->text);
        }
        add_constant_imports(s, out_->const_bindings);
        return;
      }
      case K::VarDecl:
        if (s->has(js::F_DECLARE)) return;
        for (js::Node* d : s->list) {
          // Anything but `const` may be assigned, and the template then gets a setter for it as
          // well.
          bind(d->a, s->op_as<js::VarKind>() != js::VarKind::Const);
          // `const n = 1` is known never to hold a ref. `const n = ref(0)` is not listed, because
          // a call may return anything.
          if (s->op_as<js::VarKind>() == js::VarKind::Const && d->a && d->a->kind == K::Identifier && never_a_ref(d->b))
            out_->const_bindings.emplace_back(d->a->text);
        }
        break;
      case K::Function:
      case K::Class:
        // A function without a body (`d`) is an overload signature and declares no value.
        if (s->a && !s->has(js::F_DECLARE) && (s->kind != K::Function || s->d)) {
          out_->bindings.emplace_back(s->a->text);
          out_->const_bindings.emplace_back(s->a->text);
        }
        break;
      case K::TSEnum:
        if (s->a && !s->has(js::F_DECLARE)) out_->bindings.emplace_back(s->a->text);
        break;
      case K::ExportNamed:
      case K::ExportAll:
      case K::ExportDefault:
        if (s->kind != K::ExportDefault && type_export(s)) {
          // A type may be exported (the plain script's module offers it);
          // the declaration stays for the macros, the type strip drops it.
          if (s->kind == K::ExportNamed && s->a) out_->edits.push_back({s->start, s->a->start, ""});
          else out_->edits.push_back({s->start, s->end, ""});
          return;
        }
        if (!out_->refused_at) {
          out_->refused_at = js::Span{s->start, s->end};
          out_->refused = "<script setup> cannot contain ES module exports";
        }
        return;
      case K::ExprStmt:
        if (js::Node* call = s->a; call && call->kind == K::Call && call->a && call->a->kind == K::Identifier &&
                                  call->a->text == "defineOptions") {
          // As a statement of its own the call is removed entirely. Inside a larger expression
          // macro() puts `undefined` in its place, since something has to stand there.
          options_call(call);
          out_->edits.push_back({s->start, s->end, ""});
          return;
        }
        break;
      default: break;
    }
    // Depth 0 means outside every function, where an await belongs to setup itself.
    visit(s, 0);
  }

  // A value that is never a ref, whatever it is later compared with.
  static bool never_a_ref(const js::Node* init) {
    using K = js::Kind;
    while (init && (init->kind == K::TSAs || init->kind == K::TSSatisfies || init->kind == K::TSNonNull ||
                    init->kind == K::TSTypeAssertion || init->kind == K::Paren))
      init = init->a;
    // A declaration without an initial value proves nothing, so it is not listed as constant.
    if (!init) return false;
    switch (init->kind) {
      case K::Null: case K::Bool: case K::Number: case K::BigInt: case K::String: case K::RegExp: case K::Template:
      case K::TaggedTemplate: case K::Array: case K::Object: case K::Function: case K::Arrow: case K::Class:
      case K::Unary: case K::Update: case K::Binary:
        return true;
      // Calls, identifiers, member reads, conditionals and the like might yield a ref. The answer
      // false is the cautious one: the name is then treated as something that may hold a ref.
      default:
        return false;
    }
  }

  // `export type { A }`, `export interface A {}`, `export type A = ...`, `export declare ...`.
  static bool type_export(const js::Node* s) {
    using K = js::Kind;
    if (s->has(js::F_TYPE_ONLY)) return true;
    const js::Node* d = s->kind == K::ExportNamed ? s->a : nullptr;
    return d && (d->kind == K::TSInterface || d->kind == K::TSTypeAlias || d->has(js::F_DECLARE));
  }

  // Macro calls anywhere in the statement, and the awaits of its top level.
  void visit(js::Node* n, int function_depth) {
    if (!n) return;
    using K = js::Kind;
    if (n->kind == K::Call && n->a && n->a->kind == K::Identifier && is_macro(n->a->text)) {
      // The arguments of a macro are not visited afterwards; macro() takes them as text.
      macro(n);
      return;
    }
    if (n->kind == K::Await && function_depth == 0) {
      out_->awaits = true;
      // The awaited expression is visited first, so the macros and awaits inside it have left
      // their edits before these are gathered below.
      visit(n->a, function_depth);
      out_->helpers.insert("withAsyncContext");
      js::Node* arg = n->a;
      // The inner edits of the argument are applied to its text first.
      std::vector<Edit> inner;
      // Edits inside the argument are moved into its own coordinates, applied to its text and
      // taken off the main list. If they stayed there they would overlap the edit for the whole
      // await and be dropped. For `await f(await g())` the inner rewrite thus ends up in the text
      // of the outer one.
      for (auto it = out_->edits.begin(); it != out_->edits.end();) {
        if (arg && it->start >= arg->start && it->end <= arg->end) {
          inner.push_back({it->start - arg->start, it->end - arg->start, it->text});
          it = out_->edits.erase(it);
        } else {
          ++it;
        }
      }
      std::string arg_text = arg ? apply_span_edits(text_of(arg), inner) : "undefined";
      // withAsyncContext gives back the promise and a function that restores the current instance,
      // which Vue loses across an await. `await load()` becomes `(([__temp,__restore] =
      // _withAsyncContext(() => load())),__temp = await __temp,__restore(),__temp)`, whose value
      // is the awaited result.
      out_->edits.push_back({n->start, n->end,
                             "(([__temp,__restore] = _withAsyncContext(() => " + arg_text +
                                 ")),__temp = await __temp,__restore(),__temp)"});
      return;
    }
    // An await inside a function or class does not make setup async, so the depth goes up for
    // everything below it.
    bool fn = n->kind == K::Function || n->kind == K::Arrow || n->kind == K::Class;
    // Relies on the order of js::Kind: kinds from TSTypeParams on are taken as types and not
    // entered, except the listed ones, which wrap an ordinary expression. A kind added to that
    // range that holds code has to be listed here, or the macros in it are missed.
    if (n->kind >= K::TSTypeParams && n->kind != K::TSAs && n->kind != K::TSSatisfies && n->kind != K::TSNonNull &&
        n->kind != K::TSTypeAssertion && n->kind != K::TSInstantiation)
      return;
    js::each_child(n, [&](js::Node*& child) { visit(child, function_depth + (fn ? 1 : 0)); });
  }

  // Each branch records what the macro says and adds one edit that puts run-time code where the
  // call stood. The type argument, if there is one, is the first entry of the node in `c`.
  void macro(js::Node* call) {
    std::string_view name = call->a->text;
    js::Node* type_arg = call->c && !call->c->list.empty() ? call->c->list[0] : nullptr;
    if (name == "withDefaults") {
      // visit() does not go down into macro arguments, so the inner defineProps call is read here,
      // and one edit replaces both calls.
      js::Node* inner = call->list.empty() ? nullptr : call->list[0];
      std::string defaults = call->list.size > 1 ? std::string(text_of(call->list[1])) : "";
      if (inner && inner->kind == js::Kind::Call && inner->a && inner->a->text == "defineProps") {
        props(inner, defaults);
        if (!inner->list.empty()) refuse(call, "withDefaults can only be used with type-based defineProps declaration");
      }
      out_->edits.push_back({call->start, call->end, "__props"});
      return;
    }
    if (name == "defineProps") {
      props(call, "");
      out_->edits.push_back({call->start, call->end, "__props"});
      return;
    }
    if (name == "defineEmits") {
      once_calls_["defineEmits"].push_back(call);
      if (type_arg && !call->list.empty())
        refuse(call, "defineEmits() cannot accept both type and non-type arguments at the same time");
      if (type_arg) {
        std::vector<std::string> names;
        // Both flags are reset before emit_names() sets them from the members it meets; seeing
        // both afterwards means the two ways of writing events were mixed.
        emit_calls_ = emit_properties_ = false;
        emit_names(type_arg, names, 0, &local_);
        if (emit_calls_ && emit_properties_ && !out_->refused_at) {
          out_->refused_at = js::Span{type_arg->start, type_arg->end};
          out_->refused = "defineEmits() type cannot mixed call signature and property syntax";
        }
        std::vector<std::string> quoted;
        for (auto& n : names) quoted.push_back(lit(n));
        // Only the names survive from the type form, as an array of strings. The runtime form
        // below is copied as written.
        out_->emits = "[" + fmt::format("{}", fmt::join(quoted, ", ")) + "]";
      } else if (!call->list.empty()) {
        out_->emits = std::string(text_of(call->list[0]));
      }
      out_->edits.push_back({call->start, call->end, "__emit"});
      return;
    }
    if (name == "defineExpose") {
      once_calls_["defineExpose"].push_back(call);
      out_->exposes = true;
      // Only the callee is replaced, so the argument stays in place: `defineExpose({ a })` becomes
      // `__expose({ a })`.
      out_->edits.push_back({call->a->start, call->a->end, "__expose"});
      return;
    }
    if (name == "defineSlots") {
      once_calls_["defineSlots"].push_back(call);
      if (!call->list.empty()) refuse(call, "defineSlots() cannot accept arguments");
      out_->helpers.insert("useSlots");
      out_->edits.push_back({call->start, call->end, "_useSlots()"});
      return;
    }
    if (name == "defineModel") {
      std::string model = "modelValue";
      std::string options;
      std::size_t next = 0;
      // A leading string is the model's name and moves the options to the second argument.
      // `defineModel('title', o)` reads title and o, `defineModel(o)` reads modelValue and o.
      if (!call->list.empty() && call->list[0]->kind == js::Kind::String) {
        model = js::string_value(call->list[0]);
        next = 1;
      }
      // defineModel may be called several times, so it is checked by name and not through
      // `once_calls_`.
      if (std::find(model_names_.begin(), model_names_.end(), model) != model_names_.end())
        refuse(call, fmt::format("duplicate model name {}", lit(model)));
      model_names_.push_back(model);
      if (call->list.size > next) options = std::string(text_of(call->list[next]));
      // The type argument is used only when no options are written: `defineModel<string>()` gets
      // `{ type: String }`.
      if (options.empty() && type_arg) {
        auto types = runtime_types(type_arg, 0, &local_);
        options = "{ type: " + type_list(types) + " }";
      }
      out_->models.push_back({model, options});
      out_->helpers.insert("useModel");
      out_->edits.push_back({call->start, call->end,
                             "_useModel(__props, " + lit(model) + (options.empty() ? "" : ", " + options) + ")"});
      return;
    }
    if (name == "defineOptions") {
      options_call(call);
      out_->edits.push_back({call->start, call->end, "undefined"});
    }
  }

  // Shared by the statement form and the expression form, so both count in the duplicate check.
  void options_call(js::Node* call) {
    once_calls_["defineOptions"].push_back(call);
    if (call->c && !call->c->list.empty()) refuse(call, "defineOptions() cannot accept type arguments");
    if (!call->list.empty()) out_->options = std::string(text_of(call->list[0]));
  }

  // Writes the `type` of a prop. "null" means any type and swallows the others, so String with
  // null gives `null`; String alone gives `String`, String with Number gives `[String, Number]`.
  // No types at all gives `null` too.
  static std::string type_list(const std::vector<std::string>& types) {
    if (types.empty() || std::find(types.begin(), types.end(), "null") != types.end()) return "null";
    if (types.size() == 1) return types[0];
    return "[" + fmt::format("{}", fmt::join(types, ", ")) + "]";
  }

  // Reads the arguments of defineProps for its three callers: the plain call, withDefaults and a
  // destructured declaration. It only stores what it finds, in `prop_defs_` or `runtime_props_`;
  // finish() writes the option. The edit that replaces the call is left to the caller.
  void props(js::Node* call, const std::string& defaults) {
    js::Node* type_arg = call->c && !call->c->list.empty() ? call->c->list[0] : nullptr;
    once_calls_["defineProps"].push_back(call);
    if (type_arg && !call->list.empty())
      refuse(call, "defineProps() cannot accept both type and non-type arguments at the same time");
    if (type_arg) {
      std::vector<PropDef> defs;
      type_props(type_arg, defs, 0, &local_);
      for (const auto& d : defs) out_->prop_names.push_back(d.name);
      prop_defs_ = std::move(defs);
      typed_props_ = true;
      if (!defaults.empty()) {
        out_->helpers.insert("mergeDefaults");
        defaults_ = defaults;
      }
      return;
    }
    if (call->list.empty()) {
      // `defineProps()` counts as the type form with no members, so an empty props option is still
      // written.
      typed_props_ = true;
      return;
    }
    js::Node* arg = call->list[0];
    // The runtime argument is kept word for word. Names are read only from an array or object
    // literal; for a variable, a spread or a computed key there is no name to read here.
    runtime_props_ = std::string(text_of(arg));
    if (arg->kind == js::Kind::Array) {
      for (js::Node* e : arg->list)
        if (e->kind == js::Kind::String) out_->prop_names.push_back(js::string_value(e));
    } else if (arg->kind == js::Kind::Object) {
      for (js::Node* p : arg->list) {
        if (p->kind != js::Kind::Property || p->has(js::F_COMPUTED) || !p->a) continue;
        if (p->a->kind == js::Kind::Identifier) out_->prop_names.emplace_back(p->a->text);
        else if (p->a->kind == js::Kind::String) out_->prop_names.push_back(js::string_value(p->a));
      }
    }
  }

  // A type node and the file whose names it uses.
  struct Ref {
    js::Node* node = nullptr;
    const TypeScope* scope = nullptr;
  };

  // Owns the text and the tree that `scope` points into. The objects are held through unique_ptr
  // because scopes refer to each other by address, and those addresses must stay the same when the
  // list grows.
  struct ForeignFile {
    std::string text;
    Arena arena{16 * 1024};
    TypeScope scope;
  };

  // `f.text` must have its final content before the call, since the scope and the nodes refer to
  // it. Any diagnostic counts as a failure and leaves the scope empty.
  bool parse_into(ForeignFile& f, bool tsx) {
    bool ok = false;
    run_deep(f.text.size(), [&] {
      js::SourceType type{js::Language::TypeScript, true, tsx};
      js::ParseResult parsed = js::parse(f.arena, f.text, type);
      if (parsed.panicked || !parsed.diagnostics.empty()) return;
      f.scope.text = f.text;
      collect_types(parsed.program, f.scope);
      ok = true;
    });
    return ok;
  }

  // The file an import of types names, read and parsed once; nothing (and the
  // reason in `load_errors_`) when it cannot be found or read.
  const TypeScope* load(const std::string& specifier, const TypeScope& from, bool packages) {
    namespace stdfs = std::filesystem;
    std::vector<stdfs::path> bases;
    if (specifier == "." || specifier == ".." || specifier.starts_with("./") || specifier.starts_with("../")) {
      bases.push_back((from.dir / specifier).lexically_normal());
    } else if (!specifier.empty() && specifier[0] != '/') {
      // The tsconfig is read the first time a specifier is not relative, then kept for the rest of
      // the run.
      if (!tsconfig_) tsconfig_ = project_tsconfig(root_);
      bases = tsconfig_path_targets(*tsconfig_, specifier);
      // No path alias matched and packages are off limits for this caller. No reason is recorded,
      // as add_runtime_types then simply settles for any type.
      if (bases.empty() && !packages) return nullptr;
      if (bases.empty()) bases = package_type_files(specifier, from.dir);
    }
    std::optional<stdfs::path> found;
    auto is_file = [](const stdfs::path& p) {
      std::error_code ec;
      return stdfs::is_regular_file(p, ec);
    };
    for (const auto& base : bases) {
      // The candidates in the order they are tried: the name as it is when it already has a known
      // extension, the TypeScript source of a script name, the name with an extension added, then
      // an index file. `./types` thus finds types.ts before types/index.ts.
      std::vector<stdfs::path> tries;
      const std::string b = base.native();
      for (std::string_view ext : {".ts", ".tsx", ".mts", ".cts", ".vue"})
        if (b.ends_with(ext)) tries.push_back(base);
      // `./types.js` names the file the script toolchain makes `types.js` of.
      static constexpr std::pair<std::string_view, std::string_view> kScriptOf[] = {
          {".js", ".ts"}, {".mjs", ".mts"}, {".jsx", ".tsx"}};
      for (auto [js_ext, ts_ext] : kScriptOf)
        if (b.ends_with(js_ext)) tries.push_back(b.substr(0, b.size() - js_ext.size()) + std::string(ts_ext));
      for (std::string_view ext : {".ts", ".tsx", ".d.ts", ".mts", ".vue"}) tries.push_back(b + std::string(ext));
      for (std::string_view index : {"index.ts", "index.tsx", "index.d.ts"}) tries.push_back(base / std::string(index));
      for (const auto& t : tries)
        if (is_file(t)) {
          found = t.lexically_normal();
          break;
        }
      if (found) break;
    }
    // The same key that undeclared() builds to look up the reason, so both must join the directory
    // and the specifier with the same zero byte.
    const std::string key = from.dir.native() + '\0' + specifier;
    if (!found) {
      load_errors_[key] = bases.empty() ? "no such file or installed package" : "no such file";
      return nullptr;
    }
    // Keyed by the file found and not by the specifier, so two ways of naming one file share its
    // scope. The stored pointer may be null.
    if (auto it = loaded_.find(found->native()); it != loaded_.end()) return it->second;
    // The entry stays null when reading or parsing fails below, so a second request returns at
    // once without another try.
    loaded_[found->native()] = nullptr;  // an import cycle ends here
    auto text = fs::read_file(*found);
    if (!text) {
      load_errors_[key] = text.error().message();
      return nullptr;
    }
    auto& f = *foreign_.emplace_back(std::make_unique<ForeignFile>());
    bool tsx = found->extension() == ".tsx";
    if (found->extension() == ".vue") {
      // All script blocks of a component are joined into one text, so types of either script can
      // be imported from it. The line break keeps the end of one block apart from the start of the
      // next.
      for (const SfcBlock& block : parse_sfc_blocks(*text))
        if (block.tag == "script") {
          if (const auto* lang = block.attr("lang"); lang && lang->value == "tsx") tsx = true;
          f.text += block.content;
          f.text += '\n';
        }
    } else {
      f.text = std::move(*text);
    }
    // Listed before the parse, so a file that is read but does not parse is still reported among
    // the type files.
    out_->type_files.push_back(*found);
    f.scope.dir = found->parent_path();
    f.scope.name = found->lexically_proximate(root_.empty() ? stdfs::path(".") : root_).generic_string();
    if (!parse_into(f, tsx)) {
      load_errors_[key] = "it does not parse";
      return nullptr;
    }
    loaded_[found->native()] = &f.scope;
    return &f.scope;
  }

  // The declaration file of an installed package, or of a path in it: its
  // "exports" with the "types" condition, else "types" or "typings", else
  // the JavaScript file's name with ".d.ts", in the nearest node_modules.
  static std::vector<std::filesystem::path> package_type_files(const std::string& specifier,
                                                               const std::filesystem::path& from_dir) {
    namespace stdfs = std::filesystem;
    std::size_t slash = specifier.find('/');
    // For `@scope/pkg/sub` the first slash belongs to the name, so the second one separates: the
    // name is `@scope/pkg` and the rest `sub`. The caller has made sure that the specifier is not
    // empty.
    if (specifier[0] == '@' && slash != npos) slash = specifier.find('/', slash + 1);
    const std::string name = specifier.substr(0, slash), sub = slash == npos ? "" : specifier.substr(slash + 1);
    // `dist/index.js` becomes `dist/index.d.ts` and `.mjs` becomes `.d.mts`. A path with another
    // ending, such as one that already names a declaration file, is returned unchanged.
    auto declaration_of = [](std::string file) {
      for (auto [js_ext, dts] : {std::pair<std::string_view, std::string_view>{".mjs", ".d.mts"}, {".cjs", ".d.cts"},
                                 {".js", ".d.ts"}})
        if (file.ends_with(js_ext) && !file.ends_with(".d" + std::string(js_ext)))
          return file.substr(0, file.size() - js_ext.size()) + std::string(dts);
      return file;
    };
    // The types a conditional export names: "types" first, then the conditions a bundler takes.
    auto types_of = [&](auto& self, const json::Value* e, int depth) -> std::optional<std::string> {
      // A string is a file, an object is searched by condition, and anything else yields nothing.
      // The depth limit stops very deeply nested manifests.
      if (!e || depth > 8) return std::nullopt;
      if (const std::string* f = e->as_string()) return declaration_of(*f);
      const json::Object* o = e->as_object();
      if (!o) return std::nullopt;
      for (std::string_view c : {"types", "import", "module", "default", "require"})
        if (auto t = self(self, o->find(c), depth + 1)) return t;
      return std::nullopt;
    };
    std::error_code ec;
    // Climbs from the importing directory to the root, and the first node_modules that has the
    // package decides. At the root the parent is the directory itself, which ends the loop.
    for (stdfs::path dir = from_dir;; dir = dir.parent_path()) {
      const stdfs::path pkg = dir / "node_modules" / name;
      if (stdfs::is_directory(pkg, ec)) {
        std::optional<json::Value> manifest;
        if (auto text = fs::read_file(pkg / "package.json"))
          if (auto v = json::parse(*text); v && v->as_object()) manifest = std::move(*v);
        const json::Object* m = manifest ? manifest->as_object() : nullptr;
        if (const json::Value* exports = m ? m->find("exports") : nullptr) {
          const json::Object* eo = exports->as_object();
          // An "exports" object is keyed either by paths, which start with ".", or directly by
          // conditions. The second form describes only the package's main entry, so a path into
          // the package finds nothing in it and falls through to the file itself.
          const bool by_path = eo && !eo->empty() && eo->begin()->key.starts_with(".");
          const json::Value* entry = by_path ? eo->find(sub.empty() ? "." : "./" + sub) : sub.empty() ? exports : nullptr;
          if (auto t = types_of(types_of, entry, 0)) return {(pkg / *t).lexically_normal()};
        }
        // Returned without an extension; load() goes through its usual endings for it.
        if (!sub.empty()) return {pkg / sub};
        for (std::string_view field : {"types", "typings"})
          if (const json::Value* v = m ? m->find(field) : nullptr; v && v->as_string())
            return {(pkg / *v->as_string()).lexically_normal()};
        // The name derived from "main" is only a guess at where the declarations are, so the
        // package's index.d.ts is offered as a second choice.
        if (const json::Value* v = m ? m->find("main") : nullptr; v && v->as_string())
          return {(pkg / declaration_of(*v->as_string())).lexically_normal(), pkg / "index.d.ts"};
        return {pkg / "index.d.ts"};
      }
      if (dir == dir.parent_path() || dir.empty()) break;
    }
    return {};
  }

  // The declaration a type name stands for in a file: declared there, or imported.
  // Installed packages are looked into only with `packages` (the type of the
  // props or events themselves, not the type of one prop: that would read a
  // framework's whole declarations for each component naming one of its types).
  Ref lookup(std::string_view name, const TypeScope* sc, int depth = 0, bool packages = true) {
    for (; sc && depth <= 32; sc = sc->next) {
      // A declaration in the scope wins over an import of the same name, and both win over the
      // scopes further along `next`.
      if (auto it = sc->types.find(name); it != sc->types.end()) return {it->second, sc};
      if (auto it = sc->imports.find(name); it != sc->imports.end()) {
        const TypeScope* f = load(it->second.first, *sc, packages);
        // Once the name is found among the imports, the search ends there. A file that cannot be
        // loaded gives an empty Ref, and the remaining scopes are not asked.
        return f ? lookup_export(it->second.second, f, depth + 1, packages) : Ref{};
      }
    }
    return {};
  }

  Ref lookup_export(const std::string& name, const TypeScope* sc, int depth, bool packages) {
    // Bounds chains of files that export from one another, which could otherwise go round without
    // end.
    if (depth > 32) return {};
    if (auto it = sc->exported.find(name); it != sc->exported.end())
      return lookup(it->second, sc, depth + 1, packages);
    if (auto it = sc->reexports.find(name); it != sc->reexports.end()) {
      const TypeScope* f = load(it->second.first, *sc, packages);
      return f ? lookup_export(it->second.second, f, depth + 1, packages) : Ref{};
    }
    // A type that is declared in the file but not exported is accepted too, ahead of the `export
    // *` files.
    if (auto it = sc->types.find(name); it != sc->types.end()) return {it->second, sc};
    for (const std::string& specifier : sc->star_exports)
      if (const TypeScope* f = load(specifier, *sc, packages))
        if (Ref r = lookup_export(name, f, depth + 1, packages); r.node) return r;
    return {};
  }

  // Follows a name to its declaration and returns it with the scope it was found in, which has to
  // be used for every name inside it. A name that leads nowhere comes back as the reference
  // itself, and callers take a remaining TSTypeRef as the sign of a utility type or an unknown
  // one.
  Ref resolve_type(js::Node* t, const TypeScope* sc) {
    while (t && t->kind == js::Kind::TSParenType) t = t->a;
    if (t && t->kind == js::Kind::TSTypeRef && t->a && t->a->kind == js::Kind::Identifier)
      if (Ref r = lookup(t->a->text, sc); r.node) return r;
    return {t, sc};
  }

  // A later property replaces an earlier one of the same name but keeps its position in the list.
  // As an interface's bases are read before its own members, its own declaration wins.
  static void merge_prop(std::vector<PropDef>& out, PropDef d) {
    auto same = std::find_if(out.begin(), out.end(), [&](const PropDef& p) { return p.name == d.name; });
    if (same != out.end()) *same = std::move(d);
    else out.push_back(std::move(d));
  }

  void members(js::Node* owner, std::vector<PropDef>& out, int depth, const TypeScope* sc) {
    for (js::Node* m : owner->list) {
      // Index and call signatures name no prop, and a computed key cannot be known here, so these
      // members are passed over.
      if (m->kind != js::Kind::TSPropertySig && m->kind != js::Kind::TSMethodSig) continue;
      if (!m->a || m->has(js::F_COMPUTED)) continue;
      PropDef d;
      d.name = name_text(m->a);
      d.required = !m->has(js::F_OPTIONAL);
      if (m->kind == js::Kind::TSMethodSig) d.types = {"Function"};
      else d.types = runtime_types(m->c, depth + 1, sc);
      merge_prop(out, std::move(d));
    }
  }

  // The string literal types a key type stands for (`'a' | 'b'`, an alias of them).
  void key_names(js::Node* t, const TypeScope* sc, std::vector<std::string>& out, int depth) {
    // The depth limit ends aliases that refer to themselves. Parts that are no string literal add
    // no key.
    if (!t || depth > 32) return;
    Ref r = resolve_type(t, sc);
    if (!r.node) return;
    if (r.node->kind == js::Kind::TSTypeAlias) return key_names(r.node->c, r.scope, out, depth + 1);
    if (r.node->kind == js::Kind::TSUnion)
      for (js::Node* m : r.node->list) key_names(m, r.scope, out, depth + 1);
    if (r.node->kind == js::Kind::TSLiteralType && r.node->a && r.node->a->kind == js::Kind::String)
      out.push_back(js::string_value(r.node->a));
  }

  // Adds to `out` the props that a type describes. Every step down passes the scope of the file in
  // which that part was found, because the same name may mean something else in another file. The
  // depth limit ends types that refer to themselves.
  void type_props(js::Node* t, std::vector<PropDef>& out, int depth, const TypeScope* sc) {
    if (!t || depth > 32) return;
    Ref ref = resolve_type(t, sc);
    js::Node* r = ref.node;
    if (!r) return;
    switch (r->kind) {
      case js::Kind::TSTypeLiteral: members(r, out, depth, ref.scope); return;
      case js::Kind::TSInterface:
        if (r->c)
          for (js::Node* ext : r->c->list) {
            // Bases are looked up by plain name. One that cannot be found is reported, because the
            // component would otherwise quietly lack its props.
            Ref base = ext->a && ext->a->kind == js::Kind::Identifier ? lookup(ext->a->text, ref.scope) : Ref{};
            if (base.node) type_props(base.node, out, depth + 1, base.scope);
            else undeclared(ext, "defineProps", ref.scope);
          }
        // Comes after the bases, so that merge_prop lets the interface's own members replace
        // inherited ones.
        members(r, out, depth, ref.scope);
        return;
      case js::Kind::TSTypeAlias: type_props(r->c, out, depth + 1, ref.scope); return;
      case js::Kind::TSIntersection:
        for (js::Node* part : r->list) type_props(part, out, depth + 1, ref.scope);
        return;
      case js::Kind::TSUnion: {
        // Every member's props; one that several members have takes all their
        // types and is optional when it is in any of them.
        std::vector<PropDef> merged;
        for (js::Node* part : r->list) {
          std::vector<PropDef> inner;
          type_props(part, inner, depth + 1, ref.scope);
          for (PropDef& d : inner) {
            auto same = std::find_if(merged.begin(), merged.end(), [&](const PropDef& p) { return p.name == d.name; });
            if (same == merged.end()) {
              merged.push_back(std::move(d));
              continue;
            }
            // For `{ a: string } | { a?: number }` the prop a ends up optional, with the types
            // String and Number.
            same->required = same->required && d.required;
            for (auto& t : d.types)
              if (std::find(same->types.begin(), same->types.end(), t) == same->types.end()) same->types.push_back(t);
          }
        }
        for (PropDef& d : merged) merge_prop(out, std::move(d));
        return;
      }
      case js::Kind::TSTypeRef: {
        // The utility types that keep a type's properties.
        const std::string_view name = r->a && r->a->kind == js::Kind::Identifier ? r->a->text : std::string_view();
        const std::size_t args = r->c ? r->c->list.size : 0;
        if (args == 1 && (name == "Partial" || name == "Required" || name == "Readonly")) {
          std::vector<PropDef> inner;
          type_props(r->c->list[0], inner, depth + 1, ref.scope);
          for (PropDef& d : inner) {
            // Partial makes every prop optional and Required makes every prop required; Readonly
            // changes nothing that matters at run time.
            if (name != "Readonly") d.required = name == "Required";
            merge_prop(out, std::move(d));
          }
          return;
        }
        if (args == 2 && (name == "Pick" || name == "Omit")) {
          std::vector<PropDef> inner;
          std::vector<std::string> keys;
          type_props(r->c->list[0], inner, depth + 1, ref.scope);
          key_names(r->c->list[1], ref.scope, keys, depth + 1);
          // A prop is kept when "its name is listed" equals "this is Pick". Pick thus keeps the
          // listed props and Omit the others.
          for (PropDef& d : inner)
            if ((std::find(keys.begin(), keys.end(), d.name) != keys.end()) == (name == "Pick"))
              merge_prop(out, std::move(d));
          return;
        }
        // A reference still unresolved at this point is neither a known declaration nor one of the
        // utility types above.
        undeclared(r, "defineProps", ref.scope);
        return;
      }
      default: {
        // A union, a mapped or conditional type...: the props would be missing.
        const std::string_view text = ref.scope->text.substr(r->start, r->end - r->start);
        errors_.push_back(fmt::format("defineProps: the props of the type {} cannot be told (write them as an object "
                                      "type, an interface, or the runtime form)",
                                      text));
        return;
      }
    }
  }

  // A type the props or events are made of that cannot be read: they would be missing.
  void undeclared(const js::Node* type, std::string_view macro, const TypeScope* sc) {
    // Words the error according to the cause. If the name is imported, it says whether the file
    // could not be read or does not offer the type; otherwise the name is simply not declared. The
    // text is cut from `sc`, so `type` must be a node of that same file.
    const std::string_view text = sc->text.substr(type->start, type->end - type->start);
    const js::Node* id = type->a && type->a->kind == js::Kind::Identifier ? type->a : nullptr;
    for (const TypeScope* s = sc; id && s; s = s->next)
      if (auto it = s->imports.find(id->text); it != s->imports.end()) {
        auto why = load_errors_.find(s->dir.native() + '\0' + it->second.first);
        errors_.push_back(fmt::format("{}: the type {} is imported from \"{}\", {}", macro, text, it->second.first,
                                      why != load_errors_.end()
                                          ? "which cannot be read: " + why->second
                                          : "which declares no type " + it->second.second + " that it exports"));
        return;
      }
    const std::string where = sc->name.empty() ? std::string("this component's script") : sc->name;
    errors_.push_back(fmt::format("{}: the type {} is not declared in {} "
                                  "(declare it there, or use the runtime form)",
                                  macro, text, where));
  }

  std::vector<std::string> runtime_types(js::Node* t, int depth, const TypeScope* sc) {
    std::vector<std::string> out;
    add_runtime_types(t, out, depth, sc);
    return out;
  }

  // Adds the run-time constructors a type stands for, each one once. "null" is added when a type
  // allows anything or cannot be worked out, and type_list then gives up on checking. Hitting the
  // depth limit has the same effect, which ends recursive aliases.
  void add_runtime_types(js::Node* t, std::vector<std::string>& out, int depth, const TypeScope* sc) {
    auto add = [&](std::string_view s) {
      if (std::find(out.begin(), out.end(), s) == out.end()) out.emplace_back(s);
    };
    if (!t || depth > 32) {
      add("null");
      return;
    }
    using K = js::Kind;
    switch (t->kind) {
      case K::TSKeyword:
        switch (t->op_as<js::TypeKeyword>()) {
          case js::TypeKeyword::String: add("String"); return;
          case js::TypeKeyword::Number: add("Number"); return;
          case js::TypeKeyword::Boolean: add("Boolean"); return;
          case js::TypeKeyword::Object: add("Object"); return;
          case js::TypeKeyword::BigInt: add("BigInt"); return;
          case js::TypeKeyword::Symbol: add("Symbol"); return;
          // These add nothing, so `string | null` is checked as String alone.
          case js::TypeKeyword::Null:
          case js::TypeKeyword::Undefined:
          case js::TypeKeyword::Void: return;
          default: add("null"); return;
        }
      case K::TSLiteralType:
        if (!t->a) return add("null");
        if (t->a->kind == K::String || t->a->kind == K::Template) return add("String");
        // `-1` is parsed as a unary expression around a number, hence the second kind.
        if (t->a->kind == K::Number || t->a->kind == K::Unary) return add("Number");
        if (t->a->kind == K::Bool) return add("Boolean");
        if (t->a->kind == K::Null) return;
        return add("null");
      case K::TSTemplateType: return add("String");
      case K::TSArray:
      case K::TSTuple: return add("Array");
      case K::TSFunctionType:
      case K::TSConstructorType: return add("Function");
      case K::TSTypeLiteral:
      case K::TSMapped: return add("Object");
      case K::TSParenType: return add_runtime_types(t->a, out, depth + 1, sc);
      case K::TSUnion:
        for (js::Node* m : t->list) add_runtime_types(m, out, depth + 1, sc);
        return;
      case K::TSIntersection: return add("Object");
      case K::TSTypeOperator:
        // `readonly string[]` is judged by the type behind the operator and gives Array. The other
        // operators, such as `keyof`, yield property keys, which may be strings, numbers or
        // symbols.
        if (t->op_as<js::TypeOperator>() == js::TypeOperator::Readonly) return add_runtime_types(t->a, out, depth + 1, sc);
        add("String");
        add("Number");
        add("Symbol");
        return;
      case K::TSTypeRef: {
        // The built-in names are compared before any lookup, so they are not searched for in the
        // component or its imports.
        std::string_view name = t->a && t->a->kind == K::Identifier ? t->a->text : std::string_view();
        if (name == "Array" || name == "ReadonlyArray") return add("Array");
        if (name == "Function") return add("Function");
        if (name == "Record" || name == "Partial" || name == "Required" || name == "Readonly" || name == "Pick" ||
            name == "Omit" || name == "InstanceType")
          return add("Object");
        if (name == "String" || name == "Number" || name == "Boolean" || name == "Date" || name == "Map" ||
            name == "Set" || name == "WeakMap" || name == "WeakSet" || name == "Promise" || name == "Error" ||
            name == "RegExp" || name == "Symbol" || name == "Object")
          return add(name);
        // Packages are not searched for the type of a single prop. A type that comes from one adds
        // "null", which turns the check off for that prop.
        if (Ref r = name.empty() ? Ref{} : lookup(name, sc, 0, false); r.node) {
          js::Node* decl = r.node;
          if (decl->kind == K::TSTypeAlias) return add_runtime_types(decl->c, out, depth + 1, r.scope);
          if (decl->kind == K::TSInterface) return add("Object");
          if (decl->kind == K::TSEnum) {
            // An enum counts as String as soon as one member is set to a string or template, and
            // as Number otherwise.
            bool strings = false;
            for (js::Node* m : decl->list)
              if (m->b && (m->b->kind == K::String || m->b->kind == K::Template)) strings = true;
            return add(strings ? "String" : "Number");
          }
        }
        return add("null");
      }
      default: return add("null");
    }
  }

  // Collects event names from the type given to defineEmits. They come from the first parameter of
  // call signatures, as in `(e: 'change') => void`, or from the keys of properties and methods.
  // Which of the two was seen is noted in the flags that macro() checks afterwards.
  void emit_names(js::Node* t, std::vector<std::string>& out, int depth, const TypeScope* sc) {
    if (!t || depth > 32) return;
    Ref ref = resolve_type(t, sc);
    js::Node* r = ref.node;
    if (!r) return;
    if (r->kind == js::Kind::TSTypeAlias) return emit_names(r->c, out, depth + 1, ref.scope);
    if (r->kind == js::Kind::TSIntersection) {
      for (js::Node* p : r->list) emit_names(p, out, depth + 1, ref.scope);
      return;
    }
    if (r->kind == js::Kind::TSFunctionType)
      return literal_names(r->list.empty() ? nullptr : r->list[0], out, ref.scope);
    // Nothing is known about the members of an unresolved name, so it is reported and not taken as
    // a component without events.
    if (r->kind == js::Kind::TSTypeRef) return undeclared(r, "defineEmits", ref.scope);
    if (r->kind != js::Kind::TSTypeLiteral && r->kind != js::Kind::TSInterface) return;
    for (js::Node* m : r->list) {
      if (m->kind == js::Kind::TSCallSig) emit_calls_ = true;
      if (m->kind == js::Kind::TSPropertySig || m->kind == js::Kind::TSMethodSig) emit_properties_ = true;
      if (m->kind == js::Kind::TSCallSig && !m->list.empty()) {
        literal_names(m->list[0], out, ref.scope);
      } else if ((m->kind == js::Kind::TSPropertySig || m->kind == js::Kind::TSMethodSig) && m->a &&
                 !m->has(js::F_COMPUTED)) {
        std::string n = m->a->kind == js::Kind::String ? js::string_value(m->a) : std::string(m->a->text);
        if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
      }
    }
  }

  // The string literal types of a call signature's first parameter.
  void literal_names(js::Node* param, std::vector<std::string>& out, const TypeScope* sc) {
    if (!param) return;
    // The type annotation of a parameter is kept in `d`; any other kind of parameter gives no
    // names.
    js::Node* type = param->kind == js::Kind::Identifier ? param->d : nullptr;
    // An explicit stack takes the place of recursion, and the step limit ends aliases that lead
    // back to themselves. The last entry is taken first, so `'a' | 'b'` yields b before a.
    std::vector<Ref> stack{{type, sc}};
    for (int steps = 0; !stack.empty() && steps < 4096; ++steps) {
      Ref ref = stack.back();
      stack.pop_back();
      if (!ref.node) continue;
      ref = resolve_type(ref.node, ref.scope);
      js::Node* t = ref.node;
      if (!t) continue;
      if (t->kind == js::Kind::TSTypeAlias) stack.push_back({t->c, ref.scope});
      else if (t->kind == js::Kind::TSParenType) stack.push_back({t->a, ref.scope});
      else if (t->kind == js::Kind::TSUnion)
        for (js::Node* m : t->list) stack.push_back({m, ref.scope});
      else if (t->kind == js::Kind::TSLiteralType && t->a && t->a->kind == js::Kind::String) {
        std::string n = js::string_value(t->a);
        if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
      }
    }
  }

  // Turns what the macros left in the members into the final texts of the props and emits options.
  // It must run after every statement was visited, since models, defaults and props may come in
  // any order in the script.
  void finish() {
    // Props: the declared ones and those of the models.
    std::vector<std::string> model_props, model_emits;
    // A model called `title` adds the props `title` and `titleModifiers` and the event
    // `update:title`. The default `modelValue` pairs with `modelModifiers`.
    for (const auto& [name, options] : out_->models) {
      model_props.push_back(key_text(name) + ": " + (options.empty() ? "{}" : options));
      model_props.push_back(key_text(name == "modelValue" ? "modelModifiers" : name + "Modifiers") + ": {}");
      model_emits.push_back(lit("update:" + name));
      out_->prop_names.push_back(name);
    }
    std::vector<std::string> props_entries;
    for (const auto& d : prop_defs_) {
      // One entry reads, for example, `count: { type: Number, required: false, default: 0 }`. The
      // default part appears only for a destructured prop with a fallback.
      std::string entry = key_text(d.name) + ": { type: " + type_list(d.types) + ", required: " +
                          (d.required ? "true" : "false");
      for (const auto& [key, value] : destructured_defaults_)
        if (key == d.name) entry += ", default: " + destructured_default(value, &d.types);
      props_entries.push_back(entry + " }");
    }
    // With runtime props the argument's shape may be unknown here, so the defaults are merged at
    // run time: `['a']` with `a = 1` gives `_mergeDefaults(['a'], { a: 1 })`.
    if (!runtime_props_.empty() && !destructured_defaults_.empty()) {
      // A function or a name given as the default is the default itself,
      // never called to make one.
      std::vector<std::string> defaults;
      for (const auto& [key, value] : destructured_defaults_) {
        js::Node* v = value;
        while (v && (v->kind == js::Kind::TSAs || v->kind == js::Kind::TSSatisfies || v->kind == js::Kind::Paren)) v = v->a;
        const bool as_is = v && (v->kind == js::Kind::Function || v->kind == js::Kind::Arrow || v->kind == js::Kind::Identifier);
        defaults.push_back(key_text(key) + ": " + (as_is ? std::string(text_of(value)) : destructured_default(value, nullptr)));
        // The extra `__skip_` key marks this default as the value itself, so that the helper does
        // not take a function for a factory.
        if (as_is) defaults.push_back(key_text("__skip_" + key) + ": true");
      }
      out_->helpers.insert("mergeDefaults");
      runtime_props_ = "/*@__PURE__*/_mergeDefaults(" + runtime_props_ + ", { " + fmt::format("{}", fmt::join(defaults, ", ")) + " })";
    }
    if (!runtime_props_.empty()) {
      // The runtime props may be an array, an object or a variable, so the model props cannot be
      // written into them and are joined at run time.
      if (model_props.empty()) {
        out_->props = runtime_props_;
      } else {
        out_->helpers.insert("mergeModels");
        out_->props = "_mergeModels(" + runtime_props_ + ", { " + fmt::format("{}", fmt::join(model_props, ", ")) + " })";
      }
    } else if (typed_props_ || !model_props.empty()) {
      // The type form is generated here, so its entries and the model props fit into one object
      // literal. withDefaults' second argument is then wrapped around the result as written.
      auto entries = props_entries;
      entries.insert(entries.end(), model_props.begin(), model_props.end());
      out_->props = "{ " + fmt::format("{}", fmt::join(entries, ", ")) + " }";
      if (!defaults_.empty()) out_->props = "/*@__PURE__*/_mergeDefaults(" + out_->props + ", " + defaults_ + ")";
    }
    // Events follow the same pattern: alone they form an array, next to declared ones they are
    // merged at run time, since the declared ones may have any form.
    if (!model_emits.empty()) {
      if (out_->emits.empty()) {
        out_->emits = "[" + fmt::format("{}", fmt::join(model_emits, ", ")) + "]";
      } else {
        out_->helpers.insert("mergeModels");
        out_->emits = "_mergeModels(" + out_->emits + ", [" + fmt::format("{}", fmt::join(model_emits, ", ")) + "])";
      }
    }
  }

  std::string_view src_;
  std::vector<std::string>& errors_;
  // What the type of defineEmits is written with: call signatures, properties (Vue's compiler takes one or the other).
  bool emit_calls_ = false, emit_properties_ = false;
  // Set by run() and used by nearly every method below, so none of those may be called before it.
  SetupScript* out_ = nullptr;
  std::filesystem::path file_, root_;
  std::string_view plain_text_;
  bool plain_tsx_ = false;
  TypeScope local_;
  // Keeps the parsed files alive as long as the analyzer; `loaded_` and the TypeScope links only
  // point into them.
  std::vector<std::unique_ptr<ForeignFile>> foreign_;
  // By path of the file found. A null value means it was tried without success.
  std::map<std::string, const TypeScope*> loaded_;
  std::map<std::string, std::string> load_errors_;  // by importing directory and specifier
  std::optional<TsconfigOptions> tsconfig_;
  std::vector<PropDef> prop_defs_;
  // The text of a runtime props argument. Being non-empty is also what makes finish() take the
  // runtime path.
  std::string runtime_props_;
  const js::Node* destructure_ = nullptr;
  std::vector<std::pair<std::string, js::Node*>> destructured_defaults_;  // prop, default value
  // The calls of each macro that may be written once, and the model names taken.
  std::map<std::string, std::vector<const js::Node*>, std::less<>> once_calls_;
  std::vector<std::string> model_names_;
  std::string defaults_;
  // Set for a type argument and also for `defineProps()` without arguments, so that a props option
  // is written even with no entries.
  bool typed_props_ = false;
};

// Starts out as a failure. A caller that passes one as an error slot sets `ok` first, because
// plain_script writes to it only when something went wrong.
struct ParsedScript {
  bool ok = false;
  std::string error;
  std::optional<js::Span> at;  // of the error in the block's text, when known
};

// Parses `text` and hands the program to `f` (on a stack deep enough for it).
// A program the parser only recovered from (a top-level `return`, a legacy
// octal literal, ...) or that the language rejects (a name declared twice,
// ...) is an error too: the browser would refuse the whole module.
template <typename F>
ParsedScript with_program(std::string_view text, bool typescript, bool jsx, F&& f) {
  ParsedScript result;
  run_deep(text.size(), [&] {
    // The arena lives only inside this call, and the nodes are gone once it returns. `f` must
    // therefore copy whatever it wants to keep.
    Arena arena(text.size() * 4 + 4096);
    js::SourceType type{typescript ? js::Language::TypeScript : js::Language::JavaScript, true, jsx};
    js::ParseResult parsed = js::parse(arena, text, type);
    if (parsed.panicked || !parsed.diagnostics.empty()) {
      // Only the first diagnostic is passed on. A parser that gave up without one leaves no
      // position, so the error is then shown without a code frame.
      result.error = parsed.diagnostics.empty() ? "unknown" : parsed.diagnostics[0].message;
      if (!parsed.diagnostics.empty()) result.at = parsed.diagnostics[0].span;
      return;
    }
    std::vector<js::Diagnostic> early = js::early_errors(parsed.program, type);
    if (!early.empty()) {
      result.error = early[0].message;
      result.at = early[0].span;
      return;
    }
    // `f` runs only when both the parse and the early checks found nothing, so it can rely on a
    // well-formed program.
    result.ok = true;
    f(parsed.program);
  });
  return result;
}

// The value names a plain <script> declares at its top level, and its text with
// `export default` turned into `const {name} =` (nothing when it has none).
struct PlainScript {
  std::string code;
  std::vector<std::string> names;
  std::vector<std::string> const_names;  // of those, the imports that can never be assigned
  // Tells compile_vue_sfc whether the constant for the default export exists in `code`, and so
  // whether it may be referred to.
  bool has_default = false;
  std::vector<CopiedRun> runs;  // of the block's text that `code` keeps
};

PlainScript plain_script(std::string_view text, bool typescript, bool jsx, std::string_view name,
                         ParsedScript& error) {
  PlainScript out;
  std::vector<Edit> edits;
  auto parsed = with_program(text, typescript, jsx, [&](js::Node* program) {
    for (js::Node* s : program->list) {
      using K = js::Kind;
      // An exported declaration binds its name just as a plain one does, so it is unwrapped first.
      js::Node* decl = s->kind == K::ExportNamed && s->a ? s->a : s;
      if (s->kind == K::ExportDefault && s->a) {
        out.has_default = true;
        // The edit ends where the exported value starts, so only the words before it change:
        // `export default { a }` becomes `const __default__ = { a }`. The value itself stays a
        // copied run that source positions can follow.
        edits.push_back({s->start, s->a->start, "const " + std::string(name) + " = "});
        continue;
      }
      if (decl->kind == K::Import && !decl->has(js::F_TYPE_ONLY)) {
        add_constant_imports(decl, out.const_names);
        if (decl->a) out.names.emplace_back(decl->a->text);
        for (js::Node* binding : decl->list) {
          if (binding->has(js::F_TYPE_ONLY)) continue;
          js::Node* local = binding->kind == K::ImportNamespace ? binding->a : binding->b;
          if (local) out.names.emplace_back(local->text);
        }
      } else if (decl->kind == K::VarDecl && !decl->has(js::F_DECLARE)) {
        for (js::Node* d : decl->list)
          if (d->a && d->a->kind == K::Identifier) out.names.emplace_back(d->a->text);
      } else if ((decl->kind == K::Function || decl->kind == K::Class || decl->kind == K::TSEnum) && decl->a &&
                 !decl->has(js::F_DECLARE)) {
        out.names.emplace_back(decl->a->text);
      }
    }
  });
  // On failure the error slot is filled and `code` stays empty; the caller has to check `error.ok`
  // before using the result.
  if (!parsed.ok) {
    error = std::move(parsed);
    return out;
  }
  // The runs are counted from the start of the block. The caller adds the block's offset in the
  // file.
  out.code = apply_span_edits(text, std::move(edits), out.runs, 0);
  return out;
}

// The scope id is a hash of this path, so it is made relative to the project root and written with
// forward slashes, which keeps the machine's directories out of the id. A file outside the root
// keeps the path it was given.
std::string relative_path(std::string_view path, const VornelConfig& config) {
  std::filesystem::path p{std::string(path)};
  if (p.is_absolute() && !config.root.empty()) {
    std::error_code ec;
    auto rel = std::filesystem::relative(p, config.root, ec);
    if (!ec && !rel.empty() && !rel.string().starts_with("..")) p = rel;
  }
  std::string s = p.generic_string();
  if (s.starts_with("./")) s.erase(0, 2);
  return s;
}

// `my-button.vue` becomes `MyButton`: a character that cannot be in an identifier is dropped and
// makes the next lower-case letter a capital (minus 32 in ASCII). A name with nothing usable left
// becomes "Anonymous".
std::string component_name(std::string_view path) {
  std::string stem = std::filesystem::path(std::string(path)).stem().string();
  std::string out;
  bool up = true;
  for (char ch : stem) {
    if (!ident_char(ch)) {
      up = true;
      continue;
    }
    out += up && ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch;
    up = false;
  }
  return out.empty() ? "Anonymous" : out;
}

// A missing block and a block without `lang` both give an empty string, so callers need no null
// check.
std::string lang_of(const SfcBlock* b) {
  if (!b) return "";
  const auto* l = b->attr("lang");
  return l ? l->value : "";
}

}  // namespace

// Reads the top-level blocks in source order. `start` is the position of the block's "<" and
// `offset` that of its content, both in `s`, and later error positions are built on them. A block
// without an end stops the reading and is the last entry, with `closed` false; compile_vue_sfc
// relies on that and looks only at the last one.
std::vector<SfcBlock> parse_sfc_blocks(std::string_view s) {
  std::vector<SfcBlock> out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto lt = s.find('<', i);
    if (lt == npos) break;
    if (s.compare(lt, 4, "<!--") == 0) {
      auto close = s.find("-->", lt + 4);
      i = close == npos ? s.size() : close + 3;
      continue;
    }
    std::size_t n = lt + 1;
    while (n < s.size() && (ident_char(s[n]) || s[n] == '-')) ++n;
    // A "<" that no name follows is plain text between blocks and is stepped over.
    if (n == lt + 1) {
      i = lt + 1;
      continue;
    }
    std::string tag(s.substr(lt + 1, n - lt - 1));
    SfcBlock block;
    block.tag = tag;
    block.start = lt;
    // Searches from the end of the name, so a `>` inside a quoted attribute value is not taken for
    // the end of the tag.
    std::size_t gt = start_tag_end(s, n);
    if (gt == npos) {
      block.closed = false;
      out.push_back(std::move(block));
      break;
    }
    bool self_closing = gt > n && s[gt - 1] == '/';
    block.attrs = tag_attrs(s.substr(n, (self_closing ? gt - 1 : gt) - n));
    if (self_closing) {
      out.push_back(std::move(block));
      i = gt + 1;
      continue;
    }
    std::size_t body = gt + 1, close = npos;
    // Templates may hold further `<template>` elements, so the depth is counted to find the
    // matching end tag. The other blocks are raw text and end at their first end tag.
    if (tag == "template") {
      int depth = 1;
      for (std::size_t k = body; k < s.size(); ++k) {
        if (s[k] != '<') continue;
        if (s.compare(k, 4, "<!--") == 0) {
          auto c = s.find("-->", k + 4);
          if (c == npos) break;
          // Lands on the last character of the comment, and the loop's ++k makes the final step.
          k = c + 2;
        } else if (tag_at(s, k, "</", "template")) {
          if (--depth == 0) {
            close = k;
            break;
          }
        } else if (tag_at(s, k, "<", "template")) {
          std::size_t e = start_tag_end(s, k);
          // A self-closing inner template has no end tag and must not raise the depth.
          if (e != npos && s[e - 1] != '/') ++depth;
        }
      }
    } else {
      for (std::size_t k = s.find("</" + tag, body); k != npos; k = s.find("</" + tag, k + 1)) {
        // `</script` may also be the start of a longer name, so the match is checked and the
        // search goes on if it fails.
        if (tag_at(s, k, "</", tag)) {
          close = k;
          break;
        }
      }
    }
    if (close == npos) {
      block.closed = false;
      out.push_back(std::move(block));
      break;
    }
    block.content = std::string(s.substr(body, close - body));
    block.offset = body;
    auto end = s.find('>', close);
    i = end == npos ? s.size() : end + 1;
    out.push_back(std::move(block));
  }
  return out;
}

// The first 8 hex digits of the hash follow the prefix. "data-v-" is 7 characters long, which is
// why `substr(7)` in compile_vue_sfc yields the bare hash.
std::string vue_scope_id(std::string_view relative_path) {
  return "data-v-" + hash::blake3_hex(relative_path).substr(0, 8);
}

std::string scope_vue_css(std::string_view css, std::string_view id) {
  std::string out;
  // A quarter more room than the input, as a starting guess for the added attributes; the string
  // grows further if needed.
  out.reserve(css.size() + css.size() / 4);
  scope_rules(css, id, out);
  return out;
}

std::string scope_svelte_css(std::string_view css, std::string_view id) {
  std::string out;
  out.reserve(css.size() + css.size() / 4);
  // Starts at group depth 0 and turns on Svelte's reading of `:global()`.
  scope_rules(css, id, out, 0, true);
  return out;
}

namespace {

// The characters of a CSS name. Unlike ident_char it takes `-` and non-ASCII bytes and leaves out
// `$`.
bool css_name_char(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-' ||
         static_cast<unsigned char>(ch) >= 0x80;
}

// The end of the comment or string that starts at `i`, or `i` when none does.
std::size_t skip_css_comment_or_string(std::string_view css, std::size_t i) {
  if (css[i] == '/' && i + 1 < css.size() && css[i + 1] == '*') {
    auto close = css.find("*/", i + 2);
    return close == npos ? css.size() : close + 2;
  }
  if (css[i] == '"' || css[i] == '\'') {
    for (std::size_t j = i + 1; j < css.size(); ++j) {
      // A string also ends at a line break, so a forgotten quote spoils only its own line and not
      // the rest of the sheet. A backslash hides the character after it, a line break included.
      if (css[j] == '\\') ++j;
      else if (css[j] == css[i] || css[j] == '\n') return j + 1;
    }
    return css.size();
  }
  return i;
}

// "animation" or "animation-name", with or without a vendor prefix: 1 for the
// shorthand, 2 for the name property, 0 for any other property.
int animation_property(std::string_view prop) {
  // For `-webkit-animation` everything up to the second dash is removed, and `animation` is left
  // to compare.
  if (prop.size() > 2 && prop[0] == '-') {
    auto dash = prop.find('-', 1);
    if (dash == npos) return 0;
    prop.remove_prefix(dash + 1);
  }
  return prop == "animation" ? 1 : prop == "animation-name" ? 2 : 0;
}

}  // namespace

// Renames the @keyframes of a sheet and the animation declarations that use them. It takes two
// passes, because a declaration may stand before the rule it names. Names without a @keyframes
// rule in this sheet stay as they are. With `every_name` each matching word of a value is renamed,
// otherwise only the first match in each comma-separated item.
std::string rename_scoped_keyframes(std::string_view css, const std::function<std::string(std::string_view)>& rename,
                                    bool every_name) {
  std::vector<SpanEdit> edits;
  std::map<std::string, std::string, std::less<>> names;
  // The @keyframes rules and their names.
  for (std::size_t i = 0; i < css.size();) {
    std::size_t skip = skip_css_comment_or_string(css, i);
    if (skip != i) {
      i = skip;
      continue;
    }
    if (css[i] != '@') {
      ++i;
      continue;
    }
    std::size_t e = i + 1;
    while (e < css.size() && css_name_char(css[e])) ++e;
    std::string_view at = css.substr(i + 1, e - i - 1);
    i = e;
    if (!(at == "keyframes" || (at.starts_with('-') && at.ends_with("-keyframes")))) continue;
    std::size_t n = e;
    while (n < css.size() && white(css[n])) ++n;
    std::size_t ne = n;
    while (ne < css.size() && (css_name_char(css[ne]) || css[ne] == '\\')) ne += css[ne] == '\\' ? 2 : 1;
    // An escape counts for two characters and can step past the end of the text, hence the clamp.
    ne = std::min(ne, css.size());
    if (ne == n) continue;
    std::string_view name = css.substr(n, ne - n);
    std::string renamed = rename(name);
    if (renamed != name) edits.push_back({n, ne, renamed});
    // emplace keeps the first entry, so a prefixed and a plain @keyframes rule of the same name
    // share one mapping.
    names.emplace(std::string(name), std::move(renamed));
    i = ne;
  }
  if (names.empty()) return std::string(css);
  // The animation declarations that name them.
  char before = '{';
  // `before` holds the last character that was neither white space nor part of a comment or
  // string. A property name can only follow "{" or ";", which tells it from words in selectors and
  // values.
  for (std::size_t i = 0; i < css.size();) {
    std::size_t skip = skip_css_comment_or_string(css, i);
    if (skip != i) {
      i = skip;
      continue;
    }
    char ch = css[i];
    if (white(ch)) {
      ++i;
      continue;
    }
    if (!(css_name_char(ch) && (before == '{' || before == ';'))) {
      before = ch;
      ++i;
      continue;
    }
    std::size_t e = i;
    while (e < css.size() && css_name_char(css[e])) ++e;
    int kind = animation_property(css.substr(i, e - i));
    std::size_t colon = e;
    while (colon < css.size() && white(css[colon])) ++colon;
    // Set to the last character of the name, so the word that follows is not taken for a property.
    before = css[e - 1];
    i = e;
    if (kind == 0 || colon >= css.size() || css[colon] != ':') continue;
    // The value: up to the ";" or "}" that ends it, split at commas outside parentheses.
    std::size_t v = colon + 1;
    int parens = 0;
    bool item_done = false;
    while (v < css.size()) {
      std::size_t sk = skip_css_comment_or_string(css, v);
      if (sk != v) {
        v = sk;
        continue;
      }
      char c = css[v];
      // Outside parentheses these end the value; the "!" is that of `!important`.
      if (parens == 0 && (c == ';' || c == '}' || c == '!')) break;
      if (c == '(') ++parens;
      else if (c == ')' && parens > 0) --parens;
      else if (c == ',' && parens == 0) item_done = false;
      if (parens == 0 && css_name_char(c)) {
        std::size_t te = v;
        while (te < css.size() && (css_name_char(css[te]) || css[te] == '(')) {
          if (css[te] == '(') break;
          ++te;
        }
        // A word followed by "(" is a function such as `steps(`, not an animation name. Continuing
        // at the parenthesis raises `parens`, and the words inside are passed over.
        if (te < css.size() && css[te] == '(') {
          v = te;
          continue;
        }
        auto hit = names.find(css.substr(v, te - v));
        // With the suffix `-1a2b3c4d`, `fade 1s, slide 2s` becomes `fade-1a2b3c4d 1s,
        // slide-1a2b3c4d 2s`: the comma clears `item_done`, so the second item gets its own
        // rename.
        if (!(item_done && !every_name) && hit != names.end()) {
          if (hit->second != hit->first) edits.push_back({v, te, hit->second});
          item_done = true;
        }
        v = te;
        continue;
      }
      ++v;
    }
    // Stops on the character that ended the value, so the next round stores it in `before` and the
    // following declaration is recognised.
    i = v;
  }
  return apply_span_edits(css, std::move(edits));
}

namespace {
std::filesystem::path component_file(std::string_view path, const VornelConfig& config) {
  std::filesystem::path p(std::string{path});
  return p.is_absolute() ? p : config.root / p;
}
}  // namespace

// A quick text test that spares most components a parse. It may say yes when no type is imported,
// which only costs time; on a no, vue_type_files returns an empty list at once.
bool vue_may_import_types(std::string_view source) {
  return source.find("import") != npos &&
         (source.find("defineProps<") != npos || source.find("defineEmits<") != npos ||
          source.find("defineModel<") != npos);
}

std::vector<std::filesystem::path> vue_type_files(std::string_view source, std::string_view path,
                                                  const VornelConfig& config) {
  if (!vue_may_import_types(source)) return {};
  const SfcBlock *script = nullptr, *setup = nullptr;
  auto blocks = parse_sfc_blocks(source);
  for (const auto& b : blocks) {
    // The first block of each kind counts, the same choice that compile_vue_sfc makes.
    if (b.tag == "script" && b.attr("setup") && !setup) setup = &b;
    else if (b.tag == "script" && !b.attr("setup") && !script) script = &b;
  }
  const std::string lang = lang_of(setup);
  if (!setup || (lang != "ts" && lang != "tsx")) return {};
  // Errors are collected and then ignored: this call only wants the list of files, and
  // compile_vue_sfc reports the same problems itself.
  std::vector<std::string> errors;
  SetupScript ss;
  SetupAnalyzer analyzer(setup->content, errors, component_file(path, config), config.root,
                         script && lang_of(script) == lang ? std::string_view(script->content) : std::string_view(),
                         lang == "tsx");
  with_program(setup->content, true, lang == "tsx", [&](js::Node* program) { analyzer.run(program, ss); });
  return ss.type_files;
}

// The whole compile. Each step returns its first error and nothing half-finished comes back. The
// pointers taken from `blocks` stay in use to the end, so that list must not change after it is
// read.
Result<TransformOutput> compile_vue_sfc(std::string_view source, std::string_view path, bool production,
                                        const VornelConfig& config) {
  auto blocks = parse_sfc_blocks(source);
  // A block cut off by the end of the file would be left out of the component.
  if (!blocks.empty() && !blocks.back().closed) {
    const SfcBlock& open = blocks.back();
    const std::string shown = code_frame::display_path(std::filesystem::path(std::string(path)), config.root);
    const std::string message = fmt::format("<{}> has no end tag (</{}>)", open.tag, open.tag);
    Error e = Error::format("Failed to compile {}: {}", path, message);
    // Marks "<" and the tag's name, so `<script` is underlined over 1 + 6 = 7 characters.
    e.caused_by(code_frame::describe(shown, source, open.start, open.start + 1 + open.tag.size(), message));
    return fail(std::move(e));
  }
  const SfcBlock *tmpl = nullptr, *script = nullptr, *setup = nullptr;
  std::vector<const SfcBlock*> styles;
  for (const auto& b : blocks) {
    if (b.tag == "template" && !tmpl) tmpl = &b;
    else if (b.tag == "script" && b.attr("setup") && !setup) setup = &b;
    else if (b.tag == "script" && !b.attr("setup") && !script) script = &b;
    else if (b.tag == "style") styles.push_back(&b);
  }
  const std::string rel = relative_path(path, config);
  const std::string scope_id = vue_scope_id(rel);
  // Blocks whose text is another file: a plain script is that module, a
  // global style is imported; the others would need that file's text here.
  std::vector<std::string> style_imports;
  std::optional<SfcBlock> script_src;
  auto src_of = [](const SfcBlock* b) -> const TemplateAttribute* {
    const auto* a = b ? b->attr("src") : nullptr;
    return a && !a->bare ? a : nullptr;
  };
  if (src_of(tmpl)) return failf("Failed to compile {}: <template src> is not supported (write the template inline)", path);
  if (src_of(setup)) return failf("Failed to compile {}: <script setup> cannot take its code from src", path);
  if (const auto* a = src_of(script)) {
    script_src = *script;
    // The block's content becomes a small module that passes on the other file's exports. Its
    // default export is then handled like one written inline.
    script_src->content = "import __sfc_src__ from " + lit(a->value) + ";\nexport * from " + lit(a->value) +
                          ";\nexport default __sfc_src__;\n";
    script = &*script_src;
  }
  // Another template language read as HTML would render its source as text.
  if (const std::string tl = lang_of(tmpl); !tl.empty() && tl != "html")
    return failf("Failed to compile {}: <template lang=\"{}\">: {} templates are not supported; write the template in "
                 "HTML",
                 path, tl, tl == "pug" || tl == "jade" ? "Pug" : tl);
  for (const SfcBlock* st : styles) {
    // Another language's rules read as CSS would style the page wrongly.
    const std::string style_lang = lang_of(st);
    const char* other = style_lang == "scss" || style_lang == "sass" ? "Sass"
                        : style_lang == "less"                       ? "Less"
                        : style_lang == "stylus" || style_lang == "styl" ? "Stylus"
                                                                       : nullptr;
    if (other)
      return failf("Failed to compile {}: <style lang=\"{}\">: {} stylesheets are not supported; write the styles in "
                   "CSS",
                   path, style_lang, other);
  }
  for (auto it = styles.begin(); it != styles.end();) {
    const auto* a = src_of(*it);
    if (!a) {
      ++it;
      continue;
    }
    // Scoping and class maps rewrite the rules, and that needs their text here; an import alone
    // cannot provide it.
    if ((*it)->attr("scoped") || (*it)->attr("module"))
      return failf("Failed to compile {}: a {} <style> cannot take its rules from src (write them inline, or import "
                   "{} unscoped)",
                   path, (*it)->attr("scoped") ? "scoped" : "module", a->value);
    style_imports.push_back(a->value);
    it = styles.erase(it);
  }
  // One language for both scripts, taken from the setup script when there is one.
  std::string lang = lang_of(setup ? setup : script);
  const bool typescript = lang == "ts" || lang == "tsx";
  const bool jsx = lang == "tsx" || lang == "jsx";

  TransformOutput out;
  // Styles: scoped ones carry the component's attribute; modules get their class map.
  bool scoped = false, slotted = false;
  std::string css;
  std::vector<CssVar> style_vars;
  std::vector<std::pair<std::string, std::vector<CssModuleClass>>> modules;
  for (std::size_t i = 0; i < styles.size(); ++i) {
    const SfcBlock& st = *styles[i];
    // A style the stylesheet parser rejects fails the build, as the same text in a .css file does.
    {
      // The older deep combinators are no valid CSS, so they are blanked out for the check. They
      // are replaced by the same number of spaces, which keeps every position after them right for
      // error messages.
      std::string checked = st.content;
      if (st.attr("scoped"))
        for (std::string_view deep : {">>>", "/deep/"})
          for (auto at = checked.find(deep); at != npos; at = checked.find(deep, at))
            checked.replace(at, deep.size(), deep.size(), ' ');
      // Checks the content untrimmed, because `st.offset` is the position of its first character.
      if (auto e = component_style_error(source, st.offset, checked, path, config.root.string())) return fail(std::move(*e));
    }
    std::string block(text::trim_white_space(st.content));
    // The bindings are replaced before anything else, so the steps below see ordinary
    // `var(--name)` values.
    if (block.find("v-bind") != npos) block = take_css_vars(block, scope_id.substr(7), style_vars);
    if (const auto* m = st.attr("module")) {
      // As a .module.css file is scoped: composes declarations become the
      // classes' values (and imports of the sheets they name), :global() is unwrapped.
      auto scoped_module = css_module_transform(block, rel + (i ? "?" + std::to_string(i) : ""),
                                                css_module_path(path, config.root.string()));
      block = std::move(scoped_module.code);
      // `<style module>` is reached as `$style` in the template, `<style module="m">` as `m`.
      modules.push_back({m->bare || m->value.empty() ? "$style" : m->value, std::move(scoped_module.classes)});
    }
    if (st.attr("scoped")) {
      scoped = true;
      // Has to be tested before scoping, which rewrites the `:slotted(` away.
      if (block.find(":slotted(") != npos || block.find("::v-slotted(") != npos) slotted = true;
      block = scope_vue_css(block, scope_id);
      // Keyframes of a scoped style are the component's own, as the animations that name them.
      std::string suffix = "-" + scope_id.substr(7);
      block = rename_scoped_keyframes(block, [&](std::string_view name) { return std::string(name) + suffix; }, false);
    }
    if (!css.empty()) css += "\n";
    css += block;
  }
  // Set whenever the component has a style block, even when the CSS is empty.
  if (!styles.empty()) out.extracted = css;

  std::vector<std::string> errors;
  std::string code;
  std::set<std::string> helpers;
  std::string main = "_sfc_main";

  SetupScript ss;
  PlainScript plain;
  // A script that does not parse or compile, named at its place in the file.
  auto script_error = [&](const SfcBlock& block, const ParsedScript& parsed, std::string_view failed = "parse") {
    Error e = Error::format("Failed to {} {}: {}", failed, path, parsed.error);
    if (parsed.at) {
      // Parser positions count from the start of the block, so the block's offset is added. The
      // end is at least one character further on, and both are held inside the source.
      const std::size_t at = std::min(block.offset + parsed.at->start, source.size());
      const std::size_t end = std::min(block.offset + std::max(parsed.at->end, parsed.at->start + 1), source.size());
      e.caused_by(code_frame::describe(code_frame::display_path(std::filesystem::path(std::string(path)), config.root),
                                       source, at, end, parsed.error));
    }
    return fail(std::move(e));
  };
  if (script) {
    // Starts as success, since plain_script touches it only on failure. Beside a setup script the
    // default export is called `__default__`, to be merged later; alone it is the component
    // itself.
    ParsedScript error{.ok = true};
    plain = plain_script(script->content, typescript, jsx, setup ? "__default__" : main, error);
    if (!error.ok) return script_error(*script, error);
  }
  if (setup) {
    SetupAnalyzer analyzer(setup->content, errors, component_file(path, config), config.root,
                           script && typescript ? std::string_view(script->content) : std::string_view(), jsx);
    // The analyzer runs while the tree is alive; what it stores in `ss` is all that is left
    // afterwards.
    auto parsed = with_program(setup->content, typescript, jsx, [&](js::Node* program) { analyzer.run(program, ss); });
    if (!parsed.ok) return script_error(*setup, parsed);
    if (ss.refused_at) return script_error(*setup, ParsedScript{.ok = false, .error = ss.refused, .at = ss.refused_at}, "compile");
    if (!errors.empty()) return failf("Failed to compile {}: {}", path, errors[0]);
  }

  // The template's names: the setup script's bindings (its imports and the plain script's too).
  std::vector<std::string> setup_names = ss.bindings;
  setup_names.insert(setup_names.end(), ss.import_names.begin(), ss.import_names.end());
  // Without a setup script the plain script's variables are private to the module, and the
  // template cannot see them.
  if (setup) setup_names.insert(setup_names.end(), plain.names.begin(), plain.names.end());
  VueTemplateResult rendered;
  if (tmpl) {
    VueTemplateOptions topt;
    topt.script_setup = setup != nullptr;
    topt.setup_bindings = &setup_names;
    topt.props = &ss.prop_names;
    std::vector<std::string> const_names = ss.const_bindings;
    if (setup) const_names.insert(const_names.end(), plain.const_names.begin(), plain.const_names.end());
    topt.const_bindings = &const_names;
    std::vector<std::string> prop_locals;
    for (const auto& read : ss.prop_reads) prop_locals.push_back(read.first);
    topt.prop_locals = &prop_locals;
    topt.typescript = typescript;
    topt.self_name = std::filesystem::path(std::string(path)).stem().string();
    // Passed on only for scoped styles that do not use `:slotted()`.
    topt.no_slotted = scoped && !slotted;
    std::string_view tsrc = tmpl->content;
    rendered = compile_vue_template(tsrc, topt);
    // The helpers of the template, the setup script and the CSS variables meet in one set, so each
    // is imported once.
    helpers.insert(rendered.helpers.begin(), rendered.helpers.end());
    // Markup Vue's compiler rejects stops the build: the page would show something else than written.
    if (const auto& bad = rendered.syntax_error) {
      const std::size_t at = std::min(tmpl->offset + bad->at, source.size());
      const std::string shown = code_frame::display_path(std::filesystem::path(std::string(path)), config.root);
      Error e = Error::format("Failed to compile {}: {}", path, bad->message);
      e.caused_by(code_frame::describe(shown, source, at, std::min(at + 2, source.size()), bad->message));
      return fail(std::move(e));
    }
  }

  // The styles' v-bind() values, named as the template names them.
  std::vector<std::pair<std::string, std::string>> css_vars;
  for (const auto& v : style_vars) {
    VueTemplateOptions eopt;
    eopt.script_setup = setup != nullptr;
    eopt.setup_bindings = &setup_names;
    eopt.props = &ss.prop_names;
    eopt.typescript = typescript;
    auto read = vue_expression(v.expression, eopt);
    if (!read) return failf("Failed to compile {}: v-bind({}) in <style> is not an expression", path, v.expression);
    css_vars.emplace_back(v.name, std::move(read->code));
    std::vector<std::string> used;
    // set_union needs both lists sorted and leaves the result sorted, which the binary searches
    // below depend on. Merging them here also means that an import used only by a style's v-bind()
    // is returned from setup.
    std::set_union(rendered.used.begin(), rendered.used.end(), read->used.begin(), read->used.end(),
                   std::back_inserter(used));
    rendered.used = std::move(used);
  }

  std::string body_imports;
  // Runs of the file the module holds, at their places in the module's
  // imports (those of the setup script, moved up) or in `module` below.
  std::vector<CopiedRun> import_runs;
  for (std::size_t i = 0; i < ss.imports.size(); ++i) {
    // The place is taken before the text is appended, so it is where this import starts within
    // `body_imports`.
    if (setup && i < ss.import_starts.size())
      import_runs.push_back({body_imports.size(), setup->offset + ss.import_starts[i], ss.imports[i].size()});
    body_imports += ss.imports[i] + "\n";
  }
  for (const auto& sheet : style_imports) body_imports += "import " + lit(sheet) + ";\n";
  for (std::size_t i = 0; i < rendered.asset_imports.size(); ++i)
    body_imports += "import _imports_" + std::to_string(i) + " from " + lit(rendered.asset_imports[i]) + ";\n";
  std::string module;
  // The runs of the file that the module keeps, at their places in `module`.
  std::vector<CopiedRun> runs;
  if (script) {
    // The text made for `<script src>` does not exist in the component, so no positions may lead
    // into it.
    if (!script_src)
      for (const auto& r : plain.runs) runs.push_back({r.at, script->offset + r.from, r.length});
    module += plain.code + "\n";
  }
  if (setup) {
    helpers.insert(ss.helpers.begin(), ss.helpers.end());
    std::vector<CopiedRun> body_runs;
    // `setup->offset` is passed as the base, so the runs already give positions in the whole file,
    // while their `at` still counts from the start of `body`.
    std::string body = apply_span_edits(setup->content, ss.edits, body_runs, setup->offset);
    // What setup returns: every binding of the script, and the imports the template uses.
    std::vector<std::string> returned;
    auto add_returned = [&](const std::string& n) {
      if (std::find(returned.begin(), returned.end(), n) == returned.end()) returned.push_back(n);
    };
    for (const auto& n : ss.bindings) add_returned(n);
    // Imports are returned only if the template or a style uses them.
    for (const auto& n : ss.import_names)
      if (std::binary_search(rendered.used.begin(), rendered.used.end(), n)) add_returned(n);
    for (const auto& n : plain.names)
      if (std::binary_search(rendered.used.begin(), rendered.used.end(), n)) add_returned(n);
    std::vector<std::string> entries;
    for (const auto& n : returned) {
      auto read = std::find_if(ss.prop_reads.begin(), ss.prop_reads.end(), [&](const auto& r) { return r.first == n; });
      // A destructured prop gets a getter, so each read goes to `__props`. A `let n` becomes `get
      // n() { return n }, set n(v) { n = v }`, so that the template sees and makes changes to the
      // variable itself. Anything else is returned by value.
      if (read != ss.prop_reads.end())
        entries.push_back("get " + n + "() { return " + read->second + " }");
      else if (std::find(ss.let_bindings.begin(), ss.let_bindings.end(), n) != ss.let_bindings.end())
        entries.push_back("get " + n + "() { return " + n + " }, set " + n + "(v) { " + n + " = v }");
      else
        entries.push_back(n);
    }
    std::string options = "  __name: " + lit(component_name(rel)) + ",\n";
    // The options of defineOptions are spread first, so the keys written after them win.
    if (!ss.options.empty()) options = "  ...(" + ss.options + "),\n" + options;
    if (!ss.props.empty()) options += "  props: " + ss.props + ",\n";
    if (!ss.emits.empty()) options += "  emits: " + ss.emits + ",\n";
    options += std::string("  ") + (ss.awaits ? "async " : "") + "setup(__props, { expose: __expose, emit: __emit }) {\n";
    if (!ss.exposes) options += "__expose();\n";
    if (ss.awaits) options += "let __temp, __restore\n";
    // Where the setup body will start within `options`; everything added before this point shifts
    // the body and must already be in place.
    const std::size_t body_in_options = options.size();
    options += body + "\nconst __returned__ = { " + fmt::format("{}", fmt::join(entries, ", ")) + " }\n" +
               "Object.defineProperty(__returned__, '__isScriptSetup', { enumerable: false, value: true })\n" +
               "return __returned__\n}\n";
    // With a default export in the plain script, the generated options are assigned onto that
    // object and replace keys of the same name.
    const std::string opening = script && plain.has_default
                                    ? "const " + main + " = /*@__PURE__*/Object.assign(__default__, {\n"
                                    : "const " + main + " = {\n";
    // The three lengths add up to the start of the body in `module`. With 100 characters already
    // there, an opening of 20 and 200 in front of the body, it starts at 320.
    const std::size_t body_at = module.size() + opening.size() + body_in_options;
    for (const auto& r : body_runs) runs.push_back({body_at + r.at, r.from, r.length});
    module += opening + options + (script && plain.has_default ? "});\n" : "};\n");
  } else if (!script || !plain.has_default) {
    // There is no component object yet, so an empty one is made for the render function and the
    // other properties to be set on.
    module += "const " + main + " = {};\n";
  }
  std::size_t render_at = npos;  // where the render function starts in `module`, then in `whole`
  if (tmpl) {
    module += "\n";
    render_at = module.size();
    module += rendered.code + "\n" + main + ".render = render;\n";
  }
  if (!css_vars.empty()) {
    // The style's values, set on the component's root elements while it
    // lives; the getter reads the instance's state as the render function does.
    std::vector<std::string> entries;
    for (const auto& [name, expression] : css_vars)
      entries.push_back(lit(name) + ": (" + expression + ")");
    helpers.insert("useCssVars");
    module += "const __injectCSSVars__ = () => { _useCssVars((_ctx) => { const $setup = _ctx.$.setupState, $props = "
              "_ctx.$props; return { " + fmt::format("{}", fmt::join(entries, ", ")) + " } }) };\n";
    // The original setup is kept and called after the CSS variables are registered, which has to
    // happen while the instance is being set up. A component without a setup gets the registering
    // function as its setup.
    module += "const __setup__ = " + main + ".setup;\n";
    module += main + ".setup = __setup__ ? (props, ctx) => { __injectCSSVars__(); return __setup__(props, ctx) } : " +
              "__injectCSSVars__;\n";
  }
  if (scoped) module += main + ".__scopeId = " + lit(scope_id) + ";\n";
  if (!modules.empty()) {
    std::vector<std::string> entries;
    for (const auto& [name, classes] : modules) {
      std::vector<std::string> pairs;
      for (const auto& c : classes) pairs.push_back(lit(c.name) + ": " + lit(c.scoped));
      entries.push_back(lit(name) + ": { " + fmt::format("{}", fmt::join(pairs, ", ")) + " }");
    }
    module += main + ".__cssModules = { " + fmt::format("{}", fmt::join(entries, ", ")) + " };\n";
  }
  // Production builds leave out the component's file path.
  if (!production) module += main + ".__file = " + lit(rel) + ";\n";
  module += "export default " + main + ";\n";

  std::string header;
  if (!helpers.empty()) {
    std::vector<std::string> names;
    for (const auto& h : helpers) names.push_back(h + " as _" + h);
    header = "import { " + fmt::format("{}", fmt::join(names, ", ")) + " } from \"vue\";\n";
  }
  std::string whole = "// Vue SFC — compiled by Vornel\n" + header;
  // The runs are moved in two steps: those of the imports by the length of the header, and those
  // of the module only after the imports have been appended. Swapping these lines would shift them
  // by the wrong amount.
  for (auto& r : import_runs) r.at += whole.size();
  whole += body_imports;
  for (auto& r : runs) r.at += whole.size();
  if (render_at != npos) render_at += whole.size();
  // The imports come first in the text, so putting their runs in front keeps the list sorted by
  // `at`, which the binary search over it needs.
  runs.insert(runs.begin(), import_runs.begin(), import_runs.end());
  whole += module;
  ComponentScript compiled =
      compile_component_script(whole, typescript, jsx, "vue", !typescript, config.source_maps);
  if (compiled.gave_up) {
    // A template expression that does not parse is named where the
    // component writes it (its first occurrence after the template's tag).
    if (const auto& bad = rendered.first_bad) {
      // The expression is known only by its text, so it is searched for again from the template's
      // tag on. If it is not found, the general message below is used.
      const std::size_t from = source.find("<template");
      const std::size_t found = from == std::string_view::npos ? from : source.find(bad->text, from);
      if (found != std::string_view::npos) {
        const std::size_t at = found + bad->at;
        const std::string shown = code_frame::display_path(std::filesystem::path(std::string(path)), config.root);
        Error e = Error::format("Failed to parse {}: {}", path, bad->message);
        e.caused_by(code_frame::describe(shown, source, at, std::min(at + 1, source.size()), bad->message));
        return fail(std::move(e));
      }
    }
    return failf("Failed to parse {}: {}", path, compiled.error);
  }
  std::vector<std::string> dynamic = js::collect_dynamic_imports(compiled.code);
  // The compiled code's places in the module lead into the file where the
  // module holds the file's text as written; the rest has no place there.
  std::vector<js::CodeMapping> mappings;
  mappings.reserve(compiled.mappings.size());
  for (const auto& m : compiled.mappings) {
    // Finds the first run that starts after the position, so the one before it is the only run
    // that can contain it. With a run at 100 taken from 40 and 10 long, position 105 lies inside
    // and leads to 40 + 5 = 45.
    auto run = std::upper_bound(runs.begin(), runs.end(), std::size_t(m.original),
                                [](std::size_t o, const CopiedRun& r) { return o < r.at; });
    if (run != runs.begin() && m.original < std::prev(run)->at + std::prev(run)->length) {
      --run;
      mappings.push_back({m.generated, static_cast<std::uint32_t>(run->from + (m.original - run->at)), m.name});
      continue;
    }
    // The render function's code leads to the template's element, text or
    // expression it was made from.
    if (render_at == npos || m.original < render_at || m.original >= render_at + rendered.code.size()) continue;
    const std::size_t in_render = m.original - render_at;
    // The marks are searched the same way: the last one at or before the position tells which part
    // of the template the code came from. Code in front of the first mark is left out.
    auto mark = std::upper_bound(rendered.marks.begin(), rendered.marks.end(), in_render,
                                 [](std::size_t o, const VueTemplateResult::Mark& k) { return o < k.at; });
    if (mark == rendered.marks.begin()) continue;
    mappings.push_back({m.generated, static_cast<std::uint32_t>(tmpl->offset + std::prev(mark)->from), {}});
  }
  TransformOutput passes = complete_script_output(std::move(compiled.code), source, path, production, config, dynamic,
                                                  std::move(mappings));
  out.code = std::move(passes.code);
  out.map = std::move(passes.map);
  out.dynamic_imports = std::move(passes.dynamic_imports);
  // CSS from the later passes goes after the component's own, joined by a line break.
  if (passes.extracted) out.extracted = out.extracted ? *out.extracted + "\n" + *passes.extracted : *passes.extracted;
  return out;
}

namespace {

// Copies `text` with the edits applied and notes in `runs`, if given, which stretches were kept.
// `base` is where `text` starts in the source and `out_base` where the result starts in its
// output. For "abcdef" with 2 to 4 replaced by "X", the result is "abXef" with the runs 0 from 0
// and 3 from 4, both 2 long.
std::string apply_edits(std::string_view text, std::vector<SpanEdit> edits, std::vector<CopiedRun>* runs,
                        std::size_t base, std::size_t out_base) {
  std::sort(edits.begin(), edits.end(), [](const SpanEdit& a, const SpanEdit& b) { return a.start < b.start; });
  std::string out;
  std::size_t copied = 0;
  auto copy = [&](std::size_t from, std::size_t length) {
    // Empty stretches are not recorded. The others are added from left to right, so the runs come
    // out in ascending order.
    if (runs && length) runs->push_back({out_base + out.size(), base + from, length});
    out.append(text, from, length);
  };
  for (const auto& e : edits) {
    // An edit that starts inside the part already replaced is dropped, so of two nested edits the
    // outer, earlier one wins. find_destructure relies on this.
    if (e.start < copied) continue;
    copy(copied, e.start - copied);
    out += e.text;
    copied = e.end;
  }
  // The text after the last edit. The min keeps the length from wrapping round when an edit
  // reaches to the end or beyond.
  copy(copied, text.size() - std::min(copied, text.size()));
  return out;
}

}  // namespace

std::string apply_span_edits(std::string_view text, std::vector<SpanEdit> edits) {
  return apply_edits(text, std::move(edits), nullptr, 0, 0);
}

// The edits are taken by value, so sorting them does not disturb the caller's list. The runs are
// appended to whatever `runs` already holds.
std::string apply_span_edits(std::string_view text, std::vector<SpanEdit> edits, std::vector<CopiedRun>& runs,
                             std::size_t base, std::size_t out_base) {
  return apply_edits(text, std::move(edits), &runs, base, out_base);
}

}  // namespace vornel::transform
