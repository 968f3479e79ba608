// The component branches: Vue, Svelte, Astro and MDX modules, checked as
// text and, where node is installed, by running the generated module.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include <unistd.h>

#include "config/config.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "transform/component.hpp"
#include "transform/js_text.hpp"
#include "json/json.hpp"
#include "transform/node_eval.hpp"
#include "transform/source_map.hpp"
#include "transform/style.hpp"
#include "transform/svelte.hpp"
#include "transform/vue.hpp"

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

TransformOutput compile_vue(std::string_view src, std::string_view path, bool production = true) {
  VornelConfig config;
  config.root = ".";
  auto r = transform_component(src, ModuleKind::vue, path, production, config);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : TransformOutput{};
}

// Each data-v-<hash> attribute renamed data-v-1, data-v-2, ... in order of first appearance.
std::string numbered_scopes(std::string html) {
  std::vector<std::string> seen;
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto at = html.find("data-v-", pos);
    if (at == std::string::npos || at + 15 > html.size()) break;
    std::string id = html.substr(at + 7, 8);
    auto it = std::find(seen.begin(), seen.end(), id);
    if (it == seen.end()) it = seen.insert(seen.end(), id);
    out += html.substr(pos, at - pos) + "data-v-" + std::to_string(it - seen.begin() + 1);
    pos = at + 15;
  }
  return out + html.substr(pos);
}

// Compiles the components (App.vue first among them) and renders App with Vue's server renderer from
// the npm corpus; what main printed, or nothing when vue is not there.
std::optional<std::string> render_vue(const std::vector<std::pair<std::string, std::string>>& sfcs,
                                      std::string_view after = "") {
  const std::string vue = std::string(VORNEL_CORPUS_DIR) + "/node_modules/vue";
  if (!vornel::testing::have_node() || !std::filesystem::exists(vue + "/index.mjs")) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& [name, src] : sfcs) {
    std::string code = compile_vue(src, "src/" + name).code;
    code = replace_all(code, "from \"vue\"", "from \"" + vue + "/index.mjs\"");
    for (const auto& [other, unused] : sfcs)
      code = replace_all(code, "\"./" + other + "\"", "\"./" + other + ".mjs\"");
    files.emplace_back(name + ".mjs", code);
  }
  files.emplace_back("main.mjs", "import { createSSRApp, h } from '" + vue + "/index.mjs';\n"
                                 "import { renderToString } from '" + vue + "/server-renderer/index.mjs';\n"
                                 "import App from './App.vue.mjs';\n"
                                 "const app = createSSRApp({ render: () => h(App) });\n"
                                 "app.config.warnHandler = (m) => console.log('WARN ' + m);\n"
                                 "console.log(await renderToString(app));\n" + std::string(after));
  auto out = vornel::testing::run_node(files, "main.mjs");
  if (!out) return std::string("node failed");
  return numbered_scopes(*out);
}

// Components and the HTML that @vue/compiler-sfc's output renders for them with the same runtime.
TEST(VueModule, RendersAsVuesCompilerDoes) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string after;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"conditionals, lists, directives and text",
       {{"App.vue", R"(<script setup>
import { ref } from 'vue'
const n = ref(2)
const items = ref([{ id: 1, name: 'a' }, { id: 2, name: 'b' }])
const obj = { x: 1, y: 2 }
const html = '<i>raw</i>'
const hidden = false
</script>
<template>
  <p v-if="n === 1">one</p>
  <p v-else-if="n === 2">two</p>
  <p v-else>many</p>
  <ul><li v-for="(item, i) in items" :key="item.id">{{ i }}-{{ item.name }}</li></ul>
  <span v-for="k in 3" :key="k">{{ k }}</span>
  <b v-for="(v, k, i) of obj" :key="k">{{ k }}={{ v }}@{{ i }}</b>
  <div v-html="html"></div><div v-text="n"></div>
  <em v-show="hidden">h</em>
  <p>Edit <code>x</code> and
     save &amp; {{ n }} &lt; {{ { a: 1 } }}{{ null }}</p>
  <template v-if="n > 1"><i>t1</i> <i>t2</i></template>
  <input type="checkbox"><br>
</template>
)"}},
       "",
       "<!--[--><p>two</p><ul><!--[--><li>0-a</li><li>1-b</li><!--]--></ul><!--[--><span>1</span><span>2</span>"
       "<span>3</span><!--]--><!--[--><b>x=1@0</b><b>y=2@1</b><!--]--><div><i>raw</i></div><div>2</div>"
       "<em style=\"display:none;\">h</em><p>Edit <code>x</code> and save &amp; 2 &lt; {\n  &quot;a&quot;: 1\n}</p>"
       "<!--[--><i>t1</i> <i>t2</i><!--]--><input type=\"checkbox\"><br><!--]-->\n"},
      {"type-declared props with defaults, emits and a model",
       {{"App.vue", R"(<script setup lang="ts">
import Child from './Child.vue'
import { ref } from 'vue'
const text = ref('hello')
function got(v: number) { (globalThis as any).got = v }
</script>
<template><Child title="T" on v-model="text" data-x="1" @ready="got" /><Child title="U" :count="1" /></template>
)"},
        {"Child.vue", R"(<script setup lang="ts">
interface Props { title: string; count?: number; on?: boolean; list?: string[] }
const props = withDefaults(defineProps<Props>(), { count: 5, list: () => ['d'] })
const emit = defineEmits<{ (e: 'ready', v: number): void }>()
const model = defineModel<string>({ default: 'm' })
emit('ready', props.count * 2)
</script>
<template><div :class="{ on }">{{ title }}/{{ count }}/{{ typeof on }}:{{ on }}/{{ list.join() }}/{{ model }}/{{ Object.keys($attrs).join() }}</div></template>
)"}},
       "console.log(globalThis.got);\n",
       "<!--[--><div class=\"on\" data-x=\"1\">T/5/boolean:true/d/hello/data-x</div>"
       "<div class=\"\">U/1/boolean:false/d/m/</div><!--]-->\n10\n"},
      {"slots, dynamic components, built-ins and scoped attributes",
       {{"App.vue", R"(<script setup>
import Card from './Card.vue'
import { h } from 'vue'
const Dyn = { render: () => h('q', 'dyn') }
</script>
<template>
  <Card :items="['a', 'b']">
    <template #header><b>H</b></template>
    <template #item="{ item, index }"><i>{{ index }}{{ item }}</i></template>
  </Card>
  <component :is="Dyn" />
  <component is="p">plain</component>
  <Transition><span>t</span></Transition>
  <KeepAlive><component :is="Dyn" /></KeepAlive>
</template>
<style scoped>b { color: blue }</style>
)"},
        {"Card.vue", R"(<script setup>
defineProps({ items: Array })
</script>
<template>
  <section class="card">
    <header><slot name="header">fallback header</slot></header>
    <slot name="item" v-for="(it, i) in items" :item="it" :index="i">{{ it }}</slot>
    <footer><slot>fallback footer</slot></footer>
  </section>
</template>
<style scoped>.card { color: red }</style>
)"}},
       "",
       "<!--[--><section class=\"card\" data-v-1 data-v-2><header data-v-1><!--[--><b data-v-2>H</b><!--]-->"
       "</header><!--[--><!--[--><i data-v-2>0a</i><!--]--><!--[--><i data-v-2>1b</i><!--]-->"
       "<!--]--><footer data-v-1><!--[-->fallback footer<!--]--></footer></section><q data-v-2>dyn</q>"
       "<p data-v-2>plain</p><span data-v-2>t</span><q data-v-2>dyn</q><!--]-->\n"},
      // What a slot renders carries the "-s" attribute only of a component with :slotted rules.
      {"slot content of scoped components with and without :slotted rules",
       {{"App.vue", R"(<script setup>
import Plain from './Plain.vue'
import Slotted from './Slotted.vue'
</script>
<template><Plain><p>a</p></Plain><Slotted><p>b</p><template #named><i>c</i></template></Slotted></template>
)"},
        {"Plain.vue", "<template><div><slot /></div></template>\n<style scoped>div { color: red }</style>\n"},
        {"Slotted.vue", "<template><div><slot /><slot name=\"named\">n</slot></div></template>\n"
                        "<style scoped>:slotted(p) { color: red }</style>\n"}},
       "",
       "<!--[--><div data-v-1><!--[--><p>a</p><!--]--></div><div data-v-2><!--[--><p data-v-2-s>b</p><!--]-->"
       "<!--[--><i data-v-2-s>c</i><!--]--></div><!--]-->\n"},
      {"class and style merging, v-bind of an object, dynamic arguments",
       {{"App.vue", R"(<script setup>
import { ref, reactive } from 'vue'
const cls = ref('c1'); const active = ref(true)
const st = reactive({ color: 'red' })
const attrs = { id: 'x', title: 't' }
const name = 'data-k'
let plain = 1
</script>
<template>
  <div class="s" :class="[cls, { act: active }]" style="margin: 0" :style="[st, { padding: '1px' }]">a</div>
  <div v-bind="attrs" :[name]="plain" :title="'over'">b</div>
  <input disabled :value="plain">
</template>
)"}},
       "",
       "<!--[--><div class=\"s c1 act\" style=\"margin:0;color:red;padding:1px;\">a</div>"
       "<div id=\"x\" title=\"over\" data-k=\"1\">b</div><input disabled value=\"1\"><!--]-->\n"},
      {"white space between an interpolation and the start or end of its element",
       {{"App.vue", R"(<script setup>
const n = 2
</script>
<template>
  <button>
    Count is {{ n }}
  </button>
  <p>
    {{ n }} first
  </p>
  <p>{{ n }} <b>x</b> {{ n }}</p>
  <i>
    {{ n }}
  </i>
</template>
)"}},
       "",
       "<!--[--><button> Count is 2</button><p>2 first </p><p>2 <b>x</b> 2</p><i>2</i><!--]-->\n"},
      {"options API with a registered component whose setup awaits",
       {{"App.vue", R"(<script>
import Async from './Async.vue'
export default { components: { Async }, data() { return { a: 1 } }, computed: { b() { return this.a + 1 } } }
</script>
<template><p>{{ a }}+{{ b }}</p><Async /></template>
)"},
        {"Async.vue", R"(<script setup>
const v = await Promise.resolve(7)
</script>
<template><span>{{ v }}</span></template>
)"}},
       "",
       "<!--[--><p>1+2</p><span>7</span><!--]-->\n"},
      {"white space of <pre> and <textarea> as written, but for the line break after the start tag",
       {{"App.vue", "<script setup>\nconst n = 1\n</script>\n<template><pre>\n  a  {{ n }}\n    <b>  b  </b>\n</pre>"
                    "<textarea>\nx &amp;\n  y</textarea><p>  c   d  </p></template>\n"}},
       "",
       "<!--[--><pre>  a  1\n    <b>  b  </b>\n</pre><textarea>x &amp;\n  y</textarea><p> c d </p><!--]-->\n"},
      {"named character references of text and attributes, legacy ones without their semicolon",
       {{"App.vue", "<template><p title=\"Caf&eacute; &lbrace; ?a=1&copy=2\" :data-e=\"&apos;&amp;&apos; + 1\" "
                    "v-if=\"1 &lt; 2\">Caf&eacute; &lbrace;x&rbrace; &copy 2024 &amp &NotEqualTilde; {{ \"&lt;&amp;\" }}</p>"
                    "</template>\n"}},
       "",
       "<p title=\"Caf\u00e9 { ?a=1&amp;copy=2\" data-e=\"&amp;1\">Caf\u00e9 {x} \u00a9 2024 &amp; \u2242\u0338 "
       "&lt;&amp;</p>\n"},
      {"props taken apart in the setup script, with defaults, a rename, a rest and a shadowing parameter",
       {{"App.vue", R"(<script setup>
import Kid from './Kid.vue'
import Typed from './Typed.vue'
</script>
<template><Kid /><Kid :a="5" label="given" /><Typed /><Typed :n="4" :items="[8]" /></template>
)"},
        {"Kid.vue", R"(<script setup>
import { computed } from 'vue'
const { a = 3, f = () => 'fn', list = [1, 2], label: text = 'none', ...rest } = defineProps({ a: Number, f: Function, list: Array, label: String, other: String })
const twice = computed(() => a * 2)
function show(a) { return 'inner ' + a }
</script>
<template><p>{{ a }}|{{ twice }}|{{ f() }}|{{ list.length }}|{{ text }}|{{ Object.keys(rest).join() }}|{{ show(1) }}</p></template>
)"},
        {"Typed.vue", R"(<script setup lang="ts">
const { n = 1, items = [7], cb = (x: number) => x + 1 } = defineProps<{ n?: number; items?: number[]; cb?: (x: number) => number }>()
</script>
<template><i>{{ n }}:{{ items[0] }}:{{ cb(n) }}</i></template>
)"}},
       "",
       "<!--[--><p>3|6|fn|2|none|other|inner 1</p><p>5|10|fn|2|given|other|inner 1</p><i>1:7:2</i><i>4:8:5</i><!--]-->\n"},
      {"v-pre keeps its markup as written: directives, braces and component tags",
       {{"App.vue", R"(<script setup>
import Tree from './Tree.vue'
const n = 1
</script>
<template><p v-pre class="a" :x="y">{{ n }} <b v-if="z">{{ raw }}</b><Tree /></p><i v-pre v-else>{{ n }}</i></template>
)"},
        {"Tree.vue", "<template><li>tree</li></template>\n"}},
       "",
       "<!--[--><p class=\"a\" :x=\"y\">{{ n }} <b v-if=\"z\">{{ raw }}</b><Tree></Tree></p><i v-else>{{ n }}</i><!--]-->\n"},
      {"a component that names itself by its file's name renders itself",
       {{"App.vue", R"(<script setup>
import TreeNode from './tree-node.vue'
</script>
<template><ul><TreeNode :node="{ name: 'r', kids: [{ name: 'k', kids: [{ name: 'l' }] }] }" /></ul></template>
)"},
        {"tree-node.vue", R"(<script setup>
defineProps({ node: Object })
</script>
<template><li>{{ node.name }}<ul v-if="node.kids"><tree-node v-for="k in node.kids" :key="k.name" :node="k" /></ul></li></template>
)"}},
       "",
       "<ul><li>r<ul><!--[--><li>k<ul><!--[--><li>l<!--v-if--></li><!--]--></ul></li><!--]--></ul></li></ul>\n"},
      {"components named like void elements hold their children",
       {{"App.vue", R"(<script setup>
import Link from './Link.vue'
import Input from './Link.vue'
</script>
<template><ul><li><Link to="/a">Home <b>page</b></Link></li><li><Input>in</Input></li></ul><input><br></template>
)"},
        {"Link.vue", "<template><a><slot /></a></template>\n"}},
       "",
       "<!--[--><ul><li><a to=\"/a\"><!--[-->Home <b>page</b><!--]--></a></li><li><a><!--[-->in<!--]--></a></li></ul>"
       "<input><br><!--]-->\n"},
      {"a tag that names a member of a binding is that component",
       {{"App.vue", R"(<script setup>
import Item from './Item.vue'
const Menu = { Item }
</script>
<template><ul><Menu.Item label="x"><i>in</i></Menu.Item></ul></template>
)"},
        {"Item.vue", "<script setup>\ndefineProps(['label'])\n</script>\n<template><li>{{ label }}<slot /></li></template>\n"}},
       "",
       "<ul><li>x<!--[--><i>in</i><!--]--></li></ul>\n"},
      {"an element's handler written as a member path is called on its object",
       {{"App.vue", R"(<script setup>
const obj = { n: 0, method() { this.n++ } }
</script>
<template><button @click="obj.method">a</button><i @click="obj?.method">b</i></template>
)"}},
       "const obj = { n: 0, method() { this.n++ } };\n"
       "for (const c of App.render({}, [], {}, { obj }).children) c.props.onClick();\n"
       "console.log(obj.n);\n",
       "<!--[--><button>a</button><i>b</i><!--]-->\n2\n"},
  };
  for (const auto& c : cases) {
    auto html = render_vue(c.files, c.after);
    if (!html) GTEST_SKIP() << "node or the vue package is not available";
    EXPECT_EQ(*html, c.want) << c.name;
  }
}

// Vnode hooks only run where a renderer mounts the tree: a tiny renderer in node.
TEST(VueModule, VnodeHooksRunWhenWrittenEitherWay) {
  const std::string vue = std::string(VORNEL_CORPUS_DIR) + "/node_modules/vue";
  if (!vornel::testing::have_node() || !std::filesystem::exists(vue + "/index.mjs")) GTEST_SKIP() << "no node or vue";
  std::string code = compile_vue("<script setup>\nimport { ref } from 'vue'\nconst n = ref(0)\n"
                                 "const log = globalThis.log = []\nglobalThis.bump = () => n.value++\n</script>\n"
                                 "<template><p @vue:before-mount=\"log.push('b')\" @vue:mounted=\"log.push('m')\" "
                                 "@vnode-updated=\"log.push('u')\" @vue:before-unmount=\"log.push('x')\">{{ n }}</p>"
                                 "<Kid @vue:mounted=\"log.push('km')\" /></template>\n",
                                 "src/App.vue")
                         .code;
  code = replace_all(code, "from \"vue\"", "from \"" + vue + "/index.mjs\"");
  code = replace_all(code, "_sfc_main = {", "_sfc_main = { components: { Kid: { render: () => null } }, ");
  auto out = vornel::testing::run_node(
      {{"App.mjs", code},
       {"main.mjs", "import { createRenderer, h, nextTick } from '" + vue + "/index.mjs';\n"
                    "import App from './App.mjs';\n"
                    "const el = (tag) => ({ tag, kids: [], text: '' });\n"
                    "const { createApp } = createRenderer({\n"
                    "  createElement: el, createText: (t) => ({ text: t }), createComment: (t) => ({ text: '' }),\n"
                    "  setText: (n, t) => { n.text = t; }, setElementText: (n, t) => { n.text = t; },\n"
                    "  insert: (c, p, a) => { c.parent = p; const i = p.kids.indexOf(a); p.kids.splice(i < 0 ? p.kids.length : i, 0, c); },\n"
                    "  remove: (c) => { if (c.parent) c.parent.kids = c.parent.kids.filter((k) => k !== c); },\n"
                    "  parentNode: (n) => n.parent || null, nextSibling: (n) => (n.parent && n.parent.kids[n.parent.kids.indexOf(n) + 1]) || null, patchProp: () => {} });\n"
                    "const app = createApp(App); app.mount(el('root'));\n"
                    "globalThis.bump(); await nextTick(); app.unmount();\n"
                    "console.log(globalThis.log.join(','));\n"}},
      "main.mjs");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "b,m,km,u,x\n");
}

TEST(VueModule, MacrosAreCompiledAway) {
  const std::string src = R"(<script setup lang="ts">
import { useSlots, useAttrs } from 'vue'
defineOptions({ inheritAttrs: false })
const props = defineProps<{ a: string; b?: number | string; c: boolean; f: () => void }>()
const emit = defineEmits(['change', 'update:x'])
const model = defineModel('count', { type: Number, default: 1 })
const slots = useSlots()
const attrs = useAttrs()
defineExpose({ go: () => emit('change') })
</script>
<template><p>{{ a }}</p></template>
)";
  auto out = compile_vue(src, "src/M.vue");
  for (std::string_view macro : {"defineProps", "defineEmits", "defineModel", "defineExpose", "defineOptions"})
    EXPECT_FALSE(has(out.code, macro)) << macro << "\n" << out.code;
  EXPECT_TRUE(has(out.code, "a: { type: String, required: true }")) << out.code;
  EXPECT_TRUE(has(out.code, "b: { type: [Number, String], required: false }")) << out.code;
  EXPECT_TRUE(has(out.code, "c: { type: Boolean, required: true }")) << out.code;
  EXPECT_TRUE(has(out.code, "f: { type: Function, required: true }")) << out.code;
  EXPECT_TRUE(has(out.code, "count: { type: Number, default: 1 }")) << out.code;
  EXPECT_TRUE(has(out.code, "_mergeModels([\"change\", \"update:x\"], [\"update:count\"])")) << out.code;
  EXPECT_TRUE(has(out.code, "_useModel(__props, \"count\"")) << out.code;
  EXPECT_TRUE(has(out.code, "inheritAttrs: false")) << out.code;
  // A type that cannot be read is an error, not a component without props,
  // also when the props' interface extends it.
  VornelConfig config;
  for (const char* props : {"defineProps<P>()", "interface Q extends P { a: string }\ndefineProps<Q>()", "defineEmits<P>()"}) {
    for (const char* import : {"import type { P } from './p'\n", ""}) {
      auto bad = transform_component(std::string("<script setup lang=\"ts\">\n") + import + props + "\n</script>",
                                     ModuleKind::vue, "src/B.vue", true, config);
      ASSERT_FALSE(bad.has_value()) << props << "\n" << bad->code;
      EXPECT_TRUE(has(bad.error().message(), *import ? "the type P is imported from \"./p\", which cannot be read"
                                                     : "the type P is not declared"))
          << bad.error().message();
    }
  }
  // The types of a plain script beside the setup script are the component's, however it declares them
  // (one that held only interfaces was not read).
  for (const char* plain : {"export interface P { a: string }", "interface P { a: string }", "export type P = { a: string }",
                            "export interface P { a: string }\nexport enum Kind { A = 1 }"}) {
    auto two = compile_vue(std::string("<script lang=\"ts\">\n") + plain +
                               "\n</script>\n<script setup lang=\"ts\">\ndefineProps<P>()\n</script>\n"
                               "<template><p>{{ a }}</p></template>\n",
                           "src/T.vue");
    EXPECT_TRUE(has(two.code, "a: { type: String, required: true }")) << plain << "\n" << two.code;
  }
}

// The types of the macros may come from other files, as in most projects: a
// relative import, a tsconfig "paths" alias, re-exports by name and by `*`, a
// `.js` name for a `.ts` file, a type the other file keeps to itself, another
// component's script, an installed package's declarations, and the utility
// types over them.
TEST(VueModule, MacroTypesImportedFromOtherFiles) {
  namespace stdfs = std::filesystem;
  const stdfs::path root = stdfs::temp_directory_path() / ("vornel-vue-types-" + std::to_string(::getpid()));
  stdfs::remove_all(root);
  auto write = [&](const std::string& rel, std::string_view text) {
    stdfs::create_directories((root / rel).parent_path());
    ASSERT_TRUE(fs::write_file(root / rel, text));
  };
  write("tsconfig.json", R"({ "compilerOptions": { "baseUrl": ".", "paths": { "@/*": ["./src/*"] } } })");
  write("src/types.ts",
        "type Flag = boolean\nexport interface Base { id: number }\n"
        "export interface Props extends Base { label: string; size?: 'sm' | 'lg'; flag?: Flag; secret: string }\n"
        "export type Events = { (e: 'save', v: number): void; (e: 'close'): void }\n");
  write("src/shared/index.ts", "export * from './more'\n");
  write("src/shared/more.ts", "export type { Item as Entry } from './item.js'\n");
  write("src/shared/item.ts", "export interface Item { name: string; hidden: boolean }\n");
  write("src/Kinds.vue", "<script lang=\"ts\">\nexport type Kind = 'a' | 'b'\n</script>\n");
  write("src/broken.ts", "export interface Props {\n");
  write("node_modules/ui-kit/package.json",
        R"({ "exports": { ".": { "types": "./dist/index.d.ts", "import": "./dist/index.js" } } })");
  write("node_modules/ui-kit/dist/index.d.ts", "export * from './button'\n");
  write("node_modules/ui-kit/dist/button.d.ts", "export interface ButtonProps { disabled?: boolean }\n");
  VornelConfig config;
  config.root = root;
  auto component = [](std::string_view imports, std::string_view macros) {
    return "<script setup lang=\"ts\">\n" + std::string(imports) + std::string(macros) +
           "</script>\n<template><p>{{ label }}</p></template>\n";
  };
  const std::string src = component(
      "import type { Props, Events } from './types'\nimport type { Entry } from '@/shared'\n"
      "import { type Kind } from './Kinds.vue'\nimport type { ButtonProps } from 'ui-kit'\n",
      "defineProps<Omit<Props, 'secret'> & Partial<Entry> & ButtonProps & { kind: Kind }>()\ndefineEmits<Events>()\n");
  auto out = transform_component(src, ModuleKind::vue, "src/C.vue", true, config);
  ASSERT_TRUE(out) << out.error().chain();
  for (std::string_view want : {"id: { type: Number, required: true }", "label: { type: String, required: true }",
                                "size: { type: String, required: false }", "flag: { type: Boolean, required: false }",
                                "name: { type: String, required: false }", "hidden: { type: Boolean, required: false }",
                                "kind: { type: String, required: true }", "disabled: { type: Boolean, required: false }",
                                "[\"save\", \"close\"]"})
    EXPECT_TRUE(has(out->code, want)) << want << "\n" << out->code;
  EXPECT_FALSE(has(out->code, "secret")) << out->code;
  std::vector<std::string> read;
  for (const auto& f : vue_type_files(src, "src/C.vue", config)) read.push_back(f.lexically_relative(root).string());
  std::sort(read.begin(), read.end());
  EXPECT_EQ(read, (std::vector<std::string>{"node_modules/ui-kit/dist/button.d.ts", "node_modules/ui-kit/dist/index.d.ts",
                                            "src/Kinds.vue", "src/shared/index.ts", "src/shared/item.ts",
                                            "src/shared/more.ts", "src/types.ts"}));

  // In development an edit of such a file reaches the page as a new script
  // of the component (reloaded, not only re-rendered).
  auto script_key = [&] {
    auto dev = transform_component(src, ModuleKind::vue, "src/C.vue", false, config);
    EXPECT_TRUE(dev) << dev.error().chain();
    if (!dev) return std::string();
    auto at = dev->code.find("__vornel_blocks = [\"");
    return at == std::string::npos ? std::string() : dev->code.substr(at + 20, 16);
  };
  const std::string before = script_key();
  write("src/types.ts",
        "type Flag = string\nexport interface Base { id: number }\n"
        "export interface Props extends Base { label: string; size?: 'sm' | 'lg'; flag?: Flag; secret: string }\n"
        "export type Events = { (e: 'save', v: number): void; (e: 'close'): void }\n");
  EXPECT_FALSE(before.empty());
  EXPECT_NE(script_key(), before);

  // An import that leads nowhere says which and why.
  const std::pair<const char*, const char*> bad[] = {
      {"import type { Props } from './missing'", "imported from \"./missing\", which cannot be read: no such file"},
      {"import type { Nope as Props } from './types'", "imported from \"./types\", which declares no type Nope"},
      {"import type { Props } from 'a-package'", "which cannot be read: no such file or installed package"},
      {"import type { Props } from './broken'", "imported from \"./broken\", which cannot be read: it does not parse"},
  };
  for (const auto& [import, says] : bad) {
    auto r = transform_component(component(std::string(import) + "\n", "defineProps<Props>()\n"), ModuleKind::vue,
                                 "src/C.vue", true, config);
    ASSERT_FALSE(r) << import;
    EXPECT_TRUE(has(r.error().message(), says)) << import << "\n" << r.error().message();
  }
  stdfs::remove_all(root);
}

// The script blocks' code maps to where the component file writes it, in
// development and production, for a setup script and a plain one beside it:
// each sampled token of the output has a segment that leads to the same
// token in the .vue file. The render function's code leads to the element,
// text or expression of the template it was made from.
TEST(VueModule, ScriptCodeMapsToTheComponentFile) {
  const std::string src =
      "<template>\n  <button @click=\"increment\">{{ countLabel }}</button>\n"
      "  <ul v-if=\"count > 1\">\n    <li v-for=\"n in count\" :key=\"n\" :title=\"plainMarker\">{{ n }} of {{ count }}</li>\n"
      "  </ul>\n</template>\n\n"
      "<script lang=\"ts\">\nexport const plainMarker: string = 'plain-marker'\n"
      "export default { name: 'Counter' }\n</script>\n\n"
      "<script setup lang=\"ts\">\nimport { ref, computed } from 'vue'\n"
      "const count = ref<number>(0)\n"
      "const countLabel = computed(() => 'count is ' + count.value)\n"
      "function increment(): void {\n  count.value = count.value + 1\n  console.info('stepped', plainMarker)\n}\n"
      "</script>\n";
  auto position = [](std::string_view text, std::size_t at) {
    long long line = 0, col = 0;
    for (std::size_t i = 0; i < at; ++i) {
      if (text[i] == '\n') ++line, col = 0;
      else ++col;
    }
    return std::make_pair(line, col);
  };
  for (bool production : {false, true}) {
    VornelConfig config;
    config.root = ".";
    config.source_maps = true;
    auto r = transform_component(src, ModuleKind::vue, "src/Counter.vue", production, config);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(r->map);
    auto doc = json::parse(*r->map);
    ASSERT_TRUE(doc && doc->is_object());
    const json::Value* sources = doc->get("sources");
    ASSERT_TRUE(sources && sources->is_array() && sources->as_array()->size() == 1) << *r->map;
    auto lines = decode_mappings(*doc->get("mappings")->as_string());
    ASSERT_TRUE(lines);
    std::size_t segments = 0;
    for (const auto& l : *lines) segments += l.size();
    EXPECT_GT(segments, 10u) << *r->map;
    // The printed template code and the template text it comes from.
    const std::pair<std::string, std::string> rendered[] = {
        {"_createVNode(\"button\"", "<button"},   {"$setup.increment", "increment\">"},
        {"$setup.countLabel", "countLabel }}"},   {"$setup.count > 1", "count > 1"},
        {"$setup.count,", "count\" :key"},       {"_createVNode(\"li\"", "<li"},
        {"$setup.plainMarker", "plainMarker\">"}, {"n) + \" of", "n }}"},
        {"$setup.count))", "count }}</li>"},
    };
    // Each sampled place of the output, the text of the file it comes from, and what to call it.
    std::vector<std::tuple<std::size_t, std::string, std::string>> samples;
    for (const auto& [printed, written] : rendered) samples.emplace_back(r->code.find(printed), written, printed);
    for (std::string token : {"import { ref, computed }", "'plain-marker'", "countLabel = computed", "function increment", "count.value + 1",
                              "console.info", "'stepped'"}) {
      std::string printed = token;
      std::size_t gen_at = r->code.find(printed);
      if (gen_at == std::string::npos) {  // printed without blanks
        printed.erase(std::remove(printed.begin(), printed.end(), ' '), printed.end());
        gen_at = r->code.find(printed);
      }
      if (gen_at == std::string::npos && printed.front() == '\'')
        gen_at = r->code.find("\"" + printed.substr(1, printed.size() - 2) + "\"");
      samples.emplace_back(gen_at, token, token);
    }
    for (const auto& [gen_at, written, label] : samples) {
      ASSERT_NE(gen_at, std::string::npos) << label << " in\n" << r->code;
      auto [gl, gc] = position(r->code, gen_at);
      ASSERT_LT(static_cast<std::size_t>(gl), lines->size());
      const MappingSegment* found = nullptr;
      for (const auto& seg : (*lines)[static_cast<std::size_t>(gl)])
        if (seg.size() >= 4 && seg[0] == gc) found = &seg;
      ASSERT_TRUE(found) << label << (production ? " (production)" : "") << " in\n" << r->code << "\n" << *r->map;
      EXPECT_EQ(std::make_pair((*found)[2], (*found)[3]), position(src, src.find(written)))
          << label << (production ? " (production)" : "");
    }
  }
}

// A template expression that does not parse is reported at the component's
// own line and column, with its code frame, for an interpolation and for a
// bound attribute alike.
TEST(VueModule, ATemplateExpressionThatDoesNotParseIsNamedWhereItIsWritten) {
  struct Case {
    const char* template_text;
    const char* where;  // the file's line (after the script's four)
  };
  for (const Case& c : {Case{"<template>\n  <div>\n    <h1>{{ count + }}</h1>\n  </div>\n</template>\n", "src/T.vue:7:"},
                        Case{"<template>\n  <p :title=\"a ? \">x</p>\n</template>\n", "src/T.vue:6:"}}) {
    VornelConfig config;
    config.root = ".";
    auto r = transform_component(std::string("<script setup>\nconst count = 1\nconst a = 2\n</script>\n") + c.template_text,
                                 ModuleKind::vue, "src/T.vue", false, config);
    ASSERT_FALSE(r.has_value()) << c.template_text;
    const std::string report = r.error().chain();
    EXPECT_TRUE(has(report, c.where)) << report;
    EXPECT_TRUE(has(report, "> " + std::string(c.where).substr(10, 1) + " |")) << report;
  }
}

// Markup Vue's compiler rejects stops the build where it is written: "{{" that
// no "}}" closes (the page showed the braces as text), an element left open
// (another element's end tag closed it, and what followed moved or went) and
// a v-else without its v-if (the element was left out) or a v-for without its list.
TEST(VueModule, MarkupVuesCompilerRejectsIsAnError) {
  struct Case {
    const char* template_text;
    const char* where;
    const char* message;
  };
  for (const Case& c : {
           Case{"<template><p>kid {{ two </p></template>\n", "src/K.vue:1:18", "Interpolation end sign was not found"},
           Case{"<template>\n  <p>{{ a }} and {{ b</p>\n</template>\n", "src/K.vue:2:18",
                "Interpolation end sign was not found"},
           Case{"<template>\n  <div>\n    <p>x\n  </div>\n</template>\n", "src/K.vue:3:5", "Element is missing end tag"},
           Case{"<template><ul><li>a</li><li>b</ul></template>\n", "src/K.vue:1:25", "Element is missing end tag"},
           Case{"<template><Foo><span>x</span></template>\n", "src/K.vue:1:11", "Element is missing end tag"},
           Case{"<template><p>x</span></p></template>\n", "src/K.vue:1:11", "Element is missing end tag"},
           // A branch without its v-if drew nothing.
           Case{"<template><div><p v-else>x</p></div></template>\n", "src/K.vue:1:16",
                "v-else/v-else-if has no adjacent v-if or v-else-if"},
           Case{"<template><div><p v-if=\"a\">a</p> text <p v-else-if=\"b\">b</p></div></template>\n",
                "src/K.vue:1:39", "v-else/v-else-if has no adjacent v-if or v-else-if"},
           // A v-for without "in" or "of" drew its element once.
           Case{"<template><ul><li v-for=\"item\">x</li></ul></template>\n", "src/K.vue:1:26", "v-for has invalid expression"},
           Case{"<template><ul><li v-for=\"item in \">x</li></ul></template>\n", "src/K.vue:1:26",
                "v-for has invalid expression"},
           Case{"<template><ul><li v-for=\"\">x</li></ul></template>\n", "src/K.vue:1:19", "v-for has invalid expression"},
           // An attribute written twice: Vue's parser keeps one of them.
           Case{"<template><div class=\"a\" class=\"b\">x</div></template>\n", "src/K.vue:1:26", "Duplicate attribute"},
           Case{"<template>\n  <Foo @close=\"a\" v-model=\"x\" @close=\"b\" />\n</template>\n", "src/K.vue:2:31",
                "Duplicate attribute"},
           Case{"<template><p v-pre :a=\"1\" :a=\"2\">x</p></template>\n", "src/K.vue:1:27", "Duplicate attribute"},
           // A directive without the value it needs.
           Case{"<template><p v-if>x</p></template>\n", "src/K.vue:1:14", "v-if/v-else-if is missing expression"},
           Case{"<template><p v-if=\"a\">a</p><p v-else-if=\" \">b</p></template>\n", "src/K.vue:1:31",
                "v-if/v-else-if is missing expression"},
           Case{"<template><p v-for>x</p></template>\n", "src/K.vue:1:14", "v-for is missing expression"},
           Case{"<template><p v-show>x</p></template>\n", "src/K.vue:1:14", "v-show is missing expression"},
           Case{"<template><p v-html></p></template>\n", "src/K.vue:1:14", "v-html is missing expression"},
           Case{"<template><p v-text=\"a\">\n  </p><Foo v-html=\"b\"><b>x</b></Foo></template>\n", "src/K.vue:2:12",
                "v-html will override element children"},
           Case{"<template><div v-bind>x</div></template>\n", "src/K.vue:1:16", "v-bind is missing expression"},
           Case{"<template><div :title=\"\">x</div></template>\n", "src/K.vue:1:16", "v-bind is missing expression"},
           Case{"<template><button @click>x</button></template>\n", "src/K.vue:1:19", "v-on is missing expression"},
           Case{"<template><button v-on>x</button></template>\n", "src/K.vue:1:19", "v-on is missing expression"},
           // v-model on what cannot be assigned.
           Case{"<template><input v-model></template>\n", "src/K.vue:1:18", "v-model is missing expression"},
           Case{"<template><input v-model=\"a + 1\"></template>\n", "src/K.vue:1:27",
                "v-model value must be a valid JavaScript member expression"},
           Case{"<template><Foo v-model:title=\"load()\" /></template>\n", "src/K.vue:1:31",
                "v-model value must be a valid JavaScript member expression"},
           Case{"<template><input v-model=\"undefined\"></template>\n", "src/K.vue:1:27",
                "v-model value must be a valid JavaScript member expression"},
           Case{"<script setup>\nconst props = defineProps(['x'])\n</script>\n<template><input v-model=\"x\"></template>\n",
                "src/K.vue:4:27", "v-model cannot be used on a prop, because local prop bindings are not writable"},
           // A destructured prop is a setup binding that reads the prop, under its own name or another.
           Case{"<script setup>\nconst { x } = defineProps(['x'])\n</script>\n<template><input v-model=\"x\"></template>\n",
                "src/K.vue:4:27", "v-model cannot be used on a prop, because local prop bindings are not writable"},
           Case{"<script setup>\nconst { x: y = 1 } = defineProps(['x'])\n</script>\n<template><input v-model=\"y\"></template>\n",
                "src/K.vue:4:27", "v-model cannot be used on a prop, because local prop bindings are not writable"},
           Case{"<script setup>\nconst o = { a: 1 }\n</script>\n<template>\n  <input v-model=\"o\">\n</template>\n", "src/K.vue:5:19",
                "v-model cannot be used on a const binding because it is not writable"},
           Case{"<script setup lang=\"ts\">\nfunction f() {}\n</script>\n<template><input v-model=\"f\"></template>\n",
                "src/K.vue:4:27", "v-model cannot be used on a const binding because it is not writable"},
           // v-model on a plain element: only form fields take it, without an argument, a file input
           // never, and a value bound first beside it fights it.
           Case{"<script setup>\nconst a = ref('')\n</script>\n<template><div v-model=\"a\"></div></template>\n", "src/K.vue:4:16",
                "v-model can only be used on <input>, <textarea> and <select> elements"},
           Case{"<script setup>\nconst a = ref('')\n</script>\n<template><input v-model:foo=\"a\"></template>\n", "src/K.vue:4:26",
                "v-model argument is not supported on plain elements"},
           Case{"<script setup>\nconst a = ref('')\n</script>\n<template><input type=\"file\" v-model=\"a\"></template>\n",
                "src/K.vue:4:30", "v-model cannot be used on file inputs since they are read-only"},
           Case{"<script setup>\nconst a = ref('')\n</script>\n<template><input v-model=\"a\" :value=\"a\"></template>\n",
                "src/K.vue:4:30", "Unnecessary value binding used alongside v-model"},
           Case{"<script setup>\nconst a = ref('')\n</script>\n<template><textarea v-bind:value=\"a\" v-model=\"a\"></textarea></template>\n",
                "src/K.vue:4:21", "Unnecessary value binding used alongside v-model"},
           // Slots: v-slot on an element or a slot outlet, a name given twice.
           Case{"<template><div v-slot=\"p\">x</div></template>\n", "src/K.vue:1:16",
                "v-slot can only be used on components or <template> tags"},
           Case{"<template><slot :name=\"n\" v-slot=\"x\"></slot></template>\n", "src/K.vue:1:27",
                "v-slot can only be used on components or <template> tags"},
           Case{"<template><Foo><template #a>x</template><template #a>y</template></Foo></template>\n", "src/K.vue:1:51",
                "Duplicate slot names found"},
           Case{"<template><Foo><template #default>x</template><template v-slot>y</template></Foo></template>\n",
                "src/K.vue:1:57", "Duplicate slot names found"},
           // Slots of both forms; loose children beside a default slot written out (where Vue puts them:
           // a text with the white space before it, an element with the one space kept before it).
           Case{"<template><div><slot v-show=\"a\" v-bar></slot></div></template>\n", "src/K.vue:1:22",
                "Unexpected custom directive on <slot> outlet"},
           Case{"<template><Foo v-slot=\"p\"><template #other>x</template></Foo></template>\n", "src/K.vue:1:37",
                "Mixed v-slot usage on both the component and nested <template>"},
           Case{"<template><Foo><template #default>x</template><p>extra</p></Foo></template>\n", "src/K.vue:1:47",
                "Extraneous children found when component already has explicitly named default slot"},
           Case{"<template>\n  <Foo>\n    <template v-slot>x</template>\n    loose text\n  </Foo>\n</template>\n", "src/K.vue:3:34",
                "Extraneous children found when component already has explicitly named default slot"},
           Case{"<template><Foo>  <template #default>x</template>  <b>y</b></Foo></template>\n", "src/K.vue:1:49",
                "Extraneous children found when component already has explicitly named default slot"},
           Case{"<template><Foo>\n  <template #default>x</template>\n  <p>extra</p>\n</Foo></template>\n", "src/K.vue:3:3",
                "Extraneous children found when component already has explicitly named default slot"},
           // Imports that can hold no ref: a component, a namespace, what 'vue' exports (from either script).
           Case{"<script setup>\nimport X from './X.vue'\n</script>\n<template><input v-model=\"X\"></template>\n",
                "src/K.vue:4:27", "v-model cannot be used on a const binding because it is not writable"},
           Case{"<script setup>\nimport { default as X } from './X.vue'\n</script>\n<template><input v-model=\"X\"></template>\n",
                "src/K.vue:4:27", "v-model cannot be used on a const binding because it is not writable"},
           Case{"<script setup>\nimport * as ns from './m.js'\n</script>\n<template><input v-model=\"ns\"></template>\n",
                "src/K.vue:4:27", "v-model cannot be used on a const binding because it is not writable"},
           Case{"<script>\nimport { version } from 'vue'\n</script>\n<script setup>\nconst a = 1\n</script>\n"
                "<template><input v-model=\"version\"></template>\n",
                "src/K.vue:7:27", "v-model cannot be used on a const binding because it is not writable"},
           Case{"<template><ul><li v-for=\"item in items\"><input v-model=\"item\"></li></ul></template>\n",
                "src/K.vue:1:57", "v-model cannot be used on v-for or v-slot scope variables because they are not writable"},
           Case{"<template><Foo v-slot=\"{ a }\"><input v-model=\"a\"></Foo></template>\n", "src/K.vue:1:47",
                "v-model cannot be used on v-for or v-slot scope variables because they are not writable"},
           // The key of what a <template v-for> repeats goes on the template.
           Case{"<template><ul><template v-for=\"i in 3\"><li :key=\"i\">{{ i }}</li></template></ul></template>\n",
                "src/K.vue:1:44", "<template v-for> key should be placed on the <template> tag"},
           Case{"<template><template v-for=\"i in 3\" :key=\"i\"><p>a</p><p key=\"b\">b</p></template></template>\n",
                "src/K.vue:1:56", "<template v-for> key should be placed on the <template> tag"},
       }) {
    VornelConfig config;
    config.root = ".";
    auto r = transform_component(c.template_text, ModuleKind::vue, "src/K.vue", false, config);
    ASSERT_FALSE(r.has_value()) << c.template_text << r->code;
    const std::string report = r.error().chain();
    EXPECT_TRUE(has(report, std::string(c.where) + ": " + c.message)) << report;
  }
  // Braces under v-pre are text; void elements, self-closed ones and end tags
  // written in another case or with white space close as they should.
  for (const char* t : {"<template><p v-pre>{{ two </p></template>\n",
                        "<template><div><input><br/><img src=\"/a.png\"><Foo /></div></template>\n",
                        "<template><Foo><p>x</p ></foo></template>\n", "<template><textarea>a </b></textarea></template>\n",
                        "<template><pre>\n  <b>x</b>\n</pre></template>\n",
                        "<template><div><p v-if=\"a\">a</p>\n  <!-- c -->\n  <p v-else-if=\"b\">b</p><p v-else>c</p></div></template>\n",
                        // Names that differ only in case or in how a directive is written; values that may be left out.
                        "<template><div CLASS=\"a\" class=\"b\" @click=\"f\" v-on:click=\"g\" :title v-bind:title=\"t\">x</div></template>\n",
                        "<template><p @click.stop v-show=\"\" v-on=\"\" @keyup=\"\" v-bind=\"\" v-focus>x</p><p v-text=\" \"></p></template>\n",
                        "<template><p v-pre v-if v-model>{{ x }}</p></template>\n",
                        // Members, optional or not, in parentheses or under a type assertion.
                        "<template><input v-model=\"a.b\"><input v-model=\"a[0]\"><input v-model=\"a?.b\"><input v-model=\"(a)\">"
                        "<ul><li v-for=\"it in list\"><input v-model=\"it.name\"></li></ul></template>\n",
                        "<script setup lang=\"ts\">\nconst a = ref<any>()\n</script>\n<template><input v-model=\"(a as any).b\"><input v-model=\"a!\"></template>\n",
                        // Bindings that may hold a ref or be assigned; a v-for variable that hides a function.
                        "<script setup>\nimport { ref } from 'vue'\nconst r = ref(1)\nlet b = 2\nconst c = Math.random()\n"
                        "const o = { a: 1 }\nfunction f() {}\n</script>\n<template><input v-model=\"r\"><input v-model=\"b\">"
                        "<input v-model=\"c\"><input v-model=\"o.a\"><ul><li v-for=\"f in [1]\"><input v-model=\"f.x\"></li></ul></template>\n",
                        // v-model beside bindings Vue lets through, on each form field; slots Vue takes.
                        "<script setup>\nconst a = ref('')\n</script>\n<template><input :class=\"a\" :value=\"a\" v-model=\"a\">"
                        "<input type=\"radio\" :value=\"a\" v-model=\"a\"><input type=\"checkbox\" :value=\"a\" v-model=\"a\">"
                        "<input :type=\"a\" :value=\"a\" v-model=\"a\"><input v-bind=\"{}\" :value=\"a\" v-model=\"a\">"
                        "<select v-model=\"a\" :value=\"a\"></select><textarea .value=\"a\" v-model.lazy=\"a\"></textarea>"
                        "<input v-model.trim=\"a\"><Foo v-model:x=\"a\" :value=\"a\"/></template>\n",
                        "<template><Foo v-slot=\"p\">{{ p }}</Foo><Foo><template #a>x</template><template #b>y</template>"
                        "<template v-if=\"c\" #a>z</template><template #[d]>d</template><template #[d]>e</template></Foo>"
                        "<component is=\"Bar\" v-slot=\"q\">{{ q }}</component><Transition v-slot=\"t\"><p/></Transition></template>\n",
                        "<template><Foo><template #default>x</template>\n  <!-- c -->\n  </Foo><Foo><template #a>x</template><p>implicit</p></Foo>"
                        "<Foo v-slot=\"p\"><div><template v-if=\"p\">z</template></div></Foo></template>\n",
                        "<template><slot v-if=\"a\" v-once v-cloak v-memo=\"[a]\" :key=\"a\" @click=\"a\"></slot></template>\n",
                        // Imports that may hold a ref; an import from 'vue' that a v-for variable hides.
                        "<script setup lang=\"ts\">\nimport { ref, type Ref } from 'vue'\nimport { count } from './store'\nimport Y from './y'\n"
                        "import { Comp } from './C.vue'\nimport type T from './T.vue'\n</script>\n<template><input v-model=\"count\">"
                        "<input v-model=\"Y\"><input v-model=\"Comp\"><ul><li v-for=\"ref in [1]\"><input v-model=\"ref.x\"></li></ul></template>\n",
                        // A model's local binding of its prop's name (a destructured one too, for the modifiers)
                        // is the setup binding, which v-model may write.
                        "<script setup>\nconst [title, modifiers] = defineModel('title')\nconst n = defineModel('n')\n</script>\n"
                        "<template><input v-model=\"title\"><Foo v-model=\"n\" /></template>\n",
                        // Keys the template itself carries, or that a branch or a list inside it carries.
                        "<template><template v-for=\"i in 3\" :key=\"i\"><p v-if=\"i\" :key=\"i\">a</p>"
                        "<p v-for=\"j in i\" :key=\"j\">b</p></template></template>\n"}) {
    VornelConfig config;
    config.root = ".";
    auto r = transform_component(t, ModuleKind::vue, "src/K.vue", false, config);
    EXPECT_TRUE(r.has_value()) << t << r.error().chain();
  }
  auto pre = compile("<template><p v-pre>{{ two </p></template>\n", ModuleKind::vue, false);
  EXPECT_TRUE(has(pre.code, "{{ two")) << pre.code;
}

// A block that the file ends inside stops the build where it starts, rather
// than giving a component without it.
TEST(VueModule, ABlockWithoutItsEndTagIsNamedWhereItStarts) {
  struct Case {
    const char* source;
    const char* where;
    const char* says;
  };
  for (const Case& c : {Case{"<template><p>{{ a }}</p></template>\n<script setup>\nconst a = 1\n", "src/U.vue:2:1",
                             "<script> has no end tag"},
                        Case{"<script setup>\nconst a = 1\n</script>\n\n<template>\n  <p>{{ a }}</p>\n", "src/U.vue:5:1",
                             "<template> has no end tag"},
                        Case{"<template><p/></template>\n<style scoped>\np { color: red }\n", "src/U.vue:2:1",
                             "<style> has no end tag"},
                        Case{"<template><p/></template>\n<style scoped\n", "src/U.vue:2:1", "<style> has no end tag"}}) {
    VornelConfig config;
    config.root = ".";
    auto r = transform_component(c.source, ModuleKind::vue, "src/U.vue", true, config);
    ASSERT_FALSE(r.has_value()) << c.source << "\n" << r->code;
    const std::string report = r.error().chain();
    EXPECT_TRUE(has(report, std::string(c.where) + ": " + c.says)) << report;
  }
  // A closed component still builds, whatever follows its last block.
  EXPECT_TRUE(has(compile_vue("<template><p>x</p></template>\n<!-- the end -->\n", "src/U.vue").code, "render"));
}

// A script the language rejects though it parses (the browser refuses the
// whole module) stops the build at the place in the component file, for both
// kinds of script block; a script that does not parse is named there too.
TEST(VueModule, AScriptTheLanguageRejectsIsNamedWhereItIsWritten) {
  struct Case {
    const char* source;
    const char* message;
    const char* where;
  };
  for (const Case& c : {
           Case{"<script setup lang=\"ts\">\nconst title = defineModel<string>(\"title\")\nconst title = defineModel<string>(\"title\")\n"
                "</script>\n<template><p>{{ title }}</p></template>\n",
                "Identifier 'title' has already been declared", "src/T.vue:3:7:"},
           Case{"<template><p>x</p></template>\n<script>\nlet a = 1\nlet a = 2\nexport default {}\n</script>\n",
                "Identifier 'a' has already been declared", "src/T.vue:4:5:"},
           Case{"<script setup>\nimport { ref } from 'vue'\nimport { ref } from 'vue'\nconst n = ref(0)\n</script>\n",
                "has already been declared", "src/T.vue:3:"},
           Case{"<script setup>\nconst n = (1\n</script>\n", "Expected", "src/T.vue:3:1:"},
           // Errors the parser recovers from still leave a module the browser refuses.
           Case{"<script>\nexport default { name: 'A' }\nreturn\n</script>\n<template><p>x</p></template>\n",
                "'return' statement can only be used within a function body", "src/T.vue:3:1:"},
           Case{"<script setup>\nconst a = 1\nreturn\n</script>\n<template><p>{{ a }}</p></template>\n",
                "'return' statement", "src/T.vue:3:1:"},
           Case{"<script>\nexport default {}\nlet x = 010\n</script>\n", "Octal literals", "src/T.vue:3:9:"},
       }) {
    VornelConfig config;
    config.root = ".";
    auto r = transform_component(c.source, ModuleKind::vue, "src/T.vue", true, config);
    ASSERT_FALSE(r.has_value()) << c.source << "\n" << r->code;
    const std::string report = r.error().chain();
    EXPECT_TRUE(r.error().message().starts_with("Failed to parse src/T.vue: ")) << report;
    EXPECT_TRUE(has(r.error().message(), c.message)) << report;
    EXPECT_TRUE(has(report, c.where)) << report;
  }
  // Each macro once, and models of other names, build.
  compile_vue("<script setup>\nconst a = defineModel('x')\nconst b = defineModel('y')\nconst c = defineModel()\n"
              "defineProps(['z'])\ndefineEmits(['q'])\ndefineExpose({})\ndefineOptions({ name: 'Q' })\n</script>\n"
              "<template><p>{{ z }}</p></template>\n",
              "src/T.vue");
  // Type-only names beside values of the same name, and a plain script's exports, still build.
  compile_vue("<script lang=\"ts\">\nexport const a = 1\nexport default { name: 'T' }\n</script>\n"
              "<script setup lang=\"ts\">\ninterface B { n: number }\nconst B: B = { n: a }\n</script>\n"
              "<template><p>{{ B.n }}</p></template>\n",
              "src/T.vue");
  // A setup script exports nothing but types: a value it exported would be
  // lost to the component's module. The events of defineEmits are call
  // signatures or properties, not both (Vue's compiler refuses the mix).
  constexpr const char* exports = "src/T.vue:3:1: <script setup> cannot contain ES module exports";
  for (const Case& c : {Case{"<script setup>\nimport { ref } from 'vue'\nexport const n = ref(0)\n</script>\n", exports},
                        Case{"<script setup lang=\"ts\">\nconst n = 1\nexport { n }\n</script>\n", exports},
                        Case{"<script setup>\nconst a = 1\nexport default { a }\n</script>\n", exports},
                        Case{"<script setup lang=\"ts\">\ntype More = { (e: 'b'): void }\n"
                             "const emit = defineEmits<{ a: [n: number] } & More>()\n</script>\n",
                             "src/T.vue:3:26: defineEmits() type cannot mixed call signature and property syntax"},
                        // A macro that declares the component's props, events, slots or options is called once
                        // (the second call is named, a destructured one counting too), one model takes a name once,
                        // and a type beside a runtime declaration leaves it unclear which one holds.
                        Case{"<script setup>\nconst { y } = defineProps(['y'])\nconst a = defineProps(['x'])\n</script>\n",
                             "src/T.vue:3:11: duplicate defineProps() call"},
                        Case{"<script setup>\nconst e = defineEmits(['a'])\ndefineEmits(['b'])\n</script>\n",
                             "src/T.vue:3:1: duplicate defineEmits() call"},
                        Case{"<script setup>\ndefineExpose({ a: 1 })\ndefineExpose({ b: 1 })\n</script>\n",
                             "src/T.vue:3:1: duplicate defineExpose() call"},
                        Case{"<script setup>\ndefineOptions({ name: 'A' })\nconst x = defineOptions({ inheritAttrs: false })\n</script>\n",
                             "src/T.vue:3:11: duplicate defineOptions() call"},
                        Case{"<script setup lang=\"ts\">\nconst s = defineSlots<{ default(): any }>()\nconst t = defineSlots()\n</script>\n",
                             "src/T.vue:3:11: duplicate defineSlots() call"},
                        Case{"<script setup>\nconst a = defineModel()\nconst b = defineModel('modelValue')\n</script>\n",
                             "src/T.vue:3:11: duplicate model name \"modelValue\""},
                        Case{"<script setup lang=\"ts\">\nconst a = defineProps<{ x: string }>(['x'])\n</script>\n",
                             "src/T.vue:2:11: defineProps() cannot accept both type and non-type arguments at the same time"},
                        Case{"<script setup lang=\"ts\">\nconst e = defineEmits<{ a: [] }>(['a'])\n</script>\n",
                             "src/T.vue:2:11: defineEmits() cannot accept both type and non-type arguments at the same time"},
                        Case{"<script setup>\nconst a = withDefaults(defineProps(['x']), { x: 1 })\n</script>\n",
                             "src/T.vue:2:11: withDefaults can only be used with type-based defineProps declaration"},
                        Case{"<script setup>\nconst s = defineSlots({ a: 1 })\n</script>\n", "src/T.vue:2:11: defineSlots() cannot accept arguments"},
                        Case{"<script setup lang=\"ts\">\ndefineOptions<{ a: 1 }>({ name: 'A' })\n</script>\n",
                             "src/T.vue:2:1: defineOptions() cannot accept type arguments"}}) {
    VornelConfig config;
    config.root = ".";
    auto r = transform_component(c.source, ModuleKind::vue, "src/T.vue", true, config);
    ASSERT_FALSE(r.has_value()) << c.source << "\n" << r->code;
    EXPECT_TRUE(has(r.error().chain(), c.message)) << r.error().chain();
  }
  auto typed = compile_vue("<script setup lang=\"ts\">\nexport interface Feature { title: string; on?: boolean }\n"
                           "export type Kind = 'a' | 'b'\ntype Own = { kind: Kind }\nexport type { Own }\n"
                           "const props = defineProps<{ feature: Feature } & Own>()\n</script>\n"
                           "<template><p>{{ feature.title }} {{ kind }}</p></template>\n",
                           "src/T.vue");
  EXPECT_TRUE(has(typed.code, "props: { feature: { type: Object, required: true }, kind: { type: String, required: true } }"))
      << typed.code;
  EXPECT_FALSE(has(typed.code, "export type")) << typed.code;
}

TEST(VueModule, ScopedStylesAndModules) {
  const std::string src =
      "<template><p :class=\"$style.red\">x</p></template>\n"
      "<style scoped>\n.a .b:hover, p::before { color: red }\n.x :deep(.y) { top: 0 }\n:slotted(.s) { top: 1px }\n"
      ":global(.g) .h { top: 2px }\n@media (min-width: 1px) { .m { top: 3px } }\n"
      "@keyframes spin { from { opacity: 0 } to { opacity: 1 } }\n</style>\n"
      "<style module>\n.red { color: red }\n</style>\n";
  auto a = compile_vue(src, "src/A.vue");
  auto b = compile_vue(src, "src/B.vue");
  const std::string id = "data-v-" + std::string(a.code.substr(a.code.find("__scopeId = \"data-v-") + 20, 8));
  ASSERT_TRUE(a.extracted);
  const std::string css = *a.extracted;
  for (const std::string& want : std::vector<std::string>{
           ".a .b[" + id + "]:hover, p[" + id + "]::before { color: red }", ".x[" + id + "] .y { top: 0 }",
        ".s[" + id + "-s] { top: 1px }", std::string(".g .h { top: 2px }"), "@media (min-width: 1px) { .m[" + id + "] { top: 3px } }",
        "@keyframes spin-" + id.substr(7) + " { from { opacity: 0 } to { opacity: 1 } }"})
    EXPECT_TRUE(has(css, want)) << want << "\n" << css;
  // One attribute per component: another path, another id.
  EXPECT_FALSE(has(*b.extracted, id)) << *b.extracted;
  // The module's class is renamed, and the component's $style maps it.
  EXPECT_FALSE(has(css, ".red {")) << css;
  EXPECT_TRUE(has(a.code, "__cssModules = { \"$style\": { \"red\": \"_red_")) << a.code;
}

// A module style is scoped as a .module.css file is: a class that composes
// others maps to all of them, and its rule keeps its own selector (it lost
// its styles under a selector naming the composed classes too).
TEST(VueModule, ModuleStylesComposeAndUnwrapGlobal) {
  auto out = compile_vue("<template><p :class=\"$style.btn\">x</p></template>\n<style module>\n"
                         ".base { margin: 0 }\n.btn { composes: base; composes: card from './card.module.css'; color: red }\n"
                         ":global(.page) .btn { top: 0 }\n</style>\n",
                         "src/M.vue");
  ASSERT_TRUE(out.extracted);
  const std::string& css = *out.extracted;
  auto name = [](std::string_view cls, std::string_view file) {
    return scope_css_module_classes("." + std::string(cls) + " {}", file).at(0).scoped;
  };
  const std::string btn = name("btn", "src/M.vue"), base = name("base", "src/M.vue");
  const std::string card = name("card", "src/card.module.css");
  EXPECT_TRUE(has(css, "." + btn + " {")) << css;
  EXPECT_TRUE(has(css, "color: red")) << css;
  EXPECT_FALSE(has(css, "composes")) << css;
  EXPECT_TRUE(has(css, ".page ." + btn)) << css;
  EXPECT_FALSE(has(css, ":global")) << css;
  EXPECT_TRUE(has(css, "@import \"./card.module.css\";")) << css;
  EXPECT_TRUE(has(out.code, "\"btn\": \"" + btn + " " + base + " " + card + "\"")) << out.code;
}

// The deep combinators of older components (">>>", "/deep/", "::v-deep" with no
// argument) scope as :deep() does: the part before them carries the attribute.
TEST(VueModule, OlderDeepCombinatorsScopeAsDeep) {
  for (const char* written : {".x :deep(.y)", ".x >>> .y", ".x /deep/ .y", ".x ::v-deep .y", ".x::v-deep .y"}) {
    auto out = compile_vue(std::string("<template><p class=\"x\"/></template>\n<style scoped>\n") + written +
                               " { top: 0 }\n>>> .z { top: 1px }\n</style>\n",
                           "src/D.vue");
    ASSERT_TRUE(out.extracted) << written;
    const std::string id = "data-v-" + std::string(out.code.substr(out.code.find("__scopeId = \"data-v-") + 20, 8));
    EXPECT_TRUE(has(*out.extracted, ".x[" + id + "] .y { top: 0 }")) << written << "\n" << *out.extracted;
    EXPECT_TRUE(has(*out.extracted, "[" + id + "] .z { top: 1px }")) << written << "\n" << *out.extracted;
  }
}

// A style block that the stylesheet parser rejects stops the build at its
// place in the component file, as the same text in a .css file does, rather
// than shipping rules the browser drops.
TEST(ComponentStyle, AStyleThatDoesNotParseIsNamedWhereItIsWritten) {
  struct Case {
    ModuleKind kind;
    const char* source;
    const char* where;  // line and column in the component file
    const char* says;
  };
  for (const Case& c : {
           Case{ModuleKind::vue, "<template><p/></template>\n<style scoped>\n.a { color: red; } }\n</style>\n",
                "src/S.x:3:20", "Unexpected '}'"},
           Case{ModuleKind::vue, "<template><p/></template>\n<style>\n.a { top: 0 }\n.b color: red;\n</style>\n",
                "src/S.x:4:1", "Expected '{' after selector"},
           Case{ModuleKind::vue,
                "<template><p/></template>\n<style module>\n.m { top: 0 }\n</style>\n<style>\n  /* left open\n</style>\n",
                "src/S.x:6:3", "Unterminated comment"},
           // Outside a scoped style a deep combinator is no selector.
           Case{ModuleKind::vue, "<template><p/></template>\n<style>\n.a >>> .b { top: 0 }\n</style>\n", "src/S.x:3:1",
                "two combinators in a row"},
           Case{ModuleKind::svelte, "<p>x</p>\n<style>\np { color: red; } }\n</style>\n", "src/S.x:3:19",
                "Unexpected '}'"},
           Case{ModuleKind::svelte,
                "<script>\nlet n = $state(0)\n</script>\n<p>{n}</p>\n<style>\np { color: red; } }\n</style>\n",
                "src/S.x:6:19", "Unexpected '}'"},
       }) {
    VornelConfig config;
    config.root = ".";
    auto r = transform_component(c.source, c.kind, "src/S.x", true, config);
    ASSERT_FALSE(r.has_value()) << c.source << "\n" << *r->extracted;
    const std::string report = r.error().chain();
    EXPECT_TRUE(has(report, c.where)) << c.source << "\n" << report;
    EXPECT_TRUE(has(report, c.says)) << c.source << "\n" << report;
  }
}

// Blocks that name another file: a plain script and a global style load it;
// the blocks whose text the compiler itself would need, and styles in
// another language, stop the build instead of giving a component without
// them or with rules the browser drops.
TEST(VueModule, BlocksFromOtherFilesAndLanguages) {
  auto loaded = compile_vue("<template><p>{{ n }}</p></template>\n<script lang=\"ts\" src=\"./c.ts\"></script>\n"
                            "<style src=\"./c.css\"></style>\n",
                            "src/C.vue");
  EXPECT_TRUE(has(loaded.code, "import \"./c.css\"")) << loaded.code;
  EXPECT_TRUE(has(loaded.code, "export * from \"./c.ts\"")) << loaded.code;
  EXPECT_TRUE(has(loaded.code, "_sfc_main.render = render")) << loaded.code;
  EXPECT_FALSE(loaded.extracted) << *loaded.extracted;
  struct Case {
    const char* source;
    const char* says;
  };
  for (const Case& c : {Case{"<template src=\"./t.html\"></template>", "<template src> is not supported"},
                        Case{"<script setup src=\"./s.ts\"></script>", "<script setup> cannot take its code from src"},
                        Case{"<template><p/></template><style scoped src=\"./s.css\"></style>", "a scoped <style> cannot"},
                        Case{"<template><p/></template><style module src=\"./m.css\"></style>", "a module <style> cannot"},
                        Case{"<template><p/></template><style lang=\"scss\" scoped>\n$c: red;\np { color: $c; }\n</style>",
                             "<style lang=\"scss\">: Sass stylesheets are not supported"},
                        Case{"<template><p/></template><style lang=\"less\">\n@c: red;\n</style>", "Less stylesheets"},
                        Case{"<template lang=\"pug\">\ndiv.a\n  p hello\n</template>", "<template lang=\"pug\">: Pug templates"},
                        Case{"<template lang=\"jade\">\np x\n</template>", "<template lang=\"jade\">"}}) {
    VornelConfig config;
    config.root = ".";
    auto r = transform_component(c.source, ModuleKind::vue, "src/S.vue", true, config);
    ASSERT_FALSE(r.has_value()) << c.source << "\n" << r->code;
    EXPECT_TRUE(has(r.error().message(), c.says)) << r.error().message();
    EXPECT_TRUE(has(r.error().message(), "src/S.vue")) << r.error().message();
  }
  compile_vue("<template lang=\"html\"><p>x</p></template>", "src/H.vue");
}

// Elements that load a file by a relative URL import it, as Vue's compiler
// does: the build then emits the file and the attribute gets its URL.
TEST(VueModule, RelativeAssetUrlsOfTheTemplateAreImports) {
  struct Case {
    std::string tmpl;
    std::vector<std::string> want;  // in the module
    std::vector<std::string> not_want;
  };
  const std::vector<Case> cases = {
      {"<img src=\"./logo.png\" alt=\"x\">",
       {"import _imports_0 from \"./logo.png\";", "src: _imports_0", "alt: \"x\""}},
      {"<img src=\"../a.svg\"/><img src=\"../a.svg\"/><video src=\"@/v.mp4\" poster=\"./p.jpg\"/>",
       {"import _imports_0 from \"../a.svg\";", "import _imports_1 from \"@/v.mp4\";",
        "import _imports_2 from \"./p.jpg\";", "poster: _imports_2"},
       {"_imports_3"}},
      // "~" before a package path goes; a fragment stays after the URL.
      {"<svg><use href=\"~icons/set.svg#home\"/><image xlink:href=\"./i%20b.png\"/></svg>",
       {"import _imports_0 from \"icons/set.svg\";", "href: _imports_0 + \"#home\"",
        "import _imports_1 from \"./i b.png\";", "\"xlink:href\": _imports_1"}},
      {"<img srcset=\"./a.png 1x, https://x.test/b.png 2x, ./c.png\">",
       {"import _imports_0 from \"./a.png\";", "import _imports_1 from \"./c.png\";",
        "srcset: _imports_0 + \" 1x, \" + \"https://x.test/b.png\" + \" 2x, \" + _imports_1"}},
      // Absolute, external, data and fragment URLs, bound values, other
      // attributes and components stay as written.
      {"<img src=\"/public.png\"><img src=\"https://x.test/a.png\"><img src=\"data:image/png;base64,AA\">"
       "<use href=\"#icon\"/><img :src=\"'./bound.png'\"><a href=\"./page.html\">a</a><MyImg src=\"./m.png\"/>"
       "<img srcset=\"/a.png 1x, /b.png 2x\">",
       {"src: \"/public.png\"", "src: \"https://x.test/a.png\"", "href: \"#icon\"", "href: \"./page.html\"",
        "src: \"./m.png\"", "srcset: \"/a.png 1x, /b.png 2x\""},
       {"_imports_"}},
  };
  for (const auto& c : cases) {
    auto out = compile_vue("<script setup lang=\"ts\">\nconst n: number = 1\n</script>\n<template>" + c.tmpl +
                               "</template>\n",
                           "src/A.vue");
    for (const auto& w : c.want) EXPECT_TRUE(has(out.code, w)) << c.tmpl << "\nwants " << w << "\n" << out.code;
    for (const auto& w : c.not_want) EXPECT_FALSE(has(out.code, w)) << c.tmpl << "\nhas " << w << "\n" << out.code;
  }
}

TEST(VueModule, FooterOnlyInDevelopmentAndRenderForEveryExport) {
  const std::string tmpl = "<template><b>x</b></template>";
  // In development the component gets an id for Vue's HMR runtime and
  // accepts its new versions, the default export kept in a binding.
  auto dev = compile_vue("<script setup>\nconst a = 1\n</script>" + tmpl, "src/C.vue", false);
  EXPECT_TRUE(has(dev.code, "\nexport default __vornel_sfc;\n")) << dev.code;
  EXPECT_TRUE(has(dev.code, "__vornel_sfc.__hmrId = \"")) << dev.code;
  EXPECT_TRUE(has(dev.code, "import.meta.hot.accept((next) => {")) << dev.code;
  auto prod = compile_vue("<script setup>\nconst a = 1\n</script>" + tmpl, "src/C.vue", true);
  EXPECT_FALSE(has(prod.code, "import.meta.hot")) << prod.code;
  // A default export written as a call still gets the render function.
  auto call = compile_vue("<script>\nimport { defineComponent } from 'vue'\nexport default defineComponent({ name: 'A' });\n</script>" + tmpl,
                          "src/D.vue");
  EXPECT_TRUE(has(call.code, "_sfc_main.render = render")) << call.code;
  EXPECT_TRUE(has(call.code, "const _sfc_main = defineComponent(")) << call.code;
  // A style-only file is an empty component with its style.
  auto style = compile_vue("<style>.a { color: red }</style>", "src/E.vue");
  EXPECT_EQ(style.extracted, ".a { color: red }");
  EXPECT_TRUE(has(style.code, "const _sfc_main = {};")) << style.code;
}

// What a new version of a component does to the page, by the blocks that
// changed: the template alone re-renders (state kept), the style alone
// does nothing more, the script (or nothing: a module it imports changed)
// reloads the component. Run in node against a stand-in of Vue's runtime.
TEST(VueModule, HotUpdatesByTheBlocksThatChanged) {
  if (!vornel::testing::have_node()) GTEST_SKIP() << "node is not installed";
  auto module = [](const std::string& script, const std::string& tmpl, const std::string& style,
                   const std::string& attrs = "", const std::string& more = "") {
    std::string src = "<script>\nexport default { data() { return { n: " + script + " }; } };\n</script>\n"
                      "<template><b>" + tmpl + "</b></template>\n<style" + attrs + ">\nb { color: " + style + "; }\n" +
                      more + "</style>\n";
    return compile_vue(src, "src/H.vue", false).code;
  };
  const std::string base = module("1", "x", "red");
  struct Case {
    std::string before;
    std::string next;
    const char* calls;
  };
  const std::string with_module = module("1", "x", "red", " module", ".a { top: 0 }\n");
  const Case cases[] = {
      {base, module("1", "y", "red"), "rerender"},
      {base, module("1", "x", "blue"), ""},
      {base, module("2", "x", "red"), "reload"},
      {base, module("2", "y", "blue"), "reload"},
      {base, base, "reload"},
      // The scope or the values a style binds change what the component
      // itself does: a new component, as when its script changes.
      {base, module("1", "x", "red", " scoped"), "reload"},
      {base, module("1", "x", "v-bind(n)"), "reload"},
      {module("1", "x", "v-bind(n)"), module("1", "x", "v-bind(n)", "", "i { top: 1px }\n"), ""},
      // New CSS module names reach the instances through the map they read.
      {with_module, module("1", "x", "red", " module", ".a { top: 0 }\n.c { top: 1px }\n"), "rerender,$style:_a_,_c_"},
      {base, with_module, "reload"},
  };
  // Each version becomes a function of its import.meta and exports; what it
  // imports from the runtime is a stub.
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
    return "(function (meta, exports) {\n" + out + "})";
  };
  for (const auto& c : cases) {
    std::string js = "const calls = [];\nglobalThis.__VUE_HMR_RUNTIME__ = { rerender: () => calls.push('rerender'), "
                     "reload: () => calls.push('reload') };\nlet accept;\n"
                     "const meta = { hot: { accept(cb) { accept = cb; }, invalidate() { calls.push('invalidate'); } } };\n"
                     "const first = {};\n(" + as_function(c.before) + ")(meta, first);\n"
                     "const next = {};\n(" + as_function(c.next) + ")({ hot: { accept() {} } }, next);\n"
                     "accept(next);\nconst map = first.default.__cssModules;\n"
                     "if (map && calls.length) calls.push('$style:' + Object.values(map.$style).map((v) => v.slice(0, 3)).join());\n"
                     "console.log('calls:' + calls.join(','));\n";
    auto out = vornel::testing::run_node({{"t.cjs", js}}, "t.cjs");
    ASSERT_TRUE(out) << js;
    EXPECT_NE(out->find(std::string("calls:") + c.calls + "\n"), std::string::npos) << *out << "\n" << c.next;
  }
}

// Markup nested far deeper than pages do: the full compiler stops with an
// error naming the place (it crashed), and the static DOM generator's output
// grows with the input (each level past its limit became a node of its own,
// hundreds of bytes each: 200,000 unclosed tags took minutes).
TEST(SvelteModule, DeepMarkupGivesAnErrorOrOutputInProportion) {
  VornelConfig config;
  config.root = ".";
  for (const char* open : {"<div>", "{#if a}"}) {
    std::string deep = "<script>\nlet a = $state(1);\n</script>\n";
    for (int i = 0; i < 100000; ++i) deep += open;
    auto r = transform_component(deep, ModuleKind::svelte, "src/D.svelte", true, config);
    ASSERT_FALSE(r.has_value()) << open;
    EXPECT_TRUE(has(r.error().message(), "src/D.svelte:4:")) << r.error().message();
    EXPECT_TRUE(has(r.error().message(), "markup nested more than 1000 levels deep")) << r.error().message();
  }
  // An end tag cut off at the end of the file read the file again from its start, without end.
  auto cut = transform_component("<script>\nlet a = $state(1);\n</script>\n<ul>\n  <li>{a}</li", ModuleKind::svelte,
                                 "src/D.svelte", true, config);
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(has(cut.error().message(), "src/D.svelte:5:10 for Svelte: an end tag without its closing >"))
      << cut.error().message();
  auto static_size = [&](int levels) {
    std::string deep;
    for (int i = 0; i < levels; ++i) deep += "<a>";
    deep += "hi";
    auto r = transform_component(deep, ModuleKind::svelte, "src/D.svelte", true, config);
    EXPECT_TRUE(r.has_value());
    return r ? r->code.size() : 0;
  };
  const std::size_t small = static_size(2000), large = static_size(200000);
  EXPECT_LT(large - small, 2 * 3 * (200000 - 2000)) << small << " " << large;
}

// A script that does not parse, or that the language rejects, stops the build
// at its place, with static markup (whose script went out as written) and with
// the full compiler alike; so does a {{ }} expression of static markup.
TEST(SvelteModule, AScriptThatWouldNotRunIsAnError) {
  struct Case {
    const char* source;
    const char* message;
  };
  for (const Case& c : {
           Case{"<script>\nimport { a } from './a.js'\nimporta{a{\n</script>\n<h1>Hi</h1>\n", "src/D.svelte:3:"},
           Case{"<script>\nlet n = 1;\nlet n = 2;\n</script>\n<h1>Hi</h1>\n",
                "src/D.svelte:3:5: Identifier 'n' has already been declared"},
           Case{"<script lang=\"ts\">\nconst s: string = 'a\n</script>\n<h1>Hi</h1>\n", "src/D.svelte:2:"},
           Case{"<script>\nlet count = $state(0);\nlet count = $state(1);\n</script>\n<p>{count}</p>\n",
                "src/D.svelte:3:5 for Svelte: Identifier 'count' has already been declared"},
           // Static markup's {{ }} text goes into the code as written.
           Case{"<script>\nlet a = 1;\n</script>\n<h1>{{ a + }}</h1>\n",
                "src/D.svelte for Svelte: an expression in the markup does not parse"},
           // The module script goes into the code as written too.
           Case{"<script module>\nlet x = ;\n</script>\n<script>\nlet b = 1;\n</script>\n<p>{b}</p>\n", "src/D.svelte:2:"},
           Case{"<script context=\"module\">\nexport const a = 1;\nexport const a = 2;\n</script>\n<h1>Hi</h1>\n",
                "src/D.svelte:3:14: Identifier 'a' has already been declared"},
           // Errors the parser recovers from leave a module the browser refuses too.
           Case{"<script>\nlet x = 010;\n</script>\n<h1>Hi</h1>\n", "src/D.svelte:2:9:"},
           Case{"<script>\nlet count = $state(0);\nreturn;\n</script>\n<p>{count}</p>\n", "src/D.svelte:3:1"},
       }) {
    VornelConfig config;
    config.root = ".";
    auto r = transform_component(c.source, ModuleKind::svelte, "src/D.svelte", true, config);
    ASSERT_FALSE(r.has_value()) << c.source << "\n" << r->code;
    EXPECT_TRUE(has(r.error().chain(), c.message)) << r.error().chain();
  }
}

// Markup with no expression keeps the DOM generator only while it holds plain
// elements: a component and an event forwarded with a bare on: go to the full
// compiler (the generator made an unknown <child> element of the one and a
// listener that does nothing of the other, and the build passed).
TEST(SvelteModule, ComponentsAndForwardedEventsTakeTheFullCompiler) {
  VornelConfig config;
  config.root = ".";
  for (const char* src : {"<script>import Child from './Child.svelte';</script>\n<Child />\n<p>hi</p>\n",
                          "<script>import * as ui from './ui.js';</script>\n<ui.Card></ui.Card>\n"}) {
    auto r = transform_component(src, ModuleKind::svelte, "src/D.svelte", true, config);
    ASSERT_TRUE(r.has_value()) << src << r.error().chain();
    EXPECT_FALSE(has(r->code, "document.createElement('Child')") || has(r->code, "document.createElement('ui.Card')")) << r->code;
    EXPECT_TRUE(has(r->code, "$.dynamic(")) << r->code;
  }
  for (const char* src : {"<button on:click>x</button>\n", "<button\n  on:click|once\n>x</button>\n"}) {
    auto r = transform_component(src, ModuleKind::svelte, "src/D.svelte", true, config);
    ASSERT_FALSE(r.has_value()) << src << r->code;
    EXPECT_TRUE(has(r.error().chain(), "forwarded to the component's parent")) << r.error().chain();
  }
  // A handler string and "on:" in the text keep the DOM generator.
  auto plain = compile("<p>Say hi on: the phone</p>\n<button on:click=\"alert(1)\">x</button>\n", ModuleKind::svelte);
  EXPECT_TRUE(has(plain.code, "addEventListener('click', (e) => { alert(1) });")) << plain.code;
}

// {@const} and snippet declarations draw nothing, so the white space beside
// them at the edge of a block or an element goes as the rest of the edge's
// does: each row of a list is its <span> alone, not a space and the <span>.
TEST(SvelteModule, WhiteSpaceBesideConstAndSnippetDeclarationsIsTrimmedAtTheEdges) {
  auto spaces = [](const std::string& code) {
    std::size_t n = 0;
    for (std::size_t at = code.find("createTextNode(\" \")"); at != std::string::npos;
         at = code.find("createTextNode(\" \")", at + 1))
      ++n;
    return n;
  };
  const std::string script = "<script>\nlet items = $state(['a', 'b']);\n</script>\n";
  struct Case {
    const char* with;
    const char* without;
  };
  const Case cases[] = {
      {"<p>\n  {#each items as item}\n    {@const u = item.toUpperCase()}\n    <span>{u}</span>\n  {/each}\n</p>\n",
       "<p>\n  {#each items as item}\n    <span>{item.toUpperCase()}</span>\n  {/each}\n</p>\n"},
      {"<p>\n  {#if items.length}\n    <span>{items.length}</span>\n    {@const n = 1}\n  {/if}\n</p>\n",
       "<p>\n  {#if items.length}\n    <span>{items.length}</span>\n  {/if}\n</p>\n"},
      {"<div>\n  {#snippet row(x)}<i>{x}</i>{/snippet}\n  <b>{@render row(1)}</b>\n</div>\n",
       "<div>{#snippet row(x)}<i>{x}</i>{/snippet}<b>{@render row(1)}</b></div>\n"},
  };
  for (const auto& c : cases) {
    auto with = compile(script + c.with, ModuleKind::svelte);
    auto without = compile(script + c.without, ModuleKind::svelte);
    EXPECT_EQ(spaces(with.code), spaces(without.code)) << c.with << "\n" << with.code;
  }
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

// Markup that is SVG alone is drawn in the SVG namespace, by the full compiler.
TEST(SvelteModule, SvgMarkupWithoutScriptIsBuiltAsSvg) {
  auto icon = compile("<svg viewBox=\"0 0 20 20\" data-icon>\n  <path d=\"M2 10\" />\n</svg>\n", ModuleKind::svelte);
  EXPECT_FALSE(has(icon.code, "document.createElement('svg')")) << icon.code;
  EXPECT_TRUE(has(icon.code, "$.el(\"svg\", true)")) << icon.code;
  EXPECT_TRUE(has(icon.code, "$.el(\"path\", true)")) << icon.code;
  EXPECT_TRUE(has(icon.code, "setAttribute(\"data-icon\", '')")) << icon.code;
}

// Keyframes of a component style are its own, unless named "-global-...".
TEST(SvelteModule, KeyframesAreScopedUnlessGlobal) {
  auto c = compile("<script>let on = $state(true);</script>\n<p class=\"a\">{on}</p>\n<style>\n"
                   "@keyframes spin { to { top: 0 } }\n@keyframes -global-fade { to { top: 0 } }\n"
                   ".a { animation: spin 1s, fade 2s; }\n</style>\n",
                   ModuleKind::svelte);
  ASSERT_TRUE(c.extracted);
  const std::string& css = *c.extracted;
  auto at = css.find("@keyframes svelte-");
  ASSERT_NE(at, std::string::npos) << css;
  const std::string scoped = css.substr(at + 11, css.find(' ', at + 11) - at - 11);
  EXPECT_TRUE(scoped.ends_with("-spin")) << css;
  EXPECT_TRUE(has(css, "@keyframes fade {")) << css;
  EXPECT_TRUE(has(css, "animation: " + scoped + " 1s, fade 2s;")) << css;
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

// Runes: reads and writes of a reactive name go through its signal, except
// where a closer declaration of that name shadows it.
TEST(SvelteModule, ReactiveNamesAreRewrittenOnlyWhereTheyAreNotShadowed) {
  const std::string src =
      "<script>\n"
      "  let count = $state(0);\n"
      "  let { label, start = count } = $props();\n"
      "  const twice = $derived(count * 2);\n"
      "  function shadow(count) { return count + 1; }\n"
      "  const bump = () => { count += 2; count++; label = 'x'; };\n"
      "  const pack = () => ({ count, twice });\n"
      "  for (const count of [1]) console.log(count);\n"
      "  class Box { n = $state(1); }\n"
      "  function make() { let local = $state(1); return () => local++; }\n"
      "</script>\n"
      "<p>{count} {label}</p>\n"
      "{#each [1, 2] as count}<i>{count}</i>{/each}\n";
  auto out = compile(src, ModuleKind::svelte);
  struct Case {
    const char* want;
    bool present;
  };
  const Case cases[] = {
      {"let count = $.state(0);", true},
      {"label = $.prop($$props, \"label\")", true},
      {"start = $.prop($$props, \"start\", () => ($.get(count)))", true},
      {"const twice = $.derived(() => ($.get(count) * 2));", true},
      {"function shadow(count) { return count + 1; }", true},
      {"$.set(count, $.get(count) + (2)); $.update(count, 1); label('x');", true},
      {"({ count: $.get(count), twice: $.get(twice) })", true},
      {"for (const count of [1]) console.log(count);", true},
      {"#$n = $.state(1);", true},
      {"let local = $.state(1); return () => $.update(local, 1);", true},
      {"get n() { return $.get(this.#$n); }", true},
      {"$.str(($.get(count)))", true},
      {"$.str((label()))", true},
      // Inside the {#each}, the item's own name.
      {"const count = $$item;", true},
      {"$state(", false},
      {"$derived(", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has(out.code, c.want), c.present) << c.want << "\n" << out.code;
}

// Without runes: exported lets are props, top-level lets state, `$:` statements run again.
TEST(SvelteModule, LegacyPropsStateAndReactiveStatements) {
  const std::string src =
      "<script>\n"
      "  export let name = 'nobody'\n"
      "  let count = 0\n"
      "  let copy = count\n"
      "  $: shout = name.toUpperCase() + count\n"
      "  $: ({ first, more: [second = count] } = { first: name, more: [] })\n"
      "</script>\n"
      "<button on:click={() => count++}>{shout}</button><i>{first}{second}</i>\n";
  auto out = compile(src, ModuleKind::svelte);
  for (const char* want : {"let name = $.prop($$props, \"name\", () => ('nobody'))", "let count = $.state(0)",
                           "let copy = $.state($.get(count))",
                           "let shout = $.state(undefined);\n$.render(() => { $.set(shout, name().toUpperCase() + $.get(count)) });",
                           "$.update(count, 1)",
                           // Names that a `$:` statement takes apart from a value are declared by it.
                           "let first = $.state(undefined);\nlet second = $.state(undefined);\n",
                           "$.render(() => { const $$parts = (({ first, more: [second = $.get(count)] }) => [first, second])("
                           "{ first: name(), more: [] }); $.set(first, $$parts[0]); $.set(second, $$parts[1]); });",
                           "$.str(($.get(first)))", "$.str(($.get(second)))"})
    EXPECT_TRUE(has(out.code, want)) << want << "\n" << out.code;
}

// Writes through a store's value go to the store: `$count++`, `$count += n` and
// `$user.name = v` each end in the store's set, which every reader then hears.
TEST(SvelteModule, StoreValuesAreWrittenThroughTheirStores) {
  const std::string src =
      "<script>\n"
      "  import { writable } from 'svelte/store';\n"
      "  const count = writable(0);\n"
      "  const user = writable({ name: 'a', n: 1 });\n"
      "  function a() { $count++; return --$count; }\n"
      "  function b() { $count += 2; $count ?" "?= 3; }\n"
      "  function c() { $user.name = 'b'; $user.n++; }\n"
      "  function d($count) { $count++; }\n"
      "</script>\n"
      "<button onclick={() => ($user.n *= 2)}>{$count} {$user.n}</button>\n";
  auto out = compile(src, ModuleKind::svelte);
  struct Case {
    const char* want;
    bool present;
  };
  const Case cases[] = {
      {"$.update_store(count, 1); return $.update_store(count, -1, true);", true},
      {"count.set($.store(count) + (2)); count.set($.store(count) ?" "? (3));", true},
      {"$.store_mutate(user, $.store(user).name = 'b'); $.store_mutate(user, $.store(user).n++);", true},
      {"$.store_mutate(user, $.store(user).n *= 2)", true},
      // A parameter of that name is a plain local.
      {"function d($count) { $count++; }", true},
      {"$.store(count)++", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has(out.code, c.want), c.present) << c.want << "\n" << out.code;

  // The runtime side: readers of a store run again on each of these writes, also when the
  // store is set to the object it already holds.
  if (!vornel::testing::have_node()) GTEST_SKIP() << "node is not installed";
  auto ran = vornel::testing::run_node(
      {{"rt.mjs", "export const $ = " + std::string(kSvelteRuntime) + ";\n"},
       {"main.mjs",
        "import { $ } from './rt.mjs';\n"
        "const writable = (v) => { const subs = new Set(); return { set(n) { v = n; for (const f of subs) f(v); },\n"
        "  update(f) { this.set(f(v)); }, subscribe(f) { subs.add(f); f(v); return () => subs.delete(f); } }; };\n"
        "const user = writable({ n: 1 }); const count = writable(0); const seen = [];\n"
        "$.effect_root(() => $.render(() => { seen.push(`${$.store(user).n}/${$.store(count)}`); }));\n"
        "$.flush();\n"
        "$.store_mutate(user, $.store(user).n++); $.flush();\n"
        "user.update((u) => { u.n *= 10; return u; }); $.flush();\n"
        "console.log($.update_store(count, 1), $.update_store(count, 1, true)); $.flush();\n"
        "console.log(seen.join(' '));\n"}},
      "main.mjs");
  ASSERT_TRUE(ran);
  EXPECT_EQ(*ran, "0 2\n1/0 2/0 20/0 20/2\n");
}

// A destructuring assignment writes its reactive targets through their signals or
// props; <svelte:window> and <svelte:document> bind the values their events change.
TEST(SvelteModule, DestructuringAssignmentsAndGlobalBindings) {
  const std::string src =
      "<script>\n"
      "  let { from = $bindable(), to = $bindable() } = $props();\n"
      "  let n = $state(0);\n"
      "  let plain = 0;\n"
      "  let w = $state(0);\n"
      "  let box = $state({ k: 1 });\n"
      "  let visibilityState = $state('');\n"
      "  function swap() { [from, to] = [to, from]; }\n"
      "  function take(o) { ({ n, plain, deep: [to = n] } = o); }\n"
      "  function mixed(o) { [box.k, plain] = o; }\n"
      "</script>\n"
      "<svelte:window bind:innerWidth={w} bind:scrollY={n} />\n"
      "<svelte:document bind:visibilityState />\n"
      "<p>{w} {n}</p>\n";
  auto out = compile(src, ModuleKind::svelte);
  for (const char* want :
       {"(($$t) => ([$$t.from, $$t.to] = [to(), from()]))({ set from($$v) { from($$v); }, set to($$v) { to($$v); }, })",
        "(($$t) => ({ n: $$t.n, plain, deep: [$$t.to = $.get(n)] } = o))({ set n($$v) { $.set(n, $$v); }, "
        "set to($$v) { to($$v); }, })",
        // Member targets read their objects; a pattern without reactive names stays as written.
        "[$.get(box).k, plain] = o;",
        "$.bind_global(window, \"innerWidth\", ['resize'], () => ($.get(w)), ($$v) => { $.set(w, $$v); });",
        "$.bind_global(window, \"scrollY\", ['scroll'], () => ($.get(n)), ($$v) => { $.set(n, $$v); });",
        "$.bind_global(document, \"visibilityState\", ['visibilitychange'], () => ($.get(visibilityState)),"})
    EXPECT_TRUE(has(out.code, want)) << want << "\n" << out.code;

  VornelConfig config;
  config.root = ".";
  auto bad = transform_component("<svelte:window bind:title={t} />", ModuleKind::svelte, "src/C.svelte", true, config);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(has(bad.error().message(), "bind:title on <svelte:window> is not supported")) << bad.error().message();
}

// Class lists and spreads as Svelte applies them: falsy and boolean items of an
// array name no class, and a spread's value is the element's property, never an
// attribute of an element that has no such property.
TEST(SvelteModule, ClassListsAndSpreadValuesInTheRuntime) {
  if (!vornel::testing::have_node()) GTEST_SKIP() << "node is not installed";
  auto ran = vornel::testing::run_node(
      {{"rt.mjs", "export const $ = " + std::string(kSvelteRuntime) + ";\n"},
       {"main.mjs",
        "import { $ } from './rt.mjs';\n"
        "console.log(JSON.stringify([$.clsx(['a', 0, false, true, null, '', 'b', 3, { c: 1, d: 0 }, ['e', 0]]),\n"
        "  $.clsx({ x: 1, y: '' }), $.clsx('p q')]));\n"
        "const el = { tagName: 'DIV', attrs: {}, setAttribute(k, v) { this.attrs[k] = String(v); },\n"
        "  getAttribute(k) { return k in this.attrs ? this.attrs[k] : null; }, removeAttribute(k) { delete this.attrs[k]; } };\n"
        "let v = 30; const sig = $.state(0);\n"
        "$.effect_root(() => $.spread_attrs(el, () => ({ value: v + $.get(sig), 'data-q': 1 })));\n"
        "$.flush(); const first = el.value;\n"
        "$.set(sig, 10); $.flush();\n"
        "console.log(first, el.value, JSON.stringify(el.attrs));\n"
        // A checkbox given no value keeps its own, and gets no value attribute.
        "const box = { tagName: 'INPUT', attrs: {}, setAttribute: el.setAttribute, getAttribute: el.getAttribute,\n"
        "  removeAttribute: el.removeAttribute, get value() { return this.attrs.value ?? 'on'; },\n"
        "  set value(x) { this.attrs.value = String(x); } };\n"
        "$.effect_root(() => $.spread_attrs(box, () => ({ value: undefined, type: 'checkbox' })));\n"
        "$.flush(); console.log(box.value, JSON.stringify(box.attrs));\n"}},
      "main.mjs");
  ASSERT_TRUE(ran);
  EXPECT_EQ(*ran, "[\"a b 3 c e\",\"x\",\"p q\"]\n30 40 {\"data-q\":\"1\"}\non {\"type\":\"checkbox\"}\n");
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


// A component's code takes the script passes a .js module takes: import.meta.env
// in its markup and script, the defines, and in development the worker URLs
// (import.meta.env was left as written, and read undefined on the page).
TEST(SvelteModule, TheScriptPassesReachTheComponentsCode) {
  const auto root = std::filesystem::temp_directory_path() / ("vornel-svelte-env-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  ASSERT_TRUE(vornel::fs::write_file(root / ".env", "VORNEL_TITLE=env one\n").has_value());
  VornelConfig config;
  config.root = root;
  config.env_prefix = {"VORNEL_"};
  config.define = {{"__V__", "\"v1\""}};
  config.source_maps = true;
  const std::string path = (root / "src/App.svelte").string();
  struct Case {
    const char* source;
    bool production;
    std::vector<const char*> expected;
  };
  for (const auto& c : {
           // The full compiler: runes, TypeScript, expressions in the markup.
           Case{"<script lang=\"ts\">\n  let n: number = $state(0)\n  const t = import.meta.env.VORNEL_TITLE\n</script>\n"
                "<p title={import.meta.env.MODE}>{t} {import.meta.env.VORNEL_TITLE} {__V__} {n}</p>\n",
                false, {"\"env one\"", "\"development\"", "\"v1\""}},
           Case{"<script>\n  let n = $state(0)\n</script>\n<p>{import.meta.env.VORNEL_TITLE}{n}</p>\n", true,
                {"\"env one\""}},
           Case{"<script>\n  let n = $state(0)\n  new Worker(new URL('./w.js', import.meta.url), { type: 'module' })\n"
                "</script>\n<p>{n}</p>\n",
                false, {"new Worker(\"/src/w.js\""}},
           // Static markup: the DOM generator.
           Case{"<script>\n  console.log(import.meta.env.VORNEL_TITLE, __V__)\n</script>\n<p>hi</p>\n", false,
                {"console.log(\"env one\", \"v1\")"}},
       }) {
    auto r = transform_component(c.source, ModuleKind::svelte, path, c.production, config);
    ASSERT_TRUE(r.has_value()) << c.source << r.error().chain();
    EXPECT_FALSE(has(r->code, "import.meta.env")) << r->code;
    EXPECT_FALSE(has(r->code, "__V__")) << r->code;
    for (const char* e : c.expected) EXPECT_TRUE(has(r->code, e)) << e << "\n" << r->code;
    EXPECT_FALSE(r->map) << c.source;
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vornel::transform
