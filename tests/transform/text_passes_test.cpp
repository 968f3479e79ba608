#include "transform/text_passes.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "js/parser.hpp"
#include "node_eval.hpp"
#include "platform/arena.hpp"
#include "platform/fs.hpp"
#include "transform/css_in_js.hpp"
#include "transform/js_text.hpp"
#include "transform/source_map.hpp"

namespace vornel::transform {
namespace {

const std::vector<std::string> kPrefix = {"VORNEL_"};

EnvPairs dev_env() {
  return {{"VORNEL_DEV", "true"}, {"VORNEL_PROD", "false"}, {"VORNEL_MODE", "development"}};
}

TEST(ImportMetaEnv, BuiltInNamesAreBareLiterals) {
  auto text = "a(import.meta.env.VORNEL_DEV, import.meta.env.VORNEL_PROD, import.meta.env.MODE, "
              "import.meta.env.SSR, import.meta.env.DEV, import.meta.env.PROD, import.meta.env.VORNEL_MODE)";
  EXPECT_EQ(replace_import_meta_env(text, dev_env(), kPrefix),
            "a(true, false, \"development\", false, true, false, \"development\")");
  EnvPairs prod = {{"VORNEL_DEV", "false"}, {"VORNEL_PROD", "true"}, {"VORNEL_MODE", "production"}};
  EXPECT_EQ(replace_import_meta_env(text, prod, kPrefix),
            "a(false, true, \"production\", false, false, true, \"production\")");
  // A name that only begins like a built-in one is not touched by it (and,
  // not being selected, reads as undefined).
  auto env = dev_env();
  env.push_back({"VORNEL_DEVTOOLS", "on"});
  EXPECT_EQ(replace_import_meta_env("[import.meta.env.DEVICE, import.meta.env.VORNEL_DEVTOOLS, import.meta.env.DEV.x]",
                                    env, kPrefix),
            "[undefined, \"on\", true.x]");
  // Without VORNEL_MODE in the map MODE is "development" and VORNEL_MODE is not set.
  EXPECT_EQ(replace_import_meta_env("import.meta.env.MODE; import.meta.env.VORNEL_MODE", {}, kPrefix),
            "\"development\"; undefined");
}

TEST(ImportMetaEnv, SelectedValuesAreStringLiterals) {
  auto env = dev_env();
  env.push_back({"VORNEL_Q", "say \"hi\""});
  env.push_back({"VORNEL_BS", "C:\\dir\\"});
  env.push_back({"VORNEL_ML", "line1\nline2\r\u2028end\x01"});
  env.push_back({"VORNEL_URL", "http://a"});
  env.push_back({"VORNEL_URL_BASE", "/base"});
  env.push_back({"SECRET", "x"});
  EXPECT_EQ(replace_import_meta_env("[import.meta.env.VORNEL_Q, import.meta.env.VORNEL_BS, import.meta.env.VORNEL_ML, "
                                    "import.meta.env.VORNEL_URL_BASE, import.meta.env.VORNEL_URL, "
                                    "import.meta.env.SECRET]",
                                    env, kPrefix),
            "[\"say \\\"hi\\\"\", \"C:\\\\dir\\\\\", \"line1\\nline2\\r\\u2028end\\u0001\", \"/base\", \"http://a\", "
            "undefined]");
}

TEST(ImportMetaEnv, NodeEvaluatesMultiLineValues) {
  if (!vornel::testing::have_node()) GTEST_SKIP() << "node is not installed";
  auto env = dev_env();
  env.push_back({"VORNEL_ML", "first \"line\"\nsecond\\line\r\n\u2028\u2029tab\tend\\"});
  auto code = replace_import_meta_env(
      "export const ml = import.meta.env.VORNEL_ML;\nexport const dev = import.meta.env.DEV;\n"
      "export const mode = import.meta.env.MODE;\n",
      env, kPrefix);
  auto out = vornel::testing::run_node(
      {{"mod.mjs", code},
       {"main.mjs", "import * as m from './mod.mjs';\n"
                    "const want = 'first \"line\"\\nsecond\\\\line\\r\\n\\u2028\\u2029tab\\tend\\\\';\n"
                    "console.log(m.ml === want, m.dev === true, m.mode === 'development');\n"}},
      "main.mjs");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "true true true\n");
}

TEST(ProcessEnv, NodeEnvAndPrefixedVariables) {
  EnvPairs process = {{"PATH", "/bin"},          {"VORNEL_FLAG", "true"}, {"VORNEL_PORT", "8080"},
                      {"VORNEL_Q", "a\"b"},      {"VORNEL_PIN", "0123"},  {"VORNEL_INF", "inf"},
                      {"VORNEL_F", "-1.5e3"}};
  auto text = "[process.env.NODE_ENV, process.env.VORNEL_FLAG, process.env.VORNEL_PORT, process.env.VORNEL_Q, "
              "process.env.PATH, process.env.VORNEL_PIN, process.env.VORNEL_INF, process.env.VORNEL_F]";
  EXPECT_EQ(replace_process_env(text, false, process, kPrefix),
            "[\"development\", true, 8080, \"a\\\"b\", process.env.PATH, \"0123\", \"inf\", -1.5e3]");
  EXPECT_EQ(replace_process_env("process.env.NODE_ENV", true, {}, kPrefix), "\"production\"");
  // An empty prefix list selects nothing (in production the unselected name reads from an empty object).
  EXPECT_EQ(replace_process_env("process.env.VORNEL_FLAG", false, process, {}), "process.env.VORNEL_FLAG");
  EXPECT_EQ(replace_process_env("process.env.VORNEL_FLAG", true, process, {}), "({}).VORNEL_FLAG");
}

// A production page has no `process`: the process.env a package reads past
// NODE_ENV (util's NODE_DEBUG, debug's DEBUG) reads as an empty object instead
// of throwing when the module runs. Development keeps it, and so does a module
// that writes into process.env (it brings its own).
TEST(ProcessEnv, WhatIsLeftReadsAsAnEmptyObjectInProduction) {
  EnvPairs process = {{"VORNEL_ON", "true"}, {"PATH", "/bin"}};
  struct Case {
    const char* in;
    const char* production;
  };
  const Case cases[] = {
      {"if (process.env.NODE_DEBUG) { d = process.env.NODE_DEBUG; }",
       "if (({}).NODE_DEBUG) { d = ({}).NODE_DEBUG; }"},
      {"process.env.DEBUG && log(); x = process.env.PATH;", "({}).DEBUG && log(); x = ({}).PATH;"},
      {"const env = process.env; k = process.env[name]; t = typeof process.env; o = { ...process.env };",
       "const env = ({}); k = ({})[name]; t = typeof ({}); o = { ...({}) };"},
      {"typeof process < \"u\" && process.env?.TZ", "typeof process < \"u\" && ({})?.TZ"},
      {"[process.env.NODE_ENV, process.env.VORNEL_ON, process.env.VORNEL_OFF]", "[\"production\", true, ({}).VORNEL_OFF]"},
      // Writes keep the module's process.env as it is (NODE_ENV still becomes its mode).
      {"process.env.X = 1; y = process.env.Y; z = process.env.NODE_ENV;",
       "process.env.X = 1; y = process.env.Y; z = \"production\";"},
      {"process.env[key] = v; y = process.env.Y;", "process.env[key] = v; y = process.env.Y;"},
      {"process.env[a[0]] ??= v; y = process.env.Y;", "process.env[a[0]] ??= v; y = process.env.Y;"},
      {"delete process.env.X; y = process.env.Y;", "delete process.env.X; y = process.env.Y;"},
      {"process.env = {}; y = process.env.Y;", "process.env = {}; y = process.env.Y;"},
      // Other objects' members and the text of strings stay.
      {"a.process.env.X; s = 'process.env.X';", "a.process.env.X; s = 'process.env.X';"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_process_env(c.in, true, process, kPrefix), c.production) << c.in;
    // In development only NODE_ENV and the selected variables change.
    std::string dev = replace_process_env(c.in, false, process, kPrefix);
    EXPECT_EQ(dev.find("({})"), std::string::npos) << c.in;
  }
  // The pass runs for a production module that names process.env without NODE_ENV.
  TextPassSettings s;
  s.root = "/p";
  s.process_env = [] { return EnvPairs{}; };
  EXPECT_EQ(run_text_passes("if (process.env.NODE_DEBUG) { a(); }", "", "/p/m.js", true, s).code,
            "if (({}).NODE_DEBUG) { a(); }");
  EXPECT_EQ(run_text_passes("if (process.env.NODE_DEBUG) { a(); }", "", "/p/m.js", false, s).code,
            "if (process.env.NODE_DEBUG) { a(); }");
}

// Every replacement pass rewrites code only: string literals, template text,
// regular expressions and comments keep the marker text as written.
TEST(TextPasses, RewriteCodeOnly) {
  auto env = dev_env();
  env.push_back({"VORNEL_API", "https://api"});
  EnvPairs process = {{"VORNEL_ON", "true"}};
  EnvPairs define = {{"API_URL", "https://x"}, {"__DEV__", "false"}};
  auto passes = [&](std::string text) {
    text = replace_import_meta_env(std::move(text), env, kPrefix);
    text = replace_process_env(std::move(text), true, process, kPrefix);
    text = fold_constant_conditions(std::move(text));
    return apply_defines(std::move(text), define);
  };
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"f(\"Set import.meta.env.MODE first\");", "f(\"Set import.meta.env.MODE first\");"},
      {"f('API_URL/v1', API_URL + '/v1');", "f('API_URL/v1', \"https://x\" + '/v1');"},
      {"f(`import.meta.env.MODE ${import.meta.env.MODE} process.env.NODE_ENV`);",
       "f(`import.meta.env.MODE ${\"development\"} process.env.NODE_ENV`);"},
      {"f(`${`${API_URL}`}API_URL`);", "f(`${`${\"https://x\"}`}API_URL`);"},
      {"ok = /import.meta.env.DEV|API_URL/.test(s);", "ok = /import.meta.env.DEV|API_URL/.test(s);"},
      {"x = a / API_URL / 2;", "x = a / \"https://x\" / 2;"},
      {"// import.meta.env.VORNEL_API\n/* process.env.NODE_ENV __DEV__ */ f();",
       "// import.meta.env.VORNEL_API\n/* process.env.NODE_ENV __DEV__ */ f();"},
      {"s = \"if (false) { x }\"; t = 'if (true) {';", "s = \"if (false) { x }\"; t = 'if (true) {';"},
      {"if (false) { a(\"}\", `}${b}{`, /}/); } c();", " c();"},
      {"if (true) { a(`}${b}{`); }", "a(`}${b}{`);"},
      // Members of other objects and declarations keep their names.
      {"o.API_URL; a.process.env.NODE_ENV; o?.__DEV__;", "o.API_URL; a.process.env.NODE_ENV; o?.__DEV__;"},
      {"function API_URL() {} let __DEV__;", "function API_URL() {} let __DEV__;"},
      // Nor do parameters and property keys; conditions and calls are uses.
      {"function f(a, __DEV__) {} (API_URL) => 1; __DEV__ => 2; try {} catch (__DEV__) {}",
       "function f(a, __DEV__) {} (API_URL) => 1; __DEV__ => 2; try {} catch (__DEV__) {}"},
      {"o = { m(__DEV__) {}, async n(API_URL) {}, __DEV__: 1, k: __DEV__ }; class C { static s(__DEV__) {} }",
       "o = { m(__DEV__) {}, async n(API_URL) {}, __DEV__: 1, k: false }; class C { static s(__DEV__) {} }"},
      {"if (__DEV__) {} while (__DEV__) {} class D extends mix(__DEV__) {} f(__DEV__, API_URL); x = c ? __DEV__ : 1;",
       "if (false) {} while (false) {} class D extends mix(false) {} f(false, \"https://x\"); x = c ? false : 1;"},
      // Written-to references stay valid targets.
      {"process.env.VORNEL_ON = 1; __DEV__ = 2; API_URL++;", "process.env.VORNEL_ON = 1; __DEV__ = 2; API_URL++;"},
      {"x = { API_URL, b };", "x = { API_URL: \"https://x\", b };"},
      {"y = [process.env.NODE_ENV, process.env.VORNEL_ON, import.meta.env.VORNEL_API];",
       "y = [\"production\", true, \"https://api\"];"},
  };
  for (const auto& c : cases) EXPECT_EQ(passes(c.in), c.out) << c.in;
}

// import.meta.env as a whole holds the selected variables and the built-in
// names; an unselected name reads as undefined and its value is never written.
TEST(ImportMetaEnv, WholeObjectAndUnselectedNames) {
  if (!vornel::testing::have_node()) GTEST_SKIP() << "node is not installed";
  auto env = dev_env();
  env.push_back({"VORNEL_API", "https://api"});
  env.push_back({"SECRET_KEY", "hunter2"});
  auto code = replace_import_meta_env(
      "export const all = import.meta.env;\n"
      "export const missing = [import.meta.env.SECRET_KEY, import.meta.env.VORNEL_UNSET, import.meta.env['SECRET_KEY']];\n"
      "export const typed = typeof import.meta.env.SECRET_KEY;\n"
      "import.meta.env.VORNEL_API = 'changed';\n"
      "export const keys = Object.keys(import.meta.env).sort().join();\n",
      env, kPrefix);
  EXPECT_EQ(code.find("hunter2"), std::string::npos) << code;
  EXPECT_EQ(code.find("import.meta.env"), std::string::npos) << code;
  auto out = vornel::testing::run_node(
      {{"mod.mjs", code},
       {"main.mjs", "import * as m from './mod.mjs';\n"
                    "console.log(m.all.MODE, m.all.DEV, m.all.PROD, m.all.SSR, m.all.VORNEL_API, m.all.VORNEL_DEV);\n"
                    "console.log(JSON.stringify(m.missing), m.typed, m.keys);\n"}},
      "main.mjs");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out,
            "development true false false https://api true\n"
            "[null,null,null] undefined DEV,MODE,PROD,SSR,VORNEL_API,VORNEL_DEV,VORNEL_MODE,VORNEL_PROD\n");
}

// The passes over real packages (ES modules and CommonJS scripts, with
// process.env, define keys and folding markers in code, strings, templates,
// regular expressions and comments): every result still parses.
TEST(TextPasses, CorpusOutputStillParses) {
  namespace stdfs = std::filesystem;
  const stdfs::path modules = stdfs::path(VORNEL_CORPUS_DIR) / "node_modules";
  const char* roots[] = {"react/cjs", "scheduler/cjs", "react-dom/cjs", "zustand/esm", "preact/dist",
                         "react-router/dist/development", "three/src", "lit-html/development"};
  TextPassSettings s;
  s.load_env = [] {
    auto env = dev_env();
    env.push_back({"VORNEL_API", "https://api/\"v1\""});
    return env;
  };
  s.process_env = [] { return EnvPairs{{"VORNEL_ON", "true"}, {"VORNEL_N", "8"}}; };
  s.define = {{"__DEV__", "false"}, {"__VERSION__", "1.2.0"}, {"process.env.CUSTOM", "'x'"},
              {"window.TITLE", "\"t\""}, {"console.warn", "void"}};
  std::size_t files = 0, changed = 0;
  std::string failures;
  for (const char* root : roots) {
    if (!stdfs::exists(modules / root)) continue;
    for (const auto& e : stdfs::recursive_directory_iterator(modules / root)) {
      auto ext = e.path().extension();
      if (!e.is_regular_file() || (ext != ".js" && ext != ".mjs" && ext != ".cjs")) continue;
      auto text = fs::read_file(e.path());
      if (!text) continue;
      auto parses = [](std::string_view code, bool module) {
        Arena arena(code.size() * 4 + 4096);
        auto r = js::parse(arena, code, js::SourceType{js::Language::JavaScript, module, false});
        return !r.panicked && r.diagnostics.empty();
      };
      bool module = parses(*text, true);
      if (!module && !parses(*text, false)) continue;
      ++files;
      for (bool production : {false, true}) {
        auto out = run_text_passes(*text, *text, e.path().string(), production, s).code;
        if (out != *text) ++changed;
        if (!parses(out, module)) failures += e.path().string() + (production ? " (production)\n" : "\n");
      }
    }
  }
  if (files == 0) GTEST_SKIP() << "the package corpus is not installed (scripts/setup --test)";
  EXPECT_GT(changed, 20u);
  EXPECT_EQ(failures, "");
}

TEST(ScalarLiteral, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"true", "true"},   {"false", "false"}, {"42", "42"},         {"-3.5", "-3.5"},   {".5", ".5"},
      {"1e9", "1e9"},     {"0", "0"},         {"0.1", "0.1"},       {"1.2.0", "\"1.2.0\""},
      {"007", "\"007\""}, {"Infinity", "Infinity"}, {"NaN", "NaN"}, {"nan", "\"nan\""}, {"", "\"\""},
      {"1e", "\"1e\""},   {"True", "\"True\""}, {"a\\b", "\"a\\\\b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(scalar_literal(c.in), c.out) << c.in;
}

TEST(Folding, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"if (false) { a(); }", ""},
      {"x();\nif (false) { a(); } else { b(); }\ny();", "x();\nb();\ny();"},
      {"if (true) { a(); }", "a();"},
      {"if (true) { a(); } else { b(); }", "a();"},
      {"{ if (false) { a('}'); } }", "{  }"},
      // Kept blocks that declare bindings keep their braces.
      {"if (true) { const x = 1; f(x); }", "{ const x = 1; f(x); }"},
      {"if (false) {} else { function g() {} }", "{ function g() {} }"},
      {"if (true) { let y; }", "{ let y; }"},
      {"if (true) { class C {} }", "{ class C {} }"},
      {"if (true) { constant(); }", "constant();"},
      // Not in a statement list: left alone.
      {"if (a) {} else if (false) { b(); }", "if (a) {} else if (false) { b(); }"},
      {"while (x) if (false) { b(); }", "while (x) if (false) { b(); }"},
      {"for (;;) if (true) { b(); }", "for (;;) if (true) { b(); }"},
      {"a = b ? c : if (false) {}", "a = b ? c : if (false) {}"},
      // An else that is not a braced block: left alone, later ones still fold.
      {"if (false) { a(); } else if (c) { b(); }\nif (false) { d(); }", "if (false) { a(); } else if (c) { b(); }\n"},
      {"if (true) { a(); } else b();", "if (true) { a(); } else b();"},
      // No block after the marker: skipped, the search moves on.
      {"if (false) a();\nif (false) { b(); }\nif (true) { c(); }", "if (false) a();\n\nc();"},
      // Comments between statements do not hide the statement list.
      {"f();\n// note\nif (false) { a(); }", "f();\n// note\n"},
      {"f(); /* c */ if (true) { a(); }", "f(); /* c */ a();"},
      // Nested markers fold as well; "elsewhere" is not an else.
      {"if (true) { if (false) { a(); } b(); }", "b();"},
      {"if (false) { a(); } elsewhere();", " elsewhere();"},
      {"if (false)", "if (false)"},
      {"if(false) { a(); }", "if(false) { a(); }"},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_constant_conditions(c.in), c.out) << c.in;
}

TEST(Defines, Conversion) {
  EnvPairs define = {{"__APP_VERSION__", "1.2.0"}, {"__N__", "42"},      {"__Q__", "'x'"},
                     {"__E__", ""},                {"__B__", "false"},   {"__S__", "a \"b\"\nc"}};
  EXPECT_EQ(apply_defines("[__APP_VERSION__, __N__, __Q__, __E__, __B__, __S__, '__N__']", define),
            "[\"1.2.0\", 42, 'x', \"\", false, \"a \\\"b\\\"\\nc\", '__N__']");  // a string keeps its text
}

TEST(FastRefresh, JsxTest) {
  EXPECT_TRUE(looks_like_jsx_component("export default function App() { return <div/>; }"));
  EXPECT_TRUE(looks_like_jsx_component("const H = () => { return <h1></h1>; }"));
  EXPECT_FALSE(looks_like_jsx_component("const H = () => 1 < 2;"));
  EXPECT_FALSE(looks_like_jsx_component("function helper() { return '</x>'; }"));
}

// The components of a printed module and the hooks they call, for React's
// refresh runtime.
TEST(FastRefresh, ComponentsAndHookSignatures) {
  using C = RefreshComponent;
  struct Case {
    const char* text;
    std::vector<C> want;
  };
  const Case cases[] = {
      {"import x from 'y';\nconst Header = () => {\n  return h();\n};", {{"Header", ""}}},
      {"const helper = 1;\nexport const Card = () => null;", {{"Card", ""}}},
      {"export default function App() {\n  const [count, setCount] = useState(0);\n  const r = useRef(null);\n"
       "  return null;\n}\nfunction lower() {}\nconst x = 1;",
       {{"App", "useState{[count, setCount](0)}\nuseRef{r}"}}},
      {"function Main(props) {\n  React.useEffect(() => {});\n}\nexport const Memo = memo(function Inner() {});\n",
       {{"Main", "useEffect{}"}, {"Memo", ""}}},
      // Nested functions are not components of the module; neither is a value.
      {"function lower() {\n  function Nested() {}\n}\nconst Élan = () => 1;\nconst Big = 1;", {{"Élan", ""}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(refresh_components(c.text), c.want) << c.text;
}

TEST(FastRefresh, FooterRegistersAndAccepts) {
  EXPECT_EQ(fast_refresh_footer({}, "src/a.jsx"), "");
  std::string footer = fast_refresh_footer({{"App", "useState{[n, setN](0)}"}, {"Item", ""}}, "/p/src/App.jsx");
  EXPECT_TRUE(footer.starts_with("\n\n// React Fast Refresh \xE2\x80\x94 injected by Vornel\n")) << footer;
  EXPECT_NE(footer.find("$RefreshRuntime$.register(type, \"/p/src/App.jsx\" + ' ' + id)"), std::string::npos) << footer;
  EXPECT_NE(footer.find("  $RefreshSig$()(App, \"useState{[n, setN](0)}\");\n  $RefreshReg$(App, \"App\");\n"),
            std::string::npos)
      << footer;
  EXPECT_NE(footer.find("  $RefreshReg$(Item, \"Item\");\n"), std::string::npos) << footer;
  EXPECT_EQ(footer.find("$RefreshSig$()(Item"), std::string::npos) << footer;
  EXPECT_NE(footer.find("import.meta.hot.accept((next) => {"), std::string::npos) << footer;
}

TEST(WorkerUrls, Table) {
  struct Case {
    const char* path;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"/p/src/main.js", "new Worker(new URL('./w.js', import.meta.url))", "new Worker(\"/src/w.js\")"},
      {"/p/src/main.js", "new Worker(new URL(\"./workers/sum.ts\", import.meta.url))",
       "new Worker(\"/src/workers/sum.js\")"},
      {"/p/src/a/main.js", "new Worker(new URL('../w.js', import.meta.url))", "new Worker(\"/src/w.js\")"},
      {"/p/src/main.js", "new Worker(new URL('/w.js', import.meta.url))", "new Worker(\"/w.js\")"},
      // The options argument is kept.
      {"/p/src/main.js", "new Worker(new URL('./w.js', import.meta.url), { type: \"module\" })",
       "new Worker(\"/src/w.js\", { type: \"module\" })"},
      {"/p/src/main.js", "new Worker(new URL('./w.js' ,\n import.meta.url ) )", "new Worker(\"/src/w.js\" )"},
      {"/p/src/main.js", "new Worker(new URL( './w.js', import.meta.url))", "new Worker(new URL( './w.js', import.meta.url))"},
      {"/p/main.js", "new SharedWorker(new URL('./s.js', import.meta.url)); new Worker(new URL('./w.js', import.meta.url))",
       "new SharedWorker(\"/s.js\"); new Worker(\"/w.js\")"},
      // Other shapes stay; the search moves on to later calls.
      {"/p/main.js", "new Worker(new URL(name, import.meta.url)); new Worker(new URL('./w.js', import.meta.url))",
       "new Worker(new URL(name, import.meta.url)); new Worker(\"/w.js\")"},
      {"/p/main.js", "new Worker(new URL('./w.js', base))", "new Worker(new URL('./w.js', base))"},
      {"/p/main.js", "new Worker(new URL('./w.js', import.meta.url).href)",
       "new Worker(new URL('./w.js', import.meta.url).href)"},
      {"/p/main.js", "new Worker(new URL('./w.js' + q, import.meta.url))",
       "new Worker(new URL('./w.js' + q, import.meta.url))"},
      {"/p/main.js", "new Worker(new URL('../../w.js', import.meta.url))",
       "new Worker(new URL('../../w.js', import.meta.url))"},
      {"/p/main.js", "new Worker(new URL('./w.js", "new Worker(new URL('./w.js"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_worker_urls(c.in, c.path, "/p"), c.out) << c.in;
}

TEST(RunTextPasses, OrderAndTriggers) {
  TextPassSettings s;
  s.root = "/p";
  int env_loads = 0;
  s.load_env = [&] {
    ++env_loads;
    return dev_env();
  };
  s.process_env = [] { return EnvPairs{{"VORNEL_ON", "true"}}; };
  s.define = {{"__V__", "2"}};
  // env -> folding -> define.
  auto r = run_text_passes("if (import.meta.env.DEV) { a(__V__); }\nif (process.env.VORNEL_ON) { b(); }\n"
                           "if (process.env.NODE_ENV === \"production\") { c(); }\n",
                           "", "/p/src/m.js", false, s);
  EXPECT_EQ(r.code, "a(2);\nb();\nif (\"development\" === \"production\") { c(); }\n");
  EXPECT_EQ(env_loads, 1);
  EXPECT_FALSE(r.map);
  EXPECT_FALSE(r.extracted);
  // A module without import.meta.env does not read the environment.
  run_text_passes("x", "", "/p/m.js", false, s);
  EXPECT_EQ(env_loads, 1);
  // env_inline off: no process.env and no folding.
  s.env_inline = false;
  EXPECT_EQ(run_text_passes("if (true) { process.env.NODE_ENV; }", "", "/p/m.js", false, s).code,
            "if (true) { process.env.NODE_ENV; }");
}

// The printed text is scanned sixteen bytes at a time: each marker is found at every place around
// the block edges and at the very end, near misses and lookalike starts are not taken for it.
TEST(RunTextPasses, MarkersOfThePrintedTextFoundInOneScan) {
  using M = PrintedMarkers;
  struct Case {
    std::string_view marker;
    bool M::*flag;  // null: no marker at all
  };
  const Case cases[] = {
      {"import.meta.env", &M::meta_env},   {"import.meta.glob", &M::meta_glob}, {"import(", &M::call},
      {"process.env", &M::process_env},    {"if (false)", &M::constant_condition},
      {"if (true)", &M::constant_condition}, {"__VUE_", &M::vue_flag},
      {"import.meta.url", nullptr},        {"import ", nullptr},                {"if (x)", nullptr},
      {"if(true)", nullptr},               {"process.en", nullptr},             {"_VUE_", nullptr},
      {"iimport(", &M::call},              {"pprocess.env", &M::process_env},   {"___VUE_", &M::vue_flag},
  };
  const bool M::*all[] = {&M::meta_env, &M::meta_glob, &M::call, &M::process_env, &M::constant_condition, &M::vue_flag};
  for (const Case& c : cases) {
    for (std::size_t at = 0; at < 140; ++at) {  // past the 64-byte blocks of the widest instructions too
      for (std::size_t after : {0, 1, 5, 30}) {
        // Filler of the markers' own first bytes, so that every block holds candidates.
        std::string text = std::string(at, 'i').replace(0, at / 2, std::string(at / 2, 'p')) + std::string(c.marker) +
                           std::string(after, '_').replace(0, after ? 1 : 0, after ? "x" : "");
        M found = find_printed_markers(text);
        for (const bool M::*flag : all)
          EXPECT_EQ(found.*flag, flag == c.flag) << c.marker << " at " << at << " + " << after;
      }
    }
  }
  EXPECT_TRUE(find_printed_markers("import(\"a\"); import.meta.env.X; if (true) {} __VUE_X__; process.env.Y").call);
}

TEST(RunTextPasses, FastRefreshOnlyInReactDevelopment) {
  TextPassSettings s;
  s.framework_react = true;
  std::string source = "export default function App() { return <div/>; }";
  auto dev = run_text_passes("export default function App() {}", source, "src/App.jsx", false, s);
  EXPECT_TRUE(dev.code.ends_with(fast_refresh_footer({{"App", ""}}, "src/App.jsx"))) << dev.code;
  EXPECT_EQ(run_text_passes("x", source, "src/App.jsx", true, s).code, "x");
  // An entry that exports nothing is no boundary: its edits reload the page
  // instead of mounting the app a second time.
  EXPECT_EQ(run_text_passes("x", "function App() { return <div/>; }\ncreateRoot(el).render(<App />);", "src/main.jsx",
                            false, s)
                .code,
            "x");
  s.framework_react = false;
  EXPECT_EQ(run_text_passes("x", source, "src/App.jsx", false, s).code, "x");
}

TEST(RunTextPasses, WorkerPassTestsTheSource) {
  TextPassSettings s;
  s.root = "/p";
  auto printed = "new SharedWorker(new URL(\"./s.js\", import.meta.url));";
  // Only shared workers in the source: not rewritten.
  EXPECT_EQ(run_text_passes(printed, "new SharedWorker(new URL('./s.js', import.meta.url))", "/p/m.js", false, s).code,
            printed);
  EXPECT_EQ(run_text_passes(printed, "new Worker(new URL('./w.js', import.meta.url))", "/p/m.js", false, s).code,
            "new SharedWorker(\"/s.js\");");
  // A production build leaves the URL to the build, which names the worker's output file.
  auto worker = "new Worker(new URL(\"./w.js\", import.meta.url));";
  EXPECT_EQ(run_text_passes(worker, worker, "/p/m.js", true, s).code, worker);
}

}  // namespace
}  // namespace vornel::transform

namespace vornel::transform {
namespace {

TEST(RunTextPasses, CssInJsAndSourceMapCompleteTheRecord) {
  TextPassSettings s;
  s.source_maps = true;
  std::string source = "import styled from \"styled-components\";\nconst B = styled(A)`color: red;`;\n";
  auto r = run_text_passes("const B = styled(A)`color: red;`;", source, "src/B.jsx", true, s);
  auto cls = "sc-" + css_in_js_class_hash("src/B.jsx", "color: red;");
  EXPECT_EQ(r.code, "const B = styled(A).attrs({ className: \"" + cls + "\" })``;");
  EXPECT_EQ(r.extracted, "." + cls + " {color: red;}\n");
  EXPECT_EQ(r.map, write_source_map_json("src/B.jsx", source));
  s.source_maps = false;
  EXPECT_FALSE(run_text_passes("x", source, "src/B.jsx", true, s).map);
}

}  // namespace
}  // namespace vornel::transform
