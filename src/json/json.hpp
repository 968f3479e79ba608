#pragma once
// Room `json`: JSON values, their reader and writer. Uses `platform`.
//
// JSON values, reading and writing.
//
// Objects keep their members in ascending byte order of their names whatever
// the order of insertion or of the source text; a name occurs at most once
// (reading keeps the later of repeated names). Numbers keep whether they were
// read as integers. The compact writer puts no whitespace; the pretty writer
// indents by two spaces. Doubles are written in their shortest round-trip form
// (1.5, 100.0, 1e300); non-finite doubles are written as null.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/reader.hpp"
#include "platform/error.hpp"

namespace vornel::json {

class Value;
using Array = std::vector<Value>;

class Object {
 public:
  struct Member;
  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;

  Object() = default;
  Object(std::initializer_list<std::pair<std::string, Value>> members);

  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  // Mutable iteration changes values only; never assign to a member's key.
  iterator begin();
  iterator end();

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The member named `key`, added as null when absent.
  Value& operator[](std::string_view key);
  // Sets `key` to `value`, replacing an existing member.
  Value& insert_or_assign(std::string key, Value value);
  bool erase(std::string_view key);
  void reserve(std::size_t n);
  bool operator==(const Object& o) const;

  // Appends without ordering; finish_unordered() must follow before any other
  // use. Used by readers that collect members in text order.
  void push_unordered(std::string key, Value value);
  void finish_unordered();

 private:
  std::vector<Member> members_;
};

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int n) : v_(Number::from_i64(n)) {}
  Value(unsigned n) : v_(Number::from_u64(n)) {}
  Value(long n) : v_(Number::from_i64(n)) {}
  Value(unsigned long n) : v_(Number::from_u64(n)) {}
  Value(long long n) : v_(Number::from_i64(n)) {}
  Value(unsigned long long n) : v_(Number::from_u64(n)) {}
  Value(double d) : v_(Number::from_f64(d)) {}
  Value(Number n) : v_(n) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Typed access: nullptr when the value is of another kind.
  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  const Number* as_number() const { return std::get_if<Number>(&v_); }
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  std::string* as_string() { return std::get_if<std::string>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  Array* as_array() { return std::get_if<Array>(&v_); }
  const Object* as_object() const { return std::get_if<Object>(&v_); }
  Object* as_object() { return std::get_if<Object>(&v_); }

  // Object member lookup: nullptr when not an object or no such member.
  const Value* get(std::string_view key) const;
  Value* get(std::string_view key);
  // Object member, added as null when absent; a null value becomes an
  // empty object first. Any other kind is replaced by an empty object.
  Value& operator[](std::string_view key);

  bool operator==(const Value& o) const { return v_ == o.v_; }

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

struct Object::Member {
  std::string key;
  Value value;
  bool operator==(const Member& o) const { return key == o.key && value == o.value; }
};

inline Object::Object(std::initializer_list<std::pair<std::string, Value>> members) {
  for (const auto& m : members) insert_or_assign(m.first, m.second);
}
inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }
inline Object::iterator Object::begin() { return members_.begin(); }
inline Object::iterator Object::end() { return members_.end(); }
inline void Object::reserve(std::size_t n) { members_.reserve(n); }
inline bool Object::operator==(const Object& o) const { return members_ == o.members_; }

// ---- reading ----

// Parses one JSON document: exactly one value with only whitespace around it.
// Nesting is limited to 127 levels. The error message is the reader's text
// followed by " at line {} column {}".
Result<Value> parse(std::string_view text);

// Where a reader error that ends in " at line L column C" points in the text
// that was read: the byte offset, and where that suffix begins in the message.
struct ErrorSpot {
  std::size_t offset = 0;
  std::size_t suffix = 0;
};
std::optional<ErrorSpot> error_spot(std::string_view message, std::string_view text);
// Reads one value at the reader's cursor (for callers that read a value
// embedded in a larger stream). The reader holds the error on failure.
bool read_value(Reader& r, Value& out);

// ---- writing ----

// Compact text: no whitespace at all.
std::string write(const Value& v);
void write(std::string& out, const Value& v);
// Pretty text: two-space indentation, "key": value, empty containers as []
// and {}; no trailing line feed.
std::string write_pretty(const Value& v);
void write_pretty(std::string& out, const Value& v);

// A JSON string literal: quotes, \" \\ \b \f \n \r \t and \u00xx for the
// other control characters; everything else (including non-ASCII and "/")
// unchanged.
void write_string(std::string& out, std::string_view s);
std::string quote(std::string_view s);
// Shortest round-trip text of a double: 1.5, 100.0, 1e300, 1.5e-7, 0.001;
// non-finite values give "null".
void write_double(std::string& out, double d);
std::string format_double(double d);
void write_number(std::string& out, const Number& n);

}  // namespace vornel::json
