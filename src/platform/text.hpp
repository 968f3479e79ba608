#pragma once
// Text helpers shared by every subsystem: UTF-8 decoding, Unicode
// properties and case mappings, base64, and the escapes used to embed text in
// generated JavaScript and JSON. All pure; safe from any thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace vornel::text {

// ---- UTF-8 ----

bool valid_utf8(std::string_view s);

// Decodes the code point at s[pos] and advances pos. An invalid or truncated
// sequence yields U+FFFD and advances by one byte.
char32_t next_code_point(std::string_view s, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);
std::size_t code_point_count(std::string_view s);
std::u32string to_code_points(std::string_view s);

// ---- Unicode properties ----

bool is_white_space(char32_t cp);  // the White_Space property
bool is_alphabetic(char32_t cp);   // the Alphabetic property
bool is_numeric(char32_t cp);      // general category Nd, Nl or No
bool is_alphanumeric(char32_t cp);
bool is_uppercase(char32_t cp);  // the Uppercase property
bool is_lowercase(char32_t cp);  // the Lowercase property

// The first position at or after `from` where `needle` occurs in `haystack` (npos when none);
// faster than string_view::find over long texts whose bytes often match the needle's first one.
std::size_t find(std::string_view haystack, std::string_view needle, std::size_t from = 0);
inline bool contains(std::string_view haystack, std::string_view needle) {
  return find(haystack, needle) != std::string_view::npos;
}

// ---- Trimming and case ----

// Removes leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view s);
std::string_view trim_start_white_space(std::string_view s);
std::string_view trim_end_white_space(std::string_view s);
// Removes leading and trailing ASCII white space (space, tab, CR, LF, FF, VT).
std::string_view trim_ascii(std::string_view s);

// Full case mappings (one character may become several; final sigma is
// handled in to_lower).
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
// The full upper-case mapping of one character (1 to 3 code points).
std::u32string upper_of(char32_t cp);
std::u32string lower_of(char32_t cp);

// Edit distance counted in code points (insert, delete, substitute cost 1).
std::size_t levenshtein(std::string_view a, std::string_view b);

// ---- Encoders ----

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Strict decoding of standard base64 with padding; white space is not allowed.
Result<std::string> base64_decode(std::string_view text);
// One digit of the standard alphabet: its value (0..63), or -1 for any other
// character.
int base64_digit(char c);

// Appends `s` with JSON string escapes (quotation mark, backslash, \b \t \n
// \f \r, other bytes below 0x20 as \u00xx), without the enclosing quotes.
// Every other byte is copied unchanged.
void append_json_escaped(std::string& out, std::string_view s);

// A JSON array literal of texts: ["a","b"], no spaces.
std::string write_json_string_array(std::span<const std::string> items);
std::string write_json_string_array(std::span<const std::string_view> items);

// A double-quoted JavaScript string literal of `s` that is also valid JSON:
// the escapes of append_json_escaped plus U+2028 and U+2029 as \u2028 and
// \u2029, so the literal is safe anywhere in a script.
std::string js_string_literal(std::string_view s);
void append_js_string_literal(std::string& out, std::string_view s);

// The body of a single-quoted JavaScript string (without the quotes): "\\",
// "'", line feed and carriage return escaped, every other byte as is.
std::string js_single_quoted_body(std::string_view s);

// Which characters html_escape turns into entities besides "&", "<" and ">":
// the quotes, for markup and attribute values; or the braces, for text that
// becomes JSX children (MDX pages), where a brace would open an expression.
enum class HtmlEscape : std::uint8_t { Markup, JsxText };

// The decimal digits of `v` (durations and counts too large for 64 bits).
std::string u128_decimal(unsigned __int128 v);

// Text from the project or the user placed in an HTML page.
std::string html_escape(std::string_view s, HtmlEscape mode = HtmlEscape::Markup);

// `text` with every occurrence of `from` replaced by `to`, left to right; the
// inserted text is not searched again. An empty `from` replaces nothing.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// The value of a hexadecimal digit (either case), or -1 for any other byte.
int hex_digit_value(char c);

// `path` with every byte outside the unreserved set and "/" percent-escaped,
// so that it names the file in a URL whatever its name holds ("#", "?", "%",
// white space, quotes).
std::string url_path_escaped(std::string_view path);

// The parts with `sep` between each two.
std::string join(std::span<const std::string> parts, std::string_view sep);

}  // namespace vornel::text
