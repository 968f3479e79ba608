/*
 * Text helpers on Unicode and byte level: UTF-8 decoding, character properties, trimming, case
 * mapping, substring search, edit distance, and escaping for base64, JSON, JavaScript, HTML and
 * URLs. Trimming, case mapping and distance share next_code_point, which turns malformed input
 * into U+FFFD and moves on, while valid_utf8 is the strict check. Properties combine sorted range
 * tables with utf8proc categories; case mapping asks the tables of multi-character results first
 * and utf8proc second. Nothing but constant lookup tables is kept between calls.
 */
#include "platform/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <array>

#include "platform/cpu_features.hpp"
#ifdef VORNEL_WIDE_VECTORS
#include <immintrin.h>
#endif

namespace vornel::text {

namespace {

// A closed range: both lo and hi belong to it. in_ranges needs its table sorted by lo and free of
// overlaps.
struct CodeRange {
  char32_t lo, hi;
};
// A case mapping that can give up to three code points. Unused places in `to` hold 0, which
// upper_of and lower_of skip.
struct MultiMapping {
  char32_t from;
  char32_t to[3];
};

#include "platform/unicode_tables.inc"

// The search finds the first range that starts after cp, so the one before it is the only range
// that can hold cp. With ranges 41-5A and 61-7A, 5B lands on the second, steps back to the first
// and fails against 5A.
template <std::size_t N>
bool in_ranges(const CodeRange (&table)[N], char32_t cp) {
  auto it = std::upper_bound(std::begin(table), std::end(table), cp,
                             [](char32_t c, const CodeRange& r) { return c < r.lo; });
  if (it == std::begin(table)) return false;
  --it;
  return cp <= it->hi;
}

// Binary search for an exact match, so the table must be sorted by `from`. Null means no special
// mapping, and the callers then use utf8proc's one-to-one mapping.
template <std::size_t N>
const MultiMapping* find_mapping(const MultiMapping (&table)[N], char32_t cp) {
  auto it = std::lower_bound(std::begin(table), std::end(table), cp,
                             [](const MultiMapping& m, char32_t c) { return m.from < c; });
  if (it != std::end(table) && it->from == cp) return &*it;
  return nullptr;
}

utf8proc_category_t category(char32_t cp) { return utf8proc_category(static_cast<utf8proc_int32_t>(cp)); }

// Titlecase letters such as U+01C5 count as neither uppercase nor lowercase, so their category is
// asked for separately.
bool is_cased(char32_t cp) {
  return is_uppercase(cp) || is_lowercase(cp) || category(cp) == UTF8PROC_CATEGORY_LT;
}

bool is_case_ignorable(char32_t cp) {
  switch (category(cp)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      break;
  }
  // Punctuation that can stand inside a word, such as the apostrophe, the full stop and U+2019.
  // The categories above do not cover it, so it is listed one by one.
  switch (cp) {
    case U'\'': case U'.': case U':': case 0xB7: case 0x387: case 0x5F4: case 0x2018: case 0x2019:
    case 0x2024: case 0x2027: case 0xFE13: case 0xFE52: case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A:
      return true;
    default:
      return false;
  }
}

// Σ becomes ς at the end of a word: after a cased letter and not before one
// (case-ignorable characters in between are skipped both ways).
bool is_final_sigma(const std::u32string& cps, std::size_t i) {
  // In ΟΔΟΣ the sigma at index 3 has the cased Ο before it and nothing after it, so the result is
  // true. A lone Σ has no cased letter before it and gives false, which leaves it to the ordinary
  // mapping.
  std::size_t j = i;
  bool before = false;
  while (j > 0) {
    char32_t c = cps[--j];
    if (is_case_ignorable(c)) continue;
    before = is_cased(c);
    break;
  }
  if (!before) return false;
  for (std::size_t k = i + 1; k < cps.size(); ++k) {
    char32_t c = cps[k];
    if (is_case_ignorable(c)) continue;
    return !is_cased(c);
  }
  return true;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// ---- UTF-8 ----

char32_t next_code_point(std::string_view s, std::size_t& pos) {
  // `pos` must be below s.size(): at the end nothing can be decoded, and pos would still move one
  // past it. On malformed input exactly one byte is skipped, so a loop over the text makes
  // progress and picks up again at the next sound sequence.
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                            static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
  if (n <= 0) {
    ++pos;
    return 0xFFFD;
  }
  pos += static_cast<std::size_t>(n);
  return static_cast<char32_t>(cp);
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // ASCII bytes are valid by themselves, so they skip the library call. An empty text never
    // enters the loop and is valid.
    if (c < 0x80) {
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

// Picks one to four bytes by the size of cp and does not check it, so surrogates and values above
// 10FFFF must be kept out by the caller. Example: 3C2 takes the two-byte form, C0 | 0F = CF and 80
// | 02 = 82.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Malformed bytes count too, one for each step the decoder takes over them.
std::size_t code_point_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next_code_point(s, i);
  return n;
}

std::u32string to_code_points(std::string_view s) {
  std::u32string out;
  // A code point takes at least one byte, so the byte length is an upper bound and the string
  // never has to grow.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(next_code_point(s, i));
  return out;
}

// ---- Properties ----

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool is_alphabetic(char32_t cp) {
  // Setting bit 20 folds capitals onto small letters, so one range test serves both. The
  // neighbours stay outside: '@' becomes 60, just below 'a', and '[' becomes 7B, just above 'z'.
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  return in_ranges(kAlphabetic, cp);
}

bool is_numeric(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  auto c = category(cp);
  return c == UTF8PROC_CATEGORY_ND || c == UTF8PROC_CATEGORY_NL || c == UTF8PROC_CATEGORY_NO;
}

bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

bool is_uppercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  return in_ranges(kUppercase, cp);
}

bool is_lowercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z';
  return in_ranges(kLowercase, cp);
}

// ---- Trimming and case ----

std::string_view trim_start_white_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t next = i;
    // Decoding moves `next`, not `i`, so the first code point that is not white space stays in the
    // result.
    if (!is_white_space(next_code_point(s, next))) break;
    i = next;
  }
  return s.substr(i);
}

std::string_view trim_end_white_space(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // Decoding from the supposed start must end exactly at `end`. If it does not, the tail is
    // malformed and trimming stops there: for "a", a space and a stray 80, the step back reaches
    // the space, decoding ends one byte early, and both bytes stay.
    std::size_t p = start;
    char32_t cp = next_code_point(s, p);
    if (p != end || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

#ifdef VORNEL_WIDE_VECTORS
namespace {
// The 64-position blocks of find on a processor with AVX-512, from `pos` while a whole block of
// starts fits before `last_start`: the match, else `none` with `pos` where the blocks stopped.
[[gnu::target(VORNEL_WIDE_VECTORS_TARGET)]] std::size_t find_wide(const char* h, std::string_view needle,
                                                                 std::size_t& pos, std::size_t last_start) {
  // The needle must have at least two bytes, since n - 2 is used below; find deals with shorter
  // ones first.
  const std::size_t n = needle.size();
  const __m512i first = _mm512_set1_epi8(needle[0]);
  const __m512i last = _mm512_set1_epi8(needle[n - 1]);
  std::size_t at = pos;  // in a register
  // The condition keeps the last start of the block, at + 63, within last_start. The second load,
  // shifted by n - 1, therefore ends no later than the haystack does.
  for (; at + 64 <= last_start + 1; at += 64) {
    std::uint64_t mask = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(h + at), first) &
                         _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(h + at + n - 1), last);
    // Each set bit is a start where the first and last needle bytes match. The lowest is tried
    // first, so the earliest match wins, and mask & (mask - 1) clears it after a failed
    // comparison.
    for (; mask; mask &= mask - 1) {
      const auto bit = static_cast<std::size_t>(std::countr_zero(mask));
      if (std::memcmp(h + at + bit + 1, needle.data() + 1, n - 2) == 0) return at + bit;
    }
  }
  // Hands the position back so that find goes on with the starts no whole block covered.
  pos = at;
  return std::string_view::npos;
}
}  // namespace
#endif

std::size_t find(std::string_view haystack, std::string_view needle, std::size_t from) {
  constexpr std::size_t none = std::string_view::npos;
  const std::size_t n = needle.size();
  // The order matters: once from is known to be within the haystack, the subtraction cannot wrap.
  // An empty needle passes this test even at the very end and is found at `from`.
  if (from > haystack.size() || haystack.size() - from < n) return none;
  if (n == 0) return from;
  const char* h = haystack.data();
  // One-byte needles must leave here, because the n - 2 in the block comparisons would wrap for
  // them.
  if (n == 1) {
    const void* at = std::memchr(h + from, needle[0], haystack.size() - from);
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - h) : none;
  }
  const std::size_t last_start = haystack.size() - n;  // the last position the needle can start at
  std::size_t pos = from;
#ifdef VORNEL_WIDE_VECTORS
  if (last_start - pos >= 256 && has_wide_vectors())
    if (const std::size_t found = find_wide(h, needle, pos, last_start); found != none) return found;
#endif
#if defined(__SSE2__)
  // Thirty-two positions at a time, then sixteen: those where both the first and the last byte of
  // the needle match are compared in full. Most blocks have none, and go with one test.
  const __m128i first = _mm_set1_epi8(needle[0]);
  const __m128i last = _mm_set1_epi8(needle[n - 1]);
  auto hits = [&](std::size_t at) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + at + n - 1));
    return _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last));
  };
  // The bound keeps the last start, pos + 31, within last_start, so the loads shifted by n - 1
  // stay inside the haystack.
  for (; pos + 32 <= last_start + 1; pos += 32) {
    const __m128i lo = hits(pos), hi = hits(pos + 16);
    if (_mm_movemask_epi8(_mm_or_si128(lo, hi)) == 0) continue;
    auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(lo)) | static_cast<std::uint32_t>(_mm_movemask_epi8(hi)) << 16;
    while (mask) {
      unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      // The first and last bytes are known to match, so only the n - 2 between them are compared;
      // for a two-byte needle that is none, and the hit stands.
      if (std::memcmp(h + pos + bit + 1, needle.data() + 1, n - 2) == 0) return pos + bit;
      mask &= mask - 1;
    }
  }
  // Fewer than 32 starts are left here, so this runs at most once and leaves at most 15 for the
  // byte loop.
  for (; pos + 16 <= last_start + 1; pos += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + pos));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + pos + n - 1));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask) {
      unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (std::memcmp(h + pos + bit + 1, needle.data() + 1, n - 2) == 0) return pos + bit;
      mask &= mask - 1;
    }
  }
#endif
  // Finishes the starts the blocks left over, or does the whole search where SSE2 is not
  // available. The last byte has not been tested here, so n - 1 bytes are compared.
  for (; pos <= last_start; ++pos)
    if (h[pos] == needle[0] && std::memcmp(h + pos + 1, needle.data() + 1, n - 1) == 0) return pos;
  return none;
}

std::string_view trim_white_space(std::string_view s) { return trim_end_white_space(trim_start_white_space(s)); }

std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  // A text of blanks alone gives a default view, whose data pointer is null and does not point
  // into s.
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::u32string upper_of(char32_t cp) {
  // The table goes first because utf8proc_toupper can return just one code point. An entry with
  // `to` = {53, 53, 0} gives two, the 0 being padding.
  if (const MultiMapping* m = find_mapping(kFullUpper, cp)) {
    std::u32string out;
    for (char32_t c : m->to)
      if (c != 0) out.push_back(c);
    return out;
  }
  return std::u32string(1, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp))));
}

std::u32string lower_of(char32_t cp) {
  if (const MultiMapping* m = find_mapping(kFullLower, cp)) {
    std::u32string out;
    for (char32_t c : m->to)
      if (c != 0) out.push_back(c);
    return out;
  }
  return std::u32string(1, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
}

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Pure ASCII needs neither decoding nor tables, and adding 32 turns a capital into its small
  // letter.
  bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    for (char c : s) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    return out;
  }
  // The whole text is decoded up front because the sigma rule looks at neighbours on both sides.
  // Malformed bytes come out as U+FFFD, so the result can be longer than the input.
  std::u32string cps = to_code_points(s);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if (cps[i] == 0x3A3 && is_final_sigma(cps, i)) {
      append_utf8(out, 0x3C2);
      continue;
    }
    for (char32_t c : lower_of(cps[i])) append_utf8(out, c);
  }
  return out;
}

std::string to_upper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // No uppercase mapping here depends on its neighbours, so the text is converted as it is read,
  // with ASCII handled byte by byte.
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : static_cast<char>(b));
      ++i;
      continue;
    }
    for (char32_t c : upper_of(next_code_point(s, i))) append_utf8(out, c);
  }
  return out;
}

// Counts insertions, deletions and substitutions in code points, not bytes, and keeps just two
// rows of the table. For "ab" and "b" the rows are [0,1], [1,1] and [2,1], so the distance is 1.
std::size_t levenshtein(std::string_view a, std::string_view b) {
  std::u32string x = to_code_points(a), y = to_code_points(b);
  if (x.empty()) return y.size();
  if (y.empty()) return x.size();
  std::vector<std::size_t> prev(y.size() + 1), cur(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      std::size_t sub = prev[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
    }
    // The finished row becomes prev, which is why the result is read from prev after the loop; the
    // old row is overwritten next.
    std::swap(prev, cur);
  }
  return prev[y.size()];
}

// ---- Encoders ----

std::string base64_encode(std::span<const std::uint8_t> in) {
  std::string out;
  // Rounds up to whole groups of four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
    out.push_back(kBase64[v >> 18]);
    out.push_back(kBase64[(v >> 12) & 63]);
    out.push_back(kBase64[(v >> 6) & 63]);
    out.push_back(kBase64[v & 63]);
  }
  // One or two bytes left over are padded with zero bits and '='. The single byte 4D becomes
  // 4D0000, whose top digits are 19 and 16, giving "TQ==".
  std::size_t rest = in.size() - i;
  if (rest == 1) {
    std::uint32_t v = std::uint32_t(in[i]) << 16;
    out.push_back(kBase64[v >> 18]);
    out.push_back(kBase64[(v >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8);
    out.push_back(kBase64[v >> 18]);
    out.push_back(kBase64[(v >> 12) & 63]);
    out.push_back(kBase64[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Looks up the inverse of kBase64, built on first use. Anything outside the alphabet gives -1, '='
// included, so base64_decode must handle padding before it asks.
int base64_digit(char c) {
  static const std::array<std::int8_t, 256> table = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kBase64[i])] = static_cast<std::int8_t>(i);
    return t;
  }();
  return table[static_cast<unsigned char>(c)];
}

Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("invalid base64: length is not a multiple of 4");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    // Padding is accepted only at the end of the last group. A '=' elsewhere goes to base64_digit
    // and fails as an unexpected character.
    bool last = i + 4 == text.size();
    int pad = 0;
    if (last) {
      if (text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    }
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      if (k >= 4 - pad) {
        v <<= 6;
        continue;
      }
      int d = base64_digit(static_cast<char>(c));
      if (d < 0) return failf("invalid base64: unexpected character at offset {}", i + k);
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    // v holds 24 bits, four digits of six, and padded places were filled with zeros. "TR==" gives
    // 4D1000: its low 16 bits are not zero, so it is refused, while "TQ==" gives 4D0000 and
    // passes.
    out.push_back(static_cast<char>(v >> 16));
    if (pad < 2) out.push_back(static_cast<char>((v >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(v & 0xFF));
    // Bits below the last encoded byte must be zero (canonical form).
    if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0))
      return fail("invalid base64: non-zero padding bits");
  }
  return out;
}

void append_json_escaped(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  // `run` marks the start of the bytes not yet copied, so plain stretches are appended in one
  // piece. Bytes from 80 up pass unchanged, which keeps UTF-8 sequences whole.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case 0x08: out.append("\\b"); break;
      case 0x09: out.append("\\t"); break;
      case 0x0A: out.append("\\n"); break;
      case 0x0C: out.append("\\f"); break;
      case 0x0D: out.append("\\r"); break;
      default:
        out.append("\\u00");
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
  }
  out.append(s.data() + run, s.size() - run);
}

namespace {
template <typename T>
std::string json_array(std::span<const T> items) {
  std::string out;
  out.reserve(128);
  out.push_back('[');
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    append_json_escaped(out, item);
    out.push_back('"');
  }
  out.push_back(']');
  return out;
}
}  // namespace

std::string write_json_string_array(std::span<const std::string> items) { return json_array(items); }
std::string write_json_string_array(std::span<const std::string_view> items) { return json_array(items); }

void append_js_string_literal(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t run = 0;
  // Written as i + 2 < size because size - 2 would wrap for texts shorter than two bytes. JSON
  // allows these two separators raw, but older JavaScript takes them as line ends inside a
  // literal.
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    if (static_cast<unsigned char>(s[i]) == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      append_json_escaped(out, s.substr(run, i - run));
      out.append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      run = i + 3;
      // With the loop's own step this lands on `run`, just past the three-byte separator.
      i += 2;
    }
  }
  append_json_escaped(out, s.substr(run));
  out.push_back('"');
}

std::string js_string_literal(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_js_string_literal(out, s);
  return out;
}

// Returns the body alone, without the quotes around it. Backslash is escaped as well, so one in
// the input cannot join with the character after it.
std::string js_single_quoted_body(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string u128_decimal(unsigned __int128 v) {
  // The largest 128-bit value has 39 digits, so 40 places are enough. Digits are filled in from
  // the end, lowest first, and the do-while gives "0" for zero.
  char digits[40];
  std::size_t n = sizeof digits;
  do {
    digits[--n] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v > 0);
  return std::string(digits + n, sizeof digits - n);
}

std::string html_escape(std::string_view s, HtmlEscape mode) {
  // The modes differ in quotes and braces: Markup escapes quotes and keeps braces, the other keeps
  // quotes and writes braces as character references. '&', '<' and '>' are escaped in both.
  const bool markup = mode == HtmlEscape::Markup;
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += markup ? "&quot;" : "\""; break;
      case '\'': out += markup ? "&#39;" : "'"; break;
      case '{': out += markup ? "{" : "&#123;"; break;
      case '}': out += markup ? "}" : "&#125;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would match at each position without moving on, and the loop would never end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (auto hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, pos)) {
    out.append(text, pos, hit - pos);
    out.append(to);
    // Continues after the match in the source text, so inserted text is not searched again and
    // matches do not overlap: "aaa" with "aa" to "b" gives "ba".
    pos = hit + from.size();
  }
  out.append(text, pos);
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works on bytes, so a non-ASCII character becomes one %XX for each of its UTF-8 bytes. '/' stays,
// which keeps the path's segments, and '%' is escaped, so a path already escaped changes again:
// "%20" becomes "%2520".
std::string url_path_escaped(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0; c < 256; ++c)
      plain[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
                 c == '_' || c == '.' || c == '~' || c == '@';
    return plain;
  }();
  auto plain_up_to = [&](std::size_t from) {
    while (from < path.size() && kPlain[static_cast<unsigned char>(path[from])]) ++from;
    return from;
  };
  std::size_t at = plain_up_to(0);
  if (at == path.size()) return std::string(path);
  std::string out;
  out.reserve(path.size() + 8);
  out.append(path.substr(0, at));
  while (at < path.size()) {
    const auto c = static_cast<unsigned char>(path[at]);
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
    // Searching from at + 1 guarantees progress; if the next byte needs escaping too, the plain
    // stretch is empty.
    const std::size_t next = plain_up_to(at + 1);
    out.append(path.substr(at + 1, next - at - 1));
    at = next;
  }
  return out;
}

std::string join(std::span<const std::string> parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Tests the index, not whether out is empty, so an empty first part is still followed by a
    // separator.
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace vornel::text
