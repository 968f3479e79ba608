#include "json/json.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "platform/cpu_features.hpp"
#ifdef VORNEL_WIDE_VECTORS
#include <immintrin.h>
#endif

namespace vornel::json {

// ---- Object ----

namespace {
struct KeyLess {
  bool operator()(const Object::Member& m, std::string_view k) const { return std::string_view(m.key) < k; }
};
}  // namespace

const Value* Object::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  if (it != members_.end() && it->key == key) return &it->value;
  return nullptr;
}

Value* Object::find(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  if (it != members_.end() && it->key == key) return &it->value;
  return nullptr;
}

Value& Object::operator[](std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  if (it != members_.end() && it->key == key) return it->value;
  it = members_.insert(it, Member{std::string(key), Value()});
  return it->value;
}

Value& Object::insert_or_assign(std::string key, Value value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(key), KeyLess{});
  if (it != members_.end() && it->key == key) {
    it->value = std::move(value);
    return it->value;
  }
  it = members_.insert(it, Member{std::move(key), std::move(value)});
  return it->value;
}

bool Object::erase(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  if (it != members_.end() && it->key == key) {
    members_.erase(it);
    return true;
  }
  return false;
}

void Object::push_unordered(std::string key, Value value) {
  members_.push_back(Member{std::move(key), std::move(value)});
}

void Object::finish_unordered() {
  auto less = [](const Member& a, const Member& b) { return a.key < b.key; };
  if (std::is_sorted(members_.begin(), members_.end(), less)) {
    // Already ordered; repeated names may still sit next to each other.
    bool dup = false;
    for (std::size_t i = 1; i < members_.size(); ++i) {
      if (members_[i - 1].key == members_[i].key) {
        dup = true;
        break;
      }
    }
    if (!dup) return;
  } else {
    std::stable_sort(members_.begin(), members_.end(), less);
  }
  // Keep the last of each run of equal names (the later one in the text).
  std::size_t w = 0;
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (i + 1 < members_.size() && members_[i + 1].key == members_[i].key) continue;
    if (w != i) members_[w] = std::move(members_[i]);
    ++w;
  }
  members_.resize(w);
}

// ---- Value ----

const Value* Value::get(std::string_view key) const {
  const Object* o = as_object();
  return o ? o->find(key) : nullptr;
}

Value* Value::get(std::string_view key) {
  Object* o = as_object();
  return o ? o->find(key) : nullptr;
}

Value& Value::operator[](std::string_view key) {
  if (!is_object()) v_ = Object();
  return std::get<Object>(v_)[key];
}

// ---- reading ----

namespace {

bool read_any(Reader& r, Value& out, std::string& scratch);

bool read_array(Reader& r, Value& out, std::string& scratch) {
  Array arr;
  bool first = true;
  for (;;) {
    Reader::Step step = r.next_element(first);
    if (step == Reader::Step::End) break;
    if (step == Reader::Step::Error) return false;
    arr.emplace_back();
    if (!read_any(r, arr.back(), scratch)) return false;
  }
  out = Value(std::move(arr));
  return true;
}

bool read_object(Reader& r, Value& out, std::string& scratch) {
  Object obj;
  bool ok = r.for_each_key([&](std::string& key) {
    if (!r.parse_object_colon()) return false;
    Value v;
    if (!read_any(r, v, scratch)) return false;
    obj.push_unordered(std::move(key), std::move(v));
    return true;
  });
  if (!ok) return false;
  obj.finish_unordered();
  out = Value(std::move(obj));
  return true;
}

bool read_any(Reader& r, Value& out, std::string& scratch) {
  int c = r.skip_ws();
  switch (c) {
    case Reader::kEof: return r.peek_error(msg::kEofValue);
    case 'n': r.eat(); if (!r.parse_ident("ull")) return false; out = Value(); return true;
    case 't': r.eat(); if (!r.parse_ident("rue")) return false; out = Value(true); return true;
    case 'f': r.eat(); if (!r.parse_ident("alse")) return false; out = Value(false); return true;
    case '-': {
      r.eat();
      Number n;
      if (!r.parse_integer(false, n)) return false;
      out = Value(n);
      return true;
    }
    case '"':
      r.eat();
      if (!r.parse_str(scratch)) return false;
      out = Value(scratch);
      return true;
    case '[': {
      if (!r.enter()) return false;
      r.eat();
      bool ok = read_array(r, out, scratch);
      r.leave();
      if (!ok) return false;
      return r.end_seq();
    }
    case '{': {
      if (!r.enter()) return false;
      r.eat();
      bool ok = read_object(r, out, scratch);
      r.leave();
      if (!ok) return false;
      return r.end_map();
    }
    default:
      if (c >= '0' && c <= '9') {
        Number n;
        if (!r.parse_integer(true, n)) return false;
        out = Value(n);
        return true;
      }
      return r.peek_error(msg::kExpectedValue);
  }
}

}  // namespace

bool read_value(Reader& r, Value& out) {
  std::string scratch;
  return read_any(r, out, scratch);
}

Result<Value> parse(std::string_view text) {
  Reader r(text);
  Value v;
  if (!read_value(r, v) || !r.end()) return fail(r.error_message());
  return v;
}

// ---- writing ----

namespace {

constexpr char kHex[] = "0123456789abcdef";

// 0: copy; otherwise the escape letter, or 'u' for \u00xx.
struct EscapeTable {
  char esc[256];
  constexpr EscapeTable() : esc() {
    for (int i = 0; i < 0x20; ++i) esc[i] = 'u';
    esc[static_cast<unsigned char>('\b')] = 'b';
    esc[static_cast<unsigned char>('\f')] = 'f';
    esc[static_cast<unsigned char>('\n')] = 'n';
    esc[static_cast<unsigned char>('\r')] = 'r';
    esc[static_cast<unsigned char>('\t')] = 't';
    esc[static_cast<unsigned char>('"')] = '"';
    esc[static_cast<unsigned char>('\\')] = '\\';
  }
};
constexpr EscapeTable kEscape;

// The backslash and escape letter of each byte, as the two bytes stored (in memory order).
struct EscapePairs {
  std::uint16_t pair[256];
  constexpr EscapePairs() : pair() {
    for (int i = 0; i < 256; ++i)
      pair[i] = static_cast<std::uint16_t>(std::endian::native == std::endian::little
                                               ? '\\' | static_cast<unsigned char>(kEscape.esc[i]) << 8
                                               : static_cast<unsigned char>(kEscape.esc[i]) | '\\' << 8);
  }
};
constexpr EscapePairs kEscapePair;

void write_compact(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += *v.as_bool() ? "true" : "false"; return;
    case Kind::Number: write_number(out, *v.as_number()); return;
    case Kind::String: write_string(out, *v.as_string()); return;
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : *v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_compact(out, e);
      }
      out.push_back(']');
      return;
    }
    case Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& m : *v.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, m.key);
        out.push_back(':');
        write_compact(out, m.value);
      }
      out.push_back('}');
      return;
    }
  }
}

void indent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

void write_pretty_at(std::string& out, const Value& v, int depth) {
  switch (v.kind()) {
    case Kind::Array: {
      const Array& a = *v.as_array();
      if (a.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) out += ",\n";
        indent(out, depth + 1);
        write_pretty_at(out, a[i], depth + 1);
      }
      out.push_back('\n');
      indent(out, depth);
      out.push_back(']');
      return;
    }
    case Kind::Object: {
      const Object& o = *v.as_object();
      if (o.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      bool first = true;
      for (const auto& m : o) {
        if (!first) out += ",\n";
        first = false;
        indent(out, depth + 1);
        write_string(out, m.key);
        out += ": ";
        write_pretty_at(out, m.value, depth + 1);
      }
      out.push_back('\n');
      indent(out, depth);
      out.push_back('}');
      return;
    }
    default: write_compact(out, v); return;
  }
}

#ifdef VORNEL_WIDE_VECTORS
// One byte as the JSON string holds it, at `w`; returns the end.
char* escape_byte(char* w, unsigned char c) {
  const char e = kEscape.esc[c];
  if (!e) {
    *w = static_cast<char>(c);
    return w + 1;
  }
  if (e != 'u') {
    w[0] = '\\';
    w[1] = e;
    return w + 2;
  }
  std::memcpy(w, "\\u00", 4);
  w[4] = kHex[c >> 4];
  w[5] = kHex[c & 0xF];
  return w + 6;
}

// Room past the output of each block: a block's output is stored as up to two stores of 64 bytes,
// and one with a rare control byte takes up to six bytes a byte.
constexpr std::size_t kWideRoom = 6 * 64 + 64;

// The 32 bytes in the low half of `letters` (the escape letters in place of the bytes they stand
// for) at `w`, a backslash in front of each that `escaped` marks; returns the end. Two bits a
// byte, the backslash's (set where the byte is escaped) and the byte's own (always set): kept
// where set, they give the output's slots in order, the byte's slots marked.
[[gnu::always_inline, gnu::target(VORNEL_WIDE_VECTORS_TARGET)]] inline char* expand_half(char* w, __m512i letters,
                                                                                       std::uint32_t escaped,
                                                                                       __m512i backslash) {
  constexpr std::uint64_t kEven = 0x5555555555555555ull, kOdd = 0xAAAAAAAAAAAAAAAAull;
  const std::uint64_t slots = _pdep_u64(escaped, kEven) | kOdd;
  const std::uint64_t bytes = _pext_u64(kOdd, slots);
  const __m512i spread = _mm512_maskz_expand_epi8(bytes, letters);
  _mm512_storeu_si512(w, _mm512_mask_blend_epi8(bytes, backslash, spread));
  return w + 32 + static_cast<std::size_t>(std::popcount(escaped));
}

// Escapes the 64-byte blocks of `p` from `at` up to `end` (a multiple of 64 from the start) to `w`
// while `w` has not passed `stop`; returns the end of the output, `at` where it stopped. A block
// without escapes is one store. In a block whose escapes are all two bytes long (tab, line feed,
// carriage return, quotation mark, backslash), each half goes to its place in one expanding store:
// the place of a byte is its own plus the escapes before it, and the gaps in front of the escaped
// ones take the backslash. Long strings (a source map's sources content) take this where the
// processor has the instructions.
[[gnu::target(VORNEL_WIDE_VECTORS_TARGET)]] char* escape_wide(const char* p, std::size_t& at, std::size_t end, char* w,
                                                            const char* stop) {
  std::size_t i = at;  // in a register: the stores through `w` could reach `at` as far as the compiler knows
  const __m512i space = _mm512_set1_epi8(0x20), quote = _mm512_set1_epi8('"'), backslash = _mm512_set1_epi8('\\');
  const __m512i tab = _mm512_set1_epi8('\t'), newline = _mm512_set1_epi8('\n'), ret = _mm512_set1_epi8('\r');
  const __m512i t = _mm512_set1_epi8('t'), n = _mm512_set1_epi8('n'), r = _mm512_set1_epi8('r');
  for (; i < end && w <= stop; i += 64) {
    const __m512i x = _mm512_loadu_si512(p + i);
    const __mmask64 controls = _mm512_cmplt_epu8_mask(x, space);
    const __mmask64 escaped = controls | _mm512_cmpeq_epi8_mask(x, quote) | _mm512_cmpeq_epi8_mask(x, backslash);
    if (!escaped) {
      _mm512_storeu_si512(w, x);
      w += 64;
      continue;
    }
    const __mmask64 tabs = _mm512_cmpeq_epi8_mask(x, tab), newlines = _mm512_cmpeq_epi8_mask(x, newline),
                    returns = _mm512_cmpeq_epi8_mask(x, ret);
    if (controls & ~(tabs | newlines | returns)) [[unlikely]] {
      for (std::size_t k = 0; k < 64; ++k) w = escape_byte(w, static_cast<unsigned char>(p[i + k]));
      continue;
    }
    // The escape letters in place of the bytes they stand for (the quotation mark and the
    // backslash stand for themselves).
    __m512i letters = _mm512_mask_mov_epi8(x, tabs, t);
    letters = _mm512_mask_mov_epi8(letters, newlines, n);
    letters = _mm512_mask_mov_epi8(letters, returns, r);
    w = expand_half(w, letters, static_cast<std::uint32_t>(escaped), backslash);
    w = expand_half(w, _mm512_shuffle_i64x2(letters, letters, 0xEE), static_cast<std::uint32_t>(escaped >> 32),
                    backslash);
  }
  at = i;
  return w;
}

// write_string for a long string on a processor with the instructions above.
void write_string_wide(std::string& out, std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  const std::size_t end = n - n % 64;
  std::size_t len = out.size();
  out.reserve(len + n + n / 8 + kWideRoom);
  out.push_back('"');
  ++len;
  std::size_t i = 0;
  while (i < end) {
    if (out.capacity() - len < kWideRoom + 1) out.reserve(2 * out.capacity());
    const std::size_t cap = out.capacity();
    out.resize_and_overwrite(cap, [&](char* buf, std::size_t) {
      len = static_cast<std::size_t>(escape_wide(p, i, end, buf + len, buf + cap - kWideRoom) - buf);
      return len;
    });
  }
  char tail[6 * 64 + 1];
  char* w = tail;
  for (; i < n; ++i) w = escape_byte(w, static_cast<unsigned char>(p[i]));
  *w++ = '"';
  out.append(tail, static_cast<std::size_t>(w - tail));
}
#endif

}  // namespace

#if defined(__SSE2__)
void write_string(std::string& out, std::string_view s) {
#ifdef VORNEL_WIDE_VECTORS
  if (s.size() >= 256 && has_wide_vectors()) return write_string_wide(out, s);
#endif
  const char* p = s.data();
  const std::size_t n = s.size();
  // Written in place: sixteen bytes at a time where none needs an escape, every run stored whole.
  // The string grows only when what is left of its room could not take a block at its worst
  // (six bytes for one, and a store of sixteen past them).
  constexpr std::size_t kBlock = 16, kWorst = 7 * kBlock + 2;
  std::size_t i = 0;
  std::size_t len = out.size();
  out.reserve(len + n + n / 8 + kWorst);
  bool opened = false, closed = false;
  const __m128i below_space = _mm_set1_epi8(0x1F), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  const __m128i tab = _mm_set1_epi8('\t'), newline = _mm_set1_epi8('\n'), ret = _mm_set1_epi8('\r');
  while (!closed) {
    if (out.capacity() - len < kWorst) out.reserve(2 * out.capacity());
    const std::size_t cap = out.capacity();
    out.resize_and_overwrite(cap, [&](char* buf, std::size_t) {
      char* w = buf + len;
      char* const stop = buf + cap - kWorst;
      if (!opened) *w++ = '"', opened = true;
      auto escape = [&](unsigned char c) {
        const char e = kEscape.esc[c];
        if (e != 'u') [[likely]] {
          const char pair[2] = {'\\', e};
          std::memcpy(w, pair, 2);
          w += 2;
          return;
        }
        std::memcpy(w, "\\u00", 4);
        w[4] = kHex[c >> 4];
        w[5] = kHex[c & 0xF];
        w += 6;
      };
      while (w <= stop) {
        if (i + kBlock <= n) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
          const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v),
                                               _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
          const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
          // Far from the end, with no control byte but tabs and line ends (source text mostly):
          // the first two escapes are written whether the block has them or not, so that how
          // many it has is no branch to guess. A missing one (found at 16) writes past the
          // block's end only, which the next block writes over (the room for a block at its
          // worst takes that; the text has 33 bytes to read from the block on).
          if (i + 3 * kBlock <= n) [[likely]] {
            const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v);
            const __m128i common = _mm_or_si128(_mm_cmpeq_epi8(v, tab),
                                                _mm_or_si128(_mm_cmpeq_epi8(v, newline), _mm_cmpeq_epi8(v, ret)));
            if (!_mm_movemask_epi8(_mm_andnot_si128(common, controls))) [[likely]] {
              unsigned bits = mask;
              auto one = [&] {
                const unsigned at = static_cast<unsigned>(std::countr_zero(bits | 0x10000u));
                char* d = w + at;
                const std::uint16_t pair = kEscapePair.pair[static_cast<unsigned char>(p[i + at])];
                std::memcpy(d, &pair, 2);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + at + 1)));
                w += bits != 0;
                bits &= bits - 1;
              };
              one();
              one();
              while (bits) one();
              w += kBlock;
              i += kBlock;
              continue;
            }
          }
          if (!mask) {
            w += kBlock;
            i += kBlock;
            continue;
          }
          if (i + 2 * kBlock <= n) [[likely]] {
            // Each escape of the block in turn, with the sixteen bytes after it stored behind it: they
            // hold the block's bytes up to the next escape, which is then written over them (the
            // bytes before the first are stored already; the room for a block at its worst takes
            // the overlap, and the text has sixteen more bytes to read).
            unsigned bits = mask;
            do {
              const unsigned at = static_cast<unsigned>(std::countr_zero(bits));
              const auto c = static_cast<unsigned char>(p[i + at]);
              char* d = w + at;
              const char e = kEscape.esc[c];
              const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + at + 1));
              if (e != 'u') [[likely]] {
                const char pair[2] = {'\\', e};
                std::memcpy(d, pair, 2);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2), after);
                w += 1;
              } else {
                std::memcpy(d, "\\u00", 4);
                d[4] = kHex[c >> 4];
                d[5] = kHex[c & 0xF];
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 6), after);
                w += 5;
              }
              bits &= bits - 1;
            } while (bits);
            w += kBlock;
            i += kBlock;
            continue;
          }
          // Near the end of the text: each escape of the block in turn. The bytes before the first
          // are stored already; those between two escapes and after the last go sixteen at a time
          // where the text has as many left to read.
          auto plain = [&](unsigned from, unsigned to) {
            if (i + from + kBlock <= n) {
              _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + from)));
              w += to - from;
            } else {
              for (unsigned b = from; b < to; ++b) *w++ = p[i + b];
            }
          };
          unsigned bits = mask;
          unsigned at = static_cast<unsigned>(std::countr_zero(bits));
          w += at;
          for (;;) {
            escape(static_cast<unsigned char>(p[i + at]));
            bits &= bits - 1;
            const unsigned next = bits ? static_cast<unsigned>(std::countr_zero(bits)) : unsigned{kBlock};
            if (next > at + 1) plain(at + 1, next);
            if (!bits) break;
            at = next;
          }
          i += kBlock;
          continue;
        }
        if (i < n) {
          const auto c = static_cast<unsigned char>(p[i++]);
          if (kEscape.esc[c]) escape(c);
          else *w++ = static_cast<char>(c);
          continue;
        }
        *w++ = '"';
        closed = true;
        break;
      }
      len = static_cast<std::size_t>(w - buf);
      return len;
    });
  }
}

#else
namespace {

// High bit of every byte of `w` that needs an escape (a control byte, the
// quotation mark or the backslash), nothing else.
std::uint64_t escaped_bytes(std::uint64_t w) {
  constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull, kOnes = 0x0101010101010101ull;
  auto zero = [](std::uint64_t v) { return ~(((v & kLow) + kLow) | v) & kHigh; };
  return zero(w & (kOnes * 0xE0)) | zero(w ^ (kOnes * '"')) | zero(w ^ (kOnes * '\\'));
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  const char* p = s.data();
  std::size_t n = s.size();
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < n) {
    // Eight bytes at a time up to the next byte that needs an escape.
    if (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      std::uint64_t special = escaped_bytes(w);
      if (!special) {
        i += 8;
        continue;
      }
      i += static_cast<std::size_t>(std::countr_zero(special)) >> 3;
    } else if (kEscape.esc[static_cast<unsigned char>(p[i])] == 0) {
      ++i;
      continue;
    }
    char e = kEscape.esc[static_cast<unsigned char>(p[i])];
    out.append(p + start, i - start);
    out.push_back('\\');
    if (e == 'u') {
      unsigned char c = static_cast<unsigned char>(p[i]);
      out += "u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(e);
    }
    start = ++i;
  }
  out.append(p + start, n - start);
  out.push_back('"');
}
#endif

std::string quote(std::string_view s) {
  std::string out;
  write_string(out, s);
  return out;
}

void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (d == 0) {
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  // Shortest digits and decimal exponent: d = D.DDD x 10^e10.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  bool neg = false;
  if (*p == '-') {
    neg = true;
    ++p;
  }
  char digits[32];
  int len = 0;
  const char* q = p;
  for (; q < end && *q != 'e'; ++q)
    if (*q != '.') digits[len++] = *q;
  int e10 = 0;
  std::from_chars(q + 1 + (q[1] == '+'), end, e10);
  // With value = digits x 10^k: kk is the position of the decimal point.
  int k = e10 + 1 - len;
  int kk = len + k;
  if (neg) out.push_back('-');
  if (k >= 0 && kk <= 16) {
    out.append(digits, static_cast<std::size_t>(len));
    out.append(static_cast<std::size_t>(kk - len), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits + kk, static_cast<std::size_t>(len - kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, static_cast<std::size_t>(len));
  } else {
    out.push_back(digits[0]);
    if (len > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(len - 1));
    }
    out.push_back('e');
    char eb[16];
    auto er = std::to_chars(eb, eb + sizeof eb, kk - 1);
    out.append(eb, static_cast<std::size_t>(er.ptr - eb));
  }
}

std::string format_double(double d) {
  std::string out;
  write_double(out, d);
  return out;
}

void write_number(std::string& out, const Number& n) {
  char buf[32];
  switch (n.type) {
    case Number::Type::PosInt: {
      auto r = std::to_chars(buf, buf + sizeof buf, n.u);
      out.append(buf, static_cast<std::size_t>(r.ptr - buf));
      return;
    }
    case Number::Type::NegInt: {
      auto r = std::to_chars(buf, buf + sizeof buf, n.i);
      out.append(buf, static_cast<std::size_t>(r.ptr - buf));
      return;
    }
    default: write_double(out, n.f); return;
  }
}

std::string write(const Value& v) {
  std::string out;
  write_compact(out, v);
  return out;
}

void write(std::string& out, const Value& v) { write_compact(out, v); }

std::string write_pretty(const Value& v) {
  std::string out;
  write_pretty_at(out, v, 0);
  return out;
}

void write_pretty(std::string& out, const Value& v) { write_pretty_at(out, v, 0); }

}  // namespace vornel::json
