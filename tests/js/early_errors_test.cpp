// Early errors: programs that parse but that the language rejects, and the look-alikes it accepts
// (sloppy-mode compatibility rules, TypeScript declarations that merge or only exist as types).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "js/early_errors.hpp"
#include "js/parser.hpp"

using namespace vornel;
using namespace vornel::js;

namespace {

const SourceType kScript{Language::JavaScript, false, false};
const SourceType kModule{Language::JavaScript, true, false};
const SourceType kTs{Language::TypeScript, true, false};

struct Case {
  const char* source;
  SourceType type;
  const char* error;  // the first early error's message, or nullptr when the program is valid
};

std::vector<Diagnostic> check(std::string_view src, SourceType type) {
  Arena arena;
  ParseResult r = parse(arena, src, type);
  EXPECT_FALSE(r.panicked) << src;
  EXPECT_TRUE(r.diagnostics.empty()) << src << ": " << (r.diagnostics.empty() ? "" : r.diagnostics[0].message);
  return early_errors(r.program, type);
}

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto errors = check(c.source, c.type);
    if (!c.error) {
      EXPECT_TRUE(errors.empty()) << c.source << "\n  unexpected: " << (errors.empty() ? "" : errors[0].message);
    } else {
      ASSERT_FALSE(errors.empty()) << c.source << "\n  expected: " << c.error;
      EXPECT_EQ(errors[0].message, c.error) << c.source;
    }
  }
}

TEST(EarlyErrors, Redeclarations) {
  const char* dup_a = "Identifier 'a' has already been declared";
  const char* dup_e = "Identifier 'e' has already been declared";
  run({
      {"let a; var a;", kScript, dup_a},
      {"var a; let a;", kScript, dup_a},
      {"{ var a; } let a;", kScript, dup_a},
      {"let a; { { var a; } }", kScript, dup_a},
      {"const a = 1; function a() {}", kScript, dup_a},
      {"var a; function a() {}", kModule, dup_a},
      {"let [a, ...a] = [];", kScript, dup_a},
      {"let { x: a, y: a } = {};", kScript, dup_a},
      {"for (let a, a;;);", kScript, dup_a},
      {"for (let a of []) { var a; }", kScript, dup_a},
      {"switch (0) { case 1: let a; default: var a; }", kScript, dup_a},
      {"function f(a) { let a; }", kScript, dup_a},
      {"(a) => { const a = 1; }", kScript, dup_a},
      {"!{ set s(a) { let a; } };", kScript, dup_a},
      {"class C { static m() { let a; var a; } }", kScript, dup_a},
      {"try {} catch (e) { let e; }", kScript, dup_e},
      {"try {} catch (e) { function e() {} }", kScript, dup_e},
      {"try {} catch ([e]) { var e; }", kScript, dup_e},
      {"try {} catch (e) { for (var e of []); }", kScript, dup_e},
      {"try {} catch ([e, e]) {}", kScript, dup_e},
      {"{ function a() {} function* a() {} }", kScript, dup_a},
      {"'use strict'; { function a() {} function a() {} }", kScript, dup_a},
      {"import { a, b as a } from 'm';", kModule, dup_a},
      {"import a, * as a from 'm';", kModule, dup_a},
      {"import { a } from 'm'; let a;", kModule, dup_a},
      {"let \\u0061; let \\u{61};", kScript, dup_a},
      {"let a = 1; let a = 2;", kTs, dup_a},
      // Accepted: var repeats, parameters redeclared by var or function, scopes that do not meet.
      {"var a; var a; function a() {} var a;", kScript, nullptr},
      {"function f(a, a) {}", kScript, nullptr},
      {"function f(a) { var a; function a() {} }", kScript, nullptr},
      {"let a; { let a; { var b; } }", kScript, nullptr},
      {"{ let a; } var a;", kScript, nullptr},
      {"try {} catch (e) { var e; for (var e in {}); }", kScript, nullptr},
      {"{ function a() {} function a() {} }", kScript, nullptr},
      {"switch (0) { case 1: function a() {} case 2: function a() {} }", kScript, nullptr},
      {"if (x) function a() {} var a;", kScript, nullptr},
      {"var f = function a() { let a; };", kScript, nullptr},
      {"class a { m() { let a; } }", kScript, nullptr},
  });
}

// Names are told apart by every byte, whatever their length (short ones are compared and hashed in
// place, a word or two at a time): two that differ in one byte are two bindings, one given twice is
// a redeclaration, also after hundreds of others have grown the table.
TEST(EarlyErrors, NamesOfEveryLengthAreToldApart) {
  for (std::size_t length = 1; length <= 40; ++length) {
    const std::string name = "n" + std::string(length - 1, 'x');
    run({{("let " + name + "; let " + name + ";").c_str(), kScript,
          ("Identifier '" + name + "' has already been declared").c_str()}});
    for (std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
      std::string other = name;
      other[at] = at == 0 ? 'm' : 'y';
      run({{("let " + name + "; let " + other + ";").c_str(), kScript, nullptr}});
    }
  }
  std::string many;
  for (int i = 0; i < 400; ++i) many += "let v" + std::to_string(i) + "_" + std::string(static_cast<std::size_t>(i % 23), 'q') + ";";
  run({{many.c_str(), kScript, nullptr}});
  run({{(many + "let v7_qqqqqqq;").c_str(), kScript, "Identifier 'v7_qqqqqqq' has already been declared"}});
}

TEST(EarlyErrors, ModuleExports) {
  run({
      {"export { a };", kModule, "Export 'a' is not defined in module"},
      {"let b; export { b as a, c };", kModule, "Export 'c' is not defined in module"},
      {"let a; export { a, a as a };", kModule, "Duplicated export 'a'"},
      {"export var a; export var a;", kModule, "Duplicated export 'a'"},
      {"export default 1; export default 2;", kModule, "Duplicated export 'default'"},
      {"var a; export default class {} export { a as default };", kModule, "Duplicated export 'default'"},
      {"export * as ns from 'm'; export const ns = 1;", kModule, "Duplicated export 'ns'"},
      {"export { x as 'y' } from 'm'; export { z as \"y\" } from 'n';", kModule, "Duplicated export 'y'"},
      {"export { Missing };", kTs, "Export 'Missing' is not defined in module"},
      // Accepted: imports and hoisted vars are declared; re-exports name nothing local.
      {"import a from 'm'; export { a, a as b };", kModule, nullptr},
      {"{ var w; } export { w }; if (1) { var v; } export { v as default };", kModule, nullptr},
      {"export { x } from 'm'; export { x as y } from 'm'; export * from 'n'; export * from 'o';", kModule, nullptr},
      {"export default function f() {} f();", kModule, nullptr},
      // TypeScript: overloads, merged declarations, types and ambient names.
      {"function f(a: string): void; function f(a: any) {} export { f };", kTs, nullptr},
      {"export function g(): void; export function g(a?: any) {}", kTs, nullptr},
      {"interface A {} class A {} export { A };", kTs, nullptr},
      {"export enum E { X } export enum E { Y = 1 }", kTs, nullptr},
      {"export type T = string; export const T = 1; export interface T {}", kTs, nullptr},
      {"namespace N { export const a = 1; } namespace N { export const b = 2; } export { N };", kTs, nullptr},
      {"import type { X } from './x'; import { type Y } from './y'; export { X, Y };", kTs, nullptr},
      {"declare const z: number; declare function h(): void; export { z, h };", kTs, nullptr},
      {"export default function d(a: string): void; export default function d(a: any) {}", kTs, nullptr},
      {"function t(this: Window, a: number) { let b = a; } class K { constructor(private a: number) {} }", kTs,
       nullptr},
  });
}

TEST(EarlyErrors, FunctionsLabelsAndStrictRules) {
  const char* labelled = "Function declarations are not allowed in a single-statement context";
  run({
      {"function* g() { function* h(x = yield) {} }", kScript, "Yield expression not allowed in formal parameter"},
      {"function* g() { !function*({ [yield]: x }) {} }", kScript, "Yield expression not allowed in formal parameter"},
      {"async function f(a = await 1) {}", kModule, "Await expression not allowed in formal parameter"},
      {"!{ m(a, a) {} };", kScript, "Duplicate parameter name not allowed in this context"},
      {"!{ *m(a, a) {} };", kScript, "Duplicate parameter name not allowed in this context"},
      {"while (1) l: function f() {}", kScript, labelled},
      {"for (;;) a: b: function f() {}", kScript, labelled},
      {"if (1) l: function f() {} else ;", kScript, labelled},
      {"with (o) l: function f() {}", kScript, labelled},
      {"'use strict'; delete ((x));", kScript, "Delete of an unqualified identifier in strict mode."},
      {"class C { static 'prototype'() {} }", kScript, "Classes may not have a static property named 'prototype'"},
      {"class C { static \"prototype\" = 1 }", kScript, "Classes may not have a static property named 'prototype'"},
      // Accepted look-alikes.
      {"function* g() { function* h() { yield; } function k(x = yield) {} }", kScript, nullptr},
      {"async function f(a = async () => { await 1; }) {}", kModule, nullptr},
      {"l: function f() {} { m: function g() {} }", kScript, nullptr},
      {"delete (x);", kScript, nullptr},
      {"'use strict'; delete (x.y);", kScript, nullptr},
      {"class C { static ['prototype'] = 1; prototype() {} static 'proto'() {} }", kScript, nullptr},
  });
}

// An error is found through whichever one slot or list leads to it: a node that holds nothing
// else is still looked into.
TEST(EarlyErrors, FoundThroughEachKindOfChildSlot) {
  const char* dup_a = "Identifier 'a' has already been declared";
  run({
      {"for (;;) { let a; let a; }", kScript, dup_a},                       // only the body, in d
      {"x = [function () { let a; let a; }];", kScript, dup_a},            // only a list
      {"x = [[[{ a: () => { let a; var a; } }]]];", kScript, dup_a},        // lists and slots nested
      {"if (x) ; else { let a; let a; }", kScript, dup_a},                  // the alternate, in c
      {"x = `${() => { let a; let a; }}`;", kScript, dup_a},                // a template's list
      {"new X(function () { const a = 1; let a; });", kScript, dup_a},      // arguments only
      {"x = { [(() => { let a; let a; })()]: 1 };", kScript, dup_a},        // a computed key
      {"try {} catch { let a; let a; }", kScript, dup_a},                   // a catch clause without a parameter
      {"class C { static { let a; let a; } }", kScript, dup_a},             // a static block's list
      {"x = (a, b) => { let a; };", kScript, dup_a},
      {"for (;;) {} { } ; x = [];", kScript, nullptr},
  });
}

// The walk passes over expressions that hold no function, class or `delete`, and over statements
// made of one (or of a lexical declaration without one): an error inside one that does is still
// found, whichever way the parser built the expression around it (a cover grammar turned into a
// pattern or arrow parameters, chains, spreads, tags, type assertions), and so is one between the
// names of statements passed over.
TEST(EarlyErrors, FoundInsideExpressionsTheWalkDoesNotPassOver) {
  const char* dup_a = "Identifier 'a' has already been declared";
  const char* proto = "Classes may not have a static property named 'prototype'";
  run({
      {"[x, y] = [1, function () { let a; let a; }];", kScript, dup_a},
      {"({ x = 1, y } = { y: () => { let a; var a; } });", kScript, dup_a},
      {"x = (y = class { static 'prototype'() {} }) => y;", kScript, proto},
      {"x = y || (async () => { let a; let a; });", kScript, dup_a},
      {"x = a + b * (c, -d.e(1, [2, () => { let a; let a; }]));", kScript, dup_a},
      {"f(...[class { static 'prototype' = 1 }]);", kScript, proto},
      {"x = t`${1}${function () { const a = 1; let a; }}`;", kScript, dup_a},
      {"x = p ? q : { m(a, a) {} };", kScript, "Duplicate parameter name not allowed in this context"},
      {"'use strict'; x = [1, [2, delete (y)]];", kScript, "Delete of an unqualified identifier in strict mode."},
      {"x = (a, b) + (c ? (d) : [() => { let a; let a; }]);", kScript, dup_a},
      {"x = [[[[[1]]]]], y = (function () { let a; let a; })();", kScript, dup_a},
      {"x = (y as any)(<T>(z: T) => { let a; let a; });", kTs, dup_a},
      {"x = a?.b?.(() => { let a; let a; });", kScript, dup_a},
      {"x = [[[[[1]]]]], (y) => [[[[[y]]]]];", kScript, nullptr},
      {"function f() { return [1, function () { let a; let a; }]; }", kScript, dup_a},
      {"function f() { throw (() => { let a; var a; })(); }", kScript, dup_a},
      {"const x = 1, y = { m(a, a) {} };", kScript, "Duplicate parameter name not allowed in this context"},
      {"let x = [class { static 'prototype'() {} }];", kModule, proto},
      {"function f() { 'use strict'; const x = 1; return delete (y); }", kScript,
       "Delete of an unqualified identifier in strict mode."},
      {"x = 1; y = [2]; z = () => { const a = 1; f(a); let a; };", kScript, dup_a},
      {"const a = 1; a + 1; { var a; }", kScript, dup_a},
      {"function f() { let a = [1]; return; let b = a, a = 2; }", kScript, dup_a},
      {"const a = 1; f(a); function g() { return a; } let b = a;", kModule, nullptr},
      {"if (x) { f(); } else { g(); { let a; var a; } }", kScript, dup_a},
      {"function f() { if (x) y(); else if (z) { return; } else { const a = 1; let a; } }", kScript, dup_a},
      {"{ f(); } { g(); { h(); } } { let a; let a; }", kScript, dup_a},
      {"{ f(); { var a; } } let a;", kScript, dup_a},
      {"if (x) { f(); } else { var a; } let a;", kScript, dup_a},
      {"try { f(); } finally { let a; var a; }", kScript, dup_a},
      {"if (x) { f(); } else if (y) { g(); throw z; } { ; } while (x) { if (y) break; else { continue; } }", kScript,
       nullptr},
  });
}

// The parser marks a function whose names cannot meet (its parameters, `var`s, functions declared
// at the top of its body and lexical names, each lexical name once in its scope) for the walk to
// pass over. Every way two of them meet, at the top of the body or deeper, in functions, arrows
// and methods, inside expressions and declarations, is still found; so is what the walk finds
// other than names (labels, `delete`, classes, parameters of generators and async functions).
TEST(EarlyErrors, FoundInFunctionsWhoseNamesMeet) {
  const char* dup_a = "Identifier 'a' has already been declared";
  const char* dup_params = "Duplicate parameter name not allowed in this context";
  run({
      {"function f(a) { let a; }", kScript, dup_a},
      {"function f({ x: [a] }) { const a = 1; }", kScript, dup_a},
      {"function f() { let a; var a; }", kScript, dup_a},
      {"function f() { var a; let a; }", kScript, dup_a},
      {"function f() { let a; { { var a; } } }", kScript, dup_a},
      {"function f() { if (x) { let a; for (;;) { var a; } } }", kScript, dup_a},
      {"function f() { for (let a of []) { var a; } }", kScript, dup_a},
      {"function f() { let a; let a; }", kScript, dup_a},
      {"function f() { const { x: a, y: [a] } = o; }", kScript, dup_a},
      {"function f() { { let a; const a = 1; } }", kScript, dup_a},
      {"function f() { for (let a, a;;); }", kScript, dup_a},
      {"function f() { for (let i = 0;;) {} let a; { let b; } let a; }", kScript, dup_a},
      {"function f() { let a; function a() {} }", kScript, dup_a},
      {"function f() { { function a() {} let a; } }", kScript, dup_a},
      {"function f() { { function a() {} function a() {} } }", kModule, dup_a},
      {"function f() { switch (x) { case 1: let a; break; default: let a; } }", kScript, dup_a},
      {"function f() { try {} catch (a) { let a; } }", kScript, dup_a},
      {"function f() { try {} catch ([a, a]) {} }", kScript, dup_a},
      {"(a) => { let a; };", kScript, dup_a},
      {"x = () => { let a; var a; };", kScript, dup_a},
      {"x = async ({ a }) => { { var b; } const a = 1; };", kModule, dup_a},
      {"class C { m(a) { let a; } }", kModule, dup_a},
      {"class C { get x() { let a; let a; } }", kModule, dup_a},
      {"x = { m() { const a = 1; var a; } };", kScript, dup_a},
      {"const f = function () { let a; let a; };", kScript, dup_a},
      {"f(function () { const a = 1; { var a; } });", kScript, dup_a},
      {"function f() { function g() { let a; var a; } }", kScript, dup_a},
      {"function f() { return () => () => { let a; let a; }; }", kScript, dup_a},
      {"function f() { while (x) l: function g() {} }", kScript,
       "Function declarations are not allowed in a single-statement context"},
      {"function f() { 'use strict'; delete (x); }", kScript, "Delete of an unqualified identifier in strict mode."},
      {"function f() { return class { static 'prototype'() {} }; }", kScript,
       "Classes may not have a static property named 'prototype'"},
      {"x = { m(a, b, a) {} };", kScript, dup_params},
      {"x = { m(a, b) { return { n(c, c) {} }; } };", kScript, dup_params},
      {"function* g() { function* h(a = yield) {} }", kScript, "Yield expression not allowed in formal parameter"},
      {"function f() { return async function (a = await 1) {}; }", kModule,
       "Await expression not allowed in formal parameter"},
      // What meets nothing: shadowing, sibling scopes, `var` and parameters again.
      {"function f(a) { var a; { let a; } for (let a;;) {} }", kScript, nullptr},
      {"function f() { for (let i = 0;;) {} for (let i = 0;;) {} { const i = 1; } }", kScript, nullptr},
      {"function f() { var a; var a; function g() {} function g() {} var g; }", kScript, nullptr},
      {"function f() { let a; return () => { let a; var b; }; }", kScript, nullptr},
      {"function f() { { let a; } var a; }", kScript, nullptr},
      {"x = { m(a, b) {} }; function g(a, a) {}", kScript, nullptr},
  });
}

// The errors come in the order the walk finds them (the declarations of a statement list before
// the statements in it), with the functions the parser looked at among them.
TEST(EarlyErrors, ErrorsInFunctionsComeInTheWalksOrder) {
  struct Ordered {
    const char* source;
    SourceType type;
    std::vector<std::pair<std::string, std::uint32_t>> errors;  // message and start
  };
  const std::string dup = "Identifier '";
  const std::string declared = "' has already been declared";
  const std::vector<Ordered> cases = {
      {"function f() { let a; var a; } let b; let b;", kScript, {{dup + "b" + declared, 42}, {dup + "a" + declared, 26}}},
      {"let g = () => { let a; let a; }; let g;", kScript, {{dup + "g" + declared, 37}, {dup + "a" + declared, 27}}},
      {"function f(x) { let x; } function f2() { const y = 1; let y; }", kScript,
       {{dup + "x" + declared, 20}, {dup + "y" + declared, 58}}},
      {"class C { m() { let a; var a; } static 'prototype'() {} }", kModule,
       {{dup + "a" + declared, 27}, {"Classes may not have a static property named 'prototype'", 39}}},
      {"function f() { const a = 1; return a; } { let b; let b; } x => { let c; var c; };", kScript,
       {{dup + "b" + declared, 53}, {dup + "c" + declared, 76}}},
      {"function f() { let a; { var a; } function g() { let b; let b; } }", kScript,
       {{dup + "a" + declared, 28}, {dup + "b" + declared, 59}}},
  };
  for (const Ordered& c : cases) {
    auto errors = check(c.source, c.type);
    std::vector<std::pair<std::string, std::uint32_t>> got;
    for (const Diagnostic& d : errors) got.emplace_back(d.message, d.span.start);
    EXPECT_EQ(got, c.errors) << c.source;
  }
}

// One thread checks program after program: nothing one of them declares or exports is seen in the
// next, whatever their sizes (a small program after one with thousands of names included).
TEST(EarlyErrors, EachProgramIsCheckedOnItsOwn) {
  std::string many = "let n0 = 0";
  std::string exports = "export { n0";
  for (int i = 1; i < 3000; ++i) {
    many += ", n" + std::to_string(i) + " = " + std::to_string(i);
    exports += ", n" + std::to_string(i);
  }
  many += ";\n" + exports + " };\nexport const b = 1;\n";
  run({
      {"let a; export { a }; export const b = 1;", kModule, nullptr},
      {"export { a };", kModule, "Export 'a' is not defined in module"},
      {"export const b = 2; export { c as 'd' } from 'm';", kModule, nullptr},
      {"export const d = 3;", kModule, nullptr},
      {many.c_str(), kModule, nullptr},
      {"export { n2 };", kModule, "Export 'n2' is not defined in module"},
      {"let n1; { var n1; }", kScript, "Identifier 'n1' has already been declared"},
      {"export { n0 as b };", kModule, "Export 'n0' is not defined in module"},
      {many.c_str(), kModule, nullptr},
      {"var n3; let n4; export { n3, n4 }; export { n3 as n5 };", kModule, nullptr},
  });
}

TEST(EarlyErrors, DeclarationFilesAreNotChecked) {
  Arena arena;
  SourceType dts{Language::TypeScriptDeclaration, true, false};
  ParseResult r = parse(arena, "export { Nowhere }; declare let a: number; declare let a: string;", dts);
  EXPECT_TRUE(early_errors(r.program, dts).empty());
}

}  // namespace
