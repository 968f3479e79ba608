/*
 * Turns the text of a data source into the text of an ES module. Each transform reads its input
 * into values, fields or operations, appends JavaScript to one output string and hands that to
 * plain_module_output. Names found in the data pass through is_export_name before they become a
 * `const` binding, because a single bad name would make the whole module unparsable. Data text
 * goes through an escaper first: a string literal, a template literal, or value_expression for
 * JSON values. TSV is reduced to the CSV path, and YAML shares the JSON value writer. The
 * functions keep no state between calls.
 */
#include "transform/data.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "json/json.hpp"
#include "platform/text.hpp"
#include "transform/js_text.hpp"
#include "transform/transform.hpp"

namespace vornel::transform {

// ---------------------------------------------------------------- names

namespace {

// Words that cannot be the name of a `const` binding in module code (modules
// are strict and may use await at the top level), plus the two names strict
// code cannot bind.
constexpr std::array<std::string_view, 47> kReservedWords = {
    "await",     "break",   "case",     "catch",     "class",    "const",      "continue",  "debugger",
    "default",   "delete",  "do",       "else",      "enum",     "export",     "extends",   "false",
    "finally",   "for",     "function", "if",        "import",   "in",         "instanceof", "new",
    "null",      "return",  "super",    "switch",    "this",     "throw",      "true",      "try",
    "typeof",    "var",     "void",     "while",     "with",     "yield",      "implements", "interface",
    "let",       "package", "private",  "protected", "public",   "static",     "eval",
};

// The comparison is exact, so "default" is reserved while "Default" is free. "arguments" is tested
// apart from the table.
bool is_reserved(std::string_view key) {
  if (key == "arguments") return true;
  for (auto w : kReservedWords) {
    if (w == key) return true;
  }
  return false;
}

}  // namespace

// Walks the key by code points, so letters outside ASCII count as letters. "a1" passes, "1a" fails
// on its first character, "a-b" fails at the "-", and "class" passes the character test but is
// refused as a reserved word.
bool is_export_name(std::string_view key) {
  if (key.empty()) return false;
  std::size_t pos = 0;
  bool first = true;
  while (pos < key.size()) {
    char32_t cp = text::next_code_point(key, pos);
    bool ok = cp == U'_' || cp == U'$' || text::is_alphabetic(cp) || text::is_numeric(cp);
    if (!ok) return false;
    if (first && text::is_numeric(cp)) return false;
    first = false;
  }
  return !is_reserved(key);
}

// A separator only sets a flag, so a run of them acts like one: "get__user-id" gives "GetUserId".
// The flag starts out true, which upper-cases the first character. A name made only of separators
// gives an empty string.
std::string sanitize_identifier(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool upper_next = true;
  std::size_t pos = 0;
  while (pos < name.size()) {
    std::size_t start = pos;
    char32_t cp = text::next_code_point(name, pos);
    if (cp == U'-' || cp == U'_') {
      upper_next = true;
      continue;
    }
    if (upper_next) {
      // Only the first code point of the upper-case form is kept, so a character whose upper case
      // is longer than one code point is cut to one.
      text::append_utf8(out, text::upper_of(cp).front());
      upper_next = false;
    } else {
      // next_code_point has moved `pos` past the character, so start to pos is its original bytes,
      // copied without encoding them again.
      out.append(name, start, pos - start);
    }
  }
  return out;
}

// ---------------------------------------------------------------- CSV

namespace {

// Non-empty lines of a text: cut at line feeds, a carriage return before the
// line feed dropped, no extra line after a final line feed.
std::vector<std::string_view> data_lines(std::string_view text) {
  // The views point into `text`, which must outlive the returned vector.
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    std::string_view line = nl == std::string_view::npos ? text.substr(pos) : text.substr(pos, nl - pos);
    // This comes before the test for emptiness, so a line holding just a carriage return and a
    // line feed is dropped as empty too.
    if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

}  // namespace

// The loop pushes a field before it looks for the end, so n commas give n + 1 fields: "a,,b" gives
// "a", "" and "b", and an empty line gives one empty field.
std::vector<std::string> split_csv_line(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t pos = 0;
  while (true) {
    auto comma = line.find(',', pos);
    auto raw = comma == std::string_view::npos ? line.substr(pos) : line.substr(pos, comma - pos);
    fields.push_back(clean_csv_field(raw));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return fields;
}

std::string clean_csv_field(std::string_view field) {
  // White space goes first, so that quotes behind outer blanks are found. Blanks inside the quotes
  // stay, since nothing is trimmed after the quotes are gone.
  auto t = text::trim_white_space(field);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  return std::string(t);
}

// The first non-empty line names the columns and the later ones are rows. "a,b" followed by "1"
// gives columns ["a","b"], rowCount 1 and one row { "a": "1", "b": "" }. Values stay strings; no
// number is recognised here.
std::string csv_to_module(std::string_view text) {
  auto lines = data_lines(text);
  // Without a header line there is just the default export; `columns`, `rowCount` and `rows` are
  // not declared.
  if (lines.empty()) return "export default [];";
  auto columns = split_csv_line(lines.front());
  std::string out;
  out.reserve(text.size() * 2 + 128);
  out += "export const columns = ";
  out += '[';
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (c) out += ',';
    text::append_js_string_literal(out, columns[c]);
  }
  out += ']';
  out += ";\n";
  // The header line is not counted, and blank lines were already dropped by data_lines. At least
  // one line exists here, so the subtraction cannot wrap.
  out += fmt::format("export const rowCount = {};\n", lines.size() - 1);
  out += "export const rows = [";
  for (std::size_t r = 1; r < lines.size(); ++r) {
    if (r > 1) out += ", ";
    auto fields = split_csv_line(lines[r]);
    out += "{ ";
    // The header decides the width of each row: a missing field becomes an empty string and fields
    // beyond the last column are ignored.
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c) out += ", ";
      text::append_js_string_literal(out, columns[c]);
      out += ": ";
      text::append_js_string_literal(out, c < fields.size() ? std::string_view(fields[c]) : std::string_view());
    }
    out += " }";
  }
  out += "];\n";
  out += "export default rows;\n";
  return out;
}

TransformOutput transform_csv(std::string_view source) {
  return plain_module_output(csv_to_module(source));
}

TransformOutput transform_tsv(std::string_view source) {
  // The source is a read-only view, so the tabs are replaced in a copy. The copy lives until
  // csv_to_module has returned a string of its own.
  std::string text(source);
  for (auto& c : text) {
    if (c == '\t') c = ',';
  }
  return plain_module_output(csv_to_module(text));
}

// ---------------------------------------------------------------- GraphQL

namespace {

// The entries must stand in the order of the enum's values, because keyword_of uses the value as
// an index. The order also decides in which order find_graphql_operations reports what it finds.
constexpr std::array<std::pair<std::string_view, GraphqlOperationKind>, 4> kGraphqlKeywords = {{
    {"query", GraphqlOperationKind::query},
    {"mutation", GraphqlOperationKind::mutation},
    {"subscription", GraphqlOperationKind::subscription},
    {"fragment", GraphqlOperationKind::fragment},
}};

std::string_view keyword_of(GraphqlOperationKind kind) {
  return kGraphqlKeywords[static_cast<std::size_t>(kind)].first;
}

// ASCII is decided by explicit ranges and a digit is refused here; beyond ASCII, an alphabetic
// character may start a name.
bool is_name_start(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '_';
  return text::is_alphabetic(cp);
}

// Like is_name_start, with digits added. A "-" ends the name.
bool is_name_char(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_';
  return text::is_alphabetic(cp) || text::is_numeric(cp);
}

// Text placed between backticks: "\", "`" and "${" escaped.
void append_template_text(std::string& out, std::string_view text) {
  // A "$" is escaped only before "{", so a GraphQL variable such as $id stays as written while
  // "${" cannot open a substitution. The test of i + 1 keeps a final "$" from reading past the
  // end.
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' || c == '`' || (c == '$' && i + 1 < text.size() && text[i + 1] == '{')) out.push_back('\\');
    out.push_back(c);
  }
}

}  // namespace

// A scan over the text, not a parser. "query GetUser($id: ID) { user { name } }" gives the name
// "GetUser" and the body "($id: ID) { user { name } }". There is one pass from the start of the
// source for each keyword, so the results are grouped by kind and not by position.
std::vector<GraphqlOperation> find_graphql_operations(std::string_view source) {
  std::vector<GraphqlOperation> ops;
  for (const auto& [keyword, kind] : kGraphqlKeywords) {
    std::size_t search = 0;
    while (true) {
      auto hit = source.find(keyword, search);
      if (hit == std::string_view::npos) break;
      std::size_t after = hit + keyword.size();
      search = after;
      // Skip to the first character that can start a name.
      std::size_t pos = after;
      std::size_t name_start = std::string_view::npos;
      while (pos < source.size()) {
        std::size_t here = pos;
        char32_t cp = text::next_code_point(source, pos);
        if (is_name_start(cp)) {
          name_start = here;
          break;
        }
      }
      if (name_start == std::string_view::npos) break;  // no name anywhere after this one either
      std::size_t name_end = name_start;
      while (name_end < source.size()) {
        std::size_t next = name_end;
        // The decoder moves `next`, a copy, so name_end advances only over characters that belong
        // to the name.
        if (!is_name_char(text::next_code_point(source, next))) break;
        name_end = next;
      }
      auto brace = source.find('{', name_end);
      if (brace == std::string_view::npos) break;  // nor after any later occurrence
      int depth = 0;
      // Stays at the end of the source when the braces never balance, so an unclosed body takes
      // the rest of the text. For "{ a { b } }" the depth goes 1, 2, 1, 0 and the scan stops at
      // the last brace.
      std::size_t end = source.size();
      for (std::size_t i = brace; i < source.size(); ++i) {
        if (source[i] == '{') ++depth;
        else if (source[i] == '}' && --depth == 0) {
          end = i + 1;
          break;
        }
      }
      ops.push_back({std::string(source.substr(name_start, name_end - name_start)),
                     std::string(source.substr(name_end, end - name_end)), kind});
      // The pass goes on behind the body, so the same keyword inside it does not start another
      // operation.
      search = end;
    }
  }
  return ops;
}

TransformOutput transform_graphql(std::string_view source) {
  auto ops = find_graphql_operations(source);
  std::string out;
  out.reserve(source.size() * 2 + 128);
  // A name that cannot be a binding, or one already exported (also the
  // module's own "document"), would make the module unparsable: skipped.
  std::vector<std::string_view> exported = {"document"};
  for (const auto& op : ops) {
    if (!is_export_name(op.name) || std::find(exported.begin(), exported.end(), op.name) != exported.end()) continue;
    // The list holds views of the names in `ops`, so `ops` must not change while it is in use.
    exported.push_back(op.name);
    out += "export const ";
    out += op.name;
    out += " = `";
    // Each part is escaped by itself and the joining blanks are added here. The body starts
    // directly after the name in the source, so its own leading blank is kept as well.
    append_template_text(out, keyword_of(op.kind));
    out += ' ';
    append_template_text(out, op.name);
    out += ' ';
    append_template_text(out, op.body);
    out += "`;\n";
  }
  out += "export const document = `";
  append_template_text(out, source);
  out += "`;\n";
  out += "export default document;\n";
  // These declarations stand inside a block comment, so a JavaScript engine ignores them. The loop
  // runs over every operation found, including those that got no export above.
  out += "\n/* TypeScript types:\n";
  for (const auto& op : ops) {
    auto type = sanitize_identifier(op.name);
    out += fmt::format("export type {}Data = unknown;\nexport type {}Vars = unknown;\n", type, type);
  }
  out += "*/\n";
  return plain_module_output(std::move(out));
}

// ---------------------------------------------------------------- JSON, YAML

namespace {

// Recurses through objects and arrays and stops at the first hit; a scalar has no keys and gives
// false.
bool has_proto_key(const json::Value& v) {
  if (const auto* obj = v.as_object()) {
    for (const auto& m : *obj) {
      if (m.key == "__proto__" || has_proto_key(m.value)) return true;
    }
  } else if (const auto* arr = v.as_array()) {
    for (const auto& e : *arr) {
      if (has_proto_key(e)) return true;
    }
  }
  return false;
}

// Compact JSON is a JavaScript expression once U+2028/U+2029 (which can only
// stand inside its strings) are escaped.
std::string json_as_js(std::string json_text) {
  // Both separators begin with the bytes E2 80 in UTF-8, so text without that pair needs no
  // replacing. Other characters with the same prefix, such as U+2019, get through both
  // replacements unchanged.
  if (json_text.find("\xE2\x80") == std::string::npos) return json_text;
  json_text = replace_all(json_text, "\xE2\x80\xA8", "\\u2028");
  return replace_all(json_text, "\xE2\x80\xA9", "\\u2029");
}

// The expression for a value: its JSON text, or JSON.parse of it when an
// object key "__proto__" would set the prototype in a literal.
std::string value_expression(const json::Value& v) {
  // One such key at any depth switches the whole value: {"a":{"__proto__":1}} is written as
  // JSON.parse of its text. The JSON is quoted once more here because it becomes a string
  // argument.
  if (has_proto_key(v)) return "JSON.parse(" + text::js_string_literal(json::write(v)) + ")";
  return json_as_js(json::write(v));
}

// Accepts an optional sign and decimal digits, nothing else. `out` is written only on success.
bool parse_i64(std::string_view t, std::int64_t& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  // Catches the empty text as well as a sign with no digits.
  if (i == t.size()) return false;
  unsigned __int128 acc = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    acc = acc * 10 + static_cast<unsigned>(t[i] - '0');
    // Once the value passes 2^63 it is pinned to 2^63 + 1, so a long run of digits cannot wrap the
    // 128-bit counter. The loop still goes on, because a later non-digit must be refused as well.
    if (acc > static_cast<unsigned __int128>(INT64_MAX) + 1) acc = static_cast<unsigned __int128>(INT64_MAX) + 2;
  }
  if (negative) {
    if (acc > static_cast<unsigned __int128>(INT64_MAX) + 1) return false;
    // The magnitude 2^63 is valid only with a minus sign and does not fit the signed type before
    // negation, so "-9223372036854775808" is given directly as INT64_MIN.
    out = acc == static_cast<unsigned __int128>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<std::int64_t>(acc);
    return true;
  }
  if (acc > static_cast<unsigned __int128>(INT64_MAX)) return false;
  out = static_cast<std::int64_t>(acc);
  return true;
}

// A decimal floating-point literal: sign, digits with an optional fraction
// (or a point and digits), an optional exponent; or inf / infinity / nan.
bool float_literal(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::string lower;
  for (char c : t.substr(i)) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  // The sign has been skipped and the letters lowered, so "-Inf" and "+NaN" are accepted too.
  if (lower == "inf" || lower == "infinity" || lower == "nan") return true;
  std::size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  // Digits on either side of the point are enough: "1." and ".5" pass, "." fails.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t e = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == e) return false;
  }
  // Trailing text makes the literal invalid: "1.5x" is refused here.
  return i == t.size();
}

}  // namespace

// The order of the tests decides the type. Quotes come first, so "true" in quotes stays text.
// Integers come before floats, so 42 stays an integer, while 9223372036854775808 is too large for
// that and becomes a double.
json::Value parse_yaml_scalar(std::string_view t) {
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return json::Value(t.substr(1, t.size() - 2));
  if (t == "true") return json::Value(true);
  if (t == "false") return json::Value(false);
  if (t == "null" || t == "~") return json::Value(nullptr);
  std::int64_t n = 0;
  if (parse_i64(t, n)) return json::Value(static_cast<long long>(n));
  if (float_literal(t)) {
    // float_literal has checked the whole text before this, since strtod would also take
    // hexadecimal forms and ignore trailing text. The copy supplies the terminating null it needs.
    double d = std::strtod(std::string(t).c_str(), nullptr);
    // JSON has no notation for infinity or NaN, so "inf" and "1e999" fall through and stay
    // strings.
    if (std::isfinite(d)) return json::Value(d);
  }
  return json::Value(t);
}

Result<TransformOutput> transform_json(std::string_view source) {
  auto value = json::parse(source);
  if (!value) return fail("JSON parse error: " + value.error().message());
  std::string out;
  // Top-level keys that can be bindings get a named export as well: {"a":1,"b-c":2} exports `a`
  // and keeps both keys in the default. An array or a scalar has the default export only.
  if (const auto* obj = value->as_object()) {
    for (const auto& m : *obj) {
      if (!is_export_name(m.key)) continue;
      out += fmt::format("export const {} = {};\n", m.key, value_expression(m.value));
    }
  }
  out += "export default ";
  out += value_expression(*value);
  out += ';';
  return plain_module_output(std::move(out));
}

Result<TransformOutput> transform_yaml(std::string_view source) {
  std::vector<std::pair<std::string, json::Value>> entries;
  std::size_t pos = 0;
  while (pos <= source.size()) {
    auto nl = source.find('\n', pos);
    auto line = text::trim_white_space(nl == std::string_view::npos ? source.substr(pos) : source.substr(pos, nl - pos));
    // One past the end marks the last line as read, which is what ends the loop.
    pos = nl == std::string_view::npos ? source.size() + 1 : nl + 1;
    if (line.empty() || line.front() == '#') continue;
    // Only the first colon splits the line, so "time: 10:30" has the value "10:30". Lines without
    // a colon are passed over.
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key(text::trim_white_space(line.substr(0, colon)));
    auto value = parse_yaml_scalar(text::trim_white_space(line.substr(colon + 1)));
    // Keys must be unique, since two `export const` of one name would be a syntax error. A
    // repeated key replaces the value but keeps the place of the first.
    auto same = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; });
    if (same != entries.end()) same->second = std::move(value);
    else entries.emplace_back(std::move(key), std::move(value));
  }
  std::string out;
  for (const auto& [key, value] : entries) {
    if (is_export_name(key)) out += fmt::format("export const {} = {};\n", key, value_expression(value));
  }
  out += "export default { ";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ", ";
    const auto& key = entries[i].first;
    // A computed key makes "__proto__" an own property like any other.
    if (key == "__proto__") out += "[\"__proto__\"]";
    else text::append_js_string_literal(out, key);
    out += ": ";
    out += value_expression(entries[i].second);
  }
  out += " };";
  return plain_module_output(std::move(out));
}

}  // namespace vornel::transform
