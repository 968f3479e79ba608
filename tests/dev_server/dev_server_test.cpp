#include <gtest/gtest.h>

#include <functional>

#include "dev_server/dev_server.hpp"
#include "dev_server/fixture.hpp"
#include "dev_server/imports.hpp"
#include "dev_server/middleware.hpp"
#include "dev_server/pages.hpp"
#include "dev_server/react_refresh.hpp"
#include "dev_server/routes.hpp"
#include "dev_server/serving.hpp"
#include "platform/text.hpp"
#include "transform/node_eval.hpp"

namespace vornel::dev_server {
namespace {

using Strings = std::vector<std::string>;
namespace stdfs = std::filesystem;

TEST(Imports, ExtractionIsTextualSortedAndUnique) {
  EXPECT_EQ(extract_import_specifiers("import a from './a'; import b from \"./b\"; import('./a')"),
            (Strings{"./a", "./b"}));
  EXPECT_EQ(extract_import_specifiers("// see import x from 'y'\n"), (Strings{"y"}));
  EXPECT_EQ(extract_import_specifiers("import(name).then(() => log('done'))"), (Strings{"done"}));
  EXPECT_EQ(extract_import_specifiers("import './side.css'; export * from './re'"), (Strings{"./re", "./side.css"}));
  EXPECT_EQ(extract_import_specifiers("from 'unclosed"), Strings{});
}

TEST(Imports, RewritingCompletesRelativeSpecifiersAndMapsAliases) {
  std::vector<PathAlias> none;
  struct Case {
    std::string in, out;
  } cases[] = {
      {"import App from './App'", "import App from './App.tsx'"},
      {"const m = import('./lazy')", "const m = import('./lazy.tsx')"},
      {"import './style.css'; import x from 'react'; import d from './data.json'",
       "import './style.css'; import x from 'react'; import d from './data.json'"},
      {"import(name); const b = './b';", "import(name); const b = './b.tsx';"},
      {"export * from \"../util\"", "export * from \"../util.tsx\""},
      {"import logo from './logo.svg'; import C from './C.vue'", "import logo from './logo.svg'; import C from './C.vue'"},
      {"import f from './date.format'", "import f from './date.format.tsx'"},
      // A load query stays after the path; a named file keeps its name.
      {"import t from './notes.md?raw'; import w from './work?worker'; import u from './a.svg#x'",
       "import t from './notes.md?raw'; import w from './work.tsx?worker'; import u from './a.svg#x'"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_imports(c.in, none), c.out) << c.in;

  std::vector<PathAlias> aliases{{"~", "/src"}, {"@app", "/src/app"}};
  EXPECT_EQ(rewrite_imports("import B from '~/components/Button'; import C from '~/c'", aliases),
            "import B from '/src/components/Button'; import C from '/src/c'");
  // An alias maps whole leading segments only.
  EXPECT_EQ(rewrite_imports("import x from '@apple/pkg'; import y from '@app/y'", aliases),
            "import x from '@apple/pkg'; import y from '/src/app/y'");
}

TEST(Imports, BareImportsNamedByTheMapBecomeTheirUrls) {
  std::map<std::string, std::string> entries{{"a", "/node_modules/a/index.js"}, {"@s/b", "/node_modules/@s/b/b.js"}};
  struct Case {
    std::string in, out;
  } cases[] = {
      {"import x from 'a'; import y from \"@s/b\"", "import x from '/node_modules/a/index.js'; import y from \"/node_modules/@s/b/b.js\""},
      {"import 'a'; export * from 'a'; const m = import('a')",
       "import '/node_modules/a/index.js'; export * from '/node_modules/a/index.js'; const m = import('/node_modules/a/index.js')"},
      // Names the map lacks, subpaths of mapped names and relative paths stay.
      {"import z from 'a/sub'; import w from 'c'; import r from './a'", "import z from 'a/sub'; import w from 'c'; import r from './a'"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_bare_imports(c.in, entries), c.out) << c.in;
}

TEST(Imports, StylesheetUrlsBecomeAbsoluteFromTheSheetsPath) {
  struct Case {
    std::string sheet, in, out;
  } cases[] = {
      {"node_modules/icons/font/icons.css", "src: url(\"./fonts/i.woff2?abc\") format(\"woff2\"), url('fonts/i.woff#x');",
       "src: url(\"/node_modules/icons/font/fonts/i.woff2?abc\") format(\"woff2\"), url('/node_modules/icons/font/fonts/i.woff#x');"},
      {"src/styles/app.css", "a { background: url(../img/bg.png) } @import './base.css';",
       "a { background: url(/src/img/bg.png) } @import '/src/styles/base.css';"},
      {"/app.css", "b { background: url(bg.png) }", "b { background: url(/bg.png) }"},
      // Absolute, remote, data, fragment and empty values stay, and so does
      // one that climbs above the root; comments are not read.
      {"src/a.css",
       "x { a: url(/p.png); b: url(https://e.com/q.png); c: url(data:image/png;base64,AA); d: url(#f); e: url(); "
       "f: url(../../up.png) } /* url(./c.png) */",
       "x { a: url(/p.png); b: url(https://e.com/q.png); c: url(data:image/png;base64,AA); d: url(#f); e: url(); "
       "f: url(../../up.png) } /* url(./c.png) */"},
      // A directory name with a blank: a bare value gets quotes.
      {"src/my dir/a.css", "a { b: url(x.png) }", "a { b: url(\"/src/my dir/x.png\") }"},
  };
  for (const auto& c : cases) EXPECT_EQ(absolute_css_urls(c.in, c.sheet), c.out) << c.in;
}

TEST(Imports, RootFilesNamedBareGetASlashUnlessAPackageHasTheName) {
  test::Tree tree;
  tree.write("src/locales/en.json", "{}");
  tree.write("lib/x.js", "export {}");
  tree.write("node_modules/lib/x.js", "export {}");
  std::string in =
      "import * as g from 'src/locales/en.json'; const l = () => import('src/locales/en.json'); "
      "import y from 'lib/x.js'; import z from 'src/missing.js'; import r from 'react'; import a from './src/x.js'";
  std::string out =
      "import * as g from '/src/locales/en.json'; const l = () => import('/src/locales/en.json'); "
      "import y from 'lib/x.js'; import z from 'src/missing.js'; import r from 'react'; import a from './src/x.js'";
  EXPECT_EQ(rewrite_root_file_imports(in, tree.root()), out);
}

TEST(Imports, RequireRewritingClimbsOneLevel) {
  EXPECT_EQ(rewrite_requires("require('./util'); require(\"../core\")", "lodash/fp/index.js"),
            "require('/node_modules/lodash/fp/util'); require(\"/node_modules/lodash/core\")");
  EXPECT_EQ(rewrite_requires("require('../x')", "pkg/index.js"), "require('/node_modules/pkg/x')");
  EXPECT_EQ(rewrite_requires("require('.'); require('..')", "pkg/a/index.js"), "require('.'); require('..')");
}

TEST(Imports, ContentTypesByExactExtension) {
  struct Case {
    std::string path, type;
  } cases[] = {{"app.mjs", "application/javascript; charset=utf-8"},
               {"src/App.tsx", "application/octet-stream"},
               {"INDEX.HTML", "application/octet-stream"},
               {"a/b.css", "text/css; charset=utf-8"},
               {"x.woff2", "font/woff2"},
               {"noext", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(Imports, ImportMapPointsEveryPackageAtTheServer) {
  test::Tree tree;
  EXPECT_EQ(build_import_map(tree.root()), R"({"imports":{}})");
  tree.write("node_modules/esm/package.json",
             R"({"type":"module","main":"lib/index.js","exports":{".":"./lib/index.js",)"
             R"("./feature":{"import":"./dist/feature.mjs"},"./odd":{"import":{"deep":"x"}},"./*":"./*"}})");
  tree.write("node_modules/cjs/package.json", R"({"main":"main.js"})");
  // A folder with its own package.json pointing up into the package.
  tree.write("node_modules/cjs/sub/package.json", R"({"module":"../esm/sub.js"})");
  tree.write("node_modules/cjs/esm/sub.js", "");
  tree.write("node_modules/cjs/out/package.json", R"({"module":"../../other/x.js"})");
  // Nested conditions, as published packages write them, and conditions alone
  // standing for the main entry.
  tree.write("node_modules/lit-html/package.json",
             R"({"main":"lit-html.js","exports":{".":{"types":"./x.d.ts","browser":{"development":)"
             R"("./development/lit-html.js","default":"./lit-html.js"},"default":"./lit-html.js"},)"
             R"("./is-server.js":{"node":"./node/is-server.js","browser":{"development":"./development/is-server.js",)"
             R"("default":"./is-server.js"}}}})");
  // Wildcards: a prefix the map holds as a prefix, and a pattern listed for
  // the folders that give a file.
  tree.write("node_modules/wild/package.json",
             R"({"exports":{".":"./index.js","./addons/*":"./examples/jsm/*","./*":{"default":"./esm/*/index.js"},)"
             R"("./Exact":"./exact.js"}})");
  tree.write("node_modules/wild/Button/index.js", "");
  tree.write("node_modules/wild/esm/Button/index.js", "");
  tree.write("node_modules/wild/esm/Exact/index.js", "");
  tree.write("node_modules/wild/Types/index.d.ts", "");
  // The star's values come from the target's folder, without its suffix.
  tree.write("node_modules/hl/package.json",
             R"({"exports":{".":"./es/index.js","./lib/languages/*":{"require":"./lib/languages/*.js",)"
             R"("import":"./es/languages/*.js"}}})");
  tree.write("node_modules/hl/lib/languages/xml.js", "");
  tree.write("node_modules/hl/es/languages/xml.js", "");
  tree.write("node_modules/hl/es/languages/go.js.map", "");
  tree.write("node_modules/condonly/package.json",
             R"({"main":"main.cjs","exports":{"import":"./esm.mjs","require":"./main.cjs"}})");
  tree.write("node_modules/react/package.json",
             R"({"main":"index.js","exports":{".":"./index.js","./jsx-runtime":"./jsx-runtime.js"}})");
  tree.write("node_modules/@scope/lib/package.json",
             R"({"module":"esm/index.js","exports":{"./decorators/a.js":{"development":"./dev/a.js","default":"./a.js"}}})");
  tree.write("node_modules/tricky/package.json", R"({"module":"</script><b>&.js"})");
  tree.write("node_modules/broken/package.json", "{not json");
  tree.write("node_modules/.bin/package.json", "{}");
  std::string map = build_import_map(tree.root());
  EXPECT_EQ(map,
            R"({"imports":{"@scope/lib":"/node_modules/@scope/lib/esm/index.js",)"
            R"("@scope/lib/decorators/a.js":"/node_modules/@scope/lib/dev/a.js","cjs":"/node_modules/cjs/main.js",)"
            R"("cjs/":"/node_modules/cjs/","cjs/sub":"/node_modules/cjs/esm/sub.js",)"
            R"("condonly":"/node_modules/condonly/esm.mjs",)"
            R"("esm":"/node_modules/esm/lib/index.js","esm/":"/node_modules/esm/",)"
            R"("esm/feature":"/node_modules/esm/dist/feature.mjs",)"
            R"("hl":"/node_modules/hl/es/index.js","hl/lib/languages/xml":"/node_modules/hl/es/languages/xml.js",)"
            R"("lit-html":"/node_modules/lit-html/development/lit-html.js",)"
            R"("lit-html/is-server.js":"/node_modules/lit-html/development/is-server.js",)"
            R"("react":"/node_modules/react/index.js","react/jsx-runtime":"/node_modules/react/jsx-runtime.js",)"
            R"("tricky":"/node_modules/tricky/\u003c/script\u003e\u003cb\u003e\u0026.js",)"
            R"("tricky/":"/node_modules/tricky/",)"
            R"("wild":"/node_modules/wild/index.js","wild/Button":"/node_modules/wild/esm/Button/index.js",)"
            R"("wild/Exact":"/node_modules/wild/exact.js","wild/addons/":"/node_modules/wild/examples/jsm/"}})");
  // The map can stand inside a page's script element.
  auto page = inject_import_map("<head></head>", map);
  EXPECT_EQ(page.find("</script><b>"), std::string::npos);
}

TEST(Middleware, NotationsAndDefaults) {
  auto cors = parse_middleware_spec("  CoRs ");
  ASSERT_TRUE(cors);
  EXPECT_EQ(cors->name, "cors");
  EXPECT_EQ(cors->source, "  CoRs ");
  EXPECT_EQ(std::get<CorsMiddleware>(cors->kind),
            (CorsMiddleware{"*", {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"}, {"Content-Type", "Authorization"}}));

  auto rw = parse_middleware_spec("REWRITE: /a -> /b");
  ASSERT_TRUE(rw);
  EXPECT_EQ(rw->source, "rewrite:/a -> /b");
  EXPECT_EQ(std::get<RewriteMiddleware>(rw->kind), (RewriteMiddleware{"/a", "/b"}));
  EXPECT_FALSE(parse_middleware_spec("rewrite:/a->/b->/c"));

  auto custom = parse_middleware_spec(R"({"name":"Rewrite","from":"/a","to":"/b"})");
  ASSERT_TRUE(custom);
  EXPECT_TRUE(std::holds_alternative<CustomMiddleware>(custom->kind));

  auto headers = parse_middleware_spec("headers: X-One=1, X-Two");
  ASSERT_TRUE(headers);
  EXPECT_EQ(std::get<HeadersMiddleware>(headers->kind).headers, (std::map<std::string, std::string>{{"X-One", "1"}}));
  EXPECT_FALSE(parse_middleware_spec("headers:"));
  auto empty_headers = parse_middleware_spec(R"({"name":"headers"})");
  ASSERT_TRUE(empty_headers);
  EXPECT_TRUE(std::get<HeadersMiddleware>(empty_headers->kind).headers.empty());

  auto text_proxy = parse_middleware_spec("proxy: http://x");
  ASSERT_TRUE(text_proxy);
  EXPECT_EQ(text_proxy->name, "proxy");
  EXPECT_TRUE(std::holds_alternative<CustomMiddleware>(text_proxy->kind));
  auto json_proxy = parse_middleware_spec(R"({"name":"proxy","target":"http://x"})");
  ASSERT_TRUE(json_proxy);
  EXPECT_EQ(std::get<ProxyMiddleware>(json_proxy->kind), (ProxyMiddleware{"http://x", ""}));

  auto methods = parse_middleware_spec(R"({"name":"cors","methods":[]})");
  ASSERT_TRUE(methods);
  EXPECT_TRUE(std::get<CorsMiddleware>(methods->kind).methods.empty());
  auto string_methods = parse_middleware_spec(R"({"name":"cors","methods":"GET"})");
  EXPECT_EQ(std::get<CorsMiddleware>(string_methods->kind).methods, (Strings{"GET", "POST", "OPTIONS"}));
  EXPECT_EQ(std::get<CorsMiddleware>(parse_middleware_spec("cors:origin=")->kind).origin, "");
  EXPECT_EQ(std::get<CorsMiddleware>(parse_middleware_spec("cors:methods=GET")->kind).origin, "*");

  auto not_json = parse_middleware_spec("{x:1");
  ASSERT_TRUE(not_json);
  EXPECT_EQ(not_json->name, "{x");
  EXPECT_EQ(std::get<CustomMiddleware>(not_json->kind).text, "1");
  EXPECT_EQ(parse_middleware_spec(R"({"to":"/b","name":"rewrite","from":"/a"})")->source,
            R"({"from":"/a","name":"rewrite","to":"/b"})");
  EXPECT_FALSE(parse_middleware_spec("nothing here"));
}

TEST(Serving, ModuleKeys) {
  struct Case {
    std::string from, specifier, key;
  } cases[] = {{"src/pages/Home.tsx", "../components/Button.tsx", "src/components/Button.tsx"},
               {"src/main.tsx", "./App.tsx", "src/App.tsx"},
               {"main.tsx", "./a.ts", "a.ts"},
               {"src/a.ts", "//abs/x.js", "abs/x.js"},
               {"src/a.ts", "react", "react"},
               {"a/b.ts", "../../../x.ts", "x.ts"}};
  for (const auto& c : cases) EXPECT_EQ(module_key(c.from, c.specifier), c.key) << c.specifier;
}

class ServingTest : public ::testing::Test {
 protected:
  std::shared_ptr<DevState> state() {
    if (!state_) state_ = test::state_for(tree.config());
    return state_;
  }
  test::Tree tree;
  std::shared_ptr<DevState> state_;
};

// A project that names no framework but depends on React gets Fast
// Refresh; one that depends on another JSX framework or runtime does not.
TEST(ReactDetection, ProjectsThatNameNoFrameworkButDependOnReact) {
  struct Case {
    const char* name;
    std::string package_json;
    std::string tsconfig;
    Framework framework;
    bool refresh;
  };
  const std::string react = R"({"dependencies":{"react":"^19.0.0","react-dom":"^19.0.0"}})";
  const Case cases[] = {
      {"react", react, "", Framework::Auto, true},
      {"react as a dev dependency", R"({"devDependencies":{"react":"^19.0.0"}})", "", Framework::Auto, true},
      {"tsconfig names react", react, R"({"compilerOptions":{"jsxImportSource": "react"}})", Framework::Auto, true},
      {"named", react, "", Framework::React, true},
      {"preact beside it", R"({"dependencies":{"react":"^19.0.0","preact":"^10.0.0"}})", "", Framework::Auto, false},
      {"another JSX runtime", react, R"({"compilerOptions":{"jsxImportSource":"solid-js"}})", Framework::Auto, false},
      {"no react", R"({"dependencies":{"lodash":"^4.0.0"}})", "", Framework::Auto, false},
      {"vue named", react, "", Framework::Vue, false},
  };
  for (const auto& c : cases) {
    test::Tree tree;
    tree.write("package.json", c.package_json);
    if (!c.tsconfig.empty()) tree.write("tsconfig.json", c.tsconfig);
    tree.write("node_modules/react-refresh/cjs/react-refresh-runtime.development.js", "module.exports = {};\n");
    tree.write("node_modules/react/package.json", R"({"name":"react","main":"index.js"})");
    tree.write("node_modules/react/index.js", "module.exports = {};\n");
    tree.write("node_modules/react/jsx-dev-runtime.js", "module.exports = { jsxDEV() {} };\n");
    tree.write("src/App.jsx", "export default function App() { return <div/>; }\n");
    VornelConfig config = tree.config();
    config.framework = c.framework;
    auto state = test::state_for(config);
    EXPECT_EQ(state->react_refresh.has_value(), c.refresh) << c.name;
    auto served = serve_module("src/App.jsx", *state, "script");
    EXPECT_EQ(served.body.find("$RefreshReg$") != std::string::npos, c.refresh) << c.name;
  }
}

// A project made from another dev server's React template has no
// react-refresh package: its React plugin (the Babel or the SWC one) carries
// the runtime as a module, which the page then runs as a script. A module in
// another shape (one that imports, or lacks a function the page calls) is
// left alone: edits reload.
TEST(ReactDetection, TheRuntimeThatAReactPluginShipsRefreshesComponents) {
  const std::string plugin = "node_modules/@vitejs/plugin-react/dist/refresh-runtime.js";
  const std::string swc_plugin = "node_modules/@vitejs/plugin-react-swc/refresh-runtime.js";
  const std::string runtime =
      "/* global window */\nconst families = new Map()\nlet hooked = 0\n"
      "function performReactRefresh() { return 'refreshed' }\n"
      "export function register(type, id) { families.set(id, type) }\n"
      "export function injectIntoGlobalHook(globalObject) { hooked++; globalObject.__hooked = hooked }\n"
      "export function createSignatureFunctionForTransform() { return (type) => type }\n"
      "function isLikelyComponentType(type) { return typeof type === 'function' }\n"
      "export const __hmr_import = (module) => import(module)\n"
      "export default {\n  injectIntoGlobalHook,\n}\n";
  struct Case {
    const char* name;
    std::string file;
    std::string text;
    bool refresh;
  };
  const Case cases[] = {
      {"the plugin's runtime", plugin, runtime, true},
      {"the SWC plugin's runtime", swc_plugin, runtime, true},
      {"a static import", plugin, "import { x } from './x.js'\n" + runtime, false},
      {"a function missing", swc_plugin, text::replace_all(runtime, "function performReactRefresh", "function other"),
       false},
  };
  for (const auto& c : cases) {
    test::Tree tree;
    tree.write("package.json", R"({"dependencies":{"react":"^19.0.0","react-dom":"^19.0.0"}})");
    tree.write(c.file, c.text);
    tree.write("node_modules/react/package.json", R"({"name":"react","main":"index.js"})");
    tree.write("node_modules/react/index.js", "module.exports = {};\n");
    tree.write("src/App.jsx", "export default function App() { return <div/>; }\n");
    auto state = test::state_for(tree.config());
    ASSERT_EQ(state->react_refresh.has_value(), c.refresh) << c.name;
    if (!c.refresh) continue;
    auto script = react_refresh_script(*state->react_refresh);
    EXPECT_EQ(script.status, 200u);
    if (vornel::testing::have_node()) {
      std::string js = "globalThis.window = globalThis;\n" + script.body +
                       "\nconst r = window.__vornel_react_refresh;\n"
                       "console.log(window.__hooked, ['register', 'createSignatureFunctionForTransform', "
                       "'isLikelyComponentType', 'performReactRefresh'].every((k) => typeof r[k] === 'function'), "
                       "r.performReactRefresh());\n";
      auto out = vornel::testing::run_node({{"t.cjs", js}}, "t.cjs");
      ASSERT_TRUE(out) << script.body;
      EXPECT_EQ(*out, "1 true refreshed\n") << script.body;
    }
  }
  // The react-refresh package comes first when both are there.
  test::Tree both;
  both.write("package.json", R"({"dependencies":{"react":"^19.0.0"}})");
  both.write(plugin, runtime);
  both.write("node_modules/react-refresh/cjs/react-refresh-runtime.development.js", "module.exports = {};\n");
  auto state = test::state_for(both.config());
  ASSERT_TRUE(state->react_refresh);
  EXPECT_EQ(state->react_refresh->filename(), "react-refresh-runtime.development.js");
}

TEST_F(ServingTest, CandidateExtensionsFindTheFile) {
  tree.write("src/App.jsx", "export const App = () => 1;\n");
  tree.write("src/date.format.ts", "export const f = 1;\n");
  auto a = serve_module("src/App.tsx", *state());
  EXPECT_EQ(a.status, 200u);
  EXPECT_NE(a.body.find("export const App"), std::string::npos);
  auto b = serve_module("src/date.format.tsx", *state());
  EXPECT_EQ(b.status, 200u);
  EXPECT_NE(b.body.find("export const f"), std::string::npos);
  // Shared state of Svelte components, imported without its last extension.
  tree.write("src/counter.svelte.ts", "export const start: number = 3;\n");
  auto c = serve_module("src/counter.svelte", *state());
  EXPECT_EQ(c.status, 200u);
  EXPECT_NE(c.body.find("export const start = 3"), std::string::npos) << c.body;
  auto missing = serve_module("src/none.tsx", *state());
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "Module not found");
  EXPECT_EQ(serve_module("src", *state()).status, 500u);  // a directory
}

TEST_F(ServingTest, TransformErrorsBecomeAScriptAndAnHmrMessage) {
  tree.write("src/bad.ts", "const = 'it''s';\n");
  auto r = serve_module("src/bad.ts", *state());
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.header("Cache-Control"), "no-cache");
  EXPECT_TRUE(r.body.starts_with("/* Vornel Transform Error */"));
  auto m = state()->hmr_tx->try_receive();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, "error");
  EXPECT_EQ(m->path, "src/bad.ts");
  // The script runs and reports the whole message, quotes and breaks included.
  if (vornel::testing::have_node()) {
    std::string js = "try {" + r.body + "} catch (e) { console.log(e.message === " +
                     text::js_string_literal("Transform error: " + *m->message) + " ? 'whole' : 'cut'); }";
    auto out = vornel::testing::run_node({{"t.mjs", js}}, "t.mjs");
    ASSERT_TRUE(out) << r.body;
    EXPECT_TRUE(out->ends_with("whole\n")) << *out;
  }
  EXPECT_NE(r.body.find(js_single_quoted(*m->message)), std::string::npos);
  EXPECT_FALSE(state()->content_cache.read([](const auto& c) { return c.contains("src/bad.ts"); }));
  // Where the error is, and the script shows the overlay itself.
  EXPECT_EQ(m->line, 1u);
  EXPECT_EQ(m->column, 7u);
  ASSERT_TRUE(m->stack);
  EXPECT_NE(m->stack->find("> 1 | const = 'it''s';"), std::string::npos) << *m->stack;
  EXPECT_NE(r.body.find("showVornelError("), std::string::npos);
}

// An import that names no file or no installed package: the overlay names
// the specifier and the importer, at the line that writes it.
TEST_F(ServingTest, UnresolvedImportsBecomeAnError) {
  tree.write("src/ok.ts", "export const ok = 1;\n");
  struct Case {
    const char* source;
    const char* message;
    std::uint32_t line;
  };
  const Case cases[] = {
      {"import { ok } from './ok';\nimport gone from './gone';\nconsole.log(ok, gone);\n",
       "Failed to resolve import \"./gone\" from \"src/main.ts\". Does the file exist?", 2},
      {"import pad from 'left-pad-not-installed';\nconsole.log(pad);\n",
       "Failed to resolve import \"left-pad-not-installed\" from \"src/main.ts\". Is the package installed?", 1},
  };
  for (const auto& c : cases) {
    tree.write("src/main.ts", c.source);
    auto r = serve_module("src/main.ts", *state());
    EXPECT_TRUE(r.body.starts_with("/* Vornel Transform Error */")) << r.body;
    auto m = state()->hmr_tx->try_receive();
    ASSERT_TRUE(m) << c.source;
    EXPECT_EQ(m->type, "error");
    EXPECT_EQ(m->message, c.message);
    EXPECT_EQ(m->line, c.line);
  }
  tree.write("src/main.ts", "import { ok } from './ok';\nconsole.log(ok);\n");
  EXPECT_FALSE(serve_module("src/main.ts", *state()).body.starts_with("/* Vornel Transform Error */"));
  EXPECT_FALSE(state()->hmr_tx->try_receive());
}

TEST_F(ServingTest, BookkeepingKeepsFirstImportSetAndRecordsImportersOnce) {
  tree.write("src/main.ts", "import { a } from './a';\nconsole.log(a);\n");
  tree.write("src/a.ts", "export const a = 1;\n");
  EXPECT_EQ(serve_module("src/main.ts", *state()).status, 200u);
  tree.write("src/main.ts", "import { b } from './b';\nconsole.log(b);\n");
  tree.write("src/b.ts", "export const b = 1;\n");
  EXPECT_EQ(serve_module("src/main.ts", *state()).status, 200u);
  EXPECT_EQ(serve_module("src/main.ts", *state()).status, 200u);
  auto sets = state()->import_sets.read([](const auto& s) { return s.at("src/main.ts"); });
  EXPECT_EQ(sets, (Strings{"./a"}));
  auto importers = state()->importers.read([](const auto& i) { return i; });
  // Keys are the paths the browser asks for: the files the imports resolve
  // to. The module imports only ./b now: it is no importer of ./a any more.
  EXPECT_FALSE(importers.contains("src/a.ts"));
  ASSERT_TRUE(importers.contains("src/b.ts"));
  EXPECT_EQ(importers.at("src/b.ts"), (Strings{"src/main.ts"}));
  auto cached = state()->content_cache.read([](const auto& c) { return c.at("src/main.ts"); });
  EXPECT_NE(cached.find("./b"), std::string::npos);
}

TEST_F(ServingTest, StylesUseTheSharedIdAndWholeClassTokens) {
  tree.write("src/index.css", ".a { color: red; }\n");
  auto css = serve_module("src/index.css", *state());
  EXPECT_NE(css.body.find("\"__vornel_style_src_index_css\""), std::string::npos) << css.body;
  EXPECT_EQ(style_element_id("/src/App.vue"), "__vornel_style_src_App_vue");
  // One "_" per character as the page's script counts them (UTF-16 units).
  EXPECT_EQ(style_element_id("src/é.css"), "__vornel_style_src___css");
  EXPECT_EQ(style_element_id("src/😀.css"), "__vornel_style_src____css");

  tree.write("src/b.module.css", ".btn { color: red; }\n.btn-primary { color: blue; }\n.btn:hover { x: y; }\n");
  auto mod = serve_module("src/b.module.css", *state());
  EXPECT_EQ(mod.status, 200u);
  EXPECT_NE(mod.body.find("export default {"), std::string::npos) << mod.body;
  // Each class keeps its own scoped name: the longer one is not rewritten
  // through the shorter one's prefix.
  EXPECT_EQ(mod.body.find("-primary"), mod.body.find("btn-primary") + 3) << mod.body;
}

TEST_F(ServingTest, InjectedStylesAndGlobImportsNameTheirFilesFromTheRoot) {
  tree.write("node_modules/icons/font/icons.css", "@font-face { src: url(\"./fonts/i.woff2?v1\"); }\n");
  auto css = serve_module("node_modules/icons/font/icons.css", *state());
  EXPECT_NE(css.body.find("/node_modules/icons/font/fonts/i.woff2?v1"), std::string::npos) << css.body;
  // A package named by @import, and a file beside the sheet that wins over a package.
  tree.write("node_modules/@kit/css/package.json", R"({"main":"css/kit.min.css"})");
  tree.write("node_modules/@kit/css/css/kit.min.css", "a{}");
  tree.write("node_modules/base/package.json", R"({"main":"base.css"})");
  tree.write("src/base", "b{}");
  tree.write("src/app.css", "@import '@kit/css';\n@import 'base';\n");
  auto app = serve_module("src/app.css", *state());
  EXPECT_NE(app.body.find("@import '/node_modules/@kit/css/css/kit.min.css';"), std::string::npos) << app.body;
  EXPECT_NE(app.body.find("@import '/src/base';"), std::string::npos) << app.body;
  tree.write("src/locales/en.json", "{\"hello\":\"hi\"}");
  tree.write("src/main.ts", "const all = import.meta.glob('./locales/*.json', { eager: true });\nconsole.log(all);\n");
  auto main = serve_module("src/main.ts", *state());
  EXPECT_NE(main.body.find("from '/src/locales/en.json'"), std::string::npos) << main.body;
}

// A glob pattern that matches no file is named once for each answer the
// module gets: not again when a reload gets the same answer, once more when
// a file added to a globbed folder changes it (hashing the module and
// transforming it had both said it).
TEST(Imports, AGlobThatMatchesNothingIsNamedOncePerAnswer) {
  auto& capture = test::LogCapture::get();
  test::Tree tree;
  tree.write("src/pages/a.js", "export default 1;\n");
  tree.write("src/main.js",
             "export const none = import.meta.glob('./none/*.md');\n"
             "export const pages = import.meta.glob('./pages/*.js');\n");
  auto state = test::state_for(tree.config());
  const std::string said = "import.meta.glob(\"./none/*.md\") in src/main.js matches no file";
  const std::size_t from = capture.lines().size();
  auto times_said = [&] {
    const std::string lines = capture.lines().substr(from);
    std::size_t n = 0;
    for (auto at = lines.find(said); at != std::string::npos; at = lines.find(said, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(serve_module("src/main.js", *state).status, 200u);
  EXPECT_EQ(times_said(), 1u) << capture.lines().substr(from);
  EXPECT_EQ(serve_module("src/main.js", *state).status, 200u);
  EXPECT_EQ(times_said(), 1u) << capture.lines().substr(from);
  tree.write("src/pages/b.js", "export default 2;\n");
  auto changed = serve_module("src/main.js", *state);
  EXPECT_NE(changed.body.find("/src/pages/b.js"), std::string::npos) << changed.body;
  EXPECT_EQ(times_said(), 2u) << capture.lines().substr(from);
}

// Each page's import map follows the installed packages: one installed
// again (its package.json written anew, even at the same size and time),
// a folder with a package.json of its own, a package added or removed.
TEST(Imports, TheImportMapFollowsEachChangeOfTheInstalledPackages) {
  test::Tree tree;
  tree.write("node_modules/pkg/package.json", R"({"type":"module","main":"a.js"})");
  tree.write("node_modules/pkg/a.js", "");
  tree.write("node_modules/pkg/b.js", "");
  auto entry = [&](const std::string& key) {
    auto entries = import_map_entries(tree.root());
    auto it = entries.find(key);
    return it == entries.end() ? std::string("(none)") : it->second;
  };
  EXPECT_EQ(entry("pkg"), "/node_modules/pkg/a.js");
  EXPECT_EQ(entry("pkg"), "/node_modules/pkg/a.js");
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string key, url;
  };
  const stdfs::path manifest = tree.root() / "node_modules/pkg/package.json";
  const Step steps[] = {
      {"installed again",
       [&] {
         const auto when = stdfs::last_write_time(manifest);
         tree.write("node_modules/pkg/package.json", R"({"type":"module","main":"b.js"})");
         stdfs::last_write_time(manifest, when);
       },
       "pkg", "/node_modules/pkg/b.js"},
      {"a folder with its own package.json",
       [&] {
         tree.write("node_modules/pkg/esm/sub.js", "");
         tree.write("node_modules/pkg/sub/package.json", R"({"module":"../esm/sub.js"})");
       },
       "pkg/sub", "/node_modules/pkg/esm/sub.js"},
      {"a package added", [&] { tree.write("node_modules/more/package.json", R"({"module":"m.js"})"); }, "more",
       "/node_modules/more/m.js"},
      {"a package removed", [&] { stdfs::remove_all(tree.root() / "node_modules/pkg"); }, "pkg", "(none)"},
  };
  for (const auto& step : steps) {
    step.change();
    EXPECT_EQ(entry(step.key), step.url) << step.what;
  }
}

TEST_F(ServingTest, PackagesAreTakenInTheirBrowserForm) {
  // The string form, written without an extension, names the entry.
  tree.write("node_modules/fd/package.json", R"({"main":"./lib/form_data","browser":"./lib/browser"})");
  tree.write("node_modules/fd/lib/form_data.js", "module.exports = require('http');\n");
  tree.write("node_modules/fd/lib/browser.js", "module.exports = self.FormData;\n");
  auto entries = import_map_entries(tree.root());
  EXPECT_EQ(entries["fd"], "/node_modules/fd/lib/browser.js");
  // The object form replaces files of the package: the browser is sent to
  // the replacement (its relative imports resolve from there); false gives
  // an empty module.
  tree.write("node_modules/ax/package.json",
             R"({"module":"index.js","browser":{"./lib/node/index.js":"./lib/browser/index.js","./lib/fs":false}})");
  tree.write("node_modules/ax/lib/node/index.js", "import 'crypto';\n");
  tree.write("node_modules/ax/lib/browser/index.js", "export default 1;\n");
  tree.write("node_modules/ax/lib/fs.js", "import 'fs';\n");
  auto moved = serve_module("node_modules/ax/lib/node/index.js", *state());
  EXPECT_EQ(moved.status, 302u);
  EXPECT_EQ(moved.header("Location"), "/node_modules/ax/lib/browser/index.js");
  auto off = serve_module("node_modules/ax/lib/fs.js", *state());
  EXPECT_EQ(off.status, 200u);
  EXPECT_EQ(off.body.find("import"), std::string::npos) << off.body;
  EXPECT_EQ(serve_module("node_modules/ax/lib/browser/index.js", *state()).status, 200u);
}

// Aliases name folders of the project however the configuration writes
// them: a relative target is the root's, as in the build, not the importing
// module's (src/main.js must not ask for /src/src/counter.js).
TEST_F(ServingTest, AliasTargetsNameFoldersOfTheRoot) {
  tree.write("src/main.js",
             "import { a } from '@/counter.js';\nimport { b } from '~lib/b.js';\nimport { c } from '#abs/c.js';\n"
             "import { d } from 'pkg/d.js';\n");
  VornelConfig cfg = tree.config();
  cfg.resolve_alias = {{"@", "./src"}, {"~lib", "/src/lib"}, {"#abs/", (tree.root() / "src" / "abs").string() + "/"},
                       {"pkg", "../outside"}};
  auto r = serve_module("src/main.js", *test::state_for(cfg));
  EXPECT_EQ(r.status, 200u);
  EXPECT_NE(r.body.find("from \"/src/counter.js\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("from \"/src/lib/b.js\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("from \"/src/abs/c.js\""), std::string::npos) << r.body;
  // A target outside the root is no path the server can give: left as written.
  EXPECT_NE(r.body.find("from \"../outside/d.js\""), std::string::npos) << r.body;
}

// The path mappings of tsconfig.json name the root's files as the build's
// resolution does: the import is rewritten and no error is reported.
TEST_F(ServingTest, TsconfigPathMappingsAreServedAsTheirFiles) {
  tree.write("tsconfig.json", R"({"compilerOptions": {"baseUrl": ".", "paths": {"@/*": ["./src/*"]}}})");
  tree.write("src/lib/x.ts", "export const x: number = 1;\n");
  tree.write("src/main.ts", "import { x } from '@/lib/x';\nconsole.log(x);\n");
  auto state = test::state_for(tree.config());
  auto r = serve_module("src/main.ts", *state);
  EXPECT_EQ(r.status, 200u);
  EXPECT_NE(r.body.find("from \"/src/lib/x.ts\""), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("Failed to resolve import"), std::string::npos) << r.body;
}

// A path mapping or alias that reaches a folder of the workspace beside the
// root (a monorepo's shared sources) names a file that the build reads but
// no URL of the server reaches: the page would stop on the bare name with
// nothing on screen, so the answer is the overlay's error, naming the file.
TEST_F(ServingTest, AnImportResolvedOutsideTheRootIsAnErrorNamingTheFile) {
  tree.write("package.json", R"({"name": "mono", "private": true, "workspaces": ["app"]})", true);
  tree.write("tsconfig.json",
             R"({"compilerOptions": {"baseUrl": ".", "paths": {"@shared/*": ["../shared/*"], "@in/*": ["./src/*"]}}})");
  tree.write("shared/thing.ts", "export const thing = 1;\n", true);
  tree.write("src/in.ts", "export const inside = 1;\n");
  auto state = test::state_for(tree.config());
  tree.write("src/main.ts", "import { inside } from '@in/in';\nimport { thing } from '@shared/thing';\nconsole.log(thing);\n");
  auto r = serve_module("src/main.ts", *state);
  EXPECT_TRUE(r.body.starts_with("/* Vornel Transform Error */")) << r.body;
  auto m = state->hmr_tx->try_receive();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, "error");
  EXPECT_EQ(m->message, "Failed to resolve import \"@shared/thing\" from \"src/main.ts\": it names " +
                            (tree.base() / "shared" / "thing.ts").string() +
                            ", which lies outside the project root, and the dev server serves no file there.");
  EXPECT_EQ(m->line, 2u);
  // Inside the root the same mapping is served.
  tree.write("src/main.ts", "import { inside } from '@in/in';\nconsole.log(inside);\n");
  r = serve_module("src/main.ts", *state);
  EXPECT_NE(r.body.find("from \"/src/in.ts\""), std::string::npos) << r.body;
  EXPECT_FALSE(state->hmr_tx->try_receive());
}

// A module's answer is kept while its file stays the same, but what its
// package imports name changes when a package is installed anew: an upgrade
// that moves the entry file, or a removal, must not leave the page
// importing a file that is gone. npm keeps the packed files' times, so only
// the package.json being written anew tells.
TEST_F(ServingTest, AnAnswerKeptForAModuleFollowsItsPackagesWhenTheyAreInstalledAgain) {
  auto install = [&](const std::string& main, const std::string& text) {
    stdfs::remove_all(tree.root() / "node_modules/dep");
    tree.write("node_modules/dep/package.json", R"({"name":"dep","type":"module","main":")" + main + "\"}");
    tree.write("node_modules/dep/" + main, text);
    auto when = stdfs::file_time_type(std::chrono::seconds(499162860));  // 1985, as npm packs
    stdfs::last_write_time(tree.root() / "node_modules/dep/package.json", when);
  };
  tree.write("src/main.js", "import { word } from 'dep';\nconsole.log(word);\n");
  install("index.js", "export const word = 1;\n");
  auto s = state();
  auto first = serve_module("src/main.js", *s);
  ASSERT_EQ(first.status, 200u);
  EXPECT_NE(first.body.find("from \"/node_modules/dep/index.js\""), std::string::npos) << first.body;
  install("dist/index.js", "export const word = 2;\n");
  auto upgraded = serve_module("src/main.js", *s);
  EXPECT_NE(upgraded.body.find("from \"/node_modules/dep/dist/index.js\""), std::string::npos) << upgraded.body;
  stdfs::remove_all(tree.root() / "node_modules/dep");
  auto removed = serve_module("src/main.js", *s);
  EXPECT_NE(removed.body.find("Failed to resolve import"), std::string::npos) << removed.body;
}

// A kept answer is given without reading its file again while the file's
// size, times and inode stay the same: every other write must be seen,
// also one that keeps the size and sets the modification time back (as a
// checkout or an unpacked archive does), and a file renamed into place.
TEST_F(ServingTest, AKeptAnswerFollowsEveryRewriteOfItsFile) {
  const stdfs::path file = tree.root() / "src/main.js";
  auto write_back_dated = [&](const std::string& text, bool rename) {
    const auto when = stdfs::exists(file) ? stdfs::last_write_time(file) : stdfs::file_time_type::clock::now();
    if (rename) {
      tree.write("src/main.js.tmp", text);
      stdfs::rename(tree.root() / "src/main.js.tmp", file);
    } else {
      tree.write("src/main.js", text);
    }
    stdfs::last_write_time(file, when);
  };
  struct Case {
    const char* name;
    bool rename;
  };
  for (const Case& c : {Case{"in place", false}, Case{"renamed into place", true}}) {
    SCOPED_TRACE(c.name);
    state_.reset();
    write_back_dated("console.log('aaa');\n", false);
    auto s = state();
    EXPECT_NE(serve_module("src/main.js", *s).body.find("aaa"), std::string::npos);
    // Kept: the same answer again.
    EXPECT_NE(serve_module("src/main.js", *s).body.find("aaa"), std::string::npos);
    write_back_dated("console.log('bbb');\n", c.rename);
    auto again = serve_module("src/main.js", *s);
    EXPECT_NE(again.body.find("bbb"), std::string::npos) << again.body;
    EXPECT_NE(serve_module("src/main.js", *s).body.find("bbb"), std::string::npos);
  }
}

// An answer served again goes out in the coding each request takes,
// compressed once, and its compressed form follows the module's edits.
TEST_F(ServingTest, AnswersServedAgainKeepTheirCompressedFormsUntilTheyChange) {
  const std::string filler = "// " + std::string(600, 'x') + "\n";
  tree.write("src/main.js", filler + "console.log('one');\n");
  auto s = state();
  http::Router router = build_dev_router(s);
  auto get = [&](const std::string& coding) {
    http::Request r;
    r.method = "GET";
    r.target = "/src/main.js";
    r.headers = {{"Sec-Fetch-Dest", "script"}};
    if (!coding.empty()) r.headers.push_back({"Accept-Encoding", coding});
    return router.handle(r);
  };
  const std::pair<const char*, http::Encoding> codings[] = {
      {"gzip", http::Encoding::Gzip}, {"br", http::Encoding::Brotli}, {"zstd", http::Encoding::Zstd}};
  for (const char* word : {"one", "two"}) {
    SCOPED_TRACE(word);
    if (std::string_view(word) == "two") tree.write("src/main.js", filler + "console.log('two');\n");
    for (int round = 0; round < 2; ++round)
      for (const auto& [name, coding] : codings) {
        auto plain = get("");
        ASSERT_EQ(plain.status, 200u);
        EXPECT_FALSE(plain.header("Content-Encoding"));
        EXPECT_NE(plain.body.find(word), std::string::npos) << plain.body;
        auto packed = get(name);
        EXPECT_EQ(packed.header("Content-Encoding").value_or(""), name);
        EXPECT_EQ(packed.header("Vary").value_or(""), "Accept-Encoding");
        EXPECT_EQ(packed.header("ETag"), plain.header("ETag"));
        EXPECT_EQ(packed.body, http::compress(coding, plain.body).value_or("")) << name << " round " << round;
      }
  }
}

TEST_F(ServingTest, NamedImportsOfCommonJsPackagesReadTheExports) {
  tree.write("node_modules/dyn/package.json", R"({"main":"index.js"})");
  tree.write("node_modules/dyn/index.js", "var api = {};\n['chunk'].forEach(function (k) { api[k] = k; });\nmodule.exports = api;\n");
  tree.write("node_modules/esm/package.json", R"({"module":"index.js"})");
  tree.write("node_modules/esm/index.js", "export const x = 1;\n");
  tree.write("src/main.js", "import { chunk as c } from 'dyn';\nimport { x } from 'esm';\nconsole.log(c, x);\n");
  auto r = serve_module("src/main.js", *state());
  EXPECT_EQ(r.status, 200u);
  EXPECT_NE(r.body.find("const c=__vornel_cjs_0.chunk;"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("from \"/node_modules/dyn/index.js\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("import { x } from \"/node_modules/esm/index.js\""), std::string::npos) << r.body;
}

TEST_F(ServingTest, CommonJsPackagesAreWrappedWithWorkingRequires) {
  tree.write("node_modules/cj/package.json", R"({"main":"index.js"})");
  tree.write("node_modules/cj/index.js",
             "// import nothing\nif (process.env.NODE_ENV !== 'production') module.exports = require('./dev');\n");
  tree.write("node_modules/cj/dev.js", "exports.hello = function () { return 'hi'; };\n");
  tree.write("node_modules/esm/index.js", "export const x = typeof require('x');\n");
  auto r = serve_module("node_modules/cj/index.js", *state());
  EXPECT_EQ(r.status, 200u);
  EXPECT_NE(r.body.find("\"/node_modules/cj/dev.js\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("hello"), std::string::npos) << r.body;  // a named export through the re-export
  EXPECT_EQ(r.body.find("process.env"), std::string::npos);
  auto esm = serve_module("node_modules/esm/index.js", *state());
  EXPECT_EQ(esm.body.find("__vornel_cjs_module"), std::string::npos) << esm.body;
}

TEST_F(ServingTest, LoadQueriesGiveTheFormsOfTheBuild) {
  tree.write("src/notes.txt", "say \"hi\"\n");
  tree.write("src/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  tree.write("src/data.json", "{\"a\": 1}");
  tree.write("src/w.ts", "const n: number = 1;\npostMessage(n);\n");
  tree.write("src/a.css", ".a { color: red; }\n");
  tree.write("src/main.ts", "import t from './notes.txt?raw';\nconsole.log(t);\n");
  const std::string root = tree.root().string();
  struct Case {
    std::string path, query;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
  } cases[] = {
      {"src/notes.txt", "raw", {"export default \"say \\\"hi\\\"\\n\";"}, {"import.meta.hot"}},
      {"src/logo.svg", "url", {"export default \"/src/logo.svg\";"}, {}},
      // Not an asset: the URL of its bytes, which no transform touches.
      {"src/data.json", "url", {"export default \"/@fs" + root + "/src/data.json\";"}, {}},
      {"src/w", "worker", {"new Worker(new URL(\"./w.ts\", import.meta.url), { type: \"module\""}, {"postMessage"}},
      {"src/w.ts", "sharedworker&name=x", {"new SharedWorker(new URL(\"./w.ts\""}, {}},
      {"src/a.css", "inline", {"export default \".a", "red"}, {"createElement", "__vornel_style"}},
      {"src/logo.svg", "inline", {"export default \"data:image/svg+xml;base64,"}, {}},
      // Other queries are not forms: the module as usual.
      {"src/w.ts", "v=3", {"postMessage(n)", "import.meta.hot"}, {"const n: number"}},
  };
  for (const auto& c : cases) {
    auto r = serve_module(c.path, *state(), "script", c.query);
    EXPECT_EQ(r.status, 200u) << c.path << "?" << c.query;
    EXPECT_EQ(r.header("Content-Type"), "application/javascript; charset=utf-8") << c.path << "?" << c.query;
    for (const auto& h : c.has) EXPECT_NE(r.body.find(h), std::string::npos) << c.path << "?" << c.query << ": " << r.body;
    for (const auto& l : c.lacks) EXPECT_EQ(r.body.find(l), std::string::npos) << c.path << "?" << c.query << ": " << r.body;
  }
  // The "?url" of a file that is not an asset hands out its bytes unchanged.
  auto bytes = handle_fs(*state(), root + "/src/data.json");
  EXPECT_EQ(bytes.status, 200u);
  EXPECT_EQ(bytes.body, "{\"a\": 1}");
  // A form does not take the place of the file's own module in the HMR
  // bookkeeping; its importer is listed under the file.
  EXPECT_FALSE(state()->content_cache.read([](const auto& c) { return c.contains("src/a.css"); }));
  EXPECT_EQ(serve_module("src/main.ts", *state(), "script").status, 200u);
  auto importers = state()->importers.read([](const auto& i) { return i; });
  ASSERT_TRUE(importers.contains("src/notes.txt"));
  EXPECT_EQ(importers.at("src/notes.txt"), (Strings{"src/main.ts"}));
}

TEST_F(ServingTest, FetchesOfAssetsAndWasmGetTheirBytes) {
  const std::string wasm("\0asm\x01\0\0\0", 8);
  tree.write("src/calc.wasm", wasm);
  tree.write("src/logo.svg", "<svg/>");
  // fetch() of the loader's URL; the SIMD build the "auto" loader asks for is
  // the plain module when none ships.
  for (std::string path : {"src/calc.wasm", "src/calc.simd.wasm"}) {
    auto r = serve_module(path, *state(), "empty");
    EXPECT_EQ(r.status, 200u) << path;
    EXPECT_EQ(r.body, wasm) << path;
    EXPECT_EQ(r.header("Content-Type"), "application/wasm") << path;
  }
  tree.write("src/calc.simd.wasm", wasm + "simd");
  EXPECT_EQ(serve_module("src/calc.simd.wasm", *state(), "empty").body, wasm + "simd");
  EXPECT_EQ(serve_module("src/logo.svg", *state(), "empty").body, "<svg/>");
  // Imported, they are modules.
  EXPECT_NE(serve_module("src/calc.wasm", *state(), "script").body.find("WebAssembly"), std::string::npos);
  EXPECT_NE(serve_module("src/logo.svg", *state(), "script").body.find("export default"), std::string::npos);
}

// A workspace hoists its packages into the node_modules above the app: the
// import map names them, the nearer copy of a name wins, and their files and
// requires are served under /node_modules/.
TEST_F(ServingTest, PackagesHoistedAboveTheRootAreMappedAndServed) {
  tree.write("node_modules/dep/package.json", R"({"name":"dep","module":"index.js"})", true);
  tree.write("node_modules/dep/index.js", "export const dep = 'hoisted';\n", true);
  tree.write("node_modules/cj/package.json", R"({"name":"cj","main":"main.js"})", true);
  tree.write("node_modules/cj/main.js", "module.exports = require('dep2');\n", true);
  tree.write("node_modules/dep2/package.json", R"({"name":"dep2","main":"lib.js"})", true);
  tree.write("node_modules/dep2/lib.js", "exports.two = 2;\n", true);
  tree.write("node_modules/@s/x/package.json", R"({"name":"@s/x","module":"far.js"})", true);
  tree.write("node_modules/@s/x/far.js", "export default 'far';\n", true);
  tree.write("node_modules/@s/x/package.json", R"({"name":"@s/x","module":"near.js"})");
  tree.write("node_modules/@s/x/near.js", "export default 'near';\n");

  std::string map = build_import_map(tree.root());
  EXPECT_NE(map.find("\"dep\":\"/node_modules/dep/index.js\""), std::string::npos) << map;
  EXPECT_NE(map.find("\"cj\":\"/node_modules/cj/main.js\""), std::string::npos) << map;
  EXPECT_NE(map.find("\"@s/x\":\"/node_modules/@s/x/near.js\""), std::string::npos) << map;

  auto dep = serve_module("node_modules/dep/index.js", *state(), "script");
  EXPECT_EQ(dep.status, 200u);
  EXPECT_NE(dep.body.find("hoisted"), std::string::npos) << dep.body;
  auto cj = serve_module("node_modules/cj/main.js", *state(), "script");
  EXPECT_EQ(cj.status, 200u);
  EXPECT_NE(cj.body.find("\"/node_modules/dep2/lib.js\""), std::string::npos) << cj.body;
  EXPECT_NE(cj.body.find("two"), std::string::npos) << cj.body;  // the named export through the require
  EXPECT_EQ(serve_module("node_modules/@s/x/near.js", *state(), "script").status, 200u);
  EXPECT_EQ(serve_module("node_modules/none/index.js", *state(), "script").status, 404u);

  // A module worker's script names the package by its URL; a page's script
  // leaves that to the import map.
  tree.write("src/w.ts", "import { dep } from 'dep';\npostMessage(dep);\n");
  EXPECT_NE(serve_module("src/w.ts", *state(), "worker").body.find("\"/node_modules/dep/index.js\""), std::string::npos);
  EXPECT_NE(serve_module("src/w.ts", *state(), "script").body.find("\"dep\""), std::string::npos);
}

// A worker started without { type: "module" } runs its script as a classic
// script: one that imports nothing is served without import.meta, one that
// imports modules or reads import.meta keeps the HMR lines.
TEST_F(ServingTest, WorkerScriptsThatImportNothingRunAsClassicScripts) {
  tree.write("src/plain.js", "importScripts('/lib.js');\nself.onmessage = (e) => postMessage(e.data * 2);\n");
  tree.write("src/dep.js", "export const two = 2;\n");
  tree.write("src/mod.js", "import { two } from './dep.js';\npostMessage(two);\n");
  tree.write("src/meta.js", "postMessage(import.meta.url);\n");
  struct Case {
    std::string path, dest;
    bool polyfill;
  } cases[] = {
      {"src/plain.js", "worker", false},
      {"src/plain.js", "sharedworker", false},
      {"src/plain.js", "script", true},  // the same file imported by a page
      {"src/mod.js", "worker", true},
      {"src/meta.js", "worker", true},
  };
  for (const auto& c : cases) {
    auto r = serve_module(c.path, *state(), c.dest);
    EXPECT_EQ(r.status, 200u) << c.path << " " << c.dest;
    EXPECT_EQ(r.body.find("import.meta.hot") != std::string::npos, c.polyfill) << c.path << " " << c.dest << ": " << r.body;
    EXPECT_NE(r.body.find("postMessage"), std::string::npos) << c.path << " " << c.dest;
  }
}

// The page's side of the same: a worker started without options whose
// script imports modules (or reads import.meta, or is JSX) is started as a
// module worker, as the build starts it; one that needs neither stays classic.
TEST_F(ServingTest, WorkersWhoseScriptsImportModulesAreStartedAsModules) {
  tree.write("src/plain.js", "importScripts('/lib.js');\npostMessage(1);\n");
  tree.write("src/dep.js", "export const two = 2;\n");
  tree.write("src/mod.ts", "import { two } from './dep.js';\npostMessage(two);\n");
  tree.write("src/meta.js", "postMessage(import.meta.url);\n");
  tree.write("src/view.jsx", "postMessage(<b />);\n");
  tree.write("src/page.js",
             "const a = new Worker(new URL('./plain.js', import.meta.url));\n"
             "const b = new Worker(new URL('./mod.ts', import.meta.url));\n"
             "const c = new SharedWorker(new URL(\"./meta.js\", import.meta.url));\n"
             "const d = new Worker(new URL('./view.jsx', import.meta.url));\n"
             "const e = new Worker(new URL('./mod.ts', import.meta.url), { name: 'named' });\n"
             "console.log(a, b, c, d, e);\n");
  auto r = serve_module("src/page.js", *state(), "script");
  ASSERT_EQ(r.status, 200u);
  for (std::string_view want :
       {"new Worker(\"/src/plain.js\");", "new Worker(\"/src/mod.js\", { type: \"module\" });",
        "new SharedWorker(\"/src/meta.js\", { type: \"module\" });", "new Worker(\"/src/view.js\", { type: \"module\" });",
        "new Worker(\"/src/mod.js\", { name: \"named\" });"})
    EXPECT_NE(r.body.find(want), std::string::npos) << want << "\n" << r.body;
  // The worker is one of the page module's modules: an edit of its script
  // (or of what it imports) reaches the page through it.
  auto importers = state()->importers.read([](const auto& i) { return i; });
  ASSERT_TRUE(importers.contains("src/mod.ts"));
  EXPECT_EQ(importers.at("src/mod.ts"), (Strings{"src/page.js"}));
}

// A linked sheet's @import of a package path names the package's file, also
// when the package's "exports" does not list it; a file of that name beside
// the sheet comes first.
TEST_F(ServingTest, StylesheetImportsOfPackagePathsNameThePackagesFiles) {
  tree.write("node_modules/plain/package.json", R"({"name":"plain","main":"index.js"})");
  tree.write("node_modules/plain/dist/style.css", ".p{}");
  tree.write("node_modules/only/package.json", R"({"name":"only","exports":{".":"./index.js"}})");
  tree.write("node_modules/only/dist/style.css", ".o{}");
  tree.write("node_modules/near/package.json", R"({"name":"near","main":"index.js"})");
  tree.write("node_modules/near/x.css", ".far{}");
  tree.write("src/near/x.css", ".near{}");
  tree.write("src/style.css",
             "@import \"plain/dist/style.css\";\n@import \"only/dist/style.css\";\n@import url(only/dist/style.css);\n"
             "@import \"near/x.css\";\nbody{color:red}\n");
  for (std::string dest : {"style", "script"}) {
    auto r = serve_module("src/style.css", *state(), dest);
    EXPECT_EQ(r.status, 200u) << dest;
    for (std::string url : {"/node_modules/plain/dist/style.css", "/node_modules/only/dist/style.css", "/src/near/x.css"})
      EXPECT_NE(r.body.find(url), std::string::npos) << dest << " " << url << ": " << r.body;
    EXPECT_EQ(r.body.find("/src/only/"), std::string::npos) << dest << ": " << r.body;
    EXPECT_NE(r.body.find("url(/node_modules/only/dist/style.css)"), std::string::npos) << dest;
  }
}

// A "#" in a file's name is escaped in the URL the importer is served with
// (the server decodes the request); a "#" after a whole file name stays a
// fragment.
TEST_F(ServingTest, FileNamesWithAHashAreImportedByTheirEscapedUrl) {
  tree.write("src/a#b.js", "export const ab = 1;\n");
  tree.write("src/c.js", "export const c = 2;\n");
  tree.write("src/main.js", "import { ab } from './a#b.js';\nimport { c } from './c.js#frag';\nconsole.log(ab, c);\n");
  auto r = serve_module("src/main.js", *state(), "script");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body.find("Transform error"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("from \"/src/a%23b.js\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("from \"/src/c.js#frag\""), std::string::npos) << r.body;
  auto imported = serve_module("src/a#b.js", *state(), "script");
  EXPECT_EQ(imported.status, 200u);
  EXPECT_NE(imported.body.find("ab = 1"), std::string::npos) << imported.body;
}

TEST_F(ServingTest, HtmlEntriesAndPages) {
  tree.write("index.html", "<html><head></head><body><div id=root></div></body></html>");
  tree.write("about.html", "<p>about</p>");
  tree.write("src/404.html", "x");
  tree.write("src/about.ts", "");
  VornelConfig config = tree.config();
  config.entry = {};
  auto entries = detect_html_entries(config);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (HtmlEntry{"about", "about.html", "src/about.ts"}));
  EXPECT_EQ(entries[1], (HtmlEntry{"index", "index.html", "src/index.tsx"}));

  config.html_entry = "public/index.html";
  config.entry = {};
  EXPECT_EQ(detect_html_entries(config), (std::vector<HtmlEntry>{{"index", "public/index.html", ""}}));

  // The built-in entry page escapes what it writes.
  auto page = builtin_entry_page("<x>", "a\"><script>alert(1)</script>");
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  EXPECT_NE(page.find("Vornel Dev — &lt;x&gt;"), std::string::npos);

  EXPECT_EQ(inject_import_map("<body class=x>", "{}"),
            "<script type=\"importmap\">\n{}\n</script>\n\n<body class=x>");
  // The map comes before the head's first script (a module the browser has
  // cached resolves its imports at once, and the map would come too late),
  // else last in the head. Scripts in comments or the body do not count.
  const std::string map = "<script type=\"importmap\">\n{}\n</script>\n";
  struct Case {
    const char* page;
    std::string want;
  } cases[] = {
      {"<head><title>t</title>\n<SCRIPT type=module src=/src/a.ts></SCRIPT></head><body></body>",
       "<head><title>t</title>\n" + map + "<SCRIPT type=module src=/src/a.ts></SCRIPT></head><body></body>"},
      {"<head><script>1</script><script type=module></script></head>",
       "<head>" + map + "<script>1</script><script type=module></script></head>"},
      {"<head><!-- <script> --><scripts-x></scripts-x></head><body><script type=module></script></body>",
       "<head><!-- <script> --><scripts-x></scripts-x>" + map + "\n</head><body><script type=module></script></body>"},
  };
  for (const auto& c : cases) EXPECT_EQ(inject_import_map(c.page, "{}"), c.want) << c.page;
  // With neither head nor body the map comes after the doctype, never before it
  // (the page would render in quirks mode).
  for (std::string lead : {"<!doctype html>", "\xEF\xBB\xBF<!DOCTYPE html>", "<!-- c --><!DocType html>"}) {
    const std::string page = lead + "<script type=\"module\" src=\"/src/main.js\"></script>";
    EXPECT_EQ(inject_import_map(page, "{}"), lead + map + "\n<script type=\"module\" src=\"/src/main.js\"></script>") << lead;
  }
  EXPECT_EQ(inject_import_map("<p>x</p>", "{}"), map + "\n<p>x</p>");
  EXPECT_EQ(inject_hmr_runtime("<p>", "<s>"), "<p><s></body></html>");
}

// A page asked for by its file name is served as the page of its route:
// the HMR runtime and the import map go in, and its module scripts are
// mapped; a public page is sent as it is, and a missing one is not found.
TEST_F(ServingTest, PagesAskedForByTheirFileNameAreDevPages) {
  tree.write("index.html", "<html><head></head><body>HOME<script type=\"module\" src=\"/src/main.ts\"></script></body></html>");
  tree.write("about.html", "<html><head></head><body>ABOUT</body></html>");
  tree.write("docs/guide.html", "<html><head></head><body>GUIDE</body></html>");
  tree.write("public/plain.html", "<p>PLAIN</p>");
  tree.write("src/main.ts", "export {};\n");
  struct Case {
    const char* path;
    const char* shows;
    bool dev_page;
  } cases[] = {
      {"index.html", "HOME", true},
      {"about.html", "ABOUT", true},
      {"docs/guide.html", "GUIDE", true},
      {"plain.html", "PLAIN", false},
  };
  for (const auto& c : cases) {
    auto r = handle_fallback(*state(), c.path, "document", {}, true);
    EXPECT_EQ(r.status, 200u) << c.path;
    EXPECT_NE(r.body.find(c.shows), std::string::npos) << c.path;
    EXPECT_EQ(r.body.find("/__vornel_hmr") != std::string::npos, c.dev_page) << c.path << "\n" << r.body;
    EXPECT_EQ(r.body.find("<script type=\"importmap\">") != std::string::npos, c.dev_page) << c.path;
  }
  // The page's module is imported by the URL the import map gives it, as on /.
  EXPECT_NE(handle_fallback(*state(), "index.html").body.find("src=\"/@v/" + state()->epoch + "/src/main.ts\""),
            std::string::npos);
  EXPECT_EQ(handle_fallback(*state(), "missing.html", "document", {}, true).status, 404u);
}

TEST_F(ServingTest, PagesFallBackToTheRootIndexThenTheBuiltInPage) {
  tree.write("src/main.tsx", "");
  VornelConfig config = tree.config();
  config.entry = {"src/main.tsx"};
  state_ = test::state_for(config);
  // An src directory without its own index.html: the built-in page.
  auto builtin = handle_fallback(*state_, "deep/link");
  EXPECT_NE(builtin.body.find("src=\"/@v/" + state_->epoch + "/src/main.tsx\""), std::string::npos) << builtin.body;
  tree.write("index.html", "<html><head></head><body>ROOT PAGE</body></html>");
  auto root = handle_index(*state_);
  EXPECT_NE(root.body.find("ROOT PAGE"), std::string::npos);
  tree.write("src/index.html", "<html><head></head><body><script src='./main.tsx'></script></body></html>");
  auto src = handle_fallback(*state_, "deep/link");
  EXPECT_NE(src.body.find("src='/src/main.tsx'"), std::string::npos) << src.body;
  EXPECT_EQ(handle_fallback(*state_, ".git/config").status, 403u);
}

}  // namespace
}  // namespace vornel::dev_server
