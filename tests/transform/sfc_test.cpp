// Component blocks, the template parser, style scoping, the Vue render
// compiler and the Svelte DOM generator.
#include <gtest/gtest.h>

#include "platform/text.hpp"
#include "transform/sfc.hpp"
#include "transform/vue.hpp"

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
      // Void elements take no children.
      {"<input><span>s</span></div><em>after</em>", {element("input"), element("span", {}, {text("s")})}},
      {"<p>a<br>b<IMG src=x>c</p>", {element("p", {}, {text("a"), element("br"), text("b"), element("IMG", {{"src", "x"}}), text("c")})}},
      // A stray end tag ends the top level.
      {"<p>a</p></x><p>b</p>", {element("p", {}, {text("a")})}},
      // Characters that cannot start a name are passed over; braces stay one name.
      {"<p = {handler} {...rest} x>t</p>", {element("p", {{"{handler}", "true"}, {"{...rest}", "true"}, {"x", "true"}}, {text("t")})}},
      {"<p #ref _x/>", {element("p", {{"#ref", "true"}, {"_x", "true"}}, {}, true)}},
      // Slot and dynamic-argument names are read whole.
      {"<i #item=\"{ a }\" :[k]=v @click.stop.prevent />",
       {element("i", {{"#item", "{ a }"}, {":[k]", "v"}, {"@click.stop.prevent", "true"}}, {}, true)}},
      {"<my-button:x data-a=1 />", {element("my-button:x", {{"data-a", "1"}}, {}, true)}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_template_nodes(c.markup), c.want) << c.markup;
}

TEST(TemplateParser, DeepNestingDoesNotOverflow) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  auto nodes = parse_template_nodes(deep);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_FALSE(compile_vue_template(deep).code.empty());
  // Scoped styles nested as deep: the inner rules stay as written past a limit.
  std::string media;
  for (int i = 0; i < 100000; ++i) media += "@media print {";
  media += ".a { top: 0 }";
  EXPECT_EQ(scope_vue_css(media, "data-v-1").size(), media.size());
  EXPECT_NE(scope_vue_css("@media print { @media screen { .a { top: 0 } } }", "data-v-1").find(".a[data-v-1]"), std::string::npos);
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

// The keyframes of a scoped style get the component's suffix, and so do the
// animations that name them; names defined elsewhere, comments and strings stay.
TEST(ScopedStyles, KeyframesAreRenamedWithTheAnimationsThatNameThem) {
  const auto suffix = [](std::string_view n) { return std::string(n) + "-h"; };
  struct Case {
    std::string css, want;
    bool every = false;
  };
  const std::vector<Case> cases = {
      {"@keyframes spin { to { top: 0 } }\n.a { animation: spin 1s linear infinite; }",
       "@keyframes spin-h { to { top: 0 } }\n.a { animation: spin-h 1s linear infinite; }"},
      // Used before it is defined, by the name property, in lists, vendor-prefixed, !important.
      {".a{animation-name:fade,spin;-webkit-animation:1s spin}@-webkit-keyframes spin{}@keyframes fade{}",
       ".a{animation-name:fade-h,spin-h;-webkit-animation:1s spin-h}@-webkit-keyframes spin-h{}@keyframes fade-h{}"},
      {"@keyframes spin{} .a { animation: spin 1s !important }", "@keyframes spin-h{} .a { animation: spin-h 1s !important }"},
      // Only the first name of each animation in the shorthand, unless every name is asked for.
      {"@keyframes a{} @keyframes b{} .x { animation: a b 1s, b 2s }", "@keyframes a-h{} @keyframes b-h{} .x { animation: a-h b 1s, b-h 2s }"},
      {"@keyframes a{} @keyframes b{} .x { animation: a b 1s, b 2s }", "@keyframes a-h{} @keyframes b-h{} .x { animation: a-h b-h 1s, b-h 2s }", true},
      // Not theirs: another name, a selector, a comment, a string, a function, another property.
      {"@keyframes spin{} .spin { animation: spinner 1s; /* spin */ content: \"spin\"; transition: spin 1s }",
       "@keyframes spin-h{} .spin { animation: spinner 1s; /* spin */ content: \"spin\"; transition: spin 1s }"},
      {"@keyframes spin{} .a { animation: var(--spin, spin) 1s }", "@keyframes spin-h{} .a { animation: var(--spin, spin) 1s }"},
      {".a { animation: spin 1s }", ".a { animation: spin 1s }"},
      {"@media (x) { @keyframes pulse { } .p { animation: pulse 2s } }",
       "@media (x) { @keyframes pulse-h { } .p { animation: pulse-h 2s } }"},
  };
  for (const auto& c : cases) EXPECT_EQ(rename_scoped_keyframes(c.css, suffix, c.every), c.want) << c.css;
}

// `:global { ... }` keeps the rules inside as written; `a :global { ... }` scopes a alone.
TEST(ScopedStyles, GlobalBlocks) {
  EXPECT_EQ(scope_vue_css(":global {\n  [data-x] { top: 0 }\n  .y { left: 0 }\n}\n.z { right: 0 }", "s"),
            "\n  [data-x] { top: 0 }\n  .y { left: 0 }\n\n.z[s] { right: 0 }");
  EXPECT_EQ(scope_vue_css(".a :global { .b { top: 0 } }", "s"), ".a[s] { .b { top: 0 } }");
  EXPECT_EQ(scope_vue_css(":global(.g) .h { top: 0 }", "s"), ".g .h { top: 0 }");
}

// In a Svelte component only what :global() holds is global: the parts around it stay scoped.
TEST(ScopedStyles, SvelteGlobalKeepsItsNeighboursLocal) {
  const std::pair<const char*, const char*> cases[] = {
      {".a :global(.b) { top: 0 }", ".a[s] .b { top: 0 }"},
      {":global(.g) .h:hover { top: 0 }", ".g .h[s]:hover { top: 0 }"},
      {".a > :global(.b) .c { top: 0 }", ".a[s] > .b .c[s] { top: 0 }"},
      {"p:global(.x) { top: 0 }", "p[s].x { top: 0 }"},
      {":global(body) { top: 0 }", "body { top: 0 }"},
      {".u, .v :global(.w) { top: 0 }", ".u[s], .v[s] .w { top: 0 }"},
  };
  for (const auto& [css, want] : cases) EXPECT_EQ(scope_svelte_css(css, "s"), want) << css;
  // Vue's rule is unchanged.
  EXPECT_EQ(scope_vue_css(".a :global(.b) { top: 0 }", "s"), ".a .b { top: 0 }");
}

TEST(JsEscapes, SingleQuotedAndHtml) {
  EXPECT_EQ(text::js_single_quoted_body("a\\b'c\nd\re"), "a\\\\b\\'c\\nd\\re");
  EXPECT_EQ(text::html_escape("a & <b> {c} \"'", text::HtmlEscape::JsxText),
            "a &amp; &lt;b&gt; &#123;c&#125; \"'");
}

// Character references in markup text and attribute values, as browsers read them.
TEST(TemplateEntities, DecodedAsBrowsersDecodeThem) {
  struct Case {
    const char* in;
    const char* text;       // in text
    const char* attribute;  // in an attribute value
  };
  for (const Case& c : {
           Case{"Caf&eacute; M&uuml;nchen &szlig;", "Caf\u00e9 M\u00fcnchen \u00df", "Caf\u00e9 M\u00fcnchen \u00df"},
           Case{"&lbrace;x&rbrace; &lcub;&rcub; &check; &ensp;", "{x} {} \u2713 \u2002", "{x} {} \u2713 \u2002"},
           Case{"&NotEqualTilde; &CounterClockwiseContourIntegral;", "\u2242\u0338 \u2233", "\u2242\u0338 \u2233"},
           // Legacy names stand without ";" in text; in a value not before a letter, digit or "=".
           Case{"&copy 2024 &amp", "\u00a9 2024 &", "\u00a9 2024 &"},
           Case{"&notit; ?a=1&copy=2&ampx", "\u00acit; ?a=1\u00a9=2&x", "&notit; ?a=1&copy=2&ampx"},
           Case{"&#65;&#x42;&#67 &#0; &#x110000; &#128; &#;", "ABC \ufffd \ufffd \u20ac &#;", "ABC \ufffd \ufffd \u20ac &#;"},
           Case{"&unknown; & &; a&b", "&unknown; & &; a&b", "&unknown; & &; a&b"},
       }) {
    EXPECT_EQ(decode_html_entities(c.in), c.text) << c.in;
    EXPECT_EQ(decode_html_entities(c.in, true), c.attribute) << c.in;
  }
}

TEST(TemplateParser, VueText) {
  auto vue = [](std::string_view t) { return parse_template_nodes(t, {.vue = true}); };
  // "<" inside an interpolation or before no tag name is text.
  EXPECT_EQ(vue("<p>{{ a < b }} x < y</p>"), std::vector<TemplateNode>{element("p", {}, {text("{{ a < b }} x < y")})});
  // White space between elements stays as a space unless it breaks the line.
  EXPECT_EQ(vue("<b>a</b> <i>b</i>\n<u>c</u>"),
            (std::vector<TemplateNode>{element("b", {}, {text("a")}), text(" "), element("i", {}, {text("b")}),
                                       element("u", {}, {text("c")})}));
}

TEST(VueRender, DirectivesBecomeRuntimeHelpers) {
  struct Case {
    std::string tmpl;
    std::vector<std::string> want;
  };
  const std::vector<std::string> setup = {"name", "save", "on", "form"};
  const std::vector<Case> cases = {
      {"<form @submit.prevent=\"save\"/>", {"onSubmit: _withModifiers($setup.save, [\"prevent\"])"}},
      {"<form @submit.prevent/>", {"onSubmit: _withModifiers(() => {}, [\"prevent\"])"}},
      {"<b @click.stop.self=\"save(1)\"/>", {"onClick: _withModifiers($event => ($setup.save(1)), [\"stop\",\"self\"])"}},
      {"<b @click.once.capture=\"save\"/>", {"onClickOnceCapture: $setup.save"}},
      {"<b @click.right=\"save\"/>", {"onContextmenu: _withModifiers($setup.save, [\"right\"])"}},
      {"<input @keyup.enter.ctrl=\"save\"/>", {"onKeyup: _withKeys(_withModifiers($setup.save, [\"ctrl\"]), [\"enter\"])"}},
      {"<b @click=\"on = !on; save($event)\"/>", {"onClick: $event => {$setup.on = !$setup.on; $setup.save($event)}"}},
      {"<b @my-event=\"save\" v-on=\"handlers\"/>", {"onMyEvent: $setup.save", "_toHandlers(_ctx.handlers)"}},
      {"<input v-model.trim.number=\"form.name\"/>",
       {"\"onUpdate:modelValue\": $event => (($setup.form.name) = $event)",
        "[_vModelText, $setup.form.name, void 0, { trim: true, number: true }]"}},
      {"<input type=\"checkbox\" v-model=\"on\"/><input type=\"radio\" v-model=\"on\"/>",
       {"[_vModelCheckbox, $setup.on]", "[_vModelRadio, $setup.on]"}},
      {"<select v-model.lazy=\"name\" multiple/><textarea v-model=\"name\"/><input :type=\"t\" v-model=\"name\"/>",
       {"[_vModelSelect, $setup.name, void 0, { lazy: true }]", "[_vModelText, $setup.name]", "[_vModelDynamic, $setup.name]"}},
      {"<Comp v-model.trim=\"name\" v-model:title=\"form.t\"/>",
       {"modelValue: $setup.name", "\"onUpdate:modelValue\": $event => (($setup.name) = $event)",
        "modelModifiers: { trim: true }", "title: $setup.form.t", "\"onUpdate:title\""}},
      {"<b v-show=\"on\" v-focus:x.y=\"name\"/>",
       {"_withDirectives(", "[_vShow, $setup.on]", "[_directive_focus, $setup.name, \"x\", { y: true }]",
        "const _directive_focus = _resolveDirective(\"focus\")"}},
      {"<router-link to=\"/\">go</router-link>",
       {"const _component_router_link = _resolveComponent(\"router-link\")", "_createVNode(_component_router_link, { to: \"/\" }, { default: _withCtx(() => [_createTextVNode(\"go\")]) })"}},
      // Names: the template's own scopes stay, globals stay, the rest reads the render context.
      {"<p v-for=\"({ id }, i) in list\" :key=\"id\" :title=\"Math.max(i, name, other)\" :x=\"{ id, name }\"/>",
       {"_renderList(_ctx.list, ({ id }, i) =>", "title: Math.max(i, $setup.name, _ctx.other)", "x: { id, name: $setup.name }"}},
  };
  for (const auto& c : cases) {
    VueTemplateOptions opt;
    opt.script_setup = true;
    opt.setup_bindings = &setup;
    std::string code = compile_vue_template(c.tmpl, opt).code;
    for (const auto& w : c.want) EXPECT_NE(code.find(w), std::string::npos) << c.tmpl << "\nwants " << w << "\n" << code;
  }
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
  // The shorthand binds the variable of the property's name (it assigned to `true`).
  EXPECT_EQ(generate_svelte_dom(parse_template_nodes("<input bind:value/>")[0], "x", 0),
            "const x = document.createElement('input');\n"
            "x.value = value;\n"
            "x.addEventListener('input', (e) => { value = e.target.value });\n");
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
