#pragma once
// The building blocks of the component compilers: cutting blocks out of a
// single-file component, the small template parser, line-based style
// scoping, the Vue render compiler, the Svelte DOM generator and the inline
// Markdown of MDX. Plain text processing; none of them fails.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornel::transform {

struct TemplateAttribute {
  std::string name;
  std::string value;  // "true" for an attribute written without "="
  bool bare = false;  // written without "="
  std::size_t value_at = 0;  // where the value starts in the markup (its name when bare)
  std::size_t name_at = 0;   // where the name starts in the markup

  bool operator==(const TemplateAttribute& o) const { return name == o.name && value == o.value; }
};

struct TemplateNode {
  enum class Kind : std::uint8_t { Text, Element };
  Kind kind = Kind::Text;
  std::string text;  // Text: never empty, trimmed (but when `raw`)
  std::string tag;   // Element
  std::vector<TemplateAttribute> attrs;
  std::vector<TemplateNode> children;
  bool self_closing = false;
  // Text: white space was trimmed from its start / end.
  bool space_before = false;
  bool space_after = false;
  // Text of a Vue template's <pre> or <textarea>: as written, white space and all.
  bool raw = false;
  // Element of a Vue template: no end tag of its name closes it (another one did, or the markup ended).
  bool end_tag_missing = false;
  // Where the node starts in the markup: an element's "<", a text's first
  // character that is not white space.
  std::size_t offset = 0;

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

struct TemplateParseOptions {
  // Vue templates: "{{ … }}" is read whole (a "<" inside it is no tag), a "<"
  // that starts no tag is text, and the white space between two elements
  // stays as a " " text node when it holds no line break.
  bool vue = false;
};

// The top-level nodes of the markup (comments give no node). Text after a
// stray end tag at the top level is not read. The void elements of HTML
// (input, img, br, ...) never take children.
std::vector<TemplateNode> parse_template_nodes(std::string_view markup, TemplateParseOptions options = {});

// Adds "[attr]" to every selector of the style's rule lines (each
// comma-separated selector, before a pseudo-element); at-rule lines, lines
// starting with "}" and the frames of @keyframes stay as written. Every
// output line ends with a line feed.
std::string scope_css_rules(std::string_view css, std::string_view attr);

// ---- Vue ----

// How the names of a Vue template resolve. With `script_setup`, names bound
// by the setup script read `$setup.name` (the component's setup state, refs
// unwrapped), declared props `$props.name`; every other name reads the
// render context `_ctx` (props, data, computed, methods, globals such as
// $route). Names of the template's own scopes (v-for, slot props, $event)
// and a few JavaScript globals (Math, JSON, ...) stay as written.
struct VueTemplateOptions {
  bool script_setup = false;
  const std::vector<std::string>* setup_bindings = nullptr;
  const std::vector<std::string>* props = nullptr;
  // Setup bindings that can never be assigned (functions, constants that hold no ref).
  const std::vector<std::string>* const_bindings = nullptr;
  // The names a destructured defineProps() binds (`const { a, b: c } = defineProps()` binds a and c):
  // setup bindings that read props.
  const std::vector<std::string>* prop_locals = nullptr;
  bool typescript = false;  // expressions may hold TypeScript (stripped with the module later)
  // The component file's name without its extension: a tag that names it
  // (Tree, tree) falls back to the component itself when nothing else of that
  // name is registered.
  std::string self_name;
  // A scoped component none of whose styles is for slotted content: what its
  // slots render does not carry its "-s" attribute.
  bool no_slotted = false;
};

struct VueTemplateResult {
  // "function render(_ctx, _cache, $props, $setup, $data, $options) {…}"
  // calling runtime helpers as `_name`.
  std::string code;
  std::vector<std::string> helpers;  // the helpers named, without the "_", sorted
  std::vector<std::string> used;     // setup bindings the template reads, sorted
  // Files the template loads by relative URL (img src, ...): `_imports_{i}`
  // is the default import of the i-th specifier.
  std::vector<std::string> asset_imports;
  // The first expression that does not parse (its text as the template
  // holds it, the parser's message and where in the text it points).
  struct BadExpression {
    std::string text;
    std::string message;
    std::size_t at = 0;
  };
  std::optional<BadExpression> first_bad;
  // The first mistake of the markup that Vue's compiler stops at: where it
  // stands in the template text and what it is.
  struct SyntaxError {
    std::size_t at = 0;
    std::string message;
  };
  std::optional<SyntaxError> syntax_error;
  // Where the template's elements, texts and expressions went: from `at` in
  // `code` on, the code stands for the template text at `from`. In order.
  struct Mark {
    std::size_t at = 0, from = 0;
  };
  std::vector<Mark> marks;
};

// Compiles a template into a render function of vnodes built with the
// runtime's own helpers (createVNode, renderList, renderSlot, withCtx,
// withDirectives, vModel*, withModifiers, withKeys, ...), as Vue's compiler
// does without its patch-flag optimisations: every update diffs in full.
VueTemplateResult compile_vue_template(std::string_view template_text, const VueTemplateOptions& options = {});

// One expression of the component read as the template reads it (with the
// names of the render function: `$setup`, `$props`, `_ctx`), and the setup
// bindings it reads; nothing when it does not parse.
struct VueExpression {
  std::string code;
  std::vector<std::string> used;  // sorted
};
std::optional<VueExpression> vue_expression(std::string_view expression, const VueTemplateOptions& options = {});

// The text with the HTML character references of markup (&amp; &lt; &#160;
// &#x27; &eacute; &lbrace; ...) decoded as browsers decode them; unknown
// references stay as written. In an attribute value a legacy reference
// written without ";" is not read before a letter, a digit or "=".
std::string decode_html_entities(std::string_view text, bool in_attribute = false);

// ---- Svelte ----

// DOM-building statements for one node held in `var`, indented two spaces
// per depth step. With a scope attribute, every element also gets it.
std::string generate_svelte_dom(const TemplateNode& node, std::string_view var, std::size_t depth,
                                std::string_view scope_attr = {});

// ---- MDX ----

// Bold, emphasis, code spans and links of one line as HTML; other text as is.
std::string render_inline_markdown(std::string_view line);

}  // namespace vornel::transform
