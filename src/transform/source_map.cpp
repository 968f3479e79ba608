#include "transform/source_map.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "platform/cpu_features.hpp"
#ifdef VORNEL_WIDE_VECTORS
#include <immintrin.h>
#endif

#include "json/json.hpp"
#include "platform/huge_pages.hpp"
#include "platform/text.hpp"
#include "platform/utf8_check.hpp"
#include "transform/js_text.hpp"

namespace vornel::transform {
namespace {

// The file name of the path as text; "unknown" when there is none or it is
// not valid UTF-8. A view of `path` (or of the literal).
std::string_view source_name(std::string_view path) {
  std::size_t start = path.size();
  while (start > 0 && path[start - 1] != '/' && path[start - 1] != '\\') --start;
  std::string_view name = path.substr(start);
  if (name.empty() || name == "." || name == "..") return "unknown";
  if (!text::valid_utf8(name)) return "unknown";
  return name;
}

// The "file" member: the name with its .ts, .tsx or .jsx written as .js.
void write_output_name(std::string& out, std::string_view name) {
  // Mostly a .js name already: nothing to replace.
  if (name.find(".ts") == std::string_view::npos && name.find(".jsx") == std::string_view::npos) {
    json::write_string(out, name);
    return;
  }
  json::write_string(out, replace_all(replace_all(replace_all(name, ".tsx", ".js"), ".ts", ".js"), ".jsx", ".js"));
}

// The map's JSON. `segments` appends the "mappings" text to the string it is
// given and names what the segments name in `names`; it runs before the names
// are written, so they can be found while the segments are.
template <typename Segments>
std::string map_json(std::string_view path, const std::string_view* source, std::size_t segments_size,
                     std::vector<std::string_view>& names, Segments&& segments) {
  const std::string_view name = source_name(path);
  std::string out;
  out.reserve(96 + name.size() * 2 + segments_size + (source ? source->size() + source->size() / 8 : 0));
  advise_huge_pages(out.data(), out.capacity());
  out += "{\"file\":";
  write_output_name(out, name);
  out += ",\"mappings\":\"";
  segments(out);  // base64 digits, commas and semicolons only
  out += "\",\"names\":[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ',';
    json::write_string(out, names[i]);
  }
  out += "],\"sourceRoot\":\"\",\"sources\":[";
  json::write_string(out, name);
  out += "]";
  if (source) {
    out += ",\"sourcesContent\":[";
    json::write_string(out, *source);
    out += "]";
  }
  out += ",\"version\":3}";
  return out;
}

std::string map_json(std::string_view path, const std::string_view* source) {
  std::vector<std::string_view> names;
  return map_json(path, source, 0, names, [](std::string&) {});
}

}  // namespace

std::string write_source_map_json(std::string_view path, std::string_view source) {
  return map_json(path, &source);
}

std::string write_source_map_json_without_sources(std::string_view path) {
  return map_json(path, nullptr);
}

void set_sources_content(json::Value& map, std::string_view text) {
  map["sourcesContent"] = json::Value(json::Array{json::Value(text)});
}

std::optional<std::string> apply_source_map(std::string& code, std::string_view path, std::string_view source,
                                            std::string_view mode) {
  if (mode == "inline") {
    code += "\n//# sourceMappingURL=data:application/json;base64,";
    code += text::base64_encode(write_source_map_json(path, source));
    return std::nullopt;
  }
  if (mode == "nosources") return write_source_map_json_without_sources(path);
  return write_source_map_json(path, source);
}

namespace {
// Appends the "mappings" text of `mappings` (offsets into `code` and `source`)
// to `out`; the names the segments refer to go to `names`.
void encode_offset_mappings(std::string& out, std::string_view code, std::string_view source,
                            const std::vector<js::CodeMapping>& mappings, std::vector<std::string_view>& names);
}  // namespace

std::optional<std::string> apply_source_map(std::string& code, std::string_view path, std::string_view source,
                                            std::string_view mode, const std::vector<js::CodeMapping>& mappings) {
  if (mappings.empty()) return apply_source_map(code, path, source, mode);
  std::vector<std::string_view> names;
  // Room for up to six digits and a comma per segment and a separator per line.
  const std::size_t segments_size = mappings.size() * 7 + code.size() / 32;
  auto segments = [&](std::string& out) { encode_offset_mappings(out, code, source, mappings, names); };
  if (mode == "inline") {
    std::string map = map_json(path, &source, segments_size, names, segments);
    code += "\n//# sourceMappingURL=data:application/json;base64,";
    code += text::base64_encode(map);
    return std::nullopt;
  }
  if (mode == "nosources") return map_json(path, nullptr, segments_size, names, segments);
  return map_json(path, &source, segments_size, names, segments);
}

namespace {

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The digits of `value` past one digit.
[[gnu::noinline]] char* put_long_vlq(char* at, long long value) {
  unsigned long long v = value < 0 ? ((static_cast<unsigned long long>(-(value + 1)) + 1) << 1) | 1
                                   : static_cast<unsigned long long>(value) << 1;
  do {
    unsigned digit = v & 31;
    v >>= 5;
    if (v) digit |= 32;
    *at++ = kBase64Digits[digit];
  } while (v);
  return at;
}

// The one digit of each of -15 .. 15, from -15 up.
constexpr char kOneDigit[] = "fdbZXVTRPNLJHFDACEGIKMOQSUWYace";

// Writes the VLQ digits of `value` at `at` (room for 13); returns the end.
[[gnu::always_inline]] inline char* put_vlq(char* at, long long value) {
  // Most deltas between segments take one digit, and most others two (a line's first column, the
  // step back to the start of a source line).
  if (static_cast<unsigned long long>(value + 15) < 31) [[likely]] {
    *at = kOneDigit[value + 15];
    return at + 1;
  }
  if (static_cast<unsigned long long>(value + 511) < 1023) {
    const unsigned v = value < 0 ? static_cast<unsigned>(-value) << 1 | 1 : static_cast<unsigned>(value) << 1;
    at[0] = kBase64Digits[(v & 31) | 32];
    at[1] = kBase64Digits[v >> 5];
    return at + 2;
  }
  return put_long_vlq(at, value);
}

void append_vlq(std::string& out, long long value) {
  char digits[16];
  out.append(digits, put_vlq(digits, value));
}

// Reads a "mappings" text: `value` gets each value as written (relative to
// the one before it), `separator` each ',' and ';' and, as '\0', the end of
// the text. False where a character is not of the encoding, a value is too
// large or cut short by a separator or the end, or a callback says false.
template <class Value, class Separator>
bool read_mapping_values(std::string_view mappings, Value&& value, Separator&& separator) {
  long long v = 0;
  int shift = 0;
  bool in_value = false;
  for (char c : mappings) {
    if (c == ',' || c == ';') {
      if (in_value || !separator(c)) return false;
      continue;
    }
    int d = text::base64_digit(c);
    if (d < 0 || shift >= 60) return false;
    v |= static_cast<long long>(d & 31) << shift;
    shift += 5;
    in_value = (d & 32) != 0;
    if (!in_value) {
      if (!value((v & 1) ? -(v >> 1) : (v >> 1))) return false;
      v = 0;
      shift = 0;
    }
  }
  return !in_value && separator('\0');
}

// A line table done with on this thread, for the next one (see ~Positions).
thread_local std::vector<std::uint32_t> t_spare_starts;
constexpr std::size_t kSpareStartsBytes = std::size_t(16) << 20;

// The byte offsets of the line starts of `text` (lines end at "\n"), and the
// lines (indices into `starts`, ascending) that hold a byte outside ASCII: on
// the others a column is the distance from the line start.
void scan_lines(std::string_view text, std::vector<std::uint32_t>& starts, std::vector<std::uint32_t>& wide) {
  starts.swap(t_spare_starts);
  // Written through a pointer into room made ahead (lines of code are rarely shorter than 24
  // bytes on average; there is more when they are), then cut to the lines found.
  starts.resize(text.size() / 24 + 96);
  starts[0] = 0;
  std::size_t count = 1;
  wide.clear();
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto mark_wide = [&](std::size_t line) {
    if (wide.empty() || wide.back() != line) wide.push_back(static_cast<std::uint32_t>(line));
  };
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  // Sixty-four bytes at a time. The room is kept in locals (the stores through `out` could reach a
  // vector's own fields as far as the compiler knows).
  std::uint32_t* out = starts.data();
  std::size_t room = starts.size();
  for (; i + 64 <= n; i += 64) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32));
    const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48));
    std::uint64_t ends = static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v0, newline))) |
                                                    static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v1, newline))) << 16) |
                         static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v2, newline))) |
                                                    static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v3, newline))) << 16)
                             << 32;
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(v0, v1), _mm_or_si128(v2, v3)))) [[unlikely]] {
      const std::uint64_t high =
          static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(v0)) |
                                     static_cast<std::uint32_t>(_mm_movemask_epi8(v1)) << 16) |
          static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(v2)) |
                                     static_cast<std::uint32_t>(_mm_movemask_epi8(v3)) << 16)
              << 32;
      // A byte's line: the one open at the block's start, plus the line ends before it.
      for (auto h = high; h; h &= h - 1) {
        const auto k = static_cast<unsigned>(std::countr_zero(h));
        mark_wide(count - 1 + static_cast<std::size_t>(std::popcount(ends & ((std::uint64_t{1} << k) - 1))));
      }
    }
    if (room - count < 72) {
      starts.resize(room * 2);
      out = starts.data();
      room = starts.size();
    }
    // Most blocks end two or three lines: the first four are stored whether there are as many or
    // not, and counted only when there are, without a branch to guess (the slots past the count
    // are written over later, or cut).
    const auto at = static_cast<std::uint32_t>(i + 1);
    out[count] = at + static_cast<std::uint32_t>(std::countr_zero(ends));
    count += ends != 0;
    ends &= ends - 1;
    out[count] = at + static_cast<std::uint32_t>(std::countr_zero(ends));
    count += ends != 0;
    ends &= ends - 1;
    out[count] = at + static_cast<std::uint32_t>(std::countr_zero(ends));
    count += ends != 0;
    ends &= ends - 1;
    out[count] = at + static_cast<std::uint32_t>(std::countr_zero(ends));
    count += ends != 0;
    ends &= ends - 1;
    for (; ends; ends &= ends - 1) out[count++] = at + static_cast<std::uint32_t>(std::countr_zero(ends));
  }
#endif
  starts.resize(count);
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80) mark_wide(starts.size() - 1);
    if (c == '\n') starts.push_back(static_cast<std::uint32_t>(i + 1));
  }
}

// UTF-16 units of the UTF-8 sequence starting with `lead`.
std::size_t utf16_units(unsigned char lead) { return lead >= 0xF0 ? 2 : 1; }
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Converts between (line, UTF-16 column) and byte offsets of one text, over
// its line table (see Positions). The cursor makes ascending positions on a
// line cost their distance only, and on a line of ASCII only nothing; a copy
// is a cursor of its own.
class LineReader {
 public:
  LineReader() = default;
  LineReader(std::string_view text, const std::vector<std::uint32_t>& starts, const std::vector<std::uint32_t>& wide)
      : text_(text), starts_(starts.data()), lines_(starts.size()), wide_(wide.data()), wides_(wide.size()) {}

  std::size_t lines() const { return lines_; }

  // The byte offset of a position; columns past the end of the line come
  // back in `beyond`.
  std::size_t offset(std::size_t line, std::size_t column, std::size_t& beyond) {
    std::size_t end = line_end(line);
    if (!wide(line)) {
      const std::size_t length = end - starts_[line];
      const std::size_t at = std::min(column, length);
      line_ = line;
      byte_ = starts_[line] + at;
      col_ = at;
      beyond = column - at;
      return byte_;
    }
    if (line != line_ || column < col_) {
      line_ = line;
      byte_ = starts_[line];
      col_ = 0;
    }
    while (col_ < column && byte_ < end) {
      col_ += utf16_units(static_cast<unsigned char>(text_[byte_]));
      ++byte_;
      while (byte_ < end && continuation(static_cast<unsigned char>(text_[byte_]))) ++byte_;
    }
    beyond = column > col_ ? column - col_ : 0;
    return byte_;
  }

  // The line and UTF-16 column of a byte offset.
  [[gnu::always_inline]] std::pair<std::size_t, std::size_t> position(std::size_t offset) {
    offset = std::min(offset, text_.size());
    std::size_t line;
    if (line_ < lines_ && offset >= starts_[line_]) {
      // Ascending offsets mostly stay on the cursor's line or go to the next one.
      line = line_;
      if (line + 1 < lines_ && offset >= starts_[line + 1]) {
        ++line;
        if (line + 1 < lines_ && offset >= starts_[line + 1]) line = line_after(starts_, lines_, line + 1, offset);
      }
    } else {
      line = static_cast<std::size_t>(std::upper_bound(starts_, starts_ + lines_, offset) - starts_) - 1;
    }
    if (!wide(line)) {
      line_ = line;
      byte_ = offset;
      col_ = offset - starts_[line];
      return {line, col_};
    }
    if (line != line_ || offset < byte_) {
      line_ = line;
      byte_ = starts_[line];
      col_ = 0;
    }
    while (byte_ < offset) {
      // Runs of ASCII count one unit a byte.
      if (offset - byte_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, text_.data() + byte_, 8);
        if ((w & 0x8080808080808080ull) == 0) {
          col_ += 8;
          byte_ += 8;
          continue;
        }
      }
      if (!continuation(static_cast<unsigned char>(text_[byte_]))) col_ += utf16_units(static_cast<unsigned char>(text_[byte_]));
      ++byte_;
    }
    return {line, col_};
  }

 private:
  // The line holding `offset`, which starts line `from` or later: the search widens from there (a
  // skip forward is mostly a few lines, over a comment or blank lines), then halves. Static, so that
  // a reader kept in a loop's locals stays there.
  [[gnu::noinline]] static std::size_t line_after(const std::uint32_t* starts, std::size_t n, std::size_t from,
                                                  std::size_t offset) {
    std::size_t low = from, step = 1;
    while (low + step < n && starts[low + step] <= offset) {
      low += step;
      step *= 2;
    }
    const std::size_t high = std::min(n, low + step);
    return static_cast<std::size_t>(std::upper_bound(starts + low + 1, starts + high, offset) - starts) - 1;
  }
  // Looked up once per line: ascending positions ask about the same line many times in a row.
  bool wide(std::size_t line) {
    if (wides_ == 0) return false;
    if (line != wide_line_) {
      wide_line_ = line;
      wide_here_ = std::binary_search(wide_, wide_ + wides_, static_cast<std::uint32_t>(line));
    }
    return wide_here_;
  }
  std::size_t line_end(std::size_t line) const {
    return line + 1 < lines_ ? starts_[line + 1] - 1 : text_.size();
  }
  std::string_view text_;
  const std::uint32_t* starts_ = nullptr;
  std::size_t lines_ = 0;
  const std::uint32_t* wide_ = nullptr;
  std::size_t wides_ = 0;
  std::size_t line_ = static_cast<std::size_t>(-1), byte_ = 0, col_ = 0;
  std::size_t wide_line_ = static_cast<std::size_t>(-1);
  bool wide_here_ = false;
};

// The line table of one text and a reader over it (see LineReader).
class Positions {
 public:
  explicit Positions(std::string_view text) : text_(text) {
    scan_lines(text, starts_, wide_);
    reader_ = reader();
  }
  Positions(const Positions&) = delete;
  Positions& operator=(const Positions&) = delete;
  // The line table goes back to the thread for the next text.
  ~Positions() {
    if (starts_.capacity() > t_spare_starts.capacity() &&
        starts_.capacity() * sizeof(std::uint32_t) <= kSpareStartsBytes)
      t_spare_starts.swap(starts_);
  }

  std::size_t lines() const { return starts_.size(); }
  std::size_t offset(std::size_t line, std::size_t column, std::size_t& beyond) {
    return reader_.offset(line, column, beyond);
  }
  [[gnu::always_inline]] std::pair<std::size_t, std::size_t> position(std::size_t offset) {
    return reader_.position(offset);
  }
  // A reader of its own over the table, from the start, for a loop to keep in its locals (where
  // the bytes the loop stores cannot reach it). Valid while the table is.
  LineReader reader() const { return LineReader(text_, starts_, wide_); }

 private:
  std::string_view text_;
  std::vector<std::uint32_t> starts_;
  std::vector<std::uint32_t> wide_;
  LineReader reader_;
};

// The set bits of each byte value (the baseline target has no instruction for it).
constexpr auto kBitCount = [] {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::popcount(static_cast<unsigned>(i)));
  return t;
}();

// The line and UTF-16 column of byte offsets of one text that never go back (the printer's, in
// development), found by reading the text from each offset to the next: no line table. Columns
// count as LineReader's do.
class ForwardCursor {
 public:
  explicit ForwardCursor(std::string_view text) : p_(text.data()), n_(text.size()) {}

  // To `offset` (at most the text's size, and not before the last one).
  [[gnu::always_inline]] void advance(std::size_t offset) {
#if defined(__SSE2__)
    while (offset - at_ >= 16) {
      step(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + at_)), 0xFFFFu, 16);
      at_ += 16;
    }
    const std::size_t rest = offset - at_;
    if (rest == 0) return;
    if (n_ - at_ >= 16) [[likely]] {
      step(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + at_)), (1u << rest) - 1, static_cast<unsigned>(rest));
      at_ = offset;
      return;
    }
#endif
    bytes(offset);
  }
  std::size_t offset() const { return at_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return col_; }
  // How many lines the text has (reads it to its end).
  std::size_t lines() {
    advance(n_);
    return line_ + 1;
  }

 private:
#if defined(__SSE2__)
  // Over the first `length` bytes of the block `v` at `at_` (those `in` selects). Whether a line
  // ends among them is no branch: that is as likely as not between two mappings.
  [[gnu::always_inline]] void step(__m128i v, unsigned in, unsigned length) {
    const unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')))) & in;
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v)) & in;
    line_ += kBitCount[ends & 0xFF] + kBitCount[ends >> 8];
    const unsigned last = 31u - static_cast<unsigned>(__builtin_clz(ends | 1u));
    const std::size_t from_end = length - last - 1;
    col_ = ends ? from_end : col_ + length;
    if (high) [[unlikely]] col_ += wide(v, high & ~(ends ? (2u << last) - 1 : 0u));
  }
  // What to add to the units `step` counted for the bytes `high` of `v`: less one for each that
  // continues a sequence, one more for each four-byte lead. Static, so that a cursor kept in a
  // loop's locals stays there.
  [[gnu::noinline]] static std::size_t wide(__m128i v, unsigned high) {
    const auto cont = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xC0))),
                                         _mm_set1_epi8(static_cast<char>(0x80)))));
    const auto four = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(static_cast<char>(0xF0))), v)));
    std::size_t delta = 0;
    for (unsigned b = high & cont; b; b &= b - 1) --delta;
    for (unsigned b = high & four; b; b &= b - 1) ++delta;
    return delta;
  }
#endif
  // The same a byte at a time (near the end of the text).
  void bytes(std::size_t offset) {
    for (; at_ < offset; ++at_) {
      const auto c = static_cast<unsigned char>(p_[at_]);
      if (c == '\n') {
        ++line_;
        col_ = 0;
      } else if (!continuation(c)) {
        col_ += utf16_units(c);
      }
    }
  }

  const char* p_;
  std::size_t n_;
  std::size_t at_ = 0, line_ = 0, col_ = 0;
};

// Segments go out grouped by generated line, in the order they came within a
// line, one per generated position (the first node printed there).
class SegmentWriter {
 public:
  // Segments gather in `buffer` (kBuffer bytes, the caller's: the writer itself holds no array, so
  // that a writer kept in a loop's locals stays in registers) and go to `out` in one append per
  // few thousand bytes.
  static constexpr std::size_t kBuffer = 4096;
  SegmentWriter(std::string& out, char* buffer) : out_(out), buf_(buffer) {}
  SegmentWriter(const SegmentWriter&) = delete;
  SegmentWriter& operator=(const SegmentWriter&) = delete;
  ~SegmentWriter() { flush(); }

  [[gnu::always_inline]] void add(std::uint32_t line, std::uint32_t column, std::uint32_t original_line,
                                  std::uint32_t original_column, std::int32_t name) {
    if (line_ < line) {
      semicolons(line - line_);
      line_ = line;
      state_[0] = 0;
      last_column_ = kLineEmpty;
    }
    if (last_column_ == column) return;
    // A segment takes at most 1 + 5 * 7 bytes.
    if (used_ + 64 > kBuffer) flush();
    char* at = buf_ + used_;
    if (last_column_ != kLineEmpty) *at++ = ',';
    last_column_ = column;
    at = field(at, 0, column);
    *at++ = 'A';  // the one source, index 0 throughout
    at = field(at, 2, original_line);
    at = field(at, 3, original_column);
    if (name >= 0) at = field(at, 4, name);
    used_ = static_cast<std::size_t>(at - buf_);
  }

  // `lines`: how many lines the generated text has.
  void finish(std::size_t lines) {
    if (line_ + 1 < lines) semicolons(lines - 1 - line_);
    flush();
  }

 private:
  [[gnu::always_inline]] char* field(char* at, int i, long long value) {
    at = put_vlq(at, value - state_[i]);
    state_[i] = value;
    return at;
  }
  [[gnu::always_inline]] void semicolons(std::size_t n) {
    // Mostly one or two: eight are stored at once (the bytes past the count are written over later).
    if (used_ + n + 8 > kBuffer) {
      flush();
      if (n + 8 > kBuffer) {
        out_.append(n, ';');
        return;
      }
    }
    if (n <= 8) std::memcpy(buf_ + used_, ";;;;;;;;", 8);
    else std::memset(buf_ + used_, ';', n);
    used_ += n;
  }
  void flush() {
    out_.append(buf_, used_);
    used_ = 0;
  }

  std::string& out_;
  char* buf_;
  long long state_[5] = {0, 0, 0, 0, 0};
  std::size_t line_ = 0;
  // The column of the line's last segment; kLineEmpty (which no column of a text of 32-bit offsets
  // reaches) before its first.
  static constexpr std::uint32_t kLineEmpty = UINT32_MAX;
  std::uint32_t last_column_ = kLineEmpty;
  std::size_t used_ = 0;
};

#ifdef VORNEL_WIDE_VECTORS
// ForwardCursor on a processor with AVX-512: sixty-four bytes a step, so that the step from one
// mapping to the next is mostly one, and the bits counted with an instruction. Columns count as
// ForwardCursor's do.
class WideCursor {
 public:
  explicit WideCursor(std::string_view text) : p_(text.data()), n_(text.size()) {}

  // To `offset` (at most the text's size, and not before the last one).
  [[gnu::target(VORNEL_WIDE_VECTORS_TARGET)]] void advance(std::size_t offset) {
    while (offset - at_ >= 64) {
      step(_mm512_loadu_si512(p_ + at_), ~std::uint64_t{0}, 64);
      at_ += 64;
    }
    const std::size_t rest = offset - at_;
    if (rest == 0) return;
    const std::uint64_t in = (std::uint64_t{1} << rest) - 1;
    // Near the end of the text only the bytes in it are read.
    const __m512i v = n_ - at_ >= 64 ? _mm512_loadu_si512(p_ + at_) : _mm512_maskz_loadu_epi8(in, p_ + at_);
    step(v, in, static_cast<unsigned>(rest));
    at_ = offset;
  }
  std::size_t offset() const { return at_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return col_; }
  // How many lines the text has (reads it to its end).
  [[gnu::target(VORNEL_WIDE_VECTORS_TARGET)]] std::size_t lines() {
    advance(n_);
    return line_ + 1;
  }

 private:
  // Over the first `length` bytes of the block `v` at `at_` (those `in` selects).
  [[gnu::always_inline, gnu::target(VORNEL_WIDE_VECTORS_TARGET)]] void step(__m512i v, std::uint64_t in,
                                                                           unsigned length) {
    const std::uint64_t ends = _mm512_mask_cmpeq_epi8_mask(in, v, _mm512_set1_epi8('\n'));
    const std::uint64_t high = _mm512_movepi8_mask(v) & in;
    line_ += static_cast<std::size_t>(_mm_popcnt_u64(ends));
    const unsigned last = 63u - static_cast<unsigned>(std::countl_zero(ends | 1u));
    col_ = ends ? length - last - 1 : col_ + length;
    if (high) [[unlikely]] col_ += wide(v, high & ~(ends ? (std::uint64_t{2} << last) - 1 : 0u));
  }
  // What to add to the units `step` counted for the bytes `high` of `v`: less one for each that
  // continues a sequence, one more for each four-byte lead.
  [[gnu::noinline, gnu::target(VORNEL_WIDE_VECTORS_TARGET)]] static std::size_t wide(__m512i v, std::uint64_t high) {
    const std::uint64_t cont = _mm512_mask_cmpeq_epi8_mask(high, _mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(0xC0))),
                                                           _mm512_set1_epi8(static_cast<char>(0x80)));
    const std::uint64_t four = _mm512_mask_cmpge_epu8_mask(high, v, _mm512_set1_epi8(static_cast<char>(0xF0)));
    return static_cast<std::size_t>(_mm_popcnt_u64(four)) - static_cast<std::size_t>(_mm_popcnt_u64(cont));
  }

  const char* p_;
  std::size_t n_;
  std::size_t at_ = 0, line_ = 0, col_ = 0;
};
#endif

// The segments of `mappings` while their generated and source offsets both ascend (the printer's
// come in output order, mostly in the source's order as well): each text is read once, from one
// mapping to the next. False at the first that goes back, with what was written left to undo.
template <typename Cursor, typename NameOf>
[[gnu::always_inline]] inline bool encode_ascending(std::string& out, std::string_view code, std::string_view source,
                                                    const std::vector<js::CodeMapping>& mappings, NameOf& name_of) {
  Cursor generated(code), original(source);
  char buffer[SegmentWriter::kBuffer];
  SegmentWriter writer(out, buffer);
  for (const auto& m : mappings) {
    if (m.generated > code.size() || m.original > source.size()) continue;
    // Each cursor stands at the last mapping's offset.
    if (m.generated < generated.offset() || m.original < original.offset()) return false;
    generated.advance(m.generated);
    original.advance(m.original);
    writer.add(static_cast<std::uint32_t>(generated.line()), static_cast<std::uint32_t>(generated.column()),
               static_cast<std::uint32_t>(original.line()), static_cast<std::uint32_t>(original.column()),
               name_of(m));
  }
  writer.finish(generated.lines());
  return true;
}

template <typename NameOf>
bool encode_ascending_baseline(std::string& out, std::string_view code, std::string_view source,
                               const std::vector<js::CodeMapping>& mappings, NameOf& name_of) {
  return encode_ascending<ForwardCursor>(out, code, source, mappings, name_of);
}

#ifdef VORNEL_WIDE_VECTORS
// Flattened: the cursor's steps are inlined here, where their instructions may be.
template <typename NameOf>
[[gnu::target(VORNEL_WIDE_VECTORS_TARGET), gnu::flatten]] bool encode_ascending_wide(std::string& out, std::string_view code,
                                                                      std::string_view source,
                                                                      const std::vector<js::CodeMapping>& mappings,
                                                                      NameOf& name_of) {
  return encode_ascending<WideCursor>(out, code, source, mappings, name_of);
}
#endif

void encode_offset_mappings(std::string& out, std::string_view code, std::string_view source,
                            const std::vector<js::CodeMapping>& mappings, std::vector<std::string_view>& names) {
  struct Placed {
    std::uint32_t line, column, original_line, original_column;
    std::int32_t name;  // index into `names`, or -1
  };
  // Names are numbered in the order of `mappings`, dropped segments' names included.
  std::unordered_map<std::string_view, std::int32_t> name_index;
  const std::size_t names_before = names.size();
  auto name_of = [&](const js::CodeMapping& m) -> std::int32_t {
    if (m.name.empty()) return -1;
    auto [it, added] = name_index.emplace(m.name, static_cast<std::int32_t>(names.size()));
    if (added) names.push_back(m.name);
    return it->second;
  };
  auto place = [&](Positions& generated, Positions& original, const js::CodeMapping& m) {
    auto [gl, gc] = generated.position(m.generated);
    auto [ol, oc] = original.position(m.original);
    return Placed{static_cast<std::uint32_t>(gl), static_cast<std::uint32_t>(gc), static_cast<std::uint32_t>(ol),
                  static_cast<std::uint32_t>(oc), name_of(m)};
  };
  auto usable = [&](const js::CodeMapping& m) { return m.generated <= code.size() && m.original <= source.size(); };

  const std::size_t out_before = out.size();
#ifdef VORNEL_WIDE_VECTORS
  if (has_wide_vectors() ? encode_ascending_wide(out, code, source, mappings, name_of)
                         : encode_ascending_baseline(out, code, source, mappings, name_of))
    return;
#else
  if (encode_ascending_baseline(out, code, source, mappings, name_of)) return;
#endif
  out.resize(out_before);
  names.resize(names_before);
  name_index.clear();
  {
    // Else the two line tables: the generated lines mostly still ascend, and the segments are
    // written as they come.
    const Positions generated_lines(code), original_lines(source);
    LineReader generated = generated_lines.reader(), original = original_lines.reader();
    char buffer[SegmentWriter::kBuffer];
    SegmentWriter writer(out, buffer);
    bool in_order = true;
    std::size_t last_line = 0;
    for (const auto& m : mappings) {
      if (!usable(m)) continue;
      auto [line, column] = generated.position(m.generated);
      if (line < last_line) {
        in_order = false;
        break;
      }
      last_line = line;
      auto [ol, oc] = original.position(m.original);
      writer.add(static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(column), static_cast<std::uint32_t>(ol),
                 static_cast<std::uint32_t>(oc), name_of(m));
    }
    if (in_order) {
      writer.finish(generated.lines());
      return;
    }
  }
  // Out of order: placed first, then grouped by line.
  out.resize(out_before);
  names.resize(names_before);
  name_index.clear();
  Positions generated(code), original(source);
  std::vector<Placed> placed;
  placed.reserve(mappings.size());
  for (const auto& m : mappings)
    if (usable(m)) placed.push_back(place(generated, original, m));
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.line < b.line; });
  char buffer[SegmentWriter::kBuffer];
  SegmentWriter writer(out, buffer);
  for (const Placed& p : placed) writer.add(p.line, p.column, p.original_line, p.original_column, p.name);
  writer.finish(generated.lines());
}

}  // namespace

std::vector<TextEdit> diff_texts(std::string_view a, std::string_view b) {
  constexpr std::size_t kRun = 12;        // equal bytes that count as back in step
  constexpr std::size_t kNear = 2048;     // how far one side is searched for a run of the other
  constexpr std::size_t kFar = 1 << 17;
  std::vector<TextEdit> edits;
  std::size_t i = 0, j = 0;
  while (true) {
    while (i < a.size() && j < b.size() && a[i] == b[j]) ++i, ++j;
    if (i == a.size() && j == b.size()) break;
    std::size_t ra = a.size() - i, rb = b.size() - j;
    // Equal tails end the text: the rest is one replacement.
    std::size_t tail = 0;
    while (tail < ra && tail < rb && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
    if (i == a.size() || j == b.size() || tail == std::min(ra, rb)) {
      edits.push_back({i, ra - tail, rb - tail});
      break;
    }
    // The nearest place where both sides run equal again: a run of one side
    // looked up in the other, the smaller total distance winning.
    std::size_t best = static_cast<std::size_t>(-1), skip_a = 0, skip_b = 0;
    auto search = [&](std::string_view x, std::size_t xi, std::string_view y, std::size_t yi, bool x_is_a) {
      for (std::size_t d = 0; d <= kNear && xi + d + kRun <= x.size() && d < best; ++d) {
        std::string_view run = x.substr(xi + d, kRun);
        std::size_t limit = std::min(y.size(), yi + kFar + kRun);
        std::size_t at = std::string_view(y.data(), limit).find(run, yi);
        if (at == std::string_view::npos) continue;
        std::size_t e = at - yi;
        if (d + e < best) {
          best = d + e;
          skip_a = x_is_a ? d : e;
          skip_b = x_is_a ? e : d;
        }
      }
    };
    search(a, i, b, j, true);
    search(b, j, a, i, false);
    if (best == static_cast<std::size_t>(-1)) {
      edits.push_back({i, ra - tail, rb - tail});
      break;
    }
    edits.push_back({i, skip_a, skip_b});
    i += skip_a;
    j += skip_b;
  }
  return edits;
}

void move_mappings(std::vector<js::CodeMapping>& mappings, const std::vector<TextEdit>& edits) {
  if (edits.empty()) return;
  std::vector<js::CodeMapping> out;
  out.reserve(mappings.size());
  std::size_t e = 0;
  long long delta = 0;
  for (auto& m : mappings) {
    // Insertions at a mapping's place push it along; replacements count once
    // they end at or before it.
    while (e < edits.size() && (edits[e].length == 0 ? edits[e].offset <= m.generated
                                                     : edits[e].offset + edits[e].length <= m.generated)) {
      delta += static_cast<long long>(edits[e].replacement_length) - static_cast<long long>(edits[e].length);
      ++e;
    }
    if (e < edits.size() && m.generated >= edits[e].offset && m.generated < edits[e].offset + edits[e].length &&
        m.generated != edits[e].offset)
      continue;  // inside replaced text
    m.generated = static_cast<std::uint32_t>(static_cast<long long>(m.generated) + delta);
    out.push_back(std::move(m));
  }
  mappings = std::move(out);
}

void EditTrail::replaced(std::size_t offset, std::size_t length, std::size_t replacement_length) {
  if (length == 0 && replacement_length == 0) return;
  if (!open_ || offset < end_) {
    rounds_.emplace_back();
    open_ = true;
    delta_ = 0;
  }
  rounds_.back().push_back({static_cast<std::size_t>(static_cast<long long>(offset) - delta_), length, replacement_length});
  end_ = offset + replacement_length;
  delta_ += static_cast<long long>(replacement_length) - static_cast<long long>(length);
}

void EditTrail::replaced(const std::vector<CodeEdit>& edits) {
  open_ = false;
  std::vector<TextEdit> round;
  round.reserve(edits.size());
  for (const auto& e : edits)
    if (e.length != 0 || !e.text.empty()) round.push_back({e.offset, e.length, e.text.size()});
  if (!round.empty()) rounds_.push_back(std::move(round));
}

void EditTrail::append(EditTrail&& later) {
  for (auto& round : later.rounds_) rounds_.push_back(std::move(round));
  if (!later.rounds_.empty()) {
    open_ = later.open_;
    end_ = later.end_;
    delta_ = later.delta_;
  }
  later.rounds_.clear();
  later.open_ = false;
}

void EditTrail::follow(std::vector<js::CodeMapping>& mappings) {
  if (rounds_.empty()) return;
  auto by_generated = [](const js::CodeMapping& a, const js::CodeMapping& b) { return a.generated < b.generated; };
  if (!std::is_sorted(mappings.begin(), mappings.end(), by_generated))
    std::stable_sort(mappings.begin(), mappings.end(), by_generated);
  for (const auto& edits : rounds_) {
    std::size_t kept = 0, e = 0;
    long long delta = 0;
    for (std::size_t i = 0; i < mappings.size(); ++i) {
      js::CodeMapping m = mappings[i];
      // Insertions at a mapping's place push it along; replacements count
      // once they end at or before it.
      while (e < edits.size() && (edits[e].length == 0 ? edits[e].offset <= m.generated
                                                       : edits[e].offset + edits[e].length <= m.generated)) {
        delta += static_cast<long long>(edits[e].replacement_length) - static_cast<long long>(edits[e].length);
        ++e;
      }
      if (e < edits.size() && m.generated >= edits[e].offset && m.generated < edits[e].offset + edits[e].length &&
          (m.generated != edits[e].offset || edits[e].replacement_length == 0))
        continue;  // its text is gone
      m.generated = static_cast<std::uint32_t>(static_cast<long long>(m.generated) + delta);
      mappings[kept++] = m;
    }
    mappings.resize(kept);
  }
  rounds_.clear();
  open_ = false;
}

std::vector<js::CodeMapping> compose_mappings(const std::vector<js::CodeMapping>& outer,
                                              const std::vector<js::CodeMapping>& inner) {
  std::vector<js::CodeMapping> out;
  out.reserve(outer.size());
  // The reprint mostly keeps the order of the text: the inner mappings are
  // searched from where the last one was found, forwards first.
  std::size_t at = 0;
  for (const auto& m : outer) {
    const std::uint32_t want = m.original;
    if (at < inner.size() && inner[at].generated == want && (at == 0 || inner[at - 1].generated < want)) {
      // the same place as before
    } else if (at < inner.size() && inner[at].generated < want) {
      std::size_t step = 1, lo = at;
      while (lo + step < inner.size() && inner[lo + step].generated < want) {
        lo += step;
        step *= 2;
      }
      auto it = std::lower_bound(inner.begin() + static_cast<std::ptrdiff_t>(lo),
                                 inner.begin() + static_cast<std::ptrdiff_t>(std::min(inner.size(), lo + step + 1)), want,
                                 [](const js::CodeMapping& x, std::uint32_t o) { return x.generated < o; });
      at = static_cast<std::size_t>(it - inner.begin());
    } else {
      auto it = std::lower_bound(inner.begin(), inner.begin() + static_cast<std::ptrdiff_t>(std::min(at, inner.size())),
                                 want, [](const js::CodeMapping& x, std::uint32_t o) { return x.generated < o; });
      at = static_cast<std::size_t>(it - inner.begin());
    }
    if (at == inner.size() || inner[at].generated != want) continue;
    out.push_back({m.generated, inner[at].original, inner[at].name});
  }
  return out;
}

std::optional<std::vector<std::vector<MappingSegment>>> decode_mappings(std::string_view mappings) {
  std::vector<std::vector<MappingSegment>> lines(1);
  long long state[5] = {0, 0, 0, 0, 0};
  MappingSegment seg;
  auto value = [&](long long v) {
    seg.push_back(v);
    return true;
  };
  auto separator = [&](char c) {
    if (!seg.empty()) {
      if (seg.size() != 1 && seg.size() != 4 && seg.size() != 5) return false;
      for (std::size_t i = 0; i < seg.size(); ++i) seg[i] = state[i] += seg[i];
      lines.back().push_back(std::move(seg));
      seg.clear();
    }
    if (c == ';') {
      lines.emplace_back();
      state[0] = 0;
    }
    return true;
  };
  if (!read_mapping_values(mappings, value, separator)) return std::nullopt;
  return lines;
}

std::string encode_mappings(const std::vector<std::vector<MappingSegment>>& lines) {
  std::string out;
  long long state[5] = {0, 0, 0, 0, 0};
  for (std::size_t l = 0; l < lines.size(); ++l) {
    if (l > 0) out += ';';
    state[0] = 0;
    bool first = true;
    for (const auto& seg : lines[l]) {
      if (!first) out += ',';
      first = false;
      for (std::size_t i = 0; i < seg.size() && i < 5; ++i) {
        append_vlq(out, seg[i] - state[i]);
        state[i] = seg[i];
      }
    }
  }
  return out;
}

namespace {

// Where the "mappings" text of a map object stands (inside its quotes), when
// the member can be replaced in place: the text is one object, the member
// is there once, and neither it nor any key is written with escapes. Other
// values are skipped, checked no further than their form.
struct Span {
  std::size_t begin = 0, end = 0;
};
std::optional<Span> mappings_member(std::string_view j) {
  std::size_t i = 0;
  auto ws = [&] {
    while (i < j.size() && (j[i] == ' ' || j[i] == '\t' || j[i] == '\n' || j[i] == '\r')) ++i;
  };
  // A string from its opening quote; `escaped` says whether it holds a backslash.
  auto string = [&](bool& escaped) {
    ++i;
    escaped = false;
    while (i < j.size()) {
      char c = j[i++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c == '\\') {
        escaped = true;
        if (i == j.size()) return false;
        ++i;
      }
    }
    return false;
  };
  auto value = [&] {
    bool escaped = false;
    if (i == j.size()) return false;
    if (j[i] == '"') return string(escaped);
    if (j[i] == '{' || j[i] == '[') {
      std::string open;
      while (i < j.size()) {
        char c = j[i];
        if (c == '"') {
          if (!string(escaped)) return false;
          continue;
        }
        ++i;
        if (c == '{' || c == '[') open += c;
        else if (c == '}' || c == ']') {
          if (open.empty() || open.back() != (c == '}' ? '{' : '[')) return false;
          open.pop_back();
          if (open.empty()) return true;
        }
      }
      return false;
    }
    for (std::string_view word : {"true", "false", "null"})
      if (j.substr(i, word.size()) == word) {
        i += word.size();
        return true;
      }
    std::size_t start = i;
    while (i < j.size() && (std::isdigit(static_cast<unsigned char>(j[i])) || j[i] == '-' || j[i] == '+' ||
                            j[i] == '.' || j[i] == 'e' || j[i] == 'E'))
      ++i;
    return i > start;
  };
  std::optional<Span> found;
  ws();
  if (i == j.size() || j[i] != '{') return std::nullopt;
  ++i;
  for (;;) {
    ws();
    if (i == j.size() || j[i] != '"') return std::nullopt;
    const std::size_t key_at = i + 1;
    bool escaped = false;
    if (!string(escaped) || escaped) return std::nullopt;
    const std::string_view key = j.substr(key_at, i - 1 - key_at);
    ws();
    if (i == j.size() || j[i] != ':') return std::nullopt;
    ++i;
    ws();
    if (key == "mappings") {
      if (found || i == j.size() || j[i] != '"') return std::nullopt;
      const std::size_t at = i + 1;
      if (!string(escaped) || escaped) return std::nullopt;
      found = Span{at, i - 1};
    } else if (!value()) {
      return std::nullopt;
    }
    ws();
    if (i == j.size()) return std::nullopt;
    if (j[i] == '}') break;
    if (j[i] != ',') return std::nullopt;
    ++i;
  }
  ++i;
  ws();
  if (i != j.size()) return std::nullopt;
  return found;
}

// The new offset of every old one: the deltas of the edits before it.
class EditOffsets {
 public:
  explicit EditOffsets(const std::vector<TextEdit>& edits) : edits_(edits), delta_after_(edits.size()) {
    long long total = 0;
    for (std::size_t i = 0; i < edits.size(); ++i) {
      total += static_cast<long long>(edits[i].replacement_length) - static_cast<long long>(edits[i].length);
      delta_after_[i] = total;
    }
  }
  std::size_t moved(std::size_t offset) const {
    auto it = std::upper_bound(edits_.begin(), edits_.end(), offset,
                               [](std::size_t o, const TextEdit& e) { return o < e.offset; });
    if (it == edits_.begin()) return offset;
    std::size_t i = static_cast<std::size_t>(it - edits_.begin()) - 1;
    const TextEdit& e = edits_[i];
    long long before_edit = i > 0 ? delta_after_[i - 1] : 0;
    if (offset < e.offset + e.length) return static_cast<std::size_t>(static_cast<long long>(e.offset) + before_edit);
    return static_cast<std::size_t>(static_cast<long long>(offset) + delta_after_[i]);
  }

 private:
  const std::vector<TextEdit>& edits_;
  std::vector<long long> delta_after_;
};

// Where a segment of generated line `l` at `column` goes in the new text.
std::pair<std::size_t, long long> shifted_position(std::size_t l, long long column, Positions& old_pos,
                                                   Positions& new_pos, const EditOffsets& offsets, long long line_delta) {
  std::size_t line = l;
  if (column >= 0 && l < old_pos.lines()) {
    std::size_t beyond = 0;
    std::size_t at = old_pos.offset(l, static_cast<std::size_t>(column), beyond);
    auto [nl, nc] = new_pos.position(offsets.moved(at));
    line = nl;
    column = static_cast<long long>(nc + beyond);
  } else if (l >= old_pos.lines()) {
    line = static_cast<std::size_t>(std::max<long long>(0, static_cast<long long>(l) + line_delta));
  }
  return {line, column};
}

enum class Shifted { done, unordered, unreadable };

// The mappings moved in one pass, written as they are read: the segments
// must come out in order (by line, then column), as they do when the old
// ones were in order, since edits keep the order of what they move.
Shifted shift_mappings_in_order(std::string_view text, std::string_view before, std::string_view after,
                                const std::vector<TextEdit>& edits, std::string& out) {
  Positions old_pos(before), new_pos(after);
  const EditOffsets offsets(edits);
  const long long line_delta = static_cast<long long>(new_pos.lines()) - static_cast<long long>(old_pos.lines());
  out.reserve(text.size() + text.size() / 8 + 16);
  long long state[5] = {0, 0, 0, 0, 0};      // absolute values read
  long long written[5] = {0, 0, 0, 0, 0};    // absolute values written
  long long seg[5] = {0, 0, 0, 0, 0};
  std::size_t fields = 0;
  std::size_t l = 0;         // line read
  std::size_t line_out = 0;  // line written
  bool line_empty = true;
  long long last_column = 0;
  auto finish_segment = [&]() -> Shifted {
    if (fields == 0) return Shifted::done;
    if (fields != 1 && fields != 4 && fields != 5) return Shifted::unreadable;
    for (std::size_t k = 0; k < fields; ++k) seg[k] = state[k] += seg[k];
    auto [line, column] = shifted_position(l, seg[0], old_pos, new_pos, offsets, line_delta);
    if (line < line_out || (line == line_out && !line_empty && column < last_column)) return Shifted::unordered;
    for (; line_out < line; ++line_out) {
      out += ';';
      written[0] = 0;
      line_empty = true;
    }
    if (!line_empty) out += ',';
    line_empty = false;
    last_column = column;
    seg[0] = column;
    for (std::size_t k = 0; k < fields; ++k) {
      append_vlq(out, seg[k] - written[k]);
      written[k] = seg[k];
    }
    fields = 0;
    return Shifted::done;
  };
  Shifted stopped = Shifted::unreadable;
  auto value = [&](long long v) {
    if (fields == 5) return false;
    seg[fields++] = v;
    return true;
  };
  auto separator = [&](char c) {
    if (auto r = finish_segment(); r != Shifted::done) {
      stopped = r;
      return false;
    }
    if (c == ';') {
      ++l;
      state[0] = 0;
    }
    return true;
  };
  if (!read_mapping_values(text, value, separator)) return stopped;
  // Lines without segments at the end stay (as many as the text has gained or lost).
  const std::size_t lines_read = l + 1;
  auto want = static_cast<std::size_t>(std::max<long long>(1, static_cast<long long>(lines_read) + line_delta));
  for (; line_out + 1 < want; ++line_out) out += ';';
  return Shifted::done;
}

// The map decoded, moved, sorted and written again whole.
std::optional<std::string> shift_whole_source_map(std::string_view map, std::string_view before, std::string_view after,
                                                  const std::vector<TextEdit>& edits) {
  auto doc = json::parse(map);
  if (!doc) return std::nullopt;
  json::Value* mappings = doc->is_object() ? doc->as_object()->find("mappings") : nullptr;
  const std::string* text = mappings ? mappings->as_string() : nullptr;
  if (!text) return std::nullopt;
  auto lines = decode_mappings(*text);
  if (!lines) return std::nullopt;

  const EditOffsets offsets(edits);
  Positions old_pos(before), new_pos(after);
  const long long line_delta = static_cast<long long>(new_pos.lines()) - static_cast<long long>(old_pos.lines());
  std::vector<std::vector<MappingSegment>> out;
  for (std::size_t l = 0; l < lines->size(); ++l) {
    for (auto& seg : (*lines)[l]) {
      auto [line, column] = shifted_position(l, seg[0], old_pos, new_pos, offsets, line_delta);
      if (out.size() <= line) out.resize(line + 1);
      seg[0] = column;
      out[line].push_back(std::move(seg));
    }
  }
  // Lines without segments at the end stay (as many as the text has gained or lost).
  auto want = static_cast<std::size_t>(std::max<long long>(1, static_cast<long long>(lines->size()) + line_delta));
  if (out.size() < want) out.resize(want);
  for (auto& segs : out)
    std::stable_sort(segs.begin(), segs.end(), [](const MappingSegment& a, const MappingSegment& b) { return a[0] < b[0]; });
  *mappings = json::Value(encode_mappings(out));
  return json::write(*doc);
}

}  // namespace

std::optional<std::string> shift_source_map(std::string_view map, std::string_view before, std::string_view after,
                                            const std::vector<TextEdit>& edits) {
  // A map without segments fits any text (the quotes of a key cannot occur
  // unescaped inside a JSON string, so this is the member itself).
  if (map.find("\"mappings\":\"\"") != std::string_view::npos) return std::string(map);
  // Only the mappings change: they are moved in place, the rest of the map
  // (its sources' text above all) is copied as it stands.
  if (auto span = mappings_member(map)) {
    std::string shifted;
    switch (shift_mappings_in_order(map.substr(span->begin, span->end - span->begin), before, after, edits, shifted)) {
      case Shifted::done: {
        std::string out;
        out.reserve(map.size() + shifted.size() - (span->end - span->begin));
        out.append(map.substr(0, span->begin));
        out += shifted;
        out.append(map.substr(span->end));
        return out;
      }
      case Shifted::unreadable:
        return std::nullopt;
      case Shifted::unordered:
        break;
    }
  }
  return shift_whole_source_map(map, before, after, edits);
}

}  // namespace vornel::transform
