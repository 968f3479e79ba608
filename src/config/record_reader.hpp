#pragma once
// A typed-record reader driven by field tables, on the streaming JSON reader.
//
// A record is read from an object keyed by field name (snake_case, or the
// camelCase spelling of the same name) or from an array holding the fields in
// declaration order. Unknown keys are skipped (iteratively, however deep
// their values are); a field given twice, under either spelling, is
// "duplicate field"; fields left out keep the defaults the record starts with,
// except required ones ("missing field", or "invalid length" in the array
// form). Errors a reader raises without a position get one where the
// enclosing value ends, the way the JSON reader places its own.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "json/reader.hpp"

namespace vornel::config::detail {

using json::Reader;
namespace msg = json::msg;

// True when `key` is the snake_case `name` or its camelCase spelling
// (out_dir / outDir). Names hold only lower-case letters, digits and "_".
inline bool key_matches(std::string_view key, std::string_view name) {
  if (key == name) return true;
  std::size_t k = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '_' && i + 1 < name.size()) {
      char up = name[i + 1];
      if (up >= 'a' && up <= 'z') up = static_cast<char>(up - 'a' + 'A');
      if (k >= key.size() || key[k] != up) return false;
      ++k;
      ++i;
      continue;
    }
    if (k >= key.size() || key[k] != c) return false;
    ++k;
  }
  return k == key.size();
}

// After a failed read inside brackets: the cursor moves as the closing step
// would (whitespace, the bracket), the first error stays.
inline void settle_seq(Reader& r) {
  int c = r.skip_ws();
  if (c == ']') {
    r.eat();
  } else if (c == ',') {
    r.eat();
    r.skip_ws();
  }
}
inline void settle_map(Reader& r) {
  if (r.skip_ws() == '}') r.eat();
}

// ---- scalar readers ----

inline bool read_bool(Reader& r, bool& out) {
  int c = r.skip_ws();
  if (c == Reader::kEof) return r.peek_error(msg::kEofValue);
  if (c == 't') {
    r.eat();
    if (!r.parse_ident("rue")) return false;
    out = true;
    return true;
  }
  if (c == 'f') {
    r.eat();
    if (!r.parse_ident("alse")) return false;
    out = false;
    return true;
  }
  return r.invalid_type_here("a boolean");
}

inline bool read_string_expecting(Reader& r, std::string& out, std::string_view expecting) {
  int c = r.skip_ws();
  if (c == Reader::kEof) return r.peek_error(msg::kEofValue);
  if (c != '"') return r.invalid_type_here(expecting);
  r.eat();
  return r.parse_str(out);
}

inline bool read_string(Reader& r, std::string& out) { return read_string_expecting(r, out, "a string"); }

template <class Path>
bool read_path(Reader& r, Path& out) {
  std::string s;
  if (!read_string_expecting(r, s, "path string")) return false;
  out = Path(std::move(s));
  return true;
}

template <class T>
bool read_unsigned(Reader& r, T& out, std::string_view expecting) {
  int c = r.skip_ws();
  if (c == Reader::kEof) return r.peek_error(msg::kEofValue);
  json::Number n;
  if (c == '-') {
    r.eat();
    if (!r.parse_integer(false, n)) return false;
  } else if (c >= '0' && c <= '9') {
    if (!r.parse_integer(true, n)) return false;
  } else {
    return r.invalid_type_here(expecting);
  }
  switch (n.type) {
    case json::Number::Type::PosInt:
      if (n.u <= std::numeric_limits<T>::max()) {
        out = static_cast<T>(n.u);
        return true;
      }
      r.custom(json::invalid_value(json::describe_unexpected(n), expecting));
      break;
    case json::Number::Type::NegInt:
      r.custom(json::invalid_value(json::describe_unexpected(n), expecting));
      break;
    case json::Number::Type::Float:
      r.custom(json::invalid_type(json::describe_unexpected(n), expecting));
      break;
  }
  r.fix_position();
  return false;
}

inline bool read_u16(Reader& r, std::uint16_t& out) { return read_unsigned(r, out, "u16"); }
inline bool read_u32(Reader& r, std::uint32_t& out) { return read_unsigned(r, out, "u32"); }
inline bool read_u64(Reader& r, std::uint64_t& out) { return read_unsigned(r, out, "u64"); }
// Sizes: byte counts and limits.
inline bool read_size(Reader& r, std::uint64_t& out) { return read_unsigned(r, out, "usize"); }

// ---- enumerations ----

struct EnumSpec {
  std::span<const std::string_view> names;  // in value order
};

inline std::string one_of(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

// Reads the variant name (cursor after its opening quote); index into names.
inline bool read_variant_name(Reader& r, std::span<const std::string_view> names, std::size_t& index) {
  std::string name;
  if (!r.parse_str(name)) return false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      index = i;
      return true;
    }
  }
  r.custom(fmt::format("unknown variant `{}`, expected {}", name, one_of(names)));
  r.fix_position();
  return false;
}

// A variant as its name, or as an object {"name": null}.
inline bool read_enum_index(Reader& r, std::span<const std::string_view> names, std::size_t& index) {
  int c = r.skip_ws();
  if (c == '"') {
    r.eat();
    return read_variant_name(r, names, index);
  }
  if (c == '{') {
    if (!r.enter()) return false;
    r.eat();
    bool ok = [&] {
      int k = r.skip_ws();
      if (k == '"') {
        r.eat();
        if (!read_variant_name(r, names, index)) return false;
      } else if (k == Reader::kEof) {
        return r.peek_error(msg::kEofValue);
      } else if (k == '}' || k == ']' || k == ',' || k == ':') {
        return r.peek_error(msg::kExpectedValue);
      } else {
        return r.peek_error(msg::kKeyMustBeString);
      }
      if (!r.parse_object_colon()) return false;
      int v = r.skip_ws();
      if (v == Reader::kEof) return r.peek_error(msg::kEofValue);
      if (v != 'n') return r.invalid_type_here("unit");
      r.eat();
      return r.parse_ident("ull");
    }();
    r.leave();
    if (!ok) return false;
    int e = r.skip_ws();
    if (e == '}') {
      r.eat();
      return true;
    }
    if (e == Reader::kEof) return r.error(msg::kEofObject);
    return r.error(msg::kExpectedValue);
  }
  if (c == Reader::kEof) return r.peek_error(msg::kEofValue);
  return r.peek_error(msg::kExpectedValue);
}

template <class E>
bool read_enum(Reader& r, E& out, std::span<const std::string_view> names) {
  std::size_t i = 0;
  if (!read_enum_index(r, names, i)) return false;
  out = static_cast<E>(i);
  return true;
}

// ---- containers ----

template <class T, bool (*Elem)(Reader&, T&)>
bool read_list(Reader& r, std::vector<T>& out) {
  int c = r.skip_ws();
  if (c == Reader::kEof) return r.peek_error(msg::kEofValue);
  if (c != '[') return r.invalid_type_here("a sequence");
  if (!r.enter()) return false;
  r.eat();
  out.clear();
  bool ok = [&] {
    bool first = true;
    for (;;) {
      Reader::Step step = r.next_element(first);
      if (step != Reader::Step::Item) return step == Reader::Step::End;
      out.emplace_back();
      if (!Elem(r, out.back())) return false;
    }
  }();
  r.leave();
  if (ok) ok = r.end_seq();
  else settle_seq(r);
  if (!ok) r.fix_position();
  return ok;
}

// A map from name to T; a repeated name keeps the later value.
template <class T, bool (*Elem)(Reader&, T&)>
bool read_map(Reader& r, std::map<std::string, T>& out) {
  int c = r.skip_ws();
  if (c == Reader::kEof) return r.peek_error(msg::kEofValue);
  if (c != '{') return r.invalid_type_here("a map");
  if (!r.enter()) return false;
  r.eat();
  out.clear();
  bool ok = r.for_each_key([&](std::string& key) {
    if (!r.parse_object_colon()) return false;
    T value{};
    if (!Elem(r, value)) return false;
    out.insert_or_assign(key, std::move(value));
    return true;
  });
  r.leave();
  if (ok) ok = r.end_map();
  else settle_map(r);
  if (!ok) r.fix_position();
  return ok;
}

template <class T, bool (*Inner)(Reader&, T&)>
bool read_optional(Reader& r, std::optional<T>& out) {
  if (r.skip_ws() == 'n') {
    r.eat();
    if (!r.parse_ident("ull")) return false;
    out.reset();
    return true;
  }
  T value{};
  if (!Inner(r, value)) return false;
  out = std::move(value);
  return true;
}

// ---- records ----

// Whether a field may be left out: `Default` keeps the record's value in both
// forms; `Required` must be given in both; `InArray` (an optional value
// without a default) may be left out of the object form but must be present,
// possibly null, in the array form.
enum class Need : std::uint8_t { Default, Required, InArray };

template <class R>
struct Field {
  std::string_view name;  // snake_case; the camelCase spelling is accepted too
  bool (*read)(Reader&, R&);
  Need need = Need::Default;
};

template <class R>
struct RecordSpec {
  std::string_view name;  // the record type's name, as the messages give it
  std::span<const Field<R>> fields;
};

template <class R>
int find_field(const RecordSpec<R>& table, std::string_view key) {
  for (std::size_t i = 0; i < table.fields.size(); ++i)
    if (key_matches(key, table.fields[i].name)) return static_cast<int>(i);
  return -1;
}

template <class R>
bool read_record_map(Reader& r, R& out, const RecordSpec<R>& table) {
  static_assert(sizeof(std::uint64_t) * 8 >= 37);
  std::uint64_t set = 0;
  bool ok = r.for_each_key([&](const std::string& key) {
    int idx = find_field(table, key);
    if (idx < 0) return r.parse_object_colon() && r.ignore_value();
    std::uint64_t bit = std::uint64_t{1} << idx;
    if (set & bit) return r.custom(fmt::format("duplicate field `{}`", table.fields[idx].name));
    if (!r.parse_object_colon()) return false;
    if (!table.fields[idx].read(r, out)) return false;
    set |= bit;
    return true;
  });
  if (!ok) return false;
  for (std::size_t i = 0; i < table.fields.size(); ++i) {
    if (table.fields[i].need == Need::Required && !(set & (std::uint64_t{1} << i)))
      return r.custom(fmt::format("missing field `{}`", table.fields[i].name));
  }
  return true;
}

template <class R>
bool read_record_seq(Reader& r, R& out, const RecordSpec<R>& table) {
  bool first = true;
  for (std::size_t i = 0; i < table.fields.size(); ++i) {
    Reader::Step step = r.next_element(first);
    if (step == Reader::Step::Error) return false;
    bool have = step == Reader::Step::Item;
    if (have) {
      if (!table.fields[i].read(r, out)) return false;
    } else if (table.fields[i].need != Need::Default) {
      return r.custom(fmt::format("invalid length {}, expected struct {} with {} element{}", i, table.name,
                                  table.fields.size(), table.fields.size() == 1 ? "" : "s"));
    }
  }
  return true;
}

// Reads a record into `out`, which holds the absent-key defaults on entry.
template <class R>
bool read_record(Reader& r, R& out, const RecordSpec<R>& table) {
  int c = r.skip_ws();
  if (c == Reader::kEof) return r.peek_error(msg::kEofValue);
  bool ok;
  if (c == '[') {
    if (!r.enter()) return false;
    r.eat();
    ok = read_record_seq(r, out, table);
    r.leave();
    if (ok) ok = r.end_seq();
    else settle_seq(r);
  } else if (c == '{') {
    if (!r.enter()) return false;
    r.eat();
    ok = read_record_map(r, out, table);
    r.leave();
    if (ok) ok = r.end_map();
    else settle_map(r);
  } else {
    return r.invalid_type_here(fmt::format("struct {}", table.name));
  }
  if (!ok) r.fix_position();
  return ok;
}

}  // namespace vornel::config::detail
