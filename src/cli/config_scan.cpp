#include "cli/config_scan.hpp"

#include <charconv>

#include <fmt/format.h>

#include "platform/text.hpp"

namespace vornel::cli::scan {

namespace {

constexpr auto npos = std::string_view::npos;

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool key_char(char c) { return ascii_alpha(c) || ascii_digit(c) || c == '-' || c == '/' || c == '@' || c == '_'; }
bool quote_char(char c) { return c == '\'' || c == '"'; }

// The patterns of a key: `key:` and `"key":`, with the spaced forms between
// them when asked for.
std::vector<std::string> key_patterns(std::string_view key, bool spaced) {
  std::vector<std::string> out;
  out.push_back(fmt::format("{}:", key));
  if (spaced) out.push_back(fmt::format("{} :", key));
  out.push_back(fmt::format("\"{}\":", key));
  if (spaced) out.push_back(fmt::format("\"{}\" :", key));
  return out;
}

// Where the first occurrence of `pattern` ends, or npos.
std::size_t pattern_end(std::string_view text, std::string_view pattern) {
  std::size_t at = text.find(pattern);
  return at == npos ? npos : at + pattern.size();
}

// From `open` (an opening delimiter), the position just past the delimiter
// that brings the depth back to zero, or npos when the text ends first.
std::size_t balanced_end(std::string_view text, std::size_t open, char opener, char closer) {
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == opener) {
      ++depth;
    } else if (text[i] == closer) {
      if (--depth == 0) return i + 1;
    }
  }
  return npos;
}

std::optional<std::string_view> find_block(std::string_view text, std::string_view key, char opener, char closer) {
  for (const auto& pattern : key_patterns(key, false)) {
    std::size_t end = pattern_end(text, pattern);
    if (end == npos) continue;
    std::string_view after = text.substr(end);
    std::string_view rest = text::trim_start_white_space(after);
    if (rest.empty() || rest.front() != opener) continue;
    std::size_t open = end + (after.size() - rest.size());
    std::size_t close = balanced_end(text, open, opener, closer);
    if (close == npos) continue;
    return text.substr(end, close - end);
  }
  return std::nullopt;
}

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && quote_char(s.front())) s.remove_prefix(1);
  while (!s.empty() && quote_char(s.back())) s.remove_suffix(1);
  return s;
}

// Parses `digits[.digits]` or `.digits` (at least one digit in all).
std::optional<double> parse_decimal(std::string_view s) {
  std::size_t point = s.find('.');
  if (point != npos && s.find('.', point + 1) != npos) return std::nullopt;
  if (s.empty() || s == ".") return std::nullopt;
  std::string normal(s);
  if (normal.front() == '.') normal.insert(normal.begin(), '0');
  if (normal.back() == '.') normal.push_back('0');
  double value = 0;
  auto [ptr, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), value, std::chars_format::fixed);
  if (ec != std::errc() || ptr != normal.data() + normal.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string_view> find_quoted_value(std::string_view text, std::string_view key) {
  for (const auto& pattern : key_patterns(key, true)) {
    std::size_t end = pattern_end(text, pattern);
    if (end == npos) continue;
    std::string_view rest = text::trim_start_white_space(text.substr(end));
    if (rest.empty() || !quote_char(rest.front())) continue;
    std::size_t close = rest.find(rest.front(), 1);
    if (close == npos) continue;
    return rest.substr(1, close - 1);
  }
  return std::nullopt;
}

std::optional<std::string_view> find_object_block(std::string_view text, std::string_view key) {
  return find_block(text, key, '{', '}');
}

std::optional<std::string_view> find_array_block(std::string_view text, std::string_view key) {
  return find_block(text, key, '[', ']');
}

std::optional<double> find_port_number(std::string_view text) {
  for (const auto& pattern : key_patterns("port", false)) {
    std::size_t end = pattern_end(text, pattern);
    if (end == npos) continue;
    std::string_view rest = text::trim_start_white_space(text.substr(end));
    std::size_t n = 0;
    while (n < rest.size() && (ascii_digit(rest[n]) || rest[n] == '.')) ++n;
    if (auto value = parse_decimal(rest.substr(0, n))) return value;
  }
  return std::nullopt;
}

std::optional<bool> find_bool_value(std::string_view text, std::string_view key) {
  for (const auto& pattern : key_patterns(key, false)) {
    std::size_t end = pattern_end(text, pattern);
    if (end == npos) continue;
    std::string_view rest = text::trim_start_white_space(text.substr(end));
    if (rest.starts_with("true")) return true;
    if (rest.starts_with("false")) return false;
  }
  return std::nullopt;
}

std::vector<ObjectEntry> parse_object_entries(std::string_view t) {
  std::vector<ObjectEntry> out;
  const std::size_t n = t.size();
  // The end of a quoted token starting at `from`: past its closing quote, or
  // the end of the text.
  auto quoted_end = [&](std::size_t from) {
    std::size_t close = t.find(t[from], from + 1);
    return close == npos ? n : close + 1;
  };
  auto skip_space = [&](std::size_t at) {
    while (at < n && ascii_space(t[at])) ++at;
    return at;
  };
  std::size_t p = 0;
  while (p < n) {
    char c = t[p];
    if (ascii_space(c)) {
      ++p;
      continue;
    }
    std::size_t q = p;
    if (quote_char(c)) {
      q = quoted_end(p);
    } else {
      while (q < n && key_char(t[q])) ++q;
    }
    const bool empty_token = q == p;
    std::string_view key = strip_quotes(t.substr(p, q - p));
    if (q == n) break;
    std::size_t s = skip_space(q);
    if (s == n) break;
    if (t[s] != ':') {
      if (empty_token) {
        std::size_t next = p;
        text::next_code_point(t, next);  // one whole character
        p = next;
      } else {
        p = s;
      }
      continue;
    }
    std::size_t r = s + 1;
    if (r == n) break;
    r = skip_space(r);
    if (r == n) break;
    std::string value;
    std::size_t e;
    if (quote_char(t[r])) {
      e = quoted_end(r);
      value = strip_quotes(t.substr(r, e - r));
    } else if (t[r] == '{') {
      std::size_t close = balanced_end(t, r, '{', '}');
      e = close == npos ? n : close;
      value = t.substr(r, e - r);
    } else {
      e = t.find_first_of(",}", r);
      if (e == npos) e = n;
      value = text::trim_white_space(t.substr(r, e - r));
    }
    out.emplace_back(std::string(key), std::move(value));
    if (e < n && t[e] == ',') ++e;
    p = e;
  }
  return out;
}

std::optional<std::string_view> find_config_object(std::string_view text) {
  std::size_t open = npos;
  std::size_t call = pattern_end(text, "defineConfig(");
  if (call != npos) open = text.find('{', call);
  if (open == npos) {
    std::size_t exported = pattern_end(text, "export default");
    if (exported != npos) open = text.find('{', exported);
  }
  if (open == npos) return std::nullopt;
  std::size_t close = balanced_end(text, open, '{', '}');
  if (close == npos) return text.substr(open, 1);
  return text.substr(open, close - open);
}

// The array's elements are the runs between its top-level commas; brackets, braces, parentheses and quoted
// texts inside an element are passed over, so an option array such as `legacy({ targets: ['defaults',
// 'not IE 11'] })` names one plugin, not two. An element's name is its first run of letters, digits,
// underscores and hyphens that starts with a letter or underscore.
std::vector<std::string> extract_plugin_names(std::string_view b) {
  std::vector<std::string> out;
  auto take_name = [&](std::string_view element) {
    std::size_t p = 0;
    while (p < element.size() && !(ascii_alpha(element[p]) || element[p] == '_')) ++p;
    if (p >= element.size()) return;
    std::size_t end = p;
    while (end < element.size() &&
           (ascii_alpha(element[end]) || ascii_digit(element[end]) || element[end] == '_' || element[end] == '-'))
      ++end;
    std::string_view name = element.substr(p, end - p);
    if (name != "plugins") out.emplace_back(name);
  };
  std::size_t first = b.find_first_not_of(" \t\r\n");
  // Elements sit one level inside the array's own bracket; a text without it is read as one list.
  const int element_depth = first != npos && b[first] == '[' ? 1 : 0;
  int depth = 0;
  std::size_t element_start = element_depth == 1 ? first + 1 : 0;
  for (std::size_t i = element_depth == 1 ? first + 1 : 0; i < b.size(); ++i) {
    char c = b[i];
    if (c == '\'' || c == '"' || c == '`') {
      // A quoted text: skip to its closing quote (an unclosed one runs to the end).
      for (++i; i < b.size() && b[i] != c; ++i)
        if (b[i] == '\\') ++i;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
      continue;
    }
    if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) {
        if (element_depth == 1 && c == ']') {
          take_name(b.substr(element_start, i - element_start));
          return out;
        }
        continue;
      }
      --depth;
      continue;
    }
    if (c == ',' && depth == 0) {
      take_name(b.substr(element_start, i - element_start));
      element_start = i + 1;
    }
  }
  take_name(b.substr(std::min(element_start, b.size())));
  return out;
}

}  // namespace vornel::cli::scan
