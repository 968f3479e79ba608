#pragma once
// Small scanners that pull values out of another build tool's configuration
// file read as plain text. They do not understand JavaScript: strings,
// comments and expressions are text like any other, so a key inside a comment
// is found like a real one. Pure functions; absence is an ordinary result.
//
// A keyed scanner looks for `key:` and then `"key":` (find_quoted_value also
// tries `key :` and `"key" :` in between), examining only the first
// occurrence of each form; the text after it, with leading white space
// skipped, is what the scanner reads.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vornel::cli::scan {

// The text between the quotes of a quoted value after `key` (either quote
// kind; a backslash does not protect a quote).
std::optional<std::string_view> find_quoted_value(std::string_view text, std::string_view key);

// The brace-balanced object after `key`, with the white space that stood
// before its opening brace and through its closing brace.
std::optional<std::string_view> find_object_block(std::string_view text, std::string_view key);

// The bracket-balanced array after `key`, likewise.
std::optional<std::string_view> find_array_block(std::string_view text, std::string_view key);

// The number after `port:`, read from the run of digits and points there.
std::optional<double> find_port_number(std::string_view text);

// `true` or `false` right after `key`.
std::optional<bool> find_bool_value(std::string_view text, std::string_view key);

using ObjectEntry = std::pair<std::string, std::string>;

// The key/value entries of an object text, in source order. Quoted keys and
// values lose their quotes; an object value is kept whole, braces included;
// any other value runs to the next comma or closing brace.
std::vector<ObjectEntry> parse_object_entries(std::string_view text);

// The configuration object of a file: the first brace after `defineConfig(`,
// else after `export default`, through its balanced closing brace (the lone
// opening brace when it never closes).
std::optional<std::string_view> find_config_object(std::string_view text);

// The call names in a plugin array: `[react(), legacy({...})]` gives react
// and legacy.
std::vector<std::string> extract_plugin_names(std::string_view text);

}  // namespace vornel::cli::scan
