/*
 * Checks byte strings for well-formed UTF-8 and turns malformed ones into valid text. Both entry
 * points walk the input with the same single-sequence check, so they agree on where an error
 * starts and how long it is. Validation stops at the first error and reports it; lossy decoding
 * puts U+FFFD in its place and carries on.
 */
#include "platform/utf8_check.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace vornel::utf8 {

namespace {

// Width of a sequence by its lead byte; 0 for bytes that never lead one.
int lead_width(std::uint8_t b) {
  if (b < 0x80) return 1;
  // 0x80 to 0xBF are continuation bytes; 0xC0 and 0xC1 could only begin overlong forms of ASCII.
  if (b < 0xC2) return 0;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  if (b < 0xF5) return 4;
  return 0;
}

bool is_cont(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Checks the sequence at i. Returns its length when valid; otherwise sets
// bad_len (0 = input ended inside the sequence) and returns 0.
std::size_t check_one(const std::uint8_t* p, std::size_t n, std::size_t i, std::size_t& bad_len) {
  std::uint8_t first = p[i];
  int w = lead_width(first);
  if (w == 1) return 1;
  if (w == 0) {
    bad_len = 1;
    return 0;
  }
  auto at = [&](std::size_t k, bool& end) -> std::uint8_t {
    if (i + k >= n) {
      end = true;
      return 0;
    }
    return p[i + k];
  };
  bool end = false;
  std::uint8_t second = at(1, end);
  if (end) {
    bad_len = 0;
    return 0;
  }
  bool ok2;
  switch (w) {
    case 2: ok2 = is_cont(second); break;
    case 3:
      // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
      // encode a surrogate.
      ok2 = (first == 0xE0)   ? (second >= 0xA0 && second <= 0xBF)
            : (first == 0xED) ? (second >= 0x80 && second <= 0x9F)
                              : is_cont(second);
      break;
    default:
      // 0xF0 needs at least 0x90 to avoid an overlong form; 0xF4 stops at 0x8F, which keeps the
      // result within U+10FFFF.
      ok2 = (first == 0xF0)   ? (second >= 0x90 && second <= 0xBF)
            : (first == 0xF4) ? (second >= 0x80 && second <= 0x8F)
                              : is_cont(second);
      break;
  }
  if (!ok2) {
    bad_len = 1;
    return 0;
  }
  for (int k = 2; k < w; ++k) {
    std::uint8_t c = at(static_cast<std::size_t>(k), end);
    if (end) {
      bad_len = 0;
      return 0;
    }
    if (!is_cont(c)) {
      // Only the good prefix counts as bad: E2 82 41 gives 2, so the 41 is read again as a letter.
      bad_len = static_cast<std::size_t>(k);
      return 0;
    }
  }
  return static_cast<std::size_t>(w);
}

}  // namespace

std::string Utf8Error::message() const {
  if (error_len) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

std::optional<Utf8Error> validate(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      __builtin_memcpy(&w, p + i, 8);
      // A set top bit in any of the eight bytes means non-ASCII, whatever the machine's byte
      // order.
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    while (i < n && p[i] < 0x80) ++i;
    if (i >= n) break;
    std::size_t bad = 0;
    std::size_t len = check_one(p, n, i, bad);
    if (len == 0) {
      Utf8Error e;
      e.valid_up_to = i;
      // Zero leaves error_len empty, which tells the caller that the input ended inside a
      // sequence.
      if (bad) e.error_len = bad;
      return e;
    }
    i += len;
  }
  return std::nullopt;
}

std::string decode_lossy(std::string_view bytes) {
  if (!validate(bytes)) return std::string(bytes);
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve(n + 8);
  std::size_t i = 0;
  while (i < n) {
    std::size_t bad = 0;
    std::size_t len = check_one(p, n, i, bad);
    if (len) {
      out.append(bytes.substr(i, len));
      i += len;
      continue;
    }
    out += "\xEF\xBF\xBD";
    // A truncated tail is consumed whole: a final E2 82 becomes one U+FFFD, not two.
    i += bad ? bad : (n - i);
  }
  return out;
}

}  // namespace vornel::utf8
