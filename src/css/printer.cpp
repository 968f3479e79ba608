/*
 * Writes a rule tree back as CSS text, either indented or minified. The printer walks blocks
 * recursively and hands selectors, values and at-rule preludes to a shared token writer, which
 * decides between each two tokens whether a blank is needed. That writer and the selector splitter
 * are also open to other passes, and the minify step uses the writer to compare values. Output
 * goes to one growing string, whose length serves as the position when mappings are recorded.
 */
#include <cctype>

#include "css/detail.hpp"

namespace vornel::css {
namespace detail {
namespace {

using K = TokenKind;

// Asked only about a blank that stood in the source between two tokens that could also be written
// without one. It tells whether dropping the blank keeps the meaning.
bool removable_space(const Token& a, const Token& b, TokenContext ctx) {
  switch (ctx) {
    case TokenContext::Value:
      // "+" and "-" are left out because calc() needs the blanks around them.
      return a.kind == K::Comma || a.kind == K::LParen || a.kind == K::Function || b.kind == K::Comma ||
             b.kind == K::RParen || a.is_delim('/') || b.is_delim('/') || a.is_delim('!') || b.is_delim('!');
    case TokenContext::Selector:
      // Any other blank may be a descendant combinator. ":" is missing for that reason: "a :hover"
      // and "a:hover" select different elements.
      return a.kind == K::Comma || b.kind == K::Comma || a.kind == K::LParen || a.kind == K::Function ||
             b.kind == K::RParen || a.is_delim('>') || b.is_delim('>') || a.is_delim('+') || b.is_delim('+') ||
             a.is_delim('~') || b.is_delim('~') || a.kind == K::LBracket || b.kind == K::RBracket;
    case TokenContext::Prelude:
      // A blank before "(" stays, since "and (" written as "and(" would be read as a function.
      return a.kind == K::Comma || b.kind == K::Comma || a.kind == K::LParen || a.kind == K::Function ||
             b.kind == K::RParen || a.kind == K::Colon || b.kind == K::Colon;
  }
  return false;
}

// "0.50" -> ".5", "-0.5" -> "-.5"; integers and exponents stay as written.
void append_short_number(std::string& out, std::string_view num) {
  // "-0.50" splits into the sign, "0" and "50"; the lone zero goes and "50" loses its last zero,
  // which gives "-.5". One fraction digit is always kept, so "1.00" becomes "1.0".
  std::size_t start = 0;
  std::string_view sign;
  if (!num.empty() && (num[0] == '-' || num[0] == '+')) {
    sign = num.substr(0, 1);
    start = 1;
  }
  std::string_view body = num.substr(start);
  std::size_t dot = body.find('.');
  if (dot == std::string_view::npos || body.find_first_of("eE") != std::string_view::npos) {
    out += num;
    return;
  }
  std::string_view ip = body.substr(0, dot);
  std::string_view fp = body.substr(dot + 1);
  while (fp.size() > 1 && fp.back() == '0') fp.remove_suffix(1);
  if (fp == "0" && ip.empty()) {
    // ".0": keep as is.
  }
  out += sign;
  if (ip != "0") out += ip;
  out += '.';
  out += fp;
}

// True when the text ends in a hex escape that nothing terminated yet: a blank
// written after it would be read as part of the escape.
bool ends_in_open_hex_escape(std::string_view t) {
  // Counts back over at most six hex digits, the longest escape CSS allows, and then looks for the
  // backslash: "\31" is open, while in "\1234567" the 7 is already ordinary text.
  std::size_t i = t.size(), digits = 0;
  while (i > 0 && digits < 6 && std::isxdigit(static_cast<unsigned char>(t[i - 1]))) {
    --i;
    ++digits;
  }
  return digits > 0 && i > 0 && t[i - 1] == '\\';
}

}  // namespace

// `prev` is the last token written and `space` tells whether white space was seen since then.
// Comments set neither.
void print_tokens(std::string& out, TokenSpan tokens, TokenContext ctx, bool minify) {
  const Token* prev = nullptr;
  bool space = false;
  for (const Token& t : tokens) {
    if (t.kind == K::Whitespace) {
      space = true;
      continue;
    }
    if (t.kind == K::Comment) continue;
    if (prev) {
      bool sep = needs_separator(*prev, t);
      if (!sep && space) sep = !minify || !removable_space(*prev, t, ctx);
      if (sep) {
        out += ' ';
        // The first blank is taken as the end of the escape, so a second one is needed to separate
        // the tokens.
        if (ends_in_open_hex_escape(prev->text)) out += ' ';
      }
    }
    if (minify && ctx == TokenContext::Value &&
        (t.kind == K::Number || t.kind == K::Percentage || t.kind == K::Dimension)) {
      std::string_view num = t.kind == K::Dimension ? t.number_part()
                             : t.kind == K::Percentage ? t.text.substr(0, t.text.size() - 1)
                                                       : t.text;
      append_short_number(out, num);
      // `num` still has its original length, so this adds exactly the unit or "%": "0.50px" gives
      // ".5" and then "px".
      out += t.text.substr(num.size());
    } else {
      out += t.text;
      // A bad string ends at a line break; without it the next line would
      // continue the string.
      if (t.kind == K::BadString || t.is_delim('\\')) out += '\n';
    }
    prev = &t;
    space = false;
  }
}

// Commas inside brackets do not split, so ":is(a, b), c" gives two items. Empty items are kept as
// empty spans, and an empty list gives one of them.
std::vector<TokenSpan> split_selector_list(TokenSpan s) {
  std::vector<TokenSpan> items;
  std::uint32_t start = 0;
  int depth = 0;
  auto push = [&](std::uint32_t end) {
    std::uint32_t b = start, e = end;
    while (b < e && s[b].is_trivia()) ++b;
    while (e > b && s[e - 1].is_trivia()) --e;
    items.push_back(TokenSpan{s.data + b, e - b});
  };
  for (std::uint32_t i = 0; i < s.size; ++i) {
    const K k = s[i].kind;
    if (k == K::Function || k == K::LParen || k == K::LBracket) ++depth;
    else if ((k == K::RParen || k == K::RBracket) && depth > 0) --depth;
    else if (k == K::Comma && depth == 0) {
      push(i);
      start = i + 1;
    }
  }
  push(s.size);
  return items;
}

// Names are compared exactly, so a vendor prefix has to be removed beforehand as well.
bool is_grouping_at_rule(std::string_view n) {
  return n == "media" || n == "supports" || n == "container" || n == "layer" || n == "scope" ||
         n == "starting-style" || n == "document";
}

}  // namespace detail

namespace {

using detail::TokenContext;

// Appends to the caller's string and may be given a null `mappings`, in which case no positions
// are recorded.
class Printer {
 public:
  Printer(std::string& out, bool minify, std::vector<PrintedMapping>* mappings)
      : out_(out), min_(minify), mappings_(mappings) {}

  void block_items(const Block& b, int depth) {
    for (std::uint32_t i = 0; i < b.size; ++i) {
      const Node& n = b.items[i];
      const bool last = i + 1 == b.size;
      if (min_) {
        node(n, depth);
        // Minified declarations need a ";" only before another item; the closing brace ends the
        // last one. Blockless at-rules write their own.
        if (n.kind == NodeKind::Declaration && !last) out_ += ';';
      } else {
        if (depth == 0 && i > 0 && n.kind != NodeKind::Declaration) out_ += '\n';
        node(n, depth);
      }
    }
  }

 private:
  void indent(int depth) {
    // Past 64 levels deeper rules keep that column: the output stays proportional to the input.
    if (!min_) out_.append(static_cast<std::size_t>(depth < 64 ? depth : 64) * 2, ' ');
  }

  void declaration(const Node& d) {
    out_ += d.name;
    out_ += ':';
    if (d.custom) {
      if (!min_ && !d.raw.empty()) out_ += ' ';
      // An empty custom value is written as a single blank in both modes.
      if (d.raw.empty()) out_ += ' ';
      out_ += d.raw;
      if (!d.prelude.empty()) {
        // `raw` is copied without the token writer, so the line break that ends a bad string or
        // follows a lone backslash has to be added here, or the text after it would be drawn in.
        const Token& last = d.prelude[d.prelude.size - 1];
        if (last.kind == K::BadString || last.is_delim('\\')) out_ += '\n';
      }
    } else {
      if (!min_) out_ += ' ';
      detail::print_tokens(out_, d.prelude, TokenContext::Value, min_);
    }
    if (d.important) out_ += min_ ? "!important" : " !important";
    if (!min_) out_ += ";\n";
  }

  void selector(TokenSpan s) {
    if (min_) {
      detail::print_tokens(out_, s, TokenContext::Selector, true);
      return;
    }
    // Pretty: the list items joined by ", ".
    bool first = true;
    for (TokenSpan item : detail::split_selector_list(s)) {
      if (!first) out_ += ", ";
      first = false;
      detail::print_tokens(out_, item, TokenContext::Selector, false);
    }
  }

  void open_block() { out_ += min_ ? "{" : " {\n"; }
  void close_block(int depth) {
    indent(depth);
    out_ += min_ ? "}" : "}\n";
  }

  // The item starts here in the output; `offset` is where it starts in the source.
  void record(const Node& n) {
    mappings_->push_back({static_cast<std::uint32_t>(out_.size()), n.offset});
  }

  void node(const Node& n, int depth) {
    indent(depth);
    // Comes after the indent, so the recorded position is the item's first character and not the
    // white space before it.
    if (mappings_) record(n);
    switch (n.kind) {
      case NodeKind::Declaration:
        declaration(n);
        return;
      case NodeKind::Rule:
        selector(n.prelude);
        open_block();
        block_items(n.block, depth + 1);
        close_block(depth);
        return;
      case NodeKind::AtRule:
        out_ += '@';
        out_ += n.name;
        if (!n.prelude.empty()) {
          out_ += ' ';
          detail::print_tokens(out_, n.prelude, TokenContext::Prelude, min_);
        }
        if (!n.has_block) {
          out_ += min_ ? ";" : ";\n";
          return;
        }
        open_block();
        block_items(n.block, depth + 1);
        close_block(depth);
        return;
    }
  }

  using K = TokenKind;
  std::string& out_;
  bool min_;
  std::vector<PrintedMapping>* mappings_;
};

}  // namespace

Result<std::string> print_stylesheet(const Stylesheet& sheet, const PrintOptions& options) {
  std::string out;
  out.reserve(sheet.source().size() + 64);
  Block rules = sheet.rules();
  // Holds what the lowering creates, so it must live until printing ends. The sheet's own rule
  // list is not replaced, which lets a const sheet be printed for different targets.
  Arena scratch(4096);
  if (options.targets && !supports_nesting(*options.targets)) rules = lower_nesting(rules, scratch, *options.targets);
  Printer(out, options.minify, options.mappings).block_items(rules, 0);
  return out;
}

}  // namespace vornel::css
