#pragma once
// Small text helpers for generated JavaScript: string literals that are safe
// to embed in code, and the Unicode classes the data modules need.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vornel::transform {

// Appends `text` as a double-quoted JSON string literal that is also a valid
// JavaScript literal: quote, backslash and every control character escaped,
// and U+2028/U+2029 written as \u2028/\u2029.
void append_js_string(std::string& out, std::string_view text);
std::string js_string(std::string_view text);

// "[" + each text as js_string, joined by "," + "]".
std::string write_json_string_array(const std::vector<std::string>& texts);

// Standard base64 (RFC 4648, "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);

// Decodes the UTF-8 sequence at `pos`; returns the code point and advances
// `pos`. A malformed byte reads as U+FFFD and advances by one.
char32_t decode_utf8(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);

bool is_unicode_alphabetic(char32_t cp);
// General category Nd, Nl or No.
bool is_unicode_numeric(char32_t cp);
bool is_unicode_white_space(char32_t cp);
bool is_unicode_upper(char32_t cp);
char32_t unicode_upper(char32_t cp);
char32_t unicode_lower(char32_t cp);

// `text` without leading and trailing Unicode White_Space.
std::string_view trim_unicode(std::string_view text);
// `text` without leading and trailing ASCII white space (space, tab, CR, LF, FF, VT).
std::string_view trim_ascii(std::string_view text);

// Every occurrence of `from` replaced by `to` (non-overlapping, left to right).
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace vornel::transform
