// The Vue render compiler: a template tree as nested h(tag, props, ...children) calls.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "js/lexer.hpp"
#include "platform/arena.hpp"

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

struct RenderContext {
  std::string_view scope;
  const VueRenderOptions* options = nullptr;
  std::vector<std::string> locals;  // v-for aliases, $event
};

bool is_global_name(std::string_view n) {
  static const std::set<std::string_view> names = {
      "Infinity", "undefined", "NaN", "isFinite", "isNaN", "parseFloat", "parseInt", "decodeURI",
      "decodeURIComponent", "encodeURI", "encodeURIComponent", "Math", "Number", "Date", "Array", "Object",
      "Boolean", "String", "RegExp", "Map", "Set", "JSON", "Intl", "BigInt", "console", "Error", "Symbol",
      "window", "document", "arguments", "require"};
  return names.contains(n);
}

// The expression with every free name read through the render context ("_ctx.name"), so that refs are
// unwrapped and assignments go through the component's proxy.
std::string context_expression(std::string_view e, RenderContext& cx) {
  Arena arena(e.size() * 2 + 1024);
  std::vector<js::Comment> comments;
  js::Lexer lx(arena, e, comments, true);
  std::string out;
  std::size_t copied = 0;
  js::Tok prev = js::Tok::Eof;
  std::vector<bool> template_braces;  // per open brace: whether it is a template's ${
  std::vector<std::string> arrow_params;
  for (lx.next(); lx.tok.kind != js::Tok::Eof; lx.next()) {
    js::Token t = lx.tok;
    if ((t.kind == js::Tok::Slash || t.kind == js::Tok::SlashEq) &&
        !(prev == js::Tok::Identifier || prev == js::Tok::Number || prev == js::Tok::RParen ||
          prev == js::Tok::RBracket || prev == js::Tok::String)) {
      lx.rescan_regex();
      t = lx.tok;
    } else if (t.kind == js::Tok::RBrace && !template_braces.empty() && template_braces.back()) {
      template_braces.pop_back();
      lx.rescan_template();
      t = lx.tok;
      if (t.kind == js::Tok::TemplateMiddle) template_braces.push_back(true);
      prev = t.kind;
      continue;
    }
    if (t.kind == js::Tok::TemplateHead) template_braces.push_back(true);
    else if (t.kind == js::Tok::LBrace) template_braces.push_back(false);
    else if (t.kind == js::Tok::RBrace && !template_braces.empty()) template_braces.pop_back();
    if (!lx.error().empty()) break;
    if (t.kind == js::Tok::Identifier && prev != js::Tok::Dot && prev != js::Tok::QuestionDot) {
      std::string name(t.value);
      js::Token next = lx.peek();
      bool key = next.kind == js::Tok::Colon && (prev == js::Tok::LBrace || prev == js::Tok::Comma) &&
                 !template_braces.empty() && !template_braces.back();
      if (next.kind == js::Tok::Arrow) arrow_params.push_back(name);
      bool local = std::find(cx.locals.begin(), cx.locals.end(), name) != cx.locals.end() ||
                   std::find(arrow_params.begin(), arrow_params.end(), name) != arrow_params.end();
      if (!key && !local && !is_global_name(name)) {
        out.append(e, copied, t.start - copied);
        bool shorthand = (prev == js::Tok::LBrace || prev == js::Tok::Comma) &&
                         (next.kind == js::Tok::Comma || next.kind == js::Tok::RBrace) && !template_braces.empty() &&
                         !template_braces.back();
        if (shorthand) out += name + ": ";
        out += "_ctx.";
        out.append(e, t.start, t.end - t.start);
        copied = t.end;
        if (cx.options && cx.options->used) cx.options->used->push_back(name);
      }
    }
    prev = t.kind;
  }
  out.append(e, copied);
  return out;
}

bool is_member_path(std::string_view v) {
  v = text::trim_white_space(v);
  if (v.empty()) return false;
  bool start = true;
  for (char ch : v) {
    bool word = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_' || ch == '$' ||
                (static_cast<unsigned char>(ch) >= 0x80);
    bool digit = ch >= '0' && ch <= '9';
    if (start && !word) return false;
    if (ch == '.') {
      start = true;
      continue;
    }
    if (!word && !digit) return false;
    start = false;
  }
  return !start;
}

bool is_function_expression(std::string_view v) {
  v = text::trim_white_space(v);
  if (v.starts_with("function") || v.starts_with("async ")) return true;
  // "x => ..." or "(a, b) => ..."
  auto arrow = v.find("=>");
  if (arrow == npos) return false;
  std::string_view head = text::trim_white_space(v.substr(0, arrow));
  if (head.starts_with('(') && head.ends_with(')')) return head.find('(', 1) == npos;
  return is_member_path(head) && head.find('.') == npos;
}

std::string handler_expression(std::string_view value, RenderContext& cx) {
  if (is_member_path(value) || is_function_expression(value)) return context_expression(value, cx);
  cx.locals.push_back("$event");
  std::string body = context_expression(value, cx);
  cx.locals.pop_back();
  return "($event) => { " + std::string(text::trim_white_space(body)) + " }";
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

// Runs of white space condensed to one space.
std::string condensed(std::string_view t) {
  std::string out;
  bool white = false;
  for (char ch : t) {
    if (ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r' || ch == '\f') {
      white = true;
      continue;
    }
    if (white && !out.empty()) out += ' ';
    white = false;
    out += ch;
  }
  return out;
}

std::string compile_text(const TemplateNode& node, RenderContext& cx) {
  std::string_view t = node.text;
  std::vector<std::string> parts;
  std::string pending = node.space_before ? " " : "";
  std::size_t pos = 0;
  while (true) {
    auto open = t.find("{{", pos);
    if (open == npos) break;
    auto close = t.find("}}", open + 2);
    if (close == npos) break;
    std::string before = condensed(t.substr(pos, open - pos));
    if (open > pos && (t[open - 1] == ' ' || t[open - 1] == '\n' || t[open - 1] == '\t') && !before.empty()) before += ' ';
    if (pos < open && (t[pos] == ' ' || t[pos] == '\n' || t[pos] == '\t')) before.insert(0, " ");
    pending += before;
    if (pending.size() > 1 && pending.starts_with("  ")) pending.erase(0, 1);
    if (!pending.empty()) parts.push_back(quoted(pending));
    pending.clear();
    parts.push_back("(" + context_expression(trimmed(t.substr(open + 2, close - open - 2)), cx) + ")");
    pos = close + 2;
  }
  std::string rest = condensed(t.substr(pos));
  if (pos > 0 && pos < t.size() && (t[pos] == ' ' || t[pos] == '\n' || t[pos] == '\t')) rest.insert(0, " ");
  pending += rest;
  if (node.space_after) pending += ' ';
  if (pending.size() > 1 && pending.starts_with("  ")) pending.erase(0, 1);
  if (pending.size() > 1 && pending.ends_with("  ")) pending.pop_back();
  if (!pending.empty()) parts.push_back(quoted(pending));
  if (parts.empty()) return quoted("");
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

std::string pascal_case(std::string_view tag) {
  std::string out;
  bool up = true;
  for (char ch : tag) {
    if (ch == '-') {
      up = true;
      continue;
    }
    out += up && ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch;
    up = false;
  }
  return out;
}

std::string compile_node(const TemplateNode& node, RenderContext& cx);
std::string compile_children(const std::vector<TemplateNode>& children, RenderContext& cx);

const std::string* attr_of(const TemplateNode& el, std::string_view name) {
  for (const auto& [n, v] : el.attrs)
    if (n == name) return &v;
  return nullptr;
}

std::string compile_element(const TemplateNode& el, RenderContext& cx) {
  if (el.tag == "template" && !el.children.empty()) return "[" + compile_children(el.children, cx) + "]";
  if (el.tag == "slot") {
    std::string name = "default";
    if (const auto* n = attr_of(el, "name")) name = *n;
    std::string slot = "_ctx.$slots[" + quoted(name) + "]";
    std::string fallback = el.children.empty() ? "null" : "[" + compile_children(el.children, cx) + "]";
    return "(" + slot + " ? " + slot + "() : " + fallback + ")";
  }
  bool component = starts_upper(el.tag);
  std::string tag = component ? el.tag : "'" + el.tag + "'";
  if (!component && el.tag.find('-') != npos && cx.options && cx.options->declared &&
      cx.options->declared(pascal_case(el.tag))) {
    component = true;
    tag = pascal_case(el.tag);
  }
  std::vector<std::string> props;
  std::string show;
  for (const auto& [name, value] : el.attrs) {
    std::string_view n = name;
    if (n == "v-if" || n == "v-for" || n == "v-else" || n == "v-else-if") {
    } else if (n == "v-show") {
      show = context_expression(value, cx);
    } else if (n == "v-text") {
      props.push_back("textContent: " + context_expression(value, cx));
    } else if (n == "v-html") {
      props.push_back("innerHTML: " + context_expression(value, cx));
    } else if (n == "v-model") {
      std::string target = context_expression(value, cx);
      props.push_back("value: " + target + ", onInput: (e) => { " + target + " = e.target.value }");
    } else if (n.starts_with(':') || n.starts_with("v-bind:")) {
      std::string_view key = strip_leading(n, ':');
      if (key.starts_with("v-bind:")) key.remove_prefix(7);
      props.push_back(prop_key(key) + ": " + context_expression(value, cx));
    } else if (n.starts_with('@') || n.starts_with("v-on:")) {
      std::string_view event = strip_leading(n, '@');
      if (event.starts_with("v-on:")) event.remove_prefix(5);
      props.push_back(prop_key("on" + upper_first(event)) + ": " + handler_expression(value, cx));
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
  if (!cx.scope.empty() && !component) props.push_back(quoted(cx.scope) + ": ''");
  std::string props_text = !props.empty() ? "{ " + join(props, ", ") + " }" : "{}";
  std::string out = "h(" + tag + ", " + props_text;
  if (component) {
    // A component's content is its default slot.
    if (!el.children.empty()) out += ", { default: () => [" + compile_children(el.children, cx) + "] }";
  } else {
    for (const auto& child : el.children) out += ", " + compile_node(child, cx);
  }
  out += ")";
  if (!show.empty()) out = "_withDirectives(" + out + ", [[_vShow, " + show + "]])";
  return out;
}

// "item in list", "(item, index) in list", "(value, key, index) of object".
std::string compile_for(const TemplateNode& el, std::string_view expr, RenderContext& cx) {
  auto in = expr.find(" in ");
  std::size_t len = 4;
  if (auto of = expr.find(" of "); in == npos || (of != npos && of < in)) in = of;
  if (in == npos) return compile_element(el, cx);
  std::string_view alias = text::trim_white_space(expr.substr(0, in));
  std::string source = context_expression(text::trim_white_space(expr.substr(in + len)), cx);
  if (alias.starts_with('(') && alias.ends_with(')')) alias = alias.substr(1, alias.size() - 2);
  std::size_t added = 0;
  {
    Arena arena(alias.size() * 2 + 256);
    std::vector<js::Comment> comments;
    js::Lexer lx(arena, alias, comments, true);
    js::Tok prev = js::Tok::Eof;
    for (lx.next(); lx.tok.kind != js::Tok::Eof && lx.error().empty(); lx.next()) {
      if (lx.tok.kind == js::Tok::Identifier && prev != js::Tok::Colon) {
        cx.locals.emplace_back(lx.tok.value);
        ++added;
      }
      prev = lx.tok.kind;
    }
  }
  std::string body = compile_element(el, cx);
  cx.locals.resize(cx.locals.size() - added);
  return "_renderList(" + source + ", (" + std::string(alias) + ") => " + body + ")";
}

std::string compile_single(const TemplateNode& el, RenderContext& cx) {
  if (const auto* f = attr_of(el, "v-for")) return compile_for(el, *f, cx);
  return compile_element(el, cx);
}

std::string compile_node(const TemplateNode& node, RenderContext& cx) {
  if (node.is_text()) return compile_text(node, cx);
  if (const auto* cond = attr_of(node, "v-if")) {
    return "(" + context_expression(*cond, cx) + ") ? " + compile_single(node, cx) + " : null";
  }
  return compile_single(node, cx);
}

// Siblings, with v-if / v-else-if / v-else chains as one conditional.
std::string compile_children(const std::vector<TemplateNode>& children, RenderContext& cx) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const auto& node = children[i];
    const std::string* cond = node.is_text() ? nullptr : attr_of(node, "v-if");
    if (!cond) {
      if (!node.is_text() && (attr_of(node, "v-else") || attr_of(node, "v-else-if"))) continue;  // stray branch
      parts.push_back(compile_node(node, cx));
      continue;
    }
    std::string chain = "(" + context_expression(*cond, cx) + ") ? " + compile_single(node, cx) + " : ";
    std::string tail = "null";
    while (i + 1 < children.size() && !children[i + 1].is_text()) {
      const auto& next = children[i + 1];
      if (const auto* elif = attr_of(next, "v-else-if")) {
        chain += "(" + context_expression(*elif, cx) + ") ? " + compile_single(next, cx) + " : ";
        ++i;
      } else if (attr_of(next, "v-else")) {
        tail = compile_single(next, cx);
        ++i;
        break;
      } else {
        break;
      }
    }
    parts.push_back("(" + chain + tail + ")");
  }
  return join(parts, ", ");
}

}  // namespace

std::string compile_vue_template_node(const TemplateNode& node, std::string_view scope_attr) {
  RenderContext cx{scope_attr, nullptr, {}};
  return compile_node(node, cx);
}

std::string compile_vue_render(std::string_view template_text, const VueRenderOptions& options) {
  RenderContext cx{options.scope_attr, &options, {}};
  std::string_view t = text::trim_white_space(template_text);
  std::vector<TemplateNode> nodes;
  if (!t.empty()) nodes = parse_template_nodes(t);
  if (!nodes.empty() && nodes.front().is_text()) nodes.front().space_before = false;
  if (!nodes.empty() && nodes.back().is_text()) nodes.back().space_after = false;
  std::string body = compile_children(nodes, cx);
  if (nodes.size() != 1 || body.starts_with("_renderList(") || body.starts_with("[")) body = "[" + body + "]";
  return "function render(_ctx) {\n  return " + body + ";\n}";
}

std::string compile_vue_render(std::string_view template_text, std::string_view scope_attr) {
  VueRenderOptions options;
  options.scope_attr = scope_attr;
  return compile_vue_render(template_text, options);
}

}  // namespace vornel::transform
