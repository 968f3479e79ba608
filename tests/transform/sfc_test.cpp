// Component blocks, the template parser, style scoping, the Vue render
// compiler and the Svelte DOM generator.
#include <gtest/gtest.h>

#include "transform/sfc.hpp"

namespace vornel::transform {
namespace {

TemplateNode text(std::string t) {
  TemplateNode n;
  n.text = std::move(t);
  return n;
}

TemplateNode element(std::string tag, std::vector<TemplateAttribute> attrs = {}, std::vector<TemplateNode> children = {},
                     bool self_closing = false) {
  TemplateNode n;
  n.kind = TemplateNode::Kind::Element;
  n.tag = std::move(tag);
  n.attrs = std::move(attrs);
  n.children = std::move(children);
  n.self_closing = self_closing;
  return n;
}

TEST(SfcBlock, ExtractsTheFirstBlockTrimmed) {
  const std::string file = "<template>\n  <p>a</p>\n</template>\n<script setup lang=\"ts\">\nconst a = 1;\n</script>\n"
                           "<style scoped></style>";
  EXPECT_EQ(extract_sfc_block(file, "template"), "<p>a</p>");
  EXPECT_EQ(extract_sfc_block(file, "script"), "const a = 1;");  // prefix match over the attributes
  EXPECT_EQ(extract_sfc_block(file, "style"), "");               // empty, not missing
  EXPECT_EQ(extract_sfc_block(file, "custom"), std::nullopt);
  EXPECT_EQ(extract_sfc_block("<style>a{}", "style"), std::nullopt);  // no end tag
  EXPECT_EQ(extract_sfc_block("<style", "style"), std::nullopt);      // no ">"
  // Nesting is not tracked: the block ends at the first end tag.
  EXPECT_EQ(extract_sfc_block("<template><template>x</template>y</template>", "template"), "<template>x");
}

TEST(TemplateParser, ElementsAttributesAndText) {
  struct Case {
    std::string markup;
    std::vector<TemplateNode> want;
  };
  const std::vector<Case> cases = {
      {"<div class=\"a\" disabled></div>", {element("div", {{"class", "a"}, {"disabled", "true"}})}},
      {"<img src=logo.png/>", {element("img", {{"src", "logo.png"}}, {}, true)}},
      {"<p>Hello <b>world</b>!</p>", {element("p", {}, {text("Hello"), element("b", {}, {text("world")}), text("!")})}},
      {"<button @click='save(1)' :title = t v-on:key.enter=\"go\">+</button>",
       {element("button", {{"@click", "save(1)"}, {":title", "t"}, {"v-on:key.enter", "go"}}, {text("+")})}},
      // Text with non-ASCII letters and a no-break space around it.
      {"<i>\xC2\xA0Grüße, 世界\xC2\xA0</i>", {element("i", {}, {text("Grüße, 世界")})}},
      {"a <!-- gone --> b", {text("a"), text("b")}},
      {"<p>x</p><!-- never closed <b>y</b>", {element("p", {}, {text("x")})}},
      {"a < b", {text("a"), text("b")}},
      {"<a title=\"never closed>x</a>", {}},  // the value runs to the end; the element is unfinished
      // No void elements: input takes what follows until an end tag.
      {"<input><span>s</span></div><em>after</em>",
       {element("input", {}, {element("span", {}, {text("s")})}), element("em", {}, {text("after")})}},
      // A stray end tag ends the top level.
      {"<p>a</p></x><p>b</p>", {element("p", {}, {text("a")})}},
      // Characters that cannot start a name are passed over; braces stay one name.
      {"<p = {handler} {...rest} x>t</p>", {element("p", {{"{handler}", "true"}, {"{...rest}", "true"}, {"x", "true"}}, {text("t")})}},
      {"<p #ref _x/>", {element("p", {{"#ref", "true"}, {"_x", "true"}}, {}, true)}},
      {"<my-button:x data-a=1 />", {element("my-button:x", {{"data-a", "1"}}, {}, true)}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_template_nodes(c.markup), c.want) << c.markup;
}

TEST(TemplateParser, DeepNestingDoesNotOverflow) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  auto nodes = parse_template_nodes(deep);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_FALSE(compile_vue_render(deep).empty());
}

TEST(ScopedStyles, AttributeOnEverySelectorOfRuleLines) {
  const std::string a = "data-v-vornel";
  struct Case {
    std::string css, want;
  };
  const std::vector<Case> cases = {
      {".btn { color: red; }", ".btn[data-v-vornel] { color: red; }\n"},
      {"a{", "a[data-v-vornel] {\n"},
      {".a, .b > p {", ".a[data-v-vornel], .b > p[data-v-vornel] {\n"},
      {"p::before { content: 'x' }", "p[data-v-vornel]::before { content: 'x' }\n"},
      {":is(.a, .b) {", ":is(.a, .b)[data-v-vornel] {\n"},
      {"a { b { } }", "a[data-v-vornel] { b[data-v-vornel] { } }\n"},
      // At-rules pass, indented or not; the rules inside are scoped.
      {"@media (min-width: 1px) {\n  .x { top: 0 }\n}\n", "@media (min-width: 1px) {\n  .x[data-v-vornel] { top: 0 }\n}\n"},
      {"  @supports (display: grid) {\n", "  @supports (display: grid) {\n"},
      {"} .y {", "} .y {\n"},
      {"color: red;\r\n.z {\r\n", "color: red;\n.z[data-v-vornel] {\n"},
      // Keyframe selectors are not selectors of elements.
      {"@keyframes spin {\n  from { opacity: 0 }\n  to { opacity: 1 }\n}\n.k {",
       "@keyframes spin {\n  from { opacity: 0 }\n  to { opacity: 1 }\n}\n.k[data-v-vornel] {\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(scope_css_rules(c.css, a), c.want) << c.css;
}

TEST(JsEscapes, SingleQuotedAndHtml) {
  EXPECT_EQ(escape_js_single_quoted("a\\b'c\nd\re"), "a\\\\b\\'c\\nd\\re");
  EXPECT_EQ(text::html_escape("a & <b> {c} \"'", text::HtmlEscape::JsxText),
            "a &amp; &lt;b&gt; &#123;c&#125; \"'");
}

TEST(VueRender, CompilesTemplates) {
  struct Case {
    std::string tmpl, want;
  };
  const std::vector<Case> cases = {
      {"", "function render(_ctx) {\n  return [];\n}"},
      {"<p>a</p><p>b</p>", "function render(_ctx) {\n  return [h('p', {}, 'a'), h('p', {}, 'b')];\n}"},
      {"<MyButton/>", "function render(_ctx) {\n  return h(MyButton, {});\n}"},
      {"<my-button/>", "function render(_ctx) {\n  return h('my-button', {});\n}"},
      {"<div class=\"a\"><span>{{ n }}</span></div>",
       "function render(_ctx) {\n  return h('div', { class: 'a' }, h('span', {}, (_ctx.n)));\n}"},
      // Conditional chains and lists.
      {"<p v-if=\"a\">1</p><p v-else-if=\"b\">2</p><p v-else>3</p>",
       "function render(_ctx) {\n  return [((_ctx.a) ? h('p', {}, '1') : (_ctx.b) ? h('p', {}, '2') : h('p', {}, '3'))];\n}"},
      {"<ul><li v-for=\"(item, i) in items\" :key=\"item.id\">{{ i }} {{ item.name }} {{ x }}</li></ul>",
       "function render(_ctx) {\n  return h('ul', {}, _renderList(_ctx.items, (item, i) => h('li', { key: item.id }, "
       "[(i), ' ', (item.name), ' ', (_ctx.x)])));\n}"},
      {"<p v-show=\"on\">x</p>", "function render(_ctx) {\n  return _withDirectives(h('p', {}, 'x'), [[_vShow, _ctx.on]]);\n}"},
      // Slot content of a component and a slot's fallback.
      {"<Card>hi</Card>", "function render(_ctx) {\n  return h(Card, {}, { default: () => ['hi'] });\n}"},
      {"<slot>none</slot>",
       "function render(_ctx) {\n  return (_ctx.$slots['default'] ? _ctx.$slots['default']() : ['none']);\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(compile_vue_render(c.tmpl), c.want) << c.tmpl;
}

TEST(VueRender, AttributesAndDirectives) {
  struct Case {
    std::string tmpl, want;
  };
  auto node = [](const std::string& t) { return compile_vue_template_node(parse_template_nodes(t).at(0)); };
  const std::vector<Case> cases = {
      // Handlers are functions: a name or member path as it is, anything else run by an arrow.
      {"<b @click=\"save\"/>", "h('b', { onClick: _ctx.save })"},
      {"<b @click=\"store.save\"/>", "h('b', { onClick: _ctx.store.save })"},
      {"<b @click=\"save(1)\"/>", "h('b', { onClick: ($event) => { _ctx.save(1) } })"},
      {"<b @click=\"count++\"/>", "h('b', { onClick: ($event) => { _ctx.count++ } })"},
      {"<b @input=\"v = $event.target.value; n += 1\"/>",
       "h('b', { onInput: ($event) => { _ctx.v = $event.target.value; _ctx.n += 1 } })"},
      {"<b @click=\"e => go(e, 'x')\"/>", "h('b', { onClick: e => _ctx.go(e, 'x') })"},
      {"<b v-on:update:x=\"f\"/>", "h('b', { 'onUpdate:x': _ctx.f })"},
      {"<b :title=\"t\" v-bind:alt=\"a\" title=\"t\"/>", "h('b', { title: _ctx.t, alt: _ctx.a, title: 't' })"},
      {"<b :aria-label=\"l\" http-equiv=\"x\"/>", "h('b', { 'aria-label': _ctx.l, 'http-equiv': 'x' })"},
      // Names of the expression only: members, keys, strings and globals stay.
      {"<b :x=\"{ a: b, c }\" :y=\"`${p}q`\" :z=\"Math.max(o.k, 'w')\"/>",
       "h('b', { x: { a: _ctx.b, c: _ctx.c }, y: `${_ctx.p}q`, z: Math.max(_ctx.o.k, 'w') })"},
      {"<p v-if=\"ok\">x</p>", "(_ctx.ok) ? h('p', {}, 'x') : null"},
      {"<p v-text=\"t\" v-html=\"h\"/>", "h('p', { textContent: _ctx.t, innerHTML: _ctx.h })"},
      {"<input v-model=\"name\"/>", "h('input', { value: _ctx.name, onInput: (e) => { _ctx.name = e.target.value } })"},
      {"<b data-id=\"1\" aria-hidden=\"true\" key=\"k\"/>", "h('b', { 'data-id': '1', 'aria-hidden': 'true', key: 'k' })"},
      {"<b style=\"font-size: 12px; color:red; bad\"/>", "h('b', { style: { 'font-size': '12px', 'color': 'red' } })"},
      {"<b class=\"it's\"/>", "h('b', { class: 'it\\'s' })"},
      {"<p>Hello {{ name }}!</p>", "h('p', {}, ['Hello ', (_ctx.name), '!'])"},
      // White space: runs become one space, the space next to inline elements stays.
      {"<p>Edit <code>x</code> and\n   save</p>", "h('p', {}, 'Edit ', h('code', {}, 'x'), ' and save')"},
      {"<button>\n  Count is {{ count }}\n</button>", "h('button', {}, [' Count is ', (_ctx.count), ' '])"},
      {"<p>a {{ b</p>", "h('p', {}, 'a {{ b')"},
      {"<p>it's</p>", "h('p', {}, 'it\\'s')"},
  };
  for (const auto& c : cases) EXPECT_EQ(node(c.tmpl), c.want) << c.tmpl;
  // A line break inside a text is white space like any other.
  EXPECT_EQ(compile_vue_template_node(text("a\nb")), "'a b'");
  // Scoped: elements carry the attribute, components do not.
  EXPECT_EQ(compile_vue_render("<div><Child/></div>", "data-v-vornel"),
            "function render(_ctx) {\n  return h('div', { 'data-v-vornel': '' }, h(Child, {}));\n}");
}

TEST(SvelteDom, Statements) {
  EXPECT_EQ(generate_svelte_dom(parse_template_nodes("<button on:click=\"count += 1\">+</button>")[0], "root", 2),
            "    const root = document.createElement('button');\n"
            "    root.addEventListener('click', (e) => { count += 1 });\n"
            "      const root_child_0 = document.createTextNode('+');\n"
            "    root.appendChild(root_child_0);\n");
  EXPECT_EQ(generate_svelte_dom(parse_template_nodes("<input bind:value=\"name\"/>")[0], "x", 0),
            "const x = document.createElement('input');\n"
            "x.value = name;\n"
            "x.addEventListener('input', (e) => { name = e.target.value });\n");
  EXPECT_EQ(generate_svelte_dom(parse_template_nodes("<p class=\"a'b\" style=\"c\" title=\"it's\" {x} on:click=\"f('q')\"/>")[0], "p", 0),
            "const p = document.createElement('p');\n"
            "p.className = 'a\\'b';\n"
            "p.setAttribute('style', 'c');\n"
            "p.setAttribute('title', 'it\\'s');\n"
            "p.setAttribute('data-svelte-expr', 'x');\n"
            "p.addEventListener('click', (e) => { f('q') });\n");
  // Interpolations become expressions next to the literal text; single braces stay text.
  EXPECT_EQ(generate_svelte_dom(text("Count: {{ n }}"), "t", 0), "const t = document.createTextNode('Count: ' + String(n));\n");
  EXPECT_EQ(generate_svelte_dom(text("{{ n }}"), "t", 0), "const t = document.createTextNode(String(n));\n");
  EXPECT_EQ(generate_svelte_dom(text("Count: {n}"), "t", 0), "const t = document.createTextNode('Count: {n}');\n");
  EXPECT_EQ(generate_svelte_dom(parse_template_nodes("<b>x</b>")[0], "s", 0, "svelte-vornel"),
            "const s = document.createElement('b');\n"
            "s.setAttribute('svelte-vornel', '');\n"
            "  const s_child_0 = document.createTextNode('x');\n"
            "s.appendChild(s_child_0);\n");
}

TEST(InlineMarkdown, Passes) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"**a** and *b*", "<strong>a</strong> and <em>b</em>"},
      {"**a", "<em></em>a"},
      {"`x<y`", "<code>x&lt;y</code>"},
      {"`*a*`", "<code>&lt;em&gt;a&lt;/em&gt;</code>"},
      {"[docs](/guide)", "<a href=\"/guide\">docs</a>"},
      {"[a] x", "[a] x"},
      {"[a](b) [c", "<a href=\"b\">a</a> [c"},
      {"<b>raw</b> & more", "<b>raw</b> & more"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_inline_markdown(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vornel::transform
