#pragma once
// Streaming JSON reader: a cursor over UTF-8 text with the primitives that
// typed readers (configuration records, manifests) and the Value parser are
// built from. Errors carry the texts and " at line {} column {}" positions
// users see; an error raised without a position (a typed reader's own
// finding) is placed later with fix_position() at the point where the
// enclosing value's reader notices it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vornel::json {

// A JSON number as read: an unsigned or negative integer that fits 64 bits,
// or a double for everything else.
struct Number {
  enum class Type : std::uint8_t { PosInt, NegInt, Float };
  Type type = Type::PosInt;
  union {
    std::uint64_t u;
    std::int64_t i;
    double f;
  };
  Number() : u(0) {}
  static Number from_u64(std::uint64_t v) { Number n; n.type = Type::PosInt; n.u = v; return n; }
  static Number from_i64(std::int64_t v) {
    Number n;
    if (v >= 0) { n.type = Type::PosInt; n.u = static_cast<std::uint64_t>(v); }
    else { n.type = Type::NegInt; n.i = v; }
    return n;
  }
  static Number from_f64(double v) { Number n; n.type = Type::Float; n.f = v; return n; }
  double as_f64() const {
    switch (type) {
      case Type::PosInt: return static_cast<double>(u);
      case Type::NegInt: return static_cast<double>(i);
      default: return f;
    }
  }
  bool operator==(const Number& o) const {
    if (type != o.type) return false;
    switch (type) {
      case Type::PosInt: return u == o.u;
      case Type::NegInt: return i == o.i;
      default: return f == o.f;
    }
  }
};

struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
};

// The reader's messages.
namespace msg {
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlChar = "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kUnexpectedEndOfHex = "unexpected end of hex escape";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
}  // namespace msg

class Reader {
 public:
  static constexpr int kEof = -1;
  static constexpr int kDepthLimit = 128;

  // A leading byte order mark is passed over, as editors on some systems
  // write one; positions stay those of the text given.
  explicit Reader(std::string_view text) : p_(text.data()), n_(text.size()) {
    if (text.starts_with("\xEF\xBB\xBF")) i_ = 3;
  }

  // ---- cursor ----
  std::size_t index() const { return i_; }
  bool at_end() const { return i_ >= n_; }
  int peek() const { return i_ < n_ ? static_cast<unsigned char>(p_[i_]) : kEof; }
  void eat() { ++i_; }
  int next() { return i_ < n_ ? static_cast<unsigned char>(p_[i_++]) : kEof; }
  // Skips JSON whitespace; returns the next byte (not consumed) or kEof.
  int skip_ws() {
    while (i_ < n_) {
      char c = p_[i_];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') ++i_;
      else return static_cast<unsigned char>(c);
    }
    return kEof;
  }
  std::string_view text() const { return {p_, n_}; }

  // Position of the cursor (bytes consumed on the current line) and of the
  // byte after the next one (the "peeked" position).
  Position position() const { return position_of(i_); }
  Position peek_position() const { return position_of(i_ + 1 < n_ ? i_ + 1 : n_); }
  Position position_of(std::size_t i) const;

  // ---- errors: each returns false so callers can `return r.error(...)` ----
  bool error(std::string_view message);       // at position()
  bool peek_error(std::string_view message);  // at peek_position()
  bool custom(std::string message);           // no position yet
  // Gives an unpositioned error the cursor's current position.
  void fix_position();
  bool failed() const { return failed_; }
  // "message at line L column C" (just the message when never positioned).
  std::string error_message() const;
  void clear_error() { failed_ = false; err_positioned_ = false; err_msg_.clear(); }

  // ---- tokens ----
  // Reads the rest of an identifier whose first byte was consumed.
  bool parse_ident(std::string_view rest);
  // After the opening quote: decodes the string into `out`, consumes the
  // closing quote. Invalid UTF-8 is "invalid unicode code point".
  bool parse_str(std::string& out);
  // After the opening quote: skips the string without decoding.
  bool ignore_str();
  // Numbers: at the first digit (after a '-' already consumed for negatives).
  bool parse_integer(bool positive, Number& out);
  // Skips one well-formed value of any kind without a depth limit (iterative).
  bool ignore_value();
  // Object and array plumbing. next_element/next_key step through the
  // members of an array/object whose opening bracket was consumed: Item
  // when one follows (for keys, the decoded key is in `key`), End at the
  // closing bracket (not consumed), Error otherwise. `first` starts true.
  enum class Step : std::uint8_t { Item, End, Error };
  Step next_element(bool& first);
  Step next_key(bool& first, std::string& key);
  // Every member of an object whose opening bracket was consumed, through
  // next_key: `member(key)` runs after each key (its ':' not read yet) and
  // returns false to stop. True at the closing bracket (not consumed), false
  // when a member fails or the object is malformed.
  template <class Member>
  bool for_each_key(Member&& member) {
    bool first = true;
    std::string key;
    for (;;) {
      Step step = next_key(first, key);
      if (step == Step::End) return true;
      if (step == Step::Error) return false;
      if (!member(key)) return false;
    }
  }
  bool parse_object_colon();
  bool end_seq();
  bool end_map();
  // Enter/leave one level of nesting; entering the 128th level is an error
  // (reported at the peeked bracket, which is not consumed).
  bool enter();
  void leave() { ++remaining_depth_; }
  // After the top-level value: only whitespace may follow.
  bool end();

  // The invalid-type error for the value at the cursor: scalars are read to
  // describe them ("integer `1`", "string \"x\"", ...); brackets are not
  // consumed. Always returns false, with the error positioned.
  bool invalid_type_here(std::string_view expected);

 private:
  bool parse_escape(std::string& out);
  bool parse_unicode_escape(std::string& out);
  bool decode_hex_escape(std::uint16_t& out);
  bool ignore_escape();
  bool ignore_integer();
  bool ignore_decimal();
  bool ignore_exponent();
  bool parse_number_tail(bool positive, std::uint64_t significand, std::size_t start, Number& out);
  bool parse_float_text(bool positive, std::size_t start, Number& out);

  const char* p_;
  std::size_t n_;
  std::size_t i_ = 0;
  int remaining_depth_ = kDepthLimit;
  bool failed_ = false;
  bool err_positioned_ = false;
  Position err_pos_;
  std::string err_msg_;
};

// Descriptions for invalid-type and invalid-value errors.
std::string describe_unexpected(const Number& n);            // "integer `1`", "floating point `1.5`"
std::string describe_unexpected_string(std::string_view s);  // string "..." with escapes
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);

}  // namespace vornel::json
