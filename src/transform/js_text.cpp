/*
 * Finds and rewrites pieces of JavaScript text by token rather than by raw character. A CodeTokens
 * object lexes a module text once and keeps the kind and byte range of its tokens in text order;
 * the lookups then test whether a byte position is a token boundary. Offsets found this way index
 * the text that was lexed, and apply_edits turns a sorted list of replacements into a new string
 * in one pass. The edited text has other offsets, so it needs a CodeTokens of its own.
 */
#include "transform/js_text.hpp"

#include <algorithm>

#include "platform/arena.hpp"

namespace vornel::transform {

std::optional<BraceSpan> find_balanced_object(std::string_view text, std::size_t start) {
  std::size_t i = start;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\f' || text[i] == '\r'))
    ++i;
  if (i >= text.size() || text[i] != '{' || i + 1 == text.size()) return std::nullopt;
  std::size_t open = i;
  int depth = 1;
  for (std::size_t k = open + 1; k < text.size(); ++k) {
    char c = text[k];
    // Braces inside quotes must not change the depth: in {a:"}"} the brace at offset 4 is passed
    // over and the one at offset 6 is returned.
    if (c == '"' || c == '\'') {
      ++k;
      while (k < text.size() && text[k] != c) {
        // Steps over the escaped character as well, so an escaped quote does not end the string.
        // This can carry k past the end, which the check after the loop turns into no result.
        if (text[k] == '\\') ++k;
        ++k;
      }
      if (k >= text.size()) return std::nullopt;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) return BraceSpan{open, k};
    }
  }
  return std::nullopt;
}

bool is_ident_char(char c) {
  // Where char is signed, a byte such as 0xC3 is negative and would fail the 0x80 test without
  // this cast.
  auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' || u >= 0x80;
}

bool ends_operand(js::Tok k) {
  using js::Tok;
  switch (k) {
    case Tok::Identifier: case Tok::PrivateName: case Tok::Number: case Tok::BigInt: case Tok::String:
    case Tok::NoSubstTemplate: case Tok::TemplateTail: case Tok::RegExp: case Tok::RParen: case Tok::RBracket:
    case Tok::RBrace: case Tok::PlusPlus: case Tok::MinusMinus: case Tok::KwThis: case Tok::KwSuper:
    case Tok::KwTrue: case Tok::KwFalse: case Tok::KwNull:
      return true;
    default:
      return false;
  }
}

bool is_assignment_operator(js::Tok k) {
  using js::Tok;
  switch (k) {
    case Tok::Eq: case Tok::PlusEq: case Tok::MinusEq: case Tok::StarEq: case Tok::SlashEq: case Tok::PercentEq:
    case Tok::StarStarEq: case Tok::ShlEq: case Tok::ShrEq: case Tok::UShrEq: case Tok::AmpEq: case Tok::PipeEq:
    case Tok::CaretEq: case Tok::AmpAmpEq: case Tok::PipePipeEq: case Tok::QuestionQuestionEq: case Tok::PlusPlus:
    case Tok::MinusMinus:
      return true;
    default:
      return false;
  }
}

CodeTokens::CodeTokens(std::string_view text) {
  Arena arena(text.size() + 4096);
  std::vector<js::Comment> comments;
  js::Lexer lx(arena, text, comments, true);
  std::vector<bool> template_braces;  // per open brace: whether it is a template's ${
  items_.reserve(text.size() / 4 + 16);
  // Starting as if after a semicolon makes a slash at the very start of the text a regular
  // expression.
  js::Tok prev = js::Tok::Semi;
  for (lx.next(); lx.tok.kind != js::Tok::Eof; lx.next()) {
    if ((lx.tok.kind == js::Tok::Slash || lx.tok.kind == js::Tok::SlashEq) && !ends_operand(prev)) {
      lx.rescan_regex();
    } else if (lx.tok.kind == js::Tok::RBrace && !template_braces.empty() && template_braces.back()) {
      // This brace ends a substitution, so the lexer must go on in template text. A middle piece
      // opens the next substitution and puts its marker back; a tail leaves it popped.
      template_braces.pop_back();
      lx.rescan_template();
      if (lx.tok.kind == js::Tok::TemplateMiddle) template_braces.push_back(true);
    } else if (lx.tok.kind == js::Tok::Gt) {
      lx.rescan_gt();
    }
    // Past a token the lexer cannot read nothing counts as code.
    if (!lx.error().empty()) break;
    const js::Token& t = lx.tok;
    if (t.kind == js::Tok::TemplateHead) template_braces.push_back(true);
    else if (t.kind == js::Tok::LBrace) template_braces.push_back(false);
    else if (t.kind == js::Tok::RBrace && !template_braces.empty()) template_braces.pop_back();
    items_.push_back({t.kind, t.start, t.end});
    prev = t.kind;
  }
}

std::optional<std::size_t> CodeTokens::starting_at(std::size_t pos) const {
  // Tokens are stored in text order, so their starts ascend and can be binary-searched. A position
  // inside a token lands on the following one, which the equality test rejects.
  auto it = std::lower_bound(items_.begin(), items_.end(), pos,
                             [](const Item& t, std::size_t p) { return t.start < p; });
  if (it == items_.end() || it->start != pos) return std::nullopt;
  return static_cast<std::size_t>(it - items_.begin());
}

std::optional<std::size_t> CodeTokens::ending_at(std::size_t end) const {
  auto it = std::lower_bound(items_.begin(), items_.end(), end,
                             [](const Item& t, std::size_t p) { return t.end < p; });
  if (it == items_.end() || it->end != end) return std::nullopt;
  return static_cast<std::size_t>(it - items_.begin());
}

// The index is signed so that a caller can ask for the neighbour before token 0 and get Eof.
js::Tok CodeTokens::kind(std::ptrdiff_t i) const {
  if (i < 0 || static_cast<std::size_t>(i) >= items_.size()) return js::Tok::Eof;
  return items_[static_cast<std::size_t>(i)].kind;
}

std::optional<std::size_t> CodeTokens::matching_brace(std::size_t open) const {
  if (open >= items_.size() || items_[open].kind != js::Tok::LBrace) return std::nullopt;
  std::size_t depth = 0;
  for (std::size_t i = open; i < items_.size(); ++i) {
    if (items_[i].kind == js::Tok::LBrace) ++depth;
    else if (items_[i].kind == js::Tok::RBrace && --depth == 0) return i;
  }
  return std::nullopt;
}

std::vector<std::size_t> CodeTokens::find(std::string_view text, std::string_view needle) const {
  std::vector<std::size_t> out;
  if (needle.empty()) return out;
  // The search resumes one byte on, so a rejected hit cannot hide an overlapping good one: for a.a
  // in ba.a.a, offset 1 is inside the token ba, and offset 3 is accepted.
  for (auto hit = text.find(needle); hit != std::string_view::npos; hit = text.find(needle, hit + 1)) {
    if (!out.empty() && hit < out.back() + needle.size()) continue;
    if (starting_at(hit) && ending_at(hit + needle.size())) out.push_back(hit);
  }
  return out;
}

std::string apply_edits(std::string_view text, const std::vector<CodeEdit>& edits) {
  std::string out;
  std::size_t grow = 0;
  for (const auto& e : edits) grow += e.text.size();
  out.reserve(text.size() + grow);
  std::size_t pos = 0;
  for (const auto& e : edits) {
    // An edit that begins before pos would wrap this unsigned difference and copy the rest of the
    // text, hence the need for sorted edits that do not overlap.
    out.append(text, pos, e.offset - pos);
    out.append(e.text);
    pos = e.offset + e.length;
  }
  out.append(text, pos);
  return out;
}

}  // namespace vornel::transform
