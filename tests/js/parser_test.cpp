/*
 * Checks the JavaScript and TypeScript front end from the outside: source types, parser
 * diagnostics and tree shapes, the tree walker, and the lexer's tokens. Most tests are tables of
 * short sources that run through one parse or scan and are judged by their diagnostics, their
 * printed text or their token offsets. Parser tests keep the arena and the result together, since
 * the tree lives as long as the arena does. Lexer tests turn a scan into one line of text, so that
 * two ways of scanning can be compared as strings. Exact offsets and messages are part of what is
 * pinned down.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "js/lexer.hpp"
#include "js/parser.hpp"
#include "js/printer.hpp"
#include "js/walk.hpp"

using namespace vornel;
using namespace vornel::js;

namespace {

// The fields are language, module and JSX. All four constants are modules, so their sources are
// parsed under strict rules; tests about sloppy code build their own type with the module field
// false.
constexpr SourceType kJs{Language::JavaScript, true, false};
constexpr SourceType kJsx{Language::JavaScript, true, true};
constexpr SourceType kTs{Language::TypeScript, true, false};
constexpr SourceType kTsx{Language::TypeScript, true, true};

// Keeps the arena beside the result whose nodes it holds. It is declared first, so it is destroyed
// after the result.
struct Parsed {
  Arena arena;
  ParseResult r;
};
// The pair is built on the heap and filled in place, so the arena keeps its address when ownership
// passes to the test. The returned pointer must be held while any node is in use.
std::unique_ptr<Parsed> parse_text(std::string_view src, SourceType st) {
  auto p = std::make_unique<Parsed>();
  p->r = parse(p->arena, src, st);
  return p;
}
// Joins the debug form of every diagnostic, one per line, for failure messages. The result is
// empty when there are none.
std::string diags(const ParseResult& r) {
  std::string s;
  for (const auto& d : r.diagnostics) s += d.debug() + "\n";
  return s;
}

// A declaration file is recognised by its double ending, so `types.d.ts` must not be taken for
// plain `.ts`. Only `.cjs` and the `.cts` forms are scripts, and each JavaScript extension turns
// JSX on while TypeScript needs `.tsx`. The dot in `dir.v1/Main.tsx` belongs to a directory and
// has no say.
TEST(SourceType, FromPathFollowsTheExtensionTable) {
  struct Case {
    const char* path;
    Language lang;
    bool module;
    bool jsx;
  };
  const Case cases[] = {
      {"src/util.mjs", Language::JavaScript, true, true},
      {"src/App.jsx", Language::JavaScript, true, true},
      {"a.js", Language::JavaScript, true, true},
      {"server.cjs", Language::JavaScript, false, true},
      {"types.d.ts", Language::TypeScriptDeclaration, true, false},
      {"x.ts", Language::TypeScript, true, false},
      {"x.mts", Language::TypeScript, true, false},
      {"x.d.mts", Language::TypeScriptDeclaration, true, false},
      {"x.cts", Language::TypeScript, false, false},
      {"x.d.cts", Language::TypeScriptDeclaration, false, false},
      {"Main.tsx", Language::TypeScript, true, true},
      {"dir.v1/Main.tsx", Language::TypeScript, true, true},
  };
  for (const auto& c : cases) {
    auto st = source_type_from_path(c.path);
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(st.has_value()) << c.path;
    EXPECT_EQ(*st, (SourceType{c.lang, c.module, c.jsx})) << c.path;
  }
}

// There are two distinct failures: a name without a usable extension gets the list of extensions,
// and a path ending in a slash has no file name at all. `x.TS` fails because the extension is
// matched by case, and `.env` shows that a leading dot does not make an extension. A kind outside
// the four known ones, here 11, falls back to plain JavaScript.
TEST(SourceType, UnusablePathsFailAndKindsGiveTheFallback) {
  for (const char* p : {"noext", "file.vue.js2", ".env", "..", "dir/", "", "x.TS", "a.\xff.js\xfe"}) {
    EXPECT_FALSE(source_type_from_path(p).has_value()) << p;
  }
  EXPECT_EQ(source_type_from_path("noext").error().message(),
            "Please provide a valid file extension for noext: .js, .mjs, .jsx or .cjs for JavaScript, or .ts, "
            ".d.ts, .mts, .cts or .tsx for TypeScript");
  EXPECT_EQ(source_type_from_path("dir/").error().message(), "Please provide a valid file name.");
  EXPECT_EQ(SourceType::from_kind(0), kJs);
  EXPECT_EQ(SourceType::from_kind(1), kTs);
  EXPECT_EQ(SourceType::from_kind(2), kJsx);
  EXPECT_EQ(SourceType::from_kind(3), kTsx);
  EXPECT_EQ(SourceType::from_kind(11), kJs);  // worker
}

// With JSX off and the language set to JavaScript, foreign syntax is not reported and skipped: the
// parser panics. Both the flag and a diagnostic are required, so a caller can tell that it gave up
// and why.
TEST(Parse, JavaScriptWithoutJsxGivesUpOnTypeScriptAndJsx) {
  const char* cases[] = {
      "let x: number = 1;",
      "function f<T>(x: T): T { return x; }",
      "const y = x as any;",
      "interface A { a: string }",
      "type T = string | number;",
      "enum E { A, B }",
      "const el = <div className=\"a\">hi</div>;",
      "const f = <></>;",
      "import type { A } from './a';",
      "class C { private x = 1; }",
      "let v = x!;",
  };
  for (const char* src : cases) {
    auto p = parse_text(src, kJs);
    EXPECT_TRUE(p->r.panicked) << src;
    EXPECT_FALSE(p->r.diagnostics.empty()) << src;
  }
}

// What the parser says it met decides which transform passes run at all: a construct it misses
// would go through untransformed, so every spelling counts, and mentions in comments, strings and
// longer names do not.
TEST(Parse, RecordsTheConstructsPassesLookFor) {
  struct Case {
    const char* src;
    SourceType type;
    // An `accessor` field sets `decorators` although no `@` appears, as in `accessor x = 1`. A
    // method or field that is merely named accessor leaves it false, and `import.meta` does not
    // count as an import call.
    bool decorators, import_calls, escaped_names;
  };
  const Case cases[] = {
      {"@d class A {}", kJs, true, false, false},
      {"class A { @d m() {} }", kJs, true, false, false},
      {"class A { constructor(@d x: number) {} }", kTs, true, false, false},
      {"class A { accessor x = 1; static accessor #y; }", kJs, true, false, false},
      {"// @d\n/** @param x */ class A { accessor() {} accessor = 1; }", kJs, false, false, false},
      {"const accessor = '@x'; obj.accessor;", kJs, false, false, false},
      {"import('./a.js');", kJs, false, true, false},
      {"await import /* lazy */ (name);", kJs, false, true, false},
      {"const s = 'import(\"./a\")'; // import('./b')\nimport.meta.url;", kJs, false, false, false},
      {"const a\\u0062c = 1;", kJs, false, false, true},
      {"obj.\\u{61}b;", kJs, false, false, true},
      {"const s = '\\u0061'; const r = /\\u0061/u; // \\u0061", kJs, false, false, false},
  };
  // Each row must also parse cleanly, since flags taken from a half-read source would prove
  // little.
  for (const auto& c : cases) {
    auto p = parse_text(c.src, c.type);
    EXPECT_TRUE(p->r.diagnostics.empty()) << c.src << "\n" << diags(p->r);
    EXPECT_EQ(p->r.decorators, c.decorators) << c.src;
    EXPECT_EQ(p->r.import_calls, c.import_calls) << c.src;
    EXPECT_EQ(p->r.escaped_names, c.escaped_names) << c.src;
  }
}

// A misplaced `return` is an error of context, not of syntax, so the statement is still read. The
// span 0..6 covers just the keyword, and `foo();` still arrives as the second statement.
TEST(Parse, RecoverableErrorsAreReportedAndParsingGoesOn) {
  auto p = parse_text("return 1;\nfoo();\n", kJs);
  EXPECT_FALSE(p->r.panicked);
  ASSERT_EQ(p->r.diagnostics.size(), 1u) << diags(p->r);
  EXPECT_EQ(p->r.diagnostics[0].message, "A 'return' statement can only be used within a function body.");
  EXPECT_EQ(p->r.diagnostics[0].span, (Span{0, 6}));
  ASSERT_EQ(p->r.program->list.size, 2u);
  EXPECT_EQ(p->r.program->list[1]->kind, Kind::ExprStmt);

  // The module type makes this code strict. The trailing 'use strict' is not at the start and so
  // is no directive; the two diagnostics are for `with` and for deleting a plain name.
  auto strict = parse_text("with (a) b; delete x; 'use strict'", SourceType{Language::JavaScript, true, false});
  EXPECT_FALSE(strict->r.panicked);
  EXPECT_EQ(strict->r.diagnostics.size(), 2u) << diags(strict->r);
}

// Pins the exact debug text with a hand-made diagnostic, then checks that one made by the parser
// carries a span too.
TEST(Parse, DiagnosticDebugFormHasEveryField) {
  Diagnostic d{"Unexpected token", {3, 5}, Severity::Error, "remove it"};
  EXPECT_EQ(d.debug(), "Diagnostic { message: \"Unexpected token\", span: 3..5, severity: Error, help: \"remove it\" }");
  auto p = parse_text("let = ;", kJs);
  EXPECT_TRUE(p->r.panicked);
  ASSERT_FALSE(p->r.diagnostics.empty());
  EXPECT_NE(p->r.diagnostics[0].debug().find("span: "), std::string::npos);
}

// One diagnostic per source shows that nothing is reported after the parser gives up, so follow-on
// errors do not pile up. The program pointer must be non-null even then, including for input that
// fails at its first byte.
TEST(Parse, GiveUpKeepsAProgramAndStopsAtTheFirstSyntaxError) {
  for (const char* src : {"a b", "(", "`unterminated", "'x", "/* open", "f(,)", "{", "x = 08n", "\x01"}) {
    auto p = parse_text(src, kJs);
    EXPECT_TRUE(p->r.panicked) << src;
    ASSERT_NE(p->r.program, nullptr);
    EXPECT_EQ(p->r.diagnostics.size(), 1u) << src << "\n" << diags(p->r);
  }
}

// Snippets that must parse without a diagnostic and print back stably.
struct Snippet {
  const char* src;
  SourceType type;
};
const Snippet kValid[] = {
    // modules
    {"import json from './a.json' with { type: 'json' };", kJs},
    {"export * as ns from 'x'; export { a as 'string name' } from 'y'; import { 'b c' as d } from 'z';", kJs},
    {"export default class {} ", kJs},
    {"const m = import.meta.url; const p = import('./x', { with: { type: 'json' } });", kJs},
    // classes
    {"class A { #x = 1; static #y; get #z() { return 1; } has(o) { return #x in o; } static { this.q = 1; } "
     "static accessor n = 1; }",
     kJs},
    {"class A extends B { constructor() { super(); super.x(); new.target; } }", kJs},
    // async arrows are async bodies in field initialisers and static blocks
    {"class A { f = async (o) => { await o; }; g = async () => await h(); static { const s = async () => { await 1; }; } }",
     kJs},
    {"class R { load: LoadFn = async (opts): Promise<void> => { await run(opts); }; }", kTs},
    {"@dec class A { @dec.b() m() {} @(c) p = 1; }", kJs},
    // functions, operators
    {"async function* g() { for await (const x of y) yield* x; await 1; }", kJs},
    {"const { a, b: [c, ...d], ...e } = o; [x, y] = [y, x]; ({ a: z = 1 } = o);", kJs},
    {"a?.b?.[c]?.(d); x ?\?= y; x ||= 1; x &&= 2; z = 2 ** 3 ** 2; w = (-1) ** 2;", kJs},
    {"const t = tag`a${b}\\unicode`; const s = `x${`y${z}`}`;", kJs},
    {"const n = [1_000_000, 0x1F, 0o17, 0b101, 1e-7, .5, 5., 10n];", kJs},
    {"outer: for (;;) { inner: while (1) { continue outer; } break outer; }", kJs},
    {"let a = b\n/re/g.exec(c)\nlet d = /[/]/.test(e) / 2", kJs},
    {"{ using r = res(); } async function f() { await using s = res(); }", kJs},
    {"x = a\n++b\nfunction f() { return\n1 }", kJs},
    // unicode identifiers and escapes
    {"var \\u0061bc = 1, \\u{62}c = 2, ünïcödé = 3, 𐊧 = 4, a\\u200d = 5;", kJs},
    // JSX
    {"const e = <A.B.C x=\"1\" y={2} {...z} ns:attr='q' data-x>text &amp; {v} <br /> {/* c */}</A.B.C>;", kJsx},
    {"const f = <><Child />{list.map(i => <li key={i}>{i}</li>)}</>;", kJsx},
    {"const g = <a b=\"multi\nline\">it's {'}'}</a>;", kJsx},
    // TypeScript
    {"let u: A | B & C; let c: T extends string ? 'a' : never; type M = { readonly [K in keyof T]?: T[K] };", kTs},
    {"type L = `prefix-${string}`; type I = T['a']['b']; type Q = typeof x; type K = keyof typeof y;", kTs},
    {"type R<T> = T extends (infer U)[] ? U : T extends Promise<infer V extends string> ? V : never;", kTs},
    // conditional types nested inside the extends type of another
    {"type Equals<T, U> = (<V>() => V extends T ? 1 : 2) extends <V>() => V extends U ? 1 : 2 ? true : false;", kTs},
    {"type A<T> = T extends { a: infer X extends string ? X : never; f(): T extends 1 ? 2 : 3 } ? 1 : 0;", kTs},
    {"type B<T> = T extends [T extends string ? 1 : 2, infer U extends string ? 1 : 2] ? 1 : 0;", kTs},
    {"type C<T> = T extends Array<T extends string ? 1 : 2> ? 1 : T extends (T extends 1 ? 2 : 3) ? 1 : 0;", kTs},
    {"type G<T> = T extends infer U extends string ? U : 0;", kTs},
    {"declare const s: unique symbol; type Tup = [a: string, b?: number, ...rest: boolean[]]; type O = [string?];",
     kTs},
    {"type F = (a: number, ...b: string[]) => void; type C = new (x: number) => object; type AC = abstract new () => "
     "void;",
     kTs},
    {"function isS(x: unknown): x is string { return true; } function as(x: unknown): asserts x is number {} "
     "function a2(this: Window, x?: number): asserts x {}",
     kTs},
    {"const a = x satisfies Y; const b = y as const; const c = <T>z; const d = w!; const e = f<string>;", kTs},
    {"function g<T extends object = {}, const U = T>(x: T): U { return null!; }", kTs},
    {"enum E { A = 1, B, C = A | B } const enum F { X } declare enum G { Y = 'y' }", kTs},
    {"namespace N.M { export const x = 1; } declare module 'mod' { export function f(): void; } declare global { "
     "interface Window { q: number } }",
     kTs},
    {"function over(a: string): void; function over(a: number): void; function over(a: any) {}", kTs},
    {"interface I<T> extends J<T>, K { [key: string]: T; (x: number): string; new (x: string): I<T>; m?(): void; "
     "readonly p: number; get g(): number; set g(v: number); }",
     kTs},
    {"class P<T> extends Base implements I { constructor(private readonly a: string, public b?: number, protected override c = 1) "
     "{ super(); } declare d: number; e!: string; abstract f(): void; static readonly g = 1; [key: string]: any; }",
     kTs},
    {"abstract class Q { protected abstract m(): void; private static s?: number; }", kTs},
    {"import x = require('x'); import y = N.M; export = x; export as namespace Lib; export type { T } from './t';",
     kTs},
    {"import type { A } from './a'; import { type B, C } from './b'; export { type D }; import type E from './e';",
     kTs},
    {"let fn = async <T,>(x: T): Promise<T> => x; let g = (a?: number, { b }: { b: string } = { b: '' }) => a;", kTsx},
    {"const el = <Comp<string> prop={1} />; const ar = <T,>(x: T) => x;", kTsx},
    {"let o = { m<T>(x: T) { return x; } }; let cond = a ? (b) : c; let cb = a ? (x): number => x : null;", kTs},
    {"for (const [k, v] of Object.entries(o) as [string, number][]) {} let z = obj?.a!.b;", kTs},
    {"declare function df(x: number): void; declare let dl: string; export declare class DC { m(): void; }", kTs},
};

TEST(Parse, ValidSnippetsParseCleanlyAndPrintStably) {
  for (const auto& s : kValid) {
    auto p = parse_text(s.src, s.type);
    ASSERT_FALSE(p->r.panicked) << s.src << "\n" << diags(p->r);
    EXPECT_TRUE(p->r.diagnostics.empty()) << s.src << "\n" << diags(p->r);
    // Both layouts are tested, since leaving out blanks can join tokens that the normal layout
    // keeps apart.
    for (bool minify : {false, true}) {
      std::string once = print(p->r, {.minify = minify});
      // The printed text is parsed with the same source type because type annotations are still in
      // it; no transform has run.
      auto q = parse_text(once, s.type);
      EXPECT_TRUE(q->r.diagnostics.empty()) << once << "\n" << diags(q->r);
      // The second print is compared with the first, not with the snippet, whose spacing and
      // quotes need not be the printer's. What must hold is that printing its own output changes
      // nothing.
      EXPECT_EQ(print(q->r, {.minify = minify}), once) << s.src;
    }
  }
}

// These run as a script, so rows that need strict mode get it from their own 'use strict' and
// thereby test the directive. In a module they would be strict without it. Only the presence of a
// diagnostic is required; whether the parser also gives up is left open.
TEST(Parse, EarlyErrorsAreReported) {
  const char* cases[] = {
      "'use strict'; var yield = 1;",
      "function f(a, a) { 'use strict'; }",
      "break;",
      "x: x: ;",
      "class A { constructor() {} constructor() {} }",
      "({a = 1});",
      "a + b = c;",
      "++a++;",
      "for (let x of y, z) ;",
      "class A { #x; #x; }",
      "'use strict'; 010;",
      "let let = 1;",
      "a ?? b || c;",
      "class A { static { await; } }",
      "class A { static { const f = async () => { function g() { await x; } }; } }",
  };
  for (const char* src : cases) {
    auto p = parse_text(src, SourceType{Language::JavaScript, false, false});
    EXPECT_FALSE(p->r.diagnostics.empty()) << src;
  }
}

// Duplicate parameter names are found in long lists as in short ones (a long list takes another
// path), at the first name that repeats, and only where the language forbids them.
TEST(Parse, DuplicateParametersInListsOfEveryLength) {
  // Parameter 1 is named `dup`, and so is the one at `repeat_at` (none when it is `n`).
  auto params = [](std::size_t n, std::size_t repeat_at) {
    // For example, n = 4 with repeat_at = 3 gives `p0, dup, p2, dup`, and repeat_at = 4 is never
    // reached and gives `p0, dup, p2, p3`.
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) s += ", ";
      s += i == 1 || i == repeat_at ? std::string("dup") : "p" + std::to_string(i);
    }
    return s;
  };
  struct Case {
    std::size_t n;
    std::size_t repeat_at;
  };
  // Lists with and without a repeat are paired at each length, so a false alarm shows up as
  // clearly as a miss. {5000, 2} puts the repeat near the front of a long list, where {5000, 4999}
  // has it at the very end.
  const Case cases[] = {{4, 3}, {4, 4}, {33, 32}, {33, 33}, {5000, 4999}, {5000, 2}, {5000, 5000}};
  for (const Case& c : cases) {
    const std::string list = params(c.n, c.repeat_at);
    // Three different reasons to forbid repeats although the source is a sloppy script: a 'use
    // strict' body, an arrow function, and a parameter list that is not simple because of its rest
    // element.
    const std::string forms[] = {
        "function f(" + list + ") { 'use strict'; }",
        "(" + list + ") => 0;",
        "function g(" + list + ", ...rest) {}",
    };
    for (const std::string& src : forms) {
      auto p = parse_text(src, SourceType{Language::JavaScript, false, false});
      const bool repeats = c.repeat_at < c.n;
      ASSERT_EQ(p->r.diagnostics.size(), repeats ? 1u : 0u) << c.n << " " << c.repeat_at << "\n" << diags(p->r);
      // Without a repeat there is no diagnostic to look at, and indexing the empty list would be
      // invalid.
      if (!repeats) continue;
      const auto& d = p->r.diagnostics[0];
      EXPECT_EQ(d.message, "Duplicate parameter name not allowed in this context");
      // The repeating name is the one reported, not the one it repeats.
      EXPECT_EQ(d.span.start, src.find("dup", src.find("dup") + 1)) << c.n << " " << c.repeat_at;
    }
  }
  // A sloppy function with simple parameters may repeat names, however many there are.
  auto p = parse_text("function h(" + params(5000, 4999) + ") {}", SourceType{Language::JavaScript, false, false});
  EXPECT_TRUE(p->r.diagnostics.empty()) << diags(p->r);
}

// A const needs its value outside ambient TypeScript (a declaration file, `declare`, a declared
// namespace, module or global block); a type annotation does not stand in for it.
TEST(Parse, ConstWithoutAValueOnlyInAmbientTypeScript) {
  const SourceType dts{Language::TypeScriptDeclaration, true, false};
  struct Case {
    const char* src;
    SourceType type;
    // Whether the missing-initializer message is expected, not whether the row has errors of
    // another kind.
    bool missing;
  };
  const Case cases[] = {
      {"export const a: 0;", kTs, true},
      {"namespace N { export const b: number; }", kTs, true},
      {"class C { m() { const c: string; } }", kTs, true},
      {"const d;", kJs, true},
      {"declare const e: number; export declare const f: 1;", kTs, false},
      {"declare namespace M { const g: number; }", kTs, false},
      {"declare module 'm' { export const h: number; }", kTs, false},
      {"declare global { const i: number; }", kTs, false},
      {"export const j: 0; const k: string;", dts, false},
      {"const l: number = 1; for (const m of n) {}", kTs, false},
  };
  for (const auto& c : cases) {
    auto p = parse_text(c.src, c.type);
    bool missing = false;
    // Looks for this one message among all diagnostics, so an unrelated error can neither satisfy
    // nor spoil a row. In the last row the loop's `const m` has no initializer of its own but gets
    // its value from the iteration, and must not be reported.
    for (const auto& d : p->r.diagnostics) missing |= d.message == "Missing initializer in const declaration";
    EXPECT_EQ(missing, c.missing) << c.src << "\n" << diags(p->r);
  }
}

// Super property access is allowed wherever there is a home object (methods,
// field initialisers, static blocks, with or without `extends`, and arrows
// inside them); a super call only in a derived class's constructor.
TEST(Parse, SuperOnlyWhereTheLanguageAllowsIt) {
  // In the fourth source `[super.x]` is a computed key of `B`, evaluated in the static block
  // around it, so it is `A` that makes it legal. The arrow in the second source takes `super` from
  // its block in the same way.
  const char* valid[] = {
      "class A { static { super.x; super[y]; super[y] = 1; super.m(); super.t`x`; new super.C(); } }",
      "(class { static { const f = () => super[k]; { if (a) super.x; } } });",
      "class A { x = super.y; static z = super[w]; m() { return super.m(); } static s() { return super.name; } }",
      "class A { static { class B { [super.x] = 1; } } }",
      "const o = { m() { return super.x; }, get g() { return super[y]; }, set s(v) { super.s = v; } };",
      "class A extends B { constructor() { super(); super.x; } static { super.y; } }",
  };
  for (const char* src : valid) {
    for (SourceType st : {kJs, kTs}) {
      auto p = parse_text(src, st);
      EXPECT_TRUE(p->r.diagnostics.empty()) << src << "\n" << diags(p->r);
    }
  }
  // A plain function cuts off the surrounding home object, even inside a static block or as a
  // property value; that separates these rows from the arrows and methods above. `A` without
  // `extends` may not call `super()` even in its constructor.
  const char* invalid[] = {
      "class A { static { super(); } }",
      "class A { constructor() { super(); } }",
      "class A extends B { m() { super(); } }",
      "class A { static { function f() { super.x; } } }",
      "function f() { return super.x; }",
      "super.x;",
      "const o = { f: function () { super.x; } };",
  };
  for (const char* src : invalid) {
    auto p = parse_text(src, kJs);
    EXPECT_FALSE(p->r.diagnostics.empty()) << src;
  }
}

TEST(Parse, ConditionalTypesInsideAnExtendsType) {
  // The nested conditional is the function type's return type; the outer one
  // takes the `? true : false`.
  auto p = parse_text("type E<T, U> = (<V>() => V extends T ? 1 : 2) extends <V>() => V extends U ? 1 : 2 ? true : false;",
                      kTs);
  ASSERT_TRUE(p->r.diagnostics.empty()) << diags(p->r);
  // The printer puts parentheses around a function type in the extends position, so the expected
  // text shows where the parser split the two conditionals.
  EXPECT_EQ(print(p->r, {}),
            "type E<T, U> = (<V>() => V extends T ? 1 : 2) extends (<V>() => V extends U ? 1 : 2) ? true : false;\n");
  // Directly in the extends type (a function type's return included) an
  // `infer X extends C ?` is read as a conditional, so the outer one lacks its `?`.
  auto q = parse_text("type I<T> = T extends () => infer R extends string ? R : never;", kTs);
  EXPECT_FALSE(q->r.diagnostics.empty());
}

// Fixes how children hang on the nodes, which code that reads the tree by `a`, `b` and `list`
// depends on. A failure here means the shape has changed, even if printing still gives the same
// text.
TEST(Parse, TreeShapes) {
  auto p = parse_text("a = (b + c) * d; x?.y.z; new Foo;", kJs);
  ASSERT_TRUE(p->r.diagnostics.empty());
  const Node* assign = p->r.program->list[0]->a;
  ASSERT_EQ(assign->kind, Kind::Assign);
  const Node* mul = assign->b;
  EXPECT_EQ(mul->kind, Kind::Binary);
  EXPECT_EQ(mul->op_as<Op>(), Op::Mul);
  EXPECT_EQ(mul->a->kind, Kind::Paren);  // parentheses are kept
  // Offsets count from 0 and the end is exclusive. In `a = (b + c) * d` the opening parenthesis is
  // at 4 and `d` at 14, so the product spans 4 to 15 and includes the parentheses.
  EXPECT_EQ(mul->start, 4u);
  EXPECT_EQ(mul->end, 15u);
  // The whole of `x?.y.z` sits under one chain node. Its child is the `.z` access, and that one's
  // child is `x?.y`, which carries the optional flag.
  const Node* chain = p->r.program->list[1]->a;
  EXPECT_EQ(chain->kind, Kind::Chain);
  EXPECT_TRUE(chain->a->a->has(F_OPTIONAL));
  // `new Foo` is marked so that it can be told from `new Foo()`.
  EXPECT_TRUE(p->r.program->list[2]->a->has(F_NO_ARGS));

  auto t = parse_text("const s = 'a\\u0062\\x63\\n\\'';", kJs);
  EXPECT_EQ(string_value(t->r.program->list[0]->list[0]->b), "abc\n'");
  auto id = parse_text("var \\u0061bc;", kJs);
  EXPECT_EQ(id->r.program->list[0]->list[0]->a->text, "abc");
}

// The dynamic-import collector as the script transform builds it on the walker.
class DynamicImports : public Visitor {
 public:
  // Filled in the order the walker reaches the calls; duplicates would be kept.
  std::vector<std::string> specifiers;
  bool enter(Node*& n) override {
    if (n->kind != Kind::ImportCall) return true;
    // Only a plain string literal is known here; a template such as `./c.js` in backquotes or a
    // variable name is a different kind of node and is passed over.
    if (n->a->kind == Kind::String) {
      std::string v = string_value(n->a);
      // `rfind` with position 0 can match only at the start, so this is a prefix test. `./` alone
      // qualifies, while `.` and bare names like `lodash` do not.
      if (v.rfind("./", 0) == 0 || (v.size() >= 3 && v.rfind("../", 0) == 0)) specifiers.push_back(v);
    }
    // Does not descend into the call, so an import nested in its argument or its options is never
    // collected.
    return false;
  }
};

// The sources cover nested statements, a computed class key and a method body. `./inner.js` is
// missing from the expected list because the outer call's argument is no string and its children
// are skipped; `./opt.js` is missing because it sits in the options of a call already handled.
TEST(Walk, VisitsInSourceOrderAndCanSkipChildren) {
  auto p = parse_text(
      "import('./pages/a.js'); if (x) { import('../b.js'); } import('lodash'); import(`./c.js`); import(name);\n"
      "class K { [import('./k.js')] = 1; m() { return import('./m.js'); } }\n"
      "import(import('./inner.js')); import('./', { with: import('./opt.js') }); import('.');",
      kJs);
  ASSERT_TRUE(p->r.diagnostics.empty()) << diags(p->r);
  DynamicImports v;
  // The element is taken by reference because `walk` hands the visitor the very pointer held in
  // the tree, which it may overwrite.
  for (auto*& s : p->r.program->list) walk(s, v);
  EXPECT_EQ(v.specifiers, (std::vector<std::string>{"./pages/a.js", "../b.js", "./k.js", "./m.js", "./"}));
}

TEST(Walk, VisitorMayReplaceNodes) {
  auto p = parse_text("f(a, b);", kJs);
  struct Renamer : Visitor {
    Arena* arena;
    bool enter(Node*& n) override {
      // Assigning through the reference puts the new node into the parent's slot. It keeps the old
      // start and end, so positions still point at the source.
      if (n->kind == Kind::Identifier && n->text == "a") n = make_identifier(*arena, "renamed", n->start, n->end);
      return true;
    }
  } r;
  // The replacement must come from the arena of the tree it joins, so that both live equally long.
  // This has to be set before the walk, since the pointer has no initial value.
  r.arena = &p->arena;
  walk(p->r.program, r);
  EXPECT_EQ(print(p->r.program, {}, {}), "f(renamed, b);\n");
}

}  // namespace

namespace {

// Every token of `src` with its flags and the comments collected, scanning with a peek before each
// step (when `peeking`) or without.
std::string lex_all(std::string_view src, bool peeking) {
  Arena arena;
  std::vector<Comment> comments;
  Lexer lx(arena, src, comments, true);
  std::string out;
  // The limit keeps a scan that never reaches the end from hanging the test; the sources used here
  // stay far below 1000 tokens.
  for (int guard = 0; guard < 1000; ++guard) {
    if (peeking) {
      Token ahead = lx.peek();
      // Written as a single word with no blank inside, so that the peek test can cut it out again.
      out += "peek:" + std::to_string(static_cast<int>(ahead.kind)) + " ";
    }
    lx.next();
    const Token& t = lx.tok;
    // A token reads as kind/flags, an `n` if a line break precedes it, then its offsets and value:
    // `1/0n@8-9[b]` is `b` at byte 8 on a new line.
    out += std::to_string(static_cast<int>(t.kind)) + "/" + std::to_string(t.flags) + (t.nl_before ? "n" : "") + "@" +
           std::to_string(t.start) + "-" + std::to_string(t.end) + "[" + std::string(t.value) + "] ";
    // The error is recorded right after the token that raised it and then cleared, so that a later
    // token does not report it again.
    if (!lx.error().empty()) {
      out += "error:" + std::string(lx.error()) + " ";
      lx.clear_error();
    }
    // Tested after the token is written, so the end token and its offset are part of the result.
    if (t.kind == Tok::Eof) break;
  }
  for (const Comment& c : comments) out += "comment@" + std::to_string(c.start) + " ";
  return out;
}

}  // namespace

// The token a peek scanned is handed to the next step: it must be the one a scan from there gives,
// with its line break, pure mark, comments and errors.
TEST(Lexer, APeekedTokenIsTheOneTheNextStepScans) {
  const char* cases[] = {
      "a = b => c;",
      "let x = 1\nfoo(x)",
      "x /* one */ + /* @__PURE__ */ f()",
      "a // line\n+ b",
      "\\u0061bc + d",
      "x = 1_",
      "\"unterminated",
      "a\u2028b",
      "`t${a}u` + 0x1F",
      "async x => x; async (y) => y",
  };
  // The sources mix line breaks, comments, a pure mark, an escaped name, template parts and two
  // lexical errors, as these are the things a stored token could lose.
  for (const char* src : cases) {
    // Peeks at a position that erred, or that has comments before the token, keep nothing back.
    std::string plain = lex_all(src, false);
    std::string peeked = lex_all(src, true);
    std::string without_peeks;
    // Removes the `peek:` words and keeps everything else byte for byte. Each piece of the output
    // ends in a blank, so the search always finds one. Error messages that contain blanks are
    // split here but rejoined with the same blanks.
    for (std::size_t at = 0; at < peeked.size();) {
      std::size_t end = peeked.find(' ', at);
      std::string_view word(peeked.data() + at, end - at);
      if (!word.starts_with("peek:")) without_peeks.append(word).push_back(' ');
      at = end + 1;
    }
    EXPECT_EQ(without_peeks, plain) << src;
  }
}

// A block comment ends at the first "*/" after its opening (not at a '*' or '/' of the opening
// itself), and a line break anywhere in it puts one before the next token; the comment's span is
// the whole of it.
TEST(Lexer, BlockCommentEndsAndTheLineBreaksInThem) {
  struct Case {
    const char* src;
    const char* tokens;  // what lex_all gives
  };
  const Case cases[] = {
      {"a/**/b", "1/0@0-1[a] 1/0@5-6[b] 0/0@6-6[] comment@1 "},
      {"a/***/b", "1/0@0-1[a] 1/0@6-7[b] 0/0@7-7[] comment@1 "},
      {"a/*/ */b", "1/0@0-1[a] 1/0@7-8[b] 0/0@8-8[] comment@1 "},
      {"a/* * / x/y **/b", "1/0@0-1[a] 1/0@15-16[b] 0/0@16-16[] comment@1 "},
      {"a /* one\n * two */ b", "1/0@0-1[a] 1/0n@19-20[b] 0/0@20-20[] comment@2 "},
      {"a /* one\r */ b", "1/0@0-1[a] 1/0n@13-14[b] 0/0@14-14[] comment@2 "},
      {"a /* \xE2\x80\xA8 */ b", "1/0@0-1[a] 1/0n@12-13[b] 0/0@13-13[] comment@2 "},
      {"a /* \xE2\x80\xA0 */ b", "1/0@0-1[a] 1/0@12-13[b] 0/0@13-13[] comment@2 "},
      {"a\n/* x */ b", "1/0@0-1[a] 1/0n@10-11[b] 0/0@11-11[] comment@2 "},
      {"a /* one */\n/* two\n */ b", "1/0@0-1[a] 1/0n@23-24[b] 0/0@24-24[] comment@2 comment@12 "},
      {"a /* open", "1/0@0-1[a] 0/0@9-9[] error:Unterminated multi-line comment "},
      {"a /*/", "1/0@0-1[a] 0/0@5-5[] error:Unterminated multi-line comment "},
      {"a /*", "1/0@0-1[a] 0/0@4-4[] error:Unterminated multi-line comment "},
      {"/* @__PURE__ */ f()", "1/8@16-17[f] 14/0@17-18[(] 15/0@18-19[)] 0/0@19-19[] comment@0 "},
      {"a\t\t  \n\t\tb", "1/0@0-1[a] 1/0n@8-9[b] 0/0@9-9[] "},
  };
  for (const Case& c : cases) EXPECT_EQ(lex_all(c.src, false), c.tokens) << c.src;
}

// The lexer finds a block comment's pure mark while it looks for the comment's end: the mark it
// puts on the next token and on the comment is has_pure_annotation's reading of the comment, with
// underscores, slashes and stars around the mark and at the comment's edges.
TEST(Lexer, APureMarkIsReadWhereTheCommentsEndIsFound) {
  struct Case {
    const char* comment;
    bool pure;
  };
  // The mark needs `@` or `#` directly before `__PURE__`, in capitals. `@___PURE__` has one
  // underscore too many, while `@_@__PURE__` has a false start after which the search must go on.
  // The long rows put the mark far from the comment's opening and differ only in the `@`.
  const Case cases[] = {
      {"/*@__PURE__*/", true},          {"/*#__PURE__*/", true},
      {"/* @__PURE__ */", true},        {"/*__PURE__*/", false},
      {"/* __PURE__ */", false},        {"/* x__PURE__ */", false},
      {"/* @___PURE__ */", false},      {"/* @__PURE_ */", false},
      {"/* @__pure__ */", false},       {"/* a_b c__d @__PURE__ */", true},
      {"/* __x__ #__PURE__ */", true},  {"/* a/b/ @__PURE__ */", true},
      {"/*** @__PURE__ ***/", true},    {"/* @__PURE__*/", true},
      {"/* @_ */", false},              {"/*_*/", false},
      {"/*@__PURE__ @__PURE__*/", true}, {"/* @_@__PURE__ */", true},
      {"/**\n * @__PURE__\n */", true},
      {"/* xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx_x/ @__PURE__ */", true},
      {"/* xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx_x/ __PURE__ */", false},
  };
  for (const Case& c : cases) {
    // The call after the comment supplies the token that takes the mark.
    const std::string src = std::string(c.comment) + " f()";
    Arena arena;
    std::vector<Comment> comments;
    Lexer lx(arena, src, comments, true);
    // One step reads past the comment to `f`, which fills both the token and the comment list.
    lx.next();
    ASSERT_EQ(lx.tok.kind, Tok::Identifier) << c.comment;
    EXPECT_EQ((lx.tok.flags & T_PURE) != 0, c.pure) << c.comment;
    ASSERT_EQ(comments.size(), 1u) << c.comment;
    EXPECT_EQ(comments[0].pure, c.pure) << c.comment;
    // Scans the comment's text on its own, so the lexer's combined search and the separate
    // function cannot drift apart.
    EXPECT_EQ(has_pure_annotation(comments[0].text), c.pure) << c.comment;
    // The stored text includes the opening and closing delimiters.
    EXPECT_EQ(comments[0].text, c.comment);
  }
}

// The quick look at the next token's first bytes may only say no where a peek finds another
// token: across blanks, line breaks, comments (HTML-like ones in scripts too) and the input's end.
TEST(Lexer, TheQuickLookAheadNeverRulesOutWhatAPeekFinds) {
  const char* cases[] = {
      "a => b", "a  =>b", "a\t=> b", "a\n=> b", "a /* c */ => b", "a // c\n=> b", "a=>b", "a\u00A0=> b",
      "a\u2028=> b", "a <!-- c\n=> b", "a\n--> c\n=> b", "a:", "a :b", "a\n: b", "a /**/: b", "a ::",
      "a = > b", "a == b", "a >= b", "a", "a ", "a ? b : c",
  };
  // Bytes that plainly start another token: a no.
  const char* plainly_not_an_arrow[] = {"a = > b", "a == b", "a >= b", "a", "a ", "a ? b : c", "a :b"};
  // HTML-like comments exist only in scripts. In a module `a <!-- c` does not hide the rest of the
  // line, so the peek sees a different token and the row may demand nothing.
  for (bool module : {true, false}) {
    // Returns a lexer that has already read the first token, so both looks start just after `a`.
    // The arena and the comment list belong to the caller because the lexer goes on being used
    // after this returns.
    auto lexer_at_second = [&](std::string_view src, Arena& arena, std::vector<Comment>& comments) {
      Lexer lx(arena, src, comments, module);
      lx.next();
      return lx;
    };
    for (const char* src : cases) {
      Arena arena;
      std::vector<Comment> comments;
      Lexer lx = lexer_at_second(src, arena, comments);
      const Token ahead = lx.peek();
      // The check runs one way only: if the peek finds an arrow, the quick look must allow it. A
      // yes before some other token costs only a full peek and is accepted.
      if (ahead.kind == Tok::Arrow) {
        EXPECT_TRUE(lx.next_may_start_with('=', '>')) << src;
      }
      if (ahead.kind == Tok::Colon) {
        EXPECT_TRUE(lx.next_may_start_with(':')) << src;
      }
    }
    for (const char* src : plainly_not_an_arrow) {
      Arena arena;
      std::vector<Comment> comments;
      Lexer lx = lexer_at_second(src, arena, comments);
      EXPECT_FALSE(lx.next_may_start_with('=', '>')) << src;
    }
  }
}

// Each reserved word scans as its own token; words that differ in a letter, a case or a length
// stay identifiers.
TEST(Lexer, ReservedWordsAndTheirNearMisses) {
  const std::pair<const char*, Tok> words[] = {
      {"break", Tok::KwBreak},     {"case", Tok::KwCase},         {"catch", Tok::KwCatch},
      {"class", Tok::KwClass},     {"const", Tok::KwConst},       {"continue", Tok::KwContinue},
      {"debugger", Tok::KwDebugger}, {"default", Tok::KwDefault}, {"delete", Tok::KwDelete},
      {"do", Tok::KwDo},           {"else", Tok::KwElse},         {"enum", Tok::KwEnum},
      {"export", Tok::KwExport},   {"extends", Tok::KwExtends},   {"false", Tok::KwFalse},
      {"finally", Tok::KwFinally}, {"for", Tok::KwFor},           {"function", Tok::KwFunction},
      {"if", Tok::KwIf},           {"import", Tok::KwImport},     {"in", Tok::KwIn},
      {"instanceof", Tok::KwInstanceof}, {"new", Tok::KwNew},     {"null", Tok::KwNull},
      {"return", Tok::KwReturn},   {"super", Tok::KwSuper},       {"switch", Tok::KwSwitch},
      {"this", Tok::KwThis},       {"throw", Tok::KwThrow},       {"true", Tok::KwTrue},
      {"try", Tok::KwTry},         {"typeof", Tok::KwTypeof},     {"var", Tok::KwVar},
      {"void", Tok::KwVoid},       {"while", Tok::KwWhile},       {"with", Tok::KwWith},
  };
  // Gives the kind of the first token only; whatever follows the word matters just for the bytes
  // the lexer can see.
  auto scan = [](std::string_view src) {
    Arena arena;
    std::vector<Comment> comments;
    Lexer lx(arena, src, comments, true);
    lx.next();
    return lx.tok.kind;
  };
  for (const auto& [word, tok] : words) {
    const std::string w = word;
    EXPECT_EQ(scan(w), tok) << w;
    EXPECT_EQ(scan(w + "s"), Tok::Identifier) << w;
    EXPECT_EQ(scan(w.substr(0, w.size() - 1)), Tok::Identifier) << w;  // no reserved word is another's prefix
    std::string upper = w;
    // Relies on each word in the table starting with a lower-case letter.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_EQ(scan(upper), Tok::Identifier) << w;
    std::string last = w;
    // Changes the last letter but keeps the length, so a match on length and first letters alone
    // would be caught. The choice between two letters ensures that it really changes.
    last.back() = last.back() == 'x' ? 'y' : 'x';
    EXPECT_EQ(scan(last), Tok::Identifier) << w;
    // With text after the word, its first eight bytes are read at once (a longer word shares
    // them with the keyword it begins with).
    const std::string after = " = 12345678;";
    // For `do` the first eight bytes are `do = 123`, so the word's own length has to limit the
    // comparison.
    EXPECT_EQ(scan(w + after), tok) << w;
    EXPECT_EQ(scan(w + "s" + after), Tok::Identifier) << w;
    EXPECT_EQ(scan(w + "_x1" + after), Tok::Identifier) << w;
    EXPECT_EQ(scan(w.substr(0, w.size() - 1) + after), Tok::Identifier) << w;
    EXPECT_EQ(scan(upper + after), Tok::Identifier) << w;
  }
  // `let`, `yield`, `async`, `await` and `of` have a meaning only in certain places, so the lexer
  // leaves them as identifiers even in a module. `instanceOf` and `instanceofx` share their first
  // eight bytes with `instanceof`, so a comparison that stopped there would take them for the
  // keyword.
  for (const char* w : {"let", "yield", "async", "await", "of", "instanceOf", "instanceofx", "functio", "x", "_if"}) {
    EXPECT_EQ(scan(w), Tok::Identifier) << w;
    EXPECT_EQ(scan(std::string(w) + " = 12345678;"), Tok::Identifier) << w;
  }
}
