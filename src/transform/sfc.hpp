#pragma once
// The building blocks of the component compilers: cutting blocks out of a
// single-file component, the small template parser, line-based style
// scoping, the Vue render compiler, the Svelte DOM generator and the inline
// Markdown of MDX. Plain text processing; none of them fails.
#include <cstddef>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.hpp"

namespace vornel::transform {

struct TemplateAttribute {
  std::string name;
  std::string value;  // "true" for an attribute written without "="

  bool operator==(const TemplateAttribute&) const = default;
};

struct TemplateNode {
  enum class Kind : std::uint8_t { Text, Element };
  Kind kind = Kind::Text;
  std::string text;  // Text: never empty, trimmed
  std::string tag;   // Element
  std::vector<TemplateAttribute> attrs;
  std::vector<TemplateNode> children;
  bool self_closing = false;
  // Text: white space was trimmed from its start / end.
  bool space_before = false;
  bool space_after = false;

  bool is_text() const { return kind == Kind::Text; }
  bool operator==(const TemplateNode& o) const {
    return kind == o.kind && text == o.text && tag == o.tag && attrs == o.attrs && children == o.children &&
           self_closing == o.self_closing;
  }
};

// The inner text of the first "<name ...>…</name>" block, trimmed; nothing
// when the start tag, its ">" or the end tag is missing. Nesting is not
// tracked: the block ends at the first end tag of that name.
std::optional<std::string> extract_sfc_block(std::string_view text, std::string_view name);

// The top-level nodes of the markup (comments give no node). Text after a
// stray end tag at the top level is not read.
std::vector<TemplateNode> parse_template_nodes(std::string_view markup);

// Adds "[attr]" to every selector of the style's rule lines (each
// comma-separated selector, before a pseudo-element); at-rule lines, lines
// starting with "}" and the frames of @keyframes stay as written. Every
// output line ends with a line feed.
std::string scope_css_rules(std::string_view css, std::string_view attr);

// Backslash, single quote, line feed and carriage return escaped for a
// single-quoted JavaScript string.
inline std::string escape_js_single_quoted(std::string_view text) { return text::js_single_quoted_body(text); }

// ---- Vue ----

// "function render() {\n  return …;\n}" building the template with h(…)
// calls. With a scope attribute, every element also gets it as a prop.
std::string compile_vue_render(std::string_view template_text, std::string_view scope_attr = {});

struct VueRenderOptions {
  std::string_view scope_attr;
  // Whether the component's script binds a name (kebab-case tags of imported components).
  std::function<bool(std::string_view)> declared;
  // Receives every name the template reads from the component.
  std::vector<std::string>* used = nullptr;
};
std::string compile_vue_render(std::string_view template_text, const VueRenderOptions& options);
std::string compile_vue_template_node(const TemplateNode& node, std::string_view scope_attr = {});

// ---- Svelte ----

// DOM-building statements for one node held in `var`, indented two spaces
// per depth step. With a scope attribute, every element also gets it.
std::string generate_svelte_dom(const TemplateNode& node, std::string_view var, std::size_t depth,
                                std::string_view scope_attr = {});

// ---- MDX ----

// Bold, emphasis, code spans and links of one line as HTML; other text as is.
std::string render_inline_markdown(std::string_view line);

}  // namespace vornel::transform
