#include <gtest/gtest.h>

#include <algorithm>

#include "dev_server/fixture.hpp"
#include "dev_server/dev_server.hpp"
#include "dev_server/module_imports.hpp"
#include "dev_server/routes.hpp"
#include "dev_server/serving.hpp"
#include "json/json.hpp"
#include "platform/http_client.hpp"
#include "platform/text.hpp"
#include "transform/source_map.hpp"

namespace vornel::dev_server {
namespace {

using Strings = std::vector<std::string>;
namespace stdfs = std::filesystem;

class ServedImportsTest : public ::testing::Test {
 protected:
  DevState& state() {
    if (!state_) state_ = test::state_for(config_ ? *config_ : tree.config());
    return *state_;
  }
  // The served text of `path`, without the polyfill and its source map.
  std::string served(const std::string& path, std::string_view dest = "script") {
    auto r = serve_module(path, state(), dest);
    EXPECT_EQ(r.status, 200u) << path << ": " << r.body;
    return r.body;
  }
  // A running dev server over `shared`, as `vornel dev` routes it; its port.
  std::uint16_t run_server(const std::shared_ptr<DevState>& shared) {
    auto s = http::Server::bind({.host = "127.0.0.1", .port = 0, .threads = 2}, build_dev_router(shared));
    EXPECT_TRUE(s) << (s ? std::string() : s.error().chain());
    if (!s) return 0;
    server_ = std::move(*s);
    server_->start();
    return server_->port();
  }
  test::Tree tree;
  std::optional<VornelConfig> config_;
  std::shared_ptr<DevState> state_;
  std::unique_ptr<http::Server> server_;
};

// Every way of naming a file is one URL, so the browser makes one module
// instance of it; the URLs are what the build's resolution finds.
TEST_F(ServedImportsTest, SpecifiersBecomeTheUrlsOfTheFilesTheyResolveTo) {
  tree.write("src/store.ts", "export const store = { n: 0 };\n");
  tree.write("src/lib/x.ts", "export const x = 1;\n");
  tree.write("src/comp/index.tsx", "export const C = 1;\n");
  tree.write("src/data.json", "{}");
  tree.write("node_modules/pkg/package.json",
             R"({"name":"pkg","exports":{".":{"import":"./dist/index.mjs","require":"./dist/index.cjs"},"./feature":{"import":"./dist/feature.mjs"}}})");
  tree.write("node_modules/pkg/dist/index.mjs", "export default 1;\n");
  tree.write("node_modules/pkg/dist/feature.mjs", "export const f = 1;\n");
  tree.write("src/main.ts",
             "import { store } from './store';\n"
             "import { store as again } from './store.ts';\n"
             "import { x } from '@/lib/x';\n"
             "import { C } from './comp';\n"
             "import data from './data.json';\n"
             "import pkg from 'pkg';\n"
             "export { f } from 'pkg/feature';\n"
             "const lazy = () => import(\"./lib/x.ts\");\n"
             "console.log(store, again, x, C, data, pkg, lazy);\n");
  VornelConfig config = tree.config();
  config.resolve_alias = {{"@", "./src"}};
  config_ = config;
  std::string body = served("src/main.ts");
  for (std::string_view want :
       {"from \"/src/store.ts\";\nimport { store as again } from \"/src/store.ts\"", "from \"/src/lib/x.ts\"",
        "from \"/src/comp/index.tsx\"", "from \"/src/data.json\"", "from \"/node_modules/pkg/dist/index.mjs\"",
        "from \"/node_modules/pkg/dist/feature.mjs\"", "import(\"/src/lib/x.ts\")"})
    EXPECT_NE(body.find(want), std::string::npos) << want << "\n" << body;

  // The resolved edges, both ways, each once.
  auto edges = state().resolved_imports.read([](const auto& e) { return e.at("src/main.ts"); });
  EXPECT_EQ(edges, (Strings{"src/store.ts", "src/lib/x.ts", "src/comp/index.tsx", "src/data.json",
                            "node_modules/pkg/dist/index.mjs", "node_modules/pkg/dist/feature.mjs"}));
  auto importers = state().importers.read([](const auto& i) { return i; });
  EXPECT_EQ(importers.at("src/store.ts"), (Strings{"src/main.ts"}));
  EXPECT_EQ(importers.at("src/lib/x.ts"), (Strings{"src/main.ts"}));

  // The aliased module is served as a script, never as the page.
  tree.write("index.html", "<html><body></body></html>");
  auto aliased = handle_fallback(state(), "src/lib/x.ts", "script");
  EXPECT_EQ(aliased.header("Content-Type"), "application/javascript; charset=utf-8");
  EXPECT_NE(aliased.body.find("export const x"), std::string::npos);

  // Served again after an edit, the module's edges are those of its new text.
  tree.write("src/main.ts", "import { x } from './lib/x';\nconsole.log(x);\n");
  served("src/main.ts");
  importers = state().importers.read([](const auto& i) { return i; });
  EXPECT_FALSE(importers.contains("src/store.ts"));
  EXPECT_EQ(importers.at("src/lib/x.ts"), (Strings{"src/main.ts"}));
}

// A module accepted through an alias, a tsconfig path or a package name is
// named by its URL in the served accept call, which the page matches with
// the update's module; the server plans the update through the same module.
// Relative names stay as written, and so does a name that finds no file.
TEST_F(ServedImportsTest, ModulesAcceptedThroughAnAliasAreNamedByTheirUrls) {
  tree.write("tsconfig.json", R"({"compilerOptions":{"baseUrl":".","paths":{"~/*":["src/*"]}}})");
  tree.write("src/util.ts", "export const u = 1;\n");
  tree.write("src/other.ts", "export const o = 1;\n");
  tree.write("node_modules/pkg/package.json", R"({"name":"pkg","module":"index.js"})");
  tree.write("node_modules/pkg/index.js", "export default 1;\n");
  tree.write("src/view.ts",
             "import { u } from '@/util';\nimport { o } from '~/other';\nimport pkg from 'pkg';\nconsole.log(u, o, pkg);\n"
             "import.meta.hot?.accept('@/util', () => {});\n"
             "import.meta.hot?.accept(['~/other', 'pkg', './util', '@/missing'], () => {});\n");
  VornelConfig config = tree.config();
  config.resolve_alias = {{"@", "./src"}};
  config_ = config;
  std::string body = served("src/view.ts");
  for (std::string_view want :
       {"accept(\"/src/util.ts\"", "accept([\"/src/other.ts\", \"/node_modules/pkg/index.js\", \"./util\", \"@/missing\"]"})
    EXPECT_NE(body.find(want), std::string::npos) << want << "\n" << body;
  auto accepts = state().hot_accepts.read([](const auto& a) { return a.at("src/view.ts"); });
  EXPECT_FALSE(accepts.self);
  for (const char* dep : {"src/util.ts", "src/other.ts", "node_modules/pkg/index.js"})
    EXPECT_NE(std::find(accepts.deps.begin(), accepts.deps.end(), dep), accepts.deps.end()) << dep;
}

// Only the specifiers of imports are rewritten: strings that look like
// them, comments and template literals are served as written.
TEST_F(ServedImportsTest, StringLiteralsAndCommentsStayAsWritten) {
  tree.write("src/b.ts", "export const b = 2;\n");
  tree.write("src/main.ts",
             "import { b as real } from './b';\n"
             "// import x from './b'\n"
             "const b = './b';\n"
             "const s = \"import './x'\";\n"
             "const t = `from './b'`;\n"
             "console.log(real, b, s, t);\n");
  std::string body = served("src/main.ts");
  for (std::string_view want : {"from \"/src/b.ts\"", "// import x from './b'", "const b = \"./b\"",
                                "\"import './x'\"", "`from './b'`"})
    EXPECT_NE(body.find(want), std::string::npos) << want << "\n" << body;
}

// The inline map of a served script leads its lines back to the source's,
// past the polyfill put before the code and the rewritten specifiers; a
// component's script too.
TEST_F(ServedImportsTest, ServedScriptsCarryAMapToTheirSourceLines) {
  tree.write("src/util.ts", "export const twice = (n: number): number => n * 2;\n");
  tree.write("node_modules/vue/package.json", R"({"name":"vue","module":"index.mjs"})");
  tree.write("node_modules/vue/index.mjs", "export const openBlock = () => {};\n");
  struct Case {
    std::string path, source, marker;
    long long line;  // of the marker in the source, from 0
  } cases[] = {
      {"src/main.ts",
       "import { twice } from './util';\n"
       "interface Shape { size: number }\n"
       "export function fail(shape: Shape): never {\n"
       "  throw new Error('bad ' + twice(shape.size));\n"
       "}\n",
       "throw new Error(\"bad \"", 3},
      {"src/main.ts", "", "from \"/src/util.ts\"", 0},
      {"src/Card.vue",
       "<template><p>{{ n }}</p></template>\n"
       "<script>\n"
       "import { twice } from './util';\n"
       "export default {\n"
       "  data() { return { n: twice(1) }; },\n"
       "  methods: {\n"
       "    fail() {\n"
       "      throw new Error('sfc failure');\n"
       "    },\n"
       "  },\n"
       "};\n"
       "</script>\n",
       "sfc failure", 7},
  };
  constexpr std::string_view kMarker = "//# sourceMappingURL=data:application/json;base64,";
  for (const auto& c : cases) {
    if (!c.source.empty()) tree.write(c.path, c.source);
    std::string body = served(c.path);
    auto at = body.rfind(kMarker);
    ASSERT_NE(at, std::string::npos) << c.path << "\n" << body;
    auto json_text = text::base64_decode(body.substr(at + kMarker.size()));
    ASSERT_TRUE(json_text) << c.path;
    auto map = json::parse(*json_text);
    ASSERT_TRUE(map && map->is_object()) << c.path;
    ASSERT_TRUE(map->get("sources") && map->get("sources")->is_array()) << c.path;
    EXPECT_EQ(*map->get("sources")->as_array()->at(0).as_string(), "/" + c.path);
    auto lines = transform::decode_mappings(*map->get("mappings")->as_string());
    ASSERT_TRUE(lines) << c.path;
    std::size_t marker_at = body.find(c.marker);
    ASSERT_NE(marker_at, std::string::npos) << c.path << "\n" << body;
    std::size_t line = std::count(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(marker_at), '\n');
    ASSERT_LT(line, lines->size()) << c.path;
    ASSERT_FALSE((*lines)[line].empty()) << c.path << ": no mapping on the line of " << c.marker;
    EXPECT_EQ((*lines)[line].front().at(2), c.line) << c.path << ": " << c.marker;
  }
}

// A package entry that picks its build by NODE_ENV loads only the
// development build; Vue's compile-time flags are defined.
TEST_F(ServedImportsTest, PackagesLoadOneBuildAndSeeTheFrameworkFlags) {
  tree.write("node_modules/lib/package.json", R"({"name":"lib","main":"index.js"})");
  tree.write("node_modules/lib/index.js",
             "'use strict';\n"
             "if (process.env.NODE_ENV === 'production') {\n"
             "  module.exports = require('./cjs/lib.production.js');\n"
             "} else {\n"
             "  module.exports = require('./cjs/lib.development.js');\n"
             "}\n"
             "var mode = process.env.NODE_ENV !== 'production' ? require('./cjs/dev-only.js') : require('./cjs/prod-only.js');\n");
  for (std::string name : {"lib.production", "lib.development", "dev-only", "prod-only"})
    tree.write("node_modules/lib/cjs/" + name + ".js", "exports.which = '" + name + "';\n");
  std::string body = served("node_modules/lib/index.js");
  EXPECT_NE(body.find("/node_modules/lib/cjs/lib.development.js"), std::string::npos) << body;
  EXPECT_NE(body.find("/node_modules/lib/cjs/dev-only.js"), std::string::npos) << body;
  EXPECT_EQ(body.find("production.js"), std::string::npos) << body;
  EXPECT_EQ(body.find("prod-only"), std::string::npos) << body;

  tree.write("node_modules/vue-like/package.json", R"({"name":"vue-like","module":"index.mjs"})");
  tree.write("node_modules/vue-like/index.mjs",
             "export const flags = [typeof __VUE_OPTIONS_API__, __VUE_PROD_DEVTOOLS__, "
             "__VUE_PROD_HYDRATION_MISMATCH_DETAILS__];\n");
  body = served("node_modules/vue-like/index.mjs");
  EXPECT_NE(body.find("export const flags = [\"boolean\", false, false]"), std::string::npos) << body;
}

// A page of a big library runs thousands of package files: those that no
// update can reach go without the hot context, and their maps are asked for
// by URL instead of weighing down every answer.
TEST_F(ServedImportsTest, InstalledPackageFilesGoWithoutHotContextAndNameTheirMapByUrl) {
  constexpr std::string_view kContext = "__vornel_hot_context";
  constexpr std::string_view kInline = "//# sourceMappingURL=data:application/json;base64,";
  tree.write("node_modules/lib/package.json", R"({"name":"lib","module":"index.mjs"})");
  tree.write("node_modules/lib/index.mjs", "import { b } from './b.mjs';\nexport function twice(n) {\n  return n * b;\n}\n");
  tree.write("node_modules/lib/b.mjs", "export const b = 2;\n");
  tree.write("node_modules/hot-lib/package.json", R"({"name":"hot-lib","module":"index.mjs"})");
  tree.write("node_modules/hot-lib/index.mjs", "export const n = 1;\nif (import.meta.hot) import.meta.hot.accept();\n");
  // A workspace's package linked into node_modules: watched, its edits are hot updates.
  tree.write("package.json", R"({"private":true,"workspaces":["app","packages/*"]})", true);
  tree.write("packages/ui/package.json", R"({"name":"ui","module":"index.mjs"})", true);
  tree.write("packages/ui/index.mjs", "export const ui = 'ui';\n", true);
  stdfs::create_directory_symlink(tree.base() / "packages" / "ui", tree.root() / "node_modules" / "ui");
  tree.write("src/main.ts", "import { twice } from 'lib';\nexport const four: number = twice(2);\n");

  std::string lib = served("node_modules/lib/index.mjs");
  EXPECT_EQ(lib.find(kContext), std::string::npos) << lib;
  EXPECT_EQ(lib.find(kInline), std::string::npos) << lib;
  EXPECT_NE(lib.find("\n//# sourceMappingURL=/@vornel/map/node_modules/lib/index.mjs"), std::string::npos) << lib;
  EXPECT_NE(lib.find("from \"/node_modules/lib/b.mjs\""), std::string::npos) << lib;
  auto map = package_map(state(), "node_modules/lib/index.mjs");
  ASSERT_EQ(map.status, 200u) << map.body;
  auto parsed = json::parse(map.body);
  ASSERT_TRUE(parsed && parsed->is_object()) << map.body;
  auto lines = transform::decode_mappings(*parsed->get("mappings")->as_string());
  ASSERT_TRUE(lines);
  // The line of the return maps to line 3 (index 2) of the file.
  std::size_t at = lib.find("return n * b");
  ASSERT_NE(at, std::string::npos) << lib;
  std::size_t line = std::count(lib.begin(), lib.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  ASSERT_LT(line, lines->size());
  ASSERT_FALSE((*lines)[line].empty()) << lib;
  EXPECT_EQ((*lines)[line].front().at(2), 2);

  for (const std::string path : {"node_modules/hot-lib/index.mjs", "node_modules/ui/index.mjs", "src/main.ts"}) {
    std::string body = served(path);
    EXPECT_NE(body.find(kContext), std::string::npos) << path << "\n" << body;
  }
  for (const std::string path : {"node_modules/ui/index.mjs", "src/main.ts"}) {
    EXPECT_NE(served(path).find(kInline), std::string::npos) << path;
    EXPECT_EQ(package_map(state(), path).status, 404u) << path;
  }
  EXPECT_EQ(package_map(state(), "node_modules/lib/none.mjs").status, 404u);

  // Asked for over HTTP by the URL the answer names.
  auto shared = test::state_for(tree.config());
  const std::uint16_t port = run_server(shared);
  ASSERT_NE(port, 0);
  auto module = vornel::test::http_request(port, "GET", "/node_modules/lib/index.mjs", "Sec-Fetch-Dest: script\r\n");
  ASSERT_TRUE(module);
  EXPECT_EQ(module->status, 200);
  auto fetched = vornel::test::http_request(port, "GET", "/@vornel/map/node_modules/lib/index.mjs");
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->status, 200);
  EXPECT_NE(fetched->body.find("\"mappings\""), std::string::npos) << fetched->body;
}

// A navigation to a deep link with a dot gets the page when no such file
// exists; a request for a file gets 404.
TEST_F(ServedImportsTest, DeepLinksWithADotGetThePage) {
  tree.write("index.html", "<html><head></head><body>the page</body></html>");
  tree.write("docs/v1.2", "a file of that name");
  struct Case {
    std::string path;
    bool navigation;
    unsigned status;
    bool page;
  } cases[] = {
      {"users/john.doe", true, 200, true},
      {"docs/v1.3", true, 200, true},
      {"docs/v1.2", true, 200, false},  // the file exists
      {"users/john.doe", false, 404, false},
      {"src/missing.ts", true, 404, false},
      {"img/missing.png", true, 404, false},
      {"users/about", false, 200, true},
  };
  for (const auto& c : cases) {
    auto r = handle_fallback(state(), c.path, c.navigation ? "document" : "script", {}, c.navigation);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body.find("the page") != std::string::npos, c.page) << c.path;
  }
}

// A file unchanged since its last answer is answered from memory: the
// answer is the same, and an edit is seen at once.
TEST_F(ServedImportsTest, UnchangedModulesAreAnsweredFromMemory) {
  tree.write("src/a.ts", "export const a: number = 1;\n");
  auto first = serve_module("src/a.ts", state(), "script");
  EXPECT_TRUE(state().served.read([](const auto& s) { return s.contains("src/a.ts\nmodule"); }));
  auto second = serve_module("src/a.ts", state(), "script");
  EXPECT_EQ(first.body, second.body);
  tree.write("src/a.ts", "export const a: number = 2;\n");
  auto third = serve_module("src/a.ts", state(), "script");
  EXPECT_NE(third.body.find("a = 2"), std::string::npos) << third.body;
}

// Over the wire: a reload gets 304 for a module it holds, the socket's path
// without the upgrade gets 426, and a deep link the browser navigates to
// gets the page.
TEST_F(ServedImportsTest, RunningServerAnswersRevalidationsUpgradesAndNavigations) {
  tree.write("index.html", "<html><head></head><body>the page</body></html>");
  tree.write("src/a.ts", "export const a: number = 1;\n");
  auto shared = test::state_for(tree.config());
  const auto port = run_server(shared);
  ASSERT_NE(port, 0);
  auto first = vornel::test::http_request(port, "GET", "/src/a.ts");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  auto tag = first->header("ETag");
  ASSERT_TRUE(tag);
  auto again = vornel::test::http_request(port, "GET", "/src/a.ts", "If-None-Match: " + *tag + "\r\n");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_TRUE(again->body.empty());
  tree.write("src/a.ts", "export const a: number = 2;\n");
  auto edited = vornel::test::http_request(port, "GET", "/src/a.ts", "If-None-Match: " + *tag + "\r\n");
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->status, 200);
  EXPECT_NE(edited->body.find("a = 2"), std::string::npos);

  auto socket_path = vornel::test::http_request(port, "GET", "/__vornel_hmr");
  ASSERT_TRUE(socket_path);
  EXPECT_EQ(socket_path->status, 426);

  auto deep = vornel::test::http_request(port, "GET", "/users/john.doe", "Sec-Fetch-Mode: navigate\r\n");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->status, 200);
  EXPECT_NE(deep->body.find("the page"), std::string::npos);
  auto file = vornel::test::http_request(port, "GET", "/users/john.doe", "Sec-Fetch-Mode: cors\r\n");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 404);
  auto plain = vornel::test::http_request(port, "GET", "/docs/v1.2", "Accept: text/html,*/*\r\n");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
}

// The page maps the modules to versioned URLs, which the browser may keep
// for good while the module's answer stays the one first sent under them;
// after an edit the page imports the module by its plain URL again.
TEST_F(ServedImportsTest, VersionedModuleUrlsHoldUntilTheModuleChanges) {
  tree.write("index.html", "<html><head></head><body><script type=\"module\" src=\"/src/main.ts\"></script></body></html>");
  tree.write("src/main.ts", "import { a } from './a';\nconsole.log(a);\n");
  tree.write("src/a.ts", "export const a: number = 1;\n");
  auto shared = test::state_for(tree.config());
  const auto port = run_server(shared);
  ASSERT_NE(port, 0);
  const std::string prefix = "/@v/" + shared->epoch + "/";
  ASSERT_EQ(shared->epoch.size(), 12u);
  auto get = [&](const std::string& target, std::string_view dest = "script") {
    auto r = vornel::test::http_request(port, "GET", target, "Sec-Fetch-Dest: " + std::string(dest) + "\r\n");
    EXPECT_TRUE(r) << target;
    return r ? *r : decltype(r)::value_type{};
  };
  auto cache_control = [](const auto& r) { return std::string(r.header("Cache-Control").value_or("")); };
  constexpr std::string_view kForGood = "max-age=31536000, immutable";

  auto page = get("/", "document");
  EXPECT_NE(page.body.find("\"/src/\":\"" + prefix + "src/\""), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("src=\"" + prefix + "src/main.ts\""), std::string::npos) << page.body;

  auto main = get(prefix + "src/main.ts");
  EXPECT_EQ(main.status, 200);
  EXPECT_EQ(cache_control(main), kForGood);
  EXPECT_NE(main.body.find("\"/src/a.ts\""), std::string::npos) << main.body;  // the page's map versions it
  auto a = get(prefix + "src/a.ts");
  EXPECT_EQ(cache_control(a), kForGood);
  EXPECT_EQ(cache_control(get(prefix + "src/a.ts")), kForGood);
  EXPECT_EQ(get("/", "document").body.find("\"/src/a.ts\":"), std::string::npos);

  // Not what the URL stands for: another run's prefix, a query, a request
  // that is not a module import.
  EXPECT_EQ(cache_control(get("/@v/000000000000/src/a.ts")), "no-cache");
  EXPECT_EQ(cache_control(get(prefix + "src/a.ts?t=5")), "no-cache");
  EXPECT_EQ(cache_control(get(prefix + "src/a.ts", "empty")), "no-cache");
  EXPECT_EQ(get(prefix + "src/../../secret.txt").status, 403);

  tree.write("src/a.ts", "export const a: number = 2;\n");
  page = get("/", "document");
  EXPECT_NE(page.body.find("\"/src/a.ts\":\"/src/a.ts\""), std::string::npos) << page.body;
  // An import written relative to a kept importer ("./a.ts" from the versioned main.ts, as a
  // stylesheet's import stays) resolves to the versioned URL: the map sends that one back too, or
  // the page reloads onto the browser's kept copy of the old answer.
  EXPECT_NE(page.body.find("\"" + prefix + "src/a.ts\":\"/src/a.ts\""), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("src=\"" + prefix + "src/main.ts\""), std::string::npos);  // main is as it was
  auto edited = get(prefix + "src/a.ts");
  EXPECT_NE(edited.body.find("a = 2"), std::string::npos);
  EXPECT_EQ(cache_control(edited), "no-cache");
}

// A module kept under its versioned URL whose package is installed anew
// (the entry file moved) is imported by its plain URL from then on: the
// browser's kept copy names a file that is gone.
TEST_F(ServedImportsTest, AVersionedModuleWhosePackageIsInstalledAgainIsImportedByItsPlainUrl) {
  tree.write("index.html", "<html><head></head><body><script type=\"module\" src=\"/src/main.ts\"></script></body></html>");
  tree.write("src/main.ts", "import { a } from 'dep';\nconsole.log(a);\n");
  tree.write("node_modules/dep/package.json", R"({"name":"dep","version":"1.0.0","main":"index.js"})");
  tree.write("node_modules/dep/index.js", "export const a = 1;\n");
  auto shared = test::state_for(tree.config());
  const auto port = run_server(shared);
  ASSERT_NE(port, 0);
  const std::string prefix = "/@v/" + shared->epoch + "/";
  auto get = [&](const std::string& target, std::string_view dest) {
    auto r = vornel::test::http_request(port, "GET", target, "Sec-Fetch-Dest: " + std::string(dest) + "\r\n");
    EXPECT_TRUE(r) << target;
    return r ? *r : decltype(r)::value_type{};
  };
  EXPECT_NE(get(prefix + "src/main.ts", "script").body.find("/node_modules/dep/index.js"), std::string::npos);
  EXPECT_EQ(get("/", "document").body.find("\"/src/main.ts\":"), std::string::npos);
  stdfs::remove_all(tree.root() / "node_modules/dep");
  tree.write("node_modules/dep/package.json", R"({"name":"dep","version":"2.0.0","main":"dist/index.js"})");
  tree.write("node_modules/dep/dist/index.js", "export const a = 2;\n");
  EXPECT_NE(get("/", "document").body.find("\"/src/main.ts\":\"/src/main.ts\""), std::string::npos);
  EXPECT_NE(get("/src/main.ts", "script").body.find("/node_modules/dep/dist/index.js"), std::string::npos);
}

// A name imported from a module of a package without side effects that
// only passes it on is imported from the module that defines it, so the page
// fetches and runs only what it uses; anything this cannot follow for sure
// stays imported as written.
TEST_F(ServedImportsTest, NamesPassedOnBySideEffectFreePackagesComeFromTheModulesThatDefineThem) {
  const std::string lib_files[][2] = {
      {"index.js",
       "export { default as chunk } from './chunk.js';\nexport * from './more.js';\nexport * from './dup1.js';\n"
       "export * from './dup2.js';\nimport { x } from './x.js';\nexport { x as renamed };\nexport const own = 1;\n"
       "export { c } from './c.js';\n"},
      {"chunk.js", "export default function chunk() {}\n"},
      {"more.js", "export * from './deep/index.js';\n"},
      {"deep/index.js", "export function deep() {}\n"},
      {"dup1.js", "export const dup = 1;\n"},
      {"dup2.js", "export const dup = 2;\n"},
      {"x.js", "export const x = 1;\n"},
      {"c.js", "module.exports = { c: 1 };\n"},
  };
  struct Case {
    const char* side_effects;  // the package.json's field, or nothing
    bool skipped;              // its index is passed over
  };
  const Case cases[] = {
      {R"("sideEffects":false)", true},
      {R"("sideEffects":["*.css","./setup.js"])", true},
      {R"("sideEffects":["./index.js"])", false},
      {R"("sideEffects":["**/*.js"])", false},
      {R"("sideEffects":true)", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side_effects ? c.side_effects : "no field");
    stdfs::remove_all(tree.root() / "node_modules");
    state_.reset();
    tree.write("node_modules/lib/package.json",
               std::string(R"({"name":"lib","module":"index.js")") + (c.side_effects ? std::string(",") + c.side_effects : "") +
                   "}");
    for (const auto& [rel, text] : lib_files) tree.write("node_modules/lib/" + std::string(rel), text);
    tree.write("src/main.ts",
               "import { chunk, deep, renamed as r, own } from 'lib';\n"
               "import { dup, c } from 'lib';\n"
               "import * as ns from 'lib';\n"
               "import lib, { chunk as again } from 'lib';\n"
               "console.log(chunk, deep, r, own, dup, c, ns, lib, again);\n");
    const std::string body = served("src/main.ts");
    const Strings moved = {
        "import { default as chunk } from \"/node_modules/lib/chunk.js\";"
        "import { deep as deep } from \"/node_modules/lib/deep/index.js\";"
        "import { x as r } from \"/node_modules/lib/x.js\";"
        "import { own as own } from \"/node_modules/lib/index.js\";",
    };
    for (const auto& want : moved) EXPECT_EQ(body.find(want) != std::string::npos, c.skipped) << body;
    // Two modules give `dup`, and `c` is CommonJS: both stay with the index,
    // and so do the namespace and default imports.
    for (std::string_view want :
         {std::string_view("import { dup, c } from \"/node_modules/lib/index.js\""),
          std::string_view("import * as ns from \"/node_modules/lib/index.js\""),
          std::string_view("import lib, { chunk as again } from \"/node_modules/lib/index.js\"")})
      EXPECT_NE(body.find(want), std::string::npos) << want << "\n" << body;
    auto edges = state().resolved_imports.read([](const auto& e) { return e.at("src/main.ts"); });
    const Strings want_edges = c.skipped ? Strings{"node_modules/lib/chunk.js", "node_modules/lib/deep/index.js",
                                                   "node_modules/lib/x.js", "node_modules/lib/index.js"}
                                         : Strings{"node_modules/lib/index.js"};
    EXPECT_EQ(edges, want_edges);
  }
}

// A package's manifest is read again once it changes: what a module
// imports from it follows the new entry.
TEST_F(ServedImportsTest, AnEditedPackageManifestIsReadAgain) {
  tree.write("src/main.ts", "import { a } from 'dep';\nconsole.log(a);\n");
  tree.write("node_modules/dep/package.json", R"({"name":"dep","module":"a.js"})");
  tree.write("node_modules/dep/a.js", "export const a = 1;\n");
  tree.write("node_modules/dep/next.js", "export const a = 2;\n");
  EXPECT_NE(served("src/main.ts").find("\"/node_modules/dep/a.js\""), std::string::npos);
  tree.write("node_modules/dep/package.json", R"({"name":"dep","module":"next.js"})");
  EXPECT_NE(served("src/main.ts").find("\"/node_modules/dep/next.js\""), std::string::npos);
}

// Installed package files that a served script imports are made ahead of
// the page's requests and kept; the project's own modules are not.
TEST_F(ServedImportsTest, ImportedPackageFilesAreMadeAheadOfTheirRequests) {
  tree.write("src/main.ts", "import { a } from 'dep';\nimport { o } from './other';\nconsole.log(a, o);\n");
  tree.write("src/other.ts", "export const o: number = 1;\n");
  tree.write("node_modules/dep/package.json", R"({"name":"dep","module":"index.js"})");
  tree.write("node_modules/dep/index.js", "import { b } from './b.js';\nexport const a = b;\n");
  tree.write("node_modules/dep/b.js", "import './c.js';\nexport const b = 1;\n");
  tree.write("node_modules/dep/c.js", "export {};\n");
  start_making_package_imports_ahead(state(), 2);
  served("src/main.ts");
  state().ahead.wait_idle();
  auto kept = state().served.read([](const auto& s) {
    Strings keys;
    for (const auto& [key, _] : s) keys.push_back(key);
    return keys;
  });
  EXPECT_EQ(kept, (Strings{"node_modules/dep/b.js\nmodule", "node_modules/dep/c.js\nmodule",
                           "node_modules/dep/index.js\nmodule", "src/main.ts\nmodule"}));
  // The page's request gets the answer made ahead.
  auto ahead = state().served.read([](const auto& s) { return s.at("node_modules/dep/b.js\nmodule").response.body; });
  EXPECT_EQ(served("node_modules/dep/b.js"), ahead);
}

}  // namespace
}  // namespace vornel::dev_server
