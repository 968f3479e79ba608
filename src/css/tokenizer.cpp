/*
 * Cuts stylesheet text into tokens in one forward pass over its bytes, and answers when two tokens
 * need a space between them on printing. A cursor moves past each token before it is emitted as a
 * view from its start to the cursor, so tokens lie end to end and the text must outlive them. The
 * look-ahead helpers test bytes relative to the cursor without moving it, and the consuming ones
 * expect those tests to have passed. Large texts go through the same pass twice, first to count
 * and then to store.
 */
#include "css/token.hpp"

#include <fmt/format.h>

#include "platform/code_frame.hpp"
#include "platform/huge_pages.hpp"

namespace vornel::css {
namespace {

inline bool is_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Each byte from 0x80 up counts as a name character, so UTF-8 letters join names without being
// decoded. The unsigned parameter matters here: a plain char may be negative and would fail the
// comparison.
inline bool is_name_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
inline bool is_name(unsigned char c) { return is_name_start(c) || is_digit(c) || c == '-'; }
inline bool is_newline(unsigned char c) { return c == '\n' || c == '\r' || c == '\f'; }

class Tokenizer {
 public:
  // A leading byte order mark is no part of the sheet (a decoder drops it);
  // as a token it became part of the first selector, which then matched nothing.
  // Without `out` the tokens are only counted.
  Tokenizer(std::string_view s, std::vector<Token>* out) : s_(s), out_(out) {
    // The mark is stepped over and not cut off, so offsets still refer to the full text.
    if (s_.starts_with("\xEF\xBB\xBF")) p_ = 3;
  }

  Result<void> run() {
    const std::size_t n = s_.size();
    while (p_ < n) {
      const std::size_t start = p_;
      const unsigned char c = s_[p_];
      if (is_ws(c)) {
        ++p_;
        while (p_ < n && is_ws(s_[p_])) ++p_;
        emit(TokenKind::Whitespace, start);
        continue;
      }
      switch (c) {
        case '/':
          if (at(1) == '*') {
            std::size_t end = s_.find("*/", p_ + 2);
            if (end == std::string_view::npos) return error(start, "Unterminated comment");
            p_ = end + 2;
            emit(TokenKind::Comment, start);
          } else {
            delim(start);
          }
          continue;
        case '"':
        case '\'': {
          auto r = string_token(c);
          if (!r) return r;
          continue;
        }
        case '#':
          // Any name character may follow, not only one that starts a name: "#123" is a Hash too,
          // but with aux 0, while "#abc" gets aux 1.
          if (is_name(at(1)) || valid_escape(1)) {
            ++p_;
            std::uint32_t id = would_start_ident(0) ? 1 : 0;
            consume_name();
            emit(TokenKind::Hash, start, id);
          } else {
            delim(start);
          }
          continue;
        case '(': one(TokenKind::LParen); continue;
        case ')': one(TokenKind::RParen); continue;
        case '[': one(TokenKind::LBracket); continue;
        case ']': one(TokenKind::RBracket); continue;
        case '{': one(TokenKind::LBrace); continue;
        case '}': one(TokenKind::RBrace); continue;
        case ',': one(TokenKind::Comma); continue;
        case ':': one(TokenKind::Colon); continue;
        case ';': one(TokenKind::Semicolon); continue;
        case '+':
          if (starts_number(0)) numeric(start); else delim(start);
          continue;
        case '.':
          if (starts_number(0)) numeric(start); else delim(start);
          continue;
        case '-':
          // The order of these tests matters. "-5" has to be tried as a number first, and "-->"
          // before identifiers, because its leading "--" would start one.
          if (starts_number(0)) {
            numeric(start);
          } else if (at(1) == '-' && at(2) == '>') {
            p_ += 3;
            emit(TokenKind::Cdc, start);
          } else if (would_start_ident(0)) {
            ident_like(start);
          } else {
            delim(start);
          }
          continue;
        case '<':
          if (s_.substr(p_, 4) == "<!--") {
            p_ += 4;
            emit(TokenKind::Cdo, start);
          } else {
            delim(start);
          }
          continue;
        case '@':
          if (would_start_ident(1)) {
            ++p_;
            consume_name();
            emit(TokenKind::AtKeyword, start);
          } else {
            delim(start);
          }
          continue;
        case '\\':
          if (valid_escape(0)) ident_like(start); else delim(start);
          continue;
        default:
          break;
      }
      if (is_digit(c)) {
        numeric(start);
      } else if (is_name_start(c)) {
        ident_like(start);
      } else {
        delim(start);
      }
    }
    return {};
  }

  // The tokens read when counting.
  std::size_t counted() const { return count_; }

 private:
  // Gives 0 past the end, so look-ahead needs no bounds checks. A NUL byte in the text also gives
  // 0, which is why has() exists for telling the two apart.
  unsigned char at(std::size_t k) const { return p_ + k < s_.size() ? static_cast<unsigned char>(s_[p_ + k]) : 0; }
  bool has(std::size_t k) const { return p_ + k < s_.size(); }

  // Needs `p_` to be just past the token already. The counting pass comes through here as well, so
  // both passes see the same tokens.
  void emit(TokenKind k, std::size_t start, std::uint32_t aux = 0) {
    if (out_) out_->push_back(Token{k, aux, s_.substr(start, p_ - start)});
    else ++count_;
  }
  void one(TokenKind k) {
    ++p_;
    emit(k, p_ - 1);
  }
  void delim(std::size_t start) {
    // One code point: a lead byte and its continuation bytes.
    ++p_;
    while (p_ < s_.size() && (static_cast<unsigned char>(s_[p_]) & 0xC0) == 0x80) ++p_;
    emit(TokenKind::Delim, start);
  }

  Result<void> error(std::size_t offset, std::string_view what) {
    auto lc = line_column(s_, offset);
    return failf("{} at line {}, column {}", what, lc.line, lc.column);
  }

  // A backslash at the end of the text or before a newline is not an escape.
  bool valid_escape(std::size_t k) const { return at(k) == '\\' && has(k + 1) && !is_newline(at(k + 1)); }

  // After "-" a second "-", a name start or an escape is needed: "-a" and "--x" start an
  // identifier, "-5" does not.
  bool would_start_ident(std::size_t k) const {
    unsigned char c = at(k);
    if (!has(k)) return false;
    if (c == '-') return is_name_start(at(k + 1)) || at(k + 1) == '-' || valid_escape(k + 1);
    if (is_name_start(c)) return true;
    if (c == '\\') return valid_escape(k);
    return false;
  }

  // Looks at most three bytes ahead: "+.5" is a number, "+." is not.
  bool starts_number(std::size_t k) const {
    unsigned char c = at(k);
    if (c == '+' || c == '-') {
      if (is_digit(at(k + 1))) return true;
      return at(k + 1) == '.' && is_digit(at(k + 2));
    }
    if (c == '.') return is_digit(at(k + 1));
    return is_digit(c);
  }

  void consume_escape() {
    // p_ is at the backslash.
    ++p_;
    if (!has(0)) return;
    if (is_hex(at(0))) {
      int count = 0;
      // At most six hex digits belong to the escape, and one white space after them is part of it.
      // That space ends the number: "\26 B" is the escape 26 followed by B, while "\26B" is the
      // single escape 26B. A CR LF pair counts as one white space.
      while (count < 6 && has(0) && is_hex(at(0))) {
        ++p_;
        ++count;
      }
      if (has(0) && is_ws(at(0))) {
        if (at(0) == '\r' && at(1) == '\n') ++p_;
        ++p_;
      }
    } else {
      ++p_;
      while (p_ < s_.size() && (static_cast<unsigned char>(s_[p_]) & 0xC0) == 0x80) ++p_;
    }
  }

  // Does not check how the name starts and may consume nothing, so callers test the start
  // themselves.
  void consume_name() {
    while (p_ < s_.size()) {
      unsigned char c = s_[p_];
      if (is_name(c)) {
        ++p_;
      } else if (valid_escape(0)) {
        consume_escape();
      } else {
        break;
      }
    }
  }

  void numeric(std::size_t start) {
    if (at(0) == '+' || at(0) == '-') ++p_;
    while (is_digit(at(0))) ++p_;
    // The dot is taken only with a digit behind it, so "1." is the number "1" and a separate "."
    // token.
    if (at(0) == '.' && is_digit(at(1))) {
      p_ += 1;
      while (is_digit(at(0))) ++p_;
    }
    // An "e" is an exponent only when digits follow, with or without a sign: "1e3" is a Number,
    // but "1em" is a Dimension with the unit "em".
    if ((at(0) == 'e' || at(0) == 'E') &&
        (is_digit(at(1)) || ((at(1) == '+' || at(1) == '-') && is_digit(at(2))))) {
      p_ += 2;
      while (is_digit(at(0))) ++p_;
    }
    // Measured before the unit is read, so that Token::unit() can split there: "10px" gets 2 and
    // "1e-3px" gets 4.
    const std::uint32_t numlen = static_cast<std::uint32_t>(p_ - start);
    if (would_start_ident(0)) {
      consume_name();
      emit(TokenKind::Dimension, start, numlen);
    } else if (at(0) == '%') {
      ++p_;
      emit(TokenKind::Percentage, start);
    } else {
      emit(TokenKind::Number, start);
    }
  }

  void ident_like(std::size_t start) {
    consume_name();
    std::string_view name = s_.substr(start, p_ - start);
    if (at(0) == '(') {
      if (name.size() == 3 && ascii_iequals(name, "url")) {
        // Looks past white space with a separate index. For a quoted address only "url(" is
        // emitted, as a Function, and the space and the string then become tokens of their own.
        std::size_t q = p_ + 1;
        while (q < s_.size() && is_ws(s_[q])) ++q;
        if (q < s_.size() && (s_[q] == '"' || s_[q] == '\'')) {
          ++p_;
          emit(TokenKind::Function, start);
          return;
        }
        ++p_;
        url(start);
        return;
      }
      ++p_;
      emit(TokenKind::Function, start);
      return;
    }
    emit(TokenKind::Ident, start);
  }

  // Starts just after the "(". White space is accepted only next to the parentheses, so "url(
  // a.png )" is one Url token and "url(a b)" a BadUrl. The end of the text closes the token like a
  // ")".
  void url(std::size_t start) {
    while (has(0) && is_ws(at(0))) ++p_;
    while (has(0)) {
      unsigned char c = at(0);
      if (c == ')') {
        ++p_;
        emit(TokenKind::Url, start);
        return;
      }
      if (is_ws(c)) {
        while (has(0) && is_ws(at(0))) ++p_;
        if (!has(0) || at(0) == ')') {
          if (has(0)) ++p_;
          emit(TokenKind::Url, start);
          return;
        }
        bad_url(start);
        return;
      }
      if (c == '"' || c == '\'' || c == '(' || c == 0x7F || (c < 0x20 && c != '\t')) {
        bad_url(start);
        return;
      }
      if (c == '\\') {
        if (valid_escape(0)) {
          consume_escape();
          continue;
        }
        bad_url(start);
        return;
      }
      ++p_;
    }
    emit(TokenKind::Url, start);
  }

  // Consumes up to and including the next ")" or to the end of the text. Escapes are skipped
  // whole, so "\)" does not end it.
  void bad_url(std::size_t start) {
    while (has(0)) {
      if (at(0) == ')') {
        ++p_;
        break;
      }
      if (valid_escape(0)) {
        consume_escape();
      } else {
        ++p_;
      }
    }
    emit(TokenKind::BadUrl, start);
  }

  Result<void> string_token(unsigned char quote) {
    const std::size_t start = p_;
    ++p_;
    while (true) {
      if (!has(0)) return error(start, "Unterminated string");
      unsigned char c = at(0);
      if (c == quote) {
        ++p_;
        emit(TokenKind::String, start);
        return {};
      }
      if (is_newline(c)) {
        // The newline is left unread and becomes part of the next Whitespace token.
        emit(TokenKind::BadString, start);
        return {};
      }
      if (c == '\\') {
        // A final backslash is stepped over, and the next turn of the loop then reports the
        // unterminated string.
        if (!has(1)) {
          ++p_;
          continue;
        }
        // An escaped newline continues the string on the next line. It is handled before
        // consume_escape, which would take only the CR of a CR LF pair and leave the LF to break
        // the string.
        if (is_newline(at(1))) {
          p_ += (at(1) == '\r' && at(2) == '\n') ? 3 : 2;
          continue;
        }
        consume_escape();
        continue;
      }
      ++p_;
    }
  }

  std::string_view s_;
  // Null in the counting pass.
  std::vector<Token>* out_;
  std::size_t p_ = 0;
  std::size_t count_ = 0;
};

// Above this many bytes the tokens are counted before they are stored: their
// array is then taken once, at its size, and in huge pages. Grown step by step
// it was copied as it grew and faulted in 4 KiB at a time, which cost a large
// sheet many times what reading it does.
constexpr std::size_t kCountedText = 256 * 1024;

}  // namespace

// Folds only A to Z; bytes of non-ASCII characters have to match exactly. The length check first
// also keeps the index into `b` in range.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

Result<void> tokenize(std::string_view text, std::vector<Token>& out) {
  if (text.size() < kCountedText) {
    // A guess of one token per three bytes, plus a margin: 3000 bytes reserve room for 1016 more
    // tokens. A wrong guess costs only memory or a regrowth.
    out.reserve(out.size() + text.size() / 3 + 16);
    return Tokenizer(text, &out).run();
  }
  Tokenizer counter(text, nullptr);
  // An error found while counting returns before `out` is touched. For smaller texts, the tokens
  // read before the error stay in `out`.
  if (auto r = counter.run(); !r) return r;
  if (out.capacity() < out.size() + counter.counted()) {
    std::vector<Token> room;
    room.reserve(out.size() + counter.counted());
    // The advice comes before the first write, as reserve() only takes the memory and the pages
    // are filled when tokens are copied in.
    advise_huge_pages(room.data(), room.capacity() * sizeof(Token));
    room.insert(room.end(), out.begin(), out.end());
    out = std::move(room);
  }
  return Tokenizer(text, &out).run();
}

LineColumn line_column(std::string_view text, std::size_t offset) {
  // Lines as every message with a code frame counts them; columns in characters.
  auto loc = code_frame::locate(text, offset);
  return {loc.line, loc.column};
}

bool needs_separator(const Token& a, const Token& b) {
  using K = TokenKind;
  const K bk = b.kind;
  const bool b_identish = bk == K::Ident || bk == K::Function || bk == K::Url || bk == K::BadUrl;
  // After a name, "5" or "-5" would be read as more of the name, but ".5" and "+5" start a new
  // token.
  const bool b_numeric = bk == K::Number || bk == K::Percentage || bk == K::Dimension;
  // A number written with a leading "." or "+" cannot continue a name.
  const bool b_numeric_name = b_numeric && !b.text.empty() && b.text[0] != '.' && b.text[0] != '+';
  const bool b_minus = b.is_delim('-');
  switch (a.kind) {
    case K::Ident:
      // "(" is listed for Ident alone, because a name directly before it would turn into a
      // Function token.
      return b_identish || b_numeric_name || b_minus || bk == K::Cdc || bk == K::LParen || b.is_delim('\\');
    case K::AtKeyword:
    case K::Hash:
    case K::Dimension:
      return b_identish || b_numeric_name || b_minus || bk == K::Cdc || b.is_delim('\\');
    case K::Number: {
      // A signed number cannot continue a number that has no unit: "+0000-00FF"
      // of a unicode-range reads back as the same two tokens.
      const bool b_signed = b_numeric && !b.text.empty() && (b.text[0] == '-' || b.text[0] == '+');
      return b_identish || (b_numeric && !b_signed) || b.is_delim('%') || b.is_delim('.') || b.is_delim('\\') ||
             (b.is_delim('e') || b.is_delim('E'));
    }
    // A lone character can combine with what follows: "/" and "*" would open a comment, "." and
    // "5" would become the number ".5", and a backslash would escape whatever comes next.
    case K::Delim: {
      if (a.text.size() != 1) return false;
      switch (a.text[0]) {
        case '#': return b_identish || b_numeric || b_minus || b.is_delim('\\');
        case '-': return b_identish || b_numeric || b_minus || b.is_delim('\\');
        case '@': return b_identish || b_minus || b.is_delim('\\');
        case '.': return b_numeric;
        case '+': return b_numeric;
        case '/': return b.is_delim('*');
        case '<': return b.is_delim('!');
        case '\\': return true;
        default: return false;
      }
    }
    default:
      return false;
  }
}

}  // namespace vornel::css
