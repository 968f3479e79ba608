// Namespace lowering: the expected texts follow the reference compiler's
// emit (exported variables live on the namespace object, merged blocks see
// each other's exports through it), in this printer's layout.
#include <gtest/gtest.h>

#include <string>

#include "js/toolchain.hpp"

using namespace vornel;

namespace {

// Compiles one snippet as a TypeScript module without JSX and returns the printed code. The checks
// are EXPECT because gtest's fatal ASSERT cannot be used in a function that returns a value; after
// a failure the text still goes back and the caller's comparison runs too.
std::string compile_ts(std::string_view src) {
  js::CompileOptions o;
  o.source_type = js::SourceType{js::Language::TypeScript, true, false};
  o.transform.typescript = true;
  auto r = js::compile(src, o);
  EXPECT_FALSE(r.gave_up) << src;
  EXPECT_TRUE(r.transform_diagnostics.empty()) << src;
  return r.code;
}

// Compares whole outputs, so a change in indentation or line breaks fails here as well as a wrong
// reference. In the second row `a` comes from the earlier block and prints as `N.a`, while the
// parameter `a` of `f` stays bare. The closing `N || (N = {})` creates the object for the first
// block and reuses it for later ones; an inner namespace goes through `N.P` in the same way, so
// its local `P` and the property are one object.
TEST(NamespaceLowering, ExportsLiveOnTheNamespaceObject) {
  struct Case {
    const char* name;
    const char* source;
    const char* want;
  };
  const Case cases[] = {
      {"an exported let is read and written through the object",
       "namespace N { export let x = 1; export function inc() { return ++x; } }\n",
       "var N;\n(function(N) {\n  N.x = 1;\n  function inc() {\n    return ++N.x;\n  }\n  N.inc = inc;\n})(N || (N = {}));\n"},
      {"a later block reads an earlier block's export; a parameter shadows it",
       "namespace N { export const a = 1; }\nnamespace N { export const b = a + 1; function f(a: number) { return a; } }\n",
       "var N;\n(function(N) {\n  N.a = 1;\n})(N || (N = {}));\n(function(N) {\n  N.b = N.a + 1;\n  function f(a) {\n    return a;\n"
       "  }\n})(N || (N = {}));\n"},
      {"export import is an exported alias",
       "namespace M { export import d = N.x; export const e = d; }\n",
       "var M;\n(function(M) {\n  M.d = N.x;\n  M.e = M.d;\n})(M || (M = {}));\n"},
      {"destructured exports are assigned; a declaration without a value emits nothing",
       "namespace N { export const { a, b: [c] } = o; export let later; }\n",
       "var N;\n(function(N) {\n  ({ a: N.a, b: [N.c] } = o);\n})(N || (N = {}));\n"},
      {"a shorthand property keeps its key and reads the export",
       "namespace N { export let x = 1; export const o = { x }; }\n",
       "var N;\n(function(N) {\n  N.x = 1;\n  N.o = { x: N.x };\n})(N || (N = {}));\n"},
      {"merged inner namespaces see each other's exports",
       "namespace N { export namespace P { export const q = 1; } export namespace P { export const r = q; } }\n",
       "var N;\n(function(N) {\n  var P;\n  (function(P) {\n    P.q = 1;\n  })(P = N.P || (N.P = {}));\n  (function(P) {\n"
       "    P.r = P.q;\n  })(P = N.P || (N.P = {}));\n})(N || (N = {}));\n"},
      {"an exported function stays local in its own block, qualified in another",
       "namespace N { export function f() { return 1; } f(); }\nnamespace N { f(); }\n",
       "var N;\n(function(N) {\n  function f() {\n    return 1;\n  }\n  N.f = f;\n  f();\n})(N || (N = {}));\n(function(N) {\n"
       "  N.f();\n})(N || (N = {}));\n"},
  };
  // A mismatch does not end the loop, so one run shows every failing row, each labelled with its
  // name.
  for (const auto& c : cases) EXPECT_EQ(compile_ts(c.source), c.want) << c.name;
}

}  // namespace
