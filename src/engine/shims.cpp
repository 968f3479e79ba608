/*
 * Rewrites a module's script text for two optional features and puts the JavaScript they need at
 * run time in front of it. apply_i18n_shim makes the message path depend on the browser's locale.
 * apply_encrypt_shim takes the values of the named environment variables, XORs each with one key,
 * and has replace_value_in_script put a __vornel_decrypt call wherever a value stands. The C++
 * mixing and the JavaScript in kDecoder are two halves of one format, so a change to the key
 * handling or the base64 form has to be made in both. Each shim returns the code unchanged when
 * its feature is inactive.
 */
#include "engine/shims.hpp"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#include "engine/module.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "transform/js_text.hpp"

namespace vornel::engine {

using text::base64_encode;
using text::write_json_string_array;

namespace {

constexpr std::string_view kI18nTarget = "divuduvevi_rovu::i18n";
constexpr std::string_view kEncryptTarget = "divuduvevi_rovu::encrypt";

// Makes one pass over the original text, so a `to` that contains `from` is not replaced again.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    auto f = s.find(from, pos);
    if (f == std::string::npos) break;
    out.append(s, pos, f - pos);
    out.append(to);
    pos = f + from.size();
  }
  // `from` is not empty, so a match would have moved pos beyond 0; still 0 means nothing was found
  // and s can stay.
  if (pos == 0) return;
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

// Replaces every occurrence of `value` in the script `code` by the
// expression `call`, keeping the script valid: in code and comments the text
// is replaced as it stands; a string literal that is exactly the value becomes
// the call, one that holds it among other text becomes a parenthesised
// concatenation of its pieces and the call; in a template literal the call
// goes into a substitution. An occurrence right after an odd number of
// backslashes inside a literal is an escape, not the value, and stays.
std::string replace_value_in_script(std::string_view code, std::string_view value, std::string_view call) {
  std::string out;
  out.reserve(code.size());
  // `value` must not be empty: it would match at each position without moving i forward, and the
  // scan would not end. apply_encrypt_shim skips empty values before calling.
  auto matches_at = [&](std::size_t i) { return code.compare(i, value.size(), value) == 0; };
  // Counts the backslashes just before i, going back no further than `start`. For the value "n",
  // the text \n has one and is an escape, while \\n has two, an escaped backslash followed by a
  // real match.
  auto escaped = [&](std::size_t start, std::size_t i) {
    std::size_t n = 0;
    while (i > start && code[i - 1] == '\\') --i, ++n;
    return n % 2 == 1;
  };
  // Whether a "/" at `i` starts a regular expression (by the previous token).
  auto regex_allowed = [&](std::size_t i) {
    // The token before the slash decides. After an operator, an opening bracket or a keyword such
    // as return, an expression must follow and the slash opens a regular expression; after a name,
    // a number, ")" or "]" it is a division.
    std::size_t j = i;
    while (j > 0 && (code[j - 1] == ' ' || code[j - 1] == '\t' || code[j - 1] == '\n' || code[j - 1] == '\r')) --j;
    if (j == 0) return true;
    char p = code[j - 1];
    if (std::string_view("(,=:[!&|?{};+-*%<>~^").find(p) != std::string_view::npos) return true;
    std::size_t k = j;
    while (k > 0 && (std::isalnum(static_cast<unsigned char>(code[k - 1])) || code[k - 1] == '_' || code[k - 1] == '$')) --k;
    std::string_view word = code.substr(k, j - k);
    for (std::string_view kw : {"return", "typeof", "case", "in", "of", "new", "delete", "void", "throw", "yield", "await", "else", "do"})
      if (word == kw) return true;
    return false;
  };
  std::vector<int> templates;  // open `${` braces per template nesting level
  std::size_t i = 0;
  // Copies literal template text and hands control back to the main loop at "${", where ordinary
  // code begins. The main loop calls it again after the matching "}", so nested templates work
  // through the `templates` stack.
  auto template_chunk = [&]() {
    // At the character after "`" or the "}" closing a substitution: up to the next "${" or "`".
    while (i < code.size()) {
      char ch = code[i];
      // Both characters of an escape are copied together, so an escaped backquote does not end the
      // template and an escaped "$" does not open a substitution.
      if (ch == '\\' && i + 1 < code.size()) {
        out.append(code, i, 2);
        i += 2;
        continue;
      }
      if (ch == '`') {
        out += ch;
        ++i;
        return;
      }
      if (ch == '$' && i + 1 < code.size() && code[i + 1] == '{') {
        out += "${";
        i += 2;
        templates.push_back(0);
        return;
      }
      if (matches_at(i)) {
        out += "${";
        out += call;
        out += "}";
        i += value.size();
        continue;
      }
      out += ch;
      ++i;
    }
  };
  while (i < code.size()) {
    char ch = code[i];
    if (ch == '"' || ch == '\'') {
      std::size_t start = i++;
      while (i < code.size() && code[i] != ch && code[i] != '\n') i += code[i] == '\\' ? 2 : 1;
      // A backslash as the last character of the code carries i one past the end, hence the
      // clamping here and in the next line.
      std::size_t end = std::min(i + 1, code.size());
      std::string_view content = code.substr(start + 1, std::min(i, code.size()) - start - 1);
      i = end;
      if (content == value) {
        out += call;
        continue;
      }
      // Offsets are relative to `content`, while `escaped` wants positions in `code`, which is why
      // start + 1 is added.
      std::vector<std::size_t> hits;
      for (std::size_t at = content.find(value); at != std::string_view::npos; at = content.find(value, at + value.size()))
        if (!escaped(start + 1, start + 1 + at)) hits.push_back(at);
      if (hits.empty()) {
        out.append(code, start, end - start);
        continue;
      }
      // The parentheses keep the pieces together as one operand, so a following .length or
      // operator applies to the whole string. With the value V, "id=V;" becomes ("id=" + call +
      // ";"), the pieces reusing the literal's own quote character.
      out += '(';
      std::size_t from = 0;
      bool first = true;
      for (std::size_t at : hits) {
        if (at > from) {
          out += ch;
          out.append(content, from, at - from);
          out += ch;
          out += " + ";
        } else if (first) {
          out += "\"\" + ";  // the result stays a string
        }
        out += call;
        from = at + value.size();
        first = false;
        if (from < content.size()) out += " + ";
      }
      if (from < content.size()) {
        out += ch;
        out.append(content, from, content.size() - from);
        out += ch;
      }
      out += ')';
      continue;
    }
    if (ch == '`') {
      out += ch;
      ++i;
      template_chunk();
      continue;
    }
    if (ch == '/' && i + 1 < code.size() && (code[i + 1] == '/' || code[i + 1] == '*')) {
      bool line = code[i + 1] == '/';
      std::size_t end = line ? code.find('\n', i) : code.find("*/", i + 2);
      end = end == std::string_view::npos ? code.size() : end + (line ? 0 : 2);
      std::string comment(code.substr(i, end - i));
      replace_all(comment, value, call);
      out += comment;
      i = end;
      continue;
    }
    // Regular expressions are copied unchanged, since a call cannot be spliced into one. Comments
    // have to be handled first, because they begin with a slash too.
    if (ch == '/' && regex_allowed(i)) {
      std::size_t start = i++;
      // Inside a character class a slash is an ordinary character: /[/]/ ends at its last slash.
      bool in_class = false;
      while (i < code.size() && code[i] != '\n') {
        if (code[i] == '\\') {
          i += 2;
          continue;
        }
        if (code[i] == '[') in_class = true;
        else if (code[i] == ']') in_class = false;
        else if (code[i] == '/' && !in_class) break;
        ++i;
      }
      i = std::min(i + 1, code.size());
      out.append(code, start, i - start);
      continue;
    }
    // Braces are counted just inside a substitution, to tell its closing "}" from that of an
    // object or block. In ${ {a:1}.a } the inner pair raises the count to 1 and back to 0, and the
    // next "}" finds 0 and returns to the template text.
    if (!templates.empty()) {
      if (ch == '{') ++templates.back();
      if (ch == '}') {
        if (templates.back() == 0) {
          templates.pop_back();
          out += ch;
          ++i;
          template_chunk();
          continue;
        }
        --templates.back();
      }
    }
    if (matches_at(i)) {
      out += call;
      i += value.size();
      continue;
    }
    out += ch;
    ++i;
  }
  return out;
}

int hex_digit(unsigned char c) { return text::hex_digit_value(static_cast<char>(c)); }

// One two-character pair as an unsigned byte: two hex digits, or "+" and one.
std::optional<unsigned char> hex_pair(unsigned char a, unsigned char b) {
  if (a == '+') {
    int d = hex_digit(b);
    if (d < 0) return std::nullopt;
    return static_cast<unsigned char>(d);
  }
  // "1f" gives 1 * 16 + 15 = 31; a negative digit value marks a character that is not hexadecimal.
  int h = hex_digit(a), l = hex_digit(b);
  if (h < 0 || l < 0) return std::nullopt;
  return static_cast<unsigned char>(h * 16 + l);
}

// Reads pairs at even offsets and drops those that do not decode, so the result can be shorter
// than half the text: "0fzz10" gives two bytes, 15 and 16. An odd last character is ignored.
std::string hex_key(std::string_view text) {
  std::string k;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    if (auto b = hex_pair(static_cast<unsigned char>(text[i]), static_cast<unsigned char>(text[i + 1])))
      k.push_back(static_cast<char>(*b));
  return k;
}

// Gives exactly 32 bytes: longer text is cut, and shorter text is filled with zero bytes, 29 of
// them for "abc".
std::string padded_key(std::string_view text) {
  std::string k(text.substr(0, 32));
  k.resize(32, '\0');
  return k;
}

std::uint64_t unix_now() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  // A clock set before 1970 gives 0 instead of wrapping round to a huge unsigned number.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Run-time half of the encryption. Each group of four base64 characters forms 24 bits, and "="
// suppresses the bytes it pads: "TQ==" yields the single byte 77. __vornel_decrypt repeats the XOR
// with __vornel_key, which undoes it, and decodes the bytes as UTF-8. The key constant is not
// defined here; apply_encrypt_shim writes it.
constexpr std::string_view kDecoder =
    "function __vornel_b64dec(s) {\n"
    "  const chars = \"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/\";\n"
    "  let bytes = [];\n"
    "  for (let i = 0; i < s.length; i += 4) {\n"
    "    let n = (chars.indexOf(s[i]) << 18) | (chars.indexOf(s[i+1]) << 12);\n"
    "    if (s[i+2] !== '=') n |= (chars.indexOf(s[i+2]) << 6);\n"
    "    if (s[i+3] !== '=') n |= chars.indexOf(s[i+3]);\n"
    "    bytes.push((n >> 16) & 0xff);\n"
    "    if (s[i+2] !== '=') bytes.push((n >> 8) & 0xff);\n"
    "    if (s[i+3] !== '=') bytes.push(n & 0xff);\n"
    "  }\n"
    "  return new Uint8Array(bytes);\n"
    "}\n"
    "function __vornel_decrypt(enc) {\n"
    "  const decoded = __vornel_b64dec(enc);\n"
    "  const result = new Uint8Array(decoded.length);\n"
    "  for (let i = 0; i < decoded.length; i++) {\n"
    "    result[i] = decoded[i] ^ __vornel_key[i % __vornel_key.length];\n"
    "  }\n"
    "  return new TextDecoder().decode(result);\n"
    "}\n";

}  // namespace

bool i18n_active(const I18nConfig& i18n) { return i18n.enabled && !i18n.locales.empty(); }
bool encrypt_active(const EncryptConfig& e) { return e.enabled && !e.keys.empty(); }

std::string apply_i18n_shim(std::string code, const I18nConfig& i18n) {
  if (!i18n_active(i18n)) return code;
  const std::string& pattern = i18n.message_pattern;
  // The header is added just when the module contains the pattern; other modules keep their text.
  if (!pattern.empty() && code.find(pattern) != std::string::npos) {
    std::string header;
    header += "// i18n locale detection\n";
    header += "const __vornel_locales = " + write_json_string_array(i18n.locales) + ";\n";
    header += "const __vornel_defaultLocale = " + text::js_string_literal(i18n.default_locale) + ";\n";
    // The typeof test avoids a ReferenceError where navigator does not exist. "en-US" is reduced
    // to "en", and a language missing from the configured locales falls back to the default.
    header += "const __vornel_locale = (typeof navigator !== 'undefined' && navigator.language)\n";
    header += "  ? navigator.language.split('-')[0]\n";
    header += "  : __vornel_defaultLocale;\n";
    header +=
        "const __vornel_currentLocale = __vornel_locales.includes(__vornel_locale) ? __vornel_locale : "
        "__vornel_defaultLocale;\n";
    std::string dynamic = pattern;
    // "./messages.${locale}.json" becomes "./messages.${__vornel_currentLocale}.json", which names
    // the constant the header defines.
    replace_all(dynamic, "${locale}", "${__vornel_currentLocale}");
    replace_all(code, pattern, dynamic);
    code = header + "\n" + code;
  }
  log::info(kI18nTarget, "i18n transform: {} locales configured", i18n.locales.size());
  return code;
}

// True when a 64-character key has no decodable pair, the case in which encryption_key falls back
// to the first 32 characters of the text.
bool encryption_key_unusable_hex(const EncryptConfig& e) {
  return e.key && e.key->size() == 64 && hex_key(*e.key).empty();
}

// A configured key of 64 characters is read as hexadecimal, and one of another length as text.
// Without a key, the time and the variable names form one, as in "1700000000:A,B" padded to 32
// bytes, so the result changes with the second in which it is made.
std::string encryption_key(const EncryptConfig& e, std::uint64_t now_secs) {
  if (e.key) {
    if (e.key->size() == 64) {
      std::string k = hex_key(*e.key);
      if (!k.empty()) return k;
      // No pair is hexadecimal: the text itself is the key.
    }
    return padded_key(*e.key);
  }
  std::string names;
  for (std::size_t i = 0; i < e.keys.size(); ++i) {
    if (i) names += ',';
    names += e.keys[i];
  }
  return padded_key(fmt::format("{}:{}", now_secs, names));
}

std::string apply_encrypt_shim(std::string code, const EncryptConfig& e) {
  if (!encrypt_active(e)) return code;
  // Made once and used for all values, because the header carries a single key; a second call
  // could fall in another second and give a different one.
  const std::string key = encryption_key(e, unix_now());
  for (const auto& name : e.keys) {
    const char* raw = std::getenv(name.c_str());
    if (raw == nullptr) continue;
    std::string_view value(raw);
    // The decoder ends in TextDecoder, which would replace invalid UTF-8 bytes, so such a value
    // could not be restored and is left as it is.
    if (value.empty() || !valid_utf8(value)) continue;
    if (code.find(value) == std::string::npos) continue;
    std::string mixed(value);
    // The key repeats when the value is longer. XOR is its own inverse: 0x41 ^ 0x0f is 0x4e, and
    // 0x4e ^ 0x0f is 0x41 again.
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<char>(mixed[i] ^ key[i % key.size()]);
    // Base64 text contains no quotes or backslashes, so it fits into the string literal without
    // escaping.
    code = replace_value_in_script(code, value, "__vornel_decrypt(\"" + base64_encode(mixed) + "\")");
  }
  std::string header = "// Build-time string encryption shim\n";
  // The key constant can call __vornel_b64dec before its text appears because JavaScript hoists
  // function declarations. The constant itself is not usable early, so the header has to precede
  // the module's code.
  header += "const __vornel_key = __vornel_b64dec(\"" + base64_encode(key) + "\");\n";
  header += kDecoder;
  header += "\n";
  log::info(kEncryptTarget, "String encryption: {} keys encrypted", e.keys.size());
  return header + "\n" + code;
}

}  // namespace vornel::engine
