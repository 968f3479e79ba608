#include "platform/code_frame.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <utf8proc.h>

#include "platform/text.hpp"

namespace vornel::code_frame {

namespace {

// Lines wider than this (in characters) are cut to a window around the span.
constexpr std::size_t kMaxChars = 120;
// How much of the line before the span such a window keeps.
constexpr std::size_t kLead = 40;

struct Line {
  std::size_t start = 0;  // first byte
  std::size_t end = 0;    // the terminator's first byte (or the text's end)
  std::size_t next = 0;   // first byte of the following line
};

// The line that holds byte `offset`.
Line line_at(std::string_view s, std::size_t offset) {
  Line l;
  std::size_t b = offset;
  while (b > 0 && s[b - 1] != '\n' && s[b - 1] != '\r') --b;
  l.start = b;
  std::size_t e = offset;
  while (e < s.size() && s[e] != '\n' && s[e] != '\r') ++e;
  l.end = e;
  l.next = e;
  if (e < s.size()) l.next = (s[e] == '\r' && e + 1 < s.size() && s[e + 1] == '\n') ? e + 2 : e + 1;
  return l;
}

// The line before the one that starts at `start` (which must not be 0).
Line line_before(std::string_view s, std::size_t start) {
  std::size_t e = start - 1;
  if (s[e] == '\n' && e > 0 && s[e - 1] == '\r') --e;
  return line_at(s, e);
}

struct Char {
  std::string text;   // as shown
  std::size_t width;  // terminal columns
  bool tab;
};

// One character of a line as a terminal shows it: control characters (which
// could drive the terminal) become U+FFFD, tabs stay tabs. `i` moves past it.
Char char_at(std::string_view line, std::size_t& i) {
  const std::size_t from = i;
  const char32_t cp = text::next_code_point(line, i);
  if (cp == '\t') return {"\t", 1, true};
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0xFFFD) return {"\xEF\xBF\xBD", 1, false};
  const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
  return {std::string(line.substr(from, i - from)), static_cast<std::size_t>(std::max(w, 0)), false};
}

std::size_t chars_between(std::string_view s, std::size_t from, std::size_t to) {
  std::size_t n = 0;
  while (from < to) {
    text::next_code_point(s, from);
    ++n;
  }
  return n;
}

// Whether `line` holds more than `n` characters (it reads no further than that).
bool longer_than(std::string_view line, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k <= n; ++k) {
    if (i >= line.size()) return false;
    text::next_code_point(line, i);
  }
  return true;
}

// Characters [from, from + kMaxChars) of a line: only these are decoded, so a
// line of any length costs no more than the walk to them.
struct Window {
  std::vector<Char> chars;
  bool cut_before = false;  // the line is shown from a later character
  bool cut_after = false;   // characters follow the window
};

Window window_of(std::string_view line, std::size_t from) {
  Window w;
  w.cut_before = from > 0;
  std::size_t i = 0;
  for (std::size_t n = 0; n < from && i < line.size(); ++n) text::next_code_point(line, i);
  while (i < line.size() && w.chars.size() < kMaxChars) w.chars.push_back(char_at(line, i));
  w.cut_after = i < line.size();
  return w;
}

// The shown text of a window, with "…" where the line is cut.
std::string window_text(const Window& w) {
  std::string out;
  if (w.cut_before) out += "…";
  for (const Char& c : w.chars) out += c.text;
  if (w.cut_after) out += "…";
  return out;
}

}  // namespace

Location locate(std::string_view source, std::size_t offset) {
  offset = std::min(offset, source.size());
  // An offset inside "\r\n" counts as the end of the line the pair ends.
  if (offset > 0 && offset < source.size() && source[offset] == '\n' && source[offset - 1] == '\r') --offset;
  Location loc;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    char c = source[i];
    if (c == '\n' || (c == '\r' && (i + 1 >= source.size() || source[i + 1] != '\n'))) {
      ++loc.line;
      line_start = i + 1;
    }
  }
  loc.column = chars_between(source, line_start, offset) + 1;
  return loc;
}

std::size_t offset_of(std::string_view source, std::size_t line, std::size_t column) {
  std::size_t pos = 0;
  for (std::size_t l = 1; l < line; ++l) {
    Line cur = line_at(source, pos);
    if (cur.next == cur.end) return source.size();  // no further line
    pos = cur.next;
  }
  Line cur = line_at(source, pos);
  for (std::size_t c = 1; c < column && pos < cur.end; ++c) text::next_code_point(source, pos);
  return std::min(pos, cur.end);
}

std::string render(std::string_view source, std::size_t start, std::size_t end) {
  start = std::min(start, source.size());
  end = std::clamp(end, start, source.size());
  // An offset inside "\r\n" belongs to the line the pair ends.
  if (start > 0 && start < source.size() && source[start] == '\n' && source[start - 1] == '\r') --start;
  const Line cur = line_at(source, start);
  const std::size_t number = locate(source, start).line;

  const bool has_before = cur.start > 0;
  const bool has_after = cur.next < source.size();
  const Line before = has_before ? line_before(source, cur.start) : Line{};
  const Line after = has_after ? line_at(source, cur.next) : Line{};

  const std::string_view line = source.substr(cur.start, cur.end - cur.start);
  const std::size_t col0 = chars_between(source, cur.start, start);
  std::size_t span = chars_between(source, start, std::min(end, cur.end));
  if (span == 0) span = 1;
  const std::size_t from = !longer_than(line, kMaxChars) || col0 <= kLead ? 0 : col0 - kLead;
  const Window shown = window_of(line, from);

  const std::size_t last = has_after ? number + 1 : number;
  const std::size_t digits = fmt::formatted_size("{}", last);
  std::string out;
  auto row = [&](bool marked, std::size_t n, std::string_view shown) {
    out += marked ? "> " : "  ";
    fmt::format_to(std::back_inserter(out), "{:>{}} |", n, digits);
    if (!shown.empty()) {
      out += ' ';
      out += shown;
    }
    out += '\n';
  };
  if (has_before) row(false, number - 1, window_text(window_of(source.substr(before.start, before.end - before.start), from)));
  row(true, number, window_text(shown));

  // The caret line: the shown characters before the span as blanks (tabs kept).
  const std::vector<Char>& cs = shown.chars;
  std::string carets = from > 0 ? " " : "";
  const std::size_t shown_end = from + cs.size();
  for (std::size_t i = from; i < std::min(col0, shown_end); ++i) {
    if (cs[i - from].tab) carets += '\t';
    else carets.append(cs[i - from].width, ' ');
  }
  if (col0 > shown_end) carets += ' ';  // the span starts past the window: under the "…"
  std::size_t marks = 0;
  for (std::size_t i = col0; i < std::min(col0 + span, shown_end); ++i) marks += cs[i - from].tab ? 1 : cs[i - from].width;
  carets.append(std::max<std::size_t>(marks, 1), '^');
  out += "  ";
  out.append(digits, ' ');
  out += " | ";
  out += carets;
  out += '\n';

  if (has_after) row(false, number + 1, window_text(window_of(source.substr(after.start, after.end - after.start), from)));
  return out;
}

std::string describe(std::string_view path, std::string_view source, std::size_t start, std::size_t end,
                     std::string_view message) {
  Location loc = locate(source, start);
  std::string out = fmt::format("{}:{}:{}: {}\n", path, loc.line, loc.column, message);
  out += render(source, start, end);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string display_path(const std::filesystem::path& path, const std::filesystem::path& root) {
  std::filesystem::path p = path.lexically_normal();
  if (root.empty() || p.is_absolute() != root.is_absolute()) return p.generic_string();
  std::filesystem::path rel = p.lexically_relative(root.lexically_normal());
  if (rel.empty() || *rel.begin() == "..") return p.generic_string();
  return rel.generic_string();
}

}  // namespace vornel::code_frame
