// The component branches: Vue, Svelte, Astro and MDX modules, checked as
// text and, where node is installed, by running the generated module.
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "platform/text.hpp"
#include "transform/component.hpp"
#include "transform/node_eval.hpp"

namespace vornel::transform {
namespace {

bool has(const std::string& s, std::string_view what) { return s.find(what) != std::string::npos; }

TransformOutput compile(std::string_view src, ModuleKind kind, bool production = true,
                        Framework framework = Framework::Auto) {
  VornelConfig config;
  config.root = ".";
  config.framework = framework;
  auto r = transform_component(src, kind, "src/C.x", production, config);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : TransformOutput{};
}

// A tiny DOM for node: elements record their tag, attributes, listeners and children.
constexpr std::string_view kDomStub = R"JS(
class Node { constructor() { this.children = []; this.parentNode = null; }
  appendChild(c) { if (c.fragment) { for (const k of c.children) this.appendChild(k); c.children = []; return c; }
    c.parentNode = this; this.children.push(c); return c; }
  removeChild(c) { this.children = this.children.filter((k) => k !== c); c.parentNode = null; } }
class El extends Node { constructor(tag) { super(); this.tag = tag; this.attrs = {}; this.listeners = {}; }
  setAttribute(k, v) { this.attrs[k] = v; } set className(v) { this.attrs.class = v; }
  addEventListener(t, f) { this.listeners[t] = f; }
  get html() { const a = Object.entries(this.attrs).map(([k, v]) => ` ${k}="${v}"`).join("");
    return `<${this.tag}${a}>${this.children.map((c) => c.html).join("")}</${this.tag}>`; } }
class Text extends Node { constructor(t) { super(); this.t = t; } get html() { return this.t; } }
class Frag extends Node { constructor() { super(); this.fragment = true; } }
globalThis.document = { createElement: (t) => new El(t), createTextNode: (t) => new Text(t),
  createDocumentFragment: () => new Frag() };
export function body() { return new El("body"); }
)JS";

TEST(VueModule, StyleOnlyAndScoping) {
  auto plain = compile("<style>.a { color: red }</style>", ModuleKind::vue);
  EXPECT_EQ(plain.code, "// Vue SFC — empty\nexport default {};\n");
  EXPECT_EQ(plain.extracted, ".a { color: red }");
  auto scoped = compile("<style scoped>.a { color: red }</style>", ModuleKind::vue);
  EXPECT_EQ(scoped.extracted, ".a[data-v-vornel] { color: red }\n");
  EXPECT_FALSE(scoped.map || scoped.css_modules || scoped.is_css || scoped.is_worker);
  EXPECT_TRUE(scoped.dynamic_imports.empty());

  auto tmpl = compile("<template><p class=\"a\">x</p></template>\n<style scoped>.a{}</style>", ModuleKind::vue);
  EXPECT_EQ(tmpl.code,
            "// Vue SFC — compiled by Vornel\nimport { h } from \"vue\";\nexport default {\n  render: function render(_ctx) {\n"
            "  return h('p', { class: 'a', 'data-v-vornel': '' }, 'x');\n}\n};\n");
}

TEST(VueModule, TypeScriptSetupKeepsTemplateImports) {
  const std::string src =
      "<script setup lang=\"ts\">\n"
      "import { h, ref } from 'vue';\n"
      "import Child from './Child.vue';\n"
      "import type { Ref } from 'vue';\n"
      "const count: Ref<number> = ref(0);\n"
      "const el = <div />;\n"
      "</script>\n"
      "<template><Child @click=\"inc\">{{ count }}</Child></template>\n";
  auto prod = compile(src, ModuleKind::vue, true);
  EXPECT_TRUE(prod.code.starts_with("// Vue SFC (script setup) — compiled by Vornel\nimport { jsx as _jsx }")) << prod.code;
  EXPECT_TRUE(has(prod.code, "import { h, ref } from \"vue\"")) << prod.code;
  EXPECT_TRUE(has(prod.code, "import Child from \"./Child.vue\"")) << prod.code;  // used only by the template
  EXPECT_FALSE(has(prod.code, "Ref")) << prod.code;                            // types and type imports go
  EXPECT_TRUE(has(prod.code, "from \"vue/jsx-runtime\"")) << prod.code;        // JSX is on for Vue scripts
  // The script runs in setup(), which returns what the template reads (refs unwrapped by the proxy).
  EXPECT_TRUE(has(prod.code, "\nexport default {\n  setup(__props) {\n")) << prod.code;
  EXPECT_TRUE(has(prod.code, "    return { count };\n  },\n  render: function render(_ctx) {\n"
                             "  return h(Child, { onClick: _ctx.inc }, { default: () => [(_ctx.count)] });\n}\n};\n"))
      << prod.code;
  EXPECT_FALSE(has(prod.code, "import.meta.hot"));

  // In development the component gets an id for Vue's HMR runtime and
  // accepts its new versions, the default export kept in a binding.
  auto dev = compile(src, ModuleKind::vue, false);
  EXPECT_TRUE(has(dev.code, "\nconst __vornel_sfc = {\n  setup(__props) {\n")) << dev.code;
  EXPECT_TRUE(has(dev.code, "\nexport default __vornel_sfc;\n")) << dev.code;
  EXPECT_TRUE(has(dev.code, "__vornel_sfc.__hmrId = \"")) << dev.code;
  EXPECT_TRUE(has(dev.code, "import.meta.hot.accept((next) => {")) << dev.code;
  EXPECT_TRUE(has(dev.code, "api.rerender(comp.__hmrId, comp.render)")) << dev.code;
}

// What a new version of a component does to the page, by the blocks that
// changed: the template alone re-renders (state kept), the style alone
// does nothing more, the script (or nothing: a module it imports changed)
// reloads the component. Run in node against a stand-in of Vue's runtime.
TEST(VueModule, HotUpdatesByTheBlocksThatChanged) {
  if (!vornel::testing::have_node()) GTEST_SKIP() << "node is not installed";
  auto module = [](const std::string& script, const std::string& tmpl, const std::string& style) {
    std::string src = "<script>\nexport default { data() { return { n: " + script + " }; } };\n</script>\n"
                      "<template><b>" + tmpl + "</b></template>\n<style>\nb { color: " + style + "; }\n</style>\n";
    return compile(src, ModuleKind::vue, false).code;
  };
  const std::string base = module("1", "x", "red");
  struct Case {
    std::string next;
    const char* calls;
  };
  const Case cases[] = {
      {module("1", "y", "red"), "rerender"},
      {module("1", "x", "blue"), ""},
      {module("2", "x", "red"), "reload"},
      {module("2", "y", "blue"), "reload"},
      {base, "reload"},
  };
  for (const auto& c : cases) {
    // Each version becomes a function of its import.meta and exports.
    auto as_function = [](const std::string& code) {
      std::string out;
      std::size_t pos = 0;
      while (pos < code.size()) {
        auto nl = code.find('\n', pos);
        std::string line = code.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? code.size() : nl + 1;
        if (line.starts_with("import ")) continue;
        if (line == "export default __vornel_sfc;") line = "exports.default = __vornel_sfc;";
        for (std::size_t at; (at = line.find("import.meta")) != std::string::npos;) line.replace(at, 11, "meta");
        out += line + "\n";
      }
      return "(function (meta, exports, h) {\n" + out + "})";
    };
    std::string js = "const calls = [];\nglobalThis.__VUE_HMR_RUNTIME__ = { rerender: () => calls.push('rerender'), "
                     "reload: () => calls.push('reload') };\nlet accept;\n"
                     "const meta = { hot: { accept(cb) { accept = cb; }, invalidate() { calls.push('invalidate'); } } };\n"
                     "const h = () => null;\n"
                     "(" + as_function(base) + ")(meta, {}, h);\n"
                     "const next = {};\n(" + as_function(c.next) + ")({ hot: { accept() {} } }, next, h);\n"
                     "accept(next);\nconsole.log('calls:' + calls.join(','));\n";
    auto out = vornel::testing::run_node({{"t.cjs", js}}, "t.cjs");
    ASSERT_TRUE(out) << js;
    EXPECT_NE(out->find(std::string("calls:") + c.calls + "\n"), std::string::npos) << *out << "\n" << c.next;
  }
}

TEST(VueModule, OptionsScriptGetsRenderOnlyInObjectExport) {
  const std::string tmpl = "<template><b>x</b></template>";
  auto object = compile("<script>\nexport default { name: 'A' };\n</script>" + tmpl, ModuleKind::vue);
  EXPECT_EQ(object.code, "// Vue SFC — compiled by Vornel\nimport { h } from \"vue\";\nexport default {\n  render: function render(_ctx) {\n  return h('b', {}, 'x');\n},\n name: 'A' };\n");
  // A script that binds h itself gets no second one.
  auto own = compile("<script>\nimport { h as x } from 'vue';\nconst h = x;\nexport default {};\n</script>" + tmpl, ModuleKind::vue);
  EXPECT_EQ(own.code.find("import { h }"), std::string::npos) << own.code;
  auto call = compile("<script>\nexport default defineComponent({ name: 'A' });\n</script>" + tmpl, ModuleKind::vue);
  EXPECT_EQ(call.code, "// Vue SFC — compiled by Vornel\nexport default defineComponent({ name: 'A' });\n");
  auto setup_no_template = compile("<script setup>\nconst a = 1;\n</script>", ModuleKind::vue);
  EXPECT_EQ(setup_no_template.code,
            "// Vue SFC (script setup) — compiled by Vornel\n\nexport default {\n  setup(__props) {\nconst a = 1;\n"
            "    return {  };\n  },\n};\n");
}

TEST(SvelteModule, FragmentBodies) {
  auto empty = compile("<script>let a = 1;</script>", ModuleKind::svelte);
  EXPECT_TRUE(has(empty.code, "  let root;\n    root = document.createElement('div');\n\n  return {")) << empty.code;
  EXPECT_TRUE(empty.code.starts_with("// Svelte component — compiled by Vornel\nlet a = 1;\n\n// Svelte component — compiled by Vornel\n"));

  auto one = compile("<h1>Hi</h1>", ModuleKind::svelte);
  EXPECT_TRUE(has(one.code, "  let root;\n    root = document.createElement('h1');\n")) << one.code;
  EXPECT_FALSE(has(one.code, "const root ="));

  auto two = compile("<p>a</p>\n<p>b</p>", ModuleKind::svelte);
  EXPECT_TRUE(has(two.code, "    root = document.createDocumentFragment();\n    const child_0 = document.createElement('p');\n"));
  EXPECT_TRUE(has(two.code, "    root.appendChild(child_0);\n    const child_1 = document.createElement('p');\n"));
  EXPECT_FALSE(has(two.code, "import.meta.hot"));
}

TEST(SvelteModule, TypeScriptWithoutJsxScopedStyleAndGuardedFooter) {
  const std::string src =
      "<script lang=\"ts\">\nlet n: number = 1;\nconst m = <number>n;\n</script>\n"
      "<p class=\"t\">{{ n }}</p>\n<style scoped>\n.t { color: red }\n</style>\n";
  auto dev = compile(src, ModuleKind::svelte, false);
  EXPECT_TRUE(has(dev.code, "let n = 1;")) << dev.code;
  EXPECT_TRUE(has(dev.code, "const m = n;")) << dev.code;  // an angle-bracket assertion: TypeScript without JSX
  EXPECT_EQ(dev.extracted, ".t[svelte-vornel] { color: red }\n");
  EXPECT_TRUE(has(dev.code, "root.setAttribute('svelte-vornel', '');"));
  EXPECT_TRUE(has(dev.code, "if (entry && typeof __vornel_current_component !== 'undefined' && "
                            "entry.component === __vornel_current_component) {"));
  EXPECT_FALSE(compile("<p>x</p><style>.t{}</style>", ModuleKind::svelte).extracted->contains("svelte-vornel"));
}

TEST(SvelteModule, RunsInNode) {
  if (!vornel::testing::have_node()) GTEST_SKIP() << "node is not installed";
  const std::string src =
      "<script>\nlet count = 0;\nexport function get() { return count; }\n</script>\n"
      "<h1 class=\"title\">Count: {{ count }}</h1>\n<button on:click=\"count += 1\">+</button>\n";
  auto one = compile("<div id=\"x\"><span>it's</span></div>", ModuleKind::svelte, false);
  auto two = compile(src, ModuleKind::svelte, false);
  auto out = vornel::testing::run_node(
      {{"dom.mjs", std::string(kDomStub)},
       {"one.mjs", one.code},
       {"two.mjs", two.code},
       {"main.mjs",
        "import { body } from './dom.mjs';\n"
        "const one = (await import('./one.mjs')).default;\n"
        "const two = await import('./two.mjs');\n"
        "const a = body(); const f = one.mount(a); console.log(a.html); f.destroy(); console.log(a.html);\n"
        "const b = body(); two.default.mount(b, {}); console.log(b.html);\n"
        "b.children[1].listeners.click({}); console.log(two.get());\n"}},
      "main.mjs");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out,
            "<body><div id=\"x\"><span>it's</span></div></body>\n<body></body>\n"
            "<body><h1 class=\"title\">Count: 0</h1><button>+</button></body>\n1\n");
}

TEST(AstroModule, FrontmatterAndTemplate) {
  auto page = compile("---\nconst title: string = \"Hi\";\n---\n<h1>{title}</h1>\n<style>h1 { color: red }</style>\n",
                      ModuleKind::astro);
  EXPECT_TRUE(page.code.starts_with("// Astro component — compiled by Vornel\nconst title = \"Hi\";\n")) << page.code;
  EXPECT_TRUE(has(page.code, "  return `<h1>{title}</h1>`;\n")) << page.code;
  EXPECT_EQ(page.extracted, "h1 { color: red }");
  EXPECT_FALSE(has(page.code, "import.meta.hot"));

  // Without fences the style stays in the template, and is extracted too.
  auto bare = compile("<p>x</p>\n<style>p{}</style>", ModuleKind::astro, false);
  EXPECT_TRUE(has(bare.code, "  return `<p>x</p>\\n<style>p{}</style>`;\n")) << bare.code;
  EXPECT_EQ(bare.extracted, "p{}");
  // A page does not take its own new versions (they would show nothing):
  // its importers, or a reload, show the edit.
  EXPECT_FALSE(has(bare.code, "import.meta.hot")) << bare.code;
}

TEST(AstroModule, TemplateTextIsNeverEvaluated) {
  if (!vornel::testing::have_node()) GTEST_SKIP() << "node is not installed";
  const std::string tmpl = "<p title=\"q\">a `tick` ${globalThis.boom()} $x \\n \\` c:\\dir</p>\r\n<i>2</i>";
  auto page = compile("---\nconst a = 1;\n---\n" + tmpl, ModuleKind::astro);
  auto out = vornel::testing::run_node(
      {{"page.mjs", page.code},
       {"main.mjs",
        "import page from './page.mjs';\n"
        "process.stdout.write(JSON.stringify(await page.render({})));\n"}},
      "main.mjs");
  ASSERT_TRUE(out);
  std::string want = "\"";
  text::append_json_escaped(want, tmpl);
  want += "\"";
  EXPECT_EQ(*out, want);
}

TEST(MdxModule, BodyLines) {
  const std::string src =
      "# Title\n"
      "- one\n"
      "## Inside\n"
      "* two\n"
      "para with **bold**\n"
      "***\n"
      "* * *\n"
      "<div className=\"raw\">x</div>\n"
      "> quoted\n"
      "```\n"
      "a < b {c}\n"
      "```\n"
      "```js\n"
      "dropped\n";
  auto out = compile(src, ModuleKind::mdx);
  EXPECT_FALSE(has(out.code, "<>")) << out.code;  // lowered
  EXPECT_TRUE(has(out.code, "react/jsx-runtime")) << out.code;
  EXPECT_FALSE(has(out.code, "dropped"));
  EXPECT_TRUE(has(compile(src, ModuleKind::mdx, true, Framework::Vue).code, "vue/jsx-runtime"));
}

TEST(MdxModule, RendersInNode) {
  if (!vornel::testing::have_node()) GTEST_SKIP() << "node is not installed";
  const std::string src =
      "---\n"
      "title: \"Hello\"\n"
      "my-key: 'dashed'\n"
      "class: reserved\n"
      "quote: say \\\"hi\\\" \\ back\n"
      "frontmatter: inner\n"
      "title: Again\n"
      "nocolon\n"
      ": empty key\n"
      "---\n\n"
      "# Title *here*\n"
      "- one\n"
      "## Inside\n"
      "* two\n"
      "para `x<y`\n"
      "***\n"
      "* * *\n"
      "<div className=\"raw\">x</div>\n"
      "> quoted\n"
      "```\n"
      "a < b {c}\n"
      "```\n"
      "```js\n"
      "dropped\n";
  auto mod = compile(src, ModuleKind::mdx);
  const std::string runtime =
      "export const Fragment = Symbol('f');\n"
      "const render = (c) => Array.isArray(c) ? c.map(render).join('') : c == null ? '' : typeof c === 'object' ? c.html : String(c);\n"
      "export function jsx(type, props) {\n"
      "  const { children, ...attrs } = props || {};\n"
      "  const inner = render(children);\n"
      "  if (type === Fragment) return { html: inner };\n"
      "  const a = Object.entries(attrs).map(([k, v]) => ` ${k}=\"${v}\"`).join('');\n"
      "  return { html: `<${type}${a}>${inner}</${type}>` };\n"
      "}\n"
      "export const jsxs = jsx;\n";
  auto out = vornel::testing::run_node(
      {{"node_modules/react/package.json", "{\"name\":\"react\",\"type\":\"module\",\"exports\":{\"./jsx-runtime\":\"./jsx-runtime.js\"}}"},
       {"node_modules/react/jsx-runtime.js", runtime},
       {"page.mjs", mod.code},
       {"main.mjs",
        "import * as page from './page.mjs';\n"
        "console.log(Object.keys(page).sort().join(','));\n"
        "console.log(page.title, JSON.stringify(page.frontmatter));\n"
        "console.log(page.default().html);\n"}},
      "main.mjs");
  ASSERT_TRUE(out) << mod.code;
  EXPECT_EQ(*out,
            "default,frontmatter,quote,title\n"
            "Again {\"title\":\"Again\",\"my-key\":\"dashed\",\"class\":\"reserved\",\"quote\":\"say \\\\\\\"hi\\\\\\\" \\\\ back\",\"frontmatter\":\"inner\"}\n"
            "<h1>Title <em>here</em></h1><ul><li>one</li><h2>Inside</h2><li>two</li></ul><p>para <code>x<y</code></p>"
            "<hr></hr><ul><li><em> </em></li></ul><div className=\"raw\">x</div><blockquote>quoted</blockquote>"
            "<pre><code class=\"language-\">a < b {c}\n</code></pre>\n")
      << mod.code;
}

TEST(MdxModule, UnparsableBodyIsAnError) {
  VornelConfig config;
  config.root = ".";
  auto r = transform_component("a <b unclosed\n<p>{</p>\n", ModuleKind::mdx, "docs/x.mdx", true, config);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("Failed to parse docs/x.mdx: ")) << r.error().message();
}

}  // namespace
}  // namespace vornel::transform
