#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "engine/import_places.hpp"
#include "engine/import_scan.hpp"
#include "js/parser.hpp"

namespace vornel::engine {
namespace {

using List = std::vector<std::string>;

TEST(ScriptImports, FindsDeclarationsExportFromAndLiteralImportCalls) {
  struct Case {
    const char* code;
    List want;
  } cases[] = {
      {"import React from 'react';\nimport { a } from \"./a\";", {"react", "./a"}},
      {"import './side.css';", {"./side.css"}},
      {"import * as ns from './ns'; import d, { b as c } from './d'", {"./ns", "./d"}},
      {"export { a } from \"./a\";\nexport * from './b';\nexport * as n from './c';", {"./a", "./b", "./c"}},
      {"const m = await import('./lazy'); import(`./t`); import(name);", {"./lazy"}},
      {"import {\n  x,\n  y,\n} from\n  './multi'", {"./multi"}},
      {"import { \"odd-name\" as odd } from './odd'", {"./odd"}},
      {"import x from './a'; import x2 from './a'", {"./a", "./a"}},
      {"import.meta.env.MODE === \"production\" && f('./no')", {}},
      {"// import a from './comment'\n/* import b from './block' */", {}},
      {"const s = \"import a from './in-string'\"; const t = `import('./in-template')`;", {}},
      {"const t = `${import('./in-subst')}`;", {"./in-subst"}},
      // A string inside a template argument's substitution is no argument.
      {"import(`./comps/${\"B\"}.ts`); import(`${'./c'}`).then(f); import(`./x-${n}.js`, 'two')", {}},
      {"const r = /import x from '.\\/re'/; const d = a / b; import('./after-re')", {"./after-re"}},
      {"obj.import('./member'); const o = { import: './key' };", {}},
      {"export const x = 1; export { y }; export default from;", {}},
      {"const important = 'x'; let imports = ['./no'];", {}},
      // Worker modules named through new URL(…, import.meta.url).
      {"const w = new Worker(new URL('./w.js', import.meta.url), { type: 'module' });", {"./w.js"}},
      {"new SharedWorker(new URL(\"../s.ts\",import.meta.url));new Worker(new URL('/r.js', import.meta.url))",
       {"../s.ts", "/r.js"}},
      {"new Worker(new URL(import('./lazy') && './w.js', import.meta.url))", {"./lazy"}},
      {"new Worker(new URL('./w.js', base)); new Worker(new URL('https://x/w.js', import.meta.url));"
       " new Worker(new URL('//cdn/w.js', import.meta.url)); new Worker('./plain.js')",
       {}},
      // A file named by new URL outside a worker: the file itself, with ?url.
      {"const u = new URL('./u.js', import.meta.url); new URL('https://x/y.png', import.meta.url);"
       " new URL('/api/items', import.meta.url); new Worker(new URL('./w.js', import.meta.url))",
       {"./u.js?url", "./w.js"}},
      {"new Worker(new URL('./w.js', import.meta.url).href)", {"./w.js"}},
      // A plain file name is relative to the module, as the URL takes it; a
      // name with a scheme, a query or no extension names no file.
      {"new URL('sqlite3.wasm', import.meta.url); new Worker(new URL('lib/proxy.js', import.meta.url))",
       {"./sqlite3.wasm?url", "./lib/proxy.js"}},
      {"new URL('api', import.meta.url); new URL('data:text/plain,a.txt', import.meta.url);"
       " new URL('blob:x.js', import.meta.url); new URL('.', import.meta.url); new URL('x.js?v=1', import.meta.url);"
       " new URL('.env', import.meta.url); new Worker(new URL('w.js#a', import.meta.url))",
       {}},
      // A specifier is the string's value: its escapes are decoded.
      {"import e from './\\u00e9.js'; import a from \"./\\x41\\u{42}.js\"; import('./\\uD83D\\uDE00')",
       {"./\xC3\xA9.js", "./AB.js", "./\xF0\x9F\x98\x80"}},
      {"import s from './a\\\\b\\'c\\\n.js'; import t from './\\q\\xZZ.js'", {"./a\\b'c.js", "./qxZZ.js"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scan_script_imports(c.code), c.want) << c.code;
    // A build takes the imports of an ES module that starts no worker from
    // the places its parse finds: the same specifiers in the same order.
    if (std::string_view(c.code).find("Worker") != std::string_view::npos) continue;
    if (auto refs = find_specifier_refs(c.code, false)) {
      List found;
      for (const auto& r : *refs) found.push_back(r.specifier);
      EXPECT_EQ(found, c.want) << c.code;
    }
  }
}

TEST(StyleImports, TakesAtImportsAndLocalUrlReferences) {
  struct Case {
    const char* css;
    List want;
  } cases[] = {
      {".a{color:red!important}.b{content:\"x\"}", {}},
      {"@import \"./base.css\";@import url('./theme.css') screen;", {"./base.css", "./theme.css"}},
      {"@import 'https://fonts.example/css';@import url(//cdn/x.css);", {}},
      {".a{background:url(./img/a.png)} .b{background:url( \"../b.svg#icon\" )}", {"./img/a.png", "../b.svg"}},
      {"@font-face{src:url(font.woff2?v=3) format('woff2')}", {"./font.woff2"}},
      {".a{background:url(data:image/png;base64,AAA=)} .b{mask:url(#m)} .c{background:url(/abs.png)}", {}},
      {"/* @import './commented.css'; url(./c.png) */ .x{}", {}},
      {".a{content:'url(./in-string.png)'}", {}},
      {".a{background-image:-webkit-image-set(url(./x1.png) 1x)}", {"./x1.png"}},
      // image-set() takes strings for URLs; the strings of functions inside it are not.
      {".a{background-image:image-set(\"a1.png\" 1x, './a2.png' type(\"image/png\") 2x, url(a3.png) 3x)}",
       {"./a1.png", "./a2.png", "./a3.png"}},
      {".a{background:-WEBKIT-Image-Set('b.png' 1x)} .b{content:\"c.png\"} .c{background:my-image-set('d.png')}",
       {"./b.png"}},
      // A URL's escapes name the file's own characters; a value whose escapes
      // do not decode (or give NUL) is taken as written.
      {".a{background:url(img/my%20photo.png)} .b{background:url('./caf%C3%A9.png?v=1')}",
       {"./img/my photo.png", "./caf\xC3\xA9.png"}},
      {".a{background:url(a%2Fb.png)} .b{background:url(c%5Cd%00.png)} .c{background:url(100%.png)} .d{background:url(e%2.png)}",
       {"./a/b.png", "./c%5Cd%00.png", "./100%.png", "./e%2.png"}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_style_imports(c.css), c.want) << c.css;
}

// The output is parsed again for where it names modules: on the worker's own stack while the code
// nests within what that stack holds, else on the deep stack. Either way every place is found, and
// code that does not parse gives nothing.
TEST(SpecifierRefs, FoundAtEveryNestingDepthOnTheStackThatHoldsIt) {
  for (int depth : {0, 10, 300, 3000, 20000}) {
    SCOPED_TRACE(depth);
    std::string nested = std::string(depth, '[') + "import(\"./deep\")" + std::string(depth, ']');
    std::string code = "import a from \"./a\";\nconst x = " + nested + ";\nexport * from \"./b\";\n" +
                       std::string(4096, ' ') + "new Worker(new URL(\"./w.js\", import.meta.url));";
    auto refs = find_specifier_refs(code, false);
    ASSERT_TRUE(refs.has_value());
    std::vector<std::string> values;
    for (const auto& r : *refs) {
      values.push_back(r.specifier);
      EXPECT_EQ(code.substr(r.start, r.end - r.start), "\"" + r.specifier + "\"");
    }
    EXPECT_EQ(values, (List{"./a", "./deep", "./b", "./w.js"}));

    std::string cjs = "const a = require(\"./a\");\nmodule.exports = " + nested + std::string(4096, ' ') + ";";
    auto required = find_specifier_refs(cjs, true);
    ASSERT_TRUE(required.has_value());
    ASSERT_EQ(required->size(), 2u);
    EXPECT_EQ((*required)[0].specifier, "./a");

    std::string imports = "import { a } from \"x\";\nconst y = " + nested + ";" + std::string(4096, ' ');
    auto splices = commonjs_import_splices(imports, [](const std::string& s) { return s == "x"; });
    ASSERT_TRUE(splices.has_value());
    EXPECT_EQ(splices->size(), 2u);

    EXPECT_FALSE(find_specifier_refs(code + " ) ", false).has_value());
  }
}

// The places emission rewrites name a plain file name's module as the scan
// does, at the literal as written.
TEST(SpecifierRefs, PlainFileNamesOfUrlsAreRelative) {
  std::string code = "const u = new URL(\"sqlite3.wasm\", import.meta.url);\n"
                     "new Worker(new URL(\"proxy.js\", import.meta.url));\nnew URL(\"api\", import.meta.url);\n";
  auto refs = find_specifier_refs(code, false);
  ASSERT_TRUE(refs.has_value());
  ASSERT_EQ(refs->size(), 2u);
  EXPECT_EQ((*refs)[0].specifier, "./sqlite3.wasm?url");
  EXPECT_EQ(code.substr((*refs)[0].start, (*refs)[0].end - (*refs)[0].start), "\"sqlite3.wasm\"");
  EXPECT_EQ((*refs)[1].specifier, "./proxy.js");
  EXPECT_EQ(code.substr((*refs)[1].start, (*refs)[1].end - (*refs)[1].start), "\"proxy.js\"");
}

// Data modules (a JSON file's output, a data file of literals) are read
// without a parse: what is taken names its exports and is valid JavaScript;
// anything the parse could judge otherwise is left to it.
TEST(DataModules, LiteralExportsAreTakenAndAnythingElseIsLeftToTheParse) {
  struct Case {
    std::string code;
    std::optional<List> exports;  // nothing: left to the parse
  };
  const std::vector<Case> cases = {
      {"export const a = 1;\nexport default {\"a\": 1};", List{"a", "default"}},
      {"export const items = [{\"id\": 0, \"n\": \"\\u00e9\\n\\\"q\\\"\\\\\", \"v\": -1.5e-3, \"w\": .5, \"x\": 0,"
       " \"t\": true, \"f\": false, \"z\": null}, [], {}];\n"
       "export default { items: [1, 2.,], 'single': 'it\\'s', 3: \"\\x41\\0\", default: 1, };\n",
       List{"items", "default"}},
      {"/* data */ export default [ // list\n 1e+5, 2E3 ];", List{"default"}},
      {"export default({items:[{id:0,ok:!0},{id:1,ok:!1,v:.125}]});", List{"default"}},
      {"export default !2;", std::nullopt},
      {"export default !0x;", std::nullopt},
      {"export default (1;", std::nullopt},
      {"export const a = 1;\nexport const a = 2;", std::nullopt},
      {"export default 1;\nexport default 2;", std::nullopt},
      {"export const x = 01;", std::nullopt},
      {"export const x = 1_000;", std::nullopt},
      {"export const x = \"\\8\";", std::nullopt},
      {"export const x = \"\\01\";", std::nullopt},
      {"export default {\"__proto__\": 1};", std::nullopt},
      {"export default {__proto__: {}, a: 1};", std::nullopt},
      {"export default {\"__pr\\u006fto__\": 1};", std::nullopt},
      {"export const let = 1;", std::nullopt},
      {"export const await = 1;", std::nullopt},
      {"export const caf\xC3\xA9 = 1;", std::nullopt},
      {"export default 1n;", std::nullopt},
      {"export default x;", std::nullopt},
      {"export default undefined;", std::nullopt},
      {"export default JSON.parse(\"{}\");", std::nullopt},
      {"export default import(\"./a\");", std::nullopt},
      {"export default [1, , 2];", std::nullopt},
      {"export default [1, 2]", std::nullopt},
      {"export default \"a\nb\";", std::nullopt},
      {"export default \"a\xE2\x80\xA8\";", std::nullopt},
      {"export default 1; /* open", std::nullopt},
      {"export default 1; ) ", std::nullopt},
      {"export default - 1;", std::nullopt},
      {"export default 1.2.3;", std::nullopt},
      {"import a from \"./a\";\nexport default 1;", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto links = data_module_links(c.code);
    ASSERT_EQ(links.has_value(), c.exports.has_value());
    auto places = scan_output(c.code, false);
    if (!links) continue;
    EXPECT_EQ(links->exports, *c.exports);
    EXPECT_TRUE(links->imported.empty());
    EXPECT_TRUE(links->star_from.empty());
    ASSERT_TRUE(places.has_value());
    EXPECT_TRUE(places->refs.empty());
    EXPECT_EQ(places->links, links);
    // What is taken is a module the parser reads without an error.
    Arena arena(c.code.size() * 2 + 4096);
    auto parsed = js::parse(arena, c.code, js::SourceType{js::Language::JavaScript, true, false});
    EXPECT_FALSE(parsed.panicked);
    EXPECT_TRUE(std::none_of(parsed.diagnostics.begin(), parsed.diagnostics.end(),
                             [](const js::Diagnostic& d) { return d.severity == js::Severity::Error; }));
  }
  // Nesting deeper than the reading goes is left to the parse, which finds nothing either.
  std::string deep = "export default " + std::string(5000, '[') + std::string(5000, ']') + ";";
  EXPECT_FALSE(data_module_links(deep).has_value());
  auto places = scan_output(deep, false);
  ASSERT_TRUE(places.has_value());
  EXPECT_TRUE(places->refs.empty());
  ASSERT_TRUE(places->links.has_value());
  EXPECT_EQ(places->links->exports, List{"default"});
}

}  // namespace
}  // namespace vornel::engine
