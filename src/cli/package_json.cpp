#include "cli/package_json.hpp"

#include <algorithm>

#include "json/json.hpp"

namespace vornel::cli {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Spans of a text already known to be valid JSON.
struct Scanner {
  std::string_view t;

  std::size_t skip_ws(std::size_t i) const {
    while (i < t.size() && is_ws(t[i])) ++i;
    return i;
  }
  std::size_t string_end(std::size_t i) const {  // i at the opening quote
    for (++i; i < t.size() && t[i] != '"'; ++i) {
      if (t[i] == '\\') ++i;
    }
    return i + 1;
  }
  std::size_t value_end(std::size_t i) const {
    if (t[i] == '"') return string_end(i);
    if (t[i] == '{' || t[i] == '[') {
      int depth = 0;
      while (i < t.size()) {
        char c = t[i];
        if (c == '"') {
          i = string_end(i);
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return i + 1;
        ++i;
      }
      return i;
    }
    while (i < t.size() && !is_ws(t[i]) && t[i] != ',' && t[i] != '}' && t[i] != ']') ++i;
    return i;
  }
};

struct Member {
  std::string key;
  std::size_t key_begin = 0, key_end = 0, value_begin = 0, value_end = 0;
};

struct ObjectSpan {
  std::size_t open = 0, close = 0;  // positions of the braces
  std::vector<Member> members;
};

ObjectSpan object_at(const Scanner& s, std::size_t open) {
  ObjectSpan obj;
  obj.open = open;
  std::size_t i = s.skip_ws(open + 1);
  while (i < s.t.size() && s.t[i] != '}') {
    Member m;
    m.key_begin = i;
    m.key_end = s.string_end(i);
    auto key = json::parse(s.t.substr(m.key_begin, m.key_end - m.key_begin));
    if (key && key->as_string()) m.key = *key->as_string();
    i = s.skip_ws(m.key_end);
    i = s.skip_ws(i + 1);  // the colon
    m.value_begin = i;
    m.value_end = s.value_end(i);
    obj.members.push_back(std::move(m));
    i = s.skip_ws(obj.members.back().value_end);
    if (i < s.t.size() && s.t[i] == ',') i = s.skip_ws(i + 1);
  }
  obj.close = i;
  return obj;
}

// The last member named `key` (later duplicates win, as when reading).
const Member* find_member(const ObjectSpan& obj, std::string_view key) {
  const Member* found = nullptr;
  for (const auto& m : obj.members) {
    if (m.key == key) found = &m;
  }
  return found;
}

struct Edit {
  std::size_t begin, end;
  std::string text;
};

// How the members of an object are laid out: the white space before a key
// and between a key and its value.
struct Layout {
  std::string before_key;  // "\n    ", or "" in compact text
  std::string colon = ": ";
};

// The white space before the first character of the line holding `pos`.
std::string line_indent(std::string_view t, std::size_t pos) {
  std::size_t start = t.rfind('\n', pos);
  start = start == std::string_view::npos ? 0 : start + 1;
  std::size_t end = start;
  while (end < t.size() && (t[end] == ' ' || t[end] == '\t')) ++end;
  return std::string(t.substr(start, end - start));
}

// The indentation step of the document: the indent of the first indented
// line, two spaces when there is none.
std::string indent_unit(std::string_view t) {
  for (std::size_t nl = t.find('\n'); nl != std::string_view::npos; nl = t.find('\n', nl + 1)) {
    std::string ind = line_indent(t, nl + 1);
    if (!ind.empty()) return ind;
  }
  return "  ";
}

Layout layout_of(std::string_view t, const ObjectSpan& obj) {
  Layout l;
  const bool multiline = t.find('\n') != std::string_view::npos;
  if (!obj.members.empty()) {
    const Member& last = obj.members.back();
    std::size_t ws = last.key_begin;
    while (ws > 0 && is_ws(t[ws - 1])) --ws;
    l.before_key = std::string(t.substr(ws, last.key_begin - ws));
    // A lone member right after the brace says nothing about the space
    // after a comma; take the document's own habit.
    if (l.before_key.empty() && obj.members.size() == 1) {
      std::size_t comma = t.find(',');
      if (comma != std::string_view::npos && comma + 1 < t.size() && t[comma + 1] == ' ') l.before_key = " ";
    }
    std::string_view between = t.substr(last.key_end, last.value_begin - last.key_end);
    l.colon = std::string(between);
  } else if (multiline) {
    l.before_key = "\n" + line_indent(t, obj.open) + indent_unit(t);
  }
  return l;
}

std::string member_text(const Layout& l, std::string_view key, std::string_view value) {
  return l.before_key + json::quote(key) + l.colon + std::string(value);
}

// Appends members after the last one of `obj`.
Edit append_members(std::string_view t, const ObjectSpan& obj, const std::vector<std::pair<std::string, std::string>>& add) {
  Layout l = layout_of(t, obj);
  std::string text;
  if (!obj.members.empty()) {
    for (const auto& [k, v] : add) text += "," + member_text(l, k, v);
    return {obj.members.back().value_end, obj.members.back().value_end, text};
  }
  for (std::size_t i = 0; i < add.size(); ++i) {
    if (i) text += ",";
    text += member_text(l, add[i].first, add[i].second);
  }
  if (!l.before_key.empty()) text += "\n" + line_indent(t, obj.open);
  return {obj.open + 1, obj.close, text};
}

}  // namespace

std::optional<std::string> with_scripts(std::string_view text,
                                        const std::vector<std::pair<std::string, std::string>>& scripts) {
  auto doc = json::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  Scanner s{text};
  ObjectSpan top = object_at(s, s.skip_ws(0));
  std::vector<Edit> edits;
  if (const Member* m = find_member(top, "scripts")) {
    if (text[m->value_begin] != '{') return std::nullopt;
    ObjectSpan obj = object_at(s, m->value_begin);
    std::vector<std::pair<std::string, std::string>> missing;
    for (const auto& [name, command] : scripts) {
      if (const Member* script = find_member(obj, name)) {
        edits.push_back({script->value_begin, script->value_end, json::quote(command)});
      } else {
        missing.emplace_back(name, json::quote(command));
      }
    }
    if (!missing.empty()) edits.push_back(append_members(text, obj, missing));
  } else {
    // The new object is laid out like the top level, one level deeper.
    Layout outer = layout_of(text, top);
    std::string value = "{";
    const bool multiline = outer.before_key.find('\n') != std::string::npos;
    std::string inner = multiline ? outer.before_key + indent_unit(text) : (outer.before_key.empty() ? "" : " ");
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      if (i) value += ",";
      value += inner + json::quote(scripts[i].first) + outer.colon + json::quote(scripts[i].second);
    }
    value += multiline ? outer.before_key : inner;
    value += "}";
    edits.push_back(append_members(text, top, {{"scripts", value}}));
  }
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin > b.begin; });
  std::string out(text);
  for (const auto& e : edits) out.replace(e.begin, e.end - e.begin, e.text);
  return out;
}

}  // namespace vornel::cli
