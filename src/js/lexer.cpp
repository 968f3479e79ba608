/*
 * Turns source text into tokens, one per call, for a caller that knows the grammar. next() skips
 * white space and comments, then picks a scanner by the first byte; the scanners share `tok`,
 * which they fill, and `pos_`, which they leave just after the token. Where a character's meaning
 * depends on the grammar (regular expressions, template continuations, `>` operators, JSX), the
 * caller has the current token read again by a rescan method before going on. Comments are
 * collected on the side, and the first error is kept while scanning goes on.
 */
#include "js/lexer.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <string>

#include <utf8proc.h>

#include "platform/text.hpp"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vornel::js {

namespace {

// Character classes of ASCII bytes.
// C_TRIVIA: a byte that may start white space, a line break or a comment.
enum : std::uint8_t { C_ID_START = 1, C_ID_PART = 2, C_DIGIT = 4, C_SPACE = 8, C_HEX = 16, C_TRIVIA = 32, C_PUNCT = 64 };
// Maps each byte to a set of class bits and is filled at compile time. Index it with an unsigned
// char: a plain char may be negative for bytes from 0x80 on. Classes overlap, as '/' is both a
// punctuator and the possible start of a comment.
struct CharTable {
  std::uint8_t t[256] = {};
  constexpr CharTable() {
    for (int c = 'a'; c <= 'z'; ++c) t[c] = C_ID_START | C_ID_PART;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = C_ID_START | C_ID_PART;
    t[int('$')] = t[int('_')] = C_ID_START | C_ID_PART;
    for (int c = '0'; c <= '9'; ++c) t[c] = C_ID_PART | C_DIGIT | C_HEX;
    for (int c = 'a'; c <= 'f'; ++c) t[c] |= C_HEX;
    for (int c = 'A'; c <= 'F'; ++c) t[c] |= C_HEX;
    t[int(' ')] = t[int('\t')] = t[0x0b] = t[0x0c] = C_SPACE;
    for (int c : {' ', '\t', '\x0b', '\x0c', '\n', '\r', '/', '<', '-'}) t[c] |= C_TRIVIA;
    // A byte from 0x80 on may begin a no-break space, U+2028 or other white space outside ASCII,
    // which takes decoding to find out.
    for (int c = 0x80; c < 0x100; ++c) t[c] |= C_TRIVIA;
    // '.' is left out on purpose, as it may begin a number: scan_token() has to look at the byte
    // after it first.
    for (int c : {'{', '}', '(', ')', '[', ']', ';', ',', ':', '~', '@', '<', '>', '=', '!', '+', '-', '*', '/', '%',
                  '&', '|', '^', '?'})
      t[c] |= C_PUNCT;
  }
};
constexpr CharTable kChars;

// The token text from `from` to `to` (at most the end of the source; `from` is within it), as
// src.substr(from, to - from) gives it, without the call.
[[gnu::always_inline]] inline std::string_view text_between(std::string_view src, std::uint32_t from, std::uint32_t to) {
  return std::string_view(src.data() + from, std::min<std::size_t>(to, src.size()) - from);
}

inline bool ascii_id_part(unsigned char c) { return kChars.t[c] & C_ID_PART; }
inline bool ascii_id_start(unsigned char c) { return kChars.t[c] & C_ID_START; }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_hex(unsigned char c) { return kChars.t[c] & C_HEX; }
// The value of a hexadecimal digit, 'B' and 'b' both giving 11. The byte must have passed
// is_hex(); for others the result means nothing.
inline int hex_val(unsigned char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// A reserved word and its token, the input from which the hash slots below are filled.
struct Keyword {
  std::string_view word;
  Tok tok;
};
// Words that are special only in some places, such as `let`, `async`, `yield` or `static`, are not
// listed, so they come out as Identifier and it is up to the caller to recognize them.
constexpr Keyword kKeywords[] = {
    {"break", Tok::KwBreak},       {"case", Tok::KwCase},         {"catch", Tok::KwCatch},
    {"class", Tok::KwClass},       {"const", Tok::KwConst},       {"continue", Tok::KwContinue},
    {"debugger", Tok::KwDebugger}, {"default", Tok::KwDefault},   {"delete", Tok::KwDelete},
    {"do", Tok::KwDo},             {"else", Tok::KwElse},         {"enum", Tok::KwEnum},
    {"export", Tok::KwExport},     {"extends", Tok::KwExtends},   {"false", Tok::KwFalse},
    {"finally", Tok::KwFinally},   {"for", Tok::KwFor},           {"function", Tok::KwFunction},
    {"if", Tok::KwIf},             {"import", Tok::KwImport},     {"in", Tok::KwIn},
    {"instanceof", Tok::KwInstanceof}, {"new", Tok::KwNew},       {"null", Tok::KwNull},
    {"return", Tok::KwReturn},     {"super", Tok::KwSuper},       {"switch", Tok::KwSwitch},
    {"this", Tok::KwThis},         {"throw", Tok::KwThrow},       {"true", Tok::KwTrue},
    {"try", Tok::KwTry},           {"typeof", Tok::KwTypeof},     {"var", Tok::KwVar},
    {"void", Tok::KwVoid},         {"while", Tok::KwWhile},       {"with", Tok::KwWith},
};


// The keywords of two to eight letters by a perfect hash of their bytes taken as one number (the
// first byte lowest): a word is one of them when it is the one in its slot. Only "instanceof" is
// longer.
constexpr std::uint64_t kKeywordHash = 0xc440493a68154d4full;
// 64 slots for the 35 keywords of at most eight letters.
constexpr int kKeywordSlotBits = 6;

// The hash table, built at compile time. An unused slot has the word 0, which no real word equals,
// and the token Identifier. Adding a keyword may make two words meet in one slot, which
// `collision` records for the static_assert below.
struct KeywordSlots {
  struct Slot {
    std::uint64_t word = 0;
    std::uint8_t size = 0;
    Tok tok = Tok::Identifier;
  };
  Slot slot[1 << kKeywordSlotBits] = {};
  bool collision = false;
  constexpr KeywordSlots() {
    for (const Keyword& k : kKeywords) {
      const std::size_t n = k.word.size();
      if (n > 8) continue;
      std::uint64_t v = 0;
      // "do" becomes 0x6F64: 'd' (0x64) in the lowest byte, 'o' (0x6F) in the next. This is the
      // number a little-endian load of the same bytes gives, which keyword_of() relies on.
      for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(k.word[i])) << (8 * i);
      // The top six bits of the product, wrapped to 64 bits, are the slot. Both paths of
      // keyword_of() must compute it in the same way.
      Slot& s = slot[(v * kKeywordHash) >> (64 - kKeywordSlotBits)];
      if (s.size) collision = true;
      s = Slot{v, static_cast<std::uint8_t>(n), k.tok};
    }
  }
};
constexpr KeywordSlots kKeywordSlots;
static_assert(!kKeywordSlots.collision, "two keywords share a slot: pick another kKeywordHash");

// A word's keyword token, or Identifier. `readable`: how many bytes from the word's start may be
// read (at least its size); with eight, the word is loaded in one go.
[[gnu::always_inline]] inline Tok keyword_of(std::string_view w, std::size_t readable) {
  const std::size_t n = w.size();
  // The direct load matches the table's numbers only on a little-endian machine, and must not read
  // past the source, so a word within the last seven bytes goes to the byte loop below.
  if (std::endian::native == std::endian::little && readable >= 8) [[likely]] {
    // Whether a word is a keyword is as likely as not from one word to the next, and so is its
    // length past eight: the look-up is made for every word, and the answer is no branch. A word
    // holds no zero byte, so its first eight bytes (the rest cleared) equal a keyword's slot only
    // when the word is that keyword or begins with it; a word longer than eight is none of them.
    std::uint64_t v;
    // memcpy because the word may start at any address.
    std::memcpy(&v, w.data(), 8);
    const std::size_t kept = n < 8 ? n : 8;  // at least one
    // Clears the bytes that belong to what follows the word. With three letters the shift is 40
    // and the mask 0xFFFFFF. An empty word would shift by 64, which is undefined, so `w` must have
    // at least one byte.
    v &= ~std::uint64_t{0} >> (64 - 8 * kept);
    const KeywordSlots::Slot& k = kKeywordSlots.slot[(v * kKeywordHash) >> (64 - kKeywordSlotBits)];
    // The hash covers eight bytes only, so the one keyword of ten letters is compared in full.
    if (n == 10) [[unlikely]] return w == "instanceof" ? Tok::KwInstanceof : Tok::Identifier;
    // The slot's token where it is the word's, else Identifier's: selected by a mask.
    const auto hit = static_cast<std::uint8_t>(-static_cast<std::uint8_t>((k.word == v) & (n <= 8)));
    const auto other = static_cast<std::uint8_t>(Tok::Identifier);
    // With `hit` at 0xFF the two uses of `other` cancel out and the keyword's token is left; with
    // 0 the result is `other`. Token values have to fit in one byte for this.
    return static_cast<Tok>(other ^ ((static_cast<std::uint8_t>(k.tok) ^ other) & hit));
  }
  if (n < 2 || n > 8) return n == 10 && w == "instanceof" ? Tok::KwInstanceof : Tok::Identifier;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(w[i])) << (8 * i);
  const KeywordSlots::Slot& k = kKeywordSlots.slot[(v * kKeywordHash) >> (64 - kKeywordSlotBits)];
  // The same look-up with a branch. `v` has zeros above the word's last byte, as the slot's number
  // has.
  return k.size == n && k.word == v ? k.tok : Tok::Identifier;
}

// The first position at or after `pos` (and before `n`) whose byte is neither a space nor a tab
// (indentation); `n` when there is none.
std::uint32_t skip_blanks(const char* s, std::uint32_t pos, std::uint32_t n) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
  // Whole blocks of 16 only, so that no byte at or after `n` is read; the plain loop below does
  // the rest.
  for (; pos + 16 <= n; pos += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + pos));
    auto blank = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, space), _mm_cmpeq_epi8(x, tab))));
    // Bit i of `blank` is set when byte i is a space or tab. For two tabs and then a letter the
    // low bits are 011, and the lowest zero bit, number 2, is the offset of the letter.
    if (blank != 0xFFFF) return pos + static_cast<std::uint32_t>(__builtin_ctz(~blank));
  }
#endif
  while (pos < n && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  return pos;
}

// The first position at or after `pos` (and before `n`) whose byte cannot be part of an ASCII
// word (a letter, a digit, '_' or '$'); `n` when there is none.
std::uint32_t skip_ascii_word(const char* s, std::uint32_t pos, std::uint32_t n) {
#if defined(__SSE2__)
  // A range test is one add and one signed compare: the add moves the range's first byte to -128
  // (wrapping), so that the range is what then compares below -128 + its size.
  const __m128i case_bit = _mm_set1_epi8(0x20), to_a = _mm_set1_epi8(static_cast<char>(0x80 - 'a')),
                letters = _mm_set1_epi8(static_cast<char>(-128 + 26)), to_0 = _mm_set1_epi8(static_cast<char>(0x80 - '0')),
                digits = _mm_set1_epi8(static_cast<char>(-128 + 10)), underscore = _mm_set1_epi8('_'),
                dollar = _mm_set1_epi8('$');
  for (; pos + 16 <= n; pos += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + pos));
    // Setting the case bit lets one test cover both cases. 'c' (0x63) plus 0x1F is 0x82, that is
    // -126, which is below -102: a letter. '{' (0x7B) gives exactly -102 and is not. Bytes from
    // 0x80 on pass neither this test nor the one for digits, so they end the word.
    const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(x, case_bit), to_a), letters);
    const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(x, to_0), digits);
    const __m128i part = _mm_or_si128(_mm_or_si128(letter, digit),
                                      _mm_or_si128(_mm_cmpeq_epi8(x, underscore), _mm_cmpeq_epi8(x, dollar)));
    const auto word = static_cast<unsigned>(_mm_movemask_epi8(part));
    if (word != 0xFFFF) return pos + static_cast<std::uint32_t>(__builtin_ctz(~word));
  }
#endif
  while (pos < n && ascii_id_part(static_cast<unsigned char>(s[pos]))) ++pos;
  return pos;
}

// The first position at or after `pos` (and before `n`) whose byte is one of a, b, c, d; `n` when
// there is none.
std::uint32_t find_any_of(const char* s, std::uint32_t pos, std::uint32_t n, char a, char b, char c, char d) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c), vd = _mm_set1_epi8(d);
  for (; pos + 16 <= n; pos += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + pos));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)),
                               _mm_or_si128(_mm_cmpeq_epi8(x, vc), _mm_cmpeq_epi8(x, vd)));
    // The set bits mark the hits here, so the lowest set bit is the answer and no inversion is
    // needed. Callers with fewer than four bytes to look for pass one of them twice.
    if (int mask = _mm_movemask_epi8(hit)) return pos + static_cast<std::uint32_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; pos < n; ++pos)
    if (s[pos] == a || s[pos] == b || s[pos] == c || s[pos] == d) return pos;
  return n;
}


}  // namespace

// The code point at byte `i` and its length in `len`. Bytes that are not valid UTF-8 give U+FFFD
// and a length of 1, so that a caller which advances by `len` keeps moving.
std::uint32_t decode_utf8(std::string_view s, std::uint32_t i, std::uint32_t& len) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()) + i,
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (n <= 0) {
    len = 1;
    return 0xFFFD;
  }
  len = static_cast<std::uint32_t>(n);
  return static_cast<std::uint32_t>(cp);
}

// Appends one to four bytes by the size of `cp`: U+00E9 gives 0xC3 0xA9. The range is not checked;
// scan_escape_in_word() refuses values above 0x10FFFF before they get here.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Whether a code point may begin an identifier. ASCII is answered by the table, the rest by
// Unicode category (letters and letter numbers), apart from a few code points accepted whatever
// their category.
bool is_id_start(std::uint32_t cp) {
  if (cp < 128) return ascii_id_start(static_cast<unsigned char>(cp));
  switch (cp) {
    case 0x1885: case 0x1886: case 0x2118: case 0x212E: case 0x309B: case 0x309C: return true;
    default: break;
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_NL:
      return true;
    default:
      return false;
  }
}

// Accepts all that is_id_start() accepts, and also marks, decimal digits and connector
// punctuation. The code points and the range listed first are accepted without asking for their
// category.
bool is_id_continue(std::uint32_t cp) {
  if (cp < 128) return ascii_id_part(static_cast<unsigned char>(cp));
  if (cp == 0x200C || cp == 0x200D || cp == 0x00B7 || cp == 0x0387 || cp == 0x19DA ||
      (cp >= 0x1369 && cp <= 0x1371))
    return true;
  if (is_id_start(cp)) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_PC:
      return true;
    default:
      return false;
  }
}

// Token values mostly point into `src`, so its bytes must stay in place as long as tokens are
// used. `module` turns off the HTML-like comments, which exist in scripts only.
Lexer::Lexer(Arena& arena, std::string_view src, std::vector<Comment>& comments, bool module)
    : arena_(arena), src_(src), comments_(comments), module_(module) {
  // A hashbang line is a comment.
  if (src_.size() >= 2 && src_[0] == '#' && src_[1] == '!') {
    std::uint32_t e = 2;
    while (e < src_.size() && src_[e] != '\n' && src_[e] != '\r') ++e;
    add_comment(0, e, false, false);
    // Stops before the line break, so that the first next() still sees it and sets nl_before.
    pos_ = e;
  }
}

// Keeps the first error and ignores later ones, which are often a consequence of it. An empty
// message means no error, which is why several rescan methods clear `error_` first: the earlier
// reading of the same text may have left one.
void Lexer::set_error(std::string_view msg, std::uint32_t s, std::uint32_t e) {
  if (error_.empty()) {
    error_ = msg;
    error_span_ = {s, e};
  }
}

bool has_pure_annotation(std::string_view comment) {
  // "@__PURE__" or "#__PURE__". Documentation comments are full of '@', so the search is for the
  // rarer tail and looks back one byte.
  for (std::size_t at = text::find(comment, "__PURE__", 1); at != std::string_view::npos;
       at = text::find(comment, "__PURE__", at + 1))
    if (comment[at - 1] == '@' || comment[at - 1] == '#') return true;
  return false;
}

// Records a comment whose text has not been searched yet. The pure mark is given to block comments
// only; line comments pass `block` as false.
void Lexer::add_comment(std::uint32_t s, std::uint32_t e, bool block, bool nl) {
  std::string_view text = src_.substr(s, e - s);
  // Looked for once, here: the printer asks each comment it meets again.
  push_comment(s, e, block, nl, block && has_pure_annotation(text));
}

// Records a comment whose pure mark is already known. `pure_pending_` carries the mark to next(),
// which sets T_PURE on the token after the comment.
void Lexer::push_comment(std::uint32_t s, std::uint32_t e, bool block, bool nl, bool pure) {
  if (pure) pure_pending_ = true;
  comments_.push_back(Comment{s, e, block, nl, pure, src_.substr(s, e - s)});
}

// Moves `pos_` over white space, line breaks and comments to the first byte of a token or the end.
// It sets tok.nl_before but does not clear it, so the caller has to do that first. `line_start`
// says that only trivia has been seen since the line began, which `-->` needs to know.
[[gnu::noinline]] void Lexer::skip_trivia(bool line_start) {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* s = src_.data();
  while (pos_ < n) {
    unsigned char c = static_cast<unsigned char>(s[pos_]);
    if (!(kChars.t[c] & C_TRIVIA)) return;
    if (c == ' ' || c == '\t' || c == 0x0b || c == 0x0c) {
      ++pos_;
      // A single space is done at this point; only a longer run is worth the call.
      if (pos_ < n && (s[pos_] == ' ' || s[pos_] == '\t')) pos_ = skip_blanks(s, pos_ + 1, n);
    } else if (c == '\n' || c == '\r') {
      tok.nl_before = true;
      line_start = true;
      ++pos_;
      // The next line's indentation.
      if (pos_ < n && (s[pos_] == ' ' || s[pos_] == '\t')) pos_ = skip_blanks(s, pos_ + 1, n);
    } else if (c == '/') {
      if (pos_ + 1 < n && s[pos_ + 1] == '/') {
        std::uint32_t st = pos_;
        pos_ += 2;
        // A line comment ends before its line break, which the next round of the loop then
        // records. The search also stops at 0xE2, the first byte of U+2028 and U+2029 (E2 80 A8
        // and E2 80 A9). Other characters that begin with it, such as a long dash (E2 80 94), are
        // stepped over. The second '\n' just fills the fourth place.
        while ((pos_ = find_any_of(s, pos_, n, '\n', '\r', '\xE2', '\n')) < n && s[pos_] != '\n' && s[pos_] != '\r') {
          if (pos_ + 2 < n && static_cast<unsigned char>(s[pos_ + 1]) == 0x80 &&
              (static_cast<unsigned char>(s[pos_ + 2]) == 0xA8 || static_cast<unsigned char>(s[pos_ + 2]) == 0xA9))
            break;
          ++pos_;
        }
        add_comment(st, pos_, false, tok.nl_before);
      } else if (pos_ + 1 < n && s[pos_ + 1] == '*') {
        std::uint32_t st = pos_;
        // The end is the first '/' after a '*' of the body; documentation comments have a '*' on
        // every line and few slashes, so the search is for the slash.
        // The same search stops at each '_', for an "@__PURE__" or "#__PURE__" in it: the text is
        // read once. (One right after the "/*" has a '*' before it, and counts for nothing.)
        std::uint32_t close = st + 3;
        bool pure = false;
        while ((close = find_any_of(s, close, n, '/', '_', '/', '/')) < n) {
          if (s[close] == '/') {
            // A slash without a '*' before it, as in a path, is part of the text.
            if (s[close - 1] == '*') break;
          } else if (!pure && n - close >= 8 && std::memcmp(s + close, "__PURE__", 8) == 0 &&
                     (s[close - 1] == '@' || s[close - 1] == '#')) {
            pure = true;
          }
          ++close;
        }
        const bool closed = close < n;
        // For a closed comment this is the position of its last '*', so the search for line breaks
        // stays within the body.
        const std::uint32_t body_end = closed ? close - 1 : n;
        // A line break anywhere in it counts as one before the next token.
        if (!tok.nl_before) {
          for (std::uint32_t p = st + 2; (p = find_any_of(s, p, body_end, '\n', '\r', '\xE2', '\n')) < body_end; ++p) {
            if (s[p] == '\n' || s[p] == '\r' ||
                (p + 2 < n && static_cast<unsigned char>(s[p + 1]) == 0x80 &&
                 (static_cast<unsigned char>(s[p + 2]) == 0xA8 || static_cast<unsigned char>(s[p + 2]) == 0xA9))) {
              // The break also makes `-->` after this comment count as being at the start of a
              // line.
              tok.nl_before = true, line_start = true;
              break;
            }
          }
        }
        pos_ = closed ? close + 1 : n;
        if (!closed) {
          // With `pos_` at the end of the source, the token scanned next is Eof. The unfinished
          // comment is not recorded.
          set_error("Unterminated multi-line comment", st, pos_);
          return;
        }
        push_comment(st, pos_, true, tok.nl_before, pure);
      } else {
        // Division, `/=` or a regular expression: a token, so `pos_` stays on the slash.
        return;
      }
    } else if (c == '<' && !module_ && pos_ + 3 < n && s[pos_ + 1] == '!' && s[pos_ + 2] == '-' &&
               s[pos_ + 3] == '-') {
      // HTML-like comment (scripts only).
      std::uint32_t st = pos_;
      while (pos_ < n && s[pos_] != '\n' && s[pos_] != '\r') ++pos_;
      add_comment(st, pos_, false, tok.nl_before);
    } else if (c == '-' && !module_ && line_start && pos_ + 2 < n && s[pos_ + 1] == '-' && s[pos_ + 2] == '>') {
      // Taken as a comment only at the start of a line. In `while (n --> 0)` the same characters
      // are `--` and `>`.
      std::uint32_t st = pos_;
      while (pos_ < n && s[pos_] != '\n' && s[pos_] != '\r') ++pos_;
      add_comment(st, pos_, false, tok.nl_before);
    } else if (c >= 0x80) {
      std::uint32_t len;
      std::uint32_t cp = decode_utf8(src_, pos_, len);
      // These two code points are line breaks in the language, so they count for nl_before like
      // '\n'.
      if (cp == 0x2028 || cp == 0x2029) {
        tok.nl_before = true;
        line_start = true;
        pos_ += len;
      } else if (cp == 0xA0 || cp == 0xFEFF ||
                 utf8proc_category(static_cast<utf8proc_int32_t>(cp)) == UTF8PROC_CATEGORY_ZS) {
        pos_ += len;
      } else {
        // Some other character, such as a letter: scan_token() decodes it again and decides.
        return;
      }
    } else {
      return;
    }
  }
}

// Reads the next token into `tok`. If peek() already scanned from this very position, its result
// is taken over; otherwise the per-token state is cleared, trivia skipped and the token scanned.
void Lexer::next() {
  // The token a peek from here found: a scan depends on the position only.
  if (pos_ == peeked_.from) {
    // Used once: the stored token is dropped as soon as it has been taken.
    peeked_.from = kNoPeek;
    tok = peeked_.tok;
    pos_ = peeked_.to;
    pure_pending_ = false;
    return;
  }
  // Has to come before the trivia is skipped, as skip_trivia() sets nl_before for the token about
  // to be read.
  tok.nl_before = false;
  tok.flags = 0;
  pure_pending_ = false;
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  {
    // Most tokens follow the last one directly or after one space: no call for those.
    const bool line_start = pos_ == 0;
    if (pos_ < n && src_[pos_] == ' ') ++pos_;
    if (pos_ < n && (kChars.t[static_cast<unsigned char>(src_[pos_])] & C_TRIVIA)) {
      skip_trivia(line_start);
      if (pure_pending_) tok.flags |= T_PURE;
    }
  }
  scan_token();
}

// The token at `pos_`, trivia skipped. A call of its own that calls nothing but in its tail, so that
// it needs no registers saved.
[[gnu::noinline]] void Lexer::scan_token() {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  tok.start = pos_;
  // The end can be read again and again: `pos_` does not move, so each further call gives Eof.
  if (pos_ >= n) {
    tok.kind = Tok::Eof;
    tok.end = pos_;
    tok.value = {};
    return;
  }
  unsigned char c = static_cast<unsigned char>(src_[pos_]);
  // A punctuator (but '.') is told by one look-up; the other starts in turn.
  if (!(kChars.t[c] & C_PUNCT)) {
    // A backslash may begin an escaped identifier. scan_word() judges it, and any byte from 0x80
    // on, and reports those that cannot begin a name.
    if (ascii_id_start(c) || c == '\\' || c >= 0x80) {
      scan_word(false);
      return;
    }
    // `.5` is a number, while a '.' before anything but a digit goes on to scan_punct().
    if (is_digit(c) || (c == '.' && pos_ + 1 < n && is_digit(static_cast<unsigned char>(src_[pos_ + 1])))) {
      scan_number();
      return;
    }
    if (c == '"' || c == '\'') {
      scan_string(static_cast<char>(c));
      return;
    }
    if (c == '`') {
      ++pos_;
      scan_template_chunk(true);
      return;
    }
    if (c == '#') {
      if (pos_ + 1 < n) {
        unsigned char d = static_cast<unsigned char>(src_[pos_ + 1]);
        if (ascii_id_start(d) || d == '\\' || d >= 0x80) {
          // tok.start stays on the '#', but scan_word() takes its text from `pos_`. For `#x` the
          // token spans two bytes and its value is `x`.
          ++pos_;
          scan_word(true);
          return;
        }
      }
      ++pos_;
      tok.kind = Tok::Hash;
      tok.end = pos_;
      tok.value = std::string_view(src_.data() + tok.start, 1);
      return;
    }
  }
  // Punctuators, '.' and bytes that begin no token end up here; scan_punct() reports the last
  // kind.
  scan_punct();
}

bool Lexer::scan_escape_in_word(std::uint32_t& cp) {
  // at '\'
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  std::uint32_t st = pos_;
  if (pos_ + 1 >= n || src_[pos_ + 1] != 'u') {
    set_error("Invalid escape in identifier", st, pos_ + 1);
    return false;
  }
  pos_ += 2;
  cp = 0;
  if (pos_ < n && src_[pos_] == '{') {
    ++pos_;
    int digits = 0;
    while (pos_ < n && is_hex(static_cast<unsigned char>(src_[pos_]))) {
      cp = cp * 16 + hex_val(static_cast<unsigned char>(src_[pos_]));
      // Stopping at the first value over the limit keeps `cp` from overflowing, while any number
      // of leading zeros is still accepted.
      if (cp > 0x10FFFF) break;
      ++pos_, ++digits;
    }
    // Refuses empty braces, a missing '}', a character that is no hexadecimal digit and a value
    // above 0x10FFFF.
    if (digits == 0 || pos_ >= n || src_[pos_] != '}' || cp > 0x10FFFF) {
      set_error("Invalid Unicode escape sequence", st, pos_);
      return false;
    }
    ++pos_;
  } else {
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= n || !is_hex(static_cast<unsigned char>(src_[pos_]))) {
        set_error("Invalid Unicode escape sequence", st, pos_);
        return false;
      }
      cp = cp * 16 + hex_val(static_cast<unsigned char>(src_[pos_]));
      ++pos_;
    }
  }
  return true;
}

// Reads a name or keyword from `pos_`, which for a private name is already past the '#'. A word
// wholly in ASCII and without escapes is finished here, as a view of the source; others go on in
// scan_word_on().
void Lexer::scan_word(bool private_name) {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* s = src_.data();
  std::uint32_t st = pos_;
  // Fast path: ASCII only.
  pos_ = skip_ascii_word(s, pos_, n);
  // The word is over at the end of the source or at an ASCII byte that is no backslash. A
  // backslash or a byte from 0x80 on may still belong to it.
  if (pos_ >= n || (static_cast<unsigned char>(s[pos_]) < 0x80 && s[pos_] != '\\')) {
    tok.end = pos_;
    tok.value = std::string_view(s + st, pos_ - st);
    if (private_name) {
      tok.kind = Tok::PrivateName;
    } else {
      // Everything from the word to the end of the source may be read, which lets keyword_of()
      // load eight bytes at once for most words.
      tok.kind = keyword_of(tok.value, n - st);
      note_create_class(tok.value);
    }
    return;
  }
  scan_word_on(private_name, st);
}

// The rest of a word from `st` that goes on past its ASCII start (escapes or other characters): a
// call of its own, so that the common words need none of its room.
[[gnu::noinline]] void Lexer::scan_word_on(bool private_name, std::uint32_t st) {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* s = src_.data();
  bool first = pos_ == st;
  std::string name(src_.substr(st, pos_ - st));
  bool escaped = false;
  while (pos_ < n) {
    unsigned char c = static_cast<unsigned char>(s[pos_]);
    std::uint32_t cp;
    if (c == '\\') {
      std::uint32_t es = pos_;
      if (!scan_escape_in_word(cp)) {
        // Errors within a word give an Eof token, so the caller finds no further input at this
        // point.
        tok.kind = Tok::Eof;
        tok.end = pos_;
        return;
      }
      if (first ? !is_id_start(cp) : !is_id_continue(cp)) {
        set_error("Invalid identifier escape", es, pos_);
        tok.kind = Tok::Eof;
        tok.end = pos_;
        return;
      }
      escaped = true;
      append_utf8(name, cp);
    } else if (c >= 0x80) {
      std::uint32_t len;
      cp = decode_utf8(src_, pos_, len);
      if (first ? !is_id_start(cp) : !is_id_continue(cp)) {
        if (first) {
          set_error("Invalid character", pos_, pos_ + len);
          tok.kind = Tok::Eof;
          tok.end = pos_ + len;
          return;
        }
        // A character that cannot go on the name, such as a no-break space, simply ends it; it is
        // an error only in first place.
        break;
      }
      name.append(s + pos_, len);
      pos_ += len;
    } else if (ascii_id_part(c)) {
      name += static_cast<char>(c);
      ++pos_;
    } else {
      break;
    }
    first = false;
  }
  tok.end = pos_;
  if (!escaped && name.size() == pos_ - st) {
    tok.value = text_between(src_, st, pos_);
  } else {
    // The decoded name stands nowhere in the source and `name` ends with this call, so the text is
    // copied to the arena.
    tok.value = arena_.copy(name);
  }
  if (private_name) {
    tok.kind = Tok::PrivateName;
  } else {
    tok.kind = escaped ? Tok::Identifier : keyword_of(tok.value, tok.value.size());
    if (escaped) tok.flags |= T_ESCAPED;
    else note_create_class(tok.value);
  }
  if (escaped) escaped_word_ = true;
}

// Reads a numeric literal and checks its form without computing its value. The labels follow the
// grammar: prefixed and octal integers jump to `suffix`, the other forms go through `fraction` or
// `exponent`, and all end at `done`, where the character after the literal is checked.
[[gnu::noinline]] void Lexer::scan_number() {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* s = src_.data();
  std::uint32_t st = pos_;
  tok.kind = Tok::Number;
  // Reads digits of the given base and returns how many there were. A '_' must have a digit on
  // both sides: one that comes first or follows another stops the reading with an error, and one
  // at the end is reported after the loop.
  auto digits = [&](int base) {
    // digits with separators; returns count of digits
    int count = 0;
    bool last_sep = false;
    while (pos_ < n) {
      unsigned char c = static_cast<unsigned char>(s[pos_]);
      if (c == '_') {
        if (count == 0 || last_sep) {
          set_error("Invalid numeric separator", pos_, pos_ + 1);
          return count;
        }
        last_sep = true;
        ++pos_;
        continue;
      }
      // Hexadecimal letters have values from 10 up, so in base 10 the 'e' of an exponent (14) ends
      // the digits.
      int v = is_hex(c) ? hex_val(c) : 99;
      if (v >= base) break;
      last_sep = false;
      ++count;
      ++pos_;
    }
    if (last_sep) set_error("Numeric separators are not allowed at the end of numeric literals", pos_ - 1, pos_);
    return count;
  };
  bool integer_only = false;
  if (s[pos_] == '0' && pos_ + 1 < n && (s[pos_ + 1] | 0x20) != '.' ) {
    char p = static_cast<char>(s[pos_ + 1] | 0x20);
    // Setting bit 0x20 makes `0X`, `0O` and `0B` the same as the small letters.
    if (p == 'x' || p == 'o' || p == 'b') {
      pos_ += 2;
      int base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      if (digits(base) == 0) set_error("Invalid number", st, pos_);
      integer_only = true;
      goto suffix;
    }
    if (is_digit(static_cast<unsigned char>(s[pos_ + 1])) || s[pos_ + 1] == '_') {
      if (s[pos_ + 1] == '_') {
        set_error("Numeric separator can not be used after leading 0", pos_ + 1, pos_ + 2);
      }
      // legacy octal (0777) or non-octal decimal (089)
      std::uint32_t p2 = pos_ + 1;
      // A leading zero makes the literal octal only if no digit is 8 or 9: 0777 is octal, 089 is
      // decimal. The decimal form may go on with a fraction or exponent, the octal one may not.
      bool octal = true;
      while (p2 < n && is_digit(static_cast<unsigned char>(s[p2]))) {
        if (s[p2] >= '8') octal = false;
        ++p2;
      }
      if (octal) {
        pos_ = p2;
        tok.flags |= T_OCTAL;
        integer_only = true;
        goto suffix;
      }
      tok.flags |= T_NON_OCTAL_DECIMAL;
      pos_ = p2;
      if (pos_ < n && s[pos_] == '_') set_error("Invalid numeric separator", pos_, pos_ + 1);
      goto fraction;
    }
  }
  // A literal such as `.5` has no integer part and starts at the fraction.
  if (s[pos_] != '.') digits(10);
fraction:
  if (pos_ < n && s[pos_] == '.') {
    ++pos_;
    if (pos_ < n && s[pos_] == '_') set_error("Invalid numeric separator", pos_, pos_ + 1);
    // The count is not looked at, because `1.` without digits after the point is a valid number.
    digits(10);
    integer_only = false;
    if (pos_ < n && (s[pos_] | 0x20) == 'e') goto exponent;
    // Goes past the 'n' suffix: in `1.5n` the 'n' is then reported as a letter directly after a
    // number.
    goto done;
  }
  if (pos_ < n && (s[pos_] | 0x20) == 'e') {
  exponent:
    ++pos_;
    if (pos_ < n && (s[pos_] == '+' || s[pos_] == '-')) ++pos_;
    if (pos_ < n && s[pos_] == '_') set_error("Invalid numeric separator", pos_, pos_ + 1);
    // Unlike a fraction, an exponent needs at least one digit, so `1e` and `1e+` are errors.
    if (digits(10) == 0) set_error("Invalid number", st, pos_);
    goto done;
  }
  // Only a plain decimal integer comes this way; one like 089 is barred from taking the 'n' of a
  // BigInt.
  integer_only = !(tok.flags & T_NON_OCTAL_DECIMAL);
suffix:
  if (pos_ < n && s[pos_] == 'n') {
    if (!integer_only || (tok.flags & T_OCTAL)) set_error("Invalid BigInt literal", st, pos_ + 1);
    ++pos_;
    tok.kind = Tok::BigInt;
  }
done:
  if (pos_ < n) {
    unsigned char c = static_cast<unsigned char>(s[pos_]);
    // Catches `3in`, and also digits the base does not have: `0b12` stops after the 1 and the 2 is
    // found here.
    bool bad = ascii_id_start(c) || is_digit(c) || c == '\\';
    if (c >= 0x80) {
      std::uint32_t len;
      bad = is_id_start(decode_utf8(src_, pos_, len));
    }
    if (bad) set_error("An identifier or keyword cannot immediately follow a numeric literal", pos_, pos_ + 1);
  }
  tok.end = pos_;
  // The literal as written, with prefix, separators and the 'n' of a BigInt.
  tok.value = text_between(src_, st, pos_);
}

// Reads a string from its opening quote. Escapes are checked but not decoded, and the value is the
// source text with both quotes. After an error the token is still a String, which ends where the
// reading stopped.
[[gnu::noinline]] void Lexer::scan_string(char quote) {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* s = src_.data();
  std::uint32_t st = pos_;
  ++pos_;
  tok.kind = Tok::String;
  while (true) {
    if (pos_ >= n) {
      set_error("Unterminated string", st, pos_);
      break;
    }
    char c = s[pos_];
    if (c == quote) {
      ++pos_;
      break;
    }
    // Only these two end a string early; U+2028 and U+2029 are not tested for and may stand in it.
    if (c == '\n' || c == '\r') {
      set_error("Unterminated string", st, pos_);
      break;
    }
    if (c == '\\') {
      ++pos_;
      // A backslash as the last byte: the top of the loop reports the string as unterminated.
      if (pos_ >= n) continue;
      char e = s[pos_];
      if (e == '\r') {
        // A backslash before a line break continues the string on the next line, and "\r\n" is one
        // break. A lone '\n' needs no more than the step in the last branch.
        ++pos_;
        if (pos_ < n && s[pos_] == '\n') ++pos_;
      } else if (e == 'x') {
        if (pos_ + 2 >= n + 0 || !is_hex(static_cast<unsigned char>(s[pos_ + 1])) ||
            !is_hex(static_cast<unsigned char>(s[pos_ + 2])))
          set_error("Invalid hexadecimal escape sequence", pos_ - 1, pos_ + 1);
        // Steps over the 'x' only; the two digits are then read as ordinary characters. If a quote
        // stands in their place, it still closes the string.
        pos_ += 1;
      } else if (e == 'u') {
        std::uint32_t save = pos_;
        // scan_escape_in_word() expects to be on the backslash.
        pos_ -= 1;
        std::uint32_t cp;
        if (!scan_escape_in_word(cp)) break;
        (void)save;
        continue;
      } else if (e >= '0' && e <= '9') {
        // `\0` is a plain escape unless a digit follows. The others, such as `\1`, `\8` or `\01`,
        // are just flagged here, since whether they are allowed depends on strict mode.
        if (e == '0' && !(pos_ + 1 < n && is_digit(static_cast<unsigned char>(s[pos_ + 1])))) {
          ++pos_;
        } else {
          tok.flags |= T_OCTAL;
          ++pos_;
        }
      } else {
        pos_ += 1;
      }
      continue;
    }
    ++pos_;
  }
  tok.end = pos_;
  tok.value = text_between(src_, st, pos_);
}

// Scans a template chunk after ` or }. Sets kind to NoSubstTemplate / TemplateHead (head=true) or
// TemplateMiddle / TemplateTail.
[[gnu::noinline]] void Lexer::scan_template_chunk(bool head) {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* s = src_.data();
  std::uint32_t st = tok.start;
  while (true) {
    // The error spans from the start of this chunk, and the token becomes Eof.
    if (pos_ >= n) {
      set_error("Unterminated template", st, pos_);
      tok.kind = Tok::Eof;
      tok.end = pos_;
      return;
    }
    char c = s[pos_];
    if (c == '`') {
      ++pos_;
      tok.kind = head ? Tok::NoSubstTemplate : Tok::TemplateTail;
      break;
    }
    // A '$' without a '{' after it is ordinary text.
    if (c == '$' && pos_ + 1 < n && s[pos_ + 1] == '{') {
      pos_ += 2;
      tok.kind = head ? Tok::TemplateHead : Tok::TemplateMiddle;
      break;
    }
    if (c == '\\') {
      ++pos_;
      if (pos_ >= n) continue;
      char e = s[pos_];
      if (e == 'x') {
        if (!(pos_ + 2 < n && is_hex(static_cast<unsigned char>(s[pos_ + 1])) &&
              is_hex(static_cast<unsigned char>(s[pos_ + 2]))))
          tok.flags |= T_BAD_ESCAPE;
        ++pos_;
      } else if (e == 'u') {
        --pos_;
        std::uint32_t cp;
        // scan_escape_in_word() reports failure through set_error(), so the error state is saved
        // and put back when the escape turns out bad.
        auto saved = error_;
        auto saved_span = error_span_;
        std::uint32_t at = pos_;
        if (!scan_escape_in_word(cp)) {
          error_ = saved;
          error_span_ = saved_span;
          tok.flags |= T_BAD_ESCAPE;
          pos_ = at + 2;
        }
      } else if (e >= '1' && e <= '9') {
        tok.flags |= T_BAD_ESCAPE;
        ++pos_;
      } else if (e == '0') {
        // `\0` is good by itself, but not with another digit after it.
        if (pos_ + 1 < n && is_digit(static_cast<unsigned char>(s[pos_ + 1]))) tok.flags |= T_BAD_ESCAPE;
        ++pos_;
      } else {
        ++pos_;
      }
      continue;
    }
    ++pos_;
  }
  tok.end = pos_;
  // Includes the delimiters: the first chunk of a template reads like `a${ with its backtick in
  // front, a middle one starts at the '}'.
  tok.value = text_between(src_, tok.start, pos_);
}

// Reports a character that begins no token, with a span over all its bytes, and makes the token
// Eof. `pos_` still moves past it.
[[gnu::noinline]] void Lexer::bad_character(std::uint32_t p) {
  std::uint32_t l;
  std::uint32_t cp = decode_utf8(src_, p, l);
  (void)cp;
  set_error("Invalid character", p, p + l);
  tok.kind = Tok::Eof;
  tok.end = p + l;
  tok.value = src_.substr(p, l);
  pos_ = p + l;
}

// Takes the longest operator that fits, by looking at up to two more bytes. Comments are gone by
// now, so a '/' here is division, `/=` or the start of a regular expression that rescan_regex()
// reads.
[[gnu::always_inline]] inline void Lexer::scan_punct() {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* s = src_.data();
  std::uint32_t p = pos_;
  // Past the end it gives a zero byte, which equals no operator character, so the cases need no
  // bounds checks.
  auto at = [&](std::uint32_t i) -> char { return p + i < n ? s[p + i] : '\0'; };
  Tok k;
  std::uint32_t len = 1;
  switch (s[p]) {
    case '{': k = Tok::LBrace; break;
    case '}': k = Tok::RBrace; break;
    case '(': k = Tok::LParen; break;
    case ')': k = Tok::RParen; break;
    case '[': k = Tok::LBracket; break;
    case ']': k = Tok::RBracket; break;
    case ';': k = Tok::Semi; break;
    case ',': k = Tok::Comma; break;
    case ':': k = Tok::Colon; break;
    case '~': k = Tok::Tilde; break;
    case '@': k = Tok::At; break;
    case '.':
      if (at(1) == '.' && at(2) == '.') k = Tok::Ellipsis, len = 3;
      else k = Tok::Dot;
      break;
    case '<':
      if (at(1) == '<') {
        if (at(2) == '=') k = Tok::ShlEq, len = 3;
        else k = Tok::Shl, len = 2;
      } else if (at(1) == '=') k = Tok::LtEq, len = 2;
      else k = Tok::Lt;
      break;
    // A '>' is given alone so that the two in `A<B<C>>` can close one list each.
    case '>': k = Tok::Gt; break;  // longer forms by rescan_gt
    case '=':
      if (at(1) == '=') {
        if (at(2) == '=') k = Tok::EqEqEq, len = 3;
        else k = Tok::EqEq, len = 2;
      } else if (at(1) == '>') k = Tok::Arrow, len = 2;
      else k = Tok::Eq;
      break;
    case '!':
      if (at(1) == '=') {
        if (at(2) == '=') k = Tok::NotEqEq, len = 3;
        else k = Tok::NotEq, len = 2;
      } else k = Tok::Bang;
      break;
    case '+':
      if (at(1) == '+') k = Tok::PlusPlus, len = 2;
      else if (at(1) == '=') k = Tok::PlusEq, len = 2;
      else k = Tok::Plus;
      break;
    case '-':
      if (at(1) == '-') k = Tok::MinusMinus, len = 2;
      else if (at(1) == '=') k = Tok::MinusEq, len = 2;
      else k = Tok::Minus;
      break;
    case '*':
      if (at(1) == '*') {
        if (at(2) == '=') k = Tok::StarStarEq, len = 3;
        else k = Tok::StarStar, len = 2;
      } else if (at(1) == '=') k = Tok::StarEq, len = 2;
      else k = Tok::Star;
      break;
    case '/':
      if (at(1) == '=') k = Tok::SlashEq, len = 2;
      else k = Tok::Slash;
      break;
    case '%':
      if (at(1) == '=') k = Tok::PercentEq, len = 2;
      else k = Tok::Percent;
      break;
    case '&':
      if (at(1) == '&') {
        if (at(2) == '=') k = Tok::AmpAmpEq, len = 3;
        else k = Tok::AmpAmp, len = 2;
      } else if (at(1) == '=') k = Tok::AmpEq, len = 2;
      else k = Tok::Amp;
      break;
    case '|':
      if (at(1) == '|') {
        if (at(2) == '=') k = Tok::PipePipeEq, len = 3;
        else k = Tok::PipePipe, len = 2;
      } else if (at(1) == '=') k = Tok::PipeEq, len = 2;
      else k = Tok::Pipe;
      break;
    case '^':
      if (at(1) == '=') k = Tok::CaretEq, len = 2;
      else k = Tok::Caret;
      break;
    // `?.` directly before a digit is not optional chaining: `a?.5:b` is a conditional with the
    // number .5.
    case '?':
      if (at(1) == '?') {
        if (at(2) == '=') k = Tok::QuestionQuestionEq, len = 3;
        else k = Tok::QuestionQuestion, len = 2;
      } else if (at(1) == '.' && !is_digit(static_cast<unsigned char>(at(2)))) k = Tok::QuestionDot, len = 2;
      else k = Tok::Question;
      break;
    default:
      bad_character(p);
      return;
  }
  pos_ = p + len;
  tok.kind = k;
  tok.end = pos_;
  tok.value = std::string_view(s + p, len);
}

// A cheap test to save a peek(). False is certain, while true may be wrong, as any byte that could
// start trivia counts as a yes; that includes '/', '<' and '-'. With `b` as 0 only the first
// character is compared.
bool Lexer::next_may_start_with(char a, char b) const {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* s = src_.data();
  std::uint32_t p = pos_;
  while (p < n && (s[p] == ' ' || s[p] == '\t')) ++p;
  if (p >= n) return false;
  // A line break, a comment or other white space: the scan decides.
  if (kChars.t[static_cast<unsigned char>(s[p])] & C_TRIVIA) return true;
  return s[p] == a && (b == 0 || (p + 1 < n && s[p + 1] == b));
}

// Returns the next token and leaves the lexer where it was. An error met on the way is undone too;
// it shows up again when next() really gets there.
Token Lexer::peek() {
  State s = save();
  auto err = error_;
  auto err_span = error_span_;
  next();
  Token t = tok;
  // Kept for the next() from the same place when the scan went over no comment and met no error,
  // the two things it leaves behind besides the token.
  if (err.empty() && error_.empty() && comments_.size() == s.comments) peeked_ = {s.pos, pos_, t};
  restore(s);
  // The scan ahead must not leave an error behind for text that may yet be read in another way.
  error_ = err;
  error_span_ = err_span;
  return t;
}

// Reads a regular expression when the caller finds the current `/` or `/=` where a value is
// expected. It starts one byte after the slash, so the '=' of `/=` becomes part of the pattern.
void Lexer::rescan_regex() {
  error_ = {};
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* s = src_.data();
  pos_ = tok.start + 1;
  // Inside [...] a '/' does not end the pattern: `/[/]/` is one literal.
  bool in_class = false;
  while (true) {
    if (pos_ >= n) {
      set_error("Unterminated regular expression", tok.start, pos_);
      tok.kind = Tok::Eof;
      return;
    }
    unsigned char c = static_cast<unsigned char>(s[pos_]);
    if (c == '\n' || c == '\r') {
      set_error("Unterminated regular expression", tok.start, pos_);
      tok.kind = Tok::Eof;
      return;
    }
    if (c == 0xE2 && pos_ + 2 < n && static_cast<unsigned char>(s[pos_ + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[pos_ + 2]) == 0xA8 || static_cast<unsigned char>(s[pos_ + 2]) == 0xA9)) {
      set_error("Unterminated regular expression", tok.start, pos_);
      tok.kind = Tok::Eof;
      return;
    }
    if (c == '\\') {
      // Skips the escaped character as well. This may go one past the end when the backslash is
      // the last byte, hence the test against `n` before looking back; the top of the loop then
      // reports the missing end.
      pos_ += 2;
      if (pos_ <= n && (s[pos_ - 1] == '\n' || s[pos_ - 1] == '\r')) {
        set_error("Unterminated regular expression", tok.start, pos_);
        tok.kind = Tok::Eof;
        return;
      }
      continue;
    }
    if (c == '[') in_class = true;
    else if (c == ']') in_class = false;
    else if (c == '/' && !in_class) {
      ++pos_;
      break;
    }
    ++pos_;
  }
  // flags
  std::uint32_t fs = pos_;
  unsigned seen = 0;
  while (pos_ < n) {
    unsigned char c = static_cast<unsigned char>(s[pos_]);
    if (c == '\\') {
      set_error("Invalid regular expression flags", pos_, pos_ + 1);
      break;
    }
    if (c >= 0x80) {
      std::uint32_t len;
      if (is_id_continue(decode_utf8(src_, pos_, len))) {
        set_error("Invalid regular expression flags", pos_, pos_ + len);
        pos_ += len;
        continue;
      }
      break;
    }
    if (!ascii_id_part(c)) break;
    const char* flags = "dgimsuyv";
    const char* f = std::strchr(flags, c);
    if (!f) {
      set_error("Invalid regular expression flag", pos_, pos_ + 1);
    } else {
      // The letter's place in `flags` is its bit, so a repeated flag finds its bit already set.
      unsigned bit = 1u << (f - flags);
      if (seen & bit) set_error("Duplicate regular expression flag", pos_, pos_ + 1);
      seen |= bit;
    }
    ++pos_;
  }
  // Bits 5 and 7 are 'u' and 'v', which exclude each other.
  if ((seen & (1u << 5)) && (seen & (1u << 7))) set_error("Invalid regular expression flags", fs, pos_);
  tok.kind = Tok::RegExp;
  tok.end = pos_;
  tok.value = src_.substr(tok.start, pos_ - tok.start);
}

// Goes on with a template after a substitution. The current token must be the '}' that closes it;
// what next() made of that byte is replaced by a TemplateMiddle or TemplateTail.
void Lexer::rescan_template() {
  error_ = {};
  pos_ = tok.start + 1;
  tok.flags = 0;
  scan_template_chunk(false);
}

// Joins a '>' with what directly follows it into `>=`, `>>`, `>>=`, `>>>` or `>>>=`, the longest
// that fits. The caller asks for this where an operator is expected; `pos_` moves to the end of
// the joined token.
void Lexer::rescan_gt() {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* s = src_.data();
  std::uint32_t p = tok.start;
  auto at = [&](std::uint32_t i) -> char { return p + i < n ? s[p + i] : '\0'; };
  Tok k = Tok::Gt;
  std::uint32_t len = 1;
  if (at(1) == '>') {
    if (at(2) == '>') {
      if (at(3) == '=') k = Tok::UShrEq, len = 4;
      else k = Tok::UShr, len = 3;
    } else if (at(2) == '=') k = Tok::ShrEq, len = 3;
    else k = Tok::Shr, len = 2;
  } else if (at(1) == '=') k = Tok::GtEq, len = 2;
  tok.kind = k;
  pos_ = p + len;
  tok.end = pos_;
  tok.value = src_.substr(p, len);
}

// Reads a JSX child from `from`, the end of the previous token, whatever the current token was.
// The result is '{', '<', Eof or the text up to the next of these.
void Lexer::rescan_jsx_child(std::uint32_t from) {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* s = src_.data();
  // JSX text starts right after the previous token: white space and "comments" belong to it.
  error_ = {};
  while (!comments_.empty() && comments_.back().start >= from) comments_.pop_back();
  pos_ = from;
  tok.start = from;
  tok.flags = 0;
  if (pos_ >= n) {
    tok.kind = Tok::Eof;
    tok.end = pos_;
    return;
  }
  char c = s[pos_];
  if (c == '{' || c == '<') {
    tok.kind = c == '{' ? Tok::LBrace : Tok::Lt;
    ++pos_;
    tok.end = pos_;
    tok.value = src_.substr(tok.start, 1);
    return;
  }
  // White space alone is a text token as well. A stray '}' or '>' is reported, but the text goes
  // on to its proper end. Character references are left as written.
  while (pos_ < n && s[pos_] != '{' && s[pos_] != '<') {
    if (s[pos_] == '}' || s[pos_] == '>') {
      set_error(s[pos_] == '}' ? "Unexpected token. Did you mean `{'}'}` or `&rbrace;`?"
                               : "Unexpected token. Did you mean `{'>'}` or `&gt;`?",
                pos_, pos_ + 1);
    }
    ++pos_;
  }
  tok.kind = Tok::JSXText;
  tok.end = pos_;
  tok.value = src_.substr(tok.start, pos_ - tok.start);
}

// Extends a name by its hyphenated rest: `data-id` was read as `data` and becomes one Identifier.
// Without a '-' directly after it the token stays as it is, a keyword included; with one, a start
// like `for` stops being a keyword.
void Lexer::rescan_jsx_word() {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* s = src_.data();
  if (tok.end < n && s[tok.end] == '-') {
    pos_ = tok.end;
    while (pos_ < n) {
      unsigned char c = static_cast<unsigned char>(s[pos_]);
      if (ascii_id_part(c) || c == '-') {
        ++pos_;
      } else if (c >= 0x80) {
        std::uint32_t len;
        if (!is_id_continue(decode_utf8(src_, pos_, len))) break;
        pos_ += len;
      } else {
        break;
      }
    }
    tok.end = pos_;
    tok.value = src_.substr(tok.start, pos_ - tok.start);
    tok.kind = Tok::Identifier;
  }
}

// Reads the current string again by the rules of JSX attributes, where a backslash is an ordinary
// character and line breaks are allowed: the next quote of the same kind ends it. tok.start must
// be on the opening quote.
void Lexer::rescan_jsx_string() {
  const std::uint32_t n = static_cast<std::uint32_t>(src_.size());
  const char* s = src_.data();
  char q = s[tok.start];
  pos_ = tok.start + 1;
  // The first reading may have complained about an escape or a line break that is fine here.
  error_ = {};
  while (pos_ < n && s[pos_] != q) ++pos_;
  if (pos_ >= n) {
    set_error("Unterminated string", tok.start, pos_);
    tok.kind = Tok::Eof;
    return;
  }
  ++pos_;
  tok.kind = Tok::String;
  tok.flags = 0;
  tok.end = pos_;
  tok.value = src_.substr(tok.start, pos_ - tok.start);
}

}  // namespace vornel::js
