// The Svelte compiler for runes, single-brace expressions and blocks.
//
// The component's script keeps its text; its reactive names are rewritten in
// place (`count` → `$.get(count)`, `count += 1` → `$.set(count, $.get(count) + 1)`,
// a prop `title` → `title()`), so the rest of the script runs as written. The
// markup becomes DOM code: each dynamic part is an effect that the signals it
// reads run again, each block ({#if}, {#each}, {#key}, a component, a snippet)
// owns a range of nodes between two markers that it draws again as a whole.
#include "transform/svelte.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "js/early_errors.hpp"
#include "js/parser.hpp"
#include "js/toolchain.hpp"
#include "js/scoped_walk.hpp"
#include "js/walk.hpp"
#include "platform/arena.hpp"
#include "platform/deep_stack.hpp"
#include "platform/text.hpp"
#include "transform/sfc.hpp"
#include "transform/style.hpp"
#include "transform/vue.hpp"

namespace vornel::transform {

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::string_view kUnsupported = " is not supported by vornel's Svelte compiler";

std::string lit(std::string_view s) { return text::js_string_literal(s); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

std::string_view trim(std::string_view s) { return text::trim_white_space(s); }

// The offset of `close` that ends the code starting at p, past strings,
// template literals, comments and nested brackets; npos when it never comes.
std::size_t scan_to(std::string_view s, std::size_t p, char close) {
  while (p < s.size()) {
    char c = s[p];
    if (c == close) return p;
    switch (c) {
      case '"':
      case '\'': {
        ++p;
        while (p < s.size() && s[p] != c && s[p] != '\n') p += s[p] == '\\' ? 2 : 1;
        ++p;
        continue;
      }
      case '`': {
        ++p;
        while (p < s.size() && s[p] != '`') {
          if (s[p] == '\\') {
            p += 2;
            continue;
          }
          if (s[p] == '$' && p + 1 < s.size() && s[p + 1] == '{') {
            p = scan_to(s, p + 2, '}');
            if (p == npos) return npos;
          }
          ++p;
        }
        ++p;
        continue;
      }
      case '(': p = scan_to(s, p + 1, ')'); break;
      case '[': p = scan_to(s, p + 1, ']'); break;
      case '{': p = scan_to(s, p + 1, '}'); break;
      case '/':
        if (p + 1 < s.size() && s[p + 1] == '/') {
          p = s.find('\n', p);
          if (p == npos) return npos;
          continue;
        }
        if (p + 1 < s.size() && s[p + 1] == '*') {
          p = s.find("*/", p + 2);
          if (p == npos) return npos;
          p += 2;
          continue;
        }
        break;
      default: break;
    }
    if (p == npos) return npos;
    ++p;
  }
  return npos;
}

// ---------------------------------------------------------------- markup tree

struct Piece {
  bool expr = false;
  std::string text;  // literal text (entities decoded) or expression source
  std::size_t at = 0;
};

struct Attr {
  enum class K { Static, Bare, Value, Spread, Attach } k = K::Static;
  std::string name;
  std::vector<Piece> parts;  // Value: one expression, or text and expressions mixed
  std::size_t at = 0;
};

struct SNode {
  enum class K { Element, Text, Expr, Html, Render, Const, If, Each, Key, Snippet, Await } k = K::Text;
  std::size_t at = 0;
  std::string name;  // element tag, snippet name
  std::vector<Attr> attrs;
  std::vector<SNode> children;
  std::string text;  // Text: the text; expressions, Const's declaration, Each's list, Snippet's parameters
  std::size_t text_at = 0;
  std::vector<std::pair<Piece, std::vector<SNode>>> branches;  // If (an else branch has no text)
  std::string pattern, index, key;
  std::size_t pattern_at = 0, key_at = 0;
  std::vector<SNode> otherwise;  // Each's {:else}
};

bool is_void(std::string_view tag) {
  static constexpr std::string_view kVoid[] = {"area", "base", "br", "col", "embed", "hr", "img", "input",
                                               "link", "meta", "param", "source", "track", "wbr"};
  return std::find(std::begin(kVoid), std::end(kVoid), tag) != std::end(kVoid);
}

class Markup {
 public:
  explicit Markup(std::string_view s) : s_(s) {}
  std::optional<SvelteError> err;
  std::vector<std::string> open_;  // the elements open around the parse

  std::vector<SNode> parse() {
    std::size_t p = 0;
    auto nodes = children(p, true);
    if (!err && p < s_.size()) {
      if (s_.compare(p, 2, "</") == 0) fail(p, "an end tag without its start tag");
      else fail(p, "a block continuation without its block");
    }
    return nodes;
  }

 private:
  static constexpr std::size_t kMaxMarkupDepth = 1000;
  std::string_view s_;
  std::size_t depth_ = 0;

  void fail(std::size_t at, std::string message) {
    if (!err) err = SvelteError{at, std::move(message)};
  }
  void unsupported(std::size_t at, std::string what) { fail(at, what.append(kUnsupported)); }
  bool at(std::size_t p, std::string_view what) const { return s_.compare(p, what.size(), what) == 0; }

  // Children until an end tag or a "{:" / "{/" (left at p for the caller).
  std::vector<SNode> children(std::size_t& p, bool top = false) {
    (void)top;
    std::vector<SNode> out;
    // Elements and blocks within each other, each a level of this recursion and
    // of the code generator's (browsers stop nesting elements at a few hundred).
    struct Level {
      std::size_t& depth;
      explicit Level(std::size_t& d) : depth(++d) {}
      ~Level() { --depth; }
    } level(depth_);
    if (depth_ > kMaxMarkupDepth) {
      fail(p, fmt::format("markup nested more than {} levels deep", kMaxMarkupDepth));
      return out;
    }
    while (p < s_.size() && !err) {
      if (at(p, "<!--")) {
        auto e = s_.find("-->", p + 4);
        p = e == npos ? s_.size() : e + 3;
        continue;
      }
      if (at(p, "</")) return out;
      if (s_[p] == '<' && p + 1 < s_.size() && std::isalpha(static_cast<unsigned char>(s_[p + 1]))) {
        out.push_back(element(p));
        continue;
      }
      if (s_[p] == '{') {
        if (p + 1 < s_.size() && (s_[p + 1] == ':' || s_[p + 1] == '/')) return out;
        tag_or_block(p, out);
        continue;
      }
      std::size_t e = p + 1;
      while (e < s_.size() && s_[e] != '{' &&
             !(s_[e] == '<' && e + 1 < s_.size() &&
               (std::isalpha(static_cast<unsigned char>(s_[e + 1])) || s_[e + 1] == '/' || s_[e + 1] == '!')))
        ++e;
      SNode t;
      t.k = SNode::K::Text;
      t.at = p;
      t.text = std::string(s_.substr(p, e - p));
      out.push_back(std::move(t));
      p = e;
    }
    return out;
  }

  // Text with {expression} parts (an attribute value).
  std::vector<Piece> pieces(std::size_t from, std::size_t to) {
    std::vector<Piece> out;
    std::size_t p = from;
    while (p < to) {
      if (s_[p] == '{') {
        std::size_t e = scan_to(s_, p + 1, '}');
        if (e == npos || e >= to) {
          fail(p, "a { without its closing }");
          return out;
        }
        out.push_back(Piece{true, std::string(s_.substr(p + 1, e - p - 1)), p + 1});
        p = e + 1;
        continue;
      }
      std::size_t e = s_.find('{', p);
      if (e == npos || e > to) e = to;
      out.push_back(Piece{false, decode_html_entities(s_.substr(p, e - p), true), p});
      p = e;
    }
    return out;
  }

  SNode element(std::size_t& p) {
    SNode el;
    el.k = SNode::K::Element;
    el.at = p;
    ++p;
    std::size_t n = p;
    while (n < s_.size() && (ident_char(s_[n]) || s_[n] == '-' || s_[n] == ':' || s_[n] == '.')) ++n;
    el.name = std::string(s_.substr(p, n - p));
    p = n;
    bool self_closing = false;
    for (;;) {
      while (p < s_.size() && is_space(s_[p])) ++p;
      if (p >= s_.size()) {
        fail(el.at, "<" + el.name + "> is not closed");
        return el;
      }
      if (s_[p] == '>') {
        ++p;
        break;
      }
      if (at(p, "/>")) {
        p += 2;
        self_closing = true;
        break;
      }
      Attr a;
      a.at = p;
      if (s_[p] == '{') {
        std::size_t e = scan_to(s_, p + 1, '}');
        if (e == npos) {
          fail(p, "a { without its closing }");
          return el;
        }
        std::string_view inner = s_.substr(p + 1, e - p - 1);
        std::size_t lead = inner.size() - text::trim_white_space(inner).size();
        std::string_view t = trim(inner);
        if (t.starts_with("...")) {
          a.k = Attr::K::Spread;
          a.parts.push_back(Piece{true, std::string(t.substr(3)), p + 1 + (inner.find("...") + 3)});
        } else if (t.starts_with("@attach") && t.size() > 7 && is_space(t[7])) {
          a.k = Attr::K::Attach;
          std::size_t off = inner.find("@attach") + 7;
          a.parts.push_back(Piece{true, std::string(inner.substr(off)), p + 1 + off});
        } else {
          a.k = Attr::K::Value;
          a.name = std::string(t);
          a.parts.push_back(Piece{true, std::string(t), p + 1 + lead});
        }
        p = e + 1;
        el.attrs.push_back(std::move(a));
        continue;
      }
      std::size_t e = p;
      while (e < s_.size() && !is_space(s_[e]) && s_[e] != '=' && s_[e] != '>' && !at(e, "/>")) ++e;
      a.name = std::string(s_.substr(p, e - p));
      if (a.name.empty()) {
        fail(p, "an attribute without a name");
        return el;
      }
      p = e;
      std::size_t q = p;
      while (q < s_.size() && is_space(s_[q])) ++q;
      if (q < s_.size() && s_[q] == '=') {
        ++q;
        while (q < s_.size() && is_space(s_[q])) ++q;
        if (q < s_.size() && (s_[q] == '"' || s_[q] == '\'')) {
          char quote = s_[q];
          std::size_t close = q + 1;
          while (close < s_.size() && s_[close] != quote) {
            if (s_[close] == '{') {
              close = scan_to(s_, close + 1, '}');
              if (close == npos) break;
            }
            ++close;
          }
          if (close == npos || close >= s_.size()) {
            fail(q, "an attribute value without its closing quote");
            return el;
          }
          a.parts = pieces(q + 1, close);
          p = close + 1;
        } else if (q < s_.size() && s_[q] == '{') {
          std::size_t close = scan_to(s_, q + 1, '}');
          if (close == npos) {
            fail(q, "a { without its closing }");
            return el;
          }
          a.parts.push_back(Piece{true, std::string(s_.substr(q + 1, close - q - 1)), q + 1});
          p = close + 1;
        } else {
          std::size_t close = q;
          while (close < s_.size() && !is_space(s_[close]) && s_[close] != '>' && !at(close, "/>")) ++close;
          a.parts = pieces(q, close);
          p = close;
        }
        bool all_static = std::none_of(a.parts.begin(), a.parts.end(), [](const Piece& x) { return x.expr; });
        a.k = all_static ? Attr::K::Static : Attr::K::Value;
      } else {
        a.k = Attr::K::Bare;
      }
      el.attrs.push_back(std::move(a));
    }
    if (self_closing || is_void(el.name)) return el;
    open_.push_back(el.name);
    el.children = children(p);
    open_.pop_back();
    if (err) return el;
    if (p >= s_.size()) {
      fail(el.at, "<" + el.name + "> is not closed");
      return el;
    }
    if (!at(p, "</")) {
      fail(p, "a block ends inside <" + el.name + ">, which opened within it");
      return el;
    }
    std::size_t close = s_.find('>', p);
    if (close == npos) {
      fail(p, "an end tag without its closing >");
      return el;
    }
    std::string_view name = trim(s_.substr(p + 2, close - p - 2));
    if (name != el.name) {
      // The end tag of an element around this one closes this one too, as in HTML.
      if (std::find(open_.begin(), open_.end(), name) != open_.end()) return el;
      fail(p, "</" + std::string(name) + "> where </" + el.name + "> should be");
      return el;
    }
    p = close + 1;
    return el;
  }

  // The "{...}" at p: its inner text and where that starts.
  bool take(std::size_t& p, std::string_view& inner, std::size_t& inner_at) {
    std::size_t e = scan_to(s_, p + 1, '}');
    if (e == npos) {
      fail(p, "a { without its closing }");
      return false;
    }
    inner = s_.substr(p + 1, e - p - 1);
    inner_at = p + 1;
    while (!inner.empty() && is_space(inner.front())) {
      inner.remove_prefix(1);
      ++inner_at;
    }
    while (!inner.empty() && is_space(inner.back())) inner.remove_suffix(1);
    p = e + 1;
    return true;
  }

  static std::string_view word_after(std::string_view inner) {
    std::size_t e = 1;
    while (e < inner.size() && ident_char(inner[e])) ++e;
    return inner.substr(1, e - 1);
  }

  // "{/name}" at p, else an error.
  void close_block(std::size_t& p, std::string_view name, std::size_t open) {
    std::string_view inner;
    std::size_t inner_at;
    if (p >= s_.size() || s_[p] != '{') {
      fail(open, "the {#" + std::string(name) + "} block is not closed");
      return;
    }
    std::size_t start = p;
    if (!take(p, inner, inner_at)) return;
    if (inner != "/" + std::string(name)) fail(start, "{" + std::string(inner) + "} where {/" + std::string(name) + "} should be");
  }

  void tag_or_block(std::size_t& p, std::vector<SNode>& out) {
    std::size_t start = p;
    std::string_view inner;
    std::size_t inner_at;
    if (!take(p, inner, inner_at)) return;
    SNode n;
    n.at = start;
    if (inner.starts_with('#')) {
      std::string_view w = word_after(inner);
      std::string_view rest = trim(inner.substr(1 + w.size()));
      std::size_t rest_at = inner_at + (inner.size() - inner.substr(1 + w.size()).size()) +
                            (inner.substr(1 + w.size()).size() - text::trim_white_space(inner.substr(1 + w.size())).size());
      (void)rest_at;
      std::size_t rest_offset = inner_at + static_cast<std::size_t>(rest.data() - inner.data());
      if (w == "if") {
        n.k = SNode::K::If;
        Piece cond{true, std::string(rest), rest_offset};
        auto body = children(p);
        n.branches.emplace_back(std::move(cond), std::move(body));
        for (;;) {
          if (err) return;
          if (p >= s_.size()) {
            fail(start, "the {#if} block is not closed");
            return;
          }
          if (at(p, "</")) {
            fail(p, "an end tag inside the {#if} block that it did not open");
            return;
          }
          std::size_t here = p;
          std::string_view c;
          std::size_t c_at;
          if (!take(p, c, c_at)) return;
          if (c == "/if") break;
          if (c.starts_with(":else")) {
            std::string_view after = trim(c.substr(5));
            if (after.starts_with("if ") || after.starts_with("if\t") || after.starts_with("if\n")) {
              std::string_view e = trim(after.substr(2));
              Piece next{true, std::string(e), c_at + static_cast<std::size_t>(e.data() - c.data())};
              auto b = children(p);
              n.branches.emplace_back(std::move(next), std::move(b));
            } else if (after.empty()) {
              auto b = children(p);
              n.branches.emplace_back(Piece{false, "", here}, std::move(b));
            } else {
              fail(here, "{" + std::string(c) + "} in an {#if} block");
              return;
            }
            continue;
          }
          fail(here, "{" + std::string(c) + "} in an {#if} block");
          return;
        }
        out.push_back(std::move(n));
        return;
      }
      if (w == "each") {
        n.k = SNode::K::Each;
        each_head(rest, rest_offset, n);
        if (err) return;
        n.children = children(p);
        if (err) return;
        if (at(p, "{:else}") || (p < s_.size() && s_[p] == '{' && trim(s_.substr(p + 1, 6)) == ":else")) {
          std::string_view c;
          std::size_t c_at;
          take(p, c, c_at);
          n.otherwise = children(p);
        }
        if (err) return;
        close_block(p, "each", start);
        out.push_back(std::move(n));
        return;
      }
      if (w == "await") {
        // {#await p}…{:then v}…{:catch e}…{/await}, or {#await p then v} / {#await p catch e}.
        n.k = SNode::K::Await;
        n.branches.resize(3);
        int first = 0;
        std::string_view e = rest;
        for (std::string_view word : {std::string_view(" then"), std::string_view(" catch")}) {
          std::size_t w_at = rest.rfind(word);
          if (w_at == npos) continue;
          std::size_t after = w_at + word.size();
          if (after < rest.size() && !is_space(rest[after])) continue;
          e = trim(rest.substr(0, w_at));
          first = word == " then" ? 1 : 2;
          n.branches[first].first = Piece{true, std::string(trim(rest.substr(after))), 0};
          break;
        }
        n.text = std::string(e);
        n.text_at = rest_offset;
        int slot = first;
        for (;;) {
          auto body = children(p);
          if (err) return;
          n.branches[slot].first.expr = true;
          n.branches[slot].second = std::move(body);
          if (p >= s_.size() || s_[p] != '{') {
            fail(start, "the {#await} block is not closed");
            return;
          }
          std::size_t here = p;
          std::string_view c;
          std::size_t c_at;
          if (!take(p, c, c_at)) return;
          if (c == "/await") break;
          if (c.starts_with(":then") || c.starts_with(":catch")) {
            slot = c.starts_with(":then") ? 1 : 2;
            n.branches[slot].first = Piece{true, std::string(trim(c.substr(slot == 1 ? 5 : 6))), 0};
            continue;
          }
          fail(here, "{" + std::string(c) + "} in an {#await} block");
          return;
        }
        out.push_back(std::move(n));
        return;
      }
      if (w == "key") {
        n.k = SNode::K::Key;
        n.text = std::string(rest);
        n.text_at = rest_offset;
        n.children = children(p);
        if (err) return;
        close_block(p, "key", start);
        out.push_back(std::move(n));
        return;
      }
      if (w == "snippet") {
        n.k = SNode::K::Snippet;
        std::size_t paren = rest.find('(');
        std::size_t close = paren == npos ? npos : scan_to(rest, paren + 1, ')');
        if (close == npos) {
          fail(start, "a {#snippet} without its parameter list");
          return;
        }
        n.name = std::string(trim(rest.substr(0, paren)));
        std::size_t lt = n.name.find('<');  // generic snippets
        if (lt != npos) n.name = std::string(trim(std::string_view(n.name).substr(0, lt)));
        n.text = std::string(rest.substr(paren + 1, close - paren - 1));
        n.text_at = rest_offset + paren + 1;
        n.children = children(p);
        if (err) return;
        close_block(p, "snippet", start);
        out.push_back(std::move(n));
        return;
      }
      unsupported(start, "the {#" + std::string(w) + "} block");
      return;
    }
    if (inner.starts_with('@')) {
      std::string_view w = word_after(inner);
      std::string_view rest = trim(inner.substr(1 + w.size()));
      n.text = std::string(rest);
      n.text_at = inner_at + static_cast<std::size_t>(rest.data() - inner.data());
      if (w == "html") n.k = SNode::K::Html;
      else if (w == "render") n.k = SNode::K::Render;
      else if (w == "const") n.k = SNode::K::Const;
      else if (w == "debug") return;
      else {
        unsupported(start, "the {@" + std::string(w) + "} tag");
        return;
      }
      out.push_back(std::move(n));
      return;
    }
    n.k = SNode::K::Expr;
    n.text = std::string(inner);
    n.text_at = inner_at;
    out.push_back(std::move(n));
  }

  // "list as pattern, index (key)"
  void each_head(std::string_view rest, std::size_t rest_at, SNode& n) {
    // The " as " at the top level of the text.
    std::size_t as = npos;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      char c = rest[i];
      if (c == '(' || c == '[' || c == '{' || c == '"' || c == '\'' || c == '`') {
        std::size_t e = c == '(' ? scan_to(rest, i + 1, ')')
                        : c == '[' ? scan_to(rest, i + 1, ']')
                        : c == '{' ? scan_to(rest, i + 1, '}')
                                   : scan_to(rest, i, '\0');
        if (c == '"' || c == '\'' || c == '`') {
          std::size_t q = i + 1;
          while (q < rest.size() && rest[q] != c) q += rest[q] == '\\' ? 2 : 1;
          e = q;
        }
        if (e == npos) break;
        i = e;
        continue;
      }
      if (i > 0 && is_space(rest[i - 1]) && rest.compare(i, 2, "as") == 0 && i + 2 < rest.size() && is_space(rest[i + 2])) {
        as = i;
        break;
      }
    }
    if (as == npos) {
      n.text = std::string(trim(rest));
      n.text_at = rest_at;
      return;
    }
    n.text = std::string(trim(rest.substr(0, as)));
    n.text_at = rest_at;
    std::string_view tail = rest.substr(as + 2);
    std::size_t tail_at = rest_at + as + 2;
    while (!tail.empty() && is_space(tail.front())) {
      tail.remove_prefix(1);
      ++tail_at;
    }
    // The pattern: up to the top-level "," or "(".
    std::size_t e = 0;
    if (!tail.empty() && (tail[0] == '{' || tail[0] == '[')) {
      e = scan_to(tail, 1, tail[0] == '{' ? '}' : ']');
      if (e == npos) {
        fail(tail_at, "an {#each} pattern without its closing bracket");
        return;
      }
      ++e;
    } else {
      while (e < tail.size() && tail[e] != ',' && tail[e] != '(') ++e;
    }
    n.pattern = std::string(trim(tail.substr(0, e)));
    n.pattern_at = tail_at;
    std::string_view after = trim(tail.substr(e));
    if (after.starts_with(',')) {
      after = trim(after.substr(1));
      std::size_t i = 0;
      while (i < after.size() && ident_char(after[i])) ++i;
      n.index = std::string(after.substr(0, i));
      after = trim(after.substr(i));
    }
    if (after.starts_with('(')) {
      std::size_t close = scan_to(after, 1, ')');
      if (close == npos) {
        fail(tail_at, "an {#each} key without its closing )");
        return;
      }
      n.key = std::string(after.substr(1, close - 1));
      n.key_at = rest_at + static_cast<std::size_t>(after.data() - rest.data()) + 1;
      after = trim(after.substr(close + 1));
    }
    if (!after.empty()) fail(tail_at, "the {#each} block's head \"" + std::string(rest) + "\"");
  }
};

// White space as Svelte keeps it: runs collapse to one space, and a fragment's
// first and last text lose theirs at its edges.
void clean(std::vector<SNode>& nodes, bool keep) {
  for (auto& n : nodes) {
    clean(n.children, keep || n.name == "pre" || n.name == "textarea");
    clean(n.otherwise, keep);
    for (auto& b : n.branches) clean(b.second, keep);
  }
  if (keep) return;
  for (auto& n : nodes) {
    if (n.k != SNode::K::Text) continue;
    std::string out;
    bool space = false;
    for (char c : n.text) {
      if (is_space(c)) {
        space = true;
        continue;
      }
      if (space) out += ' ';
      space = false;
      out += c;
    }
    if (space) out += ' ';
    n.text = std::move(out);
  }
  auto blank = [](const SNode& n) { return n.k == SNode::K::Text && trim(n.text).empty(); };
  // {@const} and snippet declarations draw nothing: the edges are those of
  // the nodes around them, so the white space beside them goes too.
  auto hoisted = [](const SNode& n) { return n.k == SNode::K::Const || n.k == SNode::K::Snippet; };
  std::size_t first = 0;
  while (first < nodes.size() && (blank(nodes[first]) || hoisted(nodes[first]))) {
    if (blank(nodes[first])) nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(first));
    else ++first;
  }
  std::size_t last = nodes.size();
  while (last > first && (blank(nodes[last - 1]) || hoisted(nodes[last - 1]))) {
    if (blank(nodes[last - 1])) nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(last - 1));
    --last;
  }
  if (first < last && nodes[first].k == SNode::K::Text)
    while (!nodes[first].text.empty() && nodes[first].text.front() == ' ') nodes[first].text.erase(0, 1);
  if (first < last && nodes[last - 1].k == SNode::K::Text)
    while (!nodes[last - 1].text.empty() && nodes[last - 1].text.back() == ' ') nodes[last - 1].text.pop_back();
  // Blank text between two blocks (not elements) gives nothing, as Svelte's does.
  for (auto& n : nodes)
    if (n.k == SNode::K::Text) n.text = decode_html_entities(n.text);
}

// ---------------------------------------------------------------- names

// How a name of the component reads and writes.
enum class Bind : std::uint8_t {
  Plain,   // as written
  Signal,  // $.get(x) / $.set(x, v)
  Prop,    // x() / x(v)
  Getter,  // x() (a snippet's parameter)
};

struct Edit {
  std::size_t start, end;
  std::string text;
};

std::string apply_edits(std::string_view text, std::vector<Edit> edits) {
  // By place; at one place, insertions before the replacement that starts there, each kind in the order made.
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
    if (a.start != b.start) return a.start < b.start;
    return (a.start == a.end) > (b.start == b.end);
  });
  std::string out;
  std::size_t copied = 0;
  for (const auto& e : edits) {
    if (e.start < copied) continue;
    out.append(text, copied, e.start - copied);
    out += e.text;
    copied = std::max(copied, e.end);
  }
  if (copied < text.size()) out.append(text, copied);
  return out;
}

// The rune a callee names ("$state", "$derived.by", ...), or empty.
std::string rune_of(const js::Node* callee) {
  if (!callee) return {};
  if (callee->kind == js::Kind::Identifier && callee->text.starts_with('$') && callee->text.size() > 1)
    return std::string(callee->text);
  if (callee->kind == js::Kind::Member && !callee->has(js::F_COMPUTED) && callee->a &&
      callee->a->kind == js::Kind::Identifier && callee->a->text.starts_with('$') && callee->b &&
      callee->b->kind == js::Kind::Identifier)
    return std::string(callee->a->text) + "." + std::string(callee->b->text);
  return {};
}

// An initialiser without the type assertions around it (`$derived(e) as T`).
js::Node* unwrapped(js::Node* n) {
  while (n && (n->kind == js::Kind::TSAs || n->kind == js::Kind::TSSatisfies || n->kind == js::Kind::TSNonNull ||
               n->kind == js::Kind::TSTypeAssertion || n->kind == js::Kind::Paren))
    n = n->a;
  return n;
}

// The pattern of a legacy `$: ({ a, b } = e)` or `$: [a, b] = e` statement; nullptr for any other statement.
js::Node* legacy_reactive_pattern(js::Node* decl, bool runes) {
  if (runes || decl->kind != js::Kind::Labeled || !decl->a || decl->a->text != "$" || !decl->b ||
      decl->b->kind != js::Kind::ExprStmt)
    return nullptr;
  js::Node* assign = unwrapped(decl->b->a);
  if (!assign || assign->kind != js::Kind::Assign || !assign->b || assign->op_as<js::Op>() != js::Op::AssignEq)
    return nullptr;
  js::Node* target = assign->a;
  while (target && target->kind == js::Kind::Paren) target = target->a;
  if (!target || (target->kind != js::Kind::ObjectPattern && target->kind != js::Kind::ArrayPattern)) return nullptr;
  return target;
}

bool is_rune(std::string_view r) {
  static constexpr std::string_view kRunes[] = {"$state", "$state.raw", "$state.snapshot", "$derived", "$derived.by",
                                                "$effect", "$effect.pre", "$effect.root", "$effect.tracking",
                                                "$props", "$props.id", "$bindable", "$inspect", "$inspect.trace",
                                                "$host", "$state.eager", "$effect.pending"};
  return std::find(std::begin(kRunes), std::end(kRunes), r) != std::end(kRunes);
}

class Compiler;

// Marks a name of a local scope that holds a signal.
constexpr char kSignalMark = '\x01';

// Rewrites the reactive names of one parsed text.
class Rewriter : js::ScopedWalk<Rewriter> {
 public:
  Rewriter(Compiler& cx, std::string_view text, std::size_t base) : cx_(cx), text_(text), base_(base) {}
  void visit(js::Node* n);
  void visit_pattern_values(js::Node* p);
  static void bind_pattern(const js::Node* p, std::vector<std::string>& names) { js::pattern_names(p, names); }
  std::vector<Edit> edits;
  std::optional<SvelteError> err;
  // How a name of the component is read and written here (nothing: as a plain variable).
  std::optional<Bind> reactive(std::string_view name) const;

 private:
  friend class Compiler;
  friend class js::ScopedWalk<Rewriter>;
  void fail(std::size_t at, std::string m) {
    if (!err) err = SvelteError{base_ + at, std::move(m)};
  }
  void unsupported(std::size_t at, std::string what) { fail(at, what.append(kUnsupported)); }
  std::string read(std::string_view name, Bind b) const;
  // The store whose value `name` reads (`$count` → "count"), or empty.
  std::string store_of(std::string_view name) const;
  // A write through the value of a store (`$user.name = v`, `$list[0]++`): the store is set again after it.
  bool store_mutation(js::Node* n, js::Node* target);
  // The reactive names an assignment pattern writes, each written as a member of `$$t`; the
  // objects of member targets are rewritten as reads.
  void pattern_targets(js::Node* p, std::vector<std::pair<std::string, Bind>>& targets);
  void pattern_target(js::Node* id, bool shorthand, std::vector<std::pair<std::string, Bind>>& targets);
  void reference(js::Node* id);
  void visit_class(js::Node* n);
  // The names a block declares; a `$state` / `$derived` declared in it is marked as a signal.
  static void hoist_block(const js::NodeList& statements, std::vector<std::string>& names) {
    js::declared_names(statements, names);
    for (const js::Node* s : statements) {
      if (s->kind != js::Kind::VarDecl) continue;
      for (const js::Node* d : s->list) {
        if (!local_rune(d)) continue;
        auto it = std::find(names.begin(), names.end(), d->a->text);
        if (it != names.end()) *it = kSignalMark + *it;
      }
    }
  }
  // `let x = $state(v)` (or $state.raw, $derived, $derived.by) below the top of a script.
  static bool local_rune(const js::Node* d) {
    const js::Node* init = unwrapped(d->b);
    if (!init || init->kind != js::Kind::Call || !d->a || d->a->kind != js::Kind::Identifier) return false;
    std::string r = rune_of(init->a);
    return r == "$state" || r == "$state.raw" || r == "$derived" || r == "$derived.by";
  }
 public:
  // The edits of such a declaration (its name a signal).
  void rune_declarator(js::Node* d);

 private:
  bool assignment(js::Node* n);
  bool update(js::Node* n);
  bool call(js::Node* n);
  std::string_view src(const js::Node* n) const { return text_.substr(n->start, n->end - n->start); }

  Compiler& cx_;
  std::string_view text_;
  std::size_t base_;
};

class Compiler {
 public:
  Compiler(std::string_view source, std::string_view scope) : source_(source), scope_(scope) {}

  std::optional<SvelteError> err;
  bool typescript = false;
  std::vector<std::map<std::string, Bind, std::less<>>> env{{}};
  std::set<std::string, std::less<>> top_names;  // every name the instance script declares at its top
  bool uses_stores = false;

  void fail(std::size_t at, std::string m) {
    if (!err) err = SvelteError{at, std::move(m)};
  }
  void unsupported(std::size_t at, std::string what) { fail(at, what.append(kUnsupported)); }

  std::optional<Bind> lookup(std::string_view name) const {
    for (auto it = env.rbegin(); it != env.rend(); ++it) {
      auto f = it->find(name);
      if (f != it->end()) return f->second;
    }
    return std::nullopt;
  }

  // False (and the error at its place) when the language rejects the parsed script at `at` (a
  // name declared twice, ...): the module would be one the browser refuses.
  bool accepted(js::Node* program, std::size_t at) {
    const js::SourceType type{typescript ? js::Language::TypeScript : js::Language::JavaScript, true, false};
    auto early = js::early_errors(program, type);
    if (early.empty()) return true;
    fail(at + early[0].span.start, early[0].message);
    return false;
  }

  // A script block that goes out as written (the module script): it must parse and be accepted.
  void check_script(std::string_view text, std::size_t at) {
    with_parse(std::string(text), at, 0, [&](js::Node* program, Arena&) { accepted(program, at); });
  }

  // `f(program)` on the parse of `text`; false (and the error at `at` plus its place) when it does not parse.
  template <typename F>
  bool with_parse(const std::string& text, std::size_t at, std::size_t shift, F&& f) {
    std::uint32_t depth = js::in_place_depth(text.size());
    if (depth == 0) {
      fail(at, "an expression too large to compile");
      return false;
    }
    Arena arena(text.size() * 4 + 1024);
    js::ParseOptions po;
    po.max_depth = depth;
    js::SourceType type{typescript ? js::Language::TypeScript : js::Language::JavaScript, true, false};
    js::ParseResult r = js::parse(arena, text, type, po);
    if (r.panicked || r.too_deep || !r.diagnostics.empty()) {
      std::size_t off = r.diagnostics.empty() ? 0 : r.diagnostics[0].span.start;
      off = off >= shift ? off - shift : 0;
      fail(at + off, r.diagnostics.empty() ? "an expression that does not parse" : r.diagnostics[0].message);
      return false;
    }
    if (js::nests_deeper_than(r.program, depth)) {
      fail(at, "an expression nested too deeply to compile");
      return false;
    }
    f(r.program, arena);
    return true;
  }

  // A template expression with its reactive names rewritten.
  std::string expr(std::string_view e, std::size_t at) {
    std::string wrapped = "(" + std::string(e) + "\n)";
    std::string out = std::string(e);
    with_parse(wrapped, at, 1, [&](js::Node* program, Arena&) {
      Rewriter rw(*this, wrapped, at - 1);
      rw.visit(program);
      if (rw.err) {
        fail(rw.err->offset, rw.err->message);
        return;
      }
      std::string done = apply_edits(wrapped, std::move(rw.edits));
      if (done.size() >= 3) out = done.substr(1, done.size() - 3);
    });
    return "(" + out + ")";
  }
  // Statements (a setter's body) with the names rewritten.
  std::string statements(const std::string& s, std::size_t at) {
    std::string out = s;
    with_parse(s, at, 0, [&](js::Node* program, Arena&) {
      Rewriter rw(*this, s, 0);
      rw.visit(program);
      if (rw.err) {
        fail(at, rw.err->message);
        return;
      }
      out = apply_edits(s, std::move(rw.edits));
    });
    return out;
  }

  std::string script(std::string_view text, std::size_t at, bool runes, std::vector<std::string>& imports,
                     std::vector<std::string>& exports);
  // A .svelte.js / .svelte.ts module: imports and exports stay where they are.
  bool module_mode = false;
  bool svelte_context = false;  // components open svelte's component context too
  bool groups_used = false;     // a bind:group was compiled: the instance keeps its input lists
  std::string fragment(const std::vector<SNode>& nodes, std::string_view anchor, int ns);

 private:
  std::string_view source_;
  std::string scope_;
  int var_ = 0;
  int derived_count_ = 0;
  bool in_head_ = false;

  std::string fresh(std::string_view base) { return fmt::format("{}{}", base, var_++); }
  void node(const SNode& n, std::string& out, const std::string& sink, bool parent, int ns);
  void element(const SNode& n, std::string& out, const std::string& sink, bool parent, int ns);
  void component(const SNode& n, std::string& out, const std::string& anchor, const std::string& name_expr);
  std::string props_object(const SNode& n);
  void attribute(const Attr& a, const std::string& el, const SNode& n, std::string& out);
  std::string value_of(const Attr& a);
  std::string anchor_for(std::string& out, const std::string& sink, bool parent) {
    std::string a = fresh("a");
    out += fmt::format("const {} = document.createTextNode('');\n", a);
    out += put(sink, parent, a);
    return a;
  }
  static std::string put(const std::string& sink, bool parent, const std::string& what) {
    return parent ? fmt::format("{}.append({});\n", sink, what) : fmt::format("{}.before({});\n", sink, what);
  }
  std::string each_item(const SNode& n, std::string& locals);
};

// ---------------------------------------------------------------- rewriting

std::optional<Bind> Rewriter::reactive(std::string_view name) const {
  for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s)
    for (const auto& n : *s) {
      if (n == name) return std::nullopt;
      if (n.size() == name.size() + 1 && n[0] == kSignalMark && std::string_view(n).substr(1) == name) return Bind::Signal;
    }
  auto b = cx_.lookup(name);
  if (!b || *b == Bind::Plain) return std::nullopt;
  return b;
}

std::string Rewriter::read(std::string_view name, Bind b) const {
  if (b == Bind::Signal) return "$.get(" + std::string(name) + ")";
  return std::string(name) + "()";
}

void Rewriter::reference(js::Node* id) {
  std::string_view name = id->text;
  if (auto b = reactive(name)) {
    edits.push_back({id->start, id->end, read(name, *b)});
    return;
  }
  // $store: the value of a store the script declares.
  std::string store = store_of(name);
  if (!store.empty()) edits.push_back({id->start, id->end, "$.store(" + store + ")"});
}

std::string Rewriter::store_of(std::string_view name) const {
  if (name.size() < 2 || name[0] != '$' || name[1] == '$' || cx_.lookup(name) || reactive(name)) return {};
  std::string_view store = name.substr(1);
  bool local = false;
  for (const auto& s : scopes_) {
    if (std::find(s.begin(), s.end(), name) != s.end()) return {};  // a local of that very name
    if (std::find(s.begin(), s.end(), store) != s.end()) local = true;
  }
  if (!local && !cx_.top_names.contains(store)) return {};
  cx_.uses_stores = true;
  return std::string(store);
}

void Rewriter::pattern_target(js::Node* id, bool shorthand, std::vector<std::pair<std::string, Bind>>& targets) {
  auto b = reactive(id->text);
  if (!b) return;
  std::string name(id->text);
  if (*b == Bind::Getter) {
    fail(id->start, "an assignment to the snippet parameter " + name);
    return;
  }
  edits.push_back({id->start, id->end, (shorthand ? name + ": " : "") + "$$t." + name});
  targets.emplace_back(name, *b);
}

void Rewriter::pattern_targets(js::Node* p, std::vector<std::pair<std::string, Bind>>& targets) {
  using K = js::Kind;
  if (!p) return;
  switch (p->kind) {
    case K::Identifier: pattern_target(p, false, targets); return;
    case K::Member: visit(p); return;
    case K::Paren:
    case K::AssignPattern:
    case K::Rest:
    case K::Spread: pattern_targets(p->a, targets); return;
    case K::ArrayPattern:
      for (js::Node* e : p->list) pattern_targets(e, targets);
      return;
    case K::ObjectPattern:
      for (js::Node* prop : p->list) {
        if (prop->kind != K::Property) {
          pattern_targets(prop, targets);
          continue;
        }
        if (prop->has(js::F_SHORTHAND)) {
          js::Node* id = prop->b && prop->b->kind == K::AssignPattern ? prop->b->a : prop->b;
          if (id && id->kind == K::Identifier) pattern_target(id, true, targets);
        } else {
          pattern_targets(prop->b, targets);
        }
      }
      return;
    default: return;
  }
}

bool Rewriter::store_mutation(js::Node* n, js::Node* target) {
  js::Node* root = target;
  while (root && (root->kind == js::Kind::Member || root->kind == js::Kind::Paren || root->kind == js::Kind::TSNonNull))
    root = root->a;
  if (root == target || !root || root->kind != js::Kind::Identifier) return false;
  std::string store = store_of(root->text);
  if (store.empty()) return false;
  edits.push_back({n->start, n->start, "$.store_mutate(" + store + ", "});
  edits.push_back({n->end, n->end, ")"});
  return false;  // the expression itself is rewritten as usual
}

void Rewriter::visit_pattern_values(js::Node* p) {
  js::each_pattern_value(p, [this](js::Node* e) { visit(e); });
}

// Class fields `x = $state(v)` / `x = $derived(e)` become a private signal
// with a getter and a setter of that name.
void Rewriter::visit_class(js::Node* n) {
  if (n->c) visit(n->c);
  for (js::Node* m : n->list) {
    if (m->kind == js::Kind::Method) {
      if (m->has(js::F_COMPUTED)) visit(m->a);
      if (m->b) visit_function(m->b);
      continue;
    }
    if (m->kind == js::Kind::StaticBlock) {
      visit_scoped(m->list);
      continue;
    }
    if (m->kind != js::Kind::PropertyDef) continue;
    if (m->has(js::F_COMPUTED)) visit(m->a);
    js::Node* v = unwrapped(m->b);
    std::string r = v && v->kind == js::Kind::Call ? rune_of(v->a) : "";
    if (r == "$state" || r == "$state.raw" || r == "$derived" || r == "$derived.by") {
      if (m->has(js::F_COMPUTED) || m->has(js::F_STATIC) || !m->a ||
          (m->a->kind != js::Kind::Identifier && m->a->kind != js::Kind::PrivateName)) {
        unsupported(m->start, "the rune " + r + "() on a computed or static class field");
        continue;
      }
      bool priv = m->a->kind == js::Kind::PrivateName;
      std::string name(m->a->text);
      std::string field = (priv ? "#$$" : "#$") + name;
      edits.push_back({m->a->start, m->a->end, field});
      if (r == "$derived") {
        if (v->list.empty()) {
          fail(v->start, "$derived() without an expression");
          continue;
        }
        edits.push_back({v->a->start, v->list[0]->start, "$.derived(() => ("});
        edits.push_back({v->list[0]->end, v->list[0]->end, ")"});
      } else {
        edits.push_back({v->a->start, v->a->end, r.starts_with("$derived") ? "$.derived" : "$.state"});
        if (r == "$state.raw") edits.push_back({v->end - 1, v->end - 1, v->list.empty() ? "undefined, true" : ", true"});
      }
      for (js::Node* arg : v->list) visit(arg);
      std::string key = priv ? "#" + name : name;
      edits.push_back({m->end, m->end,
                       fmt::format(";\nget {0}() {{ return $.get(this.{1}); }}\nset {0}(v) {{ $.set(this.{1}, v); }}", key,
                                   field)});
      continue;
    }
    if (v) {
      scopes_.push_back({});
      visit(v);
      scopes_.pop_back();
    }
  }
}

void Rewriter::rune_declarator(js::Node* d) {
  js::Node* init = unwrapped(d->b);
  std::string r = rune_of(init->a);
  if (r == "$derived") {
    if (init->list.empty()) {
      fail(d->start, "$derived() without an expression");
      return;
    }
    edits.push_back({init->a->start, init->list[0]->start, "$.derived(() => ("});
    edits.push_back({init->list[0]->end, init->list[0]->end, ")"});
    visit(init->list[0]);
    return;
  }
  edits.push_back({init->a->start, init->a->end, r == "$derived.by" ? "$.derived" : "$.state"});
  if (r == "$state.raw") edits.push_back({init->end - 1, init->end - 1, init->list.empty() ? "undefined, true" : ", true"});
  for (js::Node* arg : init->list) visit(arg);
}

bool Rewriter::assignment(js::Node* n) {
  js::Node* t = n->a;
  while (t && t->kind == js::Kind::Paren) t = t->a;
  if (!t) return false;
  if (t->kind == js::Kind::ObjectPattern || t->kind == js::Kind::ArrayPattern) {
    // `[a, b] = e` with reactive targets: each becomes a setter of one object made for the
    // assignment, `(($$t) => ([$$t.a, $$t.b] = e))({ set a($$v) {...}, set b($$v) {...} })`.
    std::vector<std::pair<std::string, Bind>> targets;
    pattern_targets(t, targets);
    if (err) return true;
    visit_pattern_values(t);
    visit(n->b);
    if (targets.empty()) return true;
    std::string setters;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      const auto& [name, b] = targets[i];
      bool seen = false;
      for (std::size_t j = 0; j < i; ++j) seen = seen || targets[j].first == name;
      if (seen) continue;
      setters += fmt::format("set {}($$v) {{ {} }}, ", name,
                             b == Bind::Signal ? "$.set(" + name + ", $$v);" : name + "($$v);");
    }
    edits.push_back({n->start, n->start, "(($$t) => ("});
    edits.push_back({n->end, n->end, "))({ " + setters + "})"});
    return true;
  }
  if (std::string store = t->kind == js::Kind::Identifier ? store_of(t->text) : ""; !store.empty()) {
    // $store = v; $store += v
    js::Op op = n->op_as<js::Op>();
    std::string head = store + ".set(";
    if (op != js::Op::AssignEq) {
      std::string o(js::op_text(op));
      o.pop_back();  // "+=" → "+", "??=" → "??"
      head += "$.store(" + store + ") " + o + " (";
    }
    edits.push_back({n->start, n->b->start, head});
    edits.push_back({n->end, n->end, op != js::Op::AssignEq ? "))" : ")"});
    visit(n->b);
    return true;
  }
  if (store_mutation(n, t)) return true;
  if (t->kind != js::Kind::Identifier) return false;
  auto b = reactive(t->text);
  if (!b) return false;
  std::string name(t->text);
  if (*b == Bind::Getter) {
    fail(n->start, "an assignment to the snippet parameter " + name);
    return true;
  }
  js::Op op = n->op_as<js::Op>();
  std::string head = *b == Bind::Signal ? "$.set(" + name + ", " : name + "(";
  if (op != js::Op::AssignEq) {
    std::string o(js::op_text(op));
    o.pop_back();  // "+=" → "+"
    head += read(name, *b) + " " + o + " (";
    edits.push_back({n->start, n->b->start, head});
    edits.push_back({n->end, n->end, "))"});
  } else {
    edits.push_back({n->start, n->b->start, head});
    edits.push_back({n->end, n->end, ")"});
  }
  visit(n->b);
  return true;
}

bool Rewriter::update(js::Node* n) {
  js::Node* t = n->a;
  while (t && t->kind == js::Kind::Paren) t = t->a;
  if (!t) return false;
  if (t->kind != js::Kind::Identifier) return store_mutation(n, t);
  if (std::string store = store_of(t->text); !store.empty()) {
    // $store++, --$store
    edits.push_back({n->start, n->end,
                     fmt::format("$.update_store({}, {}{})", store, n->op_as<js::Op>() == js::Op::Inc ? "1" : "-1",
                                 n->has(js::F_PREFIX) ? ", true" : "")});
    return true;
  }
  auto b = reactive(t->text);
  if (!b) return false;
  if (*b == Bind::Getter) {
    fail(n->start, "an assignment to the snippet parameter " + std::string(t->text));
    return true;
  }
  const char* d = n->op_as<js::Op>() == js::Op::Inc ? "1" : "-1";
  const char* pre = n->has(js::F_PREFIX) ? ", true" : "";
  edits.push_back({n->start, n->end,
                   fmt::format("$.{}({}, {}{})", *b == Bind::Signal ? "update" : "update_prop", t->text, d, pre)});
  return true;
}

bool Rewriter::call(js::Node* n) {
  std::string r = rune_of(n->a);
  if (r.empty() || !is_rune(r) || reactive(r)) return false;
  static const std::map<std::string, std::string, std::less<>> kMapped = {
      {"$effect", "$.user_effect"},        {"$effect.pre", "$.user_effect"}, {"$effect.root", "$.effect_root"},
      {"$effect.tracking", "$.tracking"},  {"$state.snapshot", "$.snapshot"}, {"$inspect", "$.inspect"},
      {"$inspect.trace", "$.inspect"},     {"$effect.pending", "$.pending"}, {"$props.id", "$.uid"},
  };
  auto m = kMapped.find(r);
  if (m == kMapped.end()) {
    unsupported(n->start, "the rune " + r + "() anywhere but in a declaration or a class field");
    return true;
  }
  edits.push_back({n->a->start, n->a->end, m->second});
  for (js::Node* arg : n->list) visit(arg);
  return true;
}

void Rewriter::visit(js::Node* n) {
  if (!n) return;
  using K = js::Kind;
  switch (n->kind) {
    case K::Identifier: reference(n); return;
    case K::Member:
      visit(n->a);
      if (n->has(js::F_COMPUTED)) visit(n->b);
      return;
    case K::Property:
      if (n->has(js::F_COMPUTED)) visit(n->a);
      if (n->has(js::F_SHORTHAND) && n->b && n->b->kind == K::Identifier) {
        if (auto b = reactive(n->b->text)) {
          edits.push_back({n->b->start, n->b->end, std::string(n->b->text) + ": " + read(n->b->text, *b)});
          return;
        }
        reference(n->b);
        return;
      }
      if (n->has(js::F_SHORTHAND) && n->b && n->b->kind == K::AssignPattern) {
        visit_pattern_values(n->b);
        return;
      }
      if (n->has(js::F_METHOD) || n->op_as<js::PropKind>() != js::PropKind::Init) {
        if (n->b && n->b->kind == K::Function) {
          visit_function(n->b);
          return;
        }
      }
      visit(n->b);
      return;
    case K::Arrow:
    case K::Function: visit_function(n); return;
    case K::Class: visit_class(n); return;
    case K::Block: visit_scoped(n->list); return;
    case K::For:
    case K::ForIn:
    case K::ForOf: {
      std::vector<std::string> names;
      if (n->a && n->a->kind == K::VarDecl)
        for (const js::Node* d : n->a->list) bind_pattern(d->a, names);
      scopes_.push_back(std::move(names));
      if (n->a && n->a->kind == K::VarDecl) {
        for (js::Node* d : n->a->list) {
          visit_pattern_values(d->a);
          visit(d->b);
        }
      } else if (n->a) {
        if (n->kind == K::For) visit(n->a);
        else visit_pattern_values(n->a), visit(n->a);
      }
      visit(n->b);
      visit(n->c);
      visit(n->d);
      scopes_.pop_back();
      return;
    }
    case K::VarDecl:
      for (js::Node* d : n->list) {
        if (!scopes_.empty() && local_rune(d)) {
          rune_declarator(d);
          continue;
        }
        visit_pattern_values(d->a);
        visit(d->b);
      }
      return;
    case K::CatchClause: visit_catch(n); return;
    case K::Assign:
      if (assignment(n)) return;
      if (n->a && (n->a->kind == K::ObjectPattern || n->a->kind == K::ArrayPattern)) {
        visit_pattern_values(n->a);
        visit(n->b);
        return;
      }
      break;
    case K::Update:
      if (update(n)) return;
      break;
    case K::Call:
      if (call(n)) return;
      visit(n->a);
      for (js::Node* arg : n->list) visit(arg);
      return;
    case K::New:
      visit(n->a);
      for (js::Node* arg : n->list) visit(arg);
      return;
    case K::Labeled: visit(n->b); return;
    case K::Import:
    case K::ExportAll:
    case K::Break:
    case K::Continue:
    case K::MetaProperty:
    case K::This:
    case K::Super:
    case K::PrivateName: return;
    case K::ExportNamed:
      if (n->a) visit(n->a);
      return;
    case K::TSAs:
    case K::TSSatisfies:
    case K::TSTypeAssertion:
    case K::TSNonNull:
    case K::TSInstantiation: visit(n->a); return;
    default: break;
  }
  if (js::is_type_syntax(n->kind) || n->kind >= K::TSTypeParams) return;
  js::each_child(n, [&](js::Node*& child) { visit(child); });
}

// ---------------------------------------------------------------- the script

const std::set<std::string_view> kLifecycle = {"onMount", "onDestroy", "tick", "untrack", "flushSync",
                                               "getContext", "setContext", "hasContext", "getAllContexts",
                                               "beforeUpdate", "afterUpdate"};
const std::set<std::string_view> kReactivity = {"SvelteSet", "SvelteMap", "createSubscriber"};

std::string Compiler::script(std::string_view text, std::size_t at, bool runes, std::vector<std::string>& imports,
                             std::vector<std::string>& exports) {
  std::string code(text);
  std::string out;
  with_parse(code, at, 0, [&](js::Node* program, Arena&) {
    if (!accepted(program, at)) return;
    Rewriter rw(*this, code, at);
    auto& top = env.front();
    // First the names: a function above a declaration may read it.
    for (js::Node* s : program->list) {
      js::Node* decl = s->kind == js::Kind::ExportNamed && s->a ? s->a : s;
      if (s->kind == js::Kind::Import) {
        if (s->a) top_names.insert(std::string(s->a->text));
        for (js::Node* sp : s->list)
          if (sp->b || sp->a) top_names.insert(std::string(sp->kind == js::Kind::ImportNamespace ? sp->a->text : sp->b->text));
        continue;
      }
      if ((decl->kind == js::Kind::Function || decl->kind == js::Kind::Class) && decl->a)
        top_names.insert(std::string(decl->a->text));
      if (decl->kind == js::Kind::Labeled && !runes && decl->a && decl->a->text == "$" && decl->b &&
          decl->b->kind == js::Kind::ExprStmt && decl->b->a && decl->b->a->kind == js::Kind::Assign &&
          decl->b->a->a->kind == js::Kind::Identifier) {
        std::string name(decl->b->a->a->text);
        if (!top.contains(name)) top[name] = Bind::Signal;
      }
      if (js::Node* pattern = legacy_reactive_pattern(decl, runes)) {
        // $: ({ a, b } = e) declares a and b as $: a = e does.
        std::vector<std::string> names;
        Rewriter::bind_pattern(pattern, names);
        for (auto& nm : names)
          if (!top.contains(nm)) top[nm] = Bind::Signal;
      }
      if (decl->kind != js::Kind::VarDecl) continue;
      for (js::Node* d : decl->list) {
        std::vector<std::string> names;
        Rewriter::bind_pattern(d->a, names);
        for (auto& nm : names) top_names.insert(nm);
        js::Node* call = unwrapped(d->b);
        std::string r = call && call->kind == js::Kind::Call ? rune_of(call->a) : "";
        if (runes) {
          if (r == "$state" || r == "$state.raw" || r == "$derived" || r == "$derived.by") {
            for (auto& nm : names) top[nm] = Bind::Signal;
          } else if (r == "$props" && d->a->kind == js::Kind::ObjectPattern) {
            for (js::Node* prop : d->a->list) {
              if (prop->kind != js::Kind::Property) continue;
              std::vector<std::string> one;
              Rewriter::bind_pattern(prop->b, one);
              for (auto& nm : one) top[nm] = Bind::Prop;
            }
          }
        } else if (decl->op_as<js::VarKind>() != js::VarKind::Const && d->a->kind == js::Kind::Identifier) {
          top[std::string(d->a->text)] = s->kind == js::Kind::ExportNamed ? Bind::Prop : Bind::Signal;
        }
      }
    }
    for (js::Node* s : program->list) {
      if (s->kind == js::Kind::Import) {
        std::string_view from = s->b ? s->b->text : "";
        bool svelte = from == "\"svelte\"" || from == "'svelte'";
        bool reactivity = from == "\"svelte/reactivity\"" || from == "'svelte/reactivity'";
        if ((svelte || reactivity) && !s->has(js::F_TYPE_ONLY) && !s->a && !s->list.empty()) {
          // Lifecycle functions of svelte work on svelte's own component context, and its reactive
          // collections on its own signals: these come from this runtime.
          const auto& ours = svelte ? kLifecycle : kReactivity;
          std::vector<std::string> keep;
          std::string local;
          for (js::Node* sp : s->list) {
            if (sp->kind == js::Kind::ImportSpecifier && sp->a && sp->a->kind == js::Kind::Identifier &&
                ours.contains(sp->a->text) && !sp->has(js::F_TYPE_ONLY)) {
              std::string_view f = sp->a->text;
              if (svelte_context && f.find("Context") != std::string_view::npos) {
                // svelte's own context, which the components open: one store with the package modules.
                keep.emplace_back(code.substr(sp->start, sp->end - sp->start));
                continue;
              }
              local += fmt::format("const {} = $.{};\n", sp->b->text, f);
            } else {
              keep.emplace_back(code.substr(sp->start, sp->end - sp->start));
            }
          }
          if (!keep.empty()) {
            std::string joined;
            for (auto& k : keep) joined += (joined.empty() ? "" : ", ") + k;
            std::string rest = "import { " + joined + " } from " + std::string(from) + ";";
            // A module keeps its imports where they stand.
            if (module_mode) local = rest + "\n" + local;
            else imports.push_back(std::move(rest));
          }
          rw.edits.push_back({s->start, s->end, local});
          continue;
        }
        if (module_mode) continue;
        imports.emplace_back(code.substr(s->start, s->end - s->start));
        rw.edits.push_back({s->start, s->end, ""});
        continue;
      }
      js::Node* decl = s;
      if (module_mode && s->kind == js::Kind::ExportNamed && s->a && s->a->kind == js::Kind::VarDecl) {
        // Exported state is the proxied value itself (a module may not reassign what it exports).
        for (js::Node* d : s->a->list) {
          js::Node* init = unwrapped(d->b);
          std::string r = init && init->kind == js::Kind::Call ? rune_of(init->a) : "";
          if (r == "$state" || r == "$state.raw") {
            rw.edits.push_back({init->a->start, init->a->end, "$.state"});
            if (r == "$state.raw")
              rw.edits.push_back({init->end - 1, init->end - 1, init->list.empty() ? "undefined, true" : ", true"});
            rw.edits.push_back({init->end, init->end, ".v"});
            std::vector<std::string> names;
            Rewriter::bind_pattern(d->a, names);
            for (auto& nm : names) env.front()[nm] = Bind::Plain;
            for (js::Node* arg : init->list) rw.visit(arg);
          } else {
            rw.visit_pattern_values(d->a);
            rw.visit(d->b);
          }
        }
        continue;
      }
      if (module_mode && (s->kind == js::Kind::ExportNamed || s->kind == js::Kind::ExportDefault)) {
        rw.visit(s->a);
        continue;
      }
      if (s->kind == js::Kind::ExportNamed) {
        if (!s->a) {
          if (s->b) {
            imports.emplace_back(code.substr(s->start, s->end - s->start));
          } else {
            for (js::Node* sp : s->list)
              if (sp->a && sp->b)
                exports.push_back(std::string(sp->b->text) + ": " + std::string(sp->a->text));
          }
          rw.edits.push_back({s->start, s->end, ""});
          continue;
        }
        decl = s->a;
        bool legacy_prop = !runes && decl->kind == js::Kind::VarDecl && decl->op_as<js::VarKind>() != js::VarKind::Const;
        rw.edits.push_back({s->start, decl->start, ""});
        if (!legacy_prop) {
          std::vector<std::string> names;
          if (decl->kind == js::Kind::VarDecl)
            for (js::Node* d : decl->list) Rewriter::bind_pattern(d->a, names);
          else if (decl->a)
            names.emplace_back(decl->a->text);
          for (auto& nm : names) exports.push_back(nm);
        }
      }
      if (s->kind == js::Kind::ExportDefault) {
        unsupported(at + s->start, "export default in a component's script");
        return;
      }
      if (decl->kind == js::Kind::Labeled && !runes && decl->a && decl->a->text == "$") {
        // $: statement — runs again when what it reads changes.
        js::Node* body = decl->b;
        if (body->kind == js::Kind::ExprStmt && body->a && body->a->kind == js::Kind::Assign &&
            body->a->a->kind == js::Kind::Identifier && !top_names.contains(body->a->a->text)) {
          rw.edits.push_back({decl->start, decl->start, "let " + std::string(body->a->a->text) + " = $.state(undefined);\n"});
          top_names.insert(std::string(body->a->a->text));
        }
        if (js::Node* pattern = legacy_reactive_pattern(decl, runes)) {
          // $: ({ a, b } = e): the pattern takes e apart in a function of its own, and each name
          // is set from what it returns.
          js::Node* assign = unwrapped(body->a);
          std::vector<std::string> names;
          Rewriter::bind_pattern(pattern, names);
          for (auto& nm : names)
            if (!top_names.contains(nm)) {
              rw.edits.push_back({decl->start, decl->start, "let " + nm + " = $.state(undefined);\n"});
              top_names.insert(nm);
            }
          std::string sets;
          for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string value = fmt::format("$$parts[{}]", i);
            auto b = rw.reactive(names[i]);
            sets += !b ? names[i] + " = " + value + "; "
                       : *b == Bind::Signal ? "$.set(" + names[i] + ", " + value + "); " : names[i] + "(" + value + "); ";
          }
          std::string list;
          for (auto& nm : names) list += (list.empty() ? "" : ", ") + nm;
          rw.edits.push_back({decl->start, pattern->start, "$.render(() => { const $$parts = (("});
          rw.visit_pattern_values(pattern);
          rw.edits.push_back({pattern->end, assign->b->start, ") => [" + list + "])("});
          rw.visit(assign->b);
          rw.edits.push_back({assign->b->end, decl->end, "); " + sets + "});"});
          continue;
        }
        rw.edits.push_back({decl->start, body->start, "$.render(() => { "});
        rw.visit(body);
        // After the body's own edits: those that end where the statement ends go inside.
        rw.edits.push_back({decl->end, decl->end, " });"});
        continue;
      }
      if (decl->kind != js::Kind::VarDecl) {
        rw.visit(decl);
        continue;
      }
      for (js::Node* d : decl->list) {
        js::Node* init = unwrapped(d->b);
        std::string r = init && init->kind == js::Kind::Call ? rune_of(init->a) : "";
        if (runes && (r == "$state" || r == "$state.raw" || r == "$derived.by")) {
          if (d->a->kind != js::Kind::Identifier) {
            unsupported(at + d->start, "the rune " + r + "() in a destructuring declaration");
            return;
          }
          rw.rune_declarator(d);
          continue;
        }
        if (runes && (r == "$derived" || r == "$derived.by") && d->a->kind != js::Kind::Identifier) {
          // const [a, b] = $derived(e): one derived for the value, one for each name taken from it.
          if (init->list.empty()) {
            fail(at + d->start, "$derived() without an expression");
            return;
          }
          std::string whole = fmt::format("$$derived{}", derived_count_++);
          std::string pattern(code.substr(d->a->start, d->a->end - d->a->start));
          if (d->a->d) pattern = std::string(code.substr(d->a->start, d->a->d->start - d->a->start));
          while (!pattern.empty() && (is_space(pattern.back()) || pattern.back() == ':')) pattern.pop_back();
          std::vector<std::string> names;
          Rewriter::bind_pattern(d->a, names);
          std::string each;
          for (auto& nm : names)
            each += fmt::format(", {0} = $.derived(() => {{ const {1} = $.get({2}); return {0}; }})", nm, pattern, whole);
          rw.edits.push_back({d->start, init->list[0]->start,
                              whole + (r == "$derived" ? " = $.derived(() => (" : " = $.derived((")});
          rw.edits.push_back({init->list[0]->end, d->end, "))" + each});
          rw.visit(init->list[0]);
          continue;
        }
        if (runes && r == "$derived") {
          rw.rune_declarator(d);
          continue;
        }
        if (runes && r == "$props") {
          if (d->a->kind == js::Kind::Identifier) {
            rw.edits.push_back({init->start, init->end, "$$props"});
            continue;
          }
          if (d->a->kind != js::Kind::ObjectPattern) {
            unsupported(at + d->start, "$props() taken apart with a pattern other than { ... }");
            return;
          }
          std::vector<std::string> parts, keys;
          for (js::Node* prop : d->a->list) {
            if (prop->kind == js::Kind::Rest) {
              std::string list;
              for (auto& k : keys) list += (list.empty() ? "" : ", ") + lit(k);
              parts.push_back(fmt::format("{} = $.rest_props($$props, [{}])", prop->a->text, list));
              continue;
            }
            if (prop->kind != js::Kind::Property || prop->has(js::F_COMPUTED)) {
              unsupported(at + prop->start, "a computed key in $props()");
              return;
            }
            std::string key = prop->a->kind == js::Kind::String ? js::string_value(prop->a) : std::string(prop->a->text);
            keys.push_back(key);
            js::Node* v = prop->b;
            std::string fallback;
            if (v->kind == js::Kind::AssignPattern) {
              js::Node* dflt = v->b;
              if (dflt->kind == js::Kind::Call && rune_of(dflt->a) == "$bindable") dflt = dflt->list.empty() ? nullptr : dflt->list[0];
              // A default may read other props and state: rewritten like any expression.
              if (dflt) fallback = expr(code.substr(dflt->start, dflt->end - dflt->start), at + dflt->start);
              v = v->a;
            }
            if (v->kind != js::Kind::Identifier) {
              unsupported(at + prop->start, "a nested pattern in $props()");
              return;
            }
            parts.push_back(fallback.empty()
                                ? fmt::format("{} = $.prop($$props, {})", v->text, lit(key))
                                : fmt::format("{} = $.prop($$props, {}, () => {})", v->text, lit(key), fallback));
          }
          std::string joined;
          for (auto& p : parts) joined += (joined.empty() ? "" : ", ") + p;
          rw.edits.push_back({d->start, d->end, joined});
          continue;
        }
        if (!runes && d->a->kind == js::Kind::Identifier && decl->op_as<js::VarKind>() != js::VarKind::Const) {
          std::string name(d->a->text);
          if (s->kind == js::Kind::ExportNamed) {
            std::string fallback = init ? expr(code.substr(init->start, init->end - init->start), at + init->start) : "";
            rw.edits.push_back({d->start, d->end,
                                fallback.empty() ? fmt::format("{} = $.prop($$props, {})", name, lit(name))
                                                 : fmt::format("{} = $.prop($$props, {}, () => {})", name, lit(name),
                                                               fallback)});
            continue;
          }
          if (init) {
            rw.edits.push_back({init->start, init->start, "$.state("});
            rw.edits.push_back({init->end, init->end, ")"});
            rw.visit(init);
          } else {
            rw.edits.push_back({d->end, d->end, " = $.state(undefined)"});
          }
          continue;
        }
        rw.visit_pattern_values(d->a);
        rw.visit(d->b);
      }
    }
    if (rw.err) {
      fail(rw.err->offset, rw.err->message);
      return;
    }
    out = apply_edits(code, std::move(rw.edits));
  });
  return out;
}

// ---------------------------------------------------------------- the template

constexpr int kHtml = 0, kSvg = 1;

std::string Compiler::fragment(const std::vector<SNode>& nodes, std::string_view anchor, int ns) {
  std::string out;
  std::size_t scopes = env.size();
  for (std::size_t i = 0; i < nodes.size() && !err; ++i) {
    const SNode& n = nodes[i];
    if (n.k == SNode::K::Text || n.k == SNode::K::Expr) {
      // A run of text and expressions is one text node.
      std::vector<const SNode*> run;
      while (i < nodes.size() && (nodes[i].k == SNode::K::Text || nodes[i].k == SNode::K::Expr)) run.push_back(&nodes[i++]);
      --i;
      std::string t = fresh("t");
      bool dynamic = std::any_of(run.begin(), run.end(), [](const SNode* x) { return x->k == SNode::K::Expr; });
      if (!dynamic) {
        std::string all;
        for (auto* x : run) all += x->text;
        out += fmt::format("const {} = document.createTextNode({});\n", t, lit(all));
      } else {
        std::string value;
        for (auto* x : run) {
          if (!value.empty()) value += " + ";
          value += x->k == SNode::K::Text ? lit(x->text) : "$.str(" + expr(x->text, x->text_at) + ")";
        }
        out += fmt::format("const {} = document.createTextNode('');\n", t);
        out += fmt::format("$.render(() => $.text({}, {}));\n", t, value);
      }
      out += put(std::string(anchor), false, t);
      continue;
    }
    if (n.k == SNode::K::Const) {
      std::string decl = "const " + n.text + ";";
      std::vector<std::string> names;
      with_parse(decl, n.text_at, 6, [&](js::Node* program, Arena&) {
        js::Node* vd = program->list.size == 1 ? program->list[0] : nullptr;
        if (!vd || vd->kind != js::Kind::VarDecl || vd->list.size != 1 || !vd->list[0]->b) {
          unsupported(n.at, "{@const} that declares more than one name or none");
          return;
        }
        js::Node* id = vd->list[0]->a;
        js::Node* init = vd->list[0]->b;
        std::string value = expr(std::string_view(decl).substr(init->start, init->end - init->start), n.text_at + init->start - 6);
        if (id->kind == js::Kind::Identifier) {
          names.emplace_back(id->text);
          out += fmt::format("const {} = $.derived(() => {});\n", names[0], value);
          return;
        }
        // {@const [a, b] = e}: one derived for the value, one for each name taken from it.
        std::string whole = fresh("$$const");
        std::string pattern(std::string_view(decl).substr(id->start, (id->d ? id->d->start : id->end) - id->start));
        while (!pattern.empty() && (is_space(pattern.back()) || pattern.back() == ':')) pattern.pop_back();
        Rewriter::bind_pattern(id, names);
        out += fmt::format("const {} = $.derived(() => {});\n", whole, value);
        for (auto& nm : names)
          out += fmt::format("const {0} = $.derived(() => {{ const {1} = $.get({2}); return {0}; }});\n", nm, pattern, whole);
      });
      for (auto& nm : names) env.back()[nm] = Bind::Signal;
      continue;
    }
    node(n, out, std::string(anchor), false, ns);
  }
  (void)scopes;
  return out;
}

void Compiler::node(const SNode& n, std::string& out, const std::string& sink, bool parent, int ns) {
  switch (n.k) {
    case SNode::K::Element: element(n, out, sink, parent, ns); return;
    case SNode::K::Html: {
      std::string a = anchor_for(out, sink, parent);
      out += fmt::format("$.html({}, () => {}, {});\n", a, expr(n.text, n.text_at), ns == kSvg ? "true" : "false");
      return;
    }
    case SNode::K::Render: {
      std::string a = anchor_for(out, sink, parent);
      std::string wrapped = "(" + n.text + "\n)";
      with_parse(wrapped, n.text_at, 1, [&](js::Node* program, Arena&) {
        js::Node* e = program->list.size == 1 && program->list[0]->kind == js::Kind::ExprStmt ? program->list[0]->a : nullptr;
        while (e && (e->kind == js::Kind::Paren || e->kind == js::Kind::Chain)) e = e->a;
        if (!e || e->kind != js::Kind::Call) {
          fail(n.at, "{@render} of something other than a call");
          return;
        }
        auto piece = [&](js::Node* x) {
          return expr(std::string_view(wrapped).substr(x->start, x->end - x->start), n.text_at + x->start - 1);
        };
        std::string args;
        for (js::Node* arg : e->list) args += ", () => " + piece(arg);
        out += fmt::format("$.dynamic({}, () => {}, ($$s, $$a) => $$s($$a{}));\n", a, piece(e->a), args);
      });
      return;
    }
    case SNode::K::If: {
      std::string a = anchor_for(out, sink, parent);
      std::string pick, fns;
      bool has_else = false;
      for (std::size_t i = 0; i < n.branches.size(); ++i) {
        const auto& [cond, body] = n.branches[i];
        env.emplace_back();
        std::string b = fragment(body, "$$anchor", ns);
        env.pop_back();
        fns += fmt::format("($$anchor) => {{\n{}}},\n", b);
        if (cond.text.empty() && !cond.expr) {
          pick += std::to_string(i);
          has_else = true;
          break;
        }
        pick += fmt::format("{} ? {} : ", expr(cond.text, cond.at), i);
      }
      if (!has_else) pick += "-1";
      out += fmt::format("$.if_block({}, () => {}, [\n{}]);\n", a, pick, fns);
      return;
    }
    case SNode::K::Each: {
      std::string a = anchor_for(out, sink, parent);
      std::string list = expr(n.text, n.text_at);
      std::string key = "null";
      std::string index = n.index.empty() ? "$$i" : n.index;
      if (!n.key.empty()) {
        std::vector<std::string> names;
        if (!n.pattern.empty()) {
          with_parse("(" + n.pattern + ") => 0", n.pattern_at, 1, [&](js::Node* program, Arena&) {
            js::Node* arrow = program->list[0]->a;
            if (arrow && arrow->kind == js::Kind::Arrow)
              for (js::Node* p : arrow->list) Rewriter::bind_pattern(p, names);
          });
        }
        env.emplace_back();
        for (auto& nm : names) env.back()[nm] = Bind::Plain;
        env.back()[index] = Bind::Plain;
        key = fmt::format("({}, {}) => {}", n.pattern.empty() ? "$$x" : n.pattern, index, expr(n.key, n.key_at));
        env.pop_back();
      }
      env.emplace_back();
      std::string locals;
      std::string item = each_item(n, locals);
      std::string body = fragment(n.children, "$$anchor", ns);
      env.pop_back();
      std::string otherwise = "null";
      if (!n.otherwise.empty()) {
        env.emplace_back();
        otherwise = fmt::format("($$anchor) => {{\n{}}}", fragment(n.otherwise, "$$anchor", ns));
        env.pop_back();
      }
      out += fmt::format("$.each({}, () => {}, {}, ($$anchor, $$item, $$index) => {{\n{}{}}}, {});\n", a, list, key,
                         locals, body, otherwise);
      (void)item;
      return;
    }
    case SNode::K::Await: {
      std::string a = anchor_for(out, sink, parent);
      std::string fns[3];
      for (int i = 0; i < 3; ++i) {
        const auto& [head, body] = n.branches[i];
        if (!head.expr) {
          fns[i] = "null";
          continue;
        }
        env.emplace_back();
        std::string local;
        if (!head.text.empty()) {
          if (!std::all_of(head.text.begin(), head.text.end(), ident_char)) {
            unsupported(n.at, "a pattern after {:then} or {:catch}");
            return;
          }
          local = fmt::format("const {} = $$value;\n", head.text);
          env.back()[head.text] = Bind::Signal;
        }
        fns[i] = fmt::format("($$anchor, $$value) => {{\n{}{}}}", local, fragment(body, "$$anchor", ns));
        env.pop_back();
      }
      out += fmt::format("$.await_block({}, () => {}, {}, {}, {});\n", a, expr(n.text, n.text_at), fns[0], fns[1], fns[2]);
      return;
    }
    case SNode::K::Key: {
      std::string a = anchor_for(out, sink, parent);
      env.emplace_back();
      std::string body = fragment(n.children, "$$anchor", ns);
      env.pop_back();
      out += fmt::format("$.key_block({}, () => {}, ($$anchor) => {{\n{}}});\n", a, expr(n.text, n.text_at), body);
      return;
    }
    case SNode::K::Snippet: {
      // Parameters come as getters; one taken apart gives a derived value per name.
      std::vector<std::string> params;
      std::vector<std::pair<std::string, std::vector<std::string>>> taken;  // pattern, names
      std::string ps = "(" + n.text + ") => 0";
      bool ok = with_parse(ps, n.text_at, 1, [&](js::Node* program, Arena&) {
        js::Node* arrow = program->list[0]->a;
        if (!arrow || arrow->kind != js::Kind::Arrow) return;
        for (js::Node* p : arrow->list) {
          if (p->kind == js::Kind::Identifier) {
            params.emplace_back(p->text);
            continue;
          }
          js::Node* pat = p->kind == js::Kind::AssignPattern ? p->a : p;
          std::string text(std::string_view(ps).substr(pat->start, (pat->d ? pat->d->start : pat->end) - pat->start));
          while (!text.empty() && (is_space(text.back()) || text.back() == ':')) text.pop_back();
          std::vector<std::string> names;
          Rewriter::bind_pattern(pat, names);
          params.push_back(fmt::format("$$arg{}", params.size()));
          taken.emplace_back(std::move(text), std::move(names));
          taken.back().first = params.back() + "\x02" + taken.back().first;
        }
      });
      if (!ok) return;
      env.back()[n.name] = Bind::Plain;
      env.emplace_back();
      std::string locals;
      for (auto& p : params) env.back()[p] = Bind::Getter;
      for (auto& [key, names] : taken) {
        std::string arg = key.substr(0, key.find('\x02')), pattern = key.substr(key.find('\x02') + 1);
        for (auto& nm : names) {
          locals += fmt::format("const {0} = $.derived(() => {{ const {1} = {2}() ?? {{}}; return {0}; }});\n", nm, pattern, arg);
          env.back()[nm] = Bind::Signal;
        }
      }
      std::string body = fragment(n.children, "$$anchor", ns);
      env.pop_back();
      std::string list;
      for (auto& p : params) list += ", " + p + " = () => undefined";
      out += fmt::format("function {}($$anchor{}) {{\n{}{}}}\n", n.name, list, locals, body);
      return;
    }
    default: return;
  }
}

// The locals of an {#each} item: the pattern's names and the index, read from the item's signals.
std::string Compiler::each_item(const SNode& n, std::string& locals) {
  if (!n.index.empty()) {
    locals += fmt::format("const {} = $$index;\n", n.index);
    env.back()[n.index] = Bind::Signal;
  }
  if (n.pattern.empty()) return {};
  std::vector<std::string> names;
  bool plain = false;
  with_parse("(" + n.pattern + ") => 0", n.pattern_at, 1, [&](js::Node* program, Arena&) {
    js::Node* arrow = program->list[0]->a;
    if (!arrow || arrow->kind != js::Kind::Arrow || arrow->list.size != 1) return;
    plain = arrow->list[0]->kind == js::Kind::Identifier;
    Rewriter::bind_pattern(arrow->list[0], names);
  });
  if (plain && names.size() == 1) {
    locals += fmt::format("const {} = $$item;\n", names[0]);
    env.back()[names[0]] = Bind::Signal;
    return names[0];
  }
  for (auto& nm : names) {
    locals += fmt::format("const {0} = $.derived(() => {{ const {1} = $.get($$item); return {0}; }});\n", nm, n.pattern);
    env.back()[nm] = Bind::Signal;
  }
  return {};
}

std::string Compiler::value_of(const Attr& a) {
  if (a.k == Attr::K::Bare) return "true";
  if (a.parts.size() == 1 && a.parts[0].expr) return expr(a.parts[0].text, a.parts[0].at);
  std::string v;
  for (const auto& p : a.parts) {
    if (!v.empty()) v += " + ";
    v += p.expr ? "$.str(" + expr(p.text, p.at) + ")" : lit(p.text);
  }
  return v.empty() ? "''" : v;
}

// The events after which a binding of <svelte:window> or <svelte:document> reads its value again
// (a JavaScript array), or nullptr for a name that cannot be bound there.
const char* global_binding_events(std::string_view tag, std::string_view name) {
  if (tag == "svelte:window") {
    if (name == "innerWidth" || name == "innerHeight" || name == "outerWidth" || name == "outerHeight" ||
        name == "devicePixelRatio")
      return "['resize']";
    if (name == "scrollX" || name == "scrollY") return "['scroll']";
    if (name == "online") return "['online', 'offline']";
  } else if (tag == "svelte:document") {
    if (name == "activeElement") return "['focusin', 'focusout']";
    if (name == "fullscreenElement") return "['fullscreenchange']";
    if (name == "pointerLockElement") return "['pointerlockchange']";
    if (name == "visibilityState") return "['visibilitychange']";
  }
  return nullptr;
}

bool component_tag(std::string_view tag) {
  return !tag.empty() && (std::isupper(static_cast<unsigned char>(tag[0])) || tag.find('.') != npos);
}

void Compiler::element(const SNode& n, std::string& out, const std::string& sink, bool parent, int ns) {
  const std::string& tag = n.name;
  if (tag == "svelte:options") return;
  if (tag == "svelte:fragment") {
    env.emplace_back();
    if (parent) {
      std::string a = anchor_for(out, sink, parent);
      out += fragment(n.children, a, ns);
    } else {
      out += fragment(n.children, sink, ns);
    }
    env.pop_back();
    return;
  }
  if (tag == "title" && in_head_) {
    // The page's title, set (the document keeps its one <title> element).
    std::string value;
    for (const auto& c : n.children) {
      if (c.k != SNode::K::Text && c.k != SNode::K::Expr) continue;
      if (!value.empty()) value += " + ";
      value += c.k == SNode::K::Text ? lit(c.text) : "$.str(" + expr(c.text, c.text_at) + ")";
    }
    out += fmt::format("$.render(() => {{ document.title = {}; }});\n", value.empty() ? "''" : value);
    return;
  }
  if (tag == "svelte:head") {
    in_head_ = true;
    env.emplace_back();
    out += fmt::format("$.head(($$anchor) => {{\n{}}});\n", fragment(n.children, "$$anchor", kHtml));
    env.pop_back();
    in_head_ = false;
    return;
  }
  if (tag == "svelte:window" || tag == "svelte:document" || tag == "svelte:body") {
    std::string target = tag == "svelte:window" ? "window" : tag == "svelte:document" ? "document" : "document.body";
    for (const auto& a : n.attrs) {
      std::string_view name = a.name;
      if (a.k == Attr::K::Value && name.starts_with("on") && name.size() > 2 && name[2] != ':') {
        out += fmt::format("$.on({}, {}, () => {});\n", target, lit(name.substr(2)), value_of(a));
      } else if (a.k == Attr::K::Value && name.starts_with("on:")) {
        std::string event_text(name.substr(3));
        std::vector<std::string> mods;
        for (std::size_t bar = event_text.find('|'); bar != npos; bar = event_text.find('|')) {
          std::string rest = event_text.substr(bar + 1);
          event_text.resize(bar);
          std::size_t next = rest.find('|');
          mods.push_back(rest.substr(0, next));
          if (next != npos) event_text += "|" + rest.substr(next + 1);
        }
        std::string m;
        for (auto& x : mods) m += (m.empty() ? "" : ", ") + lit(x);
        out += fmt::format("$.on({}, {}, () => {}, [{}]);\n", target, lit(event_text), value_of(a), m);
      } else if (auto events = name.starts_with("bind:") ? global_binding_events(tag, name.substr(5)) : nullptr) {
        // bind:innerWidth, bind:scrollY, bind:online...: the value follows the events that change it.
        std::string_view d = name.substr(5);
        std::string bound = a.k == Attr::K::Value && a.parts.size() == 1 ? a.parts[0].text : std::string(d);
        std::size_t bound_at = a.k == Attr::K::Value && a.parts.size() == 1 ? a.parts[0].at : a.at + 5;
        std::string setter = fmt::format("($$v) => {{ {} }}", statements(bound + " = $$v;", bound_at));
        out += fmt::format("$.bind_global({}, {}, {}, () => {}, {});\n", target, lit(d), events, expr(bound, bound_at),
                           setter);
      } else {
        unsupported(a.at, "the attribute " + a.name + " on <" + tag + ">");
        return;
      }
    }
    return;
  }
  if (tag == "svelte:component" || component_tag(tag)) {
    std::string name_expr;
    if (tag == "svelte:component") {
      auto it = std::find_if(n.attrs.begin(), n.attrs.end(), [](const Attr& a) { return a.name == "this"; });
      if (it == n.attrs.end() || it->k != Attr::K::Value) {
        fail(n.at, "<svelte:component> without this={...}");
        return;
      }
      name_expr = value_of(*it);
    } else {
      name_expr = expr(tag, n.at + 1);
    }
    std::string a = anchor_for(out, sink, parent);
    component(n, out, a, name_expr);
    return;
  }
  if (tag == "slot") {
    std::string name = "children";
    for (const auto& at : n.attrs)
      if (at.name == "name") {
        unsupported(at.at, "a named <slot>");
        return;
      }
    std::string a = anchor_for(out, sink, parent);
    std::string fallback;
    if (!n.children.empty()) {
      env.emplace_back();
      fallback = fragment(n.children, "$$anchor", ns);
      env.pop_back();
    }
    out += fmt::format("$.dynamic({}, () => $$props.{} || {}, ($$s, $$a) => $$s($$a));\n", a, name,
                       fallback.empty() ? "null" : "(($$anchor) => {\n" + fallback + "})");
    return;
  }
  if (tag == "svelte:element") {
    auto it = std::find_if(n.attrs.begin(), n.attrs.end(), [](const Attr& a) { return a.name == "this"; });
    if (it == n.attrs.end() || it->k == Attr::K::Bare || it->k == Attr::K::Spread) {
      fail(n.at, "<svelte:element> without this={...}");
      return;
    }
    std::string a = anchor_for(out, sink, parent);
    std::string v = fresh("n");
    std::string inner;
    inner += fmt::format("const {} = $.el($$tag, {});\n", v, ns == kSvg ? "true" : "false");
    if (!scope_.empty()) inner += fmt::format("{}.setAttribute({}, '');\n", v, lit(scope_));
    for (const auto& at : n.attrs)
      if (&at != &*it) attribute(at, v, n, inner);
    if (!n.children.empty()) {
      env.emplace_back();
      std::string c = fresh("a");
      inner += fmt::format("const {} = document.createTextNode('');\n{}.append({});\n", c, v, c);
      inner += fragment(n.children, c, ns);
      env.pop_back();
    }
    inner += fmt::format("$$a.before({});\n", v);
    out += fmt::format("$.dynamic({}, () => {}, ($$tag, $$a) => {{\n{}}});\n", a, value_of(*it), inner);
    return;
  }
  if (tag.starts_with("svelte:")) {
    unsupported(n.at, "<" + tag + ">");
    return;
  }
  int child_ns = ns;
  if (tag == "svg") child_ns = kSvg;
  int own_ns = child_ns;
  if (ns == kSvg && tag == "foreignObject") child_ns = kHtml;
  std::string v = fresh("n");
  out += fmt::format("const {} = $.el({}, {});\n", v, lit(tag), own_ns == kSvg ? "true" : "false");
  if (!scope_.empty()) out += fmt::format("{}.setAttribute({}, '');\n", v, lit(scope_));
  // A group binding reads the input's value: it comes after the attribute that sets it.
  auto attributes = [&] {
    for (const auto& a : n.attrs)
      if (a.name != "bind:group") attribute(a, v, n, out);
    for (const auto& a : n.attrs)
      if (a.name == "bind:group") attribute(a, v, n, out);
  };
  // Children first, so that a <select>'s value finds its options.
  bool deferred = tag == "select";
  if (!deferred) attributes();
  if (!n.children.empty()) {
    env.emplace_back();
    std::string inner = fresh("a");
    bool simple = std::all_of(n.children.begin(), n.children.end(), [](const SNode& c) {
      return c.k == SNode::K::Text || c.k == SNode::K::Expr || c.k == SNode::K::Element;
    });
    (void)simple;
    out += fmt::format("const {} = document.createTextNode('');\n{}.append({});\n", inner, v, inner);
    out += fragment(n.children, inner, child_ns);
    env.pop_back();
  }
  if (deferred) attributes();
  out += put(sink, parent, v);
}

void Compiler::attribute(const Attr& a, const std::string& el, const SNode& n, std::string& out) {
  std::string_view name = a.name;
  if (a.k == Attr::K::Spread) {
    out += fmt::format("$.spread_attrs({}, () => {});\n", el, expr(a.parts[0].text, a.parts[0].at));
    return;
  }
  if (a.k == Attr::K::Attach) {
    out += fmt::format("$.attach({}, () => {});\n", el, expr(a.parts[0].text, a.parts[0].at));
    return;
  }
  auto directive = [&](std::string_view prefix) { return name.starts_with(prefix) ? name.substr(prefix.size()) : std::string_view{}; };
  auto target_of = [&]() -> std::pair<std::string, std::size_t> {
    if (a.k == Attr::K::Value && a.parts.size() == 1) return {a.parts[0].text, a.parts[0].at};
    std::string_view d = name.substr(name.find(':') + 1);
    return {std::string(d), a.at + (name.find(':') + 1)};
  };
  if (name.starts_with("on:")) {
    std::string event_text(name.substr(3));
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t bar = event_text.find('|'); ; bar = event_text.find('|', start)) {
      parts.push_back(event_text.substr(start, bar == npos ? npos : bar - start));
      if (bar == npos) break;
      start = bar + 1;
    }
    if (a.k != Attr::K::Value) {
      unsupported(a.at, "the event " + parts[0] + " forwarded to the component's parent (on: without a handler)");
      return;
    }
    std::string mods;
    for (std::size_t i = 1; i < parts.size(); ++i) mods += (mods.empty() ? "" : ", ") + lit(parts[i]);
    out += fmt::format("$.on({}, {}, () => {}, [{}]);\n", el, lit(parts[0]), value_of(a), mods);
    return;
  }
  if (auto d = directive("bind:"); !d.empty()) {
    auto [target, target_at] = target_of();
    std::string get = expr(target, target_at);
    std::string set = statements(target + " = $$v;", target_at);
    std::string setter = fmt::format("($$v) => {{ {} }}", set);
    if (d == "value") out += fmt::format("$.bind_value({}, () => {}, {});\n", el, get, setter);
    else if (d == "checked") out += fmt::format("$.bind_checked({}, () => {}, {});\n", el, get, setter);
    else if (d == "group") {
      // One list of inputs per bound expression in each instance of the component.
      groups_used = true;
      out += fmt::format("$.bind_group({}, () => {}, {}, ($$groups[{}] ??= []));\n", el, get, setter, lit(target));
    }
    else if (d == "this") out += fmt::format("$.bind_this({}, {});\n", el, setter);
    else if (d == "innerHTML" || d == "textContent" || d == "innerText")
      out += fmt::format("$.bind_prop({}, {}, 'input', () => {}, {});\n", el, lit(d), get, setter);
    else if (d == "open") out += fmt::format("$.bind_prop({}, 'open', 'toggle', () => {}, {});\n", el, get, setter);
    else if (d == "files" || d == "indeterminate")
      out += fmt::format("$.bind_prop({}, {}, 'change', () => {}, {});\n", el, lit(d), get, setter);
    else unsupported(a.at, "the binding bind:" + std::string(d));
    return;
  }
  if (auto d = directive("class:"); !d.empty()) {
    std::string v = a.k == Attr::K::Bare ? expr(d, a.at + 6) : value_of(a);
    out += fmt::format("$.render(() => $.toggle_class({}, {}, {}));\n", el, lit(d), v);
    return;
  }
  if (auto d = directive("style:"); !d.empty()) {
    std::string prop(d.substr(0, d.find('|')));
    std::string v = a.k == Attr::K::Bare ? expr(prop, a.at + 6) : value_of(a);
    out += fmt::format("$.render(() => $.style({}, {}, {}));\n", el, lit(prop), v);
    return;
  }
  if (auto d = directive("use:"); !d.empty()) {
    std::string param = a.k == Attr::K::Bare ? "null" : "() => " + value_of(a);
    out += fmt::format("$.action({}, () => {}, {});\n", el, expr(d, a.at + 4), param);
    return;
  }
  // Transitions and animations: the element appears and goes without them.
  if (name.starts_with("transition:") || name.starts_with("in:") || name.starts_with("out:") ||
      name.starts_with("animate:"))
    return;
  if (name.starts_with("let:") || (name.find(':') != npos && !name.starts_with("xlink:") && !name.starts_with("xml:"))) {
    unsupported(a.at, "the directive " + std::string(name));
    return;
  }
  if (name.size() > 2 && name.starts_with("on") && a.k == Attr::K::Value) {
    out += fmt::format("$.on({}, {}, () => {});\n", el, lit(name.substr(2)), value_of(a));
    return;
  }
  if (a.k == Attr::K::Static) {
    std::string value;
    for (const auto& p : a.parts) value += p.text;
    if (name == "value" || name == "checked" || name == "selected")
      out += fmt::format("$.attr({}, {}, {});\n", el, lit(name), lit(value));
    else
      out += fmt::format("{}.setAttribute({}, {});\n", el, lit(name), lit(value));
    return;
  }
  if (a.k == Attr::K::Bare) {
    // Beside a spread, a bare attribute is the value true, as a spread's own members are.
    bool spread = std::any_of(n.attrs.begin(), n.attrs.end(), [](const Attr& x) { return x.k == Attr::K::Spread; });
    if (spread) out += fmt::format("$.attr({}, {}, true);\n", el, lit(name));
    else out += fmt::format("{}.setAttribute({}, '');\n", el, lit(name));
    return;
  }
  out += fmt::format("$.render(() => $.attr({}, {}, {}));\n", el, lit(name), value_of(a));
}

std::string Compiler::props_object(const SNode& n) {
  std::vector<std::string> sources;
  std::string current;
  auto flush = [&]() {
    if (!current.empty()) sources.push_back("{\n" + current + "}");
    current.clear();
  };
  for (const auto& a : n.attrs) {
    std::string_view name = a.name;
    if (n.name == "svelte:component" && name == "this") continue;
    if (a.k == Attr::K::Spread) {
      flush();
      sources.push_back("() => " + expr(a.parts[0].text, a.parts[0].at));
      continue;
    }
    if (a.k == Attr::K::Attach) {
      current += fmt::format("get [$.attachment()]() {{ return {}; }},\n", expr(a.parts[0].text, a.parts[0].at));
      continue;
    }
    if (name.starts_with("bind:")) {
      std::string prop(name.substr(5));
      std::string target = a.k == Attr::K::Value && a.parts.size() == 1 ? a.parts[0].text : prop;
      std::size_t target_at = a.k == Attr::K::Value && a.parts.size() == 1 ? a.parts[0].at : a.at + 5;
      if (prop == "this") {
        unsupported(a.at, "bind:this on a component");
        return "{}";
      }
      current += fmt::format("get {0}() {{ return {1}; }},\nset {0}($$v) {{ {2} }},\n", lit(prop), expr(target, target_at),
                             statements(target + " = $$v;", target_at));
      continue;
    }
    if (name.starts_with("on:")) {
      unsupported(a.at, "a component event with on: (pass a callback prop instead)");
      return "{}";
    }
    if (name.find(':') != npos) continue;  // transitions and the like
    if (a.k == Attr::K::Static) {
      std::string value;
      for (const auto& p : a.parts) value += p.text;
      current += fmt::format("{}: {},\n", lit(name), lit(value));
      continue;
    }
    current += fmt::format("get {}() {{ return {}; }},\n", lit(name), value_of(a));
  }
  // Children: snippets by their names, the rest as `children`.
  std::vector<SNode> rest;
  for (const auto& c : n.children) {
    if (c.k == SNode::K::Snippet) {
      std::string decl;
      env.emplace_back();
      node(c, decl, "", false, kHtml);
      env.pop_back();
      current += fmt::format("{}: (() => {{\n{}return {};\n}})(),\n", lit(c.name), decl, c.name);
      continue;
    }
    rest.push_back(c);
  }
  if (!rest.empty()) {
    env.emplace_back();
    current += fmt::format("children: ($$anchor) => {{\n{}}},\n", fragment(rest, "$$anchor", kHtml));
    env.pop_back();
  }
  flush();
  if (sources.empty()) return "{}";
  if (sources.size() == 1 && sources[0].starts_with('{')) return sources[0];
  std::string list;
  for (auto& s : sources) list += (list.empty() ? "" : ", ") + s;
  return "$.spread_props([" + list + "])";
}

void Compiler::component(const SNode& n, std::string& out, const std::string& anchor, const std::string& name_expr) {
  std::string props = props_object(n);
  out += fmt::format("$.dynamic({}, () => {}, ($$c, $$a) => $$c($$a, {}));\n", anchor, name_expr, props);
}

// A script block: where its text starts and ends, and its attributes.
struct Block {
  std::size_t open = 0, start = 0, end = 0, close_end = 0;
  std::string attrs;
};

std::vector<Block> blocks_of(std::string_view source, std::string_view tag) {
  std::vector<Block> out;
  std::string open = "<" + std::string(tag), close = "</" + std::string(tag);
  std::size_t from = 0;
  while (true) {
    std::size_t at = source.find(open, from);
    if (at == npos) break;
    char after = at + open.size() < source.size() ? source[at + open.size()] : '\0';
    if (!(is_space(after) || after == '>')) {
      from = at + 1;
      continue;
    }
    // Not inside a markup comment.
    std::size_t comment = source.rfind("<!--", at);
    if (comment != npos && source.find("-->", comment) > at) {
      from = at + 1;
      continue;
    }
    std::size_t gt = source.find('>', at);
    if (gt == npos) break;
    std::size_t end = source.find(close, gt);
    if (end == npos) break;
    std::size_t close_end = source.find('>', end);
    close_end = close_end == npos ? source.size() : close_end + 1;
    out.push_back(Block{at, gt + 1, end, close_end, std::string(source.substr(at + open.size(), gt - at - open.size()))});
    from = close_end;
  }
  return out;
}

bool has_attr(std::string_view attrs, std::string_view name, std::string_view value = {}) {
  for (std::size_t p = attrs.find(name); p != npos; p = attrs.find(name, p + 1)) {
    if (p > 0 && !is_space(attrs[p - 1])) continue;
    std::string_view rest = attrs.substr(p + name.size());
    if (value.empty()) return rest.empty() || is_space(rest[0]) || rest[0] == '=' || rest[0] == '/';
    std::string_view v = trim(rest);
    if (!v.starts_with('=')) continue;
    v = trim(v.substr(1));
    if (!v.empty() && (v[0] == '"' || v[0] == '\'')) v = v.substr(1);
    if (v.starts_with(value)) return true;
  }
  return false;
}

bool uses_runes(std::string_view text) {
  static constexpr std::string_view kNames[] = {"$state", "$derived", "$effect", "$props", "$bindable", "$inspect", "$host"};
  for (auto r : kNames)
    for (std::size_t p = text.find(r); p != npos; p = text.find(r, p + 1)) {
      if (p > 0 && ident_char(text[p - 1])) continue;
      std::size_t e = p + r.size();
      if (e < text.size() && (text[e] == '(' || text[e] == '.')) return true;
    }
  return false;
}

// The runtime, made once per page and shared by every module that names it.
std::string runtime_prelude() {
  std::string out = "const $ = globalThis.__vornel_svelte ?\?= ";
  out += kSvelteRuntime;
  out += ";\n";
  return out;
}

}  // namespace

std::optional<SvelteError> compile_svelte_module(std::string_view source, bool typescript, std::string& out) {
  Compiler cx(source, "");
  cx.typescript = typescript;
  cx.module_mode = true;
  std::vector<std::string> imports, exports;
  std::string body = cx.script(source, 0, true, imports, exports);
  if (cx.err) return cx.err;
  out = runtime_prelude();
  out += body;
  return std::nullopt;
}

namespace {

std::optional<SvelteError> compile_svelte_here(std::string_view source, std::string_view scope, SvelteCompiled& result,
                                               bool svelte_context) {
  auto scripts = blocks_of(source, "script");
  auto styles = blocks_of(source, "style");
  const Block* instance = nullptr;
  const Block* module = nullptr;
  bool typescript = false;
  for (const auto& b : scripts) {
    bool is_module = has_attr(b.attrs, "module") || has_attr(b.attrs, "context", "module");
    (is_module ? module : instance) = &b;
    if (has_attr(b.attrs, "lang", "ts") || has_attr(b.attrs, "lang", "typescript")) typescript = true;
  }
  // The markup: the source with its script and style blocks blanked (offsets kept for messages).
  std::string markup(source);
  auto blank = [&](const Block& b) {
    for (std::size_t i = b.open; i < b.close_end; ++i)
      if (markup[i] != '\n') markup[i] = ' ';
  };
  for (const auto& b : scripts) blank(b);
  const Block* style = nullptr;
  for (const auto& b : styles) {
    // Only a top-level style block is the component's stylesheet.
    if (!style) style = &b;
    blank(b);
  }

  // A style the stylesheet parser rejects stops the build, as the same text in a .css file does.
  if (style) {
    if (auto problem = stylesheet_problem(source.substr(style->start, style->end - style->start)))
      return SvelteError{style->start + problem->offset, "<style>: " + problem->message};
  }

  Markup parser(markup);
  std::vector<SNode> nodes = parser.parse();
  if (parser.err) return parser.err;
  clean(nodes, false);

  std::string scope_attr = style ? std::string(scope) : std::string();
  Compiler cx(source, scope_attr);
  cx.typescript = typescript;
  cx.svelte_context = svelte_context;
  std::string_view instance_text = instance ? source.substr(instance->start, instance->end - instance->start) : "";
  std::string_view module_text = module ? source.substr(module->start, module->end - module->start) : "";
  bool runes = uses_runes(instance_text) || uses_runes(module_text) || uses_runes(markup);

  std::vector<std::string> imports, exports;
  std::string body = instance ? cx.script(instance_text, instance->start, runes, imports, exports) : "";
  if (cx.err) return cx.err;
  if (module) cx.check_script(module_text, module->start);
  if (cx.err) return cx.err;
  std::string view = cx.fragment(nodes, "$$anchor", kHtml);
  if (cx.err) return cx.err;

  std::string code;
  if (module) code += std::string(module_text) + "\n";
  for (const auto& i : imports) code += i + "\n";
  if (svelte_context)
    code += "import { push as $$push, pop as $$pop } from 'svelte/internal/client';\n"
            "import { getAllContexts as $$contexts } from 'svelte';\n";
  code += runtime_prelude();
  code += "export default function ($$anchor, $$props = {}) {\n";
  if (cx.groups_used) code += "const $$groups = {};\n";
  if (svelte_context) code += "$$push($$props, true);\ntry {\n$.svelte_context($$contexts);\n";
  code += body;
  code += "\n";
  code += view;
  if (!exports.empty()) {
    std::string list;
    for (auto& e : exports) list += (list.empty() ? "" : ", ") + e;
    code += "return { " + list + " };\n";
  }
  if (svelte_context) code += "} finally {\n$$pop();\n}\n";
  code += "}\n";
  result.code = std::move(code);
  if (style) {
    std::string css(source.substr(style->start, style->end - style->start));
    if (!scope_attr.empty()) {
      // Keyframes are the component's own unless named "-global-...", which loses the prefix.
      css = rename_scoped_keyframes(scope_svelte_css(css, scope_attr), [&](std::string_view name) {
        return name.starts_with("-global-") ? std::string(name.substr(8)) : scope_attr + "-" + std::string(name);
      }, true);
    }
    result.css = std::move(css);
  }
  return std::nullopt;
}

}  // namespace

std::optional<SvelteError> compile_svelte(std::string_view source, std::string_view scope, SvelteCompiled& result,
                                          bool svelte_context) {
  // The markup parser and the code generator recurse as deep as elements and blocks nest.
  std::optional<SvelteError> error;
  run_deep(source.size(), [&] { error = compile_svelte_here(source, scope, result, svelte_context); });
  return error;
}

}  // namespace vornel::transform
