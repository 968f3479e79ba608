#include "test_runner/test_runner.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "platform/text.hpp"
#include "test_runner/test_report.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace vornel;
using namespace vornel::test_runner;

class Project {
 public:
  Project() {
    root_ = stdfs::temp_directory_path() / ("vornel-tests-" + std::to_string(::getpid()) + "-" + std::to_string(n_++));
    stdfs::remove_all(root_);
    stdfs::create_directories(root_ / "src");
    root_ = stdfs::canonical(root_);
    config.root = root_;
  }
  ~Project() { stdfs::remove_all(root_); }
  stdfs::path write(const std::string& rel, std::string_view text) {
    stdfs::path p = root_ / rel;
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  TestFileReport run(const std::string& rel, std::string_view text) {
    auto report = run_test_file(write(rel, text), config);
    EXPECT_TRUE(report.has_value()) << report.error().message();
    return report ? *report : TestFileReport{};
  }
  const stdfs::path& root() const { return root_; }
  VornelConfig config;

 private:
  static inline int n_ = 0;
  stdfs::path root_;
};

std::string status_name(TestStatus s) {
  return s == TestStatus::Passed ? "passed" : s == TestStatus::Failed ? "failed" : "skipped";
}

// A failure's text without the place in the project's code it names at the
// end of its first line (" (src/a.test.js:3:14)"), which tests of their own
// check.
std::string without_place(std::string error) {
  std::size_t end = std::min(error.find('\n'), error.size());
  std::size_t open = error.rfind(" (src/", end);
  if (open == std::string::npos || end == 0 || error[end - 1] != ')') return error;
  std::string_view place = std::string_view(error).substr(open + 2, end - open - 3);
  std::size_t col = place.rfind(':'), line = col == std::string_view::npos ? col : place.rfind(':', col - 1);
  if (line == std::string_view::npos) return error;
  auto digits = [](std::string_view t) { return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos; };
  if (!digits(place.substr(col + 1)) || !digits(place.substr(line + 1, col - line - 1))) return error;
  return error.erase(open, end - open);
}

// "status name: error" of every result.
std::vector<std::string> lines(const TestFileReport& r) {
  std::vector<std::string> out;
  for (const auto& t : r.results) {
    std::string line = status_name(t.status) + " " + (t.suite.empty() ? "" : t.suite + " > ") + t.name;
    if (t.error) line += ": " + without_place(*t.error);
    out.push_back(line);
  }
  return out;
}

TEST(TestScripts, CommentsAndModuleLinesOfTheScriptForm) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"export default function App() {}", "var __default = function App() {}"},
      {"export { a, b };", ""},
      {"import x from './x';", ""},
      {"export async function f() {}", ""},
      {"const s = 'export default';", "const s = 'export default';"},
      {"export const s = 'export default';", "const s = 'default';"},
      {"  export let y = 1;", "  let y = 1;"},
      {"import", "import"},  // shorter than 7 bytes
      {"var a = 'http://x'; // note", "var a = 'http://x'; "},
      {"var a = 1; // note\nvar b = 2;", "var a = 1; \nvar b = 2;"},
      {"var a = /* gone\nstill gone */ 1;", "var a =  1;"},
      {"var s = \"it's\"; // not a comment until the flag flips back", "var s = \"it's\"; // not a comment until the flag flips back"},
      {"a / b; c // d", "a / b; c "},
      {"x = 1; /* open", "x = 1; "},
      {"one\r\ntwo\n", "one\ntwo"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_js_comments(c.in), c.out) << c.in;
}

TEST(TestScripts, ResultListOfTheFramework) {
  auto results = parse_test_results(
      R"([{"name":"a","suite":"s","status":"passed","error":null,"duration":12},
          {"name":"b","status":"failed","error":"boom","duration":-3},
          {"name":"c","status":"weird","duration":1.5},
          {"status":"passed","duration":18446744073709551615},
          7])");
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[0].suite, "s");
  EXPECT_EQ(results[0].duration_ms, 12u);
  EXPECT_FALSE(results[0].error.has_value());
  EXPECT_EQ(results[1].status, TestStatus::Failed);
  EXPECT_EQ(results[1].error, "boom");
  EXPECT_EQ(results[1].duration_ms, 0u);
  EXPECT_EQ(results[2].status, TestStatus::Skipped);
  EXPECT_EQ(results[2].duration_ms, 0u);
  EXPECT_EQ(results[3].name, "unknown");
  EXPECT_EQ(results[3].duration_ms, 18446744073709551615ull);
  EXPECT_EQ(results[4].name, "unknown");
  EXPECT_EQ(results[4].status, TestStatus::Skipped);
  EXPECT_TRUE(parse_test_results("{}").empty());
  EXPECT_TRUE(parse_test_results("not json").empty());
}

TEST(TestRunner, MatchersAndTheirMessages) {
  Project p;
  auto report = p.run("src/matchers.test.js", R"JS(
it('toEqual arrays', () => expect([1, 2]).toEqual([1, 2]));
it('toEqual member order', () => expect({a: 1, b: 2}).toEqual({b: 2, a: 1}));
it('NaN', () => expect(NaN).toBe(NaN));
it('undefined to be null', () => expect(undefined).toBeNull());
it('contain', () => { expect('abc').toContain('b'); expect([1, 2]).toContain(2); });
it('contain number', () => expect(5).toContain(5));
it('not contain number', () => expect(5).not.toContain(5));
it('contain string', () => expect('abc').toContain('z'));
it('length', () => expect(null).toHaveLength(2));
it('throw', () => expect(() => {}).toThrow());
it('throws', () => expect(() => { throw new Error('x'); }).toThrow());
it('not throw', () => expect(() => { throw new Error('inner'); }).not.toThrow());
it('not null', () => expect(null).not.toBeNull());
it('defined', () => expect(undefined).toBeDefined());
it('throws a string', () => { throw 'plain'; });
it('throws empty message', () => { throw new Error(''); });
it('throws null', () => { throw null; });
it('throws empty string', () => { throw ''; });
describe('math', () => { it.skip('later', () => { throw 1; }); });
describe('broken block', () => { throw 'text'; });
)JS");
  std::vector<std::string> expected = {
      "passed toEqual arrays",
      "passed toEqual member order",
      "passed NaN",
      "failed undefined to be null: Expected undefined to be null",
      "passed contain",
      "failed contain number: toContain requires string or array",
      "passed not contain number",
      "failed contain string: Expected \"abc\" to contain \"z\"",
      "failed length: Expected length 2 but got undefined",
      "failed throw: Expected function to throw",
      "passed throws",
      "failed not throw: Expected function NOT to throw but it threw: inner",
      "failed not null: Expected NOT to be null",
      "failed defined: Expected value to be defined",
      "failed throws a string: plain",
      "failed throws empty message: Error",
      "failed throws null: null",
      "failed throws empty string: ",
      "skipped math > later",
      "failed broken block: describe block error: text",
  };
  EXPECT_EQ(lines(report), expected);
  EXPECT_EQ(report.total, expected.size());
  EXPECT_EQ(report.passed + report.failed + report.skipped, report.total);
  EXPECT_EQ(report.skipped, 1u);
}

// toContain looks among the elements of any iterable, as an array's; its
// negation fails on what holds the item and on a value gone missing, and
// not.toThrow on a value that is no function: each of these passed once
// whatever the value held. toHaveLength takes the empty string's length.
TEST(TestRunner, ContainAndNotThrowJudgeEveryKindOfValue) {
  struct Case {
    const char* assertion;
    const char* error;  // null: passes
  };
  const Case cases[] = {
      {"expect(new Set([1, 2])).toContain(2)", nullptr},
      {"expect(new Set([1, 2])).toContain(3)", "Expected Set {1, 2} to contain 3"},
      {"expect(new Set([1])).not.toContain(1)", "Expected Set {1} NOT to contain 1"},
      {"expect(new Set([1])).not.toContain(2)", nullptr},
      {"expect(new Uint8Array([1, 2])).toContain(2)", nullptr},
      {"expect(new Uint8Array([1, 2])).not.toContain(2)", "Expected Uint8Array [1, 2] NOT to contain 2"},
      {"expect(new Map([['k', 1]])).not.toContain('k')", nullptr},  // a Map holds its entries
      {"expect((function () { return arguments; })(7)).toContain(7)", nullptr},
      {"expect([{a: 1}]).toContain({a: 1})", "Expected array to contain {\"a\": 1}"},
      {"expect([1, 2]).not.toContain(2)", "Expected array NOT to contain 2"},
      {"expect(null).not.toContain(1)", "toContain requires string or array"},
      {"expect(undefined).not.toContain('a')", "toContain requires string or array"},
      {"expect(null).toContain(1)", "toContain requires string or array"},
      {"expect({a: 1}).toContain('a')", "toContain requires string or array"},
      {"expect({a: 1}).not.toContain('a')", nullptr},
      {"expect(5).not.toContain(5)", nullptr},
      {"expect('abc').not.toContain('b')", "Expected \"abc\" NOT to contain \"b\""},
      {"expect(1).not.toThrow()", "toThrow expects a function"},
      {"expect(undefined).not.toThrow(TypeError)", "toThrow expects a function"},
      {"expect(() => {}).not.toThrow()", nullptr},
      {"expect('').toHaveLength(0)", nullptr},  // falsy, and of length 0
      {"expect('ab').toHaveLength(0)", "Expected length 0 but got 2"},
      {"expect(0).toHaveLength(0)", "Expected length 0 but got undefined"},
      {"expect(null).toHaveLength(0)", "Expected length 0 but got undefined"},
  };
  std::string file;
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    file += std::string("it(`") + c.assertion + "`, () => { " + c.assertion + "; });\n";
    expected.push_back((c.error ? "failed " : "passed ") + std::string(c.assertion) + (c.error ? std::string(": ") + c.error : ""));
  }
  Project p;
  EXPECT_EQ(lines(p.run("src/contain.test.js", file)), expected);
}

// A getter or proxy that throws while toEqual compares fails the test with
// its error, also under not (where it was taken for "not equal" and passed).
TEST(TestRunner, AComparisonThatThrowsFailsEitherWay) {
  Project p;
  auto report = p.run("src/throwing.test.js", R"JS(
const getter = () => ({ get a() { throw new Error('getter threw'); } });
const keys = () => new Proxy({}, { ownKeys() { throw new Error('keys trap'); } });
it('not, getter', () => expect(getter()).not.toEqual({ a: 1 }));
it('not, proxy', () => expect(keys()).not.toEqual({ a: 1 }));
it('not, nested getter', () => expect({ x: getter() }).not.toEqual({ x: { a: 2 } }));
it('getter', () => expect(getter()).toEqual({ a: 1 }));
it('not, plain values still pass', () => expect({ a: 1 }).not.toEqual({ a: 2 }));
)JS");
  EXPECT_EQ(lines(report), (std::vector<std::string>{
                               "failed not, getter: getter threw",
                               "failed not, proxy: keys trap",
                               "failed not, nested getter: getter threw",
                               "failed getter: getter threw",
                               "passed not, plain values still pass",
                           }));
}

// A test or block registered inside a running test fails that test: made
// later, the outer test passed whatever the inner one held.
TEST(TestRunner, RegisteringInsideATestFailsIt) {
  Project p;
  auto report = p.run("src/nested.test.js", R"JS(
it('it inside', () => { it('inner', () => expect(1).toBe(2)); });
it('describe inside', async () => { await null; describe('block', () => {}); });
describe('after', () => { it('still registers', () => {}); });
)JS");
  EXPECT_EQ(lines(report), (std::vector<std::string>{
                               "failed it inside: it() and test() cannot be called inside a test: put it inside a "
                               "describe block instead",
                               "failed describe inside: describe() cannot be called inside a test: put it inside a "
                               "describe block instead",
                               "passed after > still registers",
                           }));
}

// A failure names the line and column of the project's code it came from, in
// the file as written (types and JSX gone from what runs): the assertion in
// the test file, the throw in a module of the project, a failing hook, and an
// error at the top of the file. Packages' frames are passed over.
TEST(TestRunner, FailuresNameTheirPlaceInTheSourceFile) {
  Project p;
  p.write("src/lib/parse.ts", R"TS(export interface Options {
  strict: boolean;
}

export function parse(text: string, options: Options = { strict: true }): number {
  const n: number = Number(text);
  if (options.strict && Number.isNaN(n)) throw new RangeError(`not a number: ${text}`);
  return n;
}
)TS");
  p.write("node_modules/helper/index.js", "export function check(v) {\n  if (!v) throw new Error('falsy value');\n}\n");
  p.write("node_modules/helper/package.json", R"({"name": "helper", "type": "module", "main": "index.js"})");
  auto report = p.run("src/place.test.ts", R"TS(import { describe, it, expect, beforeEach } from 'vitest';
import { parse, type Options } from './lib/parse';
import { check } from 'helper';

type Pair = [string, number];
const pairs: Pair[] = [['1', 1], ['2', 2]];

describe('parse', () => {
  it('assertion', () => {
    const opts: Options = { strict: true };
      expect(parse(pairs[0][0], opts)).toBe(2);
  });
  it('throw in a module', () => {
    parse('x');
  });
  it('after await', async () => {
    await Promise.resolve();
    const value = <number>parse('3');
    expect(value).toEqual({ v: value });
  });
  it('in a package', () => {
    check(0 as number);
  });
});
describe('hook', () => {
  beforeEach(() => {
    throw new Error('hook broke');
  });
  it('after the hook', () => {});
});
it('a thrown string has no place', () => { throw 'text'; });
it('a body spread over lines', () => expect(() => { const a = 1; return a; }).toThrow());
it('a promise no one waits for', () => {
  Promise.resolve().then(() => expect(1).toBe(2));
});
it('and one beside its own failure', () => {
  Promise.reject(new Error('unheard'));
  expect(1).toBe(3);
});
)TS");
  std::vector<std::string> errors;
  for (const TestResult& r : report.results) errors.push_back(r.name + ": " + r.error.value_or("-"));
  std::vector<std::string> expected = {
      "assertion: Expected 1 to be 2 (src/place.test.ts:11:40)",
      "throw in a module: not a number: x (src/lib/parse.ts:7:48)",
      "after await: Expected 3 to equal {\"v\": 3} (src/place.test.ts:19:19)",
      "in a package: falsy value (src/place.test.ts:22:10)",
      "after the hook: beforeEach hook failed: hook broke (src/place.test.ts:27:11)",
      "a thrown string has no place: text",
      "a body spread over lines: Expected function to throw (src/place.test.ts:32:73)",
      "a promise no one waits for: Unhandled rejection: Error: Expected 1 to be 2 (src/place.test.ts:34:42)",
      "and one beside its own failure: Expected 1 to be 3 (src/place.test.ts:38:13); unhandled rejection: "
      "Error: unheard (src/place.test.ts:37:18)",
  };
  EXPECT_EQ(errors, expected);

  auto top = p.run("src/top.test.ts", "enum Color { Red, Green }\ninterface A { a: string }\n\nit('runs', () => {});\n"
                                      "const green: Color = Color.Green;\n(null as unknown as A).a;\n");
  ASSERT_EQ(top.results.size(), 2u);
  EXPECT_EQ(*top.results[1].error, "File evaluation error: TypeError: null has no properties (src/top.test.ts:6:2)");
  // The column of an error at the top of a module: where the failing
  // expression starts, in the module that threw.
  p.write("src/lib/load.js", "export const ready = true;\n    null.x;\n");
  auto load = p.run("src/load.test.js", "import './lib/load.js';\nit('never', () => {});\n");
  ASSERT_EQ(load.results.size(), 1u);
  EXPECT_EQ(*load.results[0].error, "File evaluation error: TypeError: null has no properties (src/lib/load.js:2:5)");
  // Records made while the file loads: a block that throws, a member of the
  // test API the framework lacks.
  auto made = p.run("src/made.test.ts", "const t: number[] = [1];\n\ndescribe('block', () => {\n  throw new Error('no');\n});\n"
                                       "it.extend(t)('each %i', (n: number) => {});\nit.extend('later');\n");
  EXPECT_EQ(lines(made), (std::vector<std::string>{"failed block: describe block error: no",
                                                    "failed each %i: it.extend is not supported by vornel test",
                                                    "failed later: it.extend is not supported by vornel test"}));
  std::vector<std::string> made_errors;
  for (const TestResult& r : made.results) made_errors.push_back(r.error.value_or("-"));
  EXPECT_EQ(made_errors, (std::vector<std::string>{"describe block error: no (src/made.test.ts:4:9)",
                                                    "it.extend is not supported by vornel test (src/made.test.ts:6:13)",
                                                    "it.extend is not supported by vornel test (src/made.test.ts:7:4)"}));
  // A member the framework lacks, used at the top of the file: where the file used it.
  auto lacking = p.run("src/lacking.test.ts", "import { expectTypeOf } from 'vitest';\nconst n: number = 1;\nexpectTypeOf(n).toBeNumber();\n");
  ASSERT_EQ(lacking.results.size(), 1u);
  EXPECT_EQ(*lacking.results[0].error,
            "File evaluation error: Error: expectTypeOf is not supported by vornel test (src/lacking.test.ts:3:13)");

  // CommonJS files, run inside a wrapper of their own, name their lines as written.
  p.write("src/lib/sum.js", "function sum(a, b) {\n  if (typeof a !== 'number') throw new TypeError('numbers only');\n"
                            "  return a + b;\n}\nmodule.exports = { sum };\n");
  p.write("src/lib/broken.cjs", "module.exports = 1;\nthrow new Error('broken at load');\n");
  auto cjs = p.run("src/sum.test.js", "const { sum } = require('./lib/sum');\n\nit('adds', () => {\n  expect(sum(1, 2)).toBe(4);\n});\n"
                                      "it('throws', () => sum('x', 1));\n");
  EXPECT_EQ(lines(cjs).size(), 2u);
  std::vector<std::string> cjs_errors;
  for (const TestResult& r : cjs.results) cjs_errors.push_back(r.error.value_or("-"));
  EXPECT_EQ(cjs_errors, (std::vector<std::string>{"Expected 3 to be 4 (src/sum.test.js:4:21)",
                                                   "numbers only (src/lib/sum.js:2:36)"}));
  auto cjs_load = p.run("src/broken.test.js", "require('./lib/broken.cjs');\nit('never', () => {});\n");
  ASSERT_EQ(cjs_load.results.size(), 1u);
  EXPECT_EQ(*cjs_load.results[0].error, "File evaluation error: Error: broken at load (src/lib/broken.cjs:2:7)");
}

// Libraries warn with console.warn and console.error: those are there (as
// log lines), so that a component's failure keeps its own error and a
// warning alone fails nothing.
TEST(TestRunner, ConsoleMethodsOfLibrariesAreThere) {
  Project p;
  auto report = p.run("src/console.test.js", R"JS(
function render(fail) {
  console.warn('[lib warn] missing prop');
  if (fail) { console.error('[lib] render error'); throw new Error('setup broke'); }
  console.info('info'); console.debug('debug'); console.trace('trace');
  return 'ok';
}
it('warns and passes', () => expect(render(false)).toBe('ok'));
it('fails with its own error', () => { render(true); });
)JS");
  EXPECT_EQ(lines(report), (std::vector<std::string>{"passed warns and passes", "failed fails with its own error: setup broke"}));
}

TEST(TestRunner, AsyncTestsSettleInOrderAndHooksRunAroundThem) {
  Project p;
  auto report = p.run("src/async.test.js", R"JS(
const order = [];
beforeAll(() => order.push('all'));
beforeEach(() => order.push('before'));
afterEach(() => order.push('after'));
afterAll(() => console.log('afterAll ran'));
it('fulfils', async () => { await null; order.push('fulfils'); });
it('rejects', async () => { await null; throw new TypeError('late failure'); });
it('rejects with a value', () => Promise.reject('plain reason'));
it('sync after async', () => { order.push('sync'); });
it('sees the order', () => {
  expect(order.join()).toBe('all,before,fulfils,after,before,after,before,after,before,sync,after,before');
});
it('never settles', () => new Promise(() => {}));
it('queued behind the unsettled one', () => {});
)JS");
  std::vector<std::string> expected = {
      "passed fulfils",
      "failed rejects: late failure",
      "failed rejects with a value: plain reason",
      "passed sync after async",
      "passed sees the order",
      "failed never settles: Test timed out: its promise never settled",
      "passed queued behind the unsettled one",
  };
  EXPECT_EQ(lines(report), expected);
}

TEST(TestRunner, FailingHooksFailTheirTestsAndHooksKeepToTheirBlock) {
  Project p;
  auto report = p.run("src/hooks.test.js", R"JS(
let v = 0;
const order = [];
describe('after', () => {
  afterEach(() => { throw new Error('after broke'); });
  it('t1', () => {});
});
describe('before', () => {
  beforeEach(() => { throw new Error('before broke'); });
  afterEach(() => order.push('outer after'));
  describe('inner', () => {
    afterEach(() => order.push('inner after'));
    it('t2', () => { order.push('t2 ran'); });
  });
});
describe('async', () => {
  it('sees its setup', () => expect(v).toBe(5));
  beforeEach(async () => { await null; v = 5; });
  afterEach(() => order.push('a'));
  afterEach(() => order.push('b'));
  it('order', () => expect(order.join()).toBe('inner after,outer after,top after,b,a,top after'));
});
afterEach(() => order.push('top after'));
describe('all', () => {
  beforeAll(async () => { await null; throw new Error('setup broke'); });
  it('t3', () => {});
  describe('nested', () => { it('t4', () => {}); });
});
describe('late', () => {
  it('sees the block set up', () => expect(order.slice(-2).join()).toBe('top after,outer all'));
  beforeAll(async () => { await null; order.push('outer all'); });
  describe('inner', () => {
    it('x', () => expect(order.slice(-2).join()).toBe('top after,inner all'));
    beforeAll(() => order.push('inner all'));
  });
});
it('outside the blocks', () => expect(v).toBe(5));
afterAll(() => { throw new Error('teardown broke'); });
)JS");
  std::vector<std::string> expected = {
      "failed after > t1: afterEach hook failed: after broke",
      "failed inner > t2: beforeEach hook failed: before broke",
      "passed async > sees its setup",
      "passed async > order",
      "failed all > t3: beforeAll hook failed: setup broke",
      "failed nested > t4: beforeAll hook failed: setup broke",
      "passed late > sees the block set up",
      "passed inner > x",
      "passed outside the blocks",
      "failed hooks.test.js: afterAll hook failed: teardown broke",
  };
  EXPECT_EQ(lines(report), expected);
}

// What an async describe body registers after its first await belongs to
// its block: the block's name and hooks, none of them leaking to the file,
// and its tests run where the block stands in the file, before the blocks
// and tests that follow it.
TEST(TestRunner, AnAsyncDescribeBodyKeepsItsBlockAfterAnAwait) {
  Project p;
  auto report = p.run("src/async-block.test.js", R"JS(
const log = [];
describe('outer', async () => {
  beforeEach(() => log.push('outer'));
  await null;
  beforeEach(() => log.push('outer after await'));
  it('after await', () => expect(log).toEqual(['outer', 'outer after await']));
  describe('inner', async () => {
    await Promise.resolve();
    afterAll(() => { log.push('inner afterAll'); });
    it('nested', () => expect(log.slice(-2)).toEqual(['outer', 'outer after await']));
  });
  it('last of outer', () => expect(log.slice(-3)).toEqual(['inner afterAll', 'outer', 'outer after await']));
});
describe('sibling', () => {
  it('gets no hook of outer', () => expect(log.length).toBe(7));
});
describe('rejects', async () => { await null; throw new Error('async body broke'); });
it('at the top', () => expect(log.length).toBe(7));
)JS");
  EXPECT_EQ(lines(report), (std::vector<std::string>{
                               "passed outer > after await",
                               "passed inner > nested",
                               "passed outer > last of outer",
                               "passed sibling > gets no hook of outer",
                               "failed rejects: describe block error: async body broke",
                               "passed at the top",
                           }));
}

// A beforeAll or afterAll hook whose promise never settles has nothing left
// to settle it: it fails (the block's tests, or the file) and the file runs on.
TEST(TestRunner, HooksThatNeverSettleFail) {
  Project p;
  auto report = p.run("src/pending.test.js", R"JS(
describe('setup hangs', () => {
  beforeAll(() => new Promise(() => {}));
  it('first', () => {});
  it('second', () => {});
});
describe('teardown hangs', () => {
  afterAll(() => new Promise(() => {}));
  it('runs', () => {});
});
afterAll(() => new Promise(() => {}));
it('at the top', () => {});
)JS");
  EXPECT_EQ(lines(report), (std::vector<std::string>{
                               "failed setup hangs > first: beforeAll hook timed out: its promise never settled",
                               "failed setup hangs > second: beforeAll hook timed out: its promise never settled",
                               "passed teardown hangs > runs",
                               "passed at the top",
                               "failed pending.test.js: afterAll hook timed out: its promise never settled",
                               "failed pending.test.js: afterAll hook timed out: its promise never settled",
                           }));
}

TEST(TestRunner, AfterAllHooksRunWhenTheirBlockEnds) {
  Project p;
  auto report = p.run("src/after-all.test.js", R"JS(
const order = [];
let db = null;
afterAll(() => order.push('file 1'));
afterAll(() => order.push('file 2'));
describe('first', () => {
  beforeAll(() => { db = 'open'; });
  afterAll(() => { order.push('first 1'); });
  afterAll(async () => { await null; order.push('first 2'); db = null; });
  it('uses the connection', () => expect(db).toBe('open'));
  describe('inner', () => {
    afterAll(() => order.push('inner'));
    it('runs', () => {});
  });
  it('last of the block', () => expect(order.join()).toBe('inner'));
});
describe('second', () => {
  it('sees the first block torn down', () => {
    expect(db).toBe(null);
    expect(order.join()).toBe('inner,first 2,first 1');
  });
});
describe('skipped only', () => {
  beforeAll(() => order.push('never set up'));
  afterAll(() => order.push('never'));
  it.skip('not run', () => {});
  describe('inner, skipped too', () => {
    beforeAll(() => order.push('never set up inside'));
    it.skip('not run either', () => {});
  });
});
describe('broken', () => {
  afterAll(() => { throw new Error('teardown broke'); });
  it('still passes', () => {});
});
it('after every block', () => expect(order.join()).toBe('inner,first 2,first 1'));
afterAll(() => { if (order.join() !== 'inner,first 2,first 1') throw new Error('order ' + order.join()); });
)JS");
  std::vector<std::string> expected = {
      "passed first > uses the connection",
      "passed inner > runs",
      "passed first > last of the block",
      "passed second > sees the first block torn down",
      "skipped skipped only > not run",
      "skipped inner, skipped too > not run either",
      "passed broken > still passes",
      "passed after every block",
      "failed after-all.test.js: afterAll hook failed: teardown broke",
  };
  EXPECT_EQ(lines(report), expected);

  // A file whose tests are all skipped is skipped whole: its hooks do not run.
  auto skipped = p.run("src/all-skipped.test.js", R"JS(
beforeAll(() => { throw new Error('setup ran'); });
afterAll(() => { throw new Error('teardown ran'); });
it.skip('one', () => {});
describe('block', () => { it.skip('two', () => {}); });
)JS");
  EXPECT_EQ(lines(skipped), (std::vector<std::string>{"skipped one", "skipped block > two"}));
}

TEST(TestRunner, ToThrowChecksWhatWasThrown) {
  Project p;
  auto report = p.run("src/throw.test.js", R"JS(
const boom = () => { throw new TypeError('bad thing'); };
it('text held', () => expect(boom).toThrow('bad'));
it('text missing', () => expect(boom).toThrow('other'));
it('pattern', () => expect(boom).toThrow(/th.ng$/));
it('pattern missing', () => expect(boom).toThrow(/zzz/));
it('class', () => expect(boom).toThrow(TypeError));
it('other class', () => expect(boom).toThrow(RangeError));
it('error', () => expect(boom).toThrow(new Error('bad thing')));
it('thrown string', () => expect(() => { throw 'plain'; }).toThrow('lai'));
it('not, other text', () => expect(boom).not.toThrow('other'));
it('not, matching text', () => expect(boom).not.toThrow('bad'));
it('not, nothing thrown', () => expect(() => {}).not.toThrow(TypeError));
)JS");
  std::vector<std::string> expected = {
      "passed text held",
      "failed text missing: Expected function to throw an error whose message contains \"other\" but it threw: "
      "[TypeError: bad thing]",
      "passed pattern",
      "failed pattern missing: Expected function to throw an error whose message matches /zzz/ but it threw: "
      "[TypeError: bad thing]",
      "passed class",
      "failed other class: Expected function to throw an instance of [Function RangeError] but it threw: "
      "[TypeError: bad thing]",
      "passed error",
      "passed thrown string",
      "passed not, other text",
      "failed not, matching text: Expected function NOT to throw an error whose message contains \"bad\" but it "
      "threw: [TypeError: bad thing]",
      "passed not, nothing thrown",
  };
  EXPECT_EQ(lines(report), expected);
}

// A throw that comes from what the tests' world lacks (a host global, a
// member of the DOM stand-in, an API the framework does not have) is no throw
// toThrow checks for: taken for one, a test that bad input is refused passed
// whatever the code did with the input.
TEST(TestRunner, ToThrowDoesNotTakeWhatTheRunnerLacks) {
  Project p;
  p.config.test.environment = "jsdom";
  auto report = p.run("src/lacks.test.js", R"JS(
const parse = (text) => new URL(text).pathname;
it('host global', () => expect(() => parse('bad')).toThrow());
it('host global, by class', () => expect(() => new MessageChannel()).toThrow(Error));
it('stand-in member', () => expect(() => document.createElement('div').getBoundingClientRect()).toThrow());
it('framework api', () => expect(() => vi.importActual('./x')).toThrow());
it('own undefined name', () => expect(() => notDeclaredAnywhere).toThrow(ReferenceError));
it('own error', () => expect(() => { throw new Error('URL is not defined'); }).toThrow('URL'));
it('page global', () => expect(() => localStorage.getItem('k')).toThrow());
)JS");
  const std::string lacks = "Expected function to throw, but it threw because vornel test lacks what it used: ";
  EXPECT_EQ(lines(report),
            (std::vector<std::string>{"failed host global: " + lacks + "URL is not defined",
                                      "failed host global, by class: " + lacks + "MessageChannel is not defined",
                                      "failed stand-in member: " + lacks +
                                          "element.getBoundingClientRect is not supported by vornel test",
                                      "failed framework api: " + lacks + "vi.importActual is not supported by vornel test",
                                      "passed own undefined name", "passed own error",
                                      "failed page global: " + lacks + "localStorage is not defined"}));

  // Node has no page either: without a DOM environment, a page's global that
  // is missing is missing there too.
  p.config.test.environment = "node";
  auto node = p.run("src/node.test.js", "it('no page', () => expect(() => localStorage.getItem('k')).toThrow(ReferenceError));\n");
  EXPECT_EQ(lines(node), std::vector<std::string>{"passed no page"});
  p.config.test.environment = "happy-dom";
  auto happy = p.run("src/happy.test.js", "it('style', () => expect(() => getComputedStyle(document.body)).toThrow());\n");
  EXPECT_EQ(lines(happy), std::vector<std::string>{"failed style: " + lacks + "getComputedStyle is not defined"});
}

TEST(TestRunner, ApiTheFrameworkLacksFailsByNameAndTheFileRunsOn) {
  Project p;
  auto report = p.run("src/api.test.js", R"JS(
import { describe, it, test, expect, vi } from 'vitest';
describe('block', () => {
  it.extend('with fixtures');
  it.extend({ db: 1 })('fixture', ({ db }) => {});
  test.concurrent.extend({})('concurrent fixture', () => {});
  it('extended expect', () => expect.extend({}));
  it('file snapshot', () => expect('x').toMatchFileSnapshot('./x.snap'));
  it('module', () => { vi.importActual('./x'); });
  it('settled file snapshot', () => expect(Promise.resolve(1)).resolves.not.toMatchFileSnapshot('./x'));
  it('still runs', () => expect(it.name).toBe('itFn'));
});
describe.extend('extended block', () => { it('never', () => {}); });
it('after', () => {});
class Parser {}
describe(Parser, () => { it(Parser.prototype.constructor, () => {}); });
)JS");
  std::vector<std::string> expected = {
      "failed block > with fixtures: it.extend is not supported by vornel test",
      "failed block > fixture: it.extend is not supported by vornel test",
      "failed block > concurrent fixture: test.extend is not supported by vornel test",
      "failed block > extended expect: expect.extend is not supported by vornel test",
      "failed block > file snapshot: expect(...).toMatchFileSnapshot is not supported by vornel test",
      "failed block > module: vi.importActual is not supported by vornel test",
      "failed block > settled file snapshot: expect(...).not.toMatchFileSnapshot is not supported by vornel test",
      "passed block > still runs",
      "failed extended block: describe.extend is not supported by vornel test",
      "passed after",
      "passed Parser > Parser",
  };
  EXPECT_EQ(lines(report), expected);
  EXPECT_EQ(report.failed, 8u);
}

// Errors are equal only with the same class, message and name, the cause the
// expected error names and, for AggregateError, the same inner errors.
TEST(TestRunner, ErrorsEqualWithTheirCauseAndInnerErrors) {
  Project p;
  auto report = p.run("src/errors.test.js", R"JS(
class Custom extends Error {}
const cases = [
  ['same', new Error('a'), new Error('a'), true],
  ['message', new Error('a'), new Error('b'), false],
  ['class', new TypeError('a'), new Error('a'), false],
  ['subclass of the same name', new Custom('a'), new Error('a'), false],
  ['cause differs', new Error('a', { cause: 1 }), new Error('a', { cause: 2 }), false],
  ['nested cause differs', new Error('a', { cause: { n: [1] } }), new Error('a', { cause: { n: [2] } }), false],
  ['cause alike', new Error('a', { cause: { n: [1] } }), new Error('a', { cause: { n: [1] } }), true],
  ['cause only received', new Error('a', { cause: 1 }), new Error('a'), true],
  ['inner errors differ', new AggregateError([new Error('x')], 'm'), new AggregateError([new Error('y')], 'm'), false],
  ['inner errors alike', new AggregateError([1], 'm'), new AggregateError([1], 'm'), true],
  ['inside objects', { e: new Error('a', { cause: 'x' }) }, { e: new Error('a', { cause: 'y' }) }, false],
];
for (const [name, a, b, equal] of cases) {
  it(name, () => { expect(a).toEqual(b); });
  it('not ' + name, () => { expect(a).not.toEqual(b); });
}
)JS");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"same", true},          {"message", false},      {"class", false},
      {"subclass of the same name", false},             {"cause differs", false},
      {"nested cause differs", false},                  {"cause alike", true},
      {"cause only received", true},                    {"inner errors differ", false},
      {"inner errors alike", true},                     {"inside objects", false},
  };
  ASSERT_EQ(report.results.size(), cases.size() * 2) << ::testing::PrintToString(lines(report));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [name, equal] = cases[i];
    EXPECT_EQ(report.results[2 * i].status, equal ? TestStatus::Passed : TestStatus::Failed) << name;
    EXPECT_EQ(report.results[2 * i + 1].status, equal ? TestStatus::Failed : TestStatus::Passed) << "not " << name;
  }
}

// An iterable whose items live in private fields has no member that tells
// two apart: toEqual compares what they yield, and their class.
TEST(TestRunner, IterablesEqualByWhatTheyYield) {
  Project p;
  auto report = p.run("src/iterables.test.js", R"JS(
class Stack { #items = []; push(x) { this.#items.push(x); return this; } *[Symbol.iterator]() { yield* this.#items; } }
class Queue { #items = []; push(x) { this.#items.push(x); return this; } *[Symbol.iterator]() { yield* this.#items; } }
function* count(n) { for (let i = 0; i < n; i++) yield i; }
const tagged = (tag) => Object.assign(new Stack().push(1), { tag });
const args = function () { return arguments; };
const cases = [
  ['same items', new Stack().push(1).push({ a: [2] }), new Stack().push(1).push({ a: [2] }), true],
  ['other items', new Stack().push(1).push(2), new Stack().push(1).push(3), false],
  ['one more item', new Stack().push(1), new Stack().push(1).push(2), false],
  ['other class', new Stack().push(1), new Queue().push(1), false],
  ['generators', count(3), count(3), true],
  ['generators of other lengths', count(3), count(4), false],
  ['inside objects', { s: new Stack().push('a') }, { s: new Stack().push('b') }, false],
  ['members still count', tagged('x'), tagged('y'), false],
  ['arguments', args(1, 2), args(1, 2), true],
];
for (const [name, a, b] of cases) {
  it(name, () => { expect(a).toEqual(b); });
}
)JS");
  EXPECT_EQ(lines(report), (std::vector<std::string>{
                               "passed same items",
                               "failed other items: Expected Stack {} to equal Stack {}",
                               "failed one more item: Expected Stack {} to equal Stack {}",
                               "failed other class: Expected Stack {} to equal Queue {}",
                               "passed generators",
                               "failed generators of other lengths: Expected {} to equal {}",
                               "failed inside objects: Expected {\"s\": Stack {}} to equal {\"s\": Stack {}}",
                               "failed members still count: Expected Stack {\"tag\": \"x\"} to equal Stack {\"tag\": \"y\"}",
                               "passed arguments",
                           }));
}

// A function a beforeEach or beforeAll hook returns is its clean-up: it runs
// after the test's afterEach hooks, or after the block's afterAll hooks.
TEST(TestRunner, HooksReturningAFunctionGetItRunAsTheirCleanUp) {
  Project p;
  auto report = p.run("src/cleanup.test.js", R"JS(
const order = [];
afterAll(() => { order.push('file afterAll'); });
describe('each', () => {
  let state = [];
  beforeEach(() => { state.push('x'); return () => { state = []; order.push('each cleanup'); }; });
  beforeEach(async () => () => order.push('async cleanup'));
  afterEach(() => { order.push('afterEach'); });
  it('first', () => expect(state).toEqual(['x']));
  it('second', () => expect(state).toEqual(['x']));
});
describe('all', () => {
  beforeAll(() => { order.push('setup'); return () => order.push('teardown'); });
  afterAll(() => { order.push('block afterAll'); });
  it('inside', () => expect(order.at(-1)).toBe('setup'));
});
describe('failing cleanup', () => {
  beforeEach(() => () => { throw new Error('cleanup broke'); });
  it('fails by it', () => {});
});
describe('other returns', () => {
  beforeEach(() => 5);
  beforeAll(() => ({ not: 'a function' }));
  it('are ignored', () => {});
});
it('order', () => expect(order.slice(0, 6)).toEqual(
  ['afterEach', 'async cleanup', 'each cleanup', 'afterEach', 'async cleanup', 'each cleanup']));
it('block teardown', () => expect(order.slice(6)).toEqual(['setup', 'block afterAll', 'teardown']));
beforeAll(() => () => { throw new Error('file teardown after ' + order.at(-1)); });
)JS");
  std::vector<std::string> expected = {
      "passed each > first",
      "passed each > second",
      "passed all > inside",
      "failed failing cleanup > fails by it: beforeEach hook's clean-up failed: cleanup broke",
      "passed other returns > are ignored",
      "passed order",
      "passed block teardown",
      "failed cleanup.test.js: beforeAll hook's clean-up failed: file teardown after file afterAll",
  };
  EXPECT_EQ(lines(report), expected);
}

// Inline snapshots as the common runners write them into test files.
TEST(TestRunner, InlineSnapshotsInTheCommonRunnersForm) {
  Project p;
  auto report = p.run("src/inline.test.ts", R"TS(
class Pt { constructor(public x: number) {} }
const value = { b: 1, a: 'x', c: [1, { d: null }], e: undefined, m: new Map([['k', 1]]), r: /a+/g, p: new Pt(2) };
it('object', () => expect(value).toMatchInlineSnapshot(`
  {
    "a": "x",
    "b": 1,
    "c": [
      1,
      {
        "d": null,
      },
    ],
    "e": undefined,
    "m": Map {
      "k" => 1,
    },
    "p": Pt {
      "x": 2,
    },
    "r": /a\\+/g,
  }
`));
it('text', () => expect('a\nb').toMatchInlineSnapshot(`
  "a
  b"
`));
it('error and others', () => expect([new TypeError('bad'), () => 1, -0, 10n, {}, []]).toMatchInlineSnapshot(`
  [
    [TypeError: bad],
    [Function],
    -0,
    10n,
    {},
    [],
  ]
`));
it('typed and sparse arrays', () => expect([new Uint8Array([1, 2]), [, 1]]).toMatchInlineSnapshot(`
  [
    Uint8Array [
      1,
      2,
    ],
    [
      ,
      1,
    ],
  ]
`));
it('json form', () => expect([1]).toMatchInlineSnapshot('[\n  1\n]'));
// A getter that keeps its result in a member of the object.
it('memo getter', () => expect({ ok: false, get error() { return this._e ??= new Error('e'); } }).toMatchInlineSnapshot(`
  {
    "error": [Error: e],
    "ok": false,
  }
`));
it('other value', () => expect({ a: 2 }).toMatchInlineSnapshot(`
  {
    "a": 1,
  }
`));
it('other class', () => expect({ x: 2 }).toMatchInlineSnapshot(`
  Pt {
    "x": 2,
  }
`));
it('other text', () => expect('a\nc').toMatchInlineSnapshot(`
  "a
  b"
`));
)TS");
  std::vector<std::string> names;
  for (const TestResult& r : report.results) names.push_back(status_name(r.status) + " " + r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"passed object", "passed text", "passed error and others",
                                             "passed typed and sparse arrays", "passed json form", "passed memo getter", "failed other value", "failed other class",
                                             "failed other text"}))
      << ::testing::PrintToString(lines(report));
}

TEST(TestRunner, FileErrorsBecomeOneFailedRecord) {
  Project p;
  auto syntax = p.run("src/syntax.test.js", "it('a', () => {});\nlet = ;\n");
  ASSERT_EQ(syntax.results.size(), 1u);
  EXPECT_EQ(syntax.results[0].name, "syntax.test.js");
  EXPECT_EQ(syntax.results[0].status, TestStatus::Failed);
  EXPECT_TRUE(syntax.results[0].error->starts_with("File evaluation error: ")) << *syntax.results[0].error;

  auto late = p.run("src/late.test.js", "it('one', () => {});\nit('two', () => {});\nthrow new Error('top level');\n");
  std::vector<std::string> late_lines = lines(late);
  ASSERT_EQ(late_lines.size(), 3u);
  EXPECT_EQ(late_lines[0], "passed one");
  EXPECT_EQ(late_lines[1], "passed two");
  EXPECT_TRUE(late.results[2].error->starts_with("File evaluation error: Error: top level (src/late.test.js:3:"))
      << *late.results[2].error;

  auto missing = p.run("src/missing.test.js", "import { x } from './nowhere';\nit('a', () => {});\n");
  ASSERT_EQ(missing.results.size(), 1u);
  EXPECT_NE(missing.results[0].error->find("Cannot find module './nowhere'"), std::string::npos)
      << *missing.results[0].error;

  auto empty = p.run("src/empty.test.js", "// nothing\n");
  EXPECT_EQ(empty.total, 0u);

  p.write("src/latin1.test.js", "var s = '\xe9';");
  EXPECT_FALSE(run_test_file(p.root() / "src/latin1.test.js", p.config).has_value());
  EXPECT_FALSE(run_test_file(p.root() / "src/absent.test.js", p.config).has_value());
}

TEST(TestRunner, TypeScriptFilesImportProjectModules) {
  Project p;
  p.write("src/lib/math.ts", "export function add(a: number, b: number): number { return a + b; }\n");
  p.write("src/lib/data.json", "{\"answer\": 42}");
  p.write("src/lib/legacy.js", "exports.twice = function (x) { return x * 2; };\n");
  p.write("src/lib/counter.js", "export let count = 0; console.log('counter module ran'); export function bump() { count++; }\n");
  p.write("src/lib/other.ts", "import { bump } from './counter.js'; bump(); export const bumped = true;\n");
  p.write("src/assets/logo.svg", "<svg/>");
  p.write("src/lib/where.js", "export const here = import.meta.url;\n");
  p.write("src/lib/style.css", ".a { color: red }");
  auto report = p.run("src/app.test.ts", R"TS(
import { add } from './lib/math';
import data from './lib/data.json';
import { twice } from './lib/legacy.js';
import { count, bump } from './lib/counter.js';
import { bumped } from './lib/other';
import logo from './assets/logo.svg';
import { here } from './lib/where.js';
test('import()', async () => {
  const m = await import('./lib/math');
  expect(m.add(2, 2)).toBe(4);
  await expect1(import('./lib/missing'));
});
async function expect1(p: Promise<unknown>) {
  let error = '';
  try { await p; } catch (e) { error = String(e); }
  expect(error).toContain("Cannot find module './lib/missing'");
}
test('import.meta.url', () => expect(/^file:\/\/\/.*\/src\/lib\/where\.js$/.test(here)).toBe(true));
import './lib/style.css';
interface Point { x: number }
test('assets give their URL', () => expect(logo).toBe('/src/assets/logo.svg'));
const p: Point = { x: add(1, 2) };
test('typed', () => expect(p.x).toBe(3));
test('json and commonjs', () => expect(twice(data.answer)).toBe(84));
test('one module instance', () => { bump(); expect(bumped && count).toBe(2); });
)TS");
  EXPECT_EQ(report.failed, 0u) << ::testing::PrintToString(lines(report));
  EXPECT_EQ(report.passed, 6u) << ::testing::PrintToString(lines(report));
}

// A CommonJS package whose exports are an object literal gives its members
// as named imports.
TEST(TestRunner, NamedImportsOfACommonJsObjectLiteral) {
  Project p;
  p.write("node_modules/objlib/package.json", R"({"name": "objlib", "main": "index.js"})");
  p.write("node_modules/objlib/index.js",
          "const parse = (s) => s.split(',');\nconst gt = (a, b) => a > b;\nconst v = '1.0';\n"
          "module.exports = {\n  parse,\n  greater: gt,\n  'version': v,\n};\n");
  auto report = p.run("src/objlib.test.js", R"JS(
import { parse, greater, version } from 'objlib';
import lib from 'objlib';
it('named', () => { expect(parse('a,b')).toEqual(['a', 'b']); expect(greater(2, 1)).toBe(true); });
it('quoted key', () => expect(version).toBe('1.0'));
it('default', () => expect(lib.parse).toBe(parse));
)JS");
  EXPECT_EQ(lines(report), (std::vector<std::string>{"passed named", "passed quoted key", "passed default"}));
}

// CommonJS files that require each other in a cycle load: each runs when
// first required (or imported) and sees the other's exports as far as filled.
TEST(TestRunner, CommonJsFilesRequiringEachOtherInACycle) {
  Project p;
  p.write("node_modules/cyc/package.json", R"({"name": "cyc", "main": "index.js"})");
  p.write("node_modules/cyc/index.js",
          "const A = require('./a');\nconst B = require('./b');\nmodule.exports = { A, B };\n");
  p.write("node_modules/cyc/a.js", "class A { b() { return new B(); } }\nmodule.exports = A;\nconst B = require('./b');\n");
  p.write("node_modules/cyc/b.js", "class B { a() { return new A(); } }\nmodule.exports = B;\nconst A = require('./a');\n");
  p.write("node_modules/cyc/c.js", "exports.early = 1;\nconst d = require('./d');\nexports.late = 2;\nexports.d = d;\n");
  p.write("node_modules/cyc/d.js", "const c = require('./c');\nexports.sawEarly = c.early;\nexports.sawLate = c.late;\n");
  auto report = p.run("src/cycle.test.js", R"JS(
import { A, B } from 'cyc';
import c from 'cyc/c.js';
it('classes of a cycle', () => { expect(new A().b() instanceof B).toBe(true); expect(new B().a() instanceof A).toBe(true); });
it('exports of a cycle', () => { expect(c.d.sawEarly).toBe(1); expect(c.late).toBe(2); });
)JS");
  EXPECT_EQ(lines(report), (std::vector<std::string>{"passed classes of a cycle", "passed exports of a cycle"}));
}

// Test files and the modules they import run in the mode "test": its name,
// its environment files, and development's flags.
TEST(TestRunner, ModulesRunInTheTestMode) {
  Project p;
  p.config.env_prefix = {"VORNEL_"};
  p.write(".env", "VORNEL_WHERE=base\nVORNEL_BASE=1\n");
  p.write(".env.test", "VORNEL_WHERE=test\n");
  p.write(".env.development", "VORNEL_WHERE=development\n");
  p.write("src/lib/env.ts", "export const mode: string = import.meta.env.MODE;\n");
  auto report = p.run("src/mode.test.ts", R"TS(
import { mode } from './lib/env';
const cases: [string, unknown, unknown][] = [
  ['MODE', import.meta.env.MODE, 'test'],
  ['imported module', mode, 'test'],
  ['VORNEL_MODE', import.meta.env.VORNEL_MODE, 'test'],
  ['DEV', import.meta.env.DEV, true],
  ['PROD', import.meta.env.PROD, false],
  ['the whole object', import.meta.env.MODE === (import.meta.env as any)['MODE'], true],
  ['.env.test over .env', import.meta.env.VORNEL_WHERE, 'test'],
  ['.env', import.meta.env.VORNEL_BASE, '1'],
  ['NODE_ENV', process.env.NODE_ENV, 'test'],
];
for (const [name, value, expected] of cases) it(name, () => expect(value).toBe(expected));
)TS");
  for (const TestResult& r : report.results)
    EXPECT_EQ(r.status, TestStatus::Passed) << r.name << ": " << r.error.value_or("");
  EXPECT_EQ(report.passed, 9u) << ::testing::PrintToString(lines(report));
}

// Data files and components give the module the build makes of them, not
// their URL.
TEST(TestRunner, DataFilesGiveTheirValue) {
  Project p;
  p.write("src/data/site.yaml", "name: demo\nport: 8080\n");
  p.write("src/data/table.csv", "name,n\nx,1\ny,2\n");
  p.write("src/data/table.tsv", "name\tn\nz\t3\n");
  p.write("src/data/q.graphql", "query Q { a }\n");
  auto report = p.run("src/data.test.js", R"JS(
import site, { port } from './data/site.yaml';
import table from './data/table.csv';
import tsv from './data/table.tsv';
import q from './data/q.graphql';
it('yaml', () => { expect(site.name).toBe('demo'); expect(port).toBe(8080); });
it('csv', () => { expect(table).toHaveLength(2); expect(table[1].name).toBe('y'); });
it('tsv', () => expect(tsv[0].name).toBe('z'));
it('graphql', () => expect(q).toContain('query Q'));
)JS");
  std::vector<std::string> expected = {"passed yaml", "passed csv", "passed tsv", "passed graphql"};
  EXPECT_EQ(lines(report), expected);

  // JSON gives its value and its top-level names; text that is not JSON (it
  // may still read as a script) stops the file.
  p.write("src/data/conf.json", "{\"name\": \"demo\", \"list\": [1, 2]}");
  auto json = p.run("src/json.test.js", R"JS(
import conf, { list } from './data/conf.json';
it('json', () => { expect(conf.name).toBe('demo'); expect(list).toEqual([1, 2]); });
)JS");
  EXPECT_EQ(lines(json), std::vector<std::string>{"passed json"});
  for (const char* bad : {"{\"a\": 1,}", "{\"a\": 1} // note", "{'a': 1}", "[1]; globalThis.ran = true"}) {
    p.write("src/data/bad.json", bad);
    auto broken = p.run("src/bad.test.js", R"JS(
import bad from './data/bad.json';
it('loads', () => { expect(globalThis.ran).toBe(undefined); });
)JS");
    ASSERT_EQ(broken.results.size(), 1u) << bad;
    EXPECT_EQ(broken.results[0].status, TestStatus::Failed) << bad;
    EXPECT_TRUE(broken.results[0].error->starts_with("File evaluation error: ")) << *broken.results[0].error;
    EXPECT_NE(broken.results[0].error->find("bad.json"), std::string::npos) << *broken.results[0].error;
  }
}

// An import's load query gives the form of the file the build gives; the
// same file imported plainly is still its URL.
TEST(TestRunner, LoadQueriesGiveTheFormTheBuildGives) {
  Project p;
  p.write("src/fixtures/notes.md", "# Notes\nline two\n");
  p.write("src/fixtures/look.css", ".a { color: red }\n");
  auto report = p.run("src/query.test.js", R"JS(
import text from './fixtures/notes.md?raw';
import url from './fixtures/notes.md?url';
import plain from './fixtures/notes.md';
import css from './fixtures/look.css?inline';
it('raw', () => expect(text).toBe('# Notes\nline two\n'));
it('url', () => { expect(url).toBe('/src/fixtures/notes.md'); expect(plain).toBe(url); });
it('inline', () => expect(css).toContain('color'));
it('dynamic', async () => expect((await import('./fixtures/notes.md?raw')).default).toContain('line two'));
)JS");
  EXPECT_EQ(lines(report), (std::vector<std::string>{"passed raw", "passed url", "passed inline", "passed dynamic"}));
}

// Files written for the common runners import the API from the runner's
// package. Those imports give the framework's own functions, also when the
// package is installed: here a stand-in that throws when loaded, as the real
// one does outside Node.
TEST(TestRunner, RunnerPackageImportsGiveTheFrameworkApi) {
  Project p;
  p.write("node_modules/vitest/package.json", R"({"name":"vitest","type":"module","main":"index.js"})");
  p.write("node_modules/vitest/index.js", "throw new ReferenceError('EventTarget is not defined');\n");
  auto report = p.run("src/api.test.ts", R"TS(
import { describe, it, test, expect, beforeEach, vi } from 'vitest';
import vitest from 'vitest';
import { jest, afterAll } from '@jest/globals';
import { expectTypeOf, assertType, suite } from 'vitest';
let n = 0;
beforeEach(() => { n++; });
describe('api', () => {
  it('counts', () => expect(n).toBe(1));
  test('mocks', () => expect(typeof vi.fn()).toBe('function'));
  test('default and jest', () => { expect(vitest.expect).toBe(expect); expect(jest).toBe(vi); });
  test('fails', () => expect(1).toBe(2));
  test('types', () => expectTypeOf(n).toEqualTypeOf<number>());
  test('assert type', () => assertType<number>(n));
});
afterAll(() => {});
)TS");
  EXPECT_EQ(lines(report), (std::vector<std::string>{"passed api > counts", "passed api > mocks",
                                                      "passed api > default and jest",
                                                      "failed api > fails: Expected 1 to be 2",
                                                      "failed api > types: expectTypeOf is not supported by vornel test",
                                                      "failed api > assert type: assertType is not supported by vornel test"}));
}

TEST(TestRunner, EnvironmentShimsAndSetupFiles) {
  struct Case {
    const char* environment;
    const char* expected;
  };
  const Case cases[] = {
      {"node", "object undefined node"},
      {"jsdom", "undefined DIV jsdom"},
      {"JSDOM", "object undefined node"},  // compared exactly
      {"happy-dom", "undefined DIV happy-dom"},
  };
  for (const auto& c : cases) {
    Project p;
    p.config.test.environment = c.environment;
    auto report = p.run("src/env.test.js", R"JS(
const seen = typeof process + ' ' +
  (typeof document === 'undefined' ? 'undefined' : document.createElement('div').tagName) + ' ' +
  (typeof navigator === 'undefined' ? process.platform : navigator.userAgent);
it(seen, () => {});
)JS");
    ASSERT_EQ(report.results.size(), 1u) << c.environment;
    EXPECT_EQ(report.results[0].name, c.expected) << c.environment;
  }

  Project p;
  p.write("setup/globals.ts",
          "// a setup file\nconst helper: (x: number) => number = (x) => x + 1;\n"
          "globalThis.helper = helper;\nglobalThis.fromSetup = 'yes';\n");
  p.config.test.setup_files = {"setup/missing.js", "setup/globals.ts"};
  auto report = p.run("src/setup.test.js", "it('sees setup', () => { expect(fromSetup + helper(1)).toBe('yes2'); });\n");
  EXPECT_EQ(lines(report), std::vector<std::string>{"passed sees setup"});

  // The node shim's Buffer makes no bytes: a round trip through two
  // encodings that loses characters came back unchanged and passed.
  auto buffers = p.run("src/buffer.test.js", R"JS(
const encode = (s) => Buffer.from(s, 'utf8').toString('base64');
const decode = (b) => Buffer.from(b, 'base64').toString('latin1');
it('round trip', () => expect(decode(encode('héllo'))).toBe('héllo'));
it('concat', () => expect(Buffer.concat(['a', 'b']).toString()).toBe('ab'));
)JS");
  EXPECT_EQ(lines(buffers), (std::vector<std::string>{"failed round trip: Buffer.from is not supported by vornel test",
                                                       "failed concat: Buffer.concat is not supported by vornel test"}));
}

// A mock records its calls: a test asserting that nothing called it, or
// with which arguments, fails when that is not so.
TEST(TestRunner, MocksRecordTheirCallsAndResults) {
  Project p;
  auto report = p.run("src/mock.test.js", R"JS(
const emitter = () => { const hs = []; return { on: (h) => hs.push(h), emit: (x) => hs.forEach((h) => h(x)) }; };
it('no calls asserted, one made', () => {
  const em = emitter(), h = vi.fn();
  em.on(h); em.emit(2);
  expect(h.mock.calls).toEqual([]);
});
it('no calls by length, one made', () => { const h = vi.fn(); h(); expect(h.mock.calls).toHaveLength(0); });
it('arguments and results', () => {
  const f = vi.fn((a, b) => a + b);
  expect(f(1, 2)).toBe(3);
  f('x', 'y');
  expect(f.mock.calls).toEqual([[1, 2], ['x', 'y']]);
  expect(f.mock.results).toEqual([{ type: 'return', value: 3 }, { type: 'return', value: 'xy' }]);
  expect([f.length, vi.fn().length, vi.fn(function add() {}).name, vi.fn().name]).toEqual([2, 0, 'add', 'spy']);
});
it('a throw is a result and still thrown', () => {
  const f = vi.fn(() => { throw new Error('no'); });
  expect(() => f(1)).toThrow('no');
  expect(f.mock.calls).toEqual([[1]]);
  expect(f.mock.results[0].type).toBe('throw');
  expect(f.mock.results[0].value.message).toBe('no');
});
it('this and new reach the implementation', () => {
  const obj = { n: 5, get: vi.fn(function () { return this.n; }) };
  expect(obj.get()).toBe(5);
  const Made = vi.fn(function (x) { this.x = x; });
  const made = new Made(7);
  expect(made.x).toBe(7);
  expect(made instanceof Made).toBe(true);
  expect(Made.mock.calls).toEqual([[7]]);
});
it('nothing called: none recorded', () => { const h = vi.fn(); expect(h.mock.calls).toEqual([]); expect(h()).toBe(undefined); });
it('the last call', () => { const h = vi.fn(); h(1); expect(h.mock.lastCall).toBeUndefined(); });
it('a set-up does not throw', () => { const h = vi.fn(); expect(() => h.mockReturnValue(1)).toThrow(TypeError); });
)JS");
  EXPECT_EQ(lines(report), (std::vector<std::string>{"failed no calls asserted, one made: Expected [[2]] to equal []",
                                                      "failed no calls by length, one made: Expected length 0 but got 1",
                                                      "passed arguments and results",
                                                      "passed a throw is a result and still thrown",
                                                      "passed this and new reach the implementation",
                                                      "passed nothing called: none recorded",
                                                      "failed the last call: Expected [1] to be undefined",
                                                      "failed a set-up does not throw: Expected function to throw"}));
}

// vi.mock replaces no module: the tests run with the module itself, so the
// call fails as a record of its own (a test of how a failing dependency is
// handled passed with the working one); the file's tests still run.
TEST(TestRunner, ModuleMocksFailByNameAndTheFileRunsOn) {
  Project p;
  p.write("src/api.js", "export const fetchUser = (id) => ({ id, name: 'real' });\n");
  p.write("src/load.js", "import { fetchUser } from './api.js';\nexport const load = (id) => fetchUser(id).name;\n");
  auto report = p.run("src/load.test.js", R"JS(
import { it, expect, vi } from 'vitest';
import { load } from './load.js';
vi.mock('./api.js', () => ({ fetchUser: () => { throw new Error('network down'); } }));
it('falls back when the api fails', () => { expect(() => load(1)).not.toThrow(); });
describe('inside', () => { vi.unmock('./api.js'); it('mocks in a test', () => { vi.mock('./api.js'); }); });
)JS");
  const std::string message = "vi.mock is not supported by vornel test: the tests ran with the module itself";
  EXPECT_EQ(lines(report), (std::vector<std::string>{"failed vi.mock(\"./api.js\"): " + message,
                                                      "passed falls back when the api fails",
                                                      "failed inside > mocks in a test: " + message}));
}

// The DOM shims tell what was set on an element, and a query about what the
// document holds either answers from the elements it keeps or fails, as does
// reading a member that tells where a node stands or what state it is in:
// "none" for an element written into the page, or undefined for such a
// member, made tests of its absence pass.
TEST(TestRunner, DomShimsAnswerOnlyWhatTheyKnow) {
  for (const char* environment : {"jsdom", "happy-dom"}) {
    Project p;
    p.config.test.environment = environment;
    auto report = p.run("src/dom.test.js", R"JS(
it('attributes', () => {
  const a = document.createElement('a');
  expect(a.getAttribute('href')).toBe(null);
  a.setAttribute('data-item', 'x');
  a.href = '/p';
  a.id = 'link';
  a.hidden = true;
  expect([a.getAttribute('DATA-ITEM'), a.getAttribute('href'), a.getAttribute('id'), a.getAttribute('hidden')])
    .toEqual(['x', '/p', 'link', '']);
  a.setAttribute('class', 'b c');
  expect(a.className).toBe('b c');
});
it('classes', () => {
  const el = document.createElement('div');
  expect(el.classList.contains('open')).toBe(false);
  el.classList.add('open', 'wide');
  el.classList.remove('wide');
  expect([el.classList.contains('open'), el.classList.contains('wide'), el.className]).toEqual([true, false, 'open']);
  el.className = 'x y';
  expect(el.classList.contains('y')).toBe(true);
  expect(el.classList).toContain('x');
  expect(el.classList).not.toContain('open');
  expect([...el.classList, el.classList.length]).toEqual(['x', 'y', 2]);
});
it('classes looked among', () => { const el = document.createElement('p'); el.classList.add('hidden'); expect(el.classList).not.toContain('hidden'); });
it('an empty document holds nothing', () => {
  expect(document.querySelector('.modal')).toBe(null);
  expect(document.querySelectorAll('li')).toEqual([]);
  expect(document.getElementById('app')).toBe(null);
});
it('appended elements are found by id', () => {
  const root = document.createElement('div'), inner = document.createElement('span');
  inner.id = 'in';
  root.appendChild(inner);
  document.body.appendChild(root);
  expect(document.getElementById('in')).toBe(inner);
  expect(document.getElementById('other')).toBe(null);
});
it('written markup is not searched', () => {
  document.body.innerHTML = "<div class='modal'></div>";
  expect(document.querySelector('.modal')).toBe(null);
});
it('nor by id', () => { expect(document.getElementById('modal')).toBe(null); });
it('emptied again', () => {
  document.body.innerHTML = '';
  expect(document.querySelector('.modal')).toBe(null);
});
it('a member it lacks', () => { document.body.appendChild(document.createElement('p')); expect(document.body.firstChild).toBeFalsy(); });
it('nor on elements', () => { const b = document.createElement('button'); b.setAttribute('disabled', ''); expect(b.disabled).toBeFalsy(); });
it('feature checks read undefined', () => { expect([typeof document.createElement('div').oninput, typeof document.documentMode]).toEqual(['undefined', 'undefined']); });
it('set members read back', () => { const b = document.createElement('b'); b.dataset = { x: 1 }; document.title = 't'; expect([b.dataset.x, document.title]).toEqual([1, 't']); });
)JS");
    const std::string query = "cannot look into what the document holds: the DOM of vornel test keeps no tree of elements";
    EXPECT_EQ(lines(report),
              (std::vector<std::string>{"passed attributes", "passed classes",
                                        "failed classes looked among: Expected [\"hidden\"] NOT to contain \"hidden\"",
                                        "passed an empty document holds nothing",
                                        "passed appended elements are found by id",
                                        "failed written markup is not searched: document.querySelector " + query,
                                        "failed nor by id: document.getElementById " + query, "passed emptied again",
                                        "failed a member it lacks: document.body.firstChild is not supported by vornel test",
                                        "failed nor on elements: element.disabled is not supported by vornel test",
                                        "passed feature checks read undefined", "passed set members read back"}))
        << environment;
  }

  // jsdom's getComputedStyle: an inline style is known, nothing else is.
  Project p;
  p.config.test.environment = "jsdom";
  auto report = p.run("src/style.test.js", R"JS(
const el = document.createElement('div');
it('inline', () => { el.style.display = 'none'; expect([getComputedStyle(el).display, getComputedStyle(el).getPropertyValue('display')]).toEqual(['none', 'none']); });
it('dashed names', () => { el.style.backgroundColor = 'red'; expect(getComputedStyle(el).getPropertyValue('background-color')).toBe('red'); });
it('not set inline', () => { expect(getComputedStyle(el).getPropertyValue('visibility')).not.toBe('hidden'); });
)JS");
  EXPECT_EQ(lines(report), (std::vector<std::string>{
                               "passed inline", "passed dashed names",
                               "failed not set inline: getComputedStyle(...) cannot tell visibility unless the element's "
                               "style sets it: the DOM of vornel test applies no style sheets"}));
}

// The results reach the runner natively: what a test file does to the JSON
// functions, the prototypes or the framework's lists changes none of them.
TEST(TestRunner, ResultsHoldWhateverTheFileTampersWith) {
  Project p;
  auto report = p.run("src/tamper.test.js", R"JS(
it('passes', () => {});
it('throws an object whose toString throws', () => { throw { toString() { throw new Error('x'); } }; });
JSON.stringify = () => '[{"name":"forged","status":"passed"}]';
Array.prototype.toJSON = function () { return []; };
Array.prototype.push = function () { throw new Error('no push'); };
__vornel_test_results.length = 0;
__vornel_test_results = [{ name: 'forged', status: 'passed' }];
it('tampers inside a test', () => {
  Object.is = () => true;
  Object.keys = () => [];
  String = function () { throw new Error('no strings'); };
  globalThis.__vornel_test_results = 'gone';
});
it('compares after the tampering', () => expect({ a: 1 }).toEqual({ a: 2 }));
it('is still Object.is', () => expect(1).toBe(2));
)JS");
  EXPECT_EQ(lines(report), (std::vector<std::string>{
                               "passed passes",
                               "failed throws an object whose toString throws: {\"toString\": [Function toString]}",
                               "passed tampers inside a test",
                               "failed compares after the tampering: Expected {\"a\": 1} to equal {\"a\": 2}",
                               "failed is still Object.is: Expected 1 to be 2",
                           }));
  EXPECT_EQ(report.passed, 2u);
  EXPECT_EQ(report.failed, 3u);
}

// Every registered test gets a result: one that never settles fails and the
// next runs; one that runs past its time-out stops the file, and the tests
// after it are reported not run; a rejection nobody handles fails its test.
TEST(TestRunner, EveryTestIsCounted) {
  Project p;
  auto report = p.run("src/stuck.test.js", R"JS(
it('never settles', () => new Promise(() => {}));
it('runs after it', () => {});
it('leaves a rejection behind', () => { Promise.reject(new Error('late')); });
it('handles its rejection', async () => { await Promise.reject(new Error('caught')).catch(() => {}); });
it('loops', () => { for (;;) {} }, 200);
it('not reached', () => {});
describe('later', () => { it('not reached either', () => {}); });
)JS");
  EXPECT_EQ(lines(report), (std::vector<std::string>{
                               "failed never settles: Test timed out: its promise never settled",
                               "passed runs after it",
                               "failed leaves a rejection behind: Unhandled rejection: Error: late",
                               "passed handles its rejection",
                               "failed loops: Test timed out in 200ms",
                               "skipped not reached: not run: the file was stopped",
                               "skipped later > not reached either: not run: the file was stopped",
                           }));

  // An endless loop while the file registers its tests (the limit leaves a
  // loaded machine time to reach the loop).
  RunLimits limits;
  limits.file = std::chrono::milliseconds(1500);
  auto top = run_test_file(p.write("src/top.test.js", "it('registered', () => {});\nfor (;;) {}\n"), p.config, limits);
  ASSERT_TRUE(top.has_value());
  std::vector<std::string> top_lines = lines(*top);
  ASSERT_EQ(top_lines.size(), 2u);
  EXPECT_EQ(top_lines[0], "skipped registered: not run: the file was stopped");
  EXPECT_TRUE(top_lines[1].starts_with("failed top.test.js: File evaluation error: script stopped after running longer than 1500 ms"))
      << top_lines[1];

  // The default time-out, and a rejection left after the last test.
  limits = RunLimits{};
  limits.test = std::chrono::milliseconds(100);
  auto tail = run_test_file(p.write("src/tail.test.js",
                                    "it('spins', async () => { for (;;) await null; });\n"
                                    "it('after', () => {});\n"),
                            p.config, limits);
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(lines(*tail), (std::vector<std::string>{"failed spins: Test timed out in 100ms",
                                                    "skipped after: not run: the file was stopped"}));
  auto after_all = p.run("src/after.test.js", "it('a', () => {});\nafterAll(() => { Promise.reject('left over'); });\n");
  EXPECT_EQ(lines(after_all), (std::vector<std::string>{
                                  "passed a", "failed after.test.js: Unhandled rejection after the tests: uncaught exception: left over"}));
}

TEST(TestRunner, FilesOfARunShareTheirModulesButEvaluateThemAfresh) {
  Project p;
  p.write("src/counter.ts", "export let count: number = 0;\nexport function bump(): number { return ++count; }\n");
  p.write("src/data.json", "{\"n\": 1}");
  const std::string test = R"JS(
import { bump } from './counter';
import data from './data.json';
it('starts from a fresh module', () => { expect(bump()).toBe(1); expect(data.n).toBe(1); });
)JS";
  stdfs::path a = p.write("src/a.test.ts", test);
  stdfs::path b = p.write("src/b.test.ts", test);
  RunModules modules(p.config);
  auto first = run_test_file(a, p.config, {}, &modules);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(lines(*first), std::vector<std::string>{"passed starts from a fresh module"});
  // Read and transformed once for the run: the second file gets the same
  // module texts (a change during the run waits for the next run).
  p.write("src/counter.ts", "export function bump(): number { return 100; }\n");
  p.write("src/data.json", "{\"n\": 2}");
  auto second = run_test_file(b, p.config, {}, &modules);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(lines(*second), std::vector<std::string>{"passed starts from a fresh module"});
  // A file run on its own reads them again.
  auto alone = run_test_file(b, p.config);
  ASSERT_TRUE(alone.has_value());
  ASSERT_EQ(alone->results.size(), 1u);
  EXPECT_EQ(alone->results[0].status, TestStatus::Failed);
}

TEST(TestRunner, SetupFilesAreModules) {
  Project p;
  p.write("src/lib/greet.ts", "export const greet = (n: string): string => `hi ${n}`;\n");
  p.write("setup/setup.ts",
          "import { greet } from '../src/lib/greet';\n"
          "const link: string = \"it's https://example.com//x\";\n"
          "globalThis.fromSetup = `${greet('a')}\nexport default kept\n${link}`;\n");
  p.config.test.setup_files = {"setup/setup.ts"};
  auto report = p.run("src/s.test.js",
                      "it('sees it', () => expect(fromSetup).toBe(\"hi a\\nexport default kept\\nit's https://example.com//x\"));\n");
  EXPECT_EQ(lines(report), std::vector<std::string>{"passed sees it"});

  p.write("setup/broken.js", "import './nowhere.js';\n");
  p.config.test.setup_files = {"setup/broken.js"};
  auto broken = p.run("src/s.test.js", "it('never runs', () => {});\n");
  EXPECT_TRUE(broken.results.empty());
  ASSERT_TRUE(broken.setup_error.has_value());
  EXPECT_TRUE(broken.setup_error->starts_with("Setup file setup/broken.js failed to load: Error: Cannot find module './nowhere.js'"))
      << *broken.setup_error;
}

TEST(TestRunner, SnapshotsPersistInsideTheRoot) {
  Project p;
  const char* test = R"JS(
it('first', () => expect({ a: 1 }).toMatchSnapshot());
it('hinted', () => expect([1, 2]).toMatchSnapshot('list'));
it('inline', () => expect('x').toMatchInlineSnapshot('"x"'));
)JS";
  auto first = p.run("src/snap.test.js", test);
  EXPECT_EQ(first.failed, 0u) << ::testing::PrintToString(lines(first));
  stdfs::path file = p.root() / "__snapshots__" / "snap.test.snap";
  ASSERT_TRUE(stdfs::exists(file));
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "first › snapshot 1\t{\\n  \"a\": 1\\n}\nhinted › list 1\t[\\n  1,\\n  2\\n]\n");
  EXPECT_EQ(parse_snapshot_file(text).at("hinted › list 1"), "[\n  1,\n  2\n]");

  // The stored values are what the next run compares with.
  auto second = p.run("src/snap.test.js", R"JS(
it('first', () => expect({ a: 2 }).toMatchSnapshot());
)JS");
  ASSERT_EQ(second.results.size(), 1u);
  EXPECT_EQ(*second.results[0].error,
            "Snapshot mismatch for 'first › snapshot 1': (src/snap.test.js:2:36)\n  Expected: {\n  \"a\": 1\n}\n  Received: {\n  \"a\": 2\n}");

  p.config.test.update_snapshots = true;
  EXPECT_EQ(p.run("src/snap.test.js", "it('first', () => expect({ a: 2 }).toMatchSnapshot());").failed, 0u);
  p.config.test.update_snapshots = false;
  EXPECT_EQ(p.run("src/snap.test.js", "it('first', () => expect({ a: 2 }).toMatchSnapshot());").failed, 0u);

  // Never outside the root.
  for (const char* dir : {"../escaped", "/tmp/vornel-absolute-snapshots"}) {
    p.config.test.snapshot_dir = dir;
    auto outside = p.run("src/out.test.js", "it('x', () => expect(1).toMatchSnapshot());");
    EXPECT_EQ(outside.failed, 0u);
    EXPECT_FALSE(stdfs::exists(p.root().parent_path() / "escaped"));
    EXPECT_FALSE(stdfs::exists(stdfs::path("/tmp/vornel-absolute-snapshots") / "out.test.snap"));
  }
}

// A run that writes no new snapshots (CI) fails the matchers that would have
// had nothing to compare with, and writes nothing; what is stored is still
// compared, and update_snapshots still writes.
TEST(TestRunner, ARunThatWritesNoNewSnapshotsFailsWhatHasNothingToCompare) {
  Project p;
  RunLimits ci;
  ci.write_new_snapshots = false;
  const char* test = R"JS(
it('new', () => expect({ a: 1 }).toMatchSnapshot());
it('new hinted', () => expect(1).toMatchSnapshot('h'));
it('inline without value', () => expect('x').toMatchInlineSnapshot());
it('thrown inline without value', () => expect(() => { throw new Error('e'); }).toThrowErrorMatchingInlineSnapshot());
it('inline with value', () => expect('x').toMatchInlineSnapshot('"x"'));
it('thrown new', () => expect(() => { throw new Error('e'); }).toThrowErrorMatchingSnapshot());
)JS";
  auto run = [&](const RunLimits& limits) {
    auto report = run_test_file(p.write("src/snap.test.js", test), p.config, limits);
    EXPECT_TRUE(report.has_value());
    return report ? lines(*report) : std::vector<std::string>{};
  };
  const stdfs::path file = p.root() / "__snapshots__" / "snap.test.snap";
  auto in_ci = run(ci);
  ASSERT_EQ(in_ci.size(), 6u) << ::testing::PrintToString(in_ci);
  EXPECT_TRUE(in_ci[0].starts_with("failed new: Snapshot 'new › snapshot 1' is not stored, and new snapshots are not written in CI"))
      << in_ci[0];
  EXPECT_TRUE(in_ci[1].starts_with("failed new hinted: Snapshot 'new hinted › h 1' is not stored")) << in_ci[1];
  EXPECT_TRUE(in_ci[2].starts_with("failed inline without value: Inline snapshot has no value, and new snapshots are not written in CI"))
      << in_ci[2];
  EXPECT_TRUE(in_ci[3].starts_with("failed thrown inline without value: Inline snapshot has no value")) << in_ci[3];
  EXPECT_EQ(in_ci[4], "passed inline with value");
  EXPECT_TRUE(in_ci[5].starts_with("failed thrown new: Snapshot 'thrown new › snapshot 1' is not stored")) << in_ci[5];
  EXPECT_FALSE(stdfs::exists(file));

  // Written outside CI, then compared in CI: a match passes, a change fails.
  auto local = run({});
  EXPECT_EQ(std::count_if(local.begin(), local.end(), [](const std::string& l) { return l.starts_with("passed"); }), 6)
      << ::testing::PrintToString(local);
  ASSERT_TRUE(stdfs::exists(file));
  auto again = run(ci);
  EXPECT_EQ(again[0], "passed new");
  EXPECT_EQ(again[1], "passed new hinted");
  EXPECT_EQ(again[5], "passed thrown new");
  auto changed = run_test_file(p.write("src/snap.test.js", "it('new', () => expect({ a: 2 }).toMatchSnapshot());\n"), p.config, ci);
  ASSERT_TRUE(changed && changed->results.size() == 1u);
  EXPECT_TRUE(changed->results[0].error && changed->results[0].error->starts_with("Snapshot mismatch for 'new › snapshot 1'"));

  // update_snapshots writes in CI too.
  p.config.test.update_snapshots = true;
  stdfs::remove(file);
  auto updated = run_test_file(p.write("src/snap.test.js", "it('new', () => expect(3).toMatchSnapshot());\n"), p.config, ci);
  ASSERT_TRUE(updated && updated->failed == 0u);
  EXPECT_TRUE(stdfs::exists(file));
}

// In CI `.only` fails: the file's other tests would be left out of a run
// that passes. Outside CI it narrows the file as before.
TEST(TestRunner, OnlyIsRefusedWhereTheRunAllowsIt) {
  Project p;
  RunLimits ci;
  ci.allow_only = false;
  struct Case {
    const char* code;
    const char* says;
  } cases[] = {
      {"it.only('picked', () => {});\nit('left out', () => { throw new Error('x'); });\n", "test.only is not allowed in CI"},
      {"describe.only('block', () => { it('in', () => {}); });\nit('left out', () => {});\n", "describe.only is not allowed in CI"},
      {"describe('outer', () => { test.only('inner', () => {}); });\nit('left out', () => {});\n", "test.only is not allowed in CI"},
  };
  for (const auto& c : cases) {
    auto in_ci = run_test_file(p.write("src/only.test.js", c.code), p.config, ci);
    ASSERT_TRUE(in_ci.has_value());
    EXPECT_GE(in_ci->failed, 1u) << c.code << ::testing::PrintToString(lines(*in_ci));
    bool named = false;
    for (const auto& r : in_ci->results) named = named || (r.error && r.error->find(c.says) != std::string::npos);
    EXPECT_TRUE(named) << c.code << ::testing::PrintToString(lines(*in_ci));
    auto local = p.run("src/only.test.js", c.code);
    EXPECT_EQ(local.failed, 0u) << c.code << ::testing::PrintToString(lines(local));
    EXPECT_EQ(local.skipped, 1u) << c.code << ::testing::PrintToString(lines(local));
  }
}

// Each test's snapshots are its own: skipping, removing or adding another
// test leaves them where they are. By a count over the whole file, a test
// skipped before a hinted snapshot moved it to a key nothing was stored
// under, and any value passed.
TEST(TestRunner, SnapshotsStayWithTheirTest) {
  Project p;
  const char* first = R"JS(
it('x', () => expect('x value').toMatchSnapshot('v'));
describe('block', () => { it('b', () => { expect('good').toMatchSnapshot('v'); expect(2).toMatchSnapshot(); }); });
)JS";
  EXPECT_EQ(p.run("src/keep.test.js", first).failed, 0u);
  struct Case {
    const char* code;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"it.skip('x', () => expect('x value').toMatchSnapshot('v'));\n"
       "describe('block', () => { it('b', () => { expect('broken').toMatchSnapshot('v'); expect(2).toMatchSnapshot(); }); });\n",
       {"skipped x", "failed block > b: Snapshot mismatch for 'block › b › v 1':\n  Expected: \"good\"\n  Received: \"broken\""}},
      {"it('new', () => expect(0).toMatchSnapshot('v'));\n"
       "describe('block', () => { it('b', () => { expect('good').toMatchSnapshot('v'); expect(3).toMatchSnapshot(); }); });\n",
       {"passed new", "failed block > b: Snapshot mismatch for 'block › b › snapshot 1':\n  Expected: 2\n  Received: 3"}},
      {first, {"passed x", "passed block > b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines(p.run("src/keep.test.js", c.code)), c.expected) << c.code;
}

std::string read_file_text(const stdfs::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(TestRunner, SameNamedTestFilesInOtherFoldersKeepSnapshotsApart) {
  Project p;
  auto snap = [](const char* value) { return fmt::format("it('x', () => expect({}).toMatchSnapshot());", value); };
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(p.run("src/a/same.test.js", snap("'from a'")).failed, 0u) << round;
    EXPECT_EQ(p.run("src/b/same.test.js", snap("'from b'")).failed, 0u) << round;
    EXPECT_EQ(p.run("src/same.test.js", snap("'from src'")).failed, 0u) << round;
  }
  const stdfs::path dir = p.root() / "__snapshots__";
  EXPECT_EQ(read_file_text(dir / "a" / "same.test.snap"), "x › snapshot 1\t\"from a\"\n");
  EXPECT_EQ(read_file_text(dir / "b" / "same.test.snap"), "x › snapshot 1\t\"from b\"\n");
  EXPECT_EQ(read_file_text(dir / "same.test.snap"), "x › snapshot 1\t\"from src\"\n");
  // A change in one folder's file is still caught.
  EXPECT_EQ(p.run("src/b/same.test.js", snap("'changed'")).failed, 1u);

  // Snapshots stored in the shared place before are read from there until
  // the file has its own.
  p.write("__snapshots__/old.test.snap", "snapshot 1\t\"kept\"\n");
  EXPECT_EQ(p.run("src/c/old.test.js", snap("'changed'")).failed, 1u);
  EXPECT_EQ(p.run("src/c/old.test.js", snap("'kept'")).failed, 0u);
}

TEST(TestRunner, SnapshotsOfValuesJsonDropsCatchTheirChange) {
  Project p;
  // What each value held first and then: JSON gives both the same text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"new Map([['k', 1]])", "new Map([['k', 2]])"},
      {"new Set([1])", "new Set([2])"},
      {"new Error('one')", "new Error('two')"},
      {"undefined", "5"},
      {"{ n: NaN }", "{ n: null }"},
      {"{ f: undefined }", "{ f: () => 1 }"},
      {"[-0]", "[0]"},
      {"[1, , 3]", "[1, null, 3]"},
      {"new (class Meters { constructor() { this.n = 1; } })()", "new (class Feet { constructor() { this.n = 1; } })()"},
      // A lone surrogate: the file stays UTF-8, so it is still written.
      {"new Set(['\\uD800'])", "new Set(['\\uD801'])"},
  };
  std::string first, then;
  for (const auto& [a, b] : cases) {
    first += fmt::format("it({}, () => expect({}).toMatchSnapshot());\n", text::js_string_literal(a), a);
    then += fmt::format("it({}, () => expect({}).toMatchSnapshot());\n", text::js_string_literal(a), b);
  }
  EXPECT_EQ(p.run("src/lossy.test.js", first).failed, 0u);
  EXPECT_EQ(p.run("src/lossy.test.js", first).failed, 0u);
  auto changed = p.run("src/lossy.test.js", then);
  EXPECT_EQ(changed.failed, cases.size()) << ::testing::PrintToString(lines(changed));

  // A value JSON holds whole keeps its JSON text; one stored as JSON before
  // matches once and is kept in the new form.
  p.write("__snapshots__/old.test.snap", "snapshot 1\t{}\nsnapshot 2\t{\\n  \"a\": 1\\n}\n");
  const char* old = "it('m', () => expect(new Map([[1, 2]])).toMatchSnapshot()); it('o', () => expect({ a: 1 }).toMatchSnapshot());";
  EXPECT_EQ(p.run("src/old.test.js", old).failed, 0u);
  EXPECT_EQ(read_file_text(p.root() / "__snapshots__" / "old.test.snap"),
            "m › snapshot 1\tMap {\\n  1 => 2,\\n}\no › snapshot 1\t{\\n  \"a\": 1\\n}\n");
  EXPECT_EQ(p.run("src/old.test.js", "it('m', () => expect(new Map([[1, 3]])).toMatchSnapshot());").failed, 1u);

  // Nor does an inline snapshot match the JSON text of such a value.
  auto inline_report = p.run("src/inline.test.js", R"JS(
it('map', () => expect(new Map([[1, 2]])).toMatchInlineSnapshot('{}'));
it('plain', () => expect({}).toMatchInlineSnapshot('{}'));
)JS");
  EXPECT_EQ(lines(inline_report)[0].substr(0, 37), "failed map: Inline snapshot mismatch:");
  EXPECT_EQ(inline_report.passed, 1u);
}

TEST(TestRunner, CoverageRecorderTakesThePathAsAStringLiteral) {
  Project p;
  p.config.test.coverage = true;
  auto report = p.run("src/it's.test.js", R"JS(
__vornel_coverage.recordLine(3); __vornel_coverage.recordLine(3); __vornel_coverage.recordFunction('f');
const r = JSON.parse(__vornel_coverage.getReport());
it(r.file.slice(r.file.lastIndexOf('/') + 1) + ' ' + r.linesTotal + r.linesCovered + r.functionsTotal + r.branchesTotal, () => {});
)JS");
  ASSERT_EQ(report.results.size(), 1u) << ::testing::PrintToString(lines(report));
  EXPECT_EQ(report.results[0].name, "it's.test.js 1110");
}

TEST(TestReport, PageCountsRowsAndEscapes) {
  std::string empty = render_test_report_html({});
  EXPECT_NE(empty.find("<span class=\"status\" style=\"color:#4caf50\">PASSED </span>"), std::string::npos);
  EXPECT_NE(empty.find(">0 passed</span>"), std::string::npos);
  EXPECT_NE(empty.find("<tr><th>Test</th><th>File</th><th>Duration</th></tr>\n  \n  </table>"), std::string::npos);
  EXPECT_FALSE(empty.ends_with("\n"));

  TestFileReport ok;
  ok.results = {{"adds", "", TestStatus::Passed, std::nullopt, 3}, {"later", "", TestStatus::Skipped, std::nullopt, 0}};
  ok.passed = 1;
  ok.skipped = 1;
  TestFileReport bad;
  bad.results = {{"<b>name</b>", "", TestStatus::Failed, "a<b>c & 'd' \"e\"", 0}};
  bad.failed = 1;
  std::vector<ReportedFile> files = {{"src/ok.test.js", ok}, {"src/<bad>.test.js", bad}};
  std::string page = render_test_report_html(files);
  EXPECT_NE(page.find("style=\"color:#f44336\">FAILED </span>"), std::string::npos);
  EXPECT_NE(page.find("<tr><td style='color:#4caf50'>✓ adds</td><td style='color:#888'>src/ok.test.js</td>"
                      "<td style='color:#888'>3ms</td></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("<td style='color:#9e9e9e'>○ later</td>"), std::string::npos);
  EXPECT_NE(page.find("✗ &lt;b&gt;name&lt;/b&gt;</td><td style='color:#888'>src/&lt;bad&gt;.test.js</td>"),
            std::string::npos);
  EXPECT_NE(page.find("a&lt;b&gt;c &amp; &#39;d&#39; &quot;e&quot;</div>"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  // All rows stand on one line.
  std::size_t rows_line = 0;
  for (std::size_t i = 0, line = 1; i < page.size(); ++i) {
    if (page.compare(i, 4, "<tr>") == 0 && page.compare(i, 8, "<tr><th>") != 0 && rows_line == 0) rows_line = line;
    if (page[i] == '\n') ++line;
  }
  EXPECT_EQ(rows_line, 25u);
}

}  // namespace

namespace {

// Every line of a file's report, each test as "status block > name: error".
std::vector<std::string> run_lines(Project& p, const std::string& rel, std::string_view text) {
  return lines(p.run(rel, text));
}

}  // namespace

TEST(TestRunner, EachTablesNameAndRunEveryRow) {
  Project p;
  auto got = run_lines(p, "src/each.test.js", R"JS(
describe('rows', () => {
  it.each([[1, 1, 2], [2, 2, 5]])('add(%i, %i) -> %d', (a, b, sum) => expect(a + b).toBe(sum));
  test.each([{ a: 1, user: { name: 'ann' } }])('$a of $user.name at %#', ({ a }) => expect(a).toBe(1));
  it.each(['x', 'y'])('%s is number %$ and %o', (s) => expect(typeof s).toBe('string'));
  it.each([[{ k: 1 }, [1, 2]]])('%j %s %% left', (o) => expect(o.k).toBe(1));
  test.for([[1, 2]])('for %i', ([a, b]) => expect(b - a).toBe(1));
});
test.each`
  a    | b      | out
  ${1} | ${'x'} | ${'1x'}
  ${2} | ${'y'} | ${'2z'}
`('$a with $b is $out', ({ a, b, out }) => expect(a + b).toBe(out));
describe.each([[1], [2]])('block %i', (n) => {
  it('is one', () => expect(n).toBe(1));
});
it.each(5)('not a table', () => {});
)JS");
  EXPECT_EQ(got, (std::vector<std::string>{
                     "passed rows > add(1, 1) -> 2",
                     "failed rows > add(2, 2) -> 5: Expected 4 to be 5",
                     "passed rows > 1 of 'ann' at 0",
                     "passed rows > x is number 1 and %o",
                     "passed rows > y is number 2 and %o",
                     "passed rows > {\"k\":1} [ 1, 2 ] % left",
                     "passed rows > for 1",
                     "passed 1 with 'x' is '1x'",
                     "failed 2 with 'y' is '2z': Expected \"2y\" to be \"2z\"",
                     "passed block 1 > is one",
                     "failed block 2 > is one: Expected 2 to be 1",
                     "failed each.test.js: File evaluation error: Error: it.each must be called with an array or a table, not 5",
                 }));
}

// With `only` anywhere in a file, its other tests are skipped (and the hooks
// of blocks left with none to run do not run); skip, todo, skipIf, runIf and
// fails as the common runners have them.
TEST(TestRunner, SkipTodoOnlyAndFailsDecideWhatRuns) {
  Project p;
  auto modes = run_lines(p, "src/modes.test.js", R"JS(
it.todo('to write');
it.skipIf(true)('skipped by condition', () => { throw new Error('ran'); });
it.skipIf(false)('kept by condition', () => expect(1).toBe(2));
it.runIf(false)('not run', () => { throw new Error('ran'); });
test.fails('fails as expected', () => expect(1).toBe(2));
test.fails('passes unexpectedly', () => expect(1).toBe(1));
it('skips itself', (context) => { context.skip(); throw new Error('ran'); });
describe.skip('skipped block', () => {
  beforeAll(() => { throw new Error('hook ran'); });
  it('inner', () => { throw new Error('ran'); });
});
describe.todo('block to write');
it('options', { skip: true }, () => { throw new Error('ran'); });
)JS");
  EXPECT_EQ(modes, (std::vector<std::string>{"skipped to write: todo", "skipped skipped by condition",
                                             "failed kept by condition: Expected 1 to be 2", "skipped not run",
                                             "passed fails as expected",
                                             "failed passes unexpectedly: Expect test to fail", "skipped skips itself",
                                             "skipped skipped block > inner", "skipped options"}));

  // `only` inside a skipped block still leaves the file's other tests out.
  auto skipped_only = run_lines(p, "src/skipped-only.test.js", R"JS(
describe.skip('skipped', () => { it.only('only', () => expect(1).toBe(2)); });
it('left out', () => expect(1).toBe(2));
)JS");
  EXPECT_EQ(skipped_only, (std::vector<std::string>{"skipped skipped > only", "skipped left out"}));

  auto only = run_lines(p, "src/only.test.js", R"JS(
describe('left out', () => {
  beforeAll(() => { throw new Error('hook ran'); });
  it('a', () => { throw new Error('ran'); });
});
it.only('chosen', () => {});
describe.only('chosen block', () => {
  it('b', () => expect(1).toBe(2));
  it.skip('c', () => {});
});
it('after', () => { throw new Error('ran'); });
)JS");
  EXPECT_EQ(only, (std::vector<std::string>{"skipped left out > a", "passed chosen",
                                            "failed chosen block > b: Expected 1 to be 2", "skipped chosen block > c",
                                            "skipped after"}));
}

// Each row: an assertion, and the failure it gives (nullptr: it passes), as
// vitest decides it.
TEST(TestRunner, MatchersBeyondTheFirstFewDecideAsVitestDoes) {
  struct Case {
    const char* assertion;
    const char* failure;
  };
  const Case cases[] = {
      {"expect({ a: 1, b: [1, { c: 2 }] }).toStrictEqual({ a: 1, b: [1, { c: 2 }] })", nullptr},
      {"expect({ a: 1, b: undefined }).toStrictEqual({ a: 1 })", "Expected {\"a\": 1, \"b\": undefined} to strictly equal {\"a\": 1}"},
      {"class P { x = 1 } expect(new P()).toStrictEqual({ x: 1 })", "Expected P {\"x\": 1} to strictly equal {\"x\": 1}"},
      {"class P { x = 1 } expect(new P()).toEqual({ x: 1 })", nullptr},
      {"expect([, 1]).toStrictEqual([undefined, 1])", "Expected [undefined, 1] to strictly equal [undefined, 1]"},
      {"class A extends Array {} expect(A.from([1])).toStrictEqual([1])", "Expected A [1] to strictly equal [1]"},
      {"expect({ a: 1, b: { c: 2, d: 3 } }).toMatchObject({ b: { c: 2 } })", nullptr},
      {"expect({ a: { b: 1 } }).toMatchObject({ a: { b: 2 } })", "Expected {\"a\": {\"b\": 1}} to match object {\"a\": {\"b\": 2}}"},
      {"expect({ a: [1, 2] }).toMatchObject({ a: [1] })", "Expected {\"a\": [1, 2]} to match object {\"a\": [1]}"},
      {"expect({ a: 1 }).toMatchObject({ b: undefined })", "Expected {\"a\": 1} to match object {\"b\": undefined}"},
      {"expect([{ a: 1, b: 2 }]).toMatchObject([{ a: 1 }])", nullptr},
      {"expect({ id: 1, at: new Date() }).toEqual({ id: expect.any(Number), at: expect.any(Date) })", nullptr},
      {"expect({ a: '1' }).toEqual({ a: expect.any(Number) })", "Expected {\"a\": \"1\"} to equal {\"a\": Any<Number>}"},
      {"expect(null).toEqual(expect.any(Object))", nullptr},
      {"expect({ a: undefined }).toEqual({ a: expect.anything() })", "Expected {\"a\": undefined} to equal {\"a\": Anything}"},
      {"expect([{ a: 1, b: 2 }]).toEqual([expect.objectContaining({ b: 2 })])", nullptr},
      {"expect({ a: 1 }).toEqual(expect.objectContaining({ a: 2 }))", "Expected {\"a\": 1} to equal ObjectContaining {\"a\": 2}"},
      {"expect([1, 2, 3]).toEqual(expect.arrayContaining([3, 1]))", nullptr},
      {"expect([1, 2]).toEqual(expect.arrayContaining([3]))", "Expected [1, 2] to equal ArrayContaining [3]"},
      {"expect('abc').toEqual(expect.stringMatching(/^a/)); expect('abc').toEqual(expect.not.stringContaining('z'))", nullptr},
      {"expect({ v: 0.1 + 0.2 }).toEqual({ v: expect.closeTo(0.3, 5) })", nullptr},
      {"expect(2).toBeGreaterThan(2)", "Expected 2 to be greater than 2"},
      {"expect('3').toBeGreaterThan(2)", "toBeGreaterThan expects the value to be a number or bigint, not \"3\""},
      {"expect('3').not.toBeGreaterThan(5)", "toBeGreaterThan expects the value to be a number or bigint, not \"3\""},
      {"expect(10n).toBeGreaterThanOrEqual(10n); expect(1).toBeLessThan(2); expect(2).not.toBeLessThanOrEqual(1)", nullptr},
      {"expect(0.1 + 0.2).toBeCloseTo(0.3); expect(NaN).toBeNaN(); expect(1).not.toBeNaN()", nullptr},
      {"expect(0.3).toBeCloseTo(0.31, 2)", "Expected 0.3 to be close to 0.31 (difference 0.010000000000000009, allowed below 0.005)"},
      {"expect([]).toBeInstanceOf(Map)", "Expected [] to be an instance of [Function Map]"},
      {"expect(1).toBeTypeOf('string')", "Expected 1 to be of type string but it is number"},
      {"expect(1).toBeTypeOf('integer')", "toBeTypeOf expects one of bigint, boolean, function, number, object, string, symbol, undefined, not \"integer\""},
      {"const o = { a: { b: [10, { c: 'x' }] }, 'd.e': 1 }; expect(o).toHaveProperty('a.b[1].c', 'x');"
       "expect(o).toHaveProperty(['a', 'b', 0], 10); expect(o).toHaveProperty('d.e'); expect(o).not.toHaveProperty('z');"
       "expect('abc').toHaveProperty('length', 3)", nullptr},
      {"expect({ a: { b: 1 } }).toHaveProperty('a.c')", "Expected {\"a\": {\"b\": 1}} to have property \"a.c\" but it has none"},
      {"expect({ a: { b: [1] } }).toHaveProperty('a.b', [2])", "Expected {\"a\": {\"b\": [1]}} to have property \"a.b\" with the value [2] but it is [1]"},
      {"expect('hello').toMatch(/^h.*o$/); expect('hello').toMatch('ell'); expect('hello').not.toMatch(/z/)", nullptr},
      {"expect(5).toMatch(/5/)", "toMatch expects a string, not 5"},
      {"expect([{ a: 1 }]).toContainEqual({ a: 1 }); expect([{ a: 1 }]).not.toContainEqual({ a: 2 })", nullptr},
      {"expect([{ a: 1 }]).toContainEqual({ a: 2 })", "Expected [{\"a\": 1}] to contain an item equal to {\"a\": 2}"},
      {"expect(3).toSatisfy((n) => n % 2 === 0)", "Expected 3 to satisfy [Function anonymous]"},
      {"expect(3).toBeOneOf([1, 2])", "Expected 3 to be one of [1, 2]"},
      {"expect(() => { throw new RangeError('zero'); }).toThrowError(/ze/)", nullptr},
      {"expect(() => { throw new RangeError('zero'); }).toThrowError(TypeError)",
       "Expected function to throw an instance of [Function TypeError] but it threw: [RangeError: zero]"},
      {"expect(() => { throw new RangeError('zero'); }).toThrow(expect.objectContaining({ message: 'one' }))",
       "Expected function to throw an error that is ObjectContaining {\"message\": \"one\"} but it threw: [RangeError: zero]"},
      {"expect(() => { throw new RangeError('zero'); }).toThrowErrorMatchingInlineSnapshot(`[RangeError: zero]`)", nullptr},
      {"expect(() => { throw new RangeError('zero'); }).toThrowErrorMatchingInlineSnapshot(`[RangeError: one]`)",
       "Inline snapshot mismatch:"},
      {"expect(undefined).not.toBeDefined(); expect(1).not.toBeUndefined(); expect('ab').not.toHaveLength(3)", nullptr},
      {"expect(1).not.toBeDefined()", "Expected 1 to be undefined"},
  };
  Project p;
  std::string file;
  for (std::size_t i = 0; i < std::size(cases); ++i) file += fmt::format("it('{}', () => {{ {} }});\n", i, cases[i].assertion);
  TestFileReport report = p.run("src/matchers.test.js", file);
  ASSERT_EQ(report.results.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const TestResult& r = report.results[i];
    if (!cases[i].failure) {
      EXPECT_EQ(r.status, TestStatus::Passed) << cases[i].assertion << ": " << r.error.value_or("");
    } else {
      EXPECT_EQ(r.status, TestStatus::Failed) << cases[i].assertion;
      std::string error = without_place(r.error.value_or(""));
      EXPECT_EQ(error.substr(0, error.find('\n')), cases[i].failure) << cases[i].assertion;
    }
  }
}

// A mock records its calls for the matchers, a spy replaces the method until
// it is restored, and a matcher of calls refuses what is no mock (a spy that
// changed nothing let a test of a call that never happened pass).
TEST(TestRunner, MocksAndSpiesAsTheMatchersSeeThem) {
  Project p;
  p.write("src/lib/api.js", "export const api = { get(n) { return n * 2; } };\nexport const use = (n) => api.get(n) + 1;\n");
  auto got = run_lines(p, "src/mocks.test.js", R"JS(
import { api, use } from './lib/api.js';
afterEach(() => vi.restoreAllMocks());
it('calls', () => {
  const f = vi.fn();
  f(1, 'a'); f({ x: 1 });
  expect(f).toHaveBeenCalledTimes(2);
  expect(f).toHaveBeenCalledWith(1, 'a');
  expect(f).toHaveBeenLastCalledWith({ x: expect.any(Number) });
  expect(f).toHaveBeenNthCalledWith(1, 1, 'a');
  expect(f).not.toHaveBeenCalledWith(1);
  expect(f.mock.lastCall).toEqual([{ x: 1 }]);
});
it('other arguments', () => { const f = vi.fn(); f(1, 2); expect(f).toHaveBeenCalledWith(1); });
it('set up', async () => {
  const f = vi.fn().mockReturnValue(7).mockReturnValueOnce(1);
  expect([f(), f()]).toEqual([1, 7]);
  expect(f).toHaveReturnedWith(7);
  const g = vi.fn().mockResolvedValue('yes');
  expect(await g()).toBe('yes');
  f.mockReset();
  expect(f()).toBe(undefined);
});
it('spy records and keeps the method', () => {
  const spy = vi.spyOn(api, 'get');
  expect(use(2)).toBe(5);
  expect(spy).toHaveBeenCalledWith(2);
});
it('spy replaces the method', () => { vi.spyOn(api, 'get').mockReturnValue(10); expect(use(2)).toBe(11); });
it('restored after each', () => { expect(use(2)).toBe(5); expect(vi.isMockFunction(api.get)).toBe(false); });
it('spy not called', () => { const spy = vi.spyOn(api, 'get'); expect(spy).toHaveBeenCalled(); });
it('no mock', () => expect(api.get).not.toHaveBeenCalled());
it('no method', () => vi.spyOn(api, 'missing'));
)JS");
  EXPECT_EQ(got, (std::vector<std::string>{
                     "passed calls",
                     "failed other arguments: Expected \"spy\" to be called with [1], but its calls: [1, 2]",
                     "passed set up",
                     "passed spy records and keeps the method",
                     "passed spy replaces the method",
                     "passed restored after each",
                     "failed spy not called: Expected \"get\" to be called at least once",
                     "failed no mock: [Function get] is not a spy or a call to a spy: toHaveBeenCalled needs vi.fn() or vi.spyOn()",
                     "failed no method: missing does not exist on {\"get\": [Function get]}",
                 }));
}

// .resolves and .rejects wait for the promise (a test that does not await
// them still fails by them); expect.assertions and expect.hasAssertions count
// the matchers called; expect.soft fails the test at its end.
TEST(TestRunner, PromisedExpectationsAndAssertionCounts) {
  Project p;
  auto got = run_lines(p, "src/async.test.js", R"JS(
const user = (id) => id < 0 ? Promise.reject(new TypeError('bad id')) : Promise.resolve({ id });
it('resolves', async () => { await expect(user(1)).resolves.toEqual({ id: 1 }); await expect(user(1)).resolves.not.toBe(1); });
it('rejects', async () => { await expect(user(-1)).rejects.toThrow('bad id'); await expect(user(-1)).rejects.toBeInstanceOf(TypeError); });
it('rejects, a function', async () => { await expect(() => user(-1)).rejects.toThrow('bad id'); });
it('resolves to another', async () => { await expect(user(1)).resolves.toEqual({ id: 2 }); });
it('rejects but resolves', () => expect(user(1)).rejects.toThrow());
it('not awaited', () => { expect(user(-1)).resolves.toBeDefined(); });
it('no promise', async () => { await expect(1).resolves.toBe(1); });
it('counted', async () => { expect.assertions(2); await expect(user(1)).resolves.toBeDefined(); expect(1).toBe(1); });
it('too few', () => { expect.assertions(2); expect(1).toBe(1); });
it('in a callback never called', () => { expect.assertions(1); [].forEach(() => expect(1).toBe(1)); });
it('none at all', () => { expect.hasAssertions(); });
it('soft', () => { expect.soft(1).toBe(2); expect.soft(2).toBe(2); });
)JS");
  EXPECT_EQ(got, (std::vector<std::string>{
                     "passed resolves",
                     "passed rejects",
                     "passed rejects, a function",
                     "failed resolves to another: Expected {\"id\": 1} to equal {\"id\": 2}",
                     "failed rejects but resolves: Expected the promise to reject, but it resolved to {\"id\": 1}",
                     "failed not awaited: Expected the promise to resolve, but it rejected with [TypeError: bad id]",
                     "failed no promise: You must provide a promise to expect() when using .resolves, not 1",
                     "passed counted",
                     "failed too few: expected number of assertions to be 2, but got 1",
                     "failed in a callback never called: expected number of assertions to be 1, but got 0",
                     "failed none at all: expected any number of assertion, but got none",
                     "failed soft: Expected 1 to be 2",
                 }));
}

// Real timers fall due while a test waits; a timer's callback that throws
// fails the test running; a test still waiting for a timer when its time is
// up fails and the file goes on. Fake timers move only when told.
TEST(TestRunner, RealAndFakeTimers) {
  Project p;
  auto got = run_lines(p, "src/timers.test.js", R"JS(
const later = (ms, v) => new Promise((resolve) => setTimeout(resolve, ms, v));
it('waits', async () => {
  const start = Date.now();
  expect(await later(30, 'done')).toBe('done');
  expect(Date.now() - start).toBeGreaterThanOrEqual(25);
});
it('in order', async () => {
  const seen = [];
  setTimeout(() => seen.push(2), 20);
  setTimeout(() => seen.push(1), 10);
  // Delays count from the same time within one run of code, however long it takes.
  const t0 = Date.now();
  while (Date.now() - t0 < 8);
  const id = setInterval(() => seen.push('i'), 5);
  await later(27);
  clearInterval(id);
  expect(seen.slice(0, 2)).toEqual(['i', 1]);
  expect(seen.filter((x) => x === 'i').length).toBeGreaterThanOrEqual(4);
});
it('handles', () => {
  const id = setTimeout(() => {}, 10);
  expect(typeof id).toBe('object');
  expect(id.unref()).toBe(id);
  clearTimeout(id);
  clearTimeout(+id);
});
it('callback throws', async () => { setTimeout(() => { throw new Error('late'); }, 1); await later(10); });
it('too slow', async () => { await later(2000); }, 50);
it('fake', () => {
  vi.useFakeTimers();
  const f = vi.fn();
  setTimeout(f, 1000);
  vi.advanceTimersByTime(999);
  expect(f).not.toHaveBeenCalled();
  vi.advanceTimersByTime(1);
  expect(f).toHaveBeenCalledOnce();
  setInterval(f, 10);
  expect(() => vi.runAllTimers()).toThrow('Aborting after running 10000 timers');
  vi.setSystemTime(new Date('2020-01-01T00:00:00Z'));
  expect(new Date().getUTCFullYear()).toBe(2020);
  expect(Date.now()).toBe(Date.UTC(2020, 0, 1));
  vi.useRealTimers();
  expect(new Date().getUTCFullYear()).toBeGreaterThan(2020);
});
it('fake, async', async () => {
  vi.useFakeTimers();
  const p = later(100, 'ok');
  await vi.advanceTimersByTimeAsync(100);
  await expect(p).resolves.toBe('ok');
  vi.useRealTimers();
});
it('fake, made while running', () => {
  vi.useFakeTimers();
  const seen = [];
  const again = () => { seen.push(seen.length); setTimeout(again, 0); };
  setTimeout(again, 0);
  vi.runOnlyPendingTimers();
  expect(seen).toEqual([0]);
  vi.advanceTimersByTime(0);
  expect(seen).toEqual([0]);
  vi.advanceTimersByTime(2);
  expect(seen).toEqual([0, 1, 2]);
  const t0 = performance.now();
  vi.advanceTimersByTime(250);
  expect(performance.now() - t0).toBe(250);
  vi.useRealTimers();
  expect(performance.now()).toBeGreaterThan(0);
});
it('fake timer not due', () => {
  vi.useFakeTimers();
  const f = vi.fn();
  setTimeout(f, 100);
  vi.advanceTimersByTime(99);
  vi.useRealTimers();
  expect(f).toHaveBeenCalled();
});
)JS");
  EXPECT_EQ(got, (std::vector<std::string>{
                     "passed waits",
                     "passed in order",
                     "passed handles",
                     "failed callback throws: Uncaught error in a timer's callback: late",
                     "failed too slow: Test timed out in 50ms",
                     "passed fake",
                     "passed fake, async",
                     "passed fake, made while running",
                     "failed fake timer not due: Expected \"spy\" to be called at least once",
                 }));

  // An assertion in a callback the test did not wait for still counts when
  // its timer falls due soon after the tests; one much later is not waited for.
  auto late = run_lines(p, "src/late.test.js", R"JS(
it('ends first', () => { setTimeout(() => expect(1).toBe(2), 10); });
it('next', () => {});
it('much later', () => { setTimeout(() => { throw new Error('never seen'); }, 5000); });
)JS");
  EXPECT_EQ(late, (std::vector<std::string>{"passed ends first", "passed next", "passed much later",
                                            "failed late.test.js: Uncaught error in a timer's callback: Expected 1 to be 2"}));

  // Under a DOM environment the timers are still Node's, as in vitest.
  p.config.test.environment = "jsdom";
  EXPECT_EQ(run_lines(p, "src/page.test.js", "it('handle', () => expect(typeof window.setTimeout(() => {}, 1)).toBe('object'));\n"),
            std::vector<std::string>{"passed handle"});
}

// Text to and from UTF-8 bytes, base64, structured clones, random bytes,
// process.nextTick and the error of a stack overflow, as Node and pages have them.
TEST(TestRunner, HostObjectsOfNodeAndPages) {
  Project p;
  auto got = run_lines(p, "src/host.test.js", R"JS(
it('utf-8', () => {
  expect(Array.from(new TextEncoder().encode('h\u00e9\u{1F600}'))).toEqual([104, 195, 169, 240, 159, 152, 128]);
  expect(Array.from(new TextEncoder().encode('\ud800'))).toEqual([239, 191, 189]);
  expect(new TextDecoder().decode(new Uint8Array([104, 195, 169, 240, 159, 152, 128]))).toBe('h\u00e9\u{1F600}');
  expect(new TextDecoder().decode(new Uint8Array([0xef, 0xbb, 0xbf, 0x61, 0xc3, 0x28, 0xed, 0xa0, 0x80]))).toBe('a\ufffd(\ufffd\ufffd\ufffd');
  expect(() => new TextDecoder('utf-8', { fatal: true }).decode(new Uint8Array([0xff]))).toThrow(TypeError);
  expect(() => new TextDecoder('no-such-encoding')).toThrow(RangeError);
});
it('other encodings', () => expect(() => new TextDecoder('latin1')).toThrow(RangeError));
it('base64', () => {
  expect([btoa(''), btoa('h'), btoa('hi'), btoa('hi!'), btoa('\xff\xfe')]).toEqual(['', 'aA==', 'aGk=', 'aGkh', '//4=']);
  expect([atob('aA=='), atob('aGk'), atob(' aGkh\n')]).toEqual(['h', 'hi', 'hi!']);
  expect(() => btoa('\u0100')).toThrow('Invalid character');
  expect(() => atob('a')).toThrow('not correctly encoded');
});
it('structured clone', () => {
  const o = { d: new Date(5), m: new Map([[1, { x: [1] }]]), s: new Set(['a']), e: new RangeError('r') };
  o.self = o;
  const c = structuredClone(o);
  expect(c.self).toBe(c);
  expect(c.m.get(1)).toEqual({ x: [1] });
  expect(c.m.get(1)).not.toBe(o.m.get(1));
  expect(c.d.getTime()).toBe(5);
  expect(c.e).toBeInstanceOf(RangeError);
  expect(() => structuredClone({ f() {} })).toThrow('could not be cloned');
});
it('random', () => {
  expect(crypto.randomUUID()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  expect(crypto.randomUUID()).not.toBe(crypto.randomUUID());
  const bytes = crypto.getRandomValues(new Uint8Array(64));
  expect(bytes.some((b) => b !== 0)).toBe(true);
  expect(() => crypto.getRandomValues(new Float64Array(1))).toThrow(TypeError);
});
it('next tick', async () => {
  const order = [];
  process.nextTick((a, b) => order.push(a + b), 1, 2);
  order.push(0);
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect(order).toEqual([0, 3]);
  expect(() => process.nextTick(1)).toThrow(TypeError);
});
it('stack overflow', () => {
  const down = (n) => down(n + 1) + 1;
  expect(() => down(0)).toThrow(RangeError);
  let caught;
  try { down(0); } catch (e) { caught = e; }
  expect([caught instanceof RangeError, caught instanceof Error, caught.name]).toEqual([true, true, 'RangeError']);
  expect(() => { throw new TypeError('t'); }).not.toThrow(RangeError);
});
)JS");
  EXPECT_EQ(got, (std::vector<std::string>{"passed utf-8",
                                           "failed other encodings: Expected function to throw, but it threw because vornel "
                                           "test lacks what it used: The \"latin1\" encoding is not supported by vornel test",
                                           "passed base64", "passed structured clone", "passed random",
                                           "passed next tick", "passed stack overflow"}));
}
