// The Vue render compiler: a template tree as nested h(tag, props, ...children) calls.
#include <string>
#include <vector>

#include "platform/text.hpp"
#include "transform/sfc.hpp"

namespace vornel::transform {

namespace {

constexpr std::size_t npos = std::string_view::npos;

std::string quoted(std::string_view s) { return "'" + escape_js_single_quoted(s) + "'"; }

// A property key: bare when it is a plain identifier, else quoted (a dash or colon in an attribute name).
std::string prop_key(std::string_view name) {
  bool ident = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (char ch : name) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '$';
    if (!ok) ident = false;
  }
  return ident ? std::string(name) : quoted(name);
}

std::string trimmed(std::string_view s) { return std::string(text::trim_white_space(s)); }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string compile_text(std::string_view t) {
  if (t.find("{{") == npos) return quoted(t);
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (true) {
    auto open = t.find("{{", pos);
    if (open == npos) break;
    if (auto before = trimmed(t.substr(pos, open - pos)); !before.empty()) parts.push_back(quoted(before));
    auto close = t.find("}}", open + 2);
    if (close == npos) {
      parts.push_back(quoted(trimmed(t.substr(open))));
      pos = t.size();
      break;
    }
    parts.push_back("(" + trimmed(t.substr(open + 2, close - open - 2)) + ")");
    pos = close + 2;
  }
  if (pos < t.size()) {
    if (auto rest = trimmed(t.substr(pos)); !rest.empty()) parts.push_back(quoted(rest));
  }
  if (parts.size() == 1) return parts[0];
  return "[" + join(parts, ", ") + "]";
}

std::string_view strip_leading(std::string_view s, char ch) {
  while (!s.empty() && s.front() == ch) s.remove_prefix(1);
  return s;
}

// Inline style text as an object keyed by the property names as written
// (lower case, quoted), which the runtime accepts like camel case.
std::string style_object(std::string_view value) {
  std::vector<std::string> entries;
  std::size_t pos = 0;
  while (pos <= value.size()) {
    auto semi = value.find(';', pos);
    std::string_view piece = text::trim_white_space(value.substr(pos, (semi == npos ? value.size() : semi) - pos));
    pos = semi == npos ? value.size() + 1 : semi + 1;
    auto colon = piece.find(':');
    if (colon == npos) continue;
    std::string prop = text::to_lower(text::trim_white_space(piece.substr(0, colon)));
    entries.push_back(quoted(prop) + ": " + quoted(text::trim_white_space(piece.substr(colon + 1))));
  }
  return "{ " + join(entries, ", ") + " }";
}

std::string upper_first(std::string_view s) {
  if (s.empty()) return {};
  std::size_t p = 0;
  char32_t cp = text::next_code_point(s, p);
  std::string out;
  for (char32_t u : text::upper_of(cp)) text::append_utf8(out, u);
  out += s.substr(p);
  return out;
}

bool starts_upper(std::string_view s) {
  if (s.empty()) return false;
  std::size_t p = 0;
  return text::is_uppercase(text::next_code_point(s, p));
}

std::string compile_element(const TemplateNode& el, std::string_view scope_attr) {
  const bool component = starts_upper(el.tag);
  std::string tag = component ? el.tag : "'" + el.tag + "'";
  std::vector<std::string> props;
  bool structural = false;
  for (const auto& [name, value] : el.attrs) {
    std::string_view n = name;
    if (n == "v-if" || n == "v-for" || n == "v-else" || n == "v-show") {
      structural = true;
    } else if (n == "v-text") {
      props.push_back("textContent: " + value);
    } else if (n == "v-html") {
      props.push_back("innerHTML: " + value);
    } else if (n == "v-model") {
      props.push_back("value: " + value + ", onInput: (e) => { " + value + " = e.target.value }");
    } else if (n.starts_with(':') || n.starts_with("v-bind:")) {
      std::string_view key = strip_leading(n, ':');
      if (key.starts_with("v-bind:")) key.remove_prefix(7);
      props.push_back(prop_key(key) + ": " + value);
    } else if (n.starts_with('@') || n.starts_with("v-on:")) {
      std::string_view event = strip_leading(n, '@');
      if (event.starts_with("v-on:")) event.remove_prefix(5);
      std::string handler = value.find('(') != npos ? value : "() => " + value + "()";
      props.push_back(prop_key("on" + upper_first(event)) + ": " + handler);
    } else if (n == "class") {
      props.push_back("class: " + quoted(value));
    } else if (n == "style") {
      props.push_back("style: " + style_object(value));
    } else if (n.starts_with("data-") || n.starts_with("aria-")) {
      props.push_back(quoted(n) + ": " + quoted(value));
    } else {
      props.push_back(prop_key(name) + ": " + quoted(value));
    }
  }
  if (!scope_attr.empty() && !component) props.push_back(quoted(scope_attr) + ": ''");
  std::string props_text = !props.empty() ? "{ " + join(props, ", ") + " }" : structural ? "{  }" : "{}";
  std::string out = "h(" + tag + ", " + props_text;
  for (const auto& child : el.children) out += ", " + compile_vue_template_node(child, scope_attr);
  out += ")";
  return out;
}

}  // namespace

std::string compile_vue_template_node(const TemplateNode& node, std::string_view scope_attr) {
  if (node.is_text()) return compile_text(node.text);
  return compile_element(node, scope_attr);
}

std::string compile_vue_render(std::string_view template_text, std::string_view scope_attr) {
  std::string_view t = text::trim_white_space(template_text);
  std::vector<TemplateNode> nodes;
  if (!t.empty()) nodes = parse_template_nodes(t);
  std::string body;
  if (nodes.size() == 1) {
    body = compile_vue_template_node(nodes[0], scope_attr);
  } else {
    std::vector<std::string> parts;
    for (const auto& n : nodes) parts.push_back(compile_vue_template_node(n, scope_attr));
    body = "[" + join(parts, ", ") + "]";
  }
  return "function render() {\n  return " + body + ";\n}";
}

}  // namespace vornel::transform
