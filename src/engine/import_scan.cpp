// Token-level scan of transformed code for its imports. It does not build a
// tree: it tokenises just enough (strings, comments, templates, regular
// expressions) to see import and export statements for what they are.
#include "engine/import_scan.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include <cctype>
#include <optional>

#include "platform/http_server.hpp"
#include "platform/text.hpp"

namespace vornel::engine {

namespace {

enum class Tok { eof, ident, punct, string, other };

struct Token {
  Tok kind = Tok::eof;
  std::string_view text;  // identifier or punctuator text
  std::size_t at = 0;     // a string literal's opening quote (its value is decoded on demand)
  bool newline_before = false;
};

// Character classes by table: the scan looks at every byte of every output.
enum : std::uint8_t { kIdentStart = 1, kIdentPart = 2, kDigit = 4 };
constexpr auto kClasses = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (alpha || c == '_' || c == '$' || c >= 0x80) t[c] |= kIdentStart;
    if (alpha || digit || c == '_' || c == '$' || c >= 0x80) t[c] |= kIdentPart;
    if (digit) t[c] |= kDigit;
  }
  return t;
}();
bool ident_start(unsigned char c) { return kClasses[c] & kIdentStart; }
bool ident_part(unsigned char c) { return kClasses[c] & kIdentPart; }
bool digit(unsigned char c) { return kClasses[c] & kDigit; }

// Where a skipped string literal's value goes: nowhere.
struct Discard {
  Discard& operator+=(char) { return *this; }
};
void append_code_point(std::string& v, char32_t cp) { text::append_utf8(v, cp); }
void append_code_point(Discard&, char32_t) {}

bool keyword_before_regex(std::string_view w) {
  static constexpr std::string_view kw[] = {"return", "typeof", "case",  "do",    "else",  "in",   "instanceof",
                                            "new",    "delete", "void",  "throw", "yield", "await", "of"};
  for (auto k : kw)
    if (w == k) return true;
  return false;
}

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  Token next() {
    Token t;
    for (;;) {
      skip_space(t);
      if (pos_ >= s_.size()) {
        t.kind = Tok::eof;
        return t;
      }
      char c = s_[pos_];
      // Closing brace of a template substitution: resume the template text.
      // Template text is a token of its own, so that a string inside a
      // substitution (import(`./${"a"}.js`)) never reads as an argument.
      if (c == '}' && !braces_.empty() && braces_.back() == 0) {
        braces_.pop_back();
        ++pos_;
        template_rest();
        set_prev(Tok::other, "`");
        t.kind = Tok::other;
        return t;
      }
      if (c == '"' || c == '\'') {
        t.kind = Tok::string;
        t.at = pos_;
        Discard skipped;
        string_literal(c, skipped);
        set_prev(Tok::string, "");
        return t;
      }
      if (c == '`') {
        ++pos_;
        template_rest();
        set_prev(Tok::other, "`");
        t.kind = Tok::other;
        return t;
      }
      if (c == '/' && regex_allowed()) {
        regex();
        set_prev(Tok::other, "/re/");
        continue;
      }
      auto uc = static_cast<unsigned char>(c);
      if (ident_start(uc) || c == '\\') {
        std::size_t b = pos_;
        while (pos_ < s_.size() && (ident_part(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '\\')) ++pos_;
        t.kind = Tok::ident;
        t.text = s_.substr(b, pos_ - b);
        set_prev(Tok::ident, t.text);
        return t;
      }
      if (digit(uc) || (c == '.' && pos_ + 1 < s_.size() && digit(static_cast<unsigned char>(s_[pos_ + 1])))) {
        while (pos_ < s_.size() && (ident_part((unsigned char)s_[pos_]) || s_[pos_] == '.')) ++pos_;
        set_prev(Tok::other, "0");
        continue;
      }
      // Punctuators: one character is enough for what the scan looks at, except
      // "..." and "?." which must not read as "." property access.
      std::size_t b = pos_;
      if (c == '.' && pos_ + 2 < s_.size() && s_[pos_ + 1] == '.' && s_[pos_ + 2] == '.') pos_ += 3;
      else if (c == '?' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '.' &&
               !(pos_ + 2 < s_.size() && digit(static_cast<unsigned char>(s_[pos_ + 2]))))
        pos_ += 2;
      else ++pos_;
      if (c == '{') braces_.push_back(1);
      else if (c == '}' && !braces_.empty()) braces_.pop_back();
      t.kind = Tok::punct;
      t.text = s_.substr(b, pos_ - b);
      set_prev(Tok::punct, t.text);
      return t;
    }
  }

  // The value of the string literal token `t` (its escapes decoded).
  std::string value(const Token& t) {
    const std::size_t resume = pos_;
    pos_ = t.at;
    std::string v;
    string_literal(s_[pos_], v);
    pos_ = resume;
    return v;
  }

 private:
  void set_prev(Tok k, std::string_view text) {
    prev_kind_ = k;
    prev_text_ = text;
  }

  bool regex_allowed() const {
    switch (prev_kind_) {
      case Tok::eof: return true;
      case Tok::string: return false;
      case Tok::ident: return keyword_before_regex(prev_text_);
      case Tok::other: return false;
      case Tok::punct: return !(prev_text_ == ")" || prev_text_ == "]" || prev_text_ == "}");
    }
    return true;
  }

  void skip_space(Token& t) {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '\n' || c == '\r') {
        t.newline_before = true;
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
        auto e = s_.find("*/", pos_ + 2);
        if (e == std::string_view::npos) {
          pos_ = s_.size();
        } else {
          if (s_.substr(pos_, e - pos_).find('\n') != std::string_view::npos) t.newline_before = true;
          pos_ = e + 2;
        }
      } else if (static_cast<unsigned char>(c) == 0xC2 && pos_ + 1 < s_.size() &&
                 static_cast<unsigned char>(s_[pos_ + 1]) == 0xA0) {
        pos_ += 2;  // no-break space
      } else {
        break;
      }
    }
  }

  // `n` hexadecimal digits at `at`, or nothing.
  std::optional<char32_t> hex_at(std::size_t at, std::size_t n) const {
    if (at + n > s_.size()) return std::nullopt;
    char32_t cp = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const int d = hex_digit(s_[at + k]);
      if (d < 0) return std::nullopt;
      cp = cp * 16 + static_cast<char32_t>(d);
    }
    return cp;
  }
  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // \u followed by XXXX or {X...} at pos_ (just after the "u"); the code
  // unit or point, with pos_ after it.
  std::optional<char32_t> unicode_escape() {
    if (pos_ < s_.size() && s_[pos_] == '{') {
      auto close = s_.find('}', pos_);
      if (close == std::string_view::npos || close == pos_ + 1 || close - pos_ - 1 > 6) return std::nullopt;
      auto cp = hex_at(pos_ + 1, close - pos_ - 1);
      if (!cp || *cp > 0x10FFFF) return std::nullopt;
      pos_ = close + 1;
      return cp;
    }
    auto cp = hex_at(pos_, 4);
    if (cp) pos_ += 4;
    return cp;
  }
  // The escape sequence at pos_ (a backslash), its value appended to `v`:
  // the specifier is the string's value, as the module loader sees it.
  template <class Out>
  void escape(Out& v) {
    const char e = s_[pos_ + 1];
    pos_ += 2;
    switch (e) {
      case 'n': v += '\n'; return;
      case 't': v += '\t'; return;
      case 'r': v += '\r'; return;
      case 'b': v += '\b'; return;
      case 'f': v += '\f'; return;
      case 'v': v += '\v'; return;
      case '0': v += '\0'; return;
      case '\n': return;  // line continuations
      case '\r':
        if (pos_ < s_.size() && s_[pos_] == '\n') ++pos_;
        return;
      case 'x':
        if (auto cp = hex_at(pos_, 2)) {
          pos_ += 2;
          append_code_point(v, *cp);
        } else {
          v += e;
        }
        return;
      case 'u': {
        auto cp = unicode_escape();
        if (!cp) {
          v += e;
          return;
        }
        // A high surrogate and the low one after it are one code point.
        if (*cp >= 0xD800 && *cp <= 0xDBFF && pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
          const std::size_t back = pos_;
          pos_ += 2;
          auto low = unicode_escape();
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            append_code_point(v, 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00));
            return;
          }
          pos_ = back;
        }
        append_code_point(v, *cp);
        return;
      }
      default:
        // U+2028 and U+2029 continue the line too.
        if (e == '\xE2' && pos_ + 1 < s_.size() && s_[pos_] == '\x80' && (s_[pos_ + 1] == '\xA8' || s_[pos_ + 1] == '\xA9')) {
          pos_ += 2;
          return;
        }
        v += e;
        return;
    }
  }

  // The literal at pos_ (its opening quote `q`), its value appended to `v`; pos_ after it.
  template <class Out>
  void string_literal(char q, Out& v) {
    ++pos_;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == q) {
        ++pos_;
        return;
      }
      if (c == '\n') return;  // unterminated: the line ends it
      if (c == '\\' && pos_ + 1 < s_.size()) {
        escape(v);
        continue;
      }
      v += c;
      ++pos_;
    }
  }

  // Template text after "`" or after the "}" of a substitution, up to the
  // closing "`" or the next "${".
  void template_rest() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '\\') {
        pos_ += 2;
        continue;
      }
      if (c == '`') {
        ++pos_;
        return;
      }
      if (c == '$' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '{') {
        pos_ += 2;
        braces_.push_back(0);
        prev_kind_ = Tok::punct;
        prev_text_ = "{";
        return;
      }
      ++pos_;
    }
  }

  void regex() {
    ++pos_;
    bool in_class = false;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '\n') return;
      if (c == '\\') {
        pos_ += 2;
        continue;
      }
      if (c == '[') in_class = true;
      else if (c == ']') in_class = false;
      else if (c == '/' && !in_class) {
        ++pos_;
        while (pos_ < s_.size() && ident_part(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        return;
      }
      ++pos_;
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::vector<int> braces_;  // 1 = ordinary brace, 0 = template substitution
  Tok prev_kind_ = Tok::eof;
  std::string_view prev_text_;
};

bool is_punct(const Token& t, std::string_view p) { return t.kind == Tok::punct && t.text == p; }
bool is_ident(const Token& t, std::string_view w) { return t.kind == Tok::ident && t.text == w; }

}  // namespace

namespace {

// A file named by its plain relative name ("sqlite3.wasm", "lib/w.js"): a URL
// resolves it against import.meta.url as it does "./" before it. Names with
// a scheme, a query or a fragment, and names without an extension (an
// endpoint, not a file), are not taken.
std::optional<std::string> plain_file_name(std::string_view specifier) {
  if (specifier.empty() || specifier.front() == '.' || specifier.front() == '/' ||
      specifier.find_first_of(":?#\\") != std::string_view::npos)
    return std::nullopt;
  std::string_view name = specifier.substr(specifier.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return "./" + std::string(specifier);
}

}  // namespace

std::optional<std::string> worker_url_specifier(std::string_view specifier) {
  if (specifier.starts_with("./") || specifier.starts_with("../") ||
      (specifier.starts_with("/") && !specifier.starts_with("//")))
    return std::string(specifier);
  return plain_file_name(specifier);
}

std::optional<std::string> file_url_specifier(std::string_view specifier) {
  if (specifier.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  if (specifier.starts_with("./") || specifier.starts_with("../")) return std::string(specifier) + "?url";
  if (auto relative = plain_file_name(specifier)) return *relative + "?url";
  return std::nullopt;
}

std::vector<std::string> scan_script_imports(std::string_view code) {
  std::vector<std::string> out;
  Lexer lx(code);
  Token prev;  // previous significant token
  Token t = lx.next();
  // Tokens read ahead by a failed match are re-examined from `pending`.
  std::vector<Token> pending;
  auto advance = [&]() -> Token {
    if (!pending.empty()) {
      Token x = std::move(pending.front());
      pending.erase(pending.begin());
      return x;
    }
    return lx.next();
  };
  // Reads the clause of an import/export declaration up to `from "x"`; returns
  // the specifier, or nothing when the tokens are not such a clause.
  auto from_clause = [&](std::vector<Token>& seen) -> std::optional<std::string> {
    int depth = 0;
    for (int guard = 0; guard < 4096; ++guard) {
      Token x = advance();
      seen.push_back(x);
      if (x.kind == Tok::eof) return std::nullopt;
      if (depth == 0 && is_ident(x, "from")) {
        Token s = advance();
        seen.push_back(s);
        if (s.kind == Tok::string) return lx.value(s);
        return std::nullopt;
      }
      if (is_punct(x, "{")) { ++depth; continue; }
      if (is_punct(x, "}")) {
        if (--depth < 0) return std::nullopt;
        continue;
      }
      if (x.kind == Tok::ident || is_punct(x, ",") || is_punct(x, "*")) continue;
      if (x.kind == Tok::string && depth > 0) continue;  // arbitrary module namespace names
      return std::nullopt;
    }
    return std::nullopt;
  };

  // After "new": Worker or SharedWorker ( new URL ( "x" , import.meta.url ) with
  // a local "x"; returns it, or nothing when the tokens say otherwise.
  // `"x" , import.meta.url )` through `take`: "x", or nothing when the tokens say otherwise.
  auto url_argument = [&](auto& take) -> std::optional<std::string> {
    const Token& specifier = take();
    if (specifier.kind != Tok::string) return std::nullopt;
    std::string value = lx.value(specifier);
    for (std::string_view p : {",", "import", ".", "meta", ".", "url", ")"}) {
      const Token& x = take();
      if (p == "import" || p == "meta" || p == "url" ? !is_ident(x, p) : !is_punct(x, p)) return std::nullopt;
    }
    return value;
  };

  auto worker_url = [&](std::vector<Token>& seen) -> std::optional<std::string> {
    seen.reserve(16);  // at most 13 tokens: references into it stay valid
    auto take = [&]() -> const Token& {
      seen.push_back(advance());
      return seen.back();
    };
    const Token& ctor = take();
    if (!is_ident(ctor, "Worker") && !is_ident(ctor, "SharedWorker")) return std::nullopt;
    if (!is_punct(take(), "(") || !is_ident(take(), "new") || !is_ident(take(), "URL") || !is_punct(take(), "("))
      return std::nullopt;
    std::optional<std::string> value = url_argument(take);
    if (!value) return std::nullopt;
    return worker_url_specifier(*value);
  };

  // After "new" and "URL": ( "x" , import.meta.url ) with a relative "x".
  auto file_url = [&](std::vector<Token>& seen) -> std::optional<std::string> {
    auto take = [&]() -> const Token& {
      seen.push_back(advance());
      return seen.back();
    };
    if (!is_punct(take(), "(")) return std::nullopt;
    std::optional<std::string> value = url_argument(take);
    if (!value) return std::nullopt;
    return file_url_specifier(*value);
  };

  bool in_worker = false;  // the next "new" is the URL of a worker just found
  while (t.kind != Tok::eof) {
    bool member = is_punct(prev, ".") || is_punct(prev, "?.");
    if (!member && is_ident(t, "new")) {
      std::vector<Token> seen;
      seen.reserve(16);
      if (auto specifier = worker_url(seen)) {
        out.push_back(std::move(*specifier));
        in_worker = true;
      } else if (in_worker) {
        in_worker = false;
      } else if (seen.size() == 1 && is_ident(seen[0], "URL")) {
        if (auto specifier = file_url(seen)) out.push_back(std::move(*specifier));
      }
      // The tokens are looked at again either way (the URL's own "new" included).
      pending.insert(pending.begin(), seen.begin(), seen.end());
      prev = std::move(t);
      t = advance();
      continue;
    }
    const bool is_import = !member && is_ident(t, "import");
    const bool is_export = !member && is_ident(t, "export");
    if (is_import || is_export) {
      Token n = advance();
      if (is_import && is_punct(n, "(")) {
        Token a = advance();
        if (a.kind == Tok::string) {
          Token c = advance();
          if (is_punct(c, ")") || is_punct(c, ",")) out.push_back(lx.value(a));
          prev = a;
          t = std::move(c);
          continue;
        }
        prev = n;
        t = std::move(a);
        continue;
      }
      if (is_import && n.kind == Tok::string) {  // import "x"
        out.push_back(lx.value(n));
        prev = n;
        t = advance();
        continue;
      }
      const bool clause = is_punct(n, "{") || is_punct(n, "*") || (is_import && n.kind == Tok::ident);
      if (clause) {
        // The clause up to `from "x"`, starting with n.
        std::vector<Token> seen;
        pending.insert(pending.begin(), n);
        if (auto specifier = from_clause(seen)) {
          out.push_back(std::move(*specifier));
          prev = seen.back();
          t = advance();
          continue;
        }
        // Not a declaration after all: look at the tokens again.
        pending.insert(pending.begin(), seen.begin(), seen.end());
        prev = Token{};
        prev.kind = Tok::ident;
        t = advance();
        continue;
      }
      prev = t;  // import.meta, a property name, ...
      t = std::move(n);
      continue;
    }
    prev = std::move(t);
    t = advance();
  }
  return out;
}

namespace {

bool css_ident_char(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c >= 0x80; }

bool has_scheme(std::string_view s) {
  std::size_t i = 0;
  if (s.empty() || !std::isalpha((unsigned char)s[0])) return false;
  while (i < s.size() && (std::isalnum((unsigned char)s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  return i < s.size() && s[i] == ':';
}

bool remote_or_special(std::string_view s) {
  return s.empty() || s[0] == '#' || s[0] == '/' || has_scheme(s);
}

}  // namespace

std::string css_url_file(std::string_view s) {
  auto cut = s.find_first_of("?#");
  if (cut != std::string_view::npos) s = s.substr(0, cut);
  std::string v = http::percent_decode(s).value_or(std::string(s));
  if (v.empty()) return v;
  if (!(v.starts_with("./") || v.starts_with("../"))) v = "./" + v;
  return v;
}

std::vector<std::string> scan_style_imports(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0, n = s.size();
  auto read_string = [&](char q) {
    std::string v;
    ++i;
    while (i < n && s[i] != q && s[i] != '\n') {
      if (s[i] == '\\' && i + 1 < n) {
        v += s[i + 1];
        i += 2;
        continue;
      }
      v += s[i++];
    }
    if (i < n) ++i;
    return v;
  };
  // url( ... ) with i just after "(": the value, quoted or not.
  auto read_url = [&]() {
    while (i < n && std::isspace((unsigned char)s[i])) ++i;
    std::string v;
    if (i < n && (s[i] == '"' || s[i] == '\'')) {
      v = read_string(s[i]);
    } else {
      auto e = s.find(')', i);
      if (e == std::string_view::npos) e = n;
      v = std::string(text::trim_ascii(s.substr(i, e - i)));
      i = e;
    }
    auto e = s.find(')', i);
    i = e == std::string_view::npos ? n : e + 1;
    return v;
  };
  auto url_at = [&](std::size_t p) {
    return p + 4 <= n && (s[p] == 'u' || s[p] == 'U') && (s[p + 1] == 'r' || s[p + 1] == 'R') &&
           (s[p + 2] == 'l' || s[p + 2] == 'L') && s[p + 3] == '(' &&
           (p == 0 || !css_ident_char(static_cast<unsigned char>(s[p - 1])));
  };
  auto take_url = [&](std::string_view tv) {
    if (!remote_or_special(tv)) {
      std::string local = css_url_file(tv);
      if (!local.empty()) out.push_back(std::move(local));
    }
  };
  // The depth of parentheses inside an image-set(), whose own string
  // arguments are URLs (0: outside one).
  int image_set = 0;
  while (i < n) {
    char c = s[i];
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      auto e = s.find("*/", i + 2);
      i = e == std::string_view::npos ? n : e + 2;
    } else if ((c == '"' || c == '\'') && image_set == 1) {
      std::string v = read_string(c);
      take_url(text::trim_ascii(v));
    } else if (c == '"' || c == '\'') {
      read_string(c);
    } else if (image_set > 0 && (c == '(' || c == ')')) {
      image_set += c == '(' ? 1 : -1;
      ++i;
    } else if (image_set_at(s, i)) {
      image_set = 1;
      i = s.find('(', i) + 1;
    } else if (c == '@' && s.compare(i, 7, "@import") == 0 && !(i + 7 < n && css_ident_char((unsigned char)s[i + 7]))) {
      i += 7;
      while (i < n && std::isspace((unsigned char)s[i])) ++i;
      std::string specifier;
      if (i < n && (s[i] == '"' || s[i] == '\'')) specifier = read_string(s[i]);
      else if (url_at(i)) {
        i += 4;
        specifier = read_url();
      } else continue;
      specifier = std::string(text::trim_ascii(specifier));
      if (!specifier.empty() && !specifier.starts_with("//") && !has_scheme(specifier)) out.push_back(std::move(specifier));
    } else if (url_at(i)) {
      i += 4;
      std::string v = read_url();
      take_url(text::trim_ascii(v));
    } else {
      ++i;
    }
  }
  return out;
}

bool image_set_at(std::string_view css, std::size_t p) {
  // Both names start with "i" or "-": most bytes are told apart here (the
  // scans ask at nearly every byte of a sheet).
  if (p >= css.size() || (css[p] != 'i' && css[p] != 'I' && css[p] != '-')) return false;
  for (std::string_view name : {std::string_view("image-set("), std::string_view("-webkit-image-set(")}) {
    if (p + name.size() > css.size() || (p > 0 && css_ident_char(static_cast<unsigned char>(css[p - 1])))) continue;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k)
      same = std::tolower(static_cast<unsigned char>(css[p + k])) == name[k];
    if (same) return true;
  }
  return false;
}

}  // namespace vornel::engine
