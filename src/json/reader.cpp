/*
 * Reads JSON text with a cursor that moves forward one byte or one run at a time, either decoding
 * values or skipping them by a parallel set of routines. Failure travels as a false return, or
 * Step::Error, while the message and position stay in the reader until the caller asks for them.
 * Line and column are not tracked during reading but counted from the start of the text when an
 * error is raised. Containers are driven by the caller: enter, then next_element or next_key until
 * End, then end_seq or end_map to consume the bracket, then leave. The free functions word type
 * errors and map a finished message back to an offset in the text.
 */
#include "json/reader.hpp"

#include "platform/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "json/json.hpp"

namespace vornel::json {

namespace {

// Takes an int so that the result of peek() or next() can be passed directly: kEof is -1, which is
// not a digit, so digit loops stop at the end of the text without a separate test.
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Accepts both letter cases and returns -1 for a byte that is not a hex digit, which
// decode_hex_escape must test before shifting the value in.
inline int hex_val(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that end a fast string scan: quote, backslash, control characters.
struct StopTable {
  bool stop[256];
  // The initializer clears the whole table first, so bytes from 0x80 up do not stop the scan and
  // multi-byte UTF-8 passes through in one run.
  constexpr StopTable() : stop() {
    for (int i = 0; i < 0x20; ++i) stop[i] = true;
    stop[static_cast<unsigned char>('"')] = true;
    stop[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr StopTable kStop;

void push_utf8(std::string& out, std::uint32_t cp) { text::append_utf8(out, static_cast<char32_t>(cp)); }

// Strict UTF-8 validation (no overlongs, no surrogates, max U+10FFFF).
bool valid_utf8(const unsigned char* s, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    // A sequence cut off by the end of the input is rejected here, before its continuation bytes
    // are read.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // The shortest form is mandatory: C0 80 decodes to 0 with len 2, which is below 0x80, so it is
    // refused as an overlong zero.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

Position Reader::position_of(std::size_t i) const {
  // Line = 1 + newlines before i; column = bytes since the last newline.
  std::size_t line = 1;
  std::size_t start = 0;
  const char* base = p_;
  const char* cur = base;
  const char* stop = base + i;
  while (cur < stop) {
    const void* nl = std::memchr(cur, '\n', static_cast<std::size_t>(stop - cur));
    if (nl == nullptr) break;
    ++line;
    cur = static_cast<const char*>(nl) + 1;
    start = static_cast<std::size_t>(cur - base);
  }
  return Position{line, i - start};
}

// Replaces any earlier error. The position is that of the bytes already consumed, so callers use
// this after next() or eat() has taken the offending byte.
bool Reader::error(std::string_view message) {
  failed_ = true;
  err_msg_.assign(message);
  err_pos_ = position();
  err_positioned_ = true;
  return false;
}

// For an offending byte that was seen but not consumed: the position is computed as if it had
// been, so the column names that byte. At the end of the text it is the end itself.
bool Reader::peek_error(std::string_view message) {
  failed_ = true;
  err_msg_.assign(message);
  err_pos_ = peek_position();
  err_positioned_ = true;
  return false;
}

// Clearing the positioned flag matters when an earlier error had a position; otherwise the new
// message would be printed with the old place.
bool Reader::custom(std::string message) {
  failed_ = true;
  err_msg_ = std::move(message);
  err_positioned_ = false;
  return false;
}

// Does nothing when there is no error or it already has a place, so nested readers may each call
// it on the way out and the innermost call wins.
void Reader::fix_position() {
  if (failed_ && !err_positioned_) {
    err_pos_ = position();
    err_positioned_ = true;
  }
}

std::string Reader::error_message() const {
  if (!err_positioned_) return err_msg_;
  return fmt::format("{} at line {} column {}", err_msg_, err_pos_.line, err_pos_.column);
}

// A mismatching byte is consumed before it is compared, so the error column includes it: "nux"
// fails with column 3.
bool Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    int c = next();
    if (c == kEof) return error(msg::kEofValue);
    if (c != static_cast<unsigned char>(expected)) return error(msg::kExpectedIdent);
  }
  return true;
}

// Copies plain text in runs rather than byte by byte. `start` marks the beginning of the run not
// yet copied and must be reset after each escape, or the escape's source text would be appended as
// well.
bool Reader::parse_str(std::string& out) {
  out.clear();
  std::size_t start = i_;
  for (;;) {
    while (i_ < n_ && !kStop.stop[static_cast<unsigned char>(p_[i_])]) ++i_;
    if (i_ == n_) return error(msg::kEofString);
    char c = p_[i_];
    if (c == '"') {
      out.append(p_ + start, i_ - start);
      ++i_;
      // Checked once over the decoded result. Escapes append complete code points, so a failure
      // comes from raw bytes in the text; the closing quote is already consumed by then.
      if (!valid_utf8(reinterpret_cast<const unsigned char*>(out.data()), out.size()))
        return error(msg::kInvalidCodePoint);
      return true;
    }
    if (c == '\\') {
      out.append(p_ + start, i_ - start);
      ++i_;
      if (!parse_escape(out)) return false;
      start = i_;
      continue;
    }
    ++i_;
    return error(msg::kControlChar);
  }
}

// Follows the same scan as parse_str but keeps nothing, so UTF-8 is not validated here and a
// string that parse_str refuses may be skipped without error.
bool Reader::ignore_str() {
  for (;;) {
    while (i_ < n_ && !kStop.stop[static_cast<unsigned char>(p_[i_])]) ++i_;
    if (i_ == n_) return error(msg::kEofString);
    char c = p_[i_];
    if (c == '"') {
      ++i_;
      return true;
    }
    if (c == '\\') {
      ++i_;
      if (!ignore_escape()) return false;
      continue;
    }
    return error(msg::kControlChar);
  }
}

// Expects the backslash to be consumed already, and appends the decoded character to what `out`
// holds.
bool Reader::parse_escape(std::string& out) {
  int c = next();
  switch (c) {
    case kEof: return error(msg::kEofString);
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': return parse_unicode_escape(out);
    default: return error(msg::kInvalidEscape);
  }
}

bool Reader::decode_hex_escape(std::uint16_t& out) {
  if (n_ < i_ + 4) {
    // Moving to the end makes the error point at the end of the text instead of the start of the
    // incomplete escape.
    i_ = n_;
    return error(msg::kEofString);
  }
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    int h = hex_val(static_cast<unsigned char>(p_[i_]));
    ++i_;
    if (h < 0) return error(msg::kInvalidEscape);
    v = (v << 4) | static_cast<std::uint32_t>(h);
  }
  out = static_cast<std::uint16_t>(v);
  return true;
}

bool Reader::parse_unicode_escape(std::string& out) {
  std::uint16_t n;
  if (!decode_hex_escape(n)) return false;
  if (n >= 0xDC00 && n <= 0xDFFF) return error(msg::kLoneSurrogate);
  if (n < 0xD800 || n > 0xDBFF) {
    push_utf8(out, n);
    return true;
  }
  // A leading surrogate: a trailing one must follow as another \u escape.
  int c = peek();
  if (c == kEof) return error(msg::kEofString);
  eat();
  if (c != '\\') return error(msg::kUnexpectedEndOfHex);
  c = peek();
  if (c == kEof) return error(msg::kEofString);
  eat();
  if (c != 'u') return error(msg::kUnexpectedEndOfHex);
  std::uint16_t n2;
  if (!decode_hex_escape(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return error(msg::kLoneSurrogate);
  std::uint32_t cp = ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
  push_utf8(out, cp);
  return true;
}

bool Reader::ignore_escape() {
  int c = next();
  switch (c) {
    case kEof: return error(msg::kEofString);
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return true;
    case 'u': {
      std::uint16_t n;
      return decode_hex_escape(n);
    }
    default: return error(msg::kInvalidEscape);
  }
}

// ---- numbers ----

bool Reader::parse_integer(bool positive, Number& out) {
  // `start` includes the minus sign, which the caller has already consumed, because
  // parse_float_text converts the number again from its source text.
  std::size_t start = positive ? i_ : i_ - 1;
  int c = next();
  if (c == kEof) return error(msg::kEofValue);
  if (c == '0') {
    if (is_digit(peek())) return peek_error(msg::kInvalidNumber);
    return parse_number_tail(positive, 0, start, out);
  }
  if (c < '1' || c > '9') return error(msg::kInvalidNumber);
  std::uint64_t sig = static_cast<std::uint64_t>(c - '0');
  for (;;) {
    int d = peek();
    if (!is_digit(d)) return parse_number_tail(positive, sig, start, out);
    std::uint64_t digit = static_cast<std::uint64_t>(d - '0');
    // Tests before multiplying, so `sig` cannot wrap. With sig at 1844674407370955161, a next
    // digit 5 gives the 64-bit maximum and is accepted, while 6 lowers the limit to
    // 1844674407370955160 and switches to a double.
    if (sig > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      // Too large for 64 bits: the rest is read as a double.
      while (is_digit(peek())) eat();
      int nc = peek();
      // `sig` is incomplete here, but a fraction or exponent makes parse_number_tail work from the
      // text and leave it unused.
      if (nc == '.' || nc == 'e' || nc == 'E') return parse_number_tail(positive, sig, start, out);
      return parse_float_text(positive, start, out);
    }
    eat();
    sig = sig * 10 + digit;
  }
}

// Continues after the integer digits. A fraction or exponent makes the number a double even when
// its value is whole, so 1.0 and 1e2 are Float; otherwise `significand` becomes the integer.
bool Reader::parse_number_tail(bool positive, std::uint64_t significand, std::size_t start, Number& out) {
  int c = peek();
  bool is_float = false;
  if (c == '.') {
    eat();
    bool any = false;
    while (is_digit(peek())) {
      eat();
      any = true;
    }
    if (!any) {
      if (at_end()) return peek_error(msg::kEofValue);
      return peek_error(msg::kInvalidNumber);
    }
    is_float = true;
    c = peek();
  }
  if (c == 'e' || c == 'E') {
    eat();
    bool positive_exp = true;
    int s = peek();
    if (s == '+') eat();
    else if (s == '-') { eat(); positive_exp = false; }
    int d = next();
    if (d == kEof) return error(msg::kEofValue);
    if (!is_digit(d)) return error(msg::kInvalidNumber);
    std::int64_t exp = d - '0';
    while (is_digit(peek())) {
      int digit = peek() - '0';
      eat();
      if (exp > (std::numeric_limits<std::int32_t>::max() - digit) / 10) {
        // Exponent beyond 32 bits: an error for growth, zero for shrinking.
        bool zero = true;
        // Looks for a nonzero digit in the mantissa, stopping at the exponent so its digits don't
        // count. 0e99999999999 is therefore zero, while 1e99999999999 is out of range.
        for (std::size_t k = start; k < i_; ++k) {
          char ch = p_[k];
          if (ch == 'e' || ch == 'E') break;
          if (ch >= '1' && ch <= '9') { zero = false; break; }
        }
        if (!zero && positive_exp) return error(msg::kNumberOutOfRange);
        while (is_digit(peek())) eat();
        out = Number::from_f64(positive ? 0.0 : -0.0);
        return true;
      }
      exp = exp * 10 + digit;
    }
    return parse_float_text(positive, start, out);
  }
  if (is_float) return parse_float_text(positive, start, out);
  if (positive) {
    out = Number::from_u64(significand);
    return true;
  }
  // The limit is 2^63, one more than the largest positive int64. Going through a double also keeps
  // the sign of -0, which an integer can't hold.
  if (significand == 0 || significand > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
    // -0 and integers below the 64-bit range are doubles.
    return parse_float_text(positive, start, out);
  }
  // Negating as unsigned avoids signed overflow for 2^63, whose result is the smallest int64.
  out = Number::from_i64(static_cast<std::int64_t>(0 - significand));
  return true;
}

// Converts the bytes from `start` to the cursor, so the whole number must have been consumed. The
// callers have already checked the JSON grammar, which is stricter than what from_chars accepts.
bool Reader::parse_float_text(bool positive, std::size_t start, Number& out) {
  const char* b = p_ + start;
  const char* e = p_ + i_;
  double d = 0;
  auto res = std::from_chars(b, e, d, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Decide overflow or underflow from the decimal magnitude.
    const char* q = b;
    if (*q == '-') ++q;
    long long int_digits = 0, lead_zeros_frac = 0, first_nz = -1, pos = 0;
    bool in_frac = false;
    long long exp10 = 0;
    for (; q < e; ++q) {
      char ch = *q;
      if (ch == '.') { in_frac = true; continue; }
      if (ch == 'e' || ch == 'E') {
        // from_chars does not accept a leading plus sign, so it is stepped over.
        std::from_chars(q + 1 + (q[1] == '+'), e, exp10);
        break;
      }
      if (!in_frac) ++int_digits;
      if (ch != '0' && first_nz < 0) first_nz = pos;
      if (in_frac && first_nz < 0) ++lead_zeros_frac;
      ++pos;
    }
    (void)lead_zeros_frac;
    // Power of ten of the first nonzero digit. For 0.001e-400, int_digits is 1 and first_nz is 3,
    // giving 1 - 1 - 3 - 400 = -403: an underflow, read as zero. For 123e400 it is 3 - 1 - 0 + 400
    // = 402: an error.
    long long magnitude = (first_nz < 0 ? 0 : int_digits - 1 - first_nz) + exp10;
    if (first_nz >= 0 && magnitude > 0) return error(msg::kNumberOutOfRange);
    out = Number::from_f64(positive ? 0.0 : -0.0);
    return true;
  }
  if (res.ec != std::errc() || std::isinf(d)) return error(msg::kNumberOutOfRange);
  out = Number::from_f64(d);
  return true;
}

// Checks the grammar without computing a value, so a skipped number has no range limit and 1e999
// passes. A minus sign must be consumed beforehand.
bool Reader::ignore_integer() {
  int c = next();
  if (c == '0') {
    if (is_digit(peek())) return peek_error(msg::kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek())) eat();
  } else {
    return error(msg::kInvalidNumber);
  }
  int p = peek();
  if (p == '.') return ignore_decimal();
  if (p == 'e' || p == 'E') return ignore_exponent();
  return true;
}

bool Reader::ignore_decimal() {
  eat();
  bool any = false;
  while (is_digit(peek())) {
    eat();
    any = true;
  }
  if (!any) return peek_error(msg::kInvalidNumber);
  int p = peek();
  if (p == 'e' || p == 'E') return ignore_exponent();
  return true;
}

// Called with the cursor on the 'e' or 'E'. At least one digit must follow the optional sign, and
// reaching the end of the text also counts as an invalid number.
bool Reader::ignore_exponent() {
  eat();
  int s = peek();
  if (s == '+' || s == '-') eat();
  int d = next();
  if (!is_digit(d)) return error(msg::kInvalidNumber);
  while (is_digit(peek())) eat();
  return true;
}

// ---- structure ----

Reader::Step Reader::next_element(bool& first) {
  int c = skip_ws();
  if (c == ']') return Step::End;
  if (c == ',' && !first) {
    eat();
    c = skip_ws();
  } else if (c == kEof) {
    peek_error(msg::kEofList);
    return Step::Error;
  } else if (!first) {
    peek_error(msg::kExpectedListCommaOrEnd);
    return Step::Error;
  }
  first = false;
  // Reached with ']' only after a comma, since an empty or finished array has already returned
  // End.
  if (c == ']') {
    peek_error(msg::kTrailingComma);
    return Step::Error;
  }
  if (c == kEof) {
    peek_error(msg::kEofValue);
    return Step::Error;
  }
  return Step::Item;
}

// On Item the cursor is just past the key's closing quote, so parse_object_colon must run before
// the value is read. `key` is overwritten on each call; duplicate keys are not detected here.
Reader::Step Reader::next_key(bool& first, std::string& key) {
  int c = skip_ws();
  if (c == '}') return Step::End;
  if (c == ',' && !first) {
    eat();
    c = skip_ws();
  } else if (c == kEof) {
    peek_error(msg::kEofObject);
    return Step::Error;
  } else if (!first) {
    peek_error(msg::kExpectedObjectCommaOrEnd);
    return Step::Error;
  }
  first = false;
  if (c == '"') {
    eat();
    return parse_str(key) ? Step::Item : Step::Error;
  }
  if (c == '}') peek_error(msg::kTrailingComma);
  else if (c == kEof) peek_error(msg::kEofValue);
  else peek_error(msg::kKeyMustBeString);
  return Step::Error;
}

bool Reader::parse_object_colon() {
  int c = skip_ws();
  if (c == ':') {
    eat();
    return true;
  }
  if (c == kEof) return peek_error(msg::kEofObject);
  return peek_error(msg::kExpectedColon);
}

// Consumes the bracket that next_element leaves in place. It also serves a caller that stops after
// a fixed number of elements, since anything left over is an error.
bool Reader::end_seq() {
  int c = skip_ws();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    eat();
    // Looks past the comma to tell [1,] from an array with more elements than the caller read.
    if (skip_ws() == ']') return peek_error(msg::kTrailingComma);
    return peek_error(msg::kTrailingCharacters);
  }
  if (c == kEof) return peek_error(msg::kEofList);
  return peek_error(msg::kTrailingCharacters);
}

bool Reader::end_map() {
  int c = skip_ws();
  if (c == '}') {
    eat();
    return true;
  }
  if (c == ',') return peek_error(msg::kTrailingComma);
  if (c == kEof) return peek_error(msg::kEofObject);
  return peek_error(msg::kTrailingCharacters);
}

// The counter starts at 128, so 127 nested levels succeed and the next one brings it to 0. A
// failed call restores the counter itself, so leave() must be paired with successful calls only.
bool Reader::enter() {
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return peek_error(msg::kRecursionLimit);
  }
  return true;
}

bool Reader::end() {
  if (skip_ws() != kEof) return peek_error(msg::kTrailingCharacters);
  return true;
}

// Each turn of the outer loop reads one scalar or opening bracket, then closes what ends there and
// prepares for the next value. In [1,{"a":2}] the stack is "[" before 1 and "[{" before 2; the
// closing brackets then empty it and the call returns. Text after the value is left unread, and
// remaining_depth_ is not touched.
bool Reader::ignore_value() {
  // Iterative: the stack of open brackets lives on the heap.
  std::string stack;
  for (;;) {
    int c = skip_ws();
    bool opened = false;
    char frame = 0;
    switch (c) {
      case kEof: return peek_error(msg::kEofValue);
      case 'n': eat(); if (!parse_ident("ull")) return false; break;
      case 't': eat(); if (!parse_ident("rue")) return false; break;
      case 'f': eat(); if (!parse_ident("alse")) return false; break;
      case '-': eat(); if (!ignore_integer()) return false; break;
      case '"': eat(); if (!ignore_str()) return false; break;
      case '[': case '{': eat(); opened = true; frame = static_cast<char>(c); break;
      default:
        if (is_digit(c)) {
          if (!ignore_integer()) return false;
          break;
        }
        return peek_error(msg::kExpectedValue);
    }
    bool accept_comma;
    if (opened) {
      // A comma is not valid right after an opening bracket. It stays unread and fails as a
      // missing value or key.
      accept_comma = false;
    } else {
      if (stack.empty()) return true;
      frame = stack.back();
      stack.pop_back();
      accept_comma = true;
    }
    // Close as many containers as end here.
    for (;;) {
      int d = skip_ws();
      if (d == ',' && accept_comma) {
        eat();
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        eat();
        if (stack.empty()) return true;
        frame = stack.back();
        stack.pop_back();
        accept_comma = true;
        continue;
      }
      if (d == kEof) return peek_error(frame == '[' ? msg::kEofList : msg::kEofObject);
      // After a complete member, just a comma or the matching bracket may follow; after an opening
      // bracket, any other byte may begin the first member.
      if (accept_comma)
        return peek_error(frame == '[' ? msg::kExpectedListCommaOrEnd : msg::kExpectedObjectCommaOrEnd);
      break;
    }
    // Another member follows, so for an object its key and colon are skipped here, leaving the
    // cursor before a value as in an array.
    if (frame == '{') {
      int k = skip_ws();
      if (k == '"') eat();
      else if (k == kEof) return peek_error(msg::kEofObject);
      else return peek_error(msg::kKeyMustBeString);
      if (!ignore_str()) return false;
      int colon = skip_ws();
      if (colon == ':') eat();
      else if (colon == kEof) return peek_error(msg::kEofObject);
      else return peek_error(msg::kExpectedColon);
    }
    // The container goes back on the stack while its next value is read, and is popped again when
    // that value ends.
    stack.push_back(frame);
  }
}

// The cursor must already be on the value's first byte, as whitespace is not skipped. A malformed
// scalar reports its own syntax error instead of the type error.
bool Reader::invalid_type_here(std::string_view expected) {
  int c = peek();
  std::string found;
  switch (c) {
    case 'n':
      eat();
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      eat();
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '-': {
      eat();
      Number n;
      if (!parse_integer(false, n)) return false;
      found = describe_unexpected(n);
      break;
    }
    case '"': {
      eat();
      std::string s;
      if (!parse_str(s)) return false;
      found = describe_unexpected_string(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (is_digit(c)) {
        Number n;
        if (!parse_integer(true, n)) return false;
        found = describe_unexpected(n);
        break;
      }
      return peek_error(msg::kExpectedValue);
  }
  // The position is taken after a scalar has been read, so it points at the scalar's end; for a
  // bracket it is the place just before it.
  custom(invalid_type(found, expected));
  fix_position();
  return false;
}

std::string describe_unexpected(const Number& n) {
  switch (n.type) {
    case Number::Type::PosInt: return fmt::format("integer `{}`", n.u);
    case Number::Type::NegInt: return fmt::format("integer `{}`", n.i);
    default: return fmt::format("floating point `{}`", format_double(n.f));
  }
}

// Escapes quotes, backslashes and control characters so that the text stays on one line of the
// message; other bytes are copied unchanged.
std::string describe_unexpected_string(std::string_view s) {
  std::string out = "string \"";
  out.reserve(s.size() + 10);
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = u[i];
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < s.size() && u[i + 1] >= 0x80 && u[i + 1] <= 0x9F) {
          out += fmt::format("\\u{{{:x}}}", u[i + 1]);
          ++i;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

// Reverses error_message: finds the position suffix and turns it into a byte offset in `text`,
// which must be the text the reader was given. Returns nothing when there is no suffix, it doesn't
// parse, or the text has fewer lines. The second field is where the suffix starts in the message.
std::optional<ErrorSpot> error_spot(std::string_view message, std::string_view text) {
  constexpr std::string_view kAt = " at line ";
  // Searches from the end because the message may itself quote text containing the same words.
  std::size_t at = message.rfind(kAt);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t line = 0, column = 0;
  if (std::sscanf(std::string(message.substr(at + kAt.size())).c_str(), "%zu column %zu", &line, &column) != 2 ||
      line == 0)
    return std::nullopt;
  // Lines as the reader counts them (line feeds); the column counts bytes and
  // names the byte it stopped at (0 before the line's first).
  std::size_t pos = 0;
  for (std::size_t l = 1; l < line; ++l) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return std::nullopt;
    pos = nl + 1;
  }
  std::size_t line_end = std::min(text.find('\n', pos), text.size());
  return ErrorSpot{std::min(pos + (column > 0 ? column - 1 : 0), line_end), at};
}

}  // namespace vornel::json
