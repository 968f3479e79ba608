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
var describe, it, test, beforeAll, beforeEach, afterEach, afterAll, expect, vi;

// The framework's own state lives in this closure, and so do the built-ins it
// uses, taken before any test code runs: a test file that replaces a global,
// a prototype method or the mirror lists above changes nothing of what the
// runner is told. Results go to the runner through `report`, a native.
(function (global, report) {
  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var _push = uncurry(Array.prototype.push);
  var _pop = uncurry(Array.prototype.pop);
  var _slice = uncurry(Array.prototype.slice);
  var _indexOf = uncurry(Array.prototype.indexOf);
  var _join = uncurry(Array.prototype.join);
  var _sort = uncurry(Array.prototype.sort);
  var _strIndexOf = uncurry(String.prototype.indexOf);
  var _strSlice = uncurry(String.prototype.slice);
  var _objToString = uncurry(Object.prototype.toString);
  var _hasOwn = uncurry(Object.prototype.hasOwnProperty);
  var _isEnumerable = uncurry(Object.prototype.propertyIsEnumerable);
  var _fnToString = Function.prototype.toString;
  var _symToString = uncurry(Symbol.prototype.toString);
  var _getTime = uncurry(Date.prototype.getTime);
  var _toISOString = uncurry(Date.prototype.toISOString);
  var _regexpToString = uncurry(RegExp.prototype.toString);
  var _regexpProto = RegExp.prototype;
  var _regexpTest = uncurry(RegExp.prototype.test);
  var _then = uncurry(Promise.prototype.then);
  var _getter = function (proto, name) { return uncurry(Object.getOwnPropertyDescriptor(proto, name).get); };
  var _regexpSource = _getter(_regexpProto, "source");
  var _mapSize = _getter(Map.prototype, "size");
  var _setSize = _getter(Set.prototype, "size");
  var _mapForEach = uncurry(Map.prototype.forEach);
  var _setForEach = uncurry(Set.prototype.forEach);
  var _mapHas = uncurry(Map.prototype.has);
  var _mapGet = uncurry(Map.prototype.get);
  var _setHas = uncurry(Set.prototype.has);
  var _typedProto = Object.getPrototypeOf(Uint8Array.prototype);
  var _typedTag = _getter(_typedProto, Symbol.toStringTag);
  var _bufferBytes = _getter(ArrayBuffer.prototype, "byteLength");
  var _viewBuffer = _getter(DataView.prototype, "buffer");
  var _viewOffset = _getter(DataView.prototype, "byteOffset");
  var _viewLength = _getter(DataView.prototype, "byteLength");
  var _numberValue = uncurry(Number.prototype.valueOf);
  var _stringValue = uncurry(String.prototype.valueOf);
  var _booleanValue = uncurry(Boolean.prototype.valueOf);
  var _Uint8Array = Uint8Array;
  var _Promise = Promise;
  var _Proxy = Proxy;
  var _Error = Error;
  var _AggregateError = typeof AggregateError === "function" ? AggregateError : undefined;
  var _String = String;
  var _is = Object.is;
  var _keys = Object.keys;
  var _symbols = Object.getOwnPropertySymbols;
  var _getPrototypeOf = Object.getPrototypeOf;
  var _defineProperty = Object.defineProperty;
  var _isArray = Array.isArray;
  var _isView = ArrayBuffer.isView;
  var _arrayFrom = Array.from;
  var _iterator = Symbol.iterator;
  var _stringify = JSON.stringify;
  var _now = Date.now;

  // ---- values as text ----

  // Brand checks through the built-ins' own accessors: a plain object that
  // claims another type through Symbol.toStringTag is still a plain object.
  function brand(v, check) { try { check(v); return true; } catch (e) { return false; } }
  function isMap(v) { return brand(v, _mapSize); }
  function isSet(v) { return brand(v, _setSize); }
  function isDate(v) { return brand(v, _getTime); }
  function isTyped(v) { return brand(v, _typedTag) && _typedTag(v) !== undefined; }
  function isBuffer(v) { return brand(v, _bufferBytes); }
  function isDataView(v) { return brand(v, _viewBuffer); }
  function isRegExp(v) { return v !== _regexpProto && brand(v, _regexpSource); }
  function isError(v) {
    try { return v instanceof _Error || _objToString(v) === "[object Error]"; } catch (e) { return false; }
  }
  function isAggregate(v) {
    try { return typeof _AggregateError === "function" && v instanceof _AggregateError; } catch (e) { return false; }
  }
  function boxed(v) {
    if (brand(v, _numberValue)) return ["Number", _numberValue(v)];
    if (brand(v, _stringValue)) return ["String", _stringValue(v)];
    if (brand(v, _booleanValue)) return ["Boolean", _booleanValue(v)];
    return null;
  }
  function read(v, key) { try { return v[key]; } catch (e) { return undefined; } }
  // The constructor's name of a class instance; "" for plain objects.
  function className(v) {
    var proto;
    try { proto = _getPrototypeOf(v); } catch (e) { return ""; }
    if (proto === null) return "Object";
    var ctor = read(proto, "constructor");
    var name = typeof ctor === "function" ? read(ctor, "name") : "";
    return typeof name === "string" && name !== "Object" ? name : "";
  }
  // Own enumerable keys, strings sorted, then symbols.
  function ownKeys(v) {
    var keys = _sort(_keys(v));
    var syms = _symbols(v);
    for (var i = 0; i < syms.length; i++) if (_isEnumerable(v, syms[i])) _push(keys, syms[i]);
    return keys;
  }

  var kMaxDepth = 6, kMaxItems = 40, kMaxText = 8000;

  function show(v, seen, depth) {
    if (v === undefined) return "undefined";
    if (v === null) return "null";
    var t = typeof v;
    if (t === "number") return v === 0 && 1 / v < 0 ? "-0" : _String(v);
    if (t === "bigint") return _String(v) + "n";
    if (t === "boolean") return v ? "true" : "false";
    if (t === "string") return _stringify(v);
    if (t === "symbol") return _symToString(v);
    if (t === "function") {
      var fname = read(v, "name");
      return "[Function " + (typeof fname === "string" && fname ? fname : "anonymous") + "]";
    }
    if (_indexOf(seen, v) >= 0) return "[Circular]";
    if (isDate(v)) {
      var time = _getTime(v);
      return time !== time ? "Date { NaN }" : _toISOString(v);
    }
    if (isRegExp(v)) return _regexpToString(v);
    if (isError(v)) {
      var ename = read(v, "name"), emsg = read(v, "message");
      ename = typeof ename === "string" && ename ? ename : "Error";
      return "[" + ename + (typeof emsg === "string" && emsg ? ": " + emsg : "") + "]";
    }
    var name = className(v);
    if (depth >= kMaxDepth) return "[" + (name || (_isArray(v) ? "Array" : "Object")) + "]";
    _push(seen, v);
    try {
      return showObject(v, name, seen, depth + 1);
    } finally {
      _pop(seen);
    }
  }

  function list(items, more) {
    if (more > 0) _push(items, "… " + more + " more");
    return _join(items, ", ");
  }

  function showObject(v, name, seen, depth) {
    var items = [], i, n;
    if (isTyped(v)) {
      n = v.length;
      for (i = 0; i < n && i < kMaxItems; i++) _push(items, show(v[i], seen, depth));
      return _typedTag(v) + " [" + list(items, n - i) + "]";
    }
    if (isBuffer(v)) {
      var bytes = new _Uint8Array(v);
      for (i = 0; i < bytes.length && i < kMaxItems; i++) _push(items, _String(bytes[i]));
      return "ArrayBuffer [" + list(items, bytes.length - i) + "]";
    }
    if (isMap(v)) {
      n = 0;
      _mapForEach(v, function (value, key) {
        if (n++ < kMaxItems) _push(items, show(key, seen, depth) + " => " + show(value, seen, depth));
      });
      return "Map {" + list(items, n - items.length) + "}";
    }
    if (isSet(v)) {
      n = 0;
      _setForEach(v, function (value) { if (n++ < kMaxItems) _push(items, show(value, seen, depth)); });
      return "Set {" + list(items, n - items.length) + "}";
    }
    var box = boxed(v);
    if (box) return "[" + box[0] + ": " + show(box[1], seen, depth) + "]";
    if (_isArray(v)) {
      n = v.length;
      for (i = 0; i < n && i < kMaxItems; i++) _push(items, show(read(v, i), seen, depth));
      return (name && name !== "Array" ? name + " " : "") + "[" + list(items, n - i) + "]";
    }
    var keys = ownKeys(v);
    for (i = 0; i < keys.length && i < kMaxItems; i++) {
      var key = keys[i];
      _push(items, (typeof key === "symbol" ? _symToString(key) : _stringify(key)) + ": " + show(read(v, key), seen, depth));
    }
    return (name ? name + " " : "") + "{" + list(items, keys.length - i) + "}";
  }

  // A value printed for a message: undefined, NaN, functions, class
  // instances and cycles all shown; long texts cut.
  function print(v) {
    var out;
    try { out = show(v, [], 0); } catch (e) { out = "[value that cannot be printed]"; }
    if (out.length > kMaxText) out = _strSlice(out, 0, kMaxText) + "…";
    return out;
  }

  // A value as plain text (test and suite names, toContain's operands).
  function text(v) {
    if (typeof v === "string") return v;
    try { return _String(v); } catch (e) { return print(v); }
  }

  // A test's or block's name: a function or class given as the name stands
  // for its own name.
  function nameText(v) {
    if (typeof v === "function") {
      var own = read(v, "name");
      return typeof own === "string" ? own : "";
    }
    return text(v);
  }

  // The failure text of a thrown value: an error's message, else the value
  // itself (a string as it is, anything else printed).
  function failureText(e) {
    if (e === null || e === undefined) return _String(e);
    var t = typeof e;
    if (t !== "object" && t !== "function") return _String(e);
    var message = read(e, "message");
    if (message) return text(message);
    if (isError(e)) {
      try { var s = _String(e); if (typeof s === "string") return s; } catch (x) {}
      return print(e);
    }
    var own = read(e, "toString");
    if (typeof own === "function" && own !== Object.prototype.toString && own !== Array.prototype.toString) {
      try { return _String(e); } catch (x) {}
    }
    return print(e);
  }

  // The stack a thrown error carries, for the runner to find the failing
  // line in; "" for values without one.
  function stackOf(e) {
    if (e === null || (typeof e !== "object" && typeof e !== "function")) return "";
    var stack = read(e, "stack");
    return typeof stack === "string" ? stack : "";
  }

  // ---- structural equality ----

  function keysDefined(v) {
    var keys = ownKeys(v), out = [];
    for (var i = 0; i < keys.length; i++) if (v[keys[i]] !== undefined) _push(out, keys[i]);
    return out;
  }

  function iterable(v) {
    try { return typeof v[_iterator] === "function"; } catch (e) { return false; }
  }

  function bytesEqual(a, b) {
    if (a.length !== b.length) return false;
    for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  function equals(a, b, aStack, bStack) {
    if (_is(a, b)) return true;
    if (a === null || b === null || typeof a !== "object" || typeof b !== "object") return false;
    if (isDate(a) || isDate(b)) return isDate(a) && isDate(b) && _is(_getTime(a), _getTime(b));
    if (isRegExp(a) || isRegExp(b)) return isRegExp(a) && isRegExp(b) && _regexpToString(a) === _regexpToString(b);
    var ba = boxed(a), bb = boxed(b);
    if (ba || bb) return !!(ba && bb) && ba[0] === bb[0] && _is(ba[1], bb[1]);
    if (isError(a) && isError(b)) {
      if (read(a, "message") !== read(b, "message") || read(a, "name") !== read(b, "name")) return false;
    }
    for (var s = aStack.length - 1; s >= 0; s--) {
      if (aStack[s] === a) return bStack[s] === b;
    }
    var result;
    _push(aStack, a);
    _push(bStack, b);
    try {
      result = equalContents(a, b, aStack, bStack);
    } finally {
      _pop(aStack);
      _pop(bStack);
    }
    return result;
  }

  function equalContents(a, b, aStack, bStack) {
    var i;
    // Errors of one class: a cause the expected error names must be equal,
    // and so must the errors an AggregateError holds.
    if (isError(a) && isError(b)) {
      if (_getPrototypeOf(a) !== _getPrototypeOf(b)) return false;
      var cause = read(b, "cause");
      if (cause !== undefined && !equals(read(a, "cause"), cause, aStack, bStack)) return false;
      if (isAggregate(a) && isAggregate(b) && !equals(read(a, "errors"), read(b, "errors"), aStack, bStack)) return false;
    }
    if (isTyped(a) || isTyped(b)) {
      if (!isTyped(a) || !isTyped(b) || _typedTag(a) !== _typedTag(b) || a.length !== b.length) return false;
      for (i = 0; i < a.length; i++) if (!_is(a[i], b[i])) return false;
      return true;
    }
    if (isBuffer(a) || isBuffer(b)) {
      return isBuffer(a) && isBuffer(b) && bytesEqual(new _Uint8Array(a), new _Uint8Array(b));
    }
    if (isDataView(a) || isDataView(b)) {
      return isDataView(a) && isDataView(b) &&
             bytesEqual(new _Uint8Array(_viewBuffer(a), _viewOffset(a), _viewLength(a)),
                        new _Uint8Array(_viewBuffer(b), _viewOffset(b), _viewLength(b)));
    }
    if (isMap(a) || isMap(b)) {
      if (!isMap(a) || !isMap(b) || _mapSize(a) !== _mapSize(b)) return false;
      var same = true;
      _mapForEach(a, function (value, key) {
        if (!same) return;
        if (_mapHas(b, key)) { same = equals(value, _mapGet(b, key), aStack, bStack); return; }
        var found = false;
        _mapForEach(b, function (value2, key2) {
          if (!found && equals(key, key2, aStack, bStack) && equals(value, value2, aStack, bStack)) found = true;
        });
        same = found;
      });
      return same;
    }
    if (isSet(a) || isSet(b)) {
      if (!isSet(a) || !isSet(b) || _setSize(a) !== _setSize(b)) return false;
      var all = true;
      _setForEach(a, function (value) {
        if (!all || _setHas(b, value)) return;
        var found = false;
        _setForEach(b, function (value2) { if (!found && equals(value, value2, aStack, bStack)) found = true; });
        all = found;
      });
      return all;
    }
    var arrayA = _isArray(a), arrayB = _isArray(b);
    if (arrayA !== arrayB) return false;
    if (arrayA && a.length !== b.length) return false;
    if (!arrayA && _objToString(a) !== _objToString(b)) return false;
    // Other iterables hold what they yield (a collection class that keeps its
    // items in private fields has no member that differs): two of one class
    // are equal when they yield equal items, in order, and their members are.
    if (!arrayA && iterable(a) && iterable(b)) {
      if (read(a, "constructor") !== read(b, "constructor")) return false;
      var itemsA = a[_iterator](), itemsB = b[_iterator]();
      for (;;) {
        var nextA = itemsA.next(), nextB = itemsB.next();
        if (!nextA.done !== !nextB.done) return false;
        if (nextA.done) break;
        if (!equals(nextA.value, nextB.value, aStack, bStack)) return false;
      }
    }
    // Members that are undefined count as absent; an array's holes likewise.
    var ka = keysDefined(a), kb = keysDefined(b);
    if (ka.length !== kb.length) return false;
    for (i = 0; i < ka.length; i++) {
      var key = ka[i];
      if (!_hasOwn(b, key) || !equals(a[key], b[key], aStack, bStack)) return false;
    }
    return true;
  }

  // What a getter or a proxy throws while the values are compared fails the
  // matcher with that error, either way round: taken for "not equal", it
  // made every not.toEqual on such a value pass.
  function deepEqual(a, b) { return equals(a, b, [], []); }

  // ---- suites, tests and hooks ----

  var suite = "";
  // The describe blocks being run, each with its beforeEach and afterEach
  // hooks, which apply to the tests of the block and of blocks inside it,
  // wherever in the block they were registered. A failing beforeAll hook
  // marks its block, and those tests fail with its error.
  // A block's afterAll hooks run once its last test is done, when any of its
  // tests (or its beforeAll hooks) ran; the file's own run after every test.
  // Either run in the reverse of their registration, like afterEach hooks.
  // Each block has its place in the file (`place`, the positions of it and
  // of the blocks around it) and counts the items made in it, so that every
  // registered item has a place too: items run in the order of their places,
  // which is the order of registration except where an async describe body
  // registers after an await: its tests then still run where the block
  // stands, not after the rest of the file.
  function newScope(parent) {
    return { parent: parent, error: null, errorStack: "", before: [], after: [], all: [], afterAll: [], cleanups: [],
             started: false, place: parent ? nextPlace(parent) : [], made: 0, tests: 0, skipped: 0 };
  }
  function nextPlace(scope) {
    var place = _slice(scope.place);
    _push(place, scope.made++);
    return place;
  }
  // After everything the block holds.
  function endPlace(scope) {
    var place = _slice(scope.place);
    _push(place, Infinity);
    return place;
  }
  function markStarted(within) { for (var at = within; at; at = at.parent) at.started = true; }
  // The tests a block holds, its inner blocks' included, by whether they run.
  function countTest(within, member) { for (var at = within; at; at = at.parent) at[member]++; }
  // A block whose tests are all skipped is skipped itself: its beforeAll and
  // afterAll hooks do not run (an empty block still runs them).
  function allSkipped(block) { return block.tests === 0 && block.skipped > 0; }
  var scope = newScope(null);
  var fileScope = scope;
  var queue = [];      // the work of each registered item, by the runner's index
  var places = [];     // the place in the file of each registered item, likewise
  var current = -1;
  function enqueue(work, place) {
    _push(queue, work);
    _push(places, place);
  }
  function placeBefore(a, b) {
    var pa = places[a], pb = places[b];
    for (var k = 0; k < pa.length && k < pb.length; k++) {
      if (pa[k] !== pb[k]) return pa[k] < pb[k] ? -1 : 1;
    }
    if (pa.length !== pb.length) return pa.length < pb.length ? -1 : 1;
    return a - b;
  }

  function mirror(list, value) { try { _push(list, value); } catch (e) {} }
  function mirrorResult(name, suiteName, status, error, duration) {
    try {
      _push(global.__vornel_test_results, { name: name, suite: suiteName, status: status, error: error, duration: duration });
    } catch (e) {}
  }

  function isThenable(v) {
    if (v === null || (typeof v !== "object" && typeof v !== "function")) return false;
    try { return typeof v.then === "function"; } catch (e) { return false; }
  }

  // Calls `f` and hands `next` (threw, failure text, value, stack) its
  // outcome, after its promise settles when it returns one.
  function settle(f, next) {
    var result;
    try {
      result = f();
    } catch (e) {
      next(true, failureText(e), undefined, stackOf(e));
      return;
    }
    if (!isThenable(result)) { next(false, null, result, ""); return; }
    try {
      _then(new _Promise(function (resolve) { resolve(result); }),
            function (value) { next(false, null, value, ""); },
            function (e) { next(true, failureText(e), undefined, stackOf(e)); });
    } catch (e) {
      next(true, failureText(e), undefined, stackOf(e));
    }
  }

  // Runs hooks one after another, each awaited. With `stopAtFailure` the
  // first failing hook ends the run; otherwise all run. `next` gets the first
  // failure text, or null, and its stack. A function a hook returns (or
  // resolves to) is its clean-up, added to `cleanups` when given.
  function runHooks(hooks, what, stopAtFailure, next, cleanups) {
    var first = null, firstStack = "";
    var step = function (i) {
      if (i >= hooks.length) { next(first, firstStack); return; }
      settle(hooks[i], function (threw, error, value, stack) {
        if (!threw && cleanups && typeof value === "function") _push(cleanups, value);
        if (threw && first === null) { first = what + " failed: " + error; firstStack = stack; }
        if (threw && stopAtFailure) { next(first, firstStack); return; }
        step(i + 1);
      });
    };
    step(0);
  }

  // Outer blocks' beforeEach hooks first; afterEach hooks innermost first,
  // each block's in the reverse of their registration.
  function scopeHooks(scope) {
    var chain = [], before = [], after = [], i, j;
    for (var at = scope; at; at = at.parent) _push(chain, at);
    for (i = chain.length - 1; i >= 0; i--)
      for (j = 0; j < chain[i].before.length; j++) _push(before, chain[i].before[j]);
    for (i = 0; i < chain.length; i++)
      for (j = chain[i].after.length - 1; j >= 0; j--) _push(after, chain[i].after[j]);
    return [before, after];
  }

  // The beforeAll hooks of the test's blocks that have not run yet, outer
  // blocks first: a block's beforeAll runs before its first test, also when
  // registered after it.
  // beforeAll and afterAll hooks whose promise is still pending when their
  // step ends: nothing is left to run that could settle them (as for a
  // test). Each step starts by failing those of the steps before: a
  // beforeAll fails the tests of its block, an afterAll the file.
  var unsettled = [];
  function watched(scope) {
    var entry = { scope: scope, settled: false };
    _push(unsettled, entry);
    return entry;
  }
  function failUnsettled() {
    var list = unsettled;
    unsettled = [];
    for (var i = 0; i < list.length; i++) {
      var entry = list[i];
      if (entry.settled) continue;
      if (entry.scope === null) {
        report("error", "afterAll hook timed out: its promise never settled");
      } else if (entry.scope.error === null) {
        entry.scope.error = "beforeAll hook timed out: its promise never settled";
        entry.scope.errorStack = "";
      }
    }
  }

  function runPendingBeforeAll(within, next) {
    var chain = [], pending = [], i, j;
    markStarted(within);
    for (var at = within; at; at = at.parent) _push(chain, at);
    for (i = chain.length - 1; i >= 0; i--) {
      for (j = 0; j < chain[i].all.length; j++) {
        var hook = chain[i].all[j];
        if (!hook.ran) { hook.ran = true; _push(pending, hook); }
      }
    }
    var step = function (k) {
      if (k >= pending.length) { next(); return; }
      var hook = pending[k];
      if (scopeError(hook.scope) !== null) { step(k + 1); return; }
      var entry = watched(hook.scope);
      runHooks([hook.fn], "beforeAll hook", true, function (error, stack) {
        entry.settled = true;
        if (error !== null && hook.scope.error === null) { hook.scope.error = error; hook.scope.errorStack = stack; }
        step(k + 1);
      }, hook.scope.cleanups);
    };
    step(0);
  }

  function reversed(list) {
    var out = [];
    for (var k = list.length - 1; k >= 0; k--) _push(out, list[k]);
    return out;
  }

  // A block's afterAll hooks, last registered first, then the clean-ups its
  // beforeAll hooks returned, likewise.
  function runAfterAll(block) {
    var entry = watched(null);
    runHooks(reversed(block.afterAll), "afterAll hook", false, function (error) {
      if (error !== null) report("error", error);
      runHooks(reversed(block.cleanups), "beforeAll hook's clean-up", false, function (cleanupError) {
        entry.settled = true;
        if (cleanupError !== null) report("error", cleanupError);
      });
    });
  }

  function failedScope(scope) {
    for (; scope; scope = scope.parent) if (scope.error !== null) return scope;
    return null;
  }
  function scopeError(scope) {
    var failed = failedScope(scope);
    return failed ? failed.error : null;
  }

  function runTest(index, name, suiteName, fn, before, after) {
    var start = _now();
    var done = false;
    running = index;
    runningLabel = suiteName ? suiteName + " \u203a " + name : name;
    var finish = function (threw, error, stack) {
      if (done || current !== index) return;
      done = true;
      running = -1;
      var duration = _now() - start;
      report("done", _String(index), threw ? "failed" : "passed", threw ? "1" : "0", threw ? error : "",
             _String(duration), threw ? stack : "");
      mirrorResult(name, suiteName, threw ? "failed" : "passed", threw ? error : null, duration);
    };
    // A failing beforeEach hook stands for the test, which does not run; the
    // afterEach hooks run either way, and one that fails fails the test and
    // ends the hooks. The clean-ups the beforeEach hooks returned run after
    // the afterEach hooks, the last one's first.
    var cleanups = [];
    var afterBody = function (threw, error, value, stack) {
      runHooks(after, "afterEach hook", true, function (hookError, hookStack) {
        var end = function (cleanupError, cleanupStack) {
          if (threw) finish(true, error, stack);
          else if (hookError !== null) finish(true, hookError, hookStack);
          else if (cleanupError !== null) finish(true, cleanupError, cleanupStack);
          else finish(false, null, "");
        };
        if (hookError !== null || cleanups.length === 0) { end(null, ""); return; }
        runHooks(reversed(cleanups), "beforeEach hook's clean-up", true, end);
      });
    };
    runHooks(before, "beforeEach hook", true, function (hookError, hookStack) {
      if (hookError !== null) { afterBody(true, hookError, undefined, hookStack); return; }
      start = _now();
      settle(fn, afterBody);
    }, cleanups);
  }

  function timeoutText(ms) {
    return typeof ms === "number" && ms > 0 && ms < 2147483648 ? _String(ms) : "";
  }

  // A test or block is registered only outside tests: one made inside a
  // test would run after it, so that the test passed whatever it held.
  var running = -1, runningLabel = "";
  function outsideTests(what) {
    if (running >= 0 && running === current) {
      throw new _Error(what + " cannot be called inside a test: put it inside a describe block instead");
    }
  }

  // An async describe body goes on after its first await, once the file's
  // own code has run and its block is closed: what it registers then still
  // belongs to it. The engine's stack tells which block's body it is: the
  // async part of the stack starts at the describe call of that block.
  var asyncBlocks = [];  // { site, scope, label } of blocks whose body returned a promise
  var bodyDepth = 0;     // describe bodies running now, each its own block
  var kAsyncDescribe = "\nasync*describe@vornel:test-prelude:";
  function frameAfter(stack, at) {
    var start = _strIndexOf(stack, "\n", at + 1);
    if (start < 0) return "";
    var end = _strIndexOf(stack, "\n", start + 1);
    return _strSlice(stack, start + 1, end < 0 ? stack.length : end);
  }
  // Where describe was called from: the first frame outside the framework.
  function callSite() {
    var stack = stackOf(new _Error()), from = 0;
    while (from < stack.length) {
      var end = _strIndexOf(stack, "\n", from);
      var line = _strSlice(stack, from, end < 0 ? stack.length : end);
      if (line !== "" && _strIndexOf(line, "@vornel:test-prelude:") < 0) return line;
      if (end < 0) break;
      from = end + 1;
    }
    return "";
  }
  function asyncHome() {
    if (asyncBlocks.length === 0 || bodyDepth > 0) return null;
    var stack = stackOf(new _Error());
    var at = _strIndexOf(stack, kAsyncDescribe);
    if (at < 0) return null;
    var site = frameAfter(stack, at);
    for (var i = asyncBlocks.length - 1; i >= 0; i--) if (asyncBlocks[i].site === site) return asyncBlocks[i];
    return null;
  }
  // The block and suite name a registration made now belongs to.
  function here() {
    var home = asyncHome();
    return home ? { scope: home.scope, suite: home.label } : { scope: scope, suite: suite };
  }

  function register(name, fn, timeout) {
    outsideTests("it() and test()");
    var at = here();
    var suiteName = at.suite;
    var index = queue.length;
    var label = nameText(name);
    var within = at.scope;
    countTest(within, "tests");
    enqueue(function () {
      if (typeof fn !== "function") {
        report("done", _String(index), "failed", "1", "test " + _stringify(label) + " has no function to run", "0");
        return;
      }
      runPendingBeforeAll(within, function () {
        var failed = failedScope(within);
        if (failed !== null) {
          if (current !== index) return;
          report("done", _String(index), "failed", "1", failed.error, "0", failed.errorStack);
          mirrorResult(label, suiteName, "failed", failed.error, 0);
          return;
        }
        var hooks = scopeHooks(within);
        runTest(index, label, suiteName, fn, hooks[0], hooks[1]);
      });
    }, nextPlace(within));
    report("test", label, suiteName, timeoutText(timeout));
  }

  function skip(name) {
    var at = here(), label = nameText(name), suiteName = at.suite;
    countTest(at.scope, "skipped");
    enqueue(function () {}, nextPlace(at.scope));
    report("skip", label, suiteName);
    mirrorResult(label, suiteName, "skipped", null, 0);
  }

  describe = function (name, fn) {
    outsideTests("describe()");
    var label = nameText(name);
    var saved = suite, savedScope = scope;
    var at = here();
    suite = label;
    scope = newScope(at.scope);
    var block = scope;
    global.__vornel_current_suite = label;
    var failed = function (e) {
      var error = "describe block error: " + failureText(e);
      enqueue(function () {}, nextPlace(block));
      report("fail", label, "", error, stackOf(e));
      mirrorResult(label, "", "failed", error, 0);
    };
    var result;
    bodyDepth++;
    try {
      result = fn();
    } catch (e) {
      failed(e);
    } finally {
      bodyDepth--;
    }
    suite = saved;
    scope = savedScope;
    global.__vornel_current_suite = saved;
    var close = function () {
      if (block.afterAll.length > 0 || block.all.length > 0) {
        enqueue(function () {
          if (block.started) runAfterAll(block);
        }, endPlace(block));
        report("hook", "afterAll");
      }
    };
    if (!isThenable(result)) { close(); return; }
    // The block closes when its body's promise settles; a rejection is the
    // block's error, as a throw is.
    _push(asyncBlocks, { site: callSite(), scope: block, label: label });
    try {
      _then(new _Promise(function (resolve) { resolve(result); }), close, function (e) { failed(e); close(); });
    } catch (e) {
      close();
    }
  };

  // A failed record of its own at this place in the file.
  function recordFailure(label, message) {
    enqueue(function () {}, nextPlace(here().scope));
    report("fail", label, suite, message, stackOf(new _Error(message)));
    mirrorResult(label, suite, "failed", message, 0);
  }

  // The message of whatever fails by name because the framework lacks it.
  function unsupportedText(name) { return name + " is not supported by vornel test"; }

  // Members of it, test and describe the framework does not have (each,
  // todo, skipIf, describe.skip, ...) fail by name as a test of their own,
  // and the rest of the file runs on.
  function withUnsupportedApi(owner, prefix) {
    return new _Proxy(owner, {
      get: function (target, key) {
        if (typeof key === "symbol" || key in target) return target[key];
        var message = unsupportedText(prefix + "." + key);
        var record = function (name) {
          recordFailure(name === undefined ? prefix + "." + key : nameText(name), message);
        };
        // it.todo(name) names its test at once; it.each(table)(name, fn) and
        // it.skipIf(cond)(name, fn) in a second call.
        return function (first) {
          if (typeof first === "string") { record(first); return undefined; }
          return function (name) { record(name); };
        };
      }
    });
  }

  var itFn = function (name, fn, timeout) { register(name, fn, timeout); };
  itFn.skip = function (name) { skip(name); };
  itFn.only = itFn;
  it = withUnsupportedApi(itFn, "it");
  test = withUnsupportedApi(itFn, "test");
  describe = withUnsupportedApi(describe, "describe");

  beforeAll = function (fn) {
    mirror(global.__vornel_before_all, fn);
    // Once: before the first test of its block, or in its place in the
    // order when no test of the block runs after it.
    var hook = { fn: fn, scope: here().scope, ran: false };
    _push(hook.scope.all, hook);
    enqueue(function () {
      if (hook.ran) return;
      hook.ran = true;
      if (allSkipped(hook.scope)) return;
      markStarted(hook.scope);
      var entry = watched(hook.scope);
      runHooks([fn], "beforeAll hook", true, function (error, stack) {
        entry.settled = true;
        if (error !== null && hook.scope.error === null) { hook.scope.error = error; hook.scope.errorStack = stack; }
      }, hook.scope.cleanups);
    }, nextPlace(hook.scope));
    report("hook", "beforeAll");
  };
  beforeEach = function (fn) { _push(here().scope.before, fn); mirror(global.__vornel_before_each, fn); };
  afterEach = function (fn) { _push(here().scope.after, fn); mirror(global.__vornel_after_each, fn); };
  afterAll = function (fn) {
    _push(here().scope.afterAll, fn);
    mirror(global.__vornel_after_all, fn);
  };

  // The runner's entry points, which a test file cannot replace.
  // The registered items in the order they run: their indices, by place.
  _defineProperty(global, "__vornel_order", {
    value: function () {
      var order = [];
      for (var k = 0; k < queue.length; k++) _push(order, k);
      return _join(_sort(order, placeBefore), ",");
    }
  });
  _defineProperty(global, "__vornel_step", {
    value: function (index) { failUnsettled(); current = index; var work = queue[index]; if (work) work(); }
  });
  _defineProperty(global, "__vornel_finish", {
    value: function () {
      failUnsettled();
      current = -1;
      if (!allSkipped(fileScope)) runAfterAll(fileScope);
    }
  });
  _defineProperty(global, "__vornel_finished", { value: failUnsettled });
  // The test running now ("block › name", or its name outside any block),
  // "" between tests: the snapshots a test takes are kept under its name.
  _defineProperty(global, "__vornel_running_test", {
    value: function () { return running >= 0 && running === current ? runningLabel : ""; }
  });

  // ---- expect ----

  function fail(message) { throw new _Error(message); }

  // Matchers the framework does not have fail with their name, whatever is
  // done with them (called, or read further as in `.resolves.toBe`).
  function unsupported(name) {
    var message = unsupportedText("expect(...)." + name);
    var thrower = function () { fail(message); };
    // Read on as far as the chain goes (`.resolves.not.toBe`), the same one.
    var chain = new _Proxy(thrower, {
      get: function (target, key) {
        if (typeof key === "symbol" || key === "then") return undefined;
        return chain;
      }
    });
    return chain;
  }
  function withUnsupported(matchers, prefix) {
    return new _Proxy(matchers, {
      get: function (target, key, receiver) {
        if (typeof key === "symbol" || key in target || key === "then" || key === "toJSON") return target[key];
        return unsupported(prefix + key);
      }
    });
  }

  // What toThrow's argument asks of the thrown value: a text its message
  // holds, a pattern its message matches, a class it is an instance of, or an
  // error whose message it has.
  function thrownMessage(e) {
    if (e !== null && (typeof e === "object" || typeof e === "function")) {
      var message = read(e, "message");
      if (message !== undefined) return text(message);
    }
    return text(e);
  }
  function thrownMatches(thrown, expected) {
    if (typeof expected === "string") return _strIndexOf(thrownMessage(thrown), expected) >= 0;
    if (isRegExp(expected)) {
      try { return _regexpTest(expected, thrownMessage(thrown)); } catch (e) { return false; }
    }
    if (typeof expected === "function") {
      try { return thrown instanceof expected; } catch (e) { return false; }
    }
    if (expected !== null && typeof expected === "object") return thrownMessage(thrown) === text(read(expected, "message"));
    fail("toThrow expects a string, a regular expression, a class or an error, not " + print(expected));
  }
  function expectedThrowText(expected) {
    if (typeof expected === "function") return "an instance of " + print(expected);
    if (typeof expected === "string") return "an error whose message contains " + _stringify(expected);
    if (isRegExp(expected)) return "an error whose message matches " + _regexpToString(expected);
    return "an error with the message " + _stringify(thrownMessage(expected));
  }

  // What a function threw because the tests' world lacks something a page or
  // Node has (a timer, TextEncoder, a member of the DOM stand-in): its text,
  // else null. Such a throw is no sign of what toThrow checks: taken for one,
  // a test that bad input is refused passed whatever the code did with it.
  var _ReferenceError = ReferenceError;
  // Globals Node has, also under a DOM environment, and those only a page
  // has, which count where the environment gives a document.
  var kHostGlobals = ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "setImmediate", "clearImmediate",
                      "queueMicrotask", "structuredClone", "TextEncoder", "TextDecoder", "URL", "URLSearchParams",
                      "atob", "btoa", "fetch", "Headers", "Request", "Response", "FormData", "Blob", "File",
                      "AbortController", "AbortSignal", "Event", "EventTarget", "CustomEvent", "MessageChannel",
                      "MessagePort", "MessageEvent", "BroadcastChannel", "crypto", "performance", "WebSocket",
                      "ReadableStream", "WritableStream", "TransformStream", "navigator", "process", "Buffer",
                      "global", "__dirname", "__filename"];
  var kPageGlobals = ["document", "window", "location", "localStorage", "sessionStorage", "requestAnimationFrame",
                      "cancelAnimationFrame", "Node", "Element", "HTMLElement", "Image", "DOMParser", "XMLHttpRequest",
                      "getComputedStyle"];
  var kNotDefined = " is not defined";
  function lackedByTheRunner(e) {
    if (!isError(e)) return null;
    var message = read(e, "message");
    if (typeof message !== "string") return null;
    if (_strIndexOf(message, "vornel test") >= 0) return message;
    var end = message.length - kNotDefined.length;
    if (end <= 0 || _strSlice(message, end) !== kNotDefined) return null;
    var name = _strSlice(message, 0, end), reference = false;
    try { reference = e instanceof _ReferenceError; } catch (x) {}
    var host = _indexOf(kHostGlobals, name) >= 0 || ("document" in global && _indexOf(kPageGlobals, name) >= 0);
    return reference && host && !(name in global) ? message : null;
  }

  // The elements toContain looks among: an array's own, those of another
  // iterable or array-like (a Set, a typed array, a Map's entries); null for
  // a value that holds none to look among.
  function containerItems(v) {
    if (_isArray(v)) return v;
    if (v === null || v === undefined || typeof v !== "object") return null;
    var iterable = false;
    try { iterable = typeof v[_iterator] === "function" || typeof v.length === "number"; } catch (e) {}
    if (!iterable) return null;
    try { return _arrayFrom(v); } catch (e) { return null; }
  }
  // A collection as itself; anything else (a class list, arguments) as the
  // items looked among.
  function containerText(v, items) {
    if (_isArray(v)) return "array";
    return isSet(v) || isMap(v) || isTyped(v) ? print(v) : print(items);
  }

  expect = function (actual) {
    var m = { __actual: actual };
    m.toBe = function (expected) {
      if (!_is(actual, expected)) fail("Expected " + print(actual) + " to be " + print(expected));
    };
    m.toEqual = function (expected) {
      if (!deepEqual(actual, expected)) fail("Expected " + print(actual) + " to equal " + print(expected));
    };
    m.toBeTruthy = function () { if (!actual) fail("Expected " + print(actual) + " to be truthy"); };
    m.toBeFalsy = function () { if (actual) fail("Expected " + print(actual) + " to be falsy"); };
    m.toBeNull = function () { if (actual !== null) fail("Expected " + print(actual) + " to be null"); };
    m.toBeUndefined = function () { if (actual !== undefined) fail("Expected " + print(actual) + " to be undefined"); };
    m.toBeDefined = function () { if (actual === undefined) fail("Expected value to be defined"); };
    m.toContain = function (item) {
      if (typeof actual === "string") {
        if (_strIndexOf(actual, item) < 0) fail("Expected \"" + actual + "\" to contain \"" + text(item) + "\"");
        return;
      }
      var items = containerItems(actual);
      if (items === null) fail("toContain requires string or array");
      if (_indexOf(items, item) < 0) fail("Expected " + containerText(actual, items) + " to contain " + print(item));
    };
    // The empty string has a length too: only null and undefined have none.
    m.toHaveLength = function (len) {
      var length = actual === null || actual === undefined ? undefined : read(actual, "length");
      if (length !== len) fail("Expected length " + text(len) + " but got " + text(length));
    };
    m.toThrow = function (expected) {
      if (typeof actual !== "function") fail("toThrow expects a function");
      var threw = false, thrown;
      try { actual(); } catch (e) { threw = true; thrown = e; }
      if (!threw) fail("Expected function to throw");
      var lack = lackedByTheRunner(thrown);
      if (lack !== null) fail("Expected function to throw, but it threw because vornel test lacks what it used: " + lack);
      if (arguments.length > 0 && expected !== undefined && !thrownMatches(thrown, expected)) {
        fail("Expected function to throw " + expectedThrowText(expected) + " but it threw: " + print(thrown));
      }
    };
    var not = {
      toBe: function (expected) {
        if (_is(actual, expected)) fail("Expected " + print(actual) + " NOT to be " + print(expected));
      },
      toEqual: function (expected) {
        if (deepEqual(actual, expected)) fail("Expected " + print(actual) + " NOT to equal " + print(expected));
      },
      toBeTruthy: function () { if (actual) fail("Expected " + print(actual) + " NOT to be truthy"); },
      toBeFalsy: function () { if (!actual) fail("Expected " + print(actual) + " NOT to be falsy"); },
      toBeNull: function () { if (actual === null) fail("Expected NOT to be null"); },
      // Nothing to look among passes, but for null and undefined, which
      // are more likely a value gone missing than one that holds nothing.
      toContain: function (item) {
        if (typeof actual === "string") {
          if (_strIndexOf(actual, item) >= 0) fail("Expected \"" + actual + "\" NOT to contain \"" + text(item) + "\"");
          return;
        }
        if (actual === null || actual === undefined) fail("toContain requires string or array");
        var items = containerItems(actual);
        if (items !== null && _indexOf(items, item) >= 0) {
          fail("Expected " + containerText(actual, items) + " NOT to contain " + print(item));
        }
      },
      toThrow: function (expected) {
        if (typeof actual !== "function") fail("toThrow expects a function");
        var threw = false, thrown;
        try { actual(); } catch (e) { threw = true; thrown = e; }
        if (!threw) return;
        if (arguments.length === 0 || expected === undefined) {
          fail("Expected function NOT to throw but it threw: " + failureText(thrown));
        }
        if (thrownMatches(thrown, expected)) {
          fail("Expected function NOT to throw " + expectedThrowText(expected) + " but it threw: " + print(thrown));
        }
      }
    };
    m.not = withUnsupported(not, "not.");
    return withUnsupported(m, "");
  };

  // A mock records each call: its arguments in `calls`, and what it returned
  // or threw in `results`, in call order (a call still running holds an
  // "incomplete" result), so that a test asserting no calls or given
  // arguments sees what happened.
  var _apply = uncurry(Function.prototype.apply);
  var _construct = Reflect.construct;
  vi = {
    fn: function (impl) {
      var body = typeof impl === "function" ? impl : function () {};
      var mock = { calls: [], results: [] };
      var f = function () {
        var args = _slice(arguments);
        var result = { type: "incomplete", value: undefined };
        _push(mock.calls, args);
        _push(mock.results, result);
        try {
          result.value = new.target ? _construct(body, args, new.target) : _apply(body, this, args);
          result.type = "return";
        } catch (e) {
          result.type = "throw";
          result.value = e;
          throw e;
        }
        return result.value;
      };
      // As many parameters as the implementation, and its name: code that
      // reads a callback's arity (a hook that takes a `done`) treats it alike,
      // and a message names it as written.
      try {
        _defineProperty(f, "length", { value: body.length, configurable: true });
        _defineProperty(f, "name", { value: typeof impl === "function" ? body.name : "spy", configurable: true });
      } catch (e) {}
      // What a mock does not keep (lastCall, instances, ...) fails by name
      // when read: undefined made `expect(f.mock.lastCall).toBeUndefined()`
      // pass after any call.
      f.mock = new _Proxy(mock, {
        get: function (target, key) {
          if (typeof key === "symbol" || key in target || key === "then" || key === "toJSON") return target[key];
          throw new _Error(unsupportedText("vi.fn().mock." + key));
        }
      });
      // The other runners' ways of setting a mock up (mockReturnValue, ...)
      // fail by name; any other member reads as a function's would.
      return new _Proxy(f, {
        get: function (target, key) {
          if (typeof key === "string" && !(key in target) && _strSlice(key, 0, 4) === "mock" ||
              key === "getMockName" || key === "getMockImplementation" || key === "withImplementation") {
            throw new _Error(unsupportedText("vi.fn()." + key));
          }
          return target[key];
        }
      });
    },
    // No module is replaced: the file's tests run with the module itself, so
    // none of their outcomes says what the test meant (one that checks how a
    // failing dependency is handled passed with the working one). The call
    // fails by name as a record of its own, and the rest of the file runs on.
    mock: function (path) {
      var message = unsupportedText("vi.mock") + ": the tests ran with the module itself";
      if (running >= 0 && running === current) fail(message);
      recordFailure("vi.mock(" + (typeof path === "string" ? _stringify(path) : print(path)) + ")", message);
    },
    unmock: function () {},
    spyOn: function (obj, method) { return obj[method]; },
    stubGlobal: function (name, value) { global[name] = value; }
  };
  // vi.useFakeTimers, vi.waitFor, ... fail by name when used.
  vi = new _Proxy(vi, {
    get: function (target, key) {
      if (typeof key === "symbol" || key in target) return target[key];
      var message = unsupportedText("vi." + key);
      return function () { fail(message); };
    }
  });
})(globalThis, globalThis.__vornel_report);
delete globalThis.__vornel_report;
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
// The key a snapshot is kept under in the file: the test that took it, its
// hint and its number among that test's snapshots with the hint, so that
// skipping, adding or removing another test leaves it where it is (by the
// file-wide count, a test skipped before it moved it to a key nothing was
// stored under, where any value passed). Outside a test, the file-wide key.
globalThis.__vornel_snapshot_counts = Object.create(null);
globalThis.__vornel_snapshot_file_key = function (hint, key) {
  var test = typeof __vornel_running_test === "function" ? __vornel_running_test() : "";
  if (!test) return key;
  var base = test + " \u203a " + (hint || "snapshot");
  var n = (__vornel_snapshot_counts[base] || 0) + 1;
  __vornel_snapshot_counts[base] = n;
  return base + " " + n;
};
globalThis.__vornel_match_snapshot = function (value, hint) {
  var key = __vornel_snapshot_key(hint);
  var text = JSON.stringify(value, null, 2);
  __vornel_snapshot_store[key] = text;
  return text;
};
)JS";

constexpr std::string_view kExpectWrapper = R"JS(
// Inline snapshots as the common runners write them: the value printed
// with two-space indentation, sorted keys and trailing commas, inside an
// indented template literal.
var __vornel_inline_snapshot_matches = (function () {
  function className(v) {
    var proto = Object.getPrototypeOf(v);
    if (proto === null) return "";
    var ctor = proto.constructor;
    var name = typeof ctor === "function" ? ctor.name : "";
    return name === "Object" || name === "Array" ? "" : name;
  }
  function print(v, indent, seen) {
    if (v === undefined) return "undefined";
    if (v === null) return "null";
    var t = typeof v;
    if (t === "number") return v === 0 && 1 / v < 0 ? "-0" : String(v);
    if (t === "bigint") return String(v) + "n";
    if (t === "boolean") return v ? "true" : "false";
    if (t === "string") return '"' + v + '"';
    if (t === "symbol") return v.toString();
    if (t === "function") return "[Function]";
    if (seen.indexOf(v) >= 0) return "[Circular]";
    var tag = Object.prototype.toString.call(v);
    if (tag === "[object Date]") return isNaN(v.getTime()) ? "Date { NaN }" : v.toISOString();
    if (tag === "[object RegExp]") return RegExp.prototype.toString.call(v).replace(/[\\^$*+?.()|[\]{}]/g, "\\$&");
    if (tag === "[object Error]" || v instanceof Error) return "[" + Error.prototype.toString.call(v) + "]";
    var inner = indent + "  ", items = [], open, close = "}";
    seen.push(v);
    try {
      if (tag === "[object Map]") {
        v.forEach(function (value, key) { items.push(print(key, inner, seen) + " => " + print(value, inner, seen)); });
        open = "Map {";
      } else if (tag === "[object Set]") {
        v.forEach(function (value) { items.push(print(value, inner, seen)); });
        open = "Set {";
      } else if (ArrayBuffer.isView(v) && tag !== "[object DataView]") {
        for (var t = 0; t < v.length; t++) items.push(print(v[t], inner, seen));
        open = tag.slice(8, -1) + " [";
        close = "]";
      } else if (Array.isArray(v)) {
        // A hole prints as nothing before its comma.
        for (var i = 0; i < v.length; i++) items.push(i in v ? print(v[i], inner, seen) : "");
        open = (className(v) ? className(v) + " " : "") + "[";
        close = "]";
      } else {
        var keys = Object.keys(v).sort();
        var syms = Object.getOwnPropertySymbols(v);
        for (var j = 0; j < syms.length; j++) if (Object.prototype.propertyIsEnumerable.call(v, syms[j])) keys.push(syms[j]);
        for (var k = 0; k < keys.length; k++) {
          var key = keys[k];
          items.push((typeof key === "symbol" ? key.toString() : '"' + key + '"') + ": " + print(v[key], inner, seen));
        }
        open = (className(v) ? className(v) + " " : "") + "{";
      }
    } finally {
      seen.pop();
    }
    if (items.length === 0) return open + close;
    return open + "\n" + inner + items.join(",\n" + inner) + ",\n" + indent + close;
  }
  function stripIndentation(text) {
    var match = /^([^\S\n]*)\S/m.exec(text);
    if (!match || !match[1]) return text;
    var indentation = match[1], lines = text.split("\n");
    if (lines.length <= 2 || lines[0].trim() !== "" || lines[lines.length - 1].trim() !== "") return text;
    for (var i = 1; i < lines.length - 1; i++) {
      if (lines[i] === "") continue;
      if (lines[i].indexOf(indentation) !== 0) return text;
      lines[i] = lines[i].substring(indentation.length);
    }
    lines[lines.length - 1] = "";
    return lines.join("\n");
  }
  function prepare(text) {
    var object = /^( +)\}\s+$/m.exec(text), start = object ? object[1].length : 0;
    if (!start) { var quoted = /^\n( +)"/.exec(text); start = quoted ? quoted[1].length : 0; }
    var trimmed = text.trim();
    if (start) trimmed = trimmed.replace(new RegExp("^" + " ".repeat(start), "gm"), "").replace(/ +\}$/, "}");
    return trimmed;
  }
  // Whether the JSON text of a value holds all of it: not for undefined,
  // functions, NaN, -0, cycles, holes, symbol keys, Maps, Sets, errors,
  // class instances and the like, which JSON drops or turns into {} or null
  // (or a plain object), so that a snapshot of one would match whatever it
  // held next time.
  function jsonFaithful(v, seen) {
    if (v === null) return true;
    var t = typeof v;
    if (t === "string" || t === "boolean") return true;
    if (t === "number") return isFinite(v) && !(v === 0 && 1 / v < 0);
    if (t !== "object" || seen.indexOf(v) >= 0) return false;
    if (typeof v.toJSON === "function") return true;
    var tag = Object.prototype.toString.call(v);
    if (tag === "[object Number]" || tag === "[object String]" || tag === "[object Boolean]") return true;
    if (tag !== "[object Object]" && tag !== "[object Array]") return false;
    // A class instance's JSON loses its class.
    var proto = Object.getPrototypeOf(v);
    if (proto !== Object.prototype && proto !== Array.prototype && proto !== null) return false;
    seen.push(v);
    try {
      if (Array.isArray(v)) {
        for (var i = 0; i < v.length; i++) if (!(i in v) || !jsonFaithful(v[i], seen)) return false;
        return true;
      }
      var syms = Object.getOwnPropertySymbols(v);
      for (var j = 0; j < syms.length; j++) if (Object.prototype.propertyIsEnumerable.call(v, syms[j])) return false;
      var keys = Object.keys(v);
      for (var k = 0; k < keys.length; k++) {
        var member = v[keys[k]];
        if (member === undefined || !jsonFaithful(member, seen)) return false;
      }
      return true;
    } finally {
      seen.pop();
    }
  }
  // A value's stored snapshot text: its JSON text when that holds all of
  // it, else the printed form.
  // A lone surrogate is written as its escape, as JSON does: the stored
  // file is UTF-8 text.
  globalThis.__vornel_snapshot_text = function (v) {
    var faithful;
    try { faithful = jsonFaithful(v, []); } catch (e) { faithful = false; }
    if (faithful) return JSON.stringify(v, null, 2);
    return print(v, "", []).replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, function (c) {
      return "\\u" + c.charCodeAt(0).toString(16);
    });
  };
  return function (actual, snapshot) {
    if (typeof snapshot !== "string") return false;
    var printed;
    try { printed = print(actual, "", []); } catch (e) { return false; }
    if (printed.indexOf("\n") >= 0) printed = "\n" + printed + "\n";
    return prepare(stripIndentation(snapshot)) === prepare(printed);
  };
})();
var __original_expect = expect;
expect = function (actual) {
  var m = __original_expect(actual);
  m.toMatchSnapshot = function (hint) {
    var fileWide = __vornel_snapshot_key(hint);
    var key = __vornel_snapshot_file_key(hint, fileWide);
    var text = __vornel_snapshot_text(actual);
    var stored = __vornel_snapshot_store[key];
    // A file written before snapshots were kept by test holds this one under
    // its file-wide key: compared with that, then kept under its own.
    var older = !stored && key !== fileWide && Object.prototype.hasOwnProperty.call(__vornel_snapshot_store, fileWide);
    if (older) stored = __vornel_snapshot_store[fileWide];
    var keep = function () {
      __vornel_snapshot_store[key] = text;
      if (older) delete __vornel_snapshot_store[fileWide];
    };
    if (__vornel_snapshot_update || !stored) {
      keep();
    } else if (stored !== text) {
      // Stored as JSON before such values had a text of their own: taken
      // as it stands, and kept in the new form from now on.
      var json;
      try { json = JSON.stringify(actual, null, 2); } catch (e) {}
      if (stored !== json) {
        throw new Error("Snapshot mismatch for '" + key + "':\n  Expected: " + stored + "\n  Received: " + text);
      }
      keep();
    } else if (older) {
      keep();
    }
  };
  m.toMatchInlineSnapshot = function (snapshot) {
    var text;
    try { text = JSON.stringify(actual, null, 2); } catch (e) { if (snapshot === undefined) throw e; }
    if (snapshot === undefined) {
      if (!globalThis.__vornel_inline_snapshots) globalThis.__vornel_inline_snapshots = [];
      __vornel_inline_snapshots.push(text);
    } else {
      // JSON that drops part of the value ({} for any Map) is no match.
      var whole = __vornel_snapshot_text(actual);
      if ((text !== snapshot || whole !== text) && !__vornel_inline_snapshot_matches(actual, snapshot)) {
        throw new Error("Inline snapshot mismatch:\n  Expected: " + snapshot + "\n  Received: " + whole);
      }
    }
  };
  return m;
};
// Members of expect itself the framework does not have (expect.any,
// expect.assertions, ...) fail by name when used.
expect = new Proxy(expect, {
  get: function (target, key) {
    if (typeof key === "symbol" || key in target) return target[key];
    var message = "expect." + String(key) + " is not supported by vornel test";
    return function () { throw new Error(message); };
  }
});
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
// There is no byte buffer to make: Buffer.from and Buffer.concat fail by
// name (giving back what they were given, a text encoded and decoded again
// came back unchanged whatever the encodings, and a round trip that loses
// characters passed).
if (typeof Buffer === "undefined") {
  globalThis.Buffer = {
    from: function () { throw new Error("Buffer.from is not supported by vornel test"); },
    concat: function () { throw new Error("Buffer.concat is not supported by vornel test"); }
  };
}
)JS";

// The document of the two DOM shims, built by a function of `full` (the
// jsdom shim's members, else the happy-dom shim's lighter set). Elements keep
// their attributes (`id` and `className` are the id and class attributes), so
// that getAttribute and classList tell what was set. The document keeps the
// elements appended to its body and head and the markup written into the
// body: getElementById looks through those elements, and a query it cannot
// answer (an id among markup it holds, any selector once the document holds
// something) fails instead of answering "none".
constexpr std::string_view kDomDocument = R"JS(
  var hasOwn = Object.prototype.hasOwnProperty;
  // A member that tells where a node stands or what state it is in, which
  // the stand-in does not keep, fails by name when read rather than reading
  // as undefined (`expect(document.body.firstChild).toBeFalsy()` passed
  // whatever the body held); set members read back as set. Other members a
  // page has read as undefined, as feature checks of libraries expect
  // (`typeof el.oninput`).
  var untold = ["firstChild", "lastChild", "parentNode", "parentElement", "nextSibling", "previousSibling",
                "nextElementSibling", "previousElementSibling", "childNodes", "firstElementChild",
                "lastElementChild", "childElementCount", "isConnected", "ownerDocument", "attributes", "dataset",
                "outerHTML", "innerText", "nodeType", "nodeName", "nodeValue", "data", "localName", "shadowRoot",
                "offsetWidth", "offsetHeight", "offsetTop", "offsetLeft", "offsetParent", "clientWidth",
                "clientHeight", "scrollWidth", "scrollHeight", "scrollTop", "scrollLeft", "disabled", "checked",
                "selected", "value", "hidden", "open", "title", "activeElement", "defaultView", "visibilityState",
                "hasFocus", "elementFromPoint", "getBoundingClientRect", "getClientRects", "closest", "matches",
                "contains", "hasAttribute", "removeAttribute", "toggleAttribute", "remove", "append", "prepend",
                "before", "after", "replaceWith", "insertBefore", "replaceChild", "cloneNode", "focus", "blur",
                "click", "dispatchEvent", "querySelector", "querySelectorAll", "getElementsByTagName",
                "getElementsByClassName", "item", "replace", "toggle", "supports"];
  function known(target, what) {
    return new Proxy(target, {
      get: function (t, key) {
        if (typeof key === "symbol" || key in t || untold.indexOf(key) < 0) return t[key];
        throw new Error(what + "." + key + " is not supported by vornel test");
      }
    });
  }
  function fail(member) {
    throw new Error("document." + member + " cannot look into what the document holds: the DOM of vornel test " +
                    "keeps no tree of elements");
  }
  // Attributes that mirror a property of the same name (set as el.title = ...).
  var reflected = { title: "title", href: "href", src: "src", alt: "alt", type: "type", name: "name", lang: "lang",
                    dir: "dir", role: "role", placeholder: "placeholder", rel: "rel", target: "target", "for": "htmlFor",
                    hidden: "hidden", disabled: "disabled", required: "required", readonly: "readOnly",
                    multiple: "multiple" };
  var element = function (tag) {
    var attrs = Object.create(null);
    var classes = function () { return hasOwn.call(attrs, "class") ? attrs["class"].split(/\s+/).filter(Boolean) : []; };
    var setClasses = function (list) { attrs["class"] = list.join(" "); };
    var el = {
      tagName: String(tag).toUpperCase(), style: {}, children: [],
      appendChild: function (child) { el.children.push(child); return child; },
      setAttribute: function (name, value) { attrs[String(name).toLowerCase()] = String(value); },
      getAttribute: function (name) {
        var key = String(name).toLowerCase();
        if (hasOwn.call(attrs, key)) return attrs[key];
        var prop = reflected[key];
        if (prop === undefined || !hasOwn.call(el, prop)) return null;
        var v = el[prop];
        if (typeof v === "string" || typeof v === "number") return String(v);
        return v === true ? "" : null;
      },
      classList: known({
        add: function () {
          var list = classes();
          for (var i = 0; i < arguments.length; i++) if (list.indexOf(String(arguments[i])) < 0) list.push(String(arguments[i]));
          setClasses(list);
        },
        remove: function () {
          var list = classes();
          for (var i = 0; i < arguments.length; i++) {
            for (var at; (at = list.indexOf(String(arguments[i]))) >= 0;) list.splice(at, 1);
          }
          setClasses(list);
        },
        contains: function (name) { return classes().indexOf(String(name)) >= 0; },
        // The classes themselves, as toContain looks among them: a class
        // list that held none to look among let not.toContain pass whatever
        // it held.
        get length() { return classes().length; },
        [Symbol.iterator]: function () { return classes()[Symbol.iterator](); }
      }, "element.classList"),
      innerHTML: "", textContent: ""
    };
    Object.defineProperty(el, "id", {
      enumerable: true,
      get: function () { return hasOwn.call(attrs, "id") ? attrs.id : ""; },
      set: function (v) { attrs.id = String(v); }
    });
    Object.defineProperty(el, "className", {
      enumerable: true,
      get: function () { return hasOwn.call(attrs, "class") ? attrs["class"] : ""; },
      set: function (v) { attrs["class"] = String(v); }
    });
    if (full) {
      el.removeChild = function (child) { el.children = el.children.filter(function (c) { return c !== child; }); return child; };
      el.addEventListener = function () {};
      el.removeEventListener = function () {};
      el.classList.toggle = function (name, force) {
        var on = arguments.length > 1 ? !!force : !el.classList.contains(name);
        if (on) el.classList.add(name); else el.classList.remove(name);
        return on;
      };
      el.onclick = null;
    }
    return known(el, "element");
  };
  // What the body and head hold: the elements appended and not removed, and
  // the markup last written into the body, which replaces its elements.
  var inBody = [], inHead = [], markup = "";
  var holdsNothing = function () { return inBody.length === 0 && inHead.length === 0 && markup === ""; };
  var container = function (list) {
    var node = { appendChild: function (child) { list().push(child); return child; } };
    if (full) {
      node.removeChild = function (child) {
        var items = list(), at = items.indexOf(child);
        if (at >= 0) items.splice(at, 1);
        return child;
      };
    }
    return node;
  };
  var body = container(function () { return inBody; });
  var head = container(function () { return inHead; });
  Object.defineProperty(body, "innerHTML", {
    enumerable: true,
    get: function () { return markup; },
    set: function (v) { markup = String(v); inBody = []; }
  });
  // A member of an element that may be something else appended.
  var member = function (v, key) { try { return v[key]; } catch (e) { return undefined; } };
  var byId = function (id) {
    var unknown = markup !== "", found = null, seen = [];
    var walk = function (el) {
      if (found || el === null || typeof el !== "object" || seen.indexOf(el) >= 0) return;
      seen.push(el);
      if (member(el, "id") === String(id)) { found = el; return; }
      var html = member(el, "innerHTML"), children = member(el, "children");
      if (typeof html === "string" && html !== "") unknown = true;
      if (Array.isArray(children)) children.forEach(walk);
    };
    inBody.forEach(walk);
    inHead.forEach(walk);
    if (found) return found;
    if (unknown) fail("getElementById");
    return null;
  };
  var doc = {
    createElement: element,
    createTextNode: full ? function (text) { return known({ textContent: text, nodeType: 3 }, "text node"); }
                         : function (text) { return known({ textContent: text }, "text node"); },
    getElementById: byId,
    querySelector: function () { if (!holdsNothing()) fail("querySelector"); return null; },
    querySelectorAll: function () { if (!holdsNothing()) fail("querySelectorAll"); return []; },
    body: known(body, "document.body"),
    head: known(head, "document.head"),
    addEventListener: function () {},
    readyState: "complete"
  };
  if (full) {
    doc.documentElement = known({ lang: "en" }, "document.documentElement");
    doc.removeEventListener = function () {};
    doc.cookie = "";
  }
  return known(doc, "document");
)JS";

constexpr std::string_view kJsdomGlobals = R"JS(
globalThis.document = __vornel_document;
globalThis.window = globalThis;
globalThis.navigator = { userAgent: "jsdom", platform: "node" };
globalThis.location = { href: "http://localhost/", hostname: "localhost", pathname: "/", search: "", hash: "" };
globalThis.HTMLElement = function HTMLElement() {};
globalThis.customElements = { define: function () {}, get: function () { return undefined; } };
globalThis.MutationObserver = function MutationObserver() { this.observe = function () {}; this.disconnect = function () {}; };
// An element's inline style is what the DOM of the tests knows of its style:
// a property set there is its computed value, and asking for any other fails
// by name ("" made a test that an element is shown pass whatever hid it).
globalThis.getComputedStyle = function (el) {
  var inline = null;
  try { inline = el.style; } catch (e) {}
  var value = function (name) {
    name = String(name);
    if (inline !== null && typeof inline === "object") {
      var camel = name.replace(/-([a-z])/g, function (m, c) { return c.toUpperCase(); });
      var v = inline[camel] !== undefined ? inline[camel] : inline[name];
      if (v !== undefined && v !== null && v !== "") return String(v);
    }
    throw new Error("getComputedStyle(...) cannot tell " + name + " unless the element's style sets it: the DOM of " +
                    "vornel test applies no style sheets");
  };
  return new Proxy({ getPropertyValue: value }, {
    get: function (t, key) {
      if (typeof key === "symbol" || key in t || key === "then" || key === "toJSON") return t[key];
      return value(key);
    }
  });
};
)JS";

constexpr std::string_view kHappyDomGlobals = R"JS(
globalThis.document = __vornel_document;
globalThis.window = globalThis;
globalThis.navigator = { userAgent: "happy-dom", platform: "node" };
globalThis.location = { href: "http://localhost/", hostname: "localhost" };
globalThis.customElements = { define: function () {}, get: function () { return undefined; } };
globalThis.MutationObserver = function MutationObserver() { this.observe = function () {}; this.disconnect = function () {}; };
)JS";

std::string dom_shim(bool full, std::string_view globals) {
  std::string out = "\nvar __vornel_document = (function (full) {";
  out += kDomDocument;
  out += full ? "})(true);\n" : "})(false);\n";
  out += globals;
  return out;
}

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

std::string environment_shim(std::string_view environment) {
  if (environment == "happy-dom") return dom_shim(false, kHappyDomGlobals);
  if (environment == "jsdom") return dom_shim(true, kJsdomGlobals);
  return std::string(kNodeShim);
}

}  // namespace vornel::test_runner
