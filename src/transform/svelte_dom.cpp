// The Svelte DOM generator: a template tree as createElement / createTextNode statements.
#include <string>

#include <fmt/format.h>

#include "platform/text.hpp"
#include "transform/sfc.hpp"

namespace vornel::transform {

namespace {

// Turns a template tree into JavaScript source text, depth first. generate_svelte_dom writes one
// statement for a text node and hands any other node to element_statements, which calls it again
// for each child. The caller picks the const name of a node, so it can refer to that node
// afterwards. Literal text passes through quoted, while handler bodies, binding targets and {{ }}
// expressions are pasted in as code.
constexpr std::size_t npos = std::string_view::npos;

std::string quoted(std::string_view s) { return "'" + text::js_single_quoted_body(s) + "'"; }

// A text with "{{ expr }}" parts: the literal pieces quoted and each
// expression through String(...), joined with "+".
std::string interpolated_text(std::string_view t) {
  std::string out;
  auto add = [&out](std::string part) {
    if (!out.empty()) out += " + ";
    out += part;
  };
  // For "Hi {{ name }}!", open is 3 and close is 11, so pos moves to 13 and the result is 'Hi ' +
  // String(name) + '!'.
  std::size_t pos = 0;
  while (pos < t.size()) {
    auto open = t.find("{{", pos);
    if (open == npos) break;
    auto close = t.find("}}", open + 2);
    if (close == npos) break;
    if (open > pos) add(quoted(t.substr(pos, open - pos)));
    add("String(" + std::string(text::trim_white_space(t.substr(open + 2, close - open - 2))) + ")");
    pos = close + 2;
  }
  // Also takes an opening "{{" that has no "}}" after it, which stays in the page as literal text.
  if (pos < t.size()) add(quoted(t.substr(pos)));
  return out.empty() ? "''" : out;
}

void element_statements(std::string& out, const TemplateNode& el, std::string_view v, std::size_t depth,
                        std::string_view scope_attr) {
  const std::string i(depth * 2, ' ');
  out += fmt::format("{}const {} = document.createElement('{}');\n", i, v, el.tag);
  for (const auto& attr : el.attrs) {
    const std::string& value = attr.value;
    std::string_view n = attr.name;
    if (n.size() >= 3 && n.starts_with("on:")) {
      // The attribute's value becomes the body of the listener, so it can use e, the event.
      out += fmt::format("{}{}.addEventListener({}, (e) => {{ {} }});\n", i, v, quoted(n.substr(3)), value);
    } else if (n.size() >= 5 && n.starts_with("bind:")) {
      std::string_view p = n.substr(5);
      // Written without a value (bind:value), it binds the variable of the property's name.
      const std::string bound = attr.bare ? std::string(p) : value;
      out += fmt::format("{}{}.{} = {};\n", i, v, p, bound);
      out += fmt::format("{}{}.addEventListener('input', (e) => {{ {} = e.target.{} }});\n", i, v, bound, p);
    } else if (n.starts_with('{') && n.ends_with('}')) {
      // The braces are stripped from the name, and the expression is stored as text in a data
      // attribute; it is not evaluated.
      std::string_view inner = n;
      while (!inner.empty() && inner.front() == '{') inner.remove_prefix(1);
      while (!inner.empty() && inner.back() == '}') inner.remove_suffix(1);
      out += fmt::format("{}{}.setAttribute('data-svelte-expr', {});\n", i, v, quoted(text::trim_white_space(inner)));
    } else if (n == "class") {
      out += fmt::format("{}{}.className = {};\n", i, v, quoted(value));
    } else if (n == "style") {
      out += fmt::format("{}{}.setAttribute('style', {});\n", i, v, quoted(value));
    } else {
      out += fmt::format("{}{}.setAttribute({}, {});\n", i, v, quoted(n), quoted(value));
    }
  }
  // The same scope_attr is passed down to the children, so it marks each element of the subtree;
  // an empty one marks none.
  if (!scope_attr.empty()) out += fmt::format("{}{}.setAttribute({}, '');\n", i, v, quoted(scope_attr));
  for (std::size_t k = 0; k < el.children.size(); ++k) {
    // The name spells the path from the root, as in n_child_0_child_1, which keeps consts from
    // clashing in the one scope they share.
    std::string child = fmt::format("{}_child_{}", v, k);
    // The child's statements must come before the appendChild that names its const.
    out += generate_svelte_dom(el.children[k], child, depth + 1, scope_attr);
    out += fmt::format("{}{}.appendChild({});\n", i, v, child);
  }
}

}  // namespace

std::string generate_svelte_dom(const TemplateNode& node, std::string_view var, std::size_t depth,
                                std::string_view scope_attr) {
  std::string out;
  if (node.is_text()) {
    const std::string i(depth * 2, ' ');
    if (node.text.find("{{") != npos) {
      out += fmt::format("{}const {} = document.createTextNode({});\n", i, var, interpolated_text(node.text));
    } else {
      out += fmt::format("{}const {} = document.createTextNode({});\n", i, var, quoted(node.text));
    }
    return out;
  }
  element_statements(out, node, var, depth, scope_attr);
  return out;
}

}  // namespace vornel::transform
