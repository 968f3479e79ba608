/*
 * Turns stylesheet text into a tree of declarations, rules and at-rules, and supplies the arena
 * helpers used to build more tokens and nodes. Text is copied into the arena with its NUL bytes
 * replaced, tokenized, then walked by a recursive parser with a single cursor. Nodes do not own
 * their text: they hold views and spans into the source copy and the token array, so those must
 * live as long as the tree. Syntax errors end the parse with a line and column, while blocks still
 * open at the end of the input are simply closed.
 */
#include <algorithm>

#include <fmt/format.h>

#include "css/css.hpp"
#include "platform/huge_pages.hpp"

namespace vornel::css {

// The arena sits behind a pointer, so moving a sheet hands over the same arena and views into it
// stay valid.
Stylesheet::Stylesheet() : arena_(std::make_unique<Arena>()) {}
Stylesheet::Stylesheet(Stylesheet&&) noexcept = default;
Stylesheet& Stylesheet::operator=(Stylesheet&&) noexcept = default;
Stylesheet::~Stylesheet() = default;

// Returns `text` itself when it has no NUL, otherwise a view of `room`, which must then outlive
// the result. Each NUL becomes the three bytes of U+FFFD, as the CSS syntax asks, so "a\0b" grows
// from 3 bytes to 5.
std::string_view without_nul_bytes(std::string_view text, std::string& room) {
  std::size_t at = text.find('\0');
  if (at == std::string_view::npos) return text;
  room.clear();
  room.reserve(text.size() + 16);
  // The step sets `from` before it searches again, so the search starts just after the NUL that
  // was replaced. The tail after the last NUL is added by the npos branch.
  for (std::size_t from = 0;; from = at + 1, at = text.find('\0', from)) {
    if (at == std::string_view::npos) {
      room.append(text.substr(from));
      return room;
    }
    room.append(text.substr(from, at - from));
    room.append("\xEF\xBF\xBD");
  }
}

// The text is copied first because the tokens are views of it and must not depend on the caller's
// buffer. They are gathered in a vector, as their number is not known beforehand, then stored in
// an array of the exact size.
Result<TokenSpan> make_tokens(Arena& arena, std::string_view text) {
  std::string room;
  std::string_view owned = arena.copy(without_nul_bytes(text, room));
  std::vector<Token> tmp;
  auto r = tokenize(owned, tmp);
  if (!r) return std::unexpected(r.error());
  Token* p = arena.make_array<Token>(tmp.size());
  std::copy(tmp.begin(), tmp.end(), p);
  return TokenSpan{p, static_cast<std::uint32_t>(tmp.size())};
}

// The copy is shallow: nested blocks and token spans are still shared with the nodes passed in. An
// empty list takes nothing from the arena.
Block make_block(Arena& arena, const std::vector<Node>& nodes) {
  if (nodes.empty()) return {};
  Node* p = arena.make_array<Node>(nodes.size());
  std::copy(nodes.begin(), nodes.end(), p);
  return Block{p, static_cast<std::uint32_t>(nodes.size())};
}

Result<TokenSpan> Stylesheet::make_tokens(std::string_view text) { return css::make_tokens(*arena_, text); }
Block Stylesheet::make_block(const std::vector<Node>& nodes) { return css::make_block(*arena_, nodes); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// "-webkit-keyframes" has its second dash at index 7 and gives "keyframes". "font-face" does not
// start with a dash and "-foo" has no second one, so both only change case.
std::string unprefixed_lower(std::string_view name) {
  std::string n = ascii_lower(name);
  if (n.size() > 2 && n[0] == '-') {
    std::size_t dash = n.find('-', 1);
    if (dash != std::string::npos) return n.substr(dash + 1);
  }
  return n;
}

namespace {

using K = TokenKind;

constexpr unsigned kStopSemi = 1, kStopLBrace = 2, kStopRBrace = 4;

// Made anew for each block. A style rule turns `in_style` on and at-rules inside it pass it on;
// `keyframes` reaches only the direct children of the at-rule.
struct Context {
  bool top = false;        // directly in the stylesheet
  bool in_style = false;   // somewhere inside a style rule (relative selectors allowed)
  bool keyframes = false;  // directly inside @keyframes
};

// Appends `n` to `items`. A block's items are gathered here before they go to
// the arena; the stylesheet's own list of a large sheet grows to megabytes,
// and from there it grows in huge pages, as 4 KiB faults cost more than the
// copy.
void push_item(std::vector<Node>& items, const Node& n) {
  // The number of nodes that fit in 1 MiB; below that the vector grows in its usual way.
  constexpr std::size_t kBig = (std::size_t(1) << 20) / sizeof(Node);
  if (items.size() == items.capacity() && items.capacity() >= kBig) {
    std::vector<Node> room;
    room.reserve(items.capacity() * 2);
    // The advice has to come before the copy, since the first write to a page is what makes the
    // system provide it.
    advise_huge_pages(room.data(), room.capacity() * sizeof(Node));
    room.insert(room.end(), items.begin(), items.end());
    items = std::move(room);
  }
  items.push_back(n);
}

// `i_` is the shared cursor: rule() and at_rule() expect it on the first token of their item and
// leave it just past the item. scan_until() only looks ahead and does not move it. The token texts
// must be views into `src`, because positions come from their addresses.
class Parser {
 public:
  Parser(Stylesheet& sheet, std::string_view src, const std::vector<Token>& tokens)
      : sheet_(sheet), src_(src), t_(tokens.data()), n_(tokens.size()) {}

  Result<Block> run() {
    Context ctx;
    ctx.top = true;
    // The npos is never looked at, since the depth check that would report it is skipped at the
    // top level.
    return contents(ctx, /*open_brace=*/std::string_view::npos);
  }

 private:
  // An index past the last token maps to the end of the source, so errors at the end of the input
  // still get a position.
  std::size_t offset_of(std::size_t i) const {
    if (i >= n_) return src_.size();
    return static_cast<std::size_t>(t_[i].text.data() - src_.data());
  }

  std::unexpected<Error> error_at(std::size_t token_index, std::string_view what) const {
    auto lc = line_column(src_, offset_of(token_index));
    return failf("{} at line {}, column {}", what, lc.line, lc.column);
  }

  std::size_t skip_trivia(std::size_t i) const {
    while (i < n_ && t_[i].is_trivia()) ++i;
    return i;
  }

  TokenSpan trimmed(std::size_t b, std::size_t e) const {
    while (b < e && t_[b].is_trivia()) ++b;
    while (e > b && t_[e - 1].is_trivia()) --e;
    // The span points into the parser's own token array even when it is empty; declaration()
    // relies on that to get back to an index.
    return TokenSpan{t_ + b, static_cast<std::uint32_t>(e - b)};
  }

  // A function token already contains its "(", so it needs a ")" just as a plain parenthesis does.
  // The 0 for other tokens reads as false in scan_until().
  static char closer_for(K k) {
    switch (k) {
      case K::LParen:
      case K::Function: return ')';
      case K::LBracket: return ']';
      case K::LBrace: return '}';
      default: return 0;
    }
  }

  // Index of the first token at bracket depth 0 that is in the stop set, or n_
  // at the end of the input. Fails when the input ends inside a bracket.
  Result<std::size_t> scan_until(std::size_t i, unsigned stops) {
    // A stack of the closers still awaited, each with the index of its opener for the error
    // message. Clearing it keeps its memory for the next scan.
    open_.clear();
    for (; i < n_; ++i) {
      const K k = t_[i].kind;
      // The stops are tested before openers are pushed. With kStopLBrace a "{" at depth 0 is
      // returned; without it the brace is entered as a bracket, so the ";" in "--x: {a;b}" does
      // not end the value.
      if (open_.empty()) {
        if ((stops & kStopSemi) && k == K::Semicolon) return i;
        if ((stops & kStopLBrace) && k == K::LBrace) return i;
        // A "}" at depth 0 ends the scan whatever the stop set, as it belongs to the enclosing
        // block.
        if (k == K::RBrace) return i;
      }
      if (char c = closer_for(k)) {
        open_.push_back({c, i});
        continue;
      }
      if (!open_.empty()) {
        // Only the awaited closer pops. In "( ] )" the "]" is passed over and the scan goes on to
        // the ")".
        char want = open_.back().first;
        if ((want == ')' && k == K::RParen) || (want == ']' && k == K::RBracket) ||
            (want == '}' && k == K::RBrace))
          open_.pop_back();
      }
    }
    if (!open_.empty()) {
      // The innermost open bracket is the one reported.
      std::size_t at = open_.back().second;
      std::string what = fmt::format("Unclosed '{}'", t_[at].kind == K::Function ? "(" : std::string(t_[at].text));
      return error_at(at, what);
    }
    return n_;
  }

  // Parses items until the "}" that closes the block (consumed) or, at the top
  // level, the end of the input.
  // Blocks nest at most this deep: the later passes walk the rules recursively on the thread's own stack.
  static constexpr int kMaxDepth = 200;

  Result<Block> contents(const Context& ctx, std::size_t open_brace) {
    // The top level raises `depth_` to 1, so a block at level 200 is tested as 200 > 200 and
    // passes, and one at level 201 fails.
    if (!ctx.top && depth_ > kMaxDepth)
      return error_at(open_brace, fmt::format("Blocks nested more than {} levels deep", kMaxDepth));
    ++depth_;
    auto r = contents_inner(ctx);
    --depth_;
    return r;
  }

  Result<Block> contents_inner(const Context& ctx) {
    std::vector<Node> items;
    while (true) {
      i_ = skip_trivia(i_);
      // The input's end closes the blocks still open, as browsers read a stylesheet.
      if (i_ >= n_) break;
      const Token& tok = t_[i_];
      if (tok.kind == K::RBrace) {
        if (ctx.top) return error_at(i_, "Unexpected '}'");
        ++i_;
        break;
      }
      // The "<!--" and "-->" tokens are skipped only at the top level, where the CSS syntax
      // ignores them.
      if (tok.kind == K::Semicolon || (ctx.top && (tok.kind == K::Cdo || tok.kind == K::Cdc))) {
        ++i_;
        continue;
      }
      if (tok.kind == K::AtKeyword) {
        auto r = at_rule(ctx);
        if (!r) return std::unexpected(std::move(r).error());
        push_item(items, *r);
        continue;
      }
      // A name and a colon may start a declaration or a nested rule: "color: red;" and "a:hover {"
      // look alike so far. What comes first after the colon decides, and "{" means a rule. Custom
      // properties may hold braces, so for them "{" is not a stop.
      if (!ctx.top && tok.kind == K::Ident) {
        std::size_t j = skip_trivia(i_ + 1);
        if (j < n_ && t_[j].kind == K::Colon) {
          const bool custom = tok.text.size() >= 2 && tok.text[0] == '-' && tok.text[1] == '-';
          auto end = scan_until(j + 1, custom ? kStopSemi : (kStopSemi | kStopLBrace));
          if (!end) return std::unexpected(std::move(end).error());
          // The bound is tested before the token is read, as the scan returns n_ at the end of the
          // input.
          if (custom || *end >= n_ || t_[*end].kind != K::LBrace) {
            push_item(items, declaration(i_, j + 1, *end, custom));
            i_ = *end;
            // Only a ";" is consumed. In "a{color:red}" the cursor stays on the "}", and the next
            // turn closes the block with it.
            if (i_ < n_ && t_[i_].kind == K::Semicolon) ++i_;
            continue;
          }
          auto r = rule(ctx, *end);
          if (!r) return std::unexpected(std::move(r).error());
          push_item(items, *r);
          continue;
        }
      }
      // Whatever is left has to be a selector, so a ";", a "}" or the end of the input before the
      // "{" is an error.
      auto end = scan_until(i_, kStopSemi | kStopLBrace);
      if (!end) return std::unexpected(std::move(end).error());
      if (*end >= n_) return error_at(i_, "Expected '{' after selector");
      if (t_[*end].kind != K::LBrace) {
        if (t_[*end].kind == K::RBrace && ctx.top) return error_at(*end, "Unexpected '}'");
        return error_at(i_, "Expected '{' after selector");
      }
      auto r = rule(ctx, *end);
      if (!r) return std::unexpected(std::move(r).error());
      push_item(items, *r);
    }
    // `items` is local, so the finished list moves to the arena to outlive this call.
    return sheet_.make_block(items);
  }

  // `value_e` is one past the last value token. The node's texts are views, so nothing is copied
  // here.
  Node declaration(std::size_t name_i, std::size_t value_b, std::size_t value_e, bool custom) {
    Node d;
    d.kind = NodeKind::Declaration;
    d.offset = static_cast<std::uint32_t>(offset_of(name_i));
    d.name = t_[name_i].text;
    d.custom = custom;
    TokenSpan v = trimmed(value_b, value_e);
    // "!important" at the end, with optional white space around the "!".
    if (v.size >= 2) {
      std::size_t last = v.size - 1;
      if (v[last].kind == K::Ident && ascii_iequals(v[last].text, "important")) {
        std::size_t k = last;
        while (k > 0 && v[k - 1].is_trivia()) --k;
        if (k > 0 && v[k - 1].is_delim('!')) {
          d.important = true;
          // For "red ! important" the tokens are red, blank, "!", blank, important. `last` is 4,
          // `k` steps back to 3, and the new end is start + 2, just before the "!"; trimming then
          // leaves "red". A lone "!important" gives an empty value.
          std::size_t start = static_cast<std::size_t>(v.data - t_);
          v = trimmed(start, start + k - 1);
        }
      }
    }
    d.prelude = v;
    // Takes the source text from the first value token to the last, so inner comments and spacing
    // survive. An empty value leaves `raw` empty.
    if (custom && !v.empty()) {
      const char* b = v[0].text.data();
      const char* e = v[v.size - 1].text.data() + v[v.size - 1].text.size();
      d.raw = std::string_view(b, static_cast<std::size_t>(e - b));
    }
    return d;
  }

  // `brace` is the index of the "{" that ends the selector, found by the caller's scan.
  Result<Node> rule(const Context& ctx, std::size_t brace) {
    Node r;
    r.kind = NodeKind::Rule;
    r.offset = static_cast<std::uint32_t>(offset_of(i_));
    r.prelude = trimmed(i_, brace);
    r.has_block = true;
    if (ctx.keyframes) {
      if (auto bad = check_keyframe_selector(r.prelude)) return error_at(i_, *bad);
    } else if (auto bad = check_selector(r.prelude, ctx.in_style)) {
      return error_at(r.prelude.empty() ? brace : i_, *bad);
    }
    i_ = brace + 1;
    // The keyframes flag is not passed on, so anything nested in a frame's block is checked as an
    // ordinary selector.
    Context inner;
    inner.in_style = true;
    auto b = contents(inner, brace);
    if (!b) return std::unexpected(std::move(b).error());
    r.block = *b;
    return r;
  }

  // The name is stored as written, without the "@", but checked in its unprefixed form, so
  // @-webkit-keyframes meets the same checks as @keyframes.
  Result<Node> at_rule(const Context& ctx) {
    const std::size_t at = i_;
    Node a;
    a.kind = NodeKind::AtRule;
    a.offset = static_cast<std::uint32_t>(offset_of(at));
    a.name = t_[at].text.substr(1);
    auto end = scan_until(at + 1, kStopSemi | kStopLBrace);
    if (!end) return std::unexpected(std::move(end).error());
    a.prelude = trimmed(at + 1, *end);
    const std::string lname = unprefixed_lower(a.name);
    const bool has_block = *end < n_ && t_[*end].kind == K::LBrace;
    if (auto bad = check_prelude(lname, a.prelude, has_block)) return error_at(at, *bad);
    if (!has_block) {
      // Without a block the rule may also end at a "}" or at the end of the input; a "}" is left
      // for the enclosing block.
      i_ = *end;
      if (i_ < n_ && t_[i_].kind == K::Semicolon) ++i_;
      return a;
    }
    a.has_block = true;
    i_ = *end + 1;
    Context inner;
    inner.in_style = ctx.in_style;
    inner.keyframes = lname == "keyframes";
    auto b = contents(inner, *end);
    if (!b) return std::unexpected(std::move(b).error());
    a.block = *b;
    return a;
  }

  static bool is_combinator(const Token& t) {
    return t.is_delim('>') || t.is_delim('+') || t.is_delim('~');
  }

  // A light check of a selector list: it finds the mistakes that make a
  // browser drop the whole rule without guessing at every pseudo-class.
  static std::optional<std::string> check_selector(TokenSpan s, bool relative_ok) {
    if (s.empty()) return std::string("Missing selector");
    // `item_empty` holds until the current list item gets some content, and `last_combinator`
    // holds right after a combinator. Together they catch "a,,b", "a > , b" and a trailing "a >".
    bool item_empty = true;
    bool last_combinator = false;
    int brackets = 0;
    for (std::size_t i = 0; i < s.size; ++i) {
      const Token& t = s[i];
      if (t.is_trivia()) continue;
      // Inside "[...]" only its end and tokens that cannot belong there matter. A second "[" is an
      // error, so the count does not go above 1.
      if (brackets > 0) {
        if (t.kind == K::RBracket) --brackets;
        else if (t.kind == K::LBracket || t.kind == K::LBrace || t.kind == K::Semicolon ||
                 t.kind == K::BadString || t.kind == K::BadUrl)
          return std::string("Invalid selector: bad attribute selector");
        continue;
      }
      switch (t.kind) {
        case K::Comma:
          if (item_empty) return std::string("Invalid selector: empty item in selector list");
          if (last_combinator) return std::string("Invalid selector: combinator without a selector after it");
          item_empty = true;
          last_combinator = false;
          continue;
        case K::LBracket: {
          std::size_t j = i + 1;
          while (j < s.size && s[j].is_trivia()) ++j;
          if (j >= s.size || s[j].kind == K::RBracket)
            return std::string("Invalid selector: empty attribute selector");
          ++brackets;
          break;
        }
        case K::RBracket:
        case K::RParen:
        case K::LParen:
        case K::Semicolon:
        case K::BadString:
        case K::BadUrl:
        case K::Url:
        case K::String:
        case K::AtKeyword:
        case K::Number:
        case K::Cdo:
        case K::Cdc:
          return fmt::format("Invalid selector: unexpected '{}'", t.text);
        case K::Function: {
          // Skip the argument tokens up to the matching ")".
          int depth = 1;
          std::size_t j = i + 1;
          for (; j < s.size && depth > 0; ++j) {
            if (s[j].kind == K::Function || s[j].kind == K::LParen) ++depth;
            else if (s[j].kind == K::RParen) --depth;
          }
          // `j` is one past the matching ")", so this puts `i` on it and the loop's own step moves
          // on. The arguments themselves are not checked.
          i = j - 1;
          break;
        }
        case K::Colon: {
          // Accepts one or two colons before a name. `i` does not move, so the next turns handle
          // the second colon and the name.
          std::size_t j = i + 1;
          if (j < s.size && s[j].kind == K::Colon) ++j;
          if (j >= s.size || (s[j].kind != K::Ident && s[j].kind != K::Function))
            return std::string("Invalid selector: ':' must be followed by a pseudo-class name");
          break;
        }
        case K::Delim: {
          const char c = t.text.size() == 1 ? t.text[0] : 0;
          if (c == '.') {
            if (i + 1 >= s.size || s[i + 1].kind != K::Ident)
              return std::string("Invalid selector: '.' must be followed by a class name");
            ++i;
            break;
          }
          if (is_combinator(t)) {
            if (last_combinator) return std::string("Invalid selector: two combinators in a row");
            // "> a" is fine inside a style rule, where it is relative to the parent, but not at
            // the top level.
            if (item_empty && !relative_ok) return fmt::format("Invalid selector: unexpected '{}'", t.text);
            last_combinator = true;
            item_empty = false;
            continue;
          }
          if (c == '*' || c == '&' || c == '|' || c == '%') break;
          return fmt::format("Invalid selector: unexpected '{}'", t.text);
        }
        default:
          break;
      }
      // Reached only by tokens that add content. Commas and combinators use `continue` to get past
      // this, or the flags they just set would be lost.
      item_empty = false;
      last_combinator = false;
    }
    if (brackets > 0) return std::string("Invalid selector: unclosed '['");
    if (item_empty) return std::string("Invalid selector: empty item in selector list");
    if (last_combinator) return std::string("Invalid selector: combinator without a selector after it");
    return std::nullopt;
  }

  // Checks token kinds and commas only: "0%, 50%" passes and "0%," fails because its last item is
  // empty.
  static std::optional<std::string> check_keyframe_selector(TokenSpan s) {
    if (s.empty()) return std::string("Missing keyframe selector");
    bool item_empty = true;
    for (const Token& t : s) {
      if (t.is_trivia()) continue;
      if (t.kind == K::Comma) {
        if (item_empty) return std::string("Invalid keyframe selector");
        item_empty = true;
        continue;
      }
      if (t.kind != K::Percentage && t.kind != K::Ident && t.kind != K::Number)
        return fmt::format("Invalid keyframe selector: unexpected '{}'", t.text);
      item_empty = false;
    }
    if (item_empty) return std::string("Invalid keyframe selector");
    return std::nullopt;
  }

  // `name` has to be lower case and unprefixed. At-rules not named here are accepted with any
  // prelude.
  static std::optional<std::string> check_prelude(const std::string& name, TokenSpan p, bool has_block) {
    auto first = [&]() -> const Token* { return p.empty() ? nullptr : &p[0]; };
    if (name == "import") {
      const Token* f = first();
      // A quoted url("...") is tokenized as a function and an unquoted one as a single URL token,
      // hence the two forms.
      if (!f || !(f->kind == K::String || f->kind == K::Url ||
                  (f->kind == K::Function && ascii_iequals(f->name(), "url"))))
        return std::string("Invalid @import: expected a URL or a string");
    } else if (name == "charset") {
      if (p.size != 1 || p[0].kind != K::String) return std::string("Invalid @charset: expected a string");
    } else if (name == "namespace") {
      if (p.empty()) return std::string("Invalid @namespace: expected a URL or a string");
      const Token& last = p[p.size - 1];
      // An optional prefix may come first, so only the last token is tested; the ")" is the end of
      // url("...").
      if (!(last.kind == K::String || last.kind == K::Url || last.kind == K::RParen))
        return std::string("Invalid @namespace: expected a URL or a string");
    } else if (name == "keyframes") {
      std::size_t count = 0;
      for (const Token& t : p) {
        if (t.is_trivia()) continue;
        if (t.kind != K::Ident && t.kind != K::String) return std::string("Invalid @keyframes name");
        ++count;
      }
      if (count != 1) return std::string("Invalid @keyframes name");
      if (!has_block) return std::string("Expected '{' after @keyframes name");
    } else if (name == "layer") {
      bool item_empty = true;
      for (const Token& t : p) {
        if (t.is_trivia()) continue;
        if (t.kind == K::Comma) {
          // A list of names is allowed only in the statement form: "@layer a, b;" passes and
          // "@layer a, b {" does not.
          if (item_empty || has_block) return std::string("Invalid @layer name list");
          item_empty = true;
          continue;
        }
        if (t.kind != K::Ident && !t.is_delim('.')) return fmt::format("Invalid @layer name: unexpected '{}'", t.text);
        item_empty = false;
      }
      if (!p.empty() && item_empty) return std::string("Invalid @layer name list");
      // A layer without a name is valid only with a block.
      if (p.empty() && !has_block) return std::string("Invalid @layer: expected a name");
    } else if (name == "property") {
      if (p.size != 1 || p[0].kind != K::Ident || !p[0].text.starts_with("--"))
        return std::string("Invalid @property: expected a custom property name");
    } else if (name == "container" || name == "supports") {
      if (p.empty()) return fmt::format("Invalid @{}: expected a condition", name);
    }
    return std::nullopt;
  }

  Stylesheet& sheet_;
  std::string_view src_;
  const Token* t_;
  std::size_t n_;
  std::size_t i_ = 0;
  int depth_ = 0;
  std::vector<std::pair<char, std::size_t>> open_;
};

}  // namespace

// The tokens are stored in the sheet because the spans of the nodes point into them; moving the
// sheet out keeps that buffer in place. Tokenizing must be finished before the parser takes the
// array's address.
Result<Stylesheet> parse_stylesheet(std::string_view text, const ParseOptions&) {
  Stylesheet sheet;
  std::string room;
  sheet.source_ = sheet.arena_->copy(without_nul_bytes(text, room));
  auto tr = tokenize(sheet.source_, sheet.tokens_);
  if (!tr) return std::unexpected(std::move(tr).error());
  Parser p(sheet, sheet.source_, sheet.tokens_);
  auto rules = p.run();
  if (!rules) return std::unexpected(std::move(rules).error());
  sheet.rules_ = *rules;
  return sheet;
}

}  // namespace vornel::css
