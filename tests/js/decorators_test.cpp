/*
 * Compiles small TypeScript classes with decorators and checks the JavaScript in two ways. Most
 * tests search the output for exact fragments, so they depend on the printer's spacing and on the
 * names of helpers and generated bindings. The evaluation-order and `super` tests instead write
 * the output to a temporary module, run it in node and compare what it prints. Both ways compile
 * through compile_ts, whose `legacy` flag chooses between the older decorator semantics and the
 * standard ones. The tests that run code check for node first and skip without it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/run_command.hpp"
#include "js/toolchain.hpp"
#include "platform/fs.hpp"

using namespace vornel;

namespace {

// Compression and minification are not requested, so the fragments can be matched with their
// spaces and line breaks. `assign_fields` turns the fields of decorated classes into assignments
// in the constructor.
js::CompileResult compile_ts(std::string_view src, bool legacy, bool assign_fields = false) {
  js::CompileOptions o;
  o.source_type = js::SourceType{js::Language::TypeScript, true, false};
  o.transform.legacy_decorators = legacy;
  o.transform.assign_class_fields = assign_fields;
  return js::compile(src, o);
}

TEST(LegacyDecorators, MembersParametersAndClass) {
  auto r = compile_ts(R"(import { dec, inj, cls } from "./d";
export @cls("x") class A extends Base {
  @dec() name: string = "n";
  @dec() static count = 1;
  constructor(@inj() private readonly svc: Service, @inj() other: number) { super(); }
  @dec() run(@inj() a: number) {}
  @dec get value() { return 1; }
  ["computed"]() {}
  @dec ["k" + 1]() {}
}
)",
                      true, true);
  ASSERT_FALSE(r.gave_up);
  const std::string& c = r.code;
  // The last argument of __decorate tells the member kinds apart: `void 0` for a field, which has
  // no descriptor, and `null` for a method or accessor, whose descriptor the helper looks up.
  // Static members are decorated on `A`, the others on `A.prototype`. The number in __param is the
  // parameter's position. The two-line fragment pins the order: the parameter property is set
  // before the field initializer runs.
  for (const char* want : {"var __decorate = function", "let A = class A extends Base",
                           "this.svc = svc;\n    this.name = \"n\";", "__decorate([dec()], A.prototype, \"name\", void 0);",
                           "__decorate([dec(), __param(0, inj())], A.prototype, \"run\", null);",
                           "__decorate([dec], A.prototype, \"value\", null);",
                           "__decorate([dec()], A, \"count\", void 0);",
                           "__decorate([dec], A.prototype, \"k\" + 1, null);",
                           "A = __decorate([cls(\"x\"), __param(0, inj()), __param(1, inj())], A);", "export { A };"}) {
    EXPECT_NE(c.find(want), std::string::npos) << want << "\n" << c;
  }
  // The source has no "@" apart from its decorators, so one found in the output is a decorator
  // left behind.
  EXPECT_EQ(c.find("@"), std::string::npos) << c;
  EXPECT_EQ(c.find("this.other"), std::string::npos) << c;  // a decorated parameter is no property
  EXPECT_NE(c.find("import { dec, inj, cls }"), std::string::npos) << c;  // used by the calls: kept
}

TEST(LegacyDecorators, DecoratorBeforeExportAndDefaultClass) {
  // Covers a decorator on either side of `export`. The result of __decorate has to be assigned
  // back, so the unnamed default class needs a binding, `_default`, which is then exported.
  auto r = compile_ts("@sealed export class B {}\nexport default @sealed class {}\n", true);
  ASSERT_FALSE(r.gave_up);
  EXPECT_NE(r.code.find("B = __decorate([sealed], B);"), std::string::npos) << r.code;
  EXPECT_NE(r.code.find("export { B };"), std::string::npos) << r.code;
  EXPECT_NE(r.code.find("export default _default;"), std::string::npos) << r.code;
  EXPECT_EQ(r.code.find("@"), std::string::npos) << r.code;
}

TEST(LegacyDecorators, ClassesInsideFunctionsAndNoDecoratorsUntouched) {
  // Field assignment is switched on for the whole compile, yet `Plain` must keep `x = 1;` as a
  // field because it carries no decorator.
  auto r = compile_ts("function f() { @d class Inner { @d m() {} } return Inner; }\nclass Plain { x = 1; }\n", true, true);
  ASSERT_FALSE(r.gave_up);
  EXPECT_NE(r.code.find("Inner = __decorate([d], Inner);"), std::string::npos) << r.code;
  EXPECT_NE(r.code.find("x = 1;"), std::string::npos) << r.code;
  EXPECT_EQ(r.code.find("this.x"), std::string::npos) << r.code;  // only decorated classes change
}

// Standard decorators: the class forms all become plain bindings, nothing of
// the decorator or `accessor` syntax is left for the browser to reject.
TEST(StandardDecorators, EveryClassFormIsLowered) {
  struct Case {
    const char* source;
    std::vector<const char*> want;
  };
  // Each source lists fragments that must all appear. The unnamed default class must still report
  // "default" as its name. The last class has no decorators: `accessor` alone is lowered, and its
  // computed key is stored by the getter and reused by the setter, so `k()` runs once.
  const Case cases[] = {
      {"export @d class A { @d m() {} }\n", {"export let A = (() => {", "kind: \"method\", name: \"m\""}},
      {"@d export class B {}\n", {"export let B = (() => {", "kind: \"class\""}},
      {"export default @d class {}\n",
       {"let _default = (() => {", "export { _default as default };", "Object.defineProperty(this, \"name\", { value: \"default\""}},
      {"export default @d class C {}\n", {"let C = (() => {", "export { C as default };"}},
      {"const E = @d class { @d accessor v = 1; };\n", {"const E = (() => {", "var E = class {", "#v_storage", "kind: \"accessor\""}},
      {"class F { static accessor [k()] = 2; accessor #p; }\n",
       {"static get [_accessor_key = __propKey(k())]()", "static set [_accessor_key](value)", "#p_storage;", "get #p()"}},
  };
  for (const auto& c : cases) {
    auto r = compile_ts(c.source, false);
    ASSERT_FALSE(r.gave_up) << c.source;
    // The streamed message is evaluated only when the expectation fails, so index 0 is read only
    // if there is a diagnostic.
    EXPECT_TRUE(r.transform_diagnostics.empty()) << c.source << r.transform_diagnostics[0].message;
    for (const char* w : c.want) EXPECT_NE(r.code.find(w), std::string::npos) << c.source << "wants " << w << "\n" << r.code;
    EXPECT_EQ(r.code.find("@d"), std::string::npos) << r.code;
    EXPECT_EQ(r.code.find("accessor v"), std::string::npos) << r.code;
  }
}

TEST(StandardDecorators, ParameterDecoratorsAreReportedAndDropped) {
  auto r = compile_ts("class A { @m run(@p x: number) {} }\n", false);
  // Standard decorators have no form for parameters. The compile reports exactly one diagnostic,
  // which names the option that allows them, and still gives output. The assertion also guards the
  // index below.
  ASSERT_EQ(r.transform_diagnostics.size(), 1u);
  EXPECT_NE(r.transform_diagnostics[0].message.find("experimentalDecorators"), std::string::npos);
  EXPECT_EQ(r.code.find("@p"), std::string::npos) << r.code;
}

// Compiles `src` with standard decorators and runs it as a module in node;
// what it printed, or nothing when node is missing.
std::optional<std::string> run_standard(std::string_view src) {
  auto r = compile_ts(src, false);
  EXPECT_FALSE(r.gave_up);
  for (const auto& d : r.parse_diagnostics) ADD_FAILURE() << d.message;
  for (const auto& d : r.transform_diagnostics) ADD_FAILURE() << d.message;
  // The random suffix gives each run its own folder, so parallel tests cannot overwrite each
  // other's main.mjs.
  auto dir = std::filesystem::temp_directory_path() / ("vornel-dec-" + fs::random_suffix());
  std::filesystem::create_directories(dir);
  // The .mjs extension makes node load the file as a module, which the top-level `await` in the
  // `super` test needs.
  EXPECT_TRUE(fs::write_file(dir / "main.mjs", r.code));
  // Standard error is merged in, so an exception thrown by the compiled code shows up in the
  // comparison.
  std::string out = vornel::testing::run_command("node " + (dir / "main.mjs").string() + " 2>&1");
  std::filesystem::remove_all(dir);
  if (out.empty()) ADD_FAILURE() << r.code;
  return out;
}

// The shell returns 0 only if node was found and ran.
bool have_node() { return std::system("node --version > /dev/null 2>&1") == 0; }

// Decorators and computed keys are evaluated as one sequence in source order:
// a member's decorators, then its key, whether or not other members are
// decorated; and the members still get their keys.
TEST(StandardDecorators, KeysAndDecoratorsAreEvaluatedInSourceOrder) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  // `k` and `d` log when they are evaluated, not when a decorator is applied. `obj` checks key
  // conversion: a property key asks for a string first, so toString must win over valueOf.
  auto out = run_standard(R"(
const log: string[] = [];
const k = (s: string) => { log.push("key " + s); return s; };
const d = (s: string) => { log.push("dec " + s); return () => {}; };
const obj = { valueOf: () => "by valueOf", toString: () => "by toString" };
@d("cls") class A {
  [k("a")]() { return "a"; }
  @d("b") [k("b")]() { return "b"; }
  static [k("c")] = 1;
  @d("e") x = 1;
  [k("f")] = 2;
  accessor [k("g")] = 3;
  @d("h") static accessor [k("h")] = 4;
  [obj]() { return "key"; }
}
const a: any = new A();
console.log(log.join(", "));
console.log(a.a(), a.b(), (A as any).c, a.x, a.f, a.g, (A as any).h, a["by toString"]());
)");
  ASSERT_TRUE(out);
  // The class decorator is evaluated before any member. For `b` the log shows "dec b" and then
  // "key b", while the undecorated `c` adds only "key c" at its own place.
  EXPECT_EQ(*out,
            "dec cls, key a, dec b, key b, key c, dec e, key f, key g, dec h, key h\n"
            "a b 1 1 2 3 4 key\n");
}

// A decorated private method, static method or getter that uses `super`
// finds the parent's members, also when the class defines its own of that
// name.
TEST(StandardDecorators, DecoratedPrivateMembersUseSuper) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  // `C` overrides greet and sg, so a lookup that started at the class itself would print "own".
  // Traced: `#m("!")` gives "base c" plus "!", and `wrap` adds the brackets; `#g` is 1 + 1 = 2.
  // `#later` reaches `super` through an arrow function inside an async method.
  auto out = run_standard(R"(
class Base {
  greet() { return "base " + this.tag; }
  static sg() { return "static base"; }
  get v() { return 1; }
}
const wrap = (f: any, ctx: ClassMethodDecoratorContext) => function (this: any, ...a: any[]) { return "[" + f.apply(this, a) + "]"; };
const plain = (f: any) => f;
class C extends Base {
  tag = "c";
  @wrap #m(x: string) { return super.greet() + x; }
  @wrap static #s() { return super.sg(); }
  @plain get #g() { return super.v + 1; }
  @plain async #later() { return (() => super.greet())(); }
  greet() { return "own"; }
  static sg() { return "own static"; }
  run() { return [this.#m("!"), this.#g]; }
  later() { return this.#later(); }
  static srun() { return C.#s(); }
}
const c: any = new C();
console.log(JSON.stringify([c.run(), C.srun(), await c.later()]));
)");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "[[\"[base c!]\",2],\"[static base]\",\"base c\"]\n");
}

TEST(LegacyDecorators, AccessorFieldsBecomeGetterAndSetter) {
  // The initial value moves into private storage and `x` becomes a getter and setter pair on the
  // prototype. That is why the last argument is `null`, as for a method, and not `void 0` as for a
  // plain field.
  auto r = compile_ts("class A { @d accessor x = 1; }\n", true);
  ASSERT_FALSE(r.gave_up);
  EXPECT_NE(r.code.find("#x_storage = 1;"), std::string::npos) << r.code;
  EXPECT_NE(r.code.find("__decorate([d], A.prototype, \"x\", null);"), std::string::npos) << r.code;
}

}  // namespace
