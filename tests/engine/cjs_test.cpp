#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/cjs.hpp"
#include "platform/fs.hpp"

namespace stdfs = std::filesystem;
using namespace vornel;
using namespace vornel::engine;

namespace {

TEST(Cjs, Detection) {
  EXPECT_TRUE(is_commonjs("module.exports = 1;"));
  EXPECT_TRUE(is_commonjs("exports.a = 1;"));
  EXPECT_TRUE(is_commonjs("var x = require('y');"));
  EXPECT_FALSE(is_commonjs("export const a = 1; module.exports = 2;"));
  EXPECT_FALSE(is_commonjs("import x from 'y'; require('z');"));
  EXPECT_FALSE(is_commonjs("const a = 1;"));
  // exports used as a value (minimalistic-crypto-utils, TypeScript's helpers) makes a CommonJS file too;
  // the word in a comment, a string or as a member does not.
  EXPECT_TRUE(is_commonjs("'use strict';var utils=exports;function f(){}utils.f=f;"));
  EXPECT_TRUE(is_commonjs("exports[\"a-b\"] = 1;"));
  EXPECT_TRUE(is_commonjs("__exportStar(m, exports);"));
  EXPECT_FALSE(is_commonjs("// exports here\nconst s = \"exports\"; o.exports; const reexports = 1;"));
  // Module syntax inside a string is no module syntax (protobufjs's parser reads "import" statements).
  EXPECT_TRUE(is_commonjs("\"use strict\";module.exports=parse;function parse(t){switch(t){case\"import\":return 1}}"));
  EXPECT_TRUE(is_commonjs("exports.kw = ['export ', 'import '];"));
  EXPECT_FALSE(is_commonjs("import a from \"b\"; const s = \"module.exports\";"));
  // Minified module syntax next to a guarded require() is still a module.
  EXPECT_FALSE(is_commonjs("import{isMotionValue as e}from\"motion-dom\";try{require(n)}catch{}"));
  EXPECT_FALSE(is_commonjs("import*as a from\"b\";require(c)"));
  EXPECT_FALSE(is_commonjs("import\"./a.css\";require(c)"));
  EXPECT_FALSE(is_commonjs("export{a};require(c)"));
  // A module minified onto one line, whose bundled runtime reads `exports`: a slash in a regular
  // expression is neither a comment nor a quote, so its export statement is still seen
  // (monaco's copy of vscode-uri: `o=/^\/\//;` ... `export{URI,Utils}`).
  EXPECT_FALSE(is_commonjs("var L;(()=>{var t={1:t=>{t.exports=f}};function r(n){var i={exports:{}};"
                           "return t[n](i,i.exports,r)}var o=/^\\/\\//;})();const{URI:U}=L;export{U as URI};"));
  EXPECT_FALSE(is_commonjs("var e=exports,q=/[\"']/g;export{q};"));
  EXPECT_FALSE(is_commonjs("var e=exports,q=/`/;export{q};"));
  EXPECT_FALSE(is_commonjs("var e=exports;const m=`${a?`x`:'y'}${{b:1}.b}`;export{m};"));
  EXPECT_FALSE(is_commonjs("var e=exports;function f(y){return /'/.test(y)}export default f;"));
  // Division is no regular expression: what follows it is read as code.
  EXPECT_TRUE(is_commonjs("var r=a/2,s=b/c;module.exports={r,s};"));
  EXPECT_TRUE(is_commonjs("var r=f(a)/2/g;module.exports=r;"));
  // The code of a template's substitution is code: an export statement after it is seen.
  EXPECT_FALSE(is_commonjs("var e=exports,p=`${f({a:`}`})}`;export{p};"));
}

TEST(Cjs, ExportNames) {
  auto r = detect_cjs_exports(
      "'use strict';\n"
      "exports.useState = function () {};\n"
      "exports.Children=a;exports . Fragment = b;\n"
      "module.exports.jsx = c;\n"
      "exports[\"jsxs\"] = d;\n"
      "Object.defineProperty(exports, \"__esModule\", { value: true });\n"
      "Object.defineProperty(module.exports, 'version', { value: '1' });\n"
      "if (exports.useState == null) {}\n"
      "foo.exports.notme = 1;\n"
      "// exports.commented = 1;\n"
      "var s = \"exports.instring = 1\";\n");
  EXPECT_EQ(r.names, (std::vector<std::string>{"useState", "Children", "Fragment", "jsx", "jsxs", "__esModule",
                                               "version"}));
  EXPECT_TRUE(r.reexports.empty());
  auto re = detect_cjs_exports(
      "if (process.env.NODE_ENV === 'production') {\n  module.exports = require('./cjs/react.production.min.js');\n"
      "} else {\n  module.exports = require(\"./cjs/react.development.js\");\n}\n");
  EXPECT_EQ(re.reexports, (std::vector<std::string>{"./cjs/react.production.min.js", "./cjs/react.development.js"}));
}

// An object literal assigned to module.exports names its members: shorthand
// ones and those whose value is a plain name, up to the first of another form.
TEST(Cjs, ExportNamesOfAnObjectLiteral) {
  struct Case {
    std::string_view code;
    std::vector<std::string> names;
    std::vector<std::string> reexports;
  };
  const Case cases[] = {
      {"module.exports = {\n  parse,\n  valid,\n  SemVer,\n}\n", {"parse", "valid", "SemVer"}, {}},
      {"module.exports = { a: impl, 'b-c': x, \"d\": y, $e }", {"a", "b-c", "d", "$e"}, {}},
      {"module.exports = { a, ...require('./more'), b }", {"a", "b"}, {"./more"}},
      {"module.exports = { a, b: f(), c }", {"a"}, {}},
      {"module.exports = { a, get b() { return 1; }, c }", {"a"}, {}},
      {"module.exports = { 'x' }", {}, {}},
      {"module.exports = {}", {}, {}},
      {"module.exports = { /* parse, */ valid }", {"valid"}, {}},
      {"var o = { a, b }; module.exports = o;", {}, {}},
      {"module.exports = { a", {}, {}},
  };
  for (const Case& c : cases) {
    auto r = detect_cjs_exports(c.code);
    EXPECT_EQ(r.names, c.names) << c.code;
    EXPECT_EQ(r.reexports, c.reexports) << c.code;
  }
}

TEST(Cjs, RequireCalls) {
  EXPECT_EQ(find_require_calls("var a = require('a'), b = require(\"b\"); x.require('no'); require(dyn); "
                               "// require('comment')\nrequire('a');"),
            (std::vector<std::string>{"a", "b"}));
}

// Loads wrapped modules in node: require() returns the exports of the module
// it names, and the importer sees default and named exports.
TEST(Cjs, WrappedModulesRunInNode) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  auto dir = stdfs::temp_directory_path() / ("vornel-cjs-" + fs::random_suffix());
  stdfs::create_directories(dir);
  std::string leaf_src = "exports.value = 41; exports.inc = function (x) { return x + 1; };\n";
  std::string leaf = wrap_commonjs_as_esm("leaf", leaf_src, {}, detect_cjs_exports(leaf_src).names);
  // A module whose exports are a plain string (prop-types' secret) loads too.
  std::string secret = wrap_commonjs_as_esm("secret", "module.exports = 'S';\n", {}, {});
  ASSERT_TRUE(fs::write_file(dir / "secret.mjs", secret));
  std::string index_src =
      "var leaf = require('./leaf');\nmodule.exports = { answer: leaf.inc(leaf.value), esm: require('./esm').x,"
      " secret: require('./secret') };\n";
  std::vector<CjsRequire> deps{{"./leaf", "./leaf.mjs", true}, {"./esm", "./esm.mjs", false}, {"./secret", "./secret.mjs", true}};
  std::string index = wrap_commonjs_as_esm("index", index_src, deps, {"answer", "esm"});
  ASSERT_TRUE(fs::write_file(dir / "leaf.mjs", leaf));
  ASSERT_TRUE(fs::write_file(dir / "esm.mjs", "export const x = 'esm';\n"));
  ASSERT_TRUE(fs::write_file(dir / "index.mjs", index));
  ASSERT_TRUE(fs::write_file(dir / "main.mjs",
                             "import idx, { answer, esm } from './index.mjs';\n"
                             "import { value } from './leaf.mjs';\n"
                             "if (answer !== 42 || idx.answer !== 42 || esm !== 'esm' || value !== 41 || idx.secret !== 'S') process.exit(3);\n"));
  std::string cmd = "node " + (dir / "main.mjs").string();
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  stdfs::remove_all(dir);
}

}  // namespace
