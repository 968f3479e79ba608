#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "js/early_errors.hpp"
#include "js/minifier.hpp"
#include "js/printer.hpp"
#include "js/semantic.hpp"
#include "js/toolchain.hpp"
#include "js/walk.hpp"
#include "platform/deep_stack.hpp"

using namespace vornel;

namespace {

// A source and what the toolchain must make of it.
struct InOut {
  const char* in;
  const char* out;
};

std::string compile(std::string_view src, bool ts, bool jsx, bool compress = false, bool keep_imports = false) {
  js::CompileOptions o;
  o.source_type = js::SourceType{ts ? js::Language::TypeScript : js::Language::JavaScript, true, jsx};
  o.compress = compress;
  o.transform.keep_unused_imports = keep_imports;
  auto r = js::compile(src, o);
  EXPECT_FALSE(r.gave_up);
  return r.code;
}

TEST(DynamicImports, VisitorAndTextScanFallback) {
  EXPECT_EQ(js::collect_dynamic_imports(
                "import('./pages/a.js'); import('../b.js'); import('lodash'); import(`./c.js`); import(name);"
                "import('./'); import('.'); import('./x', { with: { type: 'json' } });"),
            (std::vector<std::string>{"./pages/a.js", "../b.js", "./", "./x"}));
  // TypeScript makes the JavaScript parse give up: the text scan takes over,
  // comments included.
  EXPECT_EQ(js::collect_dynamic_imports("const x: number = 1;\n// import('./c')\nawait import('./x');"),
            (std::vector<std::string>{"./c", "./x"}));
  EXPECT_TRUE(js::collect_dynamic_imports("let a: T = import(name);").empty());
  // White space and comments between the keyword and the parenthesis.
  EXPECT_EQ(js::collect_dynamic_imports("import x from './x.js';\nimport /* lazy */ ('./a.js');\nimport\n\t('./b.js');"),
            (std::vector<std::string>{"./a.js", "./b.js"}));
  EXPECT_TRUE(js::collect_dynamic_imports("import { important } from './x.js'; important('./y.js');").empty());
}

// The compile step finds the dynamic imports from its own tree only where that tree is the one the
// separate parse makes; whatever it answers must equal that parse's answer.
TEST(DynamicImports, CompileAnswersLikeTheSeparateParse) {
  const std::vector<std::string> sources = {
      "import('./a.js'); import(`./b.js`); import('lodash');",
      "const x = 1; export { x };",
      "const el = <div>{import('./jsx.js')}</div>;",
      "const x: number = 1;\n// import('./c')\nawait import('./x');",
      "if (a < b && c > d) import('./cmp.js');",
      "let a = ;\nimport('./after-error.js');",
      "with (o) { import('./sloppy.js'); }",
      "import x from './x.js';\nimport /* lazy */ ('./a.js');",
  };
  const js::SourceType types[] = {
      {js::Language::JavaScript, true, true}, {js::Language::JavaScript, true, false},
      {js::Language::JavaScript, false, true}, {js::Language::TypeScript, true, false}};
  for (const auto& src : sources)
    for (const auto& type : types) {
      js::CompileOptions o;
      o.source_type = type;
      o.dynamic_imports = true;
      js::CompileResult r = js::compile(src, o);
      if (r.dynamic_imports) {
        EXPECT_EQ(*r.dynamic_imports, js::collect_dynamic_imports(src)) << src;
      }
    }
  js::CompileOptions plain;
  plain.source_type = {js::Language::JavaScript, true, true};
  plain.dynamic_imports = true;
  auto r = js::compile("import('./a.js');", plain);
  ASSERT_TRUE(r.dynamic_imports.has_value());  // the common case is answered
  EXPECT_EQ(*r.dynamic_imports, (std::vector<std::string>{"./a.js"}));
}

TEST(TypeScriptRemoval, ImportsAndExports) {
  std::string out = compile(
      "import type { A } from './a';\n"
      "import { type B, c, unused } from './b';\n"
      "import d from './d';\n"
      "import './side';\n"
      "import { T } from './t';\n"
      "export type { A };\n"
      "interface I { x: T }\n"
      "export { I };\n"
      "export const v: I = { x: c as any };\n"
      "export default d satisfies unknown;\n",
      true, false);
  EXPECT_EQ(out,
            "import { c } from \"./b\";\n"
            "import d from \"./d\";\n"
            "import \"./side\";\n"
            "export const v = { x: c };\n"
            "export default d;\n");
}

TEST(TypeScriptRemoval, ImportElisionFollowsScopes) {
  const InOut cases[] = {
      // a parameter of the same name hides the import
      {"import { a, b } from './x';\nfunction f(a: number) { return a; }\nexport const y = b;\n",
       "import { b } from \"./x\";\nfunction f(a) {\n  return a;\n}\nexport const y = b;\n"},
      // an export list uses the import; a type has no value binding to export
      {"import { T } from './t';\ntype U = 1;\nconst V = 1;\nexport { T, U, V };\n",
       "import { T } from \"./t\";\nconst V = 1;\nexport { T, V };\n"},
      // only used in a type position
      {"import N, * as M from './n';\nlet z: N = M;\n", "import * as M from \"./n\";\nlet z = M;\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(compile(c.in, true, false), c.out) << c.in;
  // A JSX tag name is a value reference.
  EXPECT_NE(compile("import Card from './card';\nexport const e = <Card />;\n", true, true).find("import Card from"),
            std::string::npos);
}

TEST(Jsx, CreateClassCallsGetADisplayName) {
  const InOut cases[] = {
      {"const A = createReactClass({ render() {} });",
       "const A = createReactClass({ displayName: \"A\", render() {} });\n"},
      {"exports.B = React.createClass({});", "exports.B = React.createClass({ displayName: \"B\" });\n"},
      {"const o = { C: \\u0063reateReactClass({}) };",
       "const o = { C: createReactClass({ displayName: \"C\" }) };\n"},
      // an escape inside the name, an escape only in a string, a comment or Unicode space before
      // the call, and a longer name next to the real one
      {"const F = React.cre\\u0061teClass({});", "const F = React.createClass({ displayName: \"F\" });\n"},
      {"const s = '\\u0041';\nconst G = createReactClass/**/({});",
       "const s = \"\\u0041\";\nconst G = createReactClass({ displayName: \"G\" });\n"},
      {"const H = createReactClass\u00a0({});", "const H = createReactClass({ displayName: \"H\" });\n"},
      {"const I = createClassDeclaration({}), J = React.createClass({});",
       "const I = createClassDeclaration({}), J = React.createClass({ displayName: \"J\" });\n"},
      // not React's, or already named
      {"const D = lib.createClass({});", "const D = lib.createClass({});\n"},
      {"const E = createReactClass({ displayName: 'x' });", "const E = createReactClass({ displayName: \"x\" });\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(compile(c.in, false, true), c.out) << c.in;
}

TEST(TypeScriptRemoval, ComponentScriptsKeepValueImports) {
  std::string out = compile("import { ref } from 'vue';\nimport type { P } from './p';\nconst a = 1;\n", true, false,
                            false, true);
  EXPECT_EQ(out, "import { ref } from \"vue\";\nconst a = 1;\n");
}

TEST(TypeScriptRemoval, DeclarationFileIsEmpty) {
  js::CompileOptions o;
  o.source_type = js::SourceType{js::Language::TypeScriptDeclaration, true, false};
  auto r = js::compile("declare const x: number;\nexport declare function f(): void;\ninterface A {}\nexport type B = A;\n", o);
  EXPECT_FALSE(r.gave_up);
  EXPECT_EQ(r.code, "");
}

TEST(TypeScriptRemoval, ImportEqualsAndExportAssign) {
  EXPECT_EQ(compile("import fs = require('fs');\nexport = fs.x;\n", true, false),
            "const fs = require(\"fs\");\nmodule.exports = fs.x;\n");
}

// The production form of a script or module: compressed and printed without white space.
std::string minified(std::string_view src, bool module) {
  js::CompileOptions o;
  o.source_type = js::SourceType{js::Language::JavaScript, module, false};
  o.compress = o.minify = true;
  auto r = js::compile(src, o);
  EXPECT_FALSE(r.gave_up) << src;
  return r.code;
}

TEST(Compressor, SafeRewrites) {
  const InOut cases[] = {
      {"debugger;;let a = 1 + 2 * 3;", "let a = 7;\n"},
      {"if (true) { f(); } else { g(); }", "f();\n"},
      {"if (0) { f(); }", ""},
      {"if (false) f(); else { let x = 1; g(x); }", "{\n  let x = 1;\n  g(x);\n}\n"},
      {"var a = 1; var b = 2; let c = 3; let d = 4; const e = 5;", "var a = 1, b = 2;\nlet c = 3, d = 4, e = 5;\n"},
      {"const s = 'a' + 'b'; const t = !0; const u = 1 === 1;", "let s = \"ab\", t = !0, u = !0;\n"},
      {"if (process.env.NODE_ENV === 'production') f();", "process.env.NODE_ENV === \"production\" && f();\n"},
      {"const g = import.meta.glob('./*.js', { eager: true });", "let g = import.meta.glob(\"./*.js\", { eager: true });\n"},
      {"const w = new Worker(new URL('./w.js', import.meta.url));", "let w = new Worker(new URL(\"./w.js\", import.meta.url));\n"},
      {"const c = css`color: ${1 + 1}`;", "let c = css`color: ${1 + 1}`;\n"},
      {"const s = style({ zIndex: 1000, flag: true });", "let s = style({ zIndex: 1000, flag: true });\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(compile(c.in, false, false, true), c.out) << c.in;
}

// The minified production form: shorter statements and literals for the same program.
TEST(Compressor, ShorterFormsOfTheSameProgram) {
  const InOut cases[] = {
      // literals
      {"x = [true, false, 1000, 0.5, 1.50, 0x10, 1e-7, 123456789012];", "x=[!0,!1,1e3,.5,1.5,16,1e-7,123456789012];"},
      {"x = (a + b) * (c); y = (f)(); z = (a?.b).c; w = (a?.b)();", "x=(a+b)*c,y=f(),z=(a?.b).c,w=(a?.b)();"},
      {"x = o['key'] + o['a-b']; y = { 'k': 1, '2': 2, 'x-y': 3 };", "x=o.key+o[\"a-b\"],y={k:1,2:2,\"x-y\":3};"},
      // keys written with escapes are named by their value; nested data of keys and booleans
      {"y = { 'a\\x62': 1, \"c\": 2, '\\u0031': 3, '01': 4, '10': [true, { 'k': false, \"t\": !true }] };",
       "y={ab:1,c:2,1:3,\"01\":4,10:[!0,{k:!1,t:!1}]};"},
      {"x = typeof a === 'undefined'; y = typeof b !== 'function'; z = typeof c == typeof d;",
       "x=typeof a>\"u\",y=typeof b!=\"function\",z=typeof c==typeof d;"},
      {"x = x + 1; y = z - y; x = x * (y + 1);", "x+=1,y=z-y,x*=y+1;"},
      {"x = 'boolean' < 'u' && f(); y = 2 >= 3 || 'b' > 'a';", "x=f(),y=!0;"},
      {"x = a == null ? void 0 : a.b(c); y = (t = f()) == null ? void 0 : t.d; z = (a == null ? void 0 : a.b)();",
       "x=a?.b(c),y=(t=f())?.d,z=(a==null?void 0:a.b)();"},
      // statements
      {"if (a) { b(); }", "a&&b();"},
      {"if (!a) b(); else { c(); d(); }", "a?(c(),d()):b();"},
      {"if (a) b = 1;", "a&&(b=1);"},
      {"if (a) if (b) c();", "a&&b&&c();"},
      {"function f(a) { if (a) return 1; if (g()) return 2; h(); return 3; }", "function f(a){return a?1:g()?2:(h(),3)}"},
      {"function f(a) { if (a) { return 1; } else { g(); } h(); return; }", "function f(a){if(a)return 1;g(),h()}"},
      {"function f() { return x; var x = 1; function g() {} let y; z(); }", "function f(){return x;var x;function g(){}let y}"},
      {"a(); for (i = 0; i < n; i++) b(i); c(); for (var k = 0; ; ) d();", "for(a(),i=0;i<n;i++)b(i);c();for(var k=0;;)d();"},
      {"var j = 0; for (var i = 0; ; ) {}", "for(var j=0,i=0;;);"},
      {"while (true) { a(); }", "for(;;)a();"},
      {"const f = () => { return x; }; let y = void 0;", "let f=()=>x,y;"},
      {"x = new Foo(); y = new Foo().bar;", "x=new Foo,y=new Foo().bar;"},
      {"{ a(); { b(); } } { let c = 1; }", "a(),b();{let c=1}"},
      {"function f(a) { if (a) return; b(); c(); } i++; while (i < n) g(i);", "function f(a){a||(b(),c())}for(i++;i<n;)g(i);"},
      {"x = a ? y = 1 : y = 2; z = c ? false : d; v || (v = e);", "x=y=a?1:2,z=!c&&d,v||=e;"},
  };
  for (const auto& c : cases) EXPECT_EQ(minified(c.in, true), c.out) << c.in;
}

// Folds that hold for every value the operands can take; the kept forms next to them are the
// ones where a value (a BigInt, a getter, `__proto__`) would tell the difference.
TEST(Compressor, FoldsThatKeepWhatRuns) {
  const InOut cases[] = {
      {"x = { a: a, b: c, __proto__: __proto__, 'd': d, e() {} };", "x={a,b:c,__proto__:__proto__,d,e(){}};"},
      {"x = a === null || a === void 0; y = void 0 !== b && null !== b; z = f() || c === null || void 0 === c;",
       "x=a==null,y=b!=null,z=f()||c==null;"},
      {"x = a.b === null || a.b === void 0; y = a === null || b === void 0; z = a === null || a === null;",
       "x=a.b===null||a.b===void 0,y=a===null||b===void 0,z=a===null||a===null;"},
      {"x = a != null ? a : b; y = c == null ? d : c; z = a.b != null ? a.b : d; w = a != null ? b : a;",
       "x=a??b,y=c??d,z=a.b!=null?a.b:d,w=a!=null?b:a;"},
      {"x = 0 !== (a & 4); y = (a >>> 1) === 0; if ((b & 2) !== 0 && (c & 1) != 0) f(); z = (c | d) !== 0;",
       "x=!!(a&4),y=!(a>>>1),b&2&&c&1&&f(),z=(c|d)!==0;"},
      {"o.p || (o.p = 1); this.q ?? (this.q = 2); if (!o.r) o.r = 4; a.b.c || (a.b.c = 3); o[k] || (o[k] = 5);",
       "o.p||=1,this.q?\?=2,o.r||=4,a.b.c||(a.b.c=3),o[k]||(o[k]=5);"},
      {"try { f(); } catch (e) { g(); } try { f(); } catch (e) { g(e); } try { f(); } catch (e) { eval('e'); }",
       "try{f()}catch{g()}try{f()}catch(e){g(e)}try{f()}catch(e){eval(\"e\")}"},
      {"a(); switch (x) { case 1: b(); break; default: c(); break; } switch (y) { case 1: { break; } } l: switch (z) { case 1: break l; }",
       "switch(a(),x){case 1:b();break;default:c()}switch(y){case 1:}l:switch(z){case 1:break l}"},
      {"x = 65536 | 32768; y = ~(32 | 128); z = 1 << 30; w = -1 >>> 0; v = 5 & 3.7;",
       "x=98304,y=-161,z=1<<30,w=-1>>>0,v=1;"},
      {"x = /*@__PURE__*/ f(); function g() { return /*@__PURE__*/ new F(); }",
       "x=/*@__PURE__*/f();function g(){return new F}"},
  };
  for (const auto& c : cases) EXPECT_EQ(minified(c.in, false), c.out) << c.in;
}

// A function's local read once moves to that read when nothing that runs in between could tell:
// the read comes first in its statement, or after names that cannot change and literals.
TEST(Compressor, ValuesMoveToTheirOneRead) {
  struct Case {
    const char* in;
    const char* out;
    bool module = true;
  };
  const Case cases[] = {
      {"function h(v) { return v; } export function f(a) { let x = g(a); return h(x); }",
       "function h(v){return v}export function f(a){return h(g(a))}"},
      {"export function f(a, b) { let s = m(a), e = n(b); if (s < e) return [a, b]; }",
       "export function f(a,b){if(m(a)<n(b))return[a,b]}"},
      {"export function f(a, b) { const s = m(a), e = n(b); return s < e; }", "export function f(a,b){return m(a)<n(b)}"},
      {"export async function f(o) { var t = o.p; t.q = 1; let u = await k(); throw u; }",
       "export async function f(o){o.p.q=1;throw await k()}"},
      // something runs first, the name is read twice, written, or read in a closure or a loop
      {"export function f(a) { let x = g(a); return k() + x; }", "export function f(a){let x=g(a);return k()+x}"},
      {"export function f() { let x = g(); return x + x; }", "export function f(){let x=g();return x+x}"},
      {"export function f() { let x = g(); x = 2; return x; }", "export function f(){let x=g();return x=2,x}"},
      {"export function f() { let x = g(); return () => x; }", "export function f(){let x=g();return ()=>x}"},
      {"export function f() { let x = g(); for (; x; ) k(); }", "export function f(){let x=g();for(;x;)k()}"},
      {"export function f(a) { let x = g(); return a && x; }", "export function f(a){let x=g();return a&&x}"},
      // what is passed over might change: a written parameter, arguments, a global, a name in its TDZ
      {"function h() {} export function f(a) { let x = g(); h(a, x); a = 2; }",
       "function h(){}export function f(a){let x=g();h(a,x),a=2}"},
      {"function h() {} export function f(a) { let x = g(); return h(a, x, arguments); }",
       "function h(){}export function f(a){let x=g();return h(a,x,arguments)}"},
      {"export function f(a) { let x = g(); return k(a, x); }", "export function f(a){let x=g();return k(a,x)}"},
      {"function h() {} export function f() { let x = g(); h(y, x); let y = 1; }",
       "function h(){}export function f(){let x=g();h(y,x);let y=1}"},
      {"function h(v) { return v; } function f(a) { let x = g(a); return h(x); }",
       "function h(v){return v}function f(a){let x=g(a);return h(x)}", false},
      {"function p() { function h() {} } export function q() { let x = g(); return h(x); }",
       "function p(){function h(){}}export function q(){let x=g();return h(x)}"},
      {"function p() { function h(v) { return v; } return function () { let x = g(); return h(x); }; }",
       "function p(){function h(v){return v}return function(){return h(g())}}", false},
      // a temporary nothing reads again goes, and so does a `var` nothing names
      {"export function f(o) { var _a, n; return (_a = o.p) == null ? void 0 : _a.q; }",
       "export function f(o){return o.p?.q}"},
      {"export function f(o) { var _a; let r = (_a = o.p) == null ? void 0 : _a.q; return [r, _a]; }",
       "export function f(o){var _a;return[(_a=o.p)?.q,_a]}"},
      {"export function f(o) { let t; return (t = o.p) == null ? void 0 : t.q; }",
       "export function f(o){let t;return (t=o.p)?.q}"},
      // an unnamed function takes the name it is bound to
      {"export function f() { let g = () => 1; return g.name; }", "export function f(){let g=()=>1;return g.name}"},
      // a method taken off its object is called without it
      {"export function f(o) { let m = o.m; return m(); }", "export function f(o){let m=o.m;return m()}"},
      {"export function f(a) { let x = g(); return eval('x'), x; }", "export function f(a){let x=g();return eval(\"x\"),x}"},
  };
  for (const auto& c : cases) EXPECT_EQ(minified(c.in, c.module), c.out) << c.in;
}

// A module's top-level constants take the place of their reads where nothing
// can see the difference: a value read once, or a short one read more often;
// a `var` only for a read that runs after it. Anything else keeps the
// declaration.
TEST(Compressor, TopLevelConstantsOfAModule) {
  struct Case {
    const char* in;
    const char* out;
    bool module = true;
  };
  const Case cases[] = {
      {"var a = 'x'; const b = `t\nu`; let c = 2, d = c; export const S = { a: a, b };",
       "let b=`t\nu`,d=2;export let S={a:\"x\",b};"},
      {"const chunk = 'v'; const lib = { vert: chunk }; export { lib };", "let lib={vert:\"v\"};export{lib};"},
      {"const N = 4, ON = true; export function f(a) { return ON && a * N + N; }",
       "export function f(a){return!0&&a*4+4}"},
      {"const late = 'x'; export function f() { return late; }", "export function f(){return\"x\"}"},
      {"const n = 123456; h(n, n); const s = 'ab'; k(s, s); const never = 3;",
       "let n=123456;h(n,n);let s=\"ab\";k(s,s);let never=3;"},
      // a function might run before a var's declaration and read undefined
      {"var late = 'x'; export function f() { return late; }", "var late=\"x\";export function f(){return late}"},
      {"g(); var early = 1; function g() { h(early); }", "g();var early=1;function g(){h(early)}"},
      {"h(used); var used = 1; k(before); const before = 2;", "h(used);var used=1;k(before);let before=2;"},
      // written, redeclared, shadowed, exported, deleted, called
      {"let w = 1; w = 2; h(w);", "let w=1;w=2,h(w);"},
      {"var v = 1; var v = 2; h(v);", "var v=1,v=2;h(v);"},
      {"const s = 1; h(s); { let s = 3; k(s); }", "let s=1;h(s);{let s=3;k(s)}"},
      // a parameter, a function's or class's name or a caught error of the same name
      {"const b = 5; export function f(b) { return b; } h(b);", "let b=5;export function f(b){return b}h(b);"},
      {"let b = 5; export const f = (a, b) => a ** -b; h(b);", "let b=5;export let f=(a,b)=>a**-b;h(b);"},
      {"let b = 5; export const f = b => b; h(b);", "let b=5;export let f=b=>b;h(b);"},
      {"const b = 5; export const f = function b() { return b; }; h(b);",
       "let b=5;export let f=function b(){return b};h(b);"},
      {"const b = 5; export function f() { function b() {} class C { m() { class b {} } } return b; } h(b);",
       "let b=5;export function f(){function b(){}class C{m(){class b{}}}return b}h(b);"},
      {"const b = 5; try { h(); } catch (b) { k(b); } h(b);", "let b=5;try{h()}catch(b){k(b)}h(b);"},
      {"const e = 1; export { e }; h(e);", "let e=1;export{e};h(e);"},
      {"var o = 1; delete o;", "var o=1;delete o;"},
      // identity: objects, arrays and regular expressions are not copied
      {"const r = /x/g; h(r); const q = [1]; k(q);", "let r=/x/g;h(r);let q=[1];k(q);"},
      // a script's top-level names are the page's globals
      {"var a = 'x'; h(a);", "var a=\"x\";h(a);", false},
      // undefined reads as void 0 where no binding takes the name
      {"x = undefined; f(undefined, typeof undefined, { undefined });",
       "x=void 0,f(void 0,typeof void 0,{undefined});", false},
      {"function f(undefined) { return undefined; } g(undefined);", "function f(undefined){return undefined}g(undefined);",
       false},
      {"try {} catch (undefined) { h(undefined); } g(undefined);", "try{}catch(undefined){h(undefined)}g(undefined);",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(minified(c.in, c.module), c.out) << c.in;
}

}  // namespace

TEST(Jsx, TextFollowsTheWhiteSpaceRulesAndDecodesEntities) {
  // Children as the JSX rules make them: white space on one line is kept as
  // written, lines are trimmed towards their line breaks, blank lines dropped
  // and the rest joined by one space; entities are decoded in text and
  // attribute strings.
  const InOut cases[] = {
      {"<p>{a} {b}</p>;", "children: [a, \" \", b]"},
      {"<p>{a}  {b}</p>;", "children: [a, \"  \", b]"},
      {"<p>{a}\n  {b}</p>;", "children: [a, b]"},
      {"<p>  a\n   b  \n  </p>;", "children: \"  a b\""},
      {"<p>\n  one\n\n  two\n</p>;", "children: \"one two\""},
      {"<p> </p>;", "children: \" \""},
      {"<p>don&apos;t &amp; &lt;x&gt; &#39;q&#x27; &hellip;</p>;", "children: \"don't & <x> 'q' \xe2\x80\xa6\""},
      {"<p title=\"it&apos;s &quot;ok&quot;\" />;", "title: \"it's \\\"ok\\\"\""},
      {"<p>&unknown; &#xZZ;</p>;", "children: \"&unknown; &#xZZ;\""},
  };
  for (const auto& c : cases) {
    std::string out = compile(c.in, false, true);
    EXPECT_NE(out.find(c.out), std::string::npos) << c.in << "\n" << out;
  }
}

TEST(Robustness, DeepNestingAndLongChains) {
  // Generated inputs far deeper and longer than hand-written code: each one
  // compiles, or ends in a diagnostic at its place; none overflows the stack.
  auto repeat = [](std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    const char* name;
    std::string src;
    bool ts;
    bool compiles;
  };
  // Sized for the sanitizer build's larger frames and time; the release build takes ten times more.
  const std::size_t deep = 20000;
  std::string chain = "x = a";
  for (int i = 0; i < 200000; ++i) chain += i % 2 ? " + a" : " + 'b'";
  chain += ";";
  std::string labels, label_blocks;
  for (std::size_t i = 0; i < deep; ++i) {
    labels += "l" + std::to_string(i) + ": ";
    label_blocks += "m" + std::to_string(i) + ": { if (x) break m" + std::to_string(i / 2) + "; ";
  }
  labels += "for (;;) { continue l0; }";
  label_blocks += repeat("}", deep);
  const Case cases[] = {
      {"blocks", repeat("{", deep) + "let a = 1;" + repeat("}", deep), false, true},
      {"labels on one loop", labels, false, true},
      {"labelled blocks", label_blocks, false, true},
      {"parentheses", "x = " + repeat("(", deep) + "1" + repeat(")", deep) + ";", false, true},
      {"arrays", "x = " + repeat("[", deep) + repeat("]", deep) + ";", false, true},
      {"calls and members", "x = f" + repeat("(a).b", deep) + ";", false, true},
      {"types", "type T = " + repeat("Array<", deep) + "string" + repeat(">", deep) + "; export {};", true, true},
      {"a long chain", chain, false, true},
      {"nesting past the bound", "x = " + repeat("!", 1000000) + "a;", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    js::CompileOptions o;
    o.source_type = js::SourceType{c.ts ? js::Language::TypeScript : js::Language::JavaScript, true, false};
    o.compress = true;
    o.minify = true;
    auto r = js::compile(c.src, o);
    EXPECT_EQ(r.gave_up, !c.compiles);
    if (c.compiles) {
      EXPECT_TRUE(r.parse_diagnostics.empty());
      EXPECT_FALSE(r.code.empty());
    } else {
      ASSERT_EQ(r.parse_diagnostics.size(), 1u);
      EXPECT_EQ(r.parse_diagnostics[0].message, "Nesting is too deep to compile");
      EXPECT_GT(r.parse_diagnostics[0].span.start, 4u);  // at the operator where the bound was reached
    }
    // The dynamic-import collection parses the same text again.
    EXPECT_TRUE(js::collect_dynamic_imports(c.src + "\nimport('./x');").size() <= 1);
  }
  // Pretty printing keeps deep nesting to a bounded indentation, so the output stays proportional.
  js::CompileOptions pretty;
  auto blocks = js::compile(repeat("{", deep) + repeat("}", deep), pretty);
  EXPECT_FALSE(blocks.gave_up);
  EXPECT_LT(blocks.code.size(), deep * 300);  // 2 lines of at most 128 spaces a level
  // A label repeated on itself is reported once for every repetition.
  auto repeated = js::compile(repeat("l: ", deep) + ";", pretty);
  EXPECT_FALSE(repeated.gave_up);
  EXPECT_EQ(repeated.parse_diagnostics.size(), deep - 1);
}

// Runs `work` on a new thread with a stack of `bytes` and waits for it.
void on_thread_with_stack(std::size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto run = [](void* w) -> void* {
    (*static_cast<const std::function<void()>*>(w))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

TEST(Robustness, InputUpToTheInPlaceNestingLimitFitsAThreadStack) {
  // For each way code nests: the deepest input that a compile still runs on the calling thread's own
  // stack, on a thread with little more stack than that limit counts on, through every pass (parse,
  // early errors, transform, compress, print with mappings). Then input far past the limit on the same
  // thread, which goes to the deep stack. Both compile as they do on the deep stack.
  auto repeat = [](std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    const char* name;
    std::function<std::string(std::size_t)> make;
    bool ts = false;
    bool jsx = false;
  };
  const Case cases[] = {
      {"parentheses", [&](std::size_t n) { return "x = " + repeat("(", n) + "1" + repeat(")", n) + ";"; }},
      {"arrays", [&](std::size_t n) { return "x = " + repeat("[", n) + repeat("]", n) + ";"; }},
      {"objects", [&](std::size_t n) { return "x = " + repeat("{a: ", n) + "1" + repeat("}", n) + ";"; }},
      {"calls", [&](std::size_t n) { return "x = " + repeat("f(a, ", n) + "1" + repeat(")", n) + ";"; }},
      {"blocks", [&](std::size_t n) { return repeat("{", n) + "let a = 1;" + repeat("}", n); }},
      {"functions", [&](std::size_t n) { return repeat("function f(a = 1) { g(); ", n) + repeat("}", n); }},
      {"arrows", [&](std::size_t n) { return "x = " + repeat("(a) => ", n) + "a;"; }},
      {"conditionals", [&](std::size_t n) { return "x = " + repeat("a ? b : ", n) + "c;"; }},
      {"else if", [&](std::size_t n) { return repeat("if (a) { b(); } else ", n) + "{ c(); }"; }},
      {"unary operators", [&](std::size_t n) { return "x = " + repeat("!-", n) + "a;"; }},
      {"assignments", [&](std::size_t n) { return "let a; x = " + repeat("a = ", n) + "1;"; }},
      {"exponents", [&](std::size_t n) { return "x = " + repeat("a ** ", n) + "a;"; }},
      {"new", [&](std::size_t n) { return "x = " + repeat("new ", n) + "A;"; }},
      {"templates", [&](std::size_t n) { return "x = " + repeat("`a${", n) + "1" + repeat("}`", n) + ";"; }},
      {"array patterns", [&](std::size_t n) { return "let " + repeat("[", n) + "a" + repeat("]", n) + " = b;"; }},
      {"object patterns", [&](std::size_t n) { return "let " + repeat("{a: ", n) + "a" + repeat("}", n) + " = b;"; }},
      {"classes", [&](std::size_t n) { return repeat("class A { m() { ", n) + repeat("} }", n); }},
      {"member chains", [&](std::size_t n) { return "x = a" + repeat(".b(c)", n) + ";"; }},
      {"JSX", [&](std::size_t n) { return "x = " + repeat("<a b={1}>", n) + repeat("</a>", n) + ";"; }, false, true},
      {"types", [&](std::size_t n) { return "let a: " + repeat("Array<", n) + "string" + repeat(">", n) + " = b;"; }, true},
      {"enums in namespaces", [&](std::size_t n) { return repeat("namespace N { ", n) + "enum E { A } " + repeat("}", n); }, true},
  };
  // Past the size that always runs in place, so the nesting limit is what decides.
  const std::string padding = "\n//" + std::string(3000, 'x') + "\n";
  const std::size_t stack = js::kInPlaceStackReserve + 256 * js::kStackPerLevel;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    js::SourceType type{c.ts ? js::Language::TypeScript : js::Language::JavaScript, true, c.jsx};
    for (bool production : {false, true}) {
      SCOPED_TRACE(production ? "production" : "development");
      js::CompileOptions o;
      o.source_type = type;
      o.compress = o.minify = production;
      o.transform.jsx_development = !production;
      o.mappings = true;
      std::string deepest, far;
      std::vector<js::CompileResult> here;
      on_thread_with_stack(stack, [&] {
        const std::uint32_t limit = js::in_place_depth(3000);
        ASSERT_GE(limit, 64u);
        // The deepest input whose parse and tree stay within the limit.
        auto fits = [&](std::size_t n) {
          Arena arena;
          js::ParseOptions po;
          po.max_depth = limit;
          std::string src = c.make(n) + padding;
          auto r = js::parse(arena, src, type, po);
          return !r.too_deep && !js::nests_deeper_than(r.program, limit);
        };
        std::size_t lo = 1, hi = 2;
        while (fits(hi)) lo = hi, hi *= 2;
        while (hi - lo > 1) {
          std::size_t mid = (lo + hi) / 2;
          (fits(mid) ? lo : hi) = mid;
        }
        deepest = c.make(lo) + padding;
        far = c.make(lo * 8) + padding;
        here.push_back(js::compile(deepest, o));
        here.push_back(js::compile(far, o));
      });
      ASSERT_EQ(here.size(), 2u);
      const std::string* sources[] = {&deepest, &far};
      for (std::size_t i = 0; i < 2; ++i) {
        js::CompileResult there;
        run_with_stack(kDeepStackBytes, [&] { there = js::compile(*sources[i], o); });
        EXPECT_FALSE(here[i].gave_up);
        EXPECT_EQ(here[i].parse_diagnostics.size(), there.parse_diagnostics.size());
        EXPECT_EQ(here[i].code, there.code);
        EXPECT_EQ(here[i].mappings.size(), there.mappings.size());
      }
    }
  }
}

// The height of the tree under `n`, counting `n`: every child slot that holds a node is a level.
std::uint32_t tree_height(js::Node* n) {
  if (!n) return 0;
  std::uint32_t below = 0;
  js::each_child(n, [&](js::Node* c) { below = std::max(below, tree_height(c)); });
  return below + 1;
}

TEST(Robustness, NestingCheckAnswersAtTheTreesExactHeight) {
  // Leaves at the deepest level, leaves beside deeper subtrees, left-link chains, shorthand
  // properties (key and value one node), holes, and lists of leaves.
  const char* sources[] = {
      "a;",
      "x = [[[1]]];",
      "f(a, [b, [c, [d]]], e);",
      "a.b.c.d.e + f * (g - h);",
      "({a, b: {c, d: [e, , f]}});",
      "if (a) { while (b) { for (;;) { c(); } } } else d;",
      "class A extends B { #x = 1; static m() { return () => ({ y: this.#x }); } }",
      "`${a}${`${b}${c}`}`;",
  };
  for (const char* src : sources) {
    SCOPED_TRACE(src);
    Arena arena;
    auto r = js::parse(arena, src, js::SourceType{js::Language::JavaScript, true, false});
    ASSERT_TRUE(r.diagnostics.empty());
    const std::uint32_t height = tree_height(r.program);
    ASSERT_GE(height, 3u);
    for (std::uint32_t limit = 1; limit <= height + 1; ++limit)
      EXPECT_EQ(js::nests_deeper_than(r.program, limit), height > limit) << "limit " << limit;
  }
}

TEST(Robustness, TheEarlyErrorWalkMeasuresTheTreeAsItGoes) {
  // The early-error walk with a limit tells a tree deeper than it (at most one level early), also
  // where the deepest path runs through what the checks pass over: types, declarations, import and
  // export lists, keys, binding patterns, loop heads, catch parameters, decorators. Below the limit
  // it finds the same errors as without one.
  const std::string deep = "[[[[[[[[0]]]]]]]]";
  const std::string type = "A<B<C<D<E<F<G<H>>>>>>>";
  struct Case {
    std::string src;
    bool ts = false;
    bool module = true;
  };
  const Case cases[] = {
      {"for (var a = 1, [b = " + deep + "] = c; ;) {}"},
      {"for (const {a = " + deep + "} of b) {}"},
      {"for (;;) { let a = 1; " + deep + "; }"},
      {"switch (x) { case 1: f(" + deep + "); }"},
      {"try {} catch ({a = " + deep + "}) { let a; }"},
      {"class A { [" + deep + "]() {} static x = " + deep + "; m() { return " + deep + "; } }"},
      {"export default class extends f(" + deep + ") {}"},
      {"export const a = " + deep + ", b = {c: [" + deep + "]};"},
      {"import {a as b} from 'c'; export {b as d}; export * from 'e';"},
      {"l: for (;;) { if (a) { while (b) { do { break l; } while (" + deep + "); } } }"},
      {"x = ({a: " + deep + ", [" + deep + "]: 1, b() { return " + deep + "; }, get c() { return 1; }});"},
      {"let {a: {b: [c = " + deep + "]}} = d; var [e, ...[f = " + deep + "]] = g;"},
      {"function f({a = " + deep + "}, ...[b]) { 'use strict'; return () => (c = " + deep + ") => c; }"},
      {"x = a.b(" + deep + ").c[" + deep + "] + d * -" + deep + ";"},
      {"with (a) { " + deep + "; }", false, false},
      {"function f(a: " + type + "): " + type + " { return a as " + type + "; }", true},
      {"class A<T extends " + type + "> implements " + type + " { x: " + type + " = 1; m(): " + type + " {} }", true},
      {"abstract class A { abstract m(): " + type + "; }", true},
      {"let a: " + type + " = 1; type T = " + type + "; interface I { a: " + type + "; }", true},
      {"declare const a: " + type + "; declare function f(): " + type + ";", true},
      {"declare namespace N { const a: " + type + "; } namespace M { export const b = " + deep + "; }", true},
      {"enum E { A = " + deep + ".length } import type { B } from 'b'; export type { B };", true},
      {"class A { m(@d(" + deep + ") x) {} } @d(" + deep + ") class B {}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    js::SourceType type_of{c.ts ? js::Language::TypeScript : js::Language::JavaScript, c.module, false};
    Arena arena;
    auto r = js::parse(arena, c.src, type_of);
    ASSERT_TRUE(r.diagnostics.empty()) << r.diagnostics[0].message;
    const std::uint32_t height = tree_height(r.program);
    ASSERT_GE(height, 4u);
    auto messages = [](const std::vector<js::Diagnostic>& ds) {
      std::vector<std::string> out;
      for (const auto& d : ds) out.push_back(d.message);
      return out;
    };
    const auto plain = messages(js::early_errors(r.program, type_of));
    for (std::uint32_t limit = 1; limit <= height + 1; ++limit) {
      bool too_deep = false;
      auto found = js::early_errors(r.program, type_of, limit, &too_deep);
      if (height > limit) {
        EXPECT_TRUE(too_deep) << "limit " << limit << ", height " << height;
      }
      if (height < limit) {
        EXPECT_FALSE(too_deep) << "limit " << limit << ", height " << height;
        EXPECT_EQ(messages(found), plain);
      }
    }
  }
  // Declaration files have no early errors; their height is still told.
  Arena arena;
  js::SourceType dts{js::Language::TypeScriptDeclaration, true, false};
  const std::string src = "declare const a: " + type + ";";
  auto r = js::parse(arena, src, dts);
  const std::uint32_t height = tree_height(r.program);
  bool too_deep = false;
  EXPECT_TRUE(js::early_errors(r.program, dts, height - 1, &too_deep).empty());
  EXPECT_TRUE(too_deep);
  EXPECT_TRUE(js::early_errors(r.program, dts, height + 1, &too_deep).empty());
  EXPECT_FALSE(too_deep);
}

TEST(Robustness, AParseStopsBeforeItTakesMoreThanHalfOfItsStack) {
  // Nesting well within the depth bound, on a thread whose stack would not hold it: the parse gives up
  // with the nesting error while half of the stack is left for the passes, whatever construct nests.
  auto repeat = [](std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::size_t n = 100000;
  const std::pair<const char*, std::string> cases[] = {
      {"parentheses", "x = " + repeat("(", n) + "1" + repeat(")", n) + ";"},
      {"arrays", "x = " + repeat("[", n) + repeat("]", n) + ";"},
      {"class heritage", "x = " + repeat("class extends ", n) + "Object" + repeat("{}", n) + ";"},
      {"function declarations", repeat("function f() { ", n) + repeat("}", n)},
      {"templates", "x = " + repeat("`${", n) + "1" + repeat("}`", n) + ";"},
      {"blocks", repeat("{", n) + repeat("}", n)},
  };
  for (const auto& [name, src] : cases) {
    SCOPED_TRACE(name);
    js::ParseResult r;
    on_thread_with_stack(std::size_t(4) << 20, [&] {
      Arena arena;
      r = js::parse(arena, src, js::SourceType{js::Language::JavaScript, true, false}, {});
    });
    EXPECT_TRUE(r.too_deep);
    EXPECT_TRUE(std::ranges::any_of(r.diagnostics, [](const js::Diagnostic& d) {
      return d.message == "Nesting is too deep to compile";
    }));
  }
}

TEST(Robustness, LongChainsNeedNoDeepStack) {
  // A quarter of a million links of each kind that flat code chains to the left, through every pass of a
  // production compile (and the scope analysis and import walk) on a thread with a 4 MiB stack: under 17
  // bytes a link, less than any call frame, so a pass that recursed once per link would run out.
  auto repeat = [](std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::size_t n = 250000;
  struct Case {
    const char* name;
    std::string src;
    bool ts;
    std::string out;         // minified and compressed, after "let a;"
    std::size_t references;  // of `a`
  };
  const Case cases[] = {
      {"operators", "x = a" + repeat(" + a - b", n / 2) + ";", false, "x=a" + repeat("+a-b", n / 2) + ";", n / 2 + 1},
      {"string concatenation", "x = 'a'" + repeat(" + 'bc'", n) + ";", false, "x=\"a" + repeat("bc", n) + "\";", 0},
      {"concatenation after a name", "x = a" + repeat(" + 'b'", n) + ";", false, "x=a" + repeat("+\"b\"", n) + ";", 1},
      {"members and calls", "x = a" + repeat(".b(c)[d]", n / 3) + ";", false, "x=a" + repeat(".b(c)[d]", n / 3) + ";", 1},
      {"optional chain", "x = a" + repeat("?.b", n) + ";", false, "x=a" + repeat("?.b", n) + ";", 1},
      {"tagged templates", "x = f" + repeat("`t`", n) + ";", false, "x=f" + repeat("`t`", n) + ";", 0},
      {"comma sequence", "x = (a" + repeat(", a", n) + ");", false, "x=(a" + repeat(",a", n) + ");", n + 1},
      {"type assertions", "x = a" + repeat("!.b", n / 2) + repeat(" as T", n / 2) + ";", true, "x=a" + repeat(".b", n / 2) + ";", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string code;
    std::size_t early = 1, references = ~std::size_t(0);
    run_with_stack(std::size_t(4) << 20, [&] {
      const std::string src = "let a; " + c.src;
      Arena arena(src.size() * 4 + 4096);
      js::SourceType type{c.ts ? js::Language::TypeScript : js::Language::JavaScript, true, false};
      auto parsed = js::parse(arena, src, type);
      if (parsed.panicked || !parsed.diagnostics.empty()) return;
      std::vector<std::string> imports;
      js::visit_dynamic_imports(parsed.program, imports);
      early = js::early_errors(parsed.program, type).size();
      auto model = js::analyze(parsed.program);
      if (const js::Symbol* a = model.top_level("a")) references = a->references;
      js::TransformOptions topts;
      topts.typescript = c.ts;
      (void)js::transform(arena, parsed.program, src, topts);
      js::compress(arena, parsed.program);
      js::PrintOptions popts;
      popts.minify = true;
      code = js::print(parsed.program, parsed.comments, popts);
    });
    EXPECT_EQ(early, 0u);
    EXPECT_EQ(references, c.references);
    EXPECT_TRUE(code == "let a;" + c.out) << code.substr(0, 200) << " ... (" << code.size() << " bytes, expected " << c.out.size()
                               << ")";
  }
}

TEST(Robustness, TruncationsAndRandomBytesEndCleanly) {
  const std::string src =
      "import { a } from './a';\nexport default function App({ items }: { items: string[] }) {\n"
      "  const x = items.map((i) => <li key={i}>{`${i}!`}</li>);\n  return <ul className=\"l\">{x}</ul>;\n}\n";
  js::CompileOptions o;
  o.source_type = js::SourceType{js::Language::TypeScript, true, true};
  for (std::size_t n = 0; n <= src.size(); ++n) (void)js::compile(std::string_view(src).substr(0, n), o);
  std::uint32_t seed = 12345;
  for (int round = 0; round < 200; ++round) {
    std::string bytes(64 + round * 8, '\0');
    for (char& b : bytes) {
      seed = seed * 1664525u + 1013904223u;
      b = static_cast<char>(seed >> 24);
    }
    (void)js::compile(bytes, o);
    (void)js::collect_dynamic_imports(bytes);
  }
}
