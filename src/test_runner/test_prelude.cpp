// The JavaScript texts the test runner evaluates before a test file: the
// framework (suites, tests, hooks, expect, vi), the snapshot globals and
// matchers, the coverage recorder and the environment shims.
#include "test_runner/test_prelude.hpp"

namespace vornel::test_runner {

namespace {

constexpr std::string_view kPrelude = R"JS(
var __vornel_test_results = [];
var __vornel_current_suite = "";
var __vornel_before_all = [];
var __vornel_before_each = [];
var __vornel_after_each = [];
var __vornel_after_all = [];
// Tests that returned a promise run to their settlement before the next test
// starts: later tests queue behind the chain.
var __vornel_chain = null;
var __vornel_unsettled = [];

function __vornel_failure_text(e) {
  if (e !== null && e !== undefined && e.message) return String(e.message);
  return String(e);
}

function __vornel_enqueue(work) {
  if (__vornel_chain === null) {
    var started = work();
    if (started && typeof started.then === "function") {
      __vornel_chain = started.then(function () {}, function () {});
    }
    return;
  }
  __vornel_chain = __vornel_chain.then(function () { return work(); }).then(function () {}, function () {});
}

function __vornel_run_test(name, fn, suite, before, after) {
  for (var i = 0; i < before.length; i++) { try { before[i](); } catch (e) {} }
  var start = Date.now();
  var finish = function (threw, error) {
    var duration = Date.now() - start;
    for (var j = 0; j < after.length; j++) { try { after[j](); } catch (e) {} }
    __vornel_test_results.push({ name: name, suite: suite, status: threw ? "failed" : "passed",
                                 error: threw ? error : null, duration: duration });
  };
  var result;
  try {
    result = fn();
  } catch (e) {
    finish(true, __vornel_failure_text(e));
    return null;
  }
  if (result !== null && (typeof result === "object" || typeof result === "function") &&
      typeof result.then === "function") {
    var entry = { name: name, suite: suite, start: start, after: after };
    __vornel_unsettled.push(entry);
    var settle = function () {
      var at = __vornel_unsettled.indexOf(entry);
      if (at >= 0) __vornel_unsettled.splice(at, 1);
    };
    return Promise.resolve(result).then(
      function () { settle(); finish(false, null); },
      function (e) { settle(); finish(true, __vornel_failure_text(e)); });
  }
  finish(false, null);
  return null;
}

function __vornel_test(name, fn) {
  var suite = __vornel_current_suite;
  var before = __vornel_before_each.slice();
  var after = __vornel_after_each.slice();
  __vornel_enqueue(function () { return __vornel_run_test(name, fn, suite, before, after); });
}

function __vornel_skip(name, fn) {
  var suite = __vornel_current_suite;
  __vornel_enqueue(function () {
    __vornel_test_results.push({ name: name, suite: suite, status: "skipped", error: null, duration: 0 });
  });
}

// Called by the runner once the file and its job queue are done: tests whose
// promise never settled fail, and the afterAll hooks run.
function __vornel_finish() {
  for (var i = 0; i < __vornel_unsettled.length; i++) {
    var t = __vornel_unsettled[i];
    __vornel_test_results.push({ name: t.name, suite: t.suite, status: "failed",
                                 error: "the test's promise never settled", duration: Date.now() - t.start });
  }
  __vornel_unsettled = [];
  for (var j = 0; j < __vornel_after_all.length; j++) { try { __vornel_after_all[j](); } catch (e) {} }
}

var describe = function (name, fn) {
  var saved = __vornel_current_suite;
  __vornel_current_suite = name;
  try {
    fn();
  } catch (e) {
    __vornel_test_results.push({ name: name, suite: "", status: "failed",
                                 error: "describe block error: " + (e === null || e === undefined ? undefined : e.message),
                                 duration: 0 });
  }
  __vornel_current_suite = saved;
};

var it = function (name, fn) { __vornel_test(name, fn); };
it.skip = __vornel_skip;
it.only = it;
var test = it;

var beforeAll = function (fn) {
  __vornel_before_all.push(fn);
  // Once, before the tests that follow it.
  __vornel_enqueue(function () { try { return fn(); } catch (e) {} });
};
var beforeEach = function (fn) { __vornel_before_each.push(fn); };
var afterEach = function (fn) { __vornel_after_each.push(fn); };
var afterAll = function (fn) { __vornel_after_all.push(fn); };

function __vornel_json(v) { return JSON.stringify(v); }

var expect = function (actual) {
  var m = { __actual: actual };
  m.toBe = function (expected) {
    if (actual !== expected) throw new Error("Expected " + __vornel_json(actual) + " to be " + __vornel_json(expected));
  };
  m.toEqual = function (expected) {
    if (__vornel_json(actual) !== __vornel_json(expected))
      throw new Error("Expected " + __vornel_json(actual) + " to equal " + __vornel_json(expected));
  };
  m.toBeTruthy = function () { if (!actual) throw new Error("Expected " + __vornel_json(actual) + " to be truthy"); };
  m.toBeFalsy = function () { if (actual) throw new Error("Expected " + __vornel_json(actual) + " to be falsy"); };
  m.toBeNull = function () { if (actual !== null) throw new Error("Expected " + __vornel_json(actual) + " to be null"); };
  m.toBeUndefined = function () {
    if (actual !== undefined) throw new Error("Expected " + __vornel_json(actual) + " to be undefined");
  };
  m.toBeDefined = function () { if (actual === undefined) throw new Error("Expected value to be defined"); };
  m.toContain = function (item) {
    if (typeof actual === "string") {
      if (actual.indexOf(item) < 0) throw new Error("Expected \"" + actual + "\" to contain \"" + item + "\"");
    } else if (Array.isArray(actual)) {
      if (actual.indexOf(item) < 0) throw new Error("Expected array to contain " + __vornel_json(item));
    } else {
      throw new Error("toContain requires string or array");
    }
  };
  m.toHaveLength = function (len) {
    if (!actual || actual.length !== len)
      throw new Error("Expected length " + len + " but got " + (actual ? actual.length : "undefined"));
  };
  m.toThrow = function () {
    if (typeof actual !== "function") throw new Error("toThrow expects a function");
    var threw = false;
    try { actual(); } catch (e) { threw = true; }
    if (!threw) throw new Error("Expected function to throw");
  };
  m.not = {
    toBe: function (expected) {
      if (actual === expected) throw new Error("Expected " + __vornel_json(actual) + " NOT to be " + __vornel_json(expected));
    },
    toEqual: function (expected) {
      if (__vornel_json(actual) === __vornel_json(expected))
        throw new Error("Expected " + __vornel_json(actual) + " NOT to equal " + __vornel_json(expected));
    },
    toBeTruthy: function () { if (actual) throw new Error("Expected " + __vornel_json(actual) + " NOT to be truthy"); },
    toBeFalsy: function () { if (!actual) throw new Error("Expected " + __vornel_json(actual) + " NOT to be falsy"); },
    toBeNull: function () { if (actual === null) throw new Error("Expected NOT to be null"); },
    toContain: function (item) {
      if (typeof actual === "string") {
        if (actual.indexOf(item) >= 0) throw new Error("Expected \"" + actual + "\" NOT to contain \"" + item + "\"");
      } else if (Array.isArray(actual)) {
        if (actual.indexOf(item) >= 0) throw new Error("Expected array NOT to contain " + __vornel_json(item));
      }
    },
    toThrow: function () {
      if (typeof actual !== "function") return;
      try { actual(); } catch (e) {
        throw new Error("Expected function NOT to throw but it threw: " + (e === null || e === undefined ? undefined : e.message));
      }
    }
  };
  return m;
};

var vi = {
  fn: function (impl) {
    var f = impl || function () {};
    f.mock = { calls: [], results: [] };
    return f;
  },
  mock: function () {},
  unmock: function () {},
  spyOn: function (obj, method) { return obj[method]; },
  stubGlobal: function (name, value) { globalThis[name] = value; }
};
)JS";

constexpr std::string_view kSnapshotGlobalsHead = R"JS(
globalThis.__vornel_snapshot_store = {};
globalThis.__vornel_snapshot_update = )JS";

constexpr std::string_view kSnapshotGlobalsTail = R"JS(;
globalThis.__vornel_snapshot_seq = 0;
globalThis.__vornel_snapshot_key = function (hint) {
  __vornel_snapshot_seq = __vornel_snapshot_seq + 1;
  return (hint || "snapshot") + " " + __vornel_snapshot_seq;
};
globalThis.__vornel_match_snapshot = function (value, hint) {
  var key = __vornel_snapshot_key(hint);
  var text = JSON.stringify(value, null, 2);
  __vornel_snapshot_store[key] = text;
  return text;
};
)JS";

constexpr std::string_view kExpectWrapper = R"JS(
var __original_expect = expect;
expect = function (actual) {
  var m = __original_expect(actual);
  m.toMatchSnapshot = function (hint) {
    var key = __vornel_snapshot_key(hint);
    var text = JSON.stringify(actual, null, 2);
    var stored = __vornel_snapshot_store[key];
    if (__vornel_snapshot_update || !stored) {
      __vornel_snapshot_store[key] = text;
    } else if (stored !== text) {
      throw new Error("Snapshot mismatch for '" + key + "':\n  Expected: " + stored + "\n  Received: " + text);
    }
  };
  m.toMatchInlineSnapshot = function (snapshot) {
    var text = JSON.stringify(actual, null, 2);
    if (snapshot === undefined) {
      if (!globalThis.__vornel_inline_snapshots) globalThis.__vornel_inline_snapshots = [];
      __vornel_inline_snapshots.push(text);
    } else if (text !== snapshot) {
      throw new Error("Inline snapshot mismatch:\n  Expected: " + snapshot + "\n  Received: " + text);
    }
  };
  return m;
};
)JS";

constexpr std::string_view kCoverageHead = R"JS(
globalThis.__vornel_coverage = {
  file: )JS";

constexpr std::string_view kCoverageTail = R"JS(,
  lines: {},
  functions: {},
  branches: {},
  recordLine: function (line) { this.lines[line] = (this.lines[line] || 0) + 1; },
  recordFunction: function (name) { this.functions[name] = (this.functions[name] || 0) + 1; },
  recordBranch: function (id) { this.branches[id] = (this.branches[id] || 0) + 1; },
  getReport: function () {
    var covered = function (o) { return Object.keys(o).filter(function (k) { return o[k] > 0; }).length; };
    return JSON.stringify({
      file: this.file,
      linesTotal: Object.keys(this.lines).length, linesCovered: covered(this.lines),
      functionsTotal: Object.keys(this.functions).length, functionsCovered: covered(this.functions),
      branchesTotal: Object.keys(this.branches).length, branchesCovered: covered(this.branches)
    });
  }
};
)JS";

constexpr std::string_view kNodeShim = R"JS(
if (typeof process === "undefined") {
  globalThis.process = { env: {}, argv: [], cwd: function () { return "."; }, platform: "node" };
}
if (typeof Buffer === "undefined") {
  globalThis.Buffer = { from: function (v) { return v; }, concat: function (list) { return list.join(""); } };
}
)JS";

constexpr std::string_view kJsdomShim = R"JS(
var __vornel_document = (function () {
  var element = function (tag) {
    var el = {
      tagName: String(tag).toUpperCase(), style: {}, children: [],
      appendChild: function (child) { el.children.push(child); return child; },
      removeChild: function (child) { el.children = el.children.filter(function (c) { return c !== child; }); return child; },
      setAttribute: function () {}, getAttribute: function () { return null; },
      addEventListener: function () {}, removeEventListener: function () {},
      classList: { add: function () {}, remove: function () {}, contains: function () { return false; }, toggle: function () {} },
      innerHTML: "", textContent: "", onclick: null
    };
    return el;
  };
  return {
    createElement: element,
    createTextNode: function (text) { return { textContent: text, nodeType: 3 }; },
    getElementById: function () { return null; },
    querySelector: function () { return null; },
    querySelectorAll: function () { return []; },
    body: { appendChild: function () {}, removeChild: function () {}, innerHTML: "" },
    head: { appendChild: function () {}, removeChild: function () {} },
    documentElement: { lang: "en" },
    addEventListener: function () {},
    removeEventListener: function () {},
    readyState: "complete",
    cookie: ""
  };
})();
globalThis.document = __vornel_document;
globalThis.window = globalThis;
globalThis.navigator = { userAgent: "jsdom", platform: "node" };
globalThis.location = { href: "http://localhost/", hostname: "localhost", pathname: "/", search: "", hash: "" };
globalThis.HTMLElement = function HTMLElement() {};
globalThis.customElements = { define: function () {}, get: function () { return undefined; } };
globalThis.MutationObserver = function MutationObserver() { this.observe = function () {}; this.disconnect = function () {}; };
globalThis.getComputedStyle = function () { return { getPropertyValue: function () { return ""; } }; };
)JS";

constexpr std::string_view kHappyDomShim = R"JS(
var __vornel_document = (function () {
  var element = function (tag) {
    var el = {
      tagName: String(tag).toUpperCase(), style: {}, children: [],
      appendChild: function (child) { el.children.push(child); return child; },
      setAttribute: function () {}, getAttribute: function () { return null; },
      classList: { add: function () {}, remove: function () {}, contains: function () { return false; } },
      innerHTML: "", textContent: ""
    };
    return el;
  };
  return {
    createElement: element,
    createTextNode: function (text) { return { textContent: text }; },
    getElementById: function () { return null; },
    querySelector: function () { return null; },
    querySelectorAll: function () { return []; },
    body: { appendChild: function () {}, innerHTML: "" },
    head: { appendChild: function () {} },
    addEventListener: function () {},
    readyState: "complete"
  };
})();
globalThis.document = __vornel_document;
globalThis.window = globalThis;
globalThis.navigator = { userAgent: "happy-dom", platform: "node" };
globalThis.location = { href: "http://localhost/", hostname: "localhost" };
globalThis.customElements = { define: function () {}, get: function () { return undefined; } };
globalThis.MutationObserver = function MutationObserver() { this.observe = function () {}; this.disconnect = function () {}; };
)JS";

}  // namespace

std::string_view test_framework_prelude() { return kPrelude; }

std::string snapshot_globals_script(bool update) {
  std::string out(kSnapshotGlobalsHead);
  out += update ? "true" : "false";
  out += kSnapshotGlobalsTail;
  return out;
}

std::string_view expect_snapshot_wrapper() { return kExpectWrapper; }

std::string coverage_recorder_script(std::string_view file_literal) {
  std::string out(kCoverageHead);
  out += file_literal;
  out += kCoverageTail;
  return out;
}

std::string_view environment_shim(std::string_view environment) {
  if (environment == "happy-dom") return kHappyDomShim;
  if (environment == "jsdom") return kJsdomShim;
  return kNodeShim;
}

}  // namespace vornel::test_runner
