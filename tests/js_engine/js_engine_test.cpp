/*
 * Exercises the script engine through its public Context interface, then the loading of the shared
 * module behind it. Most tests create one Context, register native callbacks where needed, run or
 * evaluate source text, and check the returned value or ScriptError. Callbacks record what scripts
 * did in local vectors, which the test reads after the call returns. Several tests evaluate
 * something more after a failure, to show that the context survives it. A thread can hold one
 * Context at a time, so its lifetime matters.
 */
#include "js_engine/js_engine.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "js_engine/engine_module.hpp"

namespace {

using namespace vornel::js_engine;
using namespace std::chrono_literals;

// The caller owns the result, and the thread cannot create another Context until that one is
// destroyed.
Context make(const Limits& limits = {}) {
  auto cx = Context::create(limits);
  if (!cx) ADD_FAILURE() << cx.error().message();
  return std::move(*cx);
}

std::string eval_text(Context& cx, std::string_view source) {
  auto r = cx.evaluate(source, {"test.js", 1});
  if (!r) return "error: " + r.error().message;
  return r->value_or("<none>");
}

TEST(JsEngine, StandardGlobalsWithoutHostCapabilities) {
  Context cx = make();
  struct Case {
    const char* source;
    const char* expected;
  };
  // The cases share one context and its global scope, so a name declared in one, such as A, should
  // not be declared again in another. The host probe relies on typeof giving "undefined" for an
  // undeclared name instead of throwing.
  const Case cases[] = {
      {"JSON.stringify({a: [1, 2]})", "{\"a\":[1,2]}"},
      {"class A { #x = 2; get x() { return this.#x; } }; new A().x * 21", "42"},
      {"(2n ** 64n).toString()", "18446744073709551616"},
      {"[...new Set([1, 1, 2])].join()", "1,2"},
      {"typeof Promise + typeof Math.max + typeof Reflect + typeof globalThis", "functionfunctionobjectobject"},
      // Nothing of the host reaches scripts: no files, processes, network, timers or modules.
      {"[typeof require, typeof process, typeof setTimeout, typeof queueMicrotask, typeof fetch, typeof load,"
       " typeof read, typeof os, typeof print, typeof readFile, typeof XMLHttpRequest, typeof WebAssembly === 'object'"
       " ? 'wasm' : ''].join()",
       "undefined,undefined,undefined,undefined,undefined,undefined,undefined,undefined,undefined,undefined,"
       "undefined,wasm"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval_text(cx, c.source), c.expected) << c.source;
  // A dynamic import has no loader to go to.
  auto imported = cx.evaluate("import('./x.js')");
  ASSERT_FALSE(imported.has_value());
}

// Objects and arrays go through their own toString, which is why the null element leaves an empty
// slot in "1,a,". A completion value of undefined or null is reported as absent, not as text.
TEST(JsEngine, CompletionValuesConvertWithTheStandardConversion) {
  Context cx = make();
  EXPECT_EQ(eval_text(cx, "1 + 1"), "2");
  EXPECT_EQ(eval_text(cx, "({})"), "[object Object]");
  EXPECT_EQ(eval_text(cx, "[1, 'a', null]"), "1,a,");
  EXPECT_EQ(eval_text(cx, "undefined"), "<none>");
  EXPECT_EQ(eval_text(cx, "null"), "<none>");
  // The doubled backslash leaves the escapes for the script to decode; the result comes back as
  // UTF-8, two bytes for U+00E9 and four for U+1F600.
  EXPECT_EQ(eval_text(cx, "'\\u00e9\\u{1F600}'"), "\xC3\xA9\xF0\x9F\x98\x80");
  // Embedded NULs survive both ways: in the source text and in the result.
  std::string nul_source("'a\0b' + 'c'", 11);
  // The source was built with an explicit length of 11 because a plain C string would end at the
  // NUL. The result is likewise compared over 4 bytes.
  auto r = cx.evaluate(nul_source);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(**r, std::string("a\0bc", 4));
  // A toString that throws is the script's error.
  auto thrown = cx.evaluate("({ toString() { throw new Error('no text'); } })");
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error().message, "Error: no text");
}

TEST(JsEngine, ErrorsCarryTextLocationAndStack) {
  Context cx = make();
  auto syntax = cx.run("let a = 1;\nlet b = ;\n", {"plugins/broken.js", 1});
  ASSERT_FALSE(syntax.has_value());
  EXPECT_EQ(syntax.error().kind, ScriptError::Kind::Exception);
  EXPECT_TRUE(syntax.error().message.starts_with("SyntaxError: ")) << syntax.error().message;
  EXPECT_EQ(syntax.error().file, "plugins/broken.js");
  EXPECT_EQ(syntax.error().line, 2u);

  // Numbering starts at 10 here: inner stands on the first line and fails at 10, and its call from
  // outer is on the next line, 11. Both the error line and the stack frames must include that
  // offset.
  auto type = cx.run("function inner() { null.x; }\nfunction outer() { inner(); }\nouter();", {"t.js", 10});
  ASSERT_FALSE(type.has_value());
  EXPECT_TRUE(type.error().message.starts_with("TypeError: ")) << type.error().message;
  EXPECT_EQ(type.error().line, 10u);
  EXPECT_NE(type.error().stack.find("inner@t.js:10"), std::string::npos) << type.error().stack;
  EXPECT_NE(type.error().stack.find("outer@t.js:11"), std::string::npos) << type.error().stack;
  EXPECT_NE(type.error().located().find(" (t.js:10:"), std::string::npos) << type.error().located();

  // A thrown value need not be an Error object; its text must still reach the message.
  auto value = cx.run("throw 'plain text'");
  ASSERT_FALSE(value.has_value());
  EXPECT_NE(value.error().message.find("plain text"), std::string::npos) << value.error().message;

  // Invalid UTF-8 is a syntax error, not a crash; the context stays usable.
  auto invalid = cx.run("var s = '\xff\xfe';");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_TRUE(invalid.error().message.starts_with("SyntaxError")) << invalid.error().message;
  EXPECT_EQ(eval_text(cx, "'still' + ' here'"), "still here");
}

TEST(JsEngine, NativesSeeConvertedArgumentsAndNeverLeakExceptions) {
  Context cx = make();
  std::vector<std::vector<std::string>> calls;
  // The callback captures calls by reference, so the vector has to outlive every script call to
  // console.log.
  ASSERT_TRUE(cx.define_object_function("console", "log", [&](std::span<const std::string> args) -> NativeReturn {
    calls.emplace_back(args.begin(), args.end());
    return std::nullopt;
  }));
  ASSERT_TRUE(cx.define_function("shout", [](std::span<const std::string> args) -> NativeReturn {
    return args.empty() ? std::string() : args[0] + "!";
  }));
  ASSERT_TRUE(cx.define_function("explode", [](std::span<const std::string>) -> NativeReturn {
    throw std::runtime_error("native broke");
  }));
  // The fourth argument throws while being converted. It arrives as an empty string, and neither
  // the other arguments nor the script is affected. The last one carries a NUL and must keep all 3
  // bytes.
  ASSERT_TRUE(cx.run("console.log(1, 'a', {}, { toString() { throw 1; } }, 'x\\0y');"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"1", "a", "[object Object]", "", std::string("x\0y", 3)}));
  // This calls console.log again and appends an empty argument list to calls, so the size check
  // has to come first. The completion value is that of the last statement, the shout call.
  EXPECT_EQ(eval_text(cx, "typeof console.log(); shout('hey')"), "hey!");
  // A C++ exception leaving a native becomes a script exception that carries the what() text, so
  // the script can catch it.
  EXPECT_EQ(eval_text(cx, "try { explode(); 'no' } catch (e) { e.message }"), "native broke");
  // A second function lands on the same global object.
  ASSERT_TRUE(cx.define_object_function("console", "warn", [](std::span<const std::string>) { return NativeReturn(); }));
  EXPECT_EQ(eval_text(cx, "typeof console.log + typeof console.warn"), "functionfunction");
}

TEST(JsEngine, PromisesSettleBeforeTheCallReturns) {
  Context cx = make();
  std::vector<std::string> seen;
  ASSERT_TRUE(cx.define_function("note", [&](std::span<const std::string> args) -> NativeReturn {
    seen.push_back(args.empty() ? "" : args[0]);
    return std::nullopt;
  }));
  // The async function runs up to its await, then the script continues with 'sync'. Pending jobs
  // are run before the call returns, so the second note is already recorded here.
  ASSERT_TRUE(cx.run("(async () => { await null; note('after await'); })(); note('sync');"));
  EXPECT_EQ(seen, (std::vector<std::string>{"sync", "after await"}));

  // When the completion value is a promise, evaluate gives the value it settles to: 20 + 22
  // becomes "42".
  EXPECT_EQ(eval_text(cx, "Promise.resolve(20).then(x => x + 22)"), "42");
  EXPECT_EQ(eval_text(cx, "(async () => { for (let i = 0; i < 3; i++) await i; return 'done'; })()"), "done");
  auto rejected = cx.evaluate("(async () => { throw new RangeError('late'); })()", {"async.js", 1});
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error().message, "RangeError: late");
  EXPECT_TRUE(cx.take_unhandled_rejections().empty());  // the caller took it
  // With no jobs left, nothing can settle this promise, so evaluate reports an error instead of
  // waiting.
  auto pending = cx.evaluate("new Promise(() => {})");
  ASSERT_FALSE(pending.has_value());
  EXPECT_NE(pending.error().message.find("never settled"), std::string::npos);

  // An unhandled rejection does not fail run; it is collected for take_unhandled_rejections. The
  // second promise has a catch handler, so only one entry is expected. Taking the list also
  // empties it.
  ASSERT_TRUE(cx.run("Promise.reject(new Error('nobody listens')); Promise.reject(1).catch(() => {});"));
  auto unheard = cx.take_unhandled_rejections();
  ASSERT_EQ(unheard.size(), 1u);
  EXPECT_EQ(unheard[0].message, "Error: nobody listens");
  EXPECT_TRUE(cx.take_unhandled_rejections().empty());
}

TEST(JsEngine, ModulesLinkThroughTheLoaderAndRunOncePerContext) {
  Context cx = make();
  std::map<std::string, std::string> files = {
      {"/p/math.js", "note('math'); export const add = (a, b) => a + b; export default 'math';"},
      {"/p/util.js", "import { add } from './math.js'; note('util'); export function twice(x) { return add(x, x); }"},
      {"/p/broken.js", "export const = 1;"},
      {"/p/throws.js", "throw new Error('at load');"},
  };
  std::vector<std::string> seen;
  std::vector<std::pair<std::string, std::string>> asked;
  ASSERT_TRUE(cx.define_function("note", [&](std::span<const std::string> args) -> NativeReturn {
    seen.push_back(args[0]);
    return std::nullopt;
  }));
  // Keeps what follows the last slash and puts /p/ before it, so "./math.js" becomes "/p/math.js"
  // for any referrer. That key is also returned as the module's name, which lets two importers
  // share one instance and later appears as the referrer of its own imports.
  ModuleLoader loader = [&](std::string_view specifier, std::string_view referrer)
      -> std::expected<ModuleSource, std::string> {
    asked.emplace_back(std::string(specifier), std::string(referrer));
    std::string key = "/p/" + std::string(specifier.substr(specifier.rfind('/') + 1));
    auto it = files.find(key);
    if (it == files.end()) return std::unexpected("Cannot find module '" + std::string(specifier) + "'");
    return ModuleSource{key, it->second};
  };
  auto ran = cx.run_module(
      "import { twice } from './util.js'; import name, { add } from './math.js';\n"
      "const value = await Promise.resolve(twice(21));\n"
      "note(name + ' ' + value + ' ' + add(1, 2));",
      {"/p/entry.test.js", 1}, loader);
  ASSERT_TRUE(ran.has_value()) << ran.error().located();
  // Dependencies run before their importers: the entry asks for util, which needs math, so math
  // runs first, once. The entry then notes twice(21) = 42 and add(1, 2) = 3.
  EXPECT_EQ(seen, (std::vector<std::string>{"math", "util", "math 42 3"}));
  EXPECT_EQ(asked.front(), (std::pair<std::string, std::string>{"./util.js", "/p/entry.test.js"}));
  EXPECT_NE(std::find(asked.begin(), asked.end(), std::pair<std::string, std::string>{"./math.js", "/p/util.js"}),
            asked.end());

  // A second entry in the same context shares the modules already evaluated.
  seen.clear();
  ASSERT_TRUE(cx.run_module("import { add } from './math.js'; note(String(add(2, 2)));", {"/p/second.js", 1}, loader));
  // A lone "4" proves that math.js was not run again, as its body would have noted 'math'.
  EXPECT_EQ(seen, std::vector<std::string>{"4"});

  struct Case {
    const char* source;
    const char* message_part;
    const char* file;
  };
  // In order: a specifier the loader rejects, a dependency that does not parse, one that throws
  // while running, a rejected top-level await, and an entry that does not parse. An empty file
  // field means the location is not checked.
  const Case failing[] = {
      {"import './nowhere.js';", "Cannot find module './nowhere.js'", ""},
      {"import './broken.js';", "SyntaxError", "/p/broken.js"},
      {"import './throws.js';", "Error: at load", "/p/throws.js"},
      {"await Promise.reject(new TypeError('late'));", "TypeError: late", ""},
      {"export default {", "SyntaxError", "/p/bad-entry.js"},
  };
  int n = 0;
  for (const auto& c : failing) {
    // The error's file is where it was thrown: the entry's own name when the case names none.
    std::string entry = c.file[0] != '\0' && std::string(c.file).starts_with("/p/bad") ? c.file
                                                                                    : "/p/case" + std::to_string(n++) + ".js";
    // Each entry gets its own name, /p/case0.js to /p/case3.js, so it cannot clash with a module
    // the context already holds. The last case uses /p/bad-entry.js because its error must name
    // the entry itself.
    auto r = cx.run_module(c.source, {entry, 1}, loader);
    ASSERT_FALSE(r.has_value()) << c.source;
    EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << c.source << ": " << r.error().message;
    if (c.file[0] != '\0') {
      EXPECT_EQ(r.error().file, c.file) << c.source;
    }
  }
  EXPECT_EQ(eval_text(cx, "'usable'"), "usable");
}

TEST(JsEngine, WatchdogStopsRunawayScriptsAndTheContextStaysUsable) {
  Limits limits;
  limits.time_limit = 200ms;
  Context cx = make(limits);
  // Besides a plain loop, these cover a catch block that must not swallow the stop, a loop inside
  // a promise job, and a loop below nested calls.
  const char* runaway[] = {
      "while (true) {}",
      "try { while (true) {} } catch (e) {} finally { }",
      "Promise.resolve().then(() => { for (;;) {} })",
      "function f() { return f2(); } function f2() { for (;;) {} } f()",
  };
  for (const char* source : runaway) {
    auto r = cx.run(source);
    ASSERT_FALSE(r.has_value()) << source;
    EXPECT_EQ(r.error().kind, ScriptError::Kind::Timeout) << source << ": " << r.error().message;
    // The limit applies per call: four runaways use up about 800 ms in total, yet each following
    // evaluation still gets to finish.
    EXPECT_EQ(eval_text(cx, "6 * 7"), "42") << source;
  }
}

TEST(JsEngine, HeapLimitTurnsAnAllocationStormIntoAnError) {
  Limits limits;
  limits.heap_bytes = 32u * 1024 * 1024;
  Context cx = make(limits);
  // Everything pushed stays reachable through the global keep, so garbage collection cannot
  // relieve the 32 MiB limit.
  auto r = cx.run("var keep = []; for (;;) keep.push({ n: keep.length, s: [keep.length] });");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ScriptError::Kind::OutOfMemory) << r.error().message;
  // Dropping the only reference lets the collector reclaim the heap; the next allocation depends
  // on it.
  ASSERT_TRUE(cx.run("keep = null;"));
  EXPECT_EQ(eval_text(cx, "Array.from({length: 1000}, (_, i) => i).length"), "1000");
  // Strings past the engine's own size limit are an ordinary error.
  auto big = cx.run("'x'.repeat(2 ** 31)");
  ASSERT_FALSE(big.has_value());
}

TEST(JsEngine, OneContextPerThreadEachWithItsOwnGlobal) {
  {
    // The enclosing block ends this context's life before fresh is created below.
    Context first = make();
    ASSERT_TRUE(first.run("let shared = 1; var v = 1;"));
    auto second = Context::create();
    ASSERT_FALSE(second.has_value());
    // Another thread may have its own context at the same time.
    std::string other;
    // Joining at once means other is fully written before it is read, and the second context is
    // gone by then.
    std::thread([&] {
      auto cx = Context::create();
      if (!cx) {
        other = cx.error().message();
        return;
      }
      other = eval_text(*cx, "typeof v + typeof shared");
    }).join();
    EXPECT_EQ(other, "undefinedundefined");
    // Later scripts of one context see earlier top-level declarations.
    EXPECT_EQ(eval_text(first, "shared + v"), "2");
  }
  // Once released, the thread may create a fresh one, which sees nothing of the old.
  Context fresh = make();
  // Declaring shared with let again would be a redeclaration error if the old global were still in
  // use.
  EXPECT_EQ(eval_text(fresh, "let shared = 'new'; shared"), "new");
}

}  // namespace

// The engine lives in a module that the process loads on its first context.
// Whatever is wrong with the file found is a clear error, never a crash.
TEST(JsEngineModule, ABrokenOrForeignModuleIsAClearError) {
  namespace stdfs = std::filesystem;
  stdfs::path dir = stdfs::temp_directory_path() / ("vornel-jsmodule-" + std::to_string(::getpid()));
  stdfs::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // loader opens the file.
  std::ofstream(dir / "libvornel-js.so") << "not a shared object";
  struct Case {
    std::string path;
    std::string expected;  // part of the message
  };
  // The cases fail at successive stages: no file, a file the dynamic loader rejects, and a library
  // that loads but lacks the entry point. The last is given as a bare name, so zlib must be on the
  // loader's search path.
  const Case cases[] = {
      {(dir / "missing.so").string(), "could not load " + (dir / "missing.so").string()},
      {(dir / "libvornel-js.so").string(), "could not load " + (dir / "libvornel-js.so").string()},
      // A real shared object without the engine's entry point.
      {"libz.so.1", "libz.so.1 is from another build of vornel"},
  };
  for (const auto& c : cases) {
    auto table = vornel::js_engine::open_engine_module(c.path);
    ASSERT_FALSE(table) << c.path;
    EXPECT_NE(table.error().message().find(c.expected), std::string::npos) << table.error().message();
  }
  stdfs::remove_all(dir);

  // The module of this build is found, and works.
  auto candidates = vornel::js_engine::engine_module_candidates();
  ASSERT_FALSE(candidates.empty());
  // Candidates are only possible locations, so some may not exist; one that opens is enough.
  EXPECT_TRUE(std::any_of(candidates.begin(), candidates.end(), [](const std::string& p) {
    return stdfs::exists(p) && vornel::js_engine::open_engine_module(p).has_value();
  }));
}
