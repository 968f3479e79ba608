#include "transform/data.hpp"

#include <array>
#include <string>

#include <fmt/format.h>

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

bool is_reserved(std::string_view key) {
  if (key == "arguments") return true;
  for (auto w : kReservedWords) {
    if (w == key) return true;
  }
  return false;
}

}  // namespace

bool is_export_name(std::string_view key) {
  if (key.empty()) return false;
  std::size_t pos = 0;
  bool first = true;
  while (pos < key.size()) {
    char32_t cp = decode_utf8(key, pos);
    bool ok = cp == U'_' || cp == U'$' || is_unicode_alphabetic(cp) || is_unicode_numeric(cp);
    if (!ok) return false;
    if (first && is_unicode_numeric(cp)) return false;
    first = false;
  }
  return !is_reserved(key);
}

std::string sanitize_identifier(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool upper_next = true;
  std::size_t pos = 0;
  while (pos < name.size()) {
    std::size_t start = pos;
    char32_t cp = decode_utf8(name, pos);
    if (cp == U'-' || cp == U'_') {
      upper_next = true;
      continue;
    }
    if (upper_next) {
      append_utf8(out, unicode_upper(cp));
      upper_next = false;
    } else {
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
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    std::string_view line = nl == std::string_view::npos ? text.substr(pos) : text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

}  // namespace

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
  auto t = trim_unicode(field);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  return std::string(t);
}

std::string csv_to_module(std::string_view text) {
  auto lines = data_lines(text);
  if (lines.empty()) return "export default [];";
  auto columns = split_csv_line(lines.front());
  std::string out;
  out.reserve(text.size() * 2 + 128);
  out += "export const columns = ";
  out += write_json_string_array(columns);
  out += ";\n";
  out += fmt::format("export const rowCount = {};\n", lines.size() - 1);
  out += "export const rows = [";
  for (std::size_t r = 1; r < lines.size(); ++r) {
    if (r > 1) out += ", ";
    auto fields = split_csv_line(lines[r]);
    out += "{ ";
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c) out += ", ";
      append_js_string(out, columns[c]);
      out += ": ";
      append_js_string(out, c < fields.size() ? std::string_view(fields[c]) : std::string_view());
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
  std::string text(source);
  for (auto& c : text) {
    if (c == '\t') c = ',';
  }
  return plain_module_output(csv_to_module(text));
}

// ---------------------------------------------------------------- GraphQL

namespace {

constexpr std::array<std::pair<std::string_view, GraphqlOperationKind>, 4> kGraphqlKeywords = {{
    {"query", GraphqlOperationKind::query},
    {"mutation", GraphqlOperationKind::mutation},
    {"subscription", GraphqlOperationKind::subscription},
    {"fragment", GraphqlOperationKind::fragment},
}};

std::string_view keyword_of(GraphqlOperationKind kind) {
  return kGraphqlKeywords[static_cast<std::size_t>(kind)].first;
}

bool is_name_start(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '_';
  return is_unicode_alphabetic(cp);
}

bool is_name_char(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_';
  return is_unicode_alphabetic(cp) || is_unicode_numeric(cp);
}

// Text placed between backticks: "\", "`" and "${" escaped.
void append_template_text(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' || c == '`' || (c == '$' && i + 1 < text.size() && text[i + 1] == '{')) out.push_back('\\');
    out.push_back(c);
  }
}

}  // namespace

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
        char32_t cp = decode_utf8(source, pos);
        if (is_name_start(cp)) {
          name_start = here;
          break;
        }
      }
      if (name_start == std::string_view::npos) continue;
      std::size_t name_end = name_start;
      while (name_end < source.size()) {
        std::size_t next = name_end;
        if (!is_name_char(decode_utf8(source, next))) break;
        name_end = next;
      }
      auto brace = source.find('{', name_end);
      if (brace == std::string_view::npos) continue;
      int depth = 0;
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
      search = end;
    }
  }
  return ops;
}

TransformOutput transform_graphql(std::string_view source) {
  auto ops = find_graphql_operations(source);
  std::string out;
  out.reserve(source.size() * 2 + 128);
  for (const auto& op : ops) {
    out += "export const ";
    out += op.name;
    out += " = `";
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
  out += "\n/* TypeScript types:\n";
  for (const auto& op : ops) {
    auto type = sanitize_identifier(op.name);
    out += fmt::format("export type {}Data = unknown;\nexport type {}Vars = unknown;\n", type, type);
  }
  out += "*/\n";
  return plain_module_output(std::move(out));
}

// ---------------------------------------------------------------- JSON, YAML

Result<TransformOutput> transform_json(std::string_view) {
  return fail("JSON modules are not available in this build");
}

Result<TransformOutput> transform_yaml(std::string_view) {
  return fail("YAML modules are not available in this build");
}

}  // namespace vornel::transform
