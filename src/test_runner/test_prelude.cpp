// The JavaScript texts the test runner evaluates before a test file: the
// framework (suites, tests, hooks, expect, vi), the snapshot globals and
// matchers, the coverage recorder and the environment shims.
#include "test_runner/test_prelude.hpp"

namespace vornel::test_runner {

namespace {

// Has to be evaluated as a plain script before the test file: the top-level vars must become
// properties of the global object, because the closure reads the mirror lists and the result list
// through "global". The natives __vornel_report and __vornel_random must be on globalThis
// beforehand. They are handed to the closure and deleted after it has run, so test code finds
// neither. When __vornel_random is not a function, no "crypto" is defined by this text.
constexpr std::string_view kPrelude = R"JS(
var __vornel_test_results = [];
var __vornel_current_suite = "";
var __vornel_before_all = [];
var __vornel_before_each = [];
var __vornel_after_each = [];
var __vornel_after_all = [];
var describe, it, test, beforeAll, beforeEach, afterEach, afterAll, expect, vi;

// This engine throws its own InternalError where Node throws a RangeError (a
// stack overflow, "too much recursion"): tests catch and match the latter.
if (typeof InternalError === "function") {
  Object.setPrototypeOf(InternalError.prototype, RangeError.prototype);
  Object.defineProperty(InternalError.prototype, "name", { value: "RangeError", writable: true, configurable: true });
}

// The framework's own state lives in this closure, and so do the built-ins it
// uses, taken before any test code runs: a test file that replaces a global,
// a prototype method or the mirror lists above changes nothing of what the
// runner is told. Results go to the runner through `report`, a native.
(function (global, report, random) {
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
  var _apply = uncurry(Function.prototype.apply);
  var _Number = Number, _parseInt = parseInt, _parseFloat = parseFloat;
  var _construct = Reflect.construct;
  var _getOwnDescriptor = Object.getOwnPropertyDescriptor;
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
  // A matcher that stands for a kind of value (expect.any(Number), a
  // user's own object with asymmetricMatch) inside an expected value.
  function isAsymmetric(v) {
    if (v === null || typeof v !== "object") return false;
    try { return "asymmetricMatch" in v && typeof v.asymmetricMatch === "function"; } catch (e) { return false; }
  }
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
    if (isAsymmetric(v)) {
      try {
        var described = v.toAsymmetricMatcher;
        if (typeof described === "function") return _String(described.call(v));
      } catch (e) {}
    }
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

  // How values are compared: "equal" (toEqual: undefined members count as
  // absent, classes are not compared), "strict" (toStrictEqual: they count,
  // and so do classes and an array's holes) or "subset" (toMatchObject: an
  // expected object's members must be there and match, others may be too).
  var eqMode = "equal";

  function hasProperty(v, key) {
    for (; v !== null && typeof v === "object" && v !== Object.prototype; v = _getPrototypeOf(v)) {
      if (_hasOwn(v, key)) return true;
    }
    return false;
  }
  function objectWithKeys(v) {
    return v !== null && typeof v === "object" && !isError(v) && !_isArray(v) && !isDate(v);
  }

  function equals(a, b, aStack, bStack) {
    // An asymmetric matcher on one side decides; on both, they are compared as values.
    var asymA = isAsymmetric(a), asymB = isAsymmetric(b);
    if (asymA !== asymB) return asymB ? !!b.asymmetricMatch(a) : !!a.asymmetricMatch(b);
    if (_is(a, b)) return true;
    if (eqMode === "subset" && objectWithKeys(b) && !(iterable(a) && iterable(b))) return subsetEquals(a, b, aStack, bStack);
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

  // Every member the expected object has, own or inherited by the value,
  // matches; a cycle in the expected value matches where it comes back.
  function subsetEquals(a, b, aStack, bStack) {
    if (a === null || a === undefined || (typeof a !== "object" && typeof a !== "function")) return false;
    for (var s = bStack.length - 1; s >= 0; s--) if (bStack[s] === b) return aStack[s] === a;
    var keys = _keys(b), result = true;
    _push(aStack, a);
    _push(bStack, b);
    try {
      for (var i = 0; i < keys.length && result; i++) {
        var key = keys[i];
        result = typeof a === "object" && hasProperty(a, key) && equals(read(a, key), b[key], aStack, bStack);
      }
    } finally {
      _pop(aStack);
      _pop(bStack);
    }
    return result;
  }

  function equalContents(a, b, aStack, bStack) {
    var i;
    if (eqMode === "strict" && read(a, "constructor") !== read(b, "constructor")) return false;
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
    // Members that are undefined count as absent; an array's holes likewise
    // (not when comparing strictly).
    var ka = eqMode === "strict" ? ownKeys(a) : keysDefined(a), kb = eqMode === "strict" ? ownKeys(b) : keysDefined(b);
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
  function deepEqual(a, b, mode) {
    var saved = eqMode;
    eqMode = mode || "equal";
    try {
      return equals(a, b, [], []);
    } finally {
      eqMode = saved;
    }
  }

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
             started: false, place: parent ? nextPlace(parent) : [], made: 0, tests: 0, skipped: 0, onlyTests: 0,
             skip: false, only: false };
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
  // With a test or block marked `only` in the file, only those run.
  var anyOnly = false;
  function allSkipped(block) {
    var runs = anyOnly ? block.onlyTests : block.tests;
    return runs === 0 && block.tests + block.skipped > 0;
  }
  function flagged(scope, flag) {
    for (var at = scope; at; at = at.parent) if (at[flag]) return true;
    return false;
  }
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

  // What the running test asserted: the matchers called, the counts
  // expect.assertions and expect.hasAssertions ask for, the failures of
  // expect.soft and the promises of .resolves and .rejects, which the test
  // waits for (one it did not await still fails it).
  var assertState = null;
  function newAssertState() { return { count: 0, expected: null, any: false, soft: [], pending: [], skipped: false }; }
  function waitPending(state, next) {
    var step = function (i) {
      if (i >= state.pending.length) { next(null, ""); return; }
      _then(state.pending[i], function () { step(i + 1); }, function (e) { next(failureText(e), stackOf(e)); });
    };
    step(0);
  }
  // What the test's assertions say once its body is done, or null.
  function assertionFailure(state) {
    if (state.soft.length > 0) return state.soft[0];
    if (state.expected !== null && state.count !== state.expected) {
      return { text: "expected number of assertions to be " + state.expected + ", but got " + state.count, stack: "" };
    }
    if (state.any && state.count === 0) return { text: "expected any number of assertion, but got none", stack: "" };
    return null;
  }
  // A test's calling context: its own expect, its name and skip().
  var kSkipSignal = { skipped: true };
  function testContext(name, suiteName, state) {
    return {
      expect: expect,
      task: { name: name, suite: suiteName ? { name: suiteName } : undefined, type: "test" },
      skip: function (condition) {
        if (arguments.length > 0 && !condition) return;
        state.skipped = true;
        throw kSkipSignal;
      }
    };
  }

  function runTest(index, name, suiteName, fn, before, after, fails) {
    var start = _now();
    var done = false;
    running = index;
    runningLabel = suiteName ? suiteName + " \u203a " + name : name;
    var state = newAssertState();
    var finish = function (threw, error, stack) {
      if (done || current !== index) return;
      done = true;
      running = -1;
      if (assertState === state) assertState = null;
      var duration = _now() - start;
      if (state.skipped && !threw) {
        report("done", _String(index), "skipped", "0", "", _String(duration), "");
        mirrorResult(name, suiteName, "skipped", null, duration);
        return;
      }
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
      if (assertState === state) assertState = null;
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
    // The body's outcome with what its assertions say; a test marked to
    // fail passes when it does and fails when it does not.
    var bodyDone = function (threw, error, value, stack) {
      waitPending(state, function (pendingError, pendingStack) {
        if (state.skipped) { afterBody(false, null, value, ""); return; }
        if (!threw && pendingError !== null) { threw = true; error = pendingError; stack = pendingStack; }
        var failure = threw ? null : assertionFailure(state);
        if (failure !== null) { threw = true; error = failure.text; stack = failure.stack; }
        if (fails && !state.skipped) {
          if (threw) { threw = false; error = null; stack = ""; }
          else { threw = true; error = "Expect test to fail"; stack = ""; }
        }
        afterBody(threw, error, value, stack);
      });
    };
    // expect.assertions in a beforeEach hook is for the test.
    assertState = state;
    runHooks(before, "beforeEach hook", true, function (hookError, hookStack) {
      if (hookError !== null) { afterBody(true, hookError, undefined, hookStack); return; }
      start = _now();
      assertState = state;
      var context = testContext(name, suiteName, state);
      settle(function () { return fn(context); }, bodyDone);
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
    // The frame that called describe: past the framework's own (describe.each, describe.skip).
    var site = frameAfter(stack, at);
    while (_strIndexOf(site, "@vornel:test-prelude:") >= 0) {
      at = _strIndexOf(stack, "\n", at + 1);
      if (at < 0) break;
      site = frameAfter(stack, at);
    }
    for (var i = asyncBlocks.length - 1; i >= 0; i--) if (asyncBlocks[i].site === site) return asyncBlocks[i];
    return null;
  }
  // The block and suite name a registration made now belongs to.
  function here() {
    var home = asyncHome();
    return home ? { scope: home.scope, suite: home.label } : { scope: scope, suite: suite };
  }

  // In CI (the runner says so) `only` is refused: left in a file by mistake,
  // it would leave the file's other tests out of a run that passes.
  function refuseOnlyInCi(mods, what) {
    if (mods && mods.only && global.__vornel_only_allowed === false)
      throw new Error(what + ".only is not allowed in CI (CI is set): it would leave the file's other tests out; remove it");
  }

  // `mods`: what the way it was called asks (only, fails).
  function register(name, fn, timeout, mods) {
    outsideTests("it() and test()");
    refuseOnlyInCi(mods, "test");
    var at = here();
    // `only` even in a skipped block leaves the file's other tests out.
    if (mods && mods.only) anyOnly = true;
    if (flagged(at.scope, "skip")) { skip(name); return; }
    var suiteName = at.suite;
    var index = queue.length;
    var label = nameText(name);
    var within = at.scope;
    var only = !!(mods && mods.only) || flagged(within, "only");
    if (mods && mods.only) anyOnly = true;
    var fails = !!(mods && mods.fails);
    countTest(within, "tests");
    if (only) countTest(within, "onlyTests");
    enqueue(function () {
      if (anyOnly && !only) {
        report("done", _String(index), "skipped", "0", "", "0", "");
        mirrorResult(label, suiteName, "skipped", null, 0);
        return;
      }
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
        runTest(index, label, suiteName, fn, hooks[0], hooks[1], fails);
      });
    }, nextPlace(within));
    report("test", label, suiteName, timeoutText(timeout));
  }

  // `reason`: "todo" for a test still to be written.
  function skip(name, reason) {
    var at = here(), label = nameText(name), suiteName = at.suite;
    countTest(at.scope, "skipped");
    enqueue(function () {}, nextPlace(at.scope));
    report("skip", label, suiteName, reason || "");
    mirrorResult(label, suiteName, "skipped", null, 0);
  }

  // What describe.skip and describe.only ask of the next block.
  var blockMods = null;
  describe = function (name, fn) {
    outsideTests("describe()");
    var mods = blockMods;
    blockMods = null;
    refuseOnlyInCi(mods, "describe");
    var label = nameText(name);
    var saved = suite, savedScope = scope;
    var at = here();
    suite = label;
    scope = newScope(at.scope);
    var block = scope;
    if (mods && mods.skip) block.skip = true;
    if (mods && mods.only) { block.only = true; anyOnly = true; }
    // describe(name, options, fn), as for tests.
    if (typeof fn !== "function" && typeof arguments[2] === "function") fn = arguments[2];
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

  // ---- the ways of calling it, test and describe ----

  // Values in test names, as the common runners print them: 'text' quoted,
  // [ 1, 2 ], { a: 1 }.
  var kIdentifier = /^[A-Za-z_$][\w$]*$/;
  function inspect(v, seen, depth) {
    if (typeof v === "string") return "'" + v + "'";
    if (v === null || v === undefined || typeof v !== "object" && typeof v !== "function") return text(v === 0 && 1 / v < 0 ? "-0" : v);
    if (typeof v === "function") {
      var fname = read(v, "name");
      return "[Function" + (typeof fname === "string" && fname ? " " + fname : "") + "]";
    }
    if (_indexOf(seen, v) >= 0) return "[Circular]";
    if (isDate(v)) return print(v);
    if (isRegExp(v) || isError(v) || isAsymmetric(v)) return print(v);
    if (depth > 2) return _isArray(v) ? "[Array]" : "[Object]";
    var items = [], i;
    _push(seen, v);
    try {
      if (_isArray(v)) {
        for (i = 0; i < v.length; i++) _push(items, inspect(read(v, i), seen, depth + 1));
        return items.length ? "[ " + _join(items, ", ") + " ]" : "[]";
      }
      if (isMap(v) || isSet(v)) return print(v);
      var keys = _keys(v);
      for (i = 0; i < keys.length; i++) {
        var key = keys[i];
        _push(items, (_regexpTest(kIdentifier, key) ? key : "'" + key + "'") + ": " + inspect(read(v, key), seen, depth + 1));
      }
      var name = className(v);
      return (name ? name : "") + (items.length ? "{ " + _join(items, ", ") + " }" : "{}");
    } finally {
      _pop(seen);
    }
  }
  function formatArg(kind, v) {
    switch (kind) {
      case "s":
        if (typeof v === "bigint") return _String(v) + "n";
        if (v !== null && typeof v === "object") return inspect(v, [], 0);
        return text(v === 0 && 1 / v < 0 ? "-0" : v);
      case "d":
        if (typeof v === "bigint") return _String(v) + "n";
        return typeof v === "symbol" ? "NaN" : _String(_Number(v));
      case "i":
        if (typeof v === "bigint") return _String(v) + "n";
        return typeof v === "symbol" ? "NaN" : _String(_parseInt(v, 10));
      case "f": return typeof v === "symbol" ? "NaN" : _String(_parseFloat(v));
      case "j": try { return _String(_stringify(v)); } catch (e) { return "[Circular]"; }
      case "o": case "O": return inspect(v, [], 0);
      case "c": return "";
    }
    return "";
  }
  // A row's test name: printf placeholders (%s %d %i %f %j %o %O %c, %% a
  // percent sign, %# the row's index, %$ its number), then $name and
  // $name.path for a row that is an object.
  function formatTitle(template, items, index) {
    template = text(template);
    var t = "", i, k = 0;
    // The row's index and number first: they take no item.
    if (_strIndexOf(template, "%#") >= 0 || _strIndexOf(template, "%$") >= 0) {
      template = template.replace(/%%|%#|%\$/g, function (m) { return m === "%%" ? m : m === "%#" ? _String(index) : _String(index + 1); });
    }
    var count = template.split("%").length - 1;
    var args = _slice(items, 0, count);
    for (i = 0; i < template.length; i++) {
      var c = template[i];
      if (c !== "%" || i + 1 >= template.length) { t += c; continue; }
      var n = template[i + 1];
      if (n === "%") { t += "%"; i++; continue; }
      if ("sdifjoOc".indexOf(n) >= 0) {
        if (k < args.length) { t += formatArg(n, args[k++]); i++; continue; }
      }
      t += c;
    }
    for (; k < args.length; k++) {
      var rest = args[k];
      t += " " + (rest === null || typeof rest !== "object" ? text(rest) : inspect(rest, [], 0));
    }
    var row = items[0], objectRow = items.length > 0 && row !== null && typeof row === "object" && !_isArray(row);
    return t.replace(/\$([$\w.]+)/g, function (whole, path) {
      var isIndex = /^\d+$/.test(path);
      if (!objectRow && !isIndex) return whole;
      var value = isIndex ? read(items, path) : row;
      if (!isIndex) {
        var parts = path.split(".");
        for (var p = 0; p < parts.length; p++) value = value === null || value === undefined ? undefined : read(value, parts[p]);
      }
      return inspect(value, [], 0);
    });
  }
  // The rows of a table given as a tagged template: a header of names
  // separated by |, then that many values a row.
  function tableRows(table, values) {
    if (!_isArray(table) || !_isArray(read(table, "raw"))) return null;
    var header = _join(table, "").trim().replace(/ /g, "").split("\n")[0].split("|");
    var rows = [];
    for (var i = 0; i < Math.floor(values.length / header.length); i++) {
      var row = {};
      for (var j = 0; j < header.length; j++) row[header[j]] = values[i * header.length + j];
      _push(rows, row);
    }
    return rows;
  }
  function eachRows(table, rest, what) {
    var rows = tableRows(table, rest);
    if (rows !== null) return rows;
    if (!_isArray(table)) fail(what + ".each must be called with an array or a table, not " + print(table));
    return table;
  }

  function merged(mods, extra) {
    var out = {};
    var k;
    for (k in mods) out[k] = mods[k];
    for (k in extra) out[k] = extra[k];
    return out;
  }
  // it(name, fn, timeout), it(name, fn, options) and it(name, options, fn).
  function testArgs(a, b) {
    var fn = a, options = b;
    if (typeof a !== "function" && a !== null && typeof a === "object") { fn = b; options = a; }
    var mods = {};
    var timeout = typeof options === "number" ? options : undefined;
    if (options !== null && typeof options === "object") {
      timeout = read(options, "timeout");
      var flags = ["skip", "only", "todo", "fails"];
      for (var i = 0; i < flags.length; i++) if (read(options, flags[i])) mods[flags[i]] = true;
    }
    return { fn: fn, timeout: timeout, mods: mods };
  }
  function addTest(mods, name, a, b) { addParsed(mods, name, testArgs(a, b), undefined); }
  function addParsed(mods, name, args, body) {
    var m = merged(mods, args.mods);
    if (m.todo) { skip(name, "todo"); return; }
    if (m.skip) { skip(name); return; }
    register(name, body === undefined ? args.fn : body, args.timeout, m);
  }
  // One test a row; `spread` hands an array row's items to the function as
  // its arguments (each), else the row itself and the context (for).
  function eachTests(mods, spread, what) {
    return function (table) {
      var rows = eachRows(table, _slice(arguments, 1), what);
      return function (name, a, b) {
        var args = testArgs(a, b);
        _forRows(rows, function (row, i) {
          var items = _isArray(row) ? row : [row];
          var fn = args.fn;
          var body = typeof fn !== "function" ? fn : spread
              ? function () { return _apply(fn, undefined, items); }
              : function (context) { return fn(row, context); };
          addParsed(mods, formatTitle(nameText(name), items, i), args, body);
        });
      };
    };
  }
  function _forRows(rows, f) { for (var i = 0; i < rows.length; i++) f(rows[i], i); }

  function chainable(f, mods, make, what) {
    var getter = function (extra) {
      return { get: function () { return make(merged(mods, extra)); }, configurable: true };
    };
    _defineProperty(f, "skip", getter({ skip: true }));
    _defineProperty(f, "only", getter({ only: true }));
    _defineProperty(f, "todo", getter({ todo: true }));
    // Run one after another here, which gives the same outcomes.
    _defineProperty(f, "concurrent", getter({}));
    _defineProperty(f, "sequential", getter({}));
    _defineProperty(f, "shuffle", getter({}));
    f.skipIf = function (condition) { return make(condition ? merged(mods, { skip: true }) : mods); };
    f.runIf = function (condition) { return make(condition ? mods : merged(mods, { skip: true })); };
    return f;
  }
  function testApi(mods, prefix) {
    var f = function (name, a, b) { addTest(mods, name, a, b); };
    chainable(f, mods, function (m) { return testApi(m, prefix); }, prefix);
    _defineProperty(f, "fails", { get: function () { return testApi(merged(mods, { fails: true }), prefix); }, configurable: true });
    f.each = eachTests(mods, true, prefix);
    f["for"] = eachTests(mods, false, prefix);
    return withUnsupportedApi(f, prefix);
  }

  var coreDescribe = describe;
  function addBlock(mods, name, a, b) {
    if (mods.todo) return;
    var fn = a;
    if (typeof a !== "function" && typeof b === "function") {
      fn = b;
      if (a !== null && typeof a === "object") {
        if (read(a, "skip")) mods = merged(mods, { skip: true });
        if (read(a, "only")) mods = merged(mods, { only: true });
        if (read(a, "todo")) return;
      }
    }
    blockMods = mods;
    coreDescribe(name, fn);
  }
  function describeApi(mods) {
    var f = function (name, a, b) { addBlock(mods, name, a, b); };
    chainable(f, mods, describeApi, "describe");
    f.each = function (table) {
      var rows = eachRows(table, _slice(arguments, 1), "describe");
      return function (name, fn) {
        _forRows(rows, function (row, i) {
          var items = _isArray(row) ? row : [row];
          addBlock(mods, formatTitle(nameText(name), items, i), typeof fn !== "function" ? fn : function () {
            return _apply(fn, undefined, items);
          });
        });
      };
    };
    f["for"] = function (table) {
      var rows = eachRows(table, _slice(arguments, 1), "describe");
      return function (name, fn) {
        _forRows(rows, function (row, i) {
          addBlock(mods, formatTitle(nameText(name), _isArray(row) ? row : [row], i), typeof fn !== "function" ? fn : function () {
            return fn(row);
          });
        });
      };
    };
    return withUnsupportedApi(f, "describe");
  }

  var itFn = function (name, a, b) { addTest({}, name, a, b); };
  var testFn = function (name, a, b) { addTest({}, name, a, b); };
  [[itFn, "it"], [testFn, "test"]].forEach(function (entry) {
    var base = entry[0], prefix = entry[1];
    chainable(base, {}, function (m) { return testApi(m, prefix); }, prefix);
    _defineProperty(base, "fails", { get: function () { return testApi({ fails: true }, prefix); }, configurable: true });
    base.each = eachTests({}, true, prefix);
    base["for"] = eachTests({}, false, prefix);
  });
  it = withUnsupportedApi(itFn, "it");
  test = withUnsupportedApi(testFn, "test");
  describe = describeApi({});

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
  // A matcher defined outside the framework (the snapshot matchers) counts
  // for expect.assertions.
  _defineProperty(global, "__vornel_assertion_made", { value: function () { if (assertState !== null) assertState.count++; } });
  // The test running now ("block › name", or its name outside any block),
  // "" between tests: the snapshots a test takes are kept under its name.
  _defineProperty(global, "__vornel_running_test", {
    value: function () { return running >= 0 && running === current ? runningLabel : ""; }
  });

  // ---- mocks (read by the matchers below) ----

  // Every mock made by vi.fn or vi.spyOn, by the function handed out.
  var mocks = new WeakMap();
  var _mapsGet = uncurry(WeakMap.prototype.get), _mapsSet = uncurry(WeakMap.prototype.set);
  var _mapsHas = uncurry(WeakMap.prototype.has);
  var allMocks = [];
  var callOrder = 0;
  function mockState(f) {
    if (typeof f !== "function") return undefined;
    try { return _mapsGet(mocks, f); } catch (e) { return undefined; }
  }

  // ---- expect ----

  function fail(message) { throw new _Error(message); }
  function typeFail(message) { throw new TypeError(message); }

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
  // holds, a pattern its message matches, a class it is an instance of, an
  // error whose message it has, or what an asymmetric matcher accepts.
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
    if (isAsymmetric(expected)) return !!expected.asymmetricMatch(thrown);
    if (expected !== null && typeof expected === "object") return thrownMessage(thrown) === text(read(expected, "message"));
    fail("toThrow expects a string, a regular expression, a class or an error, not " + print(expected));
  }
  function expectedThrowText(expected) {
    if (typeof expected === "function") return "an instance of " + print(expected);
    if (typeof expected === "string") return "an error whose message contains " + _stringify(expected);
    if (isRegExp(expected)) return "an error whose message matches " + _regexpToString(expected);
    if (isAsymmetric(expected)) return "an error that is " + print(expected);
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

  // The steps of a property path: "a.b[1].c", a backslash keeping a dot or
  // bracket as part of a name; an array path is its items.
  function propertyPath(path) {
    var parts = [], i;
    if (_isArray(path)) {
      for (i = 0; i < path.length; i++) _push(parts, text(path[i]));
      return parts;
    }
    path = text(path);
    var cur = "", pending = false;
    for (i = 0; i < path.length; i++) {
      var c = path[i];
      if (c === "\\" && i + 1 < path.length) { cur += path[++i]; pending = true; continue; }
      if (c === ".") { _push(parts, cur); cur = ""; pending = false; continue; }
      if (c === "[") {
        var close = _strIndexOf(path, "]", i);
        if (close > i) {
          if (cur !== "" || pending) _push(parts, cur);
          _push(parts, _strSlice(path, i + 1, close));
          cur = ""; pending = false;
          i = close;
          if (path[i + 1] === ".") i++;
          continue;
        }
      }
      cur += c; pending = true;
    }
    if (pending || parts.length === 0) _push(parts, cur);
    return parts;
  }
  function propertyAt(v, path) {
    if (typeof path === "string" && v !== null && v !== undefined && _hasOwn(v, path)) return { exists: true, value: read(v, path) };
    var parts = propertyPath(path), exists = false;
    for (var i = 0; i < parts.length; i++) {
      if (v === null || v === undefined) return { exists: false, value: undefined };
      exists = parts[i] in Object(v);
      v = read(v, parts[i]);
    }
    return { exists: exists, value: v };
  }

  var kTypes = ["bigint", "boolean", "function", "number", "object", "string", "symbol", "undefined"];
  function numeric(v, what, name) {
    if (typeof v !== "number" && typeof v !== "bigint") {
      typeFail(name + " expects " + what + " to be a number or bigint, not " + print(v));
    }
  }

  // A mock's name in messages.
  function spyName(state) { return state.name || "spy"; }
  function spyOf(actual, matcher) {
    var state = mockState(actual);
    if (state === undefined) typeFail(print(actual) + " is not a spy or a call to a spy: " + matcher + " needs vi.fn() or vi.spyOn()");
    return state;
  }
  function callsText(calls) {
    var out = [];
    for (var i = 0; i < calls.length && i < 10; i++) _push(out, print(calls[i]));
    if (calls.length > 10) _push(out, "… " + (calls.length - 10) + " more");
    return calls.length === 0 ? "it was not called" : "its calls: " + _join(out, ", ");
  }
  function returnedValues(state) {
    var out = [];
    for (var i = 0; i < state.results.length; i++) if (state.results[i].type === "return") _push(out, state.results[i].value);
    return out;
  }

  // The matchers beyond the first few: each tells whether the value passes
  // and the messages for a failure and for a failure of its .not.
  function tableMatchers(actual) {
    var t = {};
    t.toStrictEqual = function (expected) {
      return [deepEqual(actual, expected, "strict"), "Expected " + print(actual) + " to strictly equal " + print(expected),
              "Expected " + print(actual) + " NOT to strictly equal " + print(expected)];
    };
    t.toMatchObject = function (expected) {
      if (expected === null || typeof expected !== "object") typeFail("toMatchObject expects an object or array, not " + print(expected));
      return [deepEqual(actual, expected, "subset"), "Expected " + print(actual) + " to match object " + print(expected),
              "Expected " + print(actual) + " NOT to match object " + print(expected)];
    };
    var compare = function (name, words, test) {
      t[name] = function (expected) {
        numeric(actual, "the value", name);
        numeric(expected, "its argument", name);
        return [test(actual, expected), "Expected " + print(actual) + " to be " + words + " " + print(expected),
                "Expected " + print(actual) + " NOT to be " + words + " " + print(expected)];
      };
    };
    compare("toBeGreaterThan", "greater than", function (a, b) { return a > b; });
    compare("toBeGreaterThanOrEqual", "greater than or equal to", function (a, b) { return a >= b; });
    compare("toBeLessThan", "less than", function (a, b) { return a < b; });
    compare("toBeLessThanOrEqual", "less than or equal to", function (a, b) { return a <= b; });
    t.toBeCloseTo = function (expected, digits) {
      var precision = digits === undefined ? 2 : digits;
      var pass = false, allowed = 0, diff = 0;
      if (expected === Infinity && actual === Infinity || expected === -Infinity && actual === -Infinity) pass = true;
      else { allowed = Math.pow(10, -precision) / 2; diff = Math.abs(actual - expected); pass = diff < allowed; }
      var tail = " (difference " + _String(diff) + ", allowed below " + _String(allowed) + ")";
      return [pass, "Expected " + print(actual) + " to be close to " + print(expected) + tail,
              "Expected " + print(actual) + " NOT to be close to " + print(expected) + tail];
    };
    t.toBeNaN = function () {
      return [typeof actual === "number" && actual !== actual, "Expected " + print(actual) + " to be NaN", "Expected NaN NOT to be NaN"];
    };
    t.toBeInstanceOf = function (ctor) {
      if (typeof ctor !== "function") typeFail("toBeInstanceOf expects a class, not " + print(ctor));
      var pass = false;
      try { pass = actual instanceof ctor; } catch (e) { pass = false; }
      return [pass, "Expected " + print(actual) + " to be an instance of " + print(ctor),
              "Expected " + print(actual) + " NOT to be an instance of " + print(ctor)];
    };
    t.toBeTypeOf = function (type) {
      if (_indexOf(kTypes, type) < 0) typeFail("toBeTypeOf expects one of " + _join(kTypes, ", ") + ", not " + print(type));
      return [typeof actual === type, "Expected " + print(actual) + " to be of type " + type + " but it is " + typeof actual,
              "Expected " + print(actual) + " NOT to be of type " + type];
    };
    t.toHaveProperty = function (path, value) {
      var found = propertyAt(actual, path), shown = _isArray(path) ? print(path) : _stringify(text(path));
      var withValue = arguments.length > 1;
      var pass = found.exists && (!withValue || deepEqual(found.value, value));
      var what = "property " + shown + (withValue ? " with the value " + print(value) : "");
      var got = !found.exists ? " but it has none" : withValue ? " but it is " + print(found.value) : "";
      return [pass, "Expected " + print(actual) + " to have " + what + got, "Expected " + print(actual) + " NOT to have " + what];
    };
    t.toMatch = function (expected) {
      if (typeof actual !== "string") typeFail("toMatch expects a string, not " + print(actual));
      var pass;
      if (typeof expected === "string") pass = _strIndexOf(actual, expected) >= 0;
      else if (isRegExp(expected)) { expected.lastIndex = 0; pass = _regexpTest(expected, actual); }
      else typeFail("toMatch expects a string or a regular expression, not " + print(expected));
      return [pass, "Expected " + print(actual) + " to match " + print(expected), "Expected " + print(actual) + " NOT to match " + print(expected)];
    };
    t.toContainEqual = function (item) {
      var items = containerItems(actual), pass = false;
      if (items === null) typeFail("toContainEqual expects an array or other iterable, not " + print(actual));
      for (var i = 0; i < items.length && !pass; i++) pass = deepEqual(items[i], item);
      return [pass, "Expected " + print(actual) + " to contain an item equal to " + print(item),
              "Expected " + print(actual) + " NOT to contain an item equal to " + print(item)];
    };
    t.toSatisfy = function (predicate, message) {
      if (typeof predicate !== "function") typeFail("toSatisfy expects a function, not " + print(predicate));
      var what = message ? text(message) : print(predicate);
      return [!!predicate(actual), "Expected " + print(actual) + " to satisfy " + what, "Expected " + print(actual) + " NOT to satisfy " + what];
    };
    t.toBeOneOf = function (options) {
      if (!_isArray(options)) typeFail("toBeOneOf expects an array, not " + print(options));
      var pass = options.length === 0;
      for (var i = 0; i < options.length && !pass; i++) pass = deepEqual(options[i], actual);
      return [pass, "Expected " + print(actual) + " to be one of " + print(options), "Expected " + print(actual) + " NOT to be one of " + print(options)];
    };
    // ---- on mocks ----
    var called = function (name) {
      t[name] = function () {
        var s = spyOf(actual, name), n = s.calls.length;
        return [n > 0, "Expected \"" + spyName(s) + "\" to be called at least once",
                "Expected \"" + spyName(s) + "\" NOT to be called, but it was called " + n + " time" + (n === 1 ? "" : "s") +
                ": " + callsText(s.calls)];
      };
    };
    called("toHaveBeenCalled");
    called("toBeCalled");
    var times = function (name) {
      t[name] = function (expected) {
        var s = spyOf(actual, name), n = s.calls.length;
        return [n === expected, "Expected \"" + spyName(s) + "\" to be called " + print(expected) + " times, but it was called " + n + " times",
                "Expected \"" + spyName(s) + "\" NOT to be called " + print(expected) + " times"];
      };
    };
    times("toHaveBeenCalledTimes");
    times("toBeCalledTimes");
    t.toHaveBeenCalledOnce = function () {
      var s = spyOf(actual, "toHaveBeenCalledOnce"), n = s.calls.length;
      return [n === 1, "Expected \"" + spyName(s) + "\" to be called once, but it was called " + n + " times",
              "Expected \"" + spyName(s) + "\" NOT to be called once"];
    };
    var calledWith = function (name) {
      t[name] = function () {
        var s = spyOf(actual, name), args = _slice(arguments), pass = false;
        for (var i = 0; i < s.calls.length && !pass; i++) pass = deepEqual(s.calls[i], args);
        return [pass, "Expected \"" + spyName(s) + "\" to be called with " + print(args) + ", but " + callsText(s.calls),
                "Expected \"" + spyName(s) + "\" NOT to be called with " + print(args)];
      };
    };
    calledWith("toHaveBeenCalledWith");
    calledWith("toBeCalledWith");
    t.toHaveBeenCalledExactlyOnceWith = function () {
      var s = spyOf(actual, "toHaveBeenCalledExactlyOnceWith"), args = _slice(arguments);
      var pass = s.calls.length === 1 && deepEqual(s.calls[0], args);
      return [pass, "Expected \"" + spyName(s) + "\" to be called once with " + print(args) + ", but " + callsText(s.calls),
              "Expected \"" + spyName(s) + "\" NOT to be called once with " + print(args)];
    };
    var nthCalledWith = function (name, last) {
      t[name] = function (nth) {
        var s = spyOf(actual, name), args = _slice(arguments, last ? 0 : 1);
        var at = last ? s.calls.length - 1 : nth - 1;
        var which = last ? "last" : "call " + _String(nth);
        var pass = at >= 0 && at < s.calls.length && deepEqual(s.calls[at], args);
        return [pass, "Expected \"" + spyName(s) + "\" " + which + " to be with " + print(args) + ", but " + callsText(s.calls),
                "Expected \"" + spyName(s) + "\" " + which + " NOT to be with " + print(args)];
      };
    };
    nthCalledWith("toHaveBeenLastCalledWith", true);
    nthCalledWith("lastCalledWith", true);
    nthCalledWith("toHaveBeenNthCalledWith", false);
    nthCalledWith("nthCalledWith", false);
    var returned = function (name) {
      t[name] = function () {
        var s = spyOf(actual, name), pass = false;
        for (var i = 0; i < s.results.length && !pass; i++) pass = s.results[i].type !== "throw";
        return [pass, "Expected \"" + spyName(s) + "\" to have returned at least once", "Expected \"" + spyName(s) + "\" NOT to have returned"];
      };
    };
    returned("toHaveReturned");
    returned("toReturn");
    var returnedTimes = function (name) {
      t[name] = function (expected) {
        var s = spyOf(actual, name), n = 0;
        for (var i = 0; i < s.results.length; i++) if (s.results[i].type !== "throw") n++;
        return [n === expected, "Expected \"" + spyName(s) + "\" to have returned " + print(expected) + " times, but it returned " + n + " times",
                "Expected \"" + spyName(s) + "\" NOT to have returned " + print(expected) + " times"];
      };
    };
    returnedTimes("toHaveReturnedTimes");
    returnedTimes("toReturnTimes");
    var returnedWith = function (name) {
      t[name] = function (expected) {
        var s = spyOf(actual, name), pass = false;
        for (var i = 0; i < s.results.length && !pass; i++) pass = s.results[i].type === "return" && deepEqual(s.results[i].value, expected);
        return [pass, "Expected \"" + spyName(s) + "\" to have returned " + print(expected) + ", but it returned " + print(returnedValues(s)),
                "Expected \"" + spyName(s) + "\" NOT to have returned " + print(expected)];
      };
    };
    returnedWith("toHaveReturnedWith");
    returnedWith("toReturnWith");
    var nthReturnedWith = function (name, last) {
      t[name] = function (nth, value) {
        var s = spyOf(actual, name), expected = last ? nth : value;
        var at = last ? s.results.length - 1 : nth - 1;
        var result = at >= 0 && at < s.results.length ? s.results[at] : null;
        var pass = result !== null && result.type === "return" && deepEqual(result.value, expected);
        var which = last ? "last" : "call " + _String(nth);
        return [pass, "Expected \"" + spyName(s) + "\" to have returned " + print(expected) + " from its " + which +
                ", but it returned " + print(returnedValues(s)), "Expected \"" + spyName(s) + "\" NOT to have returned " +
                print(expected) + " from its " + which];
      };
    };
    nthReturnedWith("toHaveLastReturnedWith", true);
    nthReturnedWith("lastReturnedWith", true);
    nthReturnedWith("toHaveNthReturnedWith", false);
    nthReturnedWith("nthReturnedWith", false);
    return t;
  }

  // A promise of .resolves or .rejects: each matcher waits for it, then
  // checks what it settled with; the test waits for it too.
  function settledExpectation(actual, kind, how, negate) {
    return new _Proxy({}, {
      get: function (target, key) {
        if (typeof key === "symbol" || key === "then") return undefined;
        if (key === "not" && !negate) return settledExpectation(actual, kind, how, true);
        if (key === "resolves" || key === "rejects" || key === "not") return unsupported(kind + "." + key);
        return function () {
          var args = arguments;
          // .rejects takes a function as the promise it returns.
          if (kind === "rejects" && typeof actual === "function") actual = actual();
          if (!isThenable(actual)) {
            typeFail("You must provide a promise to expect() when using ." + kind + ", not " + print(actual));
          }
          var check = function (value, thrown) {
            var e = expectation(value, { soft: how.soft, thrown: thrown });
            var m = negate ? e.not : e;
            return _apply(m[key], m, args);
          };
          var p = _then(new _Promise(function (resolve) { resolve(actual); }), function (value) {
            if (kind === "rejects") fail("Expected the promise to reject, but it resolved to " + print(value));
            return check(value, false);
          }, function (reason) {
            if (kind === "resolves") fail("Expected the promise to resolve, but it rejected with " + print(reason));
            return check(reason, true);
          });
          if (assertState !== null) _push(assertState.pending, p);
          return p;
        };
      }
    });
  }

  // Each matcher call counts for expect.assertions; under expect.soft a
  // failure is kept for the end of the test and the test goes on.
  function counted(matchers, how) {
    var keys = _keys(matchers);
    for (var i = 0; i < keys.length; i++) {
      (function (key) {
        var f = matchers[key];
        if (typeof f !== "function") return;
        matchers[key] = function () {
          if (assertState !== null) assertState.count++;
          if (!how.soft || assertState === null) return _apply(f, this, arguments);
          try {
            return _apply(f, this, arguments);
          } catch (e) {
            _push(assertState.soft, { text: failureText(e), stack: stackOf(e) });
          }
        };
      })(keys[i]);
    }
    return matchers;
  }

  // `how`: soft (expect.soft), thrown (the value is what a rejected promise
  // threw, for .rejects.toThrow).
  function expectation(actual, how) {
    how = how || {};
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
    // What the function threw, or (for .rejects) what the promise rejected with.
    var thrownBy = function () {
      if (how.thrown) return { threw: true, value: actual };
      if (typeof actual !== "function") fail("toThrow expects a function");
      try { actual(); } catch (e) { return { threw: true, value: e }; }
      return { threw: false, value: undefined };
    };
    m.toThrow = function (expected) {
      var outcome = thrownBy(), thrown = outcome.value;
      if (!outcome.threw) fail("Expected function to throw");
      var lack = lackedByTheRunner(thrown);
      if (lack !== null) fail("Expected function to throw, but it threw because vornel test lacks what it used: " + lack);
      if (arguments.length > 0 && expected !== undefined && !thrownMatches(thrown, expected)) {
        fail("Expected function to throw " + expectedThrowText(expected) + " but it threw: " + print(thrown));
      }
    };
    m.toThrowError = m.toThrow;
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
      toBeUndefined: function () { if (actual === undefined) fail("Expected value NOT to be undefined"); },
      toBeDefined: function () { if (actual !== undefined) fail("Expected " + print(actual) + " to be undefined"); },
      toHaveLength: function (len) {
        var length = actual === null || actual === undefined ? undefined : read(actual, "length");
        if (length === undefined) fail("Expected length NOT " + text(len) + " but " + print(actual) + " has no length");
        if (length === len) fail("Expected length NOT to be " + text(len));
      },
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
        var outcome = thrownBy(), thrown = outcome.value;
        if (!outcome.threw) return;
        if (arguments.length === 0 || expected === undefined) {
          fail("Expected function NOT to throw but it threw: " + failureText(thrown));
        }
        if (thrownMatches(thrown, expected)) {
          fail("Expected function NOT to throw " + expectedThrowText(expected) + " but it threw: " + print(thrown));
        }
      }
    };
    not.toThrowError = not.toThrow;
    var table = tableMatchers(actual);
    var names = _keys(table);
    for (var i = 0; i < names.length; i++) {
      (function (check) {
        m[names[i]] = function () { var r = _apply(check, undefined, arguments); if (!r[0]) fail(r[1]); };
        not[names[i]] = function () { var r = _apply(check, undefined, arguments); if (r[0]) fail(r[2]); };
      })(table[names[i]]);
    }
    counted(m, how);
    counted(not, how);
    m.not = withUnsupported(not, "not.");
    var lazy = function (kind) {
      return { get: function () { return settledExpectation(actual, kind, how, false); }, configurable: true, enumerable: false };
    };
    _defineProperty(m, "resolves", lazy("resolves"));
    _defineProperty(m, "rejects", lazy("rejects"));
    return withUnsupported(m, "");
  }

  expect = function (actual) { return expectation(actual, null); };
  expect.soft = function (actual) { return expectation(actual, { soft: true }); };
  expect.assertions = function (n) {
    if (assertState === null) fail("expect.assertions() can only be called inside a test");
    assertState.expected = n;
  };
  expect.hasAssertions = function () {
    if (assertState === null) fail("expect.hasAssertions() can only be called inside a test");
    assertState.any = true;
  };

  // ---- asymmetric matchers ----

  function asymmetric(name, sample, inverse, match, describe) {
    var m = {
      asymmetricMatch: function (other) { var r = !!match(other); return inverse ? !r : r; },
      toString: function () { return (inverse ? "Not" : "") + name; },
      toAsymmetricMatcher: function () { return (inverse ? "Not" : "") + name + (describe ? describe() : ""); },
      sample: sample,
      inverse: inverse
    };
    _defineProperty(m, "$$typeof", { value: Symbol["for"]("jest.asymmetricMatcher") });
    return m;
  }
  var kAnyTypes = [[String, "string"], [Number, "number"], [Function, "function"], [Boolean, "boolean"],
                   [typeof BigInt === "function" ? BigInt : null, "bigint"], [Symbol, "symbol"]];
  expect.any = function (ctor) {
    if (typeof ctor !== "function") {
      typeFail("any() expects to be passed a constructor function. Please pass one or use anything() to match any object.");
    }
    return asymmetric("Any", ctor, false, function (other) {
      for (var i = 0; i < kAnyTypes.length; i++) {
        if (kAnyTypes[i][0] === ctor) {
          if (typeof other === kAnyTypes[i][1]) return true;
          try { return other instanceof ctor; } catch (e) { return false; }
        }
      }
      if (ctor === Object) return typeof other === "object";
      try { return other instanceof ctor; } catch (e) { return false; }
    }, function () { var n = read(ctor, "name"); return "<" + (typeof n === "string" && n ? n : "anonymous") + ">"; });
  };
  expect.anything = function () {
    return asymmetric("Anything", undefined, false, function (other) { return other !== null && other !== undefined; });
  };
  var containing = {
    objectContaining: function (sample, inverse) {
      if (sample === null || typeof sample !== "object") typeFail("objectContaining expects an object, not " + print(sample));
      return asymmetric("ObjectContaining", sample, inverse, function (other) {
        var keys = _keys(sample);
        for (var i = 0; i < keys.length; i++) {
          if (!hasProperty(other, keys[i]) || !deepEqual(sample[keys[i]], read(other, keys[i]))) return false;
        }
        return true;
      }, function () { return " " + print(sample); });
    },
    arrayContaining: function (sample, inverse) {
      if (!_isArray(sample)) typeFail("arrayContaining expects an array, not " + print(sample));
      return asymmetric("ArrayContaining", sample, inverse, function (other) {
        if (sample.length === 0) return true;
        if (!_isArray(other)) return false;
        for (var i = 0; i < sample.length; i++) {
          var found = false;
          for (var j = 0; j < other.length && !found; j++) found = deepEqual(sample[i], other[j]);
          if (!found) return false;
        }
        return true;
      }, function () { return " " + print(sample); });
    },
    stringContaining: function (sample, inverse) {
      if (typeof sample !== "string") typeFail("stringContaining expects a string, not " + print(sample));
      return asymmetric("StringContaining", sample, inverse, function (other) {
        return typeof other === "string" && _strIndexOf(other, sample) >= 0;
      }, function () { return " " + _stringify(sample); });
    },
    stringMatching: function (sample, inverse) {
      if (typeof sample !== "string" && !isRegExp(sample)) typeFail("stringMatching expects a string or a regular expression, not " + print(sample));
      var pattern = typeof sample === "string" ? new RegExp(sample) : sample;
      return asymmetric("StringMatching", sample, inverse, function (other) {
        if (typeof other !== "string") return false;
        pattern.lastIndex = 0;
        return _regexpTest(pattern, other);
      }, function () { return " " + print(sample); });
    },
    closeTo: function (sample, digits, inverse) {
      if (typeof sample !== "number") typeFail("closeTo expects a number, not " + print(sample));
      var precision = digits === undefined ? 2 : digits;
      return asymmetric("CloseTo", sample, inverse, function (other) {
        if (typeof other !== "number") return false;
        if (other === Infinity && sample === Infinity || other === -Infinity && sample === -Infinity) return true;
        return Math.abs(sample - other) < Math.pow(10, -precision) / 2;
      }, function () { return " " + print(sample) + " (" + precision + " digits)"; });
    }
  };
  expect.not = {};
  _keys(containing).forEach(function (key) {
    var make = containing[key];
    expect[key] = key === "closeTo" ? function (s, d) { return make(s, d, false); } : function (s) { return make(s, false); };
    expect.not[key] = key === "closeTo" ? function (s, d) { return make(s, d, true); } : function (s) { return make(s, true); };
  });
  expect.not = withUnsupportedApiOf(expect.not, "expect.not");
  function withUnsupportedApiOf(owner, prefix) {
    return new _Proxy(owner, {
      get: function (target, key) {
        if (typeof key === "symbol" || key in target) return target[key];
        var message = unsupportedText(prefix + "." + key);
        return function () { fail(message); };
      }
    });
  }

  // ---- timers ----

  // Timers of the tests' world. Real ones are due by the clock: between a
  // test's steps the runner waits for the next one that is due and runs it,
  // while the test (or hook) is still waiting for something. Fake ones
  // (vi.useFakeTimers) are due by a clock of their own that only the test
  // moves on. A timer: { id, due, fn, args, every }.
  var timerIds = 0;
  var kMaxDelay = 2147483647;
  function timerDelay(ms) {
    var delay = _Number(ms);
    if (!(delay >= 0)) delay = 0;
    if (delay > kMaxDelay) delay = 1;
    return Math.floor(delay);
  }
  function timerHandle(id) {
    // Node's timers are objects (ref, unref, ...), also under a DOM
    // environment: the tests' page keeps Node's timers.
    var handle = {
      ref: function () { return handle; }, unref: function () { return handle; },
      hasRef: function () { return true; }, refresh: function () { return handle; }
    };
    handle[Symbol.toPrimitive] = function () { return id; };
    _defineProperty(handle, "__vornel_timer", { value: id });
    return handle;
  }
  function timerId(handle) {
    if (handle !== null && typeof handle === "object") {
      var own = read(handle, "__vornel_timer");
      return typeof own === "number" ? own : undefined;
    }
    return typeof handle === "number" ? handle : _Number(handle);
  }
  function addTimer(clock, fn, ms, args, repeat) {
    if (typeof fn !== "function") typeFail("The \"callback\" argument must be of type function. Received " + print(fn));
    var delay = timerDelay(ms);
    // A timer made by a timer while the clock moves on waits for the next
    // millisecond, as vitest's clock has it: running the pending timers, or
    // moving 0 ms, does not run what those timers set for "now".
    if (delay < 1 && (repeat || clock.ticking)) delay = 1;
    var timer = { id: ++timerIds, due: clock.now() + delay, fn: fn, args: args, every: repeat ? delay : 0 };
    _push(clock.timers, timer);
    return timerHandle(timer.id);
  }
  function removeTimer(clock, handle) {
    var id = timerId(handle);
    for (var i = 0; i < clock.timers.length; i++) {
      if (clock.timers[i].id === id) { clock.timers.splice(i, 1); return; }
    }
  }
  // The timer due first (by time, then as made) among those due by `until`.
  function firstTimer(clock, until) {
    var best = null;
    for (var i = 0; i < clock.timers.length; i++) {
      var t = clock.timers[i];
      if (t.due > until) continue;
      if (best === null || t.due < best.due || t.due === best.due && t.id < best.id) best = t;
    }
    return best;
  }
  function fireTimer(clock, timer) {
    if (timer.every > 0) timer.due += timer.every;
    else removeTimer(clock, timer.id);
    _apply(timer.fn, undefined, timer.args);
  }
  // Timers made in one run of code count their delays from the same time, as
  // Node's loop reads its clock once a turn: a pause of the engine between
  // two calls must not put a 5 ms interval behind a 10 ms timeout made before it.
  var turnNow = -1;
  function endTurn() { turnNow = -1; }
  var realClock = {
    timers: [],
    now: function () {
      if (turnNow < 0) {
        turnNow = _now();
        _then(_Promise.resolve(), endTurn);
      }
      return turnNow;
    }
  };
  // A real timer's callback that throws fails the test that is running.
  function fireReal(timer) {
    try {
      fireTimer(realClock, timer);
    } catch (e) {
      report("uncaught", failureText(e), stackOf(e));
    }
  }
  var timerApi = {
    setTimeout: function (fn, ms) { return addTimer(realClock, fn, ms, _slice(arguments, 2), false); },
    setInterval: function (fn, ms) { return addTimer(realClock, fn, ms, _slice(arguments, 2), true); },
    setImmediate: function (fn) { return addTimer(realClock, fn, 0, _slice(arguments, 1), false); },
    clearTimeout: function (handle) { removeTimer(realClock, handle); },
    clearInterval: function (handle) { removeTimer(realClock, handle); },
    clearImmediate: function (handle) { removeTimer(realClock, handle); }
  };
  _keys(timerApi).forEach(function (name) {
    var f = timerApi[name];
    _defineProperty(f, "name", { value: name });
    global[name] = f;
  });
  global.queueMicrotask = function queueMicrotask(fn) {
    if (typeof fn !== "function") typeFail("The \"callback\" argument must be of type function. Received " + print(fn));
    _then(_Promise.resolve(), function () {
      try { fn(); } catch (e) { report("uncaught", failureText(e), stackOf(e)); }
    });
  };
  // For the runner: how long until the next real timer is due (-1 when
  // none is set), and running those that are due.
  _defineProperty(global, "__vornel_timer_wait", {
    value: function () {
      var next = firstTimer(realClock, Infinity);
      return next === null ? -1 : Math.max(0, next.due - _now());
    }
  });
  _defineProperty(global, "__vornel_run_timers", {
    value: function () {
      var now = _now(), ran = 0;
      for (var t = firstTimer(realClock, now); t !== null && ran < 1000; t = firstTimer(realClock, now), ran++) fireReal(t);
    }
  });
  // Whether a beforeAll or afterAll hook is still waiting.
  _defineProperty(global, "__vornel_busy", {
    value: function () {
      for (var i = 0; i < unsettled.length; i++) if (!unsettled[i].settled) return true;
      return false;
    }
  });
  var realYield = function () { return new _Promise(function (resolve) { addTimer(realClock, resolve, 0, [], false); }); };

  // ---- fake timers and dates ----

  var RealDate = Date;
  var kLoopLimit = 10000;
  // A Date class whose now is `now()`; everything else as Date does.
  function dateAt(now) {
    var FakeDate = function Date() {
      if (!new.target) return new RealDate(now()).toString();
      return _construct(RealDate, arguments.length === 0 ? [now()] : _slice(arguments), new.target);
    };
    FakeDate.prototype = RealDate.prototype;
    FakeDate.now = function now_() { return now(); };
    FakeDate.parse = RealDate.parse;
    FakeDate.UTC = RealDate.UTC;
    _defineProperty(FakeDate, "length", { value: 7 });
    return FakeDate;
  }
  var fake = null;      // { clock, saved, start }
  var fixedDate = null; // the time of vi.setSystemTime without fake timers
  var kFaked = ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "setImmediate", "clearImmediate",
                "requestAnimationFrame", "cancelAnimationFrame", "Date"];
  function needFake() {
    if (fake === null) fail("Timers are not mocked. Try calling \"vi.useFakeTimers()\" first.");
    return fake.clock;
  }
  function tick(clock, ms) {
    var until = clock.time + timerDelay(ms), ran = 0, outer = clock.ticking;
    clock.ticking = true;
    try {
      for (var t = firstTimer(clock, until); t !== null; t = firstTimer(clock, until)) {
        if (++ran > kLoopLimit) fail("Aborting after running " + kLoopLimit + " timers, assuming an infinite loop!");
        clock.time = Math.max(clock.time, t.due);
        fireTimer(clock, t);
      }
    } finally {
      clock.ticking = outer;
    }
    clock.time = until;
  }
  function runAll(clock) {
    for (var ran = 0; clock.timers.length > 0; ran++) {
      if (ran >= kLoopLimit) fail("Aborting after running " + kLoopLimit + " timers, assuming an infinite loop!");
      var t = firstTimer(clock, Infinity);
      clock.time = Math.max(clock.time, t.due);
      fireTimer(clock, t);
    }
  }
  function lastDue(clock) {
    var last = null;
    for (var i = 0; i < clock.timers.length; i++) if (last === null || clock.timers[i].due > last) last = clock.timers[i].due;
    return last;
  }
  function next(clock) {
    var t = firstTimer(clock, Infinity);
    if (t === null) return;
    clock.time = Math.max(clock.time, t.due);
    fireTimer(clock, t);
  }
  // The async forms let promises settle before each timer and after the last.
  function tickAsync(clock, ms) {
    var until = clock.time + timerDelay(ms), ran = 0;
    var step = function () {
      return _then(realYield(), function () {
        var t = firstTimer(clock, until);
        if (t === null) { clock.time = Math.max(clock.time, until); return realYield(); }
        if (++ran > kLoopLimit) fail("Aborting after running " + kLoopLimit + " timers, assuming an infinite loop!");
        clock.time = Math.max(clock.time, t.due);
        fireTimer(clock, t);
        return step();
      });
    };
    clock.ticking = true;
    var done = function () { clock.ticking = false; };
    return _then(step(), done, function (e) { done(); throw e; });
  }
  function runAllAsync(clock) {
    var ran = 0;
    var step = function () {
      return _then(realYield(), function () {
        if (clock.timers.length === 0) return undefined;
        if (++ran > kLoopLimit) fail("Aborting after running " + kLoopLimit + " timers, assuming an infinite loop!");
        next(clock);
        return step();
      });
    };
    return step();
  }
  function installFake() {
    var clock = { timers: [], time: fixedDate !== null ? fixedDate : _now(), ticking: false };
    clock.now = function () { return clock.time; };
    var saved = {};
    for (var i = 0; i < kFaked.length; i++) saved[kFaked[i]] = _getOwnDescriptor(global, kFaked[i]);
    var api = {
      setTimeout: function (fn, ms) { return addTimer(clock, fn, ms, _slice(arguments, 2), false); },
      setInterval: function (fn, ms) { return addTimer(clock, fn, ms, _slice(arguments, 2), true); },
      setImmediate: function (fn) { return addTimer(clock, fn, 0, _slice(arguments, 1), false); },
      clearTimeout: function (handle) { removeTimer(clock, handle); },
      clearInterval: function (handle) { removeTimer(clock, handle); },
      clearImmediate: function (handle) { removeTimer(clock, handle); }
    };
    if ("requestAnimationFrame" in global) {
      api.requestAnimationFrame = function (fn) {
        var frame = 16 - clock.time % 16;
        return addTimer(clock, function () { fn(clock.time); }, frame, [], false);
      };
      api.cancelAnimationFrame = function (handle) { removeTimer(clock, handle); };
    }
    _keys(api).forEach(function (name) { global[name] = api[name]; });
    global.Date = dateAt(clock.now);
    fake = { clock: clock, saved: saved, start: clock.time, performanceNow: null };
    var perf = read(global, "performance");
    if (perf && typeof perf.now === "function") {
      var realPerfNow = perf.now, origin = clock.time;
      fake.performanceNow = realPerfNow;
      try { perf.now = function () { return clock.time - origin; }; } catch (e) { fake.performanceNow = null; }
    }
    fixedDate = null;
  }
  function uninstallFake() {
    var saved = fake.saved;
    for (var i = 0; i < kFaked.length; i++) {
      var name = kFaked[i];
      if (saved[name]) _defineProperty(global, name, saved[name]);
      else delete global[name];
    }
    if (fake.performanceNow) { try { global.performance.now = fake.performanceNow; } catch (e) {} }
    fake = null;
  }
  var savedDate = null;
  var timerMembers = {
    useFakeTimers: function () {
      if (fixedDate !== null) {
        fail("\"setSystemTime\" was called already and date was mocked. Reset timers using `vi.useRealTimers()` if you want to use fake timers again.");
      }
      if (fake === null) installFake();
      return vi;
    },
    useRealTimers: function () {
      if (fixedDate !== null && savedDate !== null) { _defineProperty(global, "Date", savedDate); savedDate = null; }
      fixedDate = null;
      if (fake !== null) uninstallFake();
      return vi;
    },
    isFakeTimers: function () { return fake !== null; },
    advanceTimersByTime: function (ms) { tick(needFake(), ms); return vi; },
    advanceTimersByTimeAsync: function (ms) { var c = needFake(); return _then(tickAsync(c, ms), function () { return vi; }); },
    advanceTimersToNextTimer: function (steps) {
      var clock = needFake();
      for (var i = steps === undefined ? 1 : steps; i > 0; i--) {
        next(clock);
        tick(clock, 0);
        if (clock.timers.length === 0) break;
      }
      return vi;
    },
    advanceTimersToNextTimerAsync: function (steps) {
      var clock = needFake(), left = steps === undefined ? 1 : steps;
      var step = function () {
        if (left-- <= 0) return vi;
        return _then(realYield(), function () {
          next(clock);
          tick(clock, 0);
          return clock.timers.length === 0 ? vi : step();
        });
      };
      return step();
    },
    runAllTimers: function () { runAll(needFake()); return vi; },
    runAllTimersAsync: function () { return _then(runAllAsync(needFake()), function () { return vi; }); },
    runOnlyPendingTimers: function () {
      var clock = needFake(), last = lastDue(clock);
      if (last !== null) tick(clock, last - clock.time);
      return vi;
    },
    runOnlyPendingTimersAsync: function () {
      var clock = needFake(), last = lastDue(clock);
      return _then(last === null ? realYield() : tickAsync(clock, last - clock.time), function () { return vi; });
    },
    // Promise reactions run on their own after the test's code: nothing to flush.
    runAllTicks: function () { needFake(); return vi; },
    getTimerCount: function () { return fake === null ? 0 : fake.clock.timers.length; },
    clearAllTimers: function () { if (fake !== null) fake.clock.timers = []; return vi; },
    setSystemTime: function (time) {
      var ms = time === undefined ? _now() : _getTime(isDate(time) ? time : new RealDate(time));
      if (fake !== null) {
        var clock = fake.clock, shift = ms - clock.time;
        for (var i = 0; i < clock.timers.length; i++) clock.timers[i].due += shift;
        clock.time = ms;
      } else {
        // Without fake timers only dates are fixed, at that time.
        if (savedDate === null) savedDate = _getOwnDescriptor(global, "Date");
        fixedDate = ms;
        global.Date = dateAt(function () { return fixedDate; });
      }
      return vi;
    },
    getMockedSystemTime: function () {
      if (fake !== null) return new RealDate(fake.clock.time);
      return fixedDate === null ? null : new RealDate(fixedDate);
    },
    getRealSystemTime: function () { return _now(); },
    // Polls until the callback passes (or, for waitUntil, returns something
    // truthy), by real timers; under fake timers the fake clock moves on by
    // the interval between attempts.
    waitFor: function (callback, options) { return poll(callback, options, false); },
    waitUntil: function (callback, options) { return poll(callback, options, true); }
  };
  function poll(callback, options, untilTruthy) {
    var interval = 50, timeout = 1000;
    if (typeof options === "number") timeout = options;
    else if (options !== null && typeof options === "object") {
      if (typeof options.interval === "number") interval = options.interval;
      if (typeof options.timeout === "number") timeout = options.timeout;
    }
    var start = _now();
    return new _Promise(function (resolve, reject) {
      var lastError = null;
      var retry = function () {
        if (_now() - start >= timeout) {
          reject(lastError !== null && !untilTruthy ? lastError : new _Error("Timed out in " + (untilTruthy ? "waitUntil" : "waitFor") + "!"));
          return;
        }
        addTimer(realClock, attempt, interval, [], false);
      };
      var settled = function (value) {
        if (untilTruthy && !value) { retry(); return; }
        resolve(value);
      };
      var attempt = function () {
        if (fake !== null) { try { tick(fake.clock, interval); } catch (e) {} }
        var out;
        try { out = callback(); } catch (e) { lastError = e; retry(); return; }
        if (isThenable(out)) _then(out, settled, function (e) { lastError = e; retry(); });
        else settled(out);
      };
      attempt();
    });
  }

  // ---- host objects of Node and pages ----

  // What code in both worlds takes for granted: UTF-8 text to and from
  // bytes, base64 of byte strings, structured clones, random bytes.
  var _fromCharCode = String.fromCharCode, _charCodeAt = uncurry(String.prototype.charCodeAt);
  var _codePointAt = uncurry(String.prototype.codePointAt);
  function domException(message, name) {
    var e = new _Error(message);
    try { _defineProperty(e, "name", { value: name, configurable: true, writable: true }); } catch (x) {}
    return e;
  }
  function utf8Bytes(s) {
    s = _String(s);
    var out = [];
    for (var i = 0; i < s.length; i++) {
      var c = _codePointAt(s, i);
      if (c >= 0xd800 && c <= 0xdfff) c = 0xfffd;  // a lone surrogate
      if (c > 0xffff) i++;
      if (c < 0x80) _push(out, c);
      else if (c < 0x800) _push(out, 0xc0 | c >> 6, 0x80 | c & 63);
      else if (c < 0x10000) _push(out, 0xe0 | c >> 12, 0x80 | c >> 6 & 63, 0x80 | c & 63);
      else _push(out, 0xf0 | c >> 18, 0x80 | c >> 12 & 63, 0x80 | c >> 6 & 63, 0x80 | c & 63);
    }
    return out;
  }
  function TextEncoder() {}
  TextEncoder.prototype.encoding = "utf-8";
  TextEncoder.prototype.encode = function (s) { return new _Uint8Array(utf8Bytes(s === undefined ? "" : s)); };
  TextEncoder.prototype.encodeInto = function (s, target) {
    s = _String(s);
    var read = 0, written = 0;
    for (var i = 0; i < s.length; i++) {
      var c = _codePointAt(s, i), units = c > 0xffff ? 2 : 1;
      var bytes = utf8Bytes(_strSlice(s, i, i + units));
      if (written + bytes.length > target.length) break;
      for (var b = 0; b < bytes.length; b++) target[written++] = bytes[b];
      read += units;
      i += units - 1;
    }
    return { read: read, written: written };
  };
  var kUtf8Labels = ["utf-8", "utf8", "unicode-1-1-utf-8"];
  var kOtherLabels = ["utf-16le", "utf-16be", "utf-16", "latin1", "iso-8859-1", "ascii", "us-ascii", "windows-1252",
                      "iso-8859-2", "iso-8859-15", "gbk", "gb18030", "big5", "euc-jp", "shift_jis", "euc-kr"];
  function TextDecoder(label, options) {
    var name = label === undefined ? "utf-8" : _String(label).trim().toLowerCase();
    if (_indexOf(kUtf8Labels, name) < 0) {
      // Encodings Node knows are only lacking here; others are unknown.
      var known = _indexOf(kOtherLabels, name) >= 0;
      throw new RangeError("The \"" + _String(label) + "\" encoding is not supported" + (known ? " by vornel test" : ""));
    }
    this.encoding = "utf-8";
    this.fatal = !!(options && options.fatal);
    this.ignoreBOM = !!(options && options.ignoreBOM);
  }
  TextDecoder.prototype.decode = function (input) {
    var bytes;
    if (input === undefined) bytes = new _Uint8Array(0);
    else if (isBuffer(input)) bytes = new _Uint8Array(input);
    else if (_isView(input)) bytes = new _Uint8Array(input.buffer, input.byteOffset, input.byteLength);
    else throw new TypeError("The \"input\" argument must be an ArrayBuffer or ArrayBufferView");
    var out = "", i = 0, fatal = this.fatal;
    var bad = function () {
      if (fatal) throw new TypeError("The encoded data was not valid for encoding utf-8");
      out += "\ufffd";
    };
    if (!this.ignoreBOM && bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) i = 3;
    while (i < bytes.length) {
      var b = bytes[i], need = b < 0x80 ? 0 : b >= 0xc2 && b < 0xe0 ? 1 : b >= 0xe0 && b < 0xf0 ? 2 : b >= 0xf0 && b < 0xf5 ? 3 : -1;
      if (need < 0) { bad(); i++; continue; }
      var c = need === 0 ? b : b & (0x3f >> need), ok = true, j;
      var low = 0x80, high = 0xbf;
      if (b === 0xe0) low = 0xa0; else if (b === 0xed) high = 0x9f; else if (b === 0xf0) low = 0x90; else if (b === 0xf4) high = 0x8f;
      for (j = 1; j <= need; j++) {
        var next = bytes[i + j];
        if (next === undefined || next < (j === 1 ? low : 0x80) || next > (j === 1 ? high : 0xbf)) { ok = false; break; }
        c = c << 6 | next & 63;
      }
      if (!ok) { bad(); i += j; continue; }
      i += need + 1;
      out += c > 0xffff ? _fromCharCode(0xd800 + (c - 0x10000 >> 10), 0xdc00 + (c - 0x10000 & 1023)) : _fromCharCode(c);
    }
    return out;
  };
  var kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  function btoa(s) {
    s = _String(s);
    var out = "";
    for (var i = 0; i < s.length; i += 3) {
      var a = _charCodeAt(s, i), b = _charCodeAt(s, i + 1), c = _charCodeAt(s, i + 2);
      if (a > 255 || b > 255 || c > 255) throw domException("Invalid character", "InvalidCharacterError");
      var n = a << 16 | (b | 0) << 8 | (c | 0);
      out += kBase64[n >> 18 & 63] + kBase64[n >> 12 & 63] + (i + 1 < s.length ? kBase64[n >> 6 & 63] : "=") +
             (i + 2 < s.length ? kBase64[n & 63] : "=");
    }
    return out;
  }
  function atob(s) {
    s = _String(s).replace(/[\t\n\f\r ]/g, "");
    if (s.length % 4 === 0) s = s.replace(/==?$/, "");
    if (s.length % 4 === 1 || /[^A-Za-z0-9+/]/.test(s)) {
      throw domException("The string to be decoded is not correctly encoded.", "InvalidCharacterError");
    }
    var out = "", bits = 0, value = 0;
    for (var i = 0; i < s.length; i++) {
      value = value << 6 | _strIndexOf(kBase64, s[i]);
      bits += 6;
      if (bits >= 8) { bits -= 8; out += _fromCharCode(value >> bits & 255); }
    }
    return out;
  }
  function structuredClone(value) {
    var seen = new Map();
    var clone = function (v) {
      if (v === null || typeof v !== "object" && typeof v !== "function") {
        if (typeof v === "symbol") throw domException(_symToString(v) + " could not be cloned.", "DataCloneError");
        return v;
      }
      if (typeof v === "function") throw domException(print(v) + " could not be cloned.", "DataCloneError");
      if (_mapHas(seen, v)) return _mapGet(seen, v);
      var out, i, keys;
      var box = boxed(v);
      if (box) out = Object(box[1]);
      else if (isDate(v)) out = new RealDate(_getTime(v));
      else if (isRegExp(v)) out = new RegExp(_regexpSource(v), v.flags);
      else if (isBuffer(v)) out = v.slice(0);
      else if (isTyped(v)) out = new v.constructor(clone(v.buffer), v.byteOffset, v.length);
      else if (isDataView(v)) out = new DataView(clone(_viewBuffer(v)), _viewOffset(v), _viewLength(v));
      if (out !== undefined) { seen.set(v, out); return out; }
      if (isMap(v)) {
        out = new Map();
        seen.set(v, out);
        _mapForEach(v, function (val, key) { out.set(clone(key), clone(val)); });
        return out;
      }
      if (isSet(v)) {
        out = new Set();
        seen.set(v, out);
        _setForEach(v, function (val) { out.add(clone(val)); });
        return out;
      }
      if (isError(v)) {
        var kinds = { EvalError: EvalError, RangeError: RangeError, ReferenceError: ReferenceError, SyntaxError: SyntaxError,
                      TypeError: TypeError, URIError: URIError };
        var ename = read(v, "name"), Kind = _hasOwn(kinds, ename) ? kinds[ename] : _Error;
        out = new Kind(read(v, "message"));
        seen.set(v, out);
        var stack = read(v, "stack");
        if (typeof stack === "string") out.stack = stack;
        if (_hasOwn(v, "cause")) out.cause = clone(read(v, "cause"));
        return out;
      }
      var tag = _objToString(v);
      if (!_isArray(v) && tag !== "[object Object]") throw domException(print(v) + " could not be cloned.", "DataCloneError");
      out = _isArray(v) ? new Array(v.length) : {};
      seen.set(v, out);
      keys = _keys(v);
      for (i = 0; i < keys.length; i++) out[keys[i]] = clone(read(v, keys[i]));
      return out;
    };
    return clone(value);
  }
  function randomBytes(n) {
    var hex = _String(random(_String(n)) || "");
    var out = [];
    for (var i = 0; i + 1 < hex.length; i += 2) _push(out, _parseInt(_strSlice(hex, i, i + 2), 16));
    return out;
  }
  var crypto = {
    getRandomValues: function (array) {
      if (!isTyped(array) || _typedTag(array) === "Float32Array" || _typedTag(array) === "Float64Array") {
        throw new TypeError("The data argument must be an integer-type TypedArray");
      }
      if (array.byteLength > 65536) throw domException("The requested length exceeds 65,536 bytes", "QuotaExceededError");
      var bytes = randomBytes(array.byteLength), view = new _Uint8Array(array.buffer, array.byteOffset, array.byteLength);
      for (var i = 0; i < bytes.length; i++) view[i] = bytes[i];
      return array;
    },
    randomUUID: function () {
      var b = randomBytes(16), hex = "";
      b[6] = b[6] & 15 | 64;
      b[8] = b[8] & 63 | 128;
      for (var i = 0; i < 16; i++) {
        hex += (b[i] < 16 ? "0" : "") + b[i].toString(16);
        if (i === 3 || i === 5 || i === 7 || i === 9) hex += "-";
      }
      return hex;
    }
  };
  // Milliseconds since the file started, as Node and pages give them (code
  // that times itself read "performance is not defined"); fake timers move it.
  var timeOrigin = _now();
  var performance = { timeOrigin: timeOrigin, now: function () { return _now() - timeOrigin; } };
  var hostObjects = { TextEncoder: TextEncoder, TextDecoder: TextDecoder, atob: atob, btoa: btoa,
                      structuredClone: structuredClone, performance: performance };
  _keys(hostObjects).forEach(function (name) {
    if (!(name in global)) _defineProperty(global, name, { value: hostObjects[name], writable: true, configurable: true });
  });
  if (typeof random === "function" && !("crypto" in global)) {
    _defineProperty(global, "crypto", { value: crypto, writable: true, configurable: true });
  }

  // ---- vi ----

  // A mock records each call: its arguments in `calls`, what it returned or
  // threw in `results` (a call still running holds an "incomplete" result),
  // `this` in `contexts` and, for `new`, the object made in `instances`.
  // What it does: the next of its once-implementations, else its
  // implementation, else the original (a spied method's own, vi.fn(impl)'s
  // impl), else nothing.
  function makeMock(original, name, restore) {
    var state = { calls: [], results: [], instances: [], contexts: [], invocationCallOrder: [], settledResults: [],
                  impl: undefined, once: [], original: original, name: name, restore: restore };
    var mock = {};
    var reset = function () {
      state.calls = []; state.results = []; state.instances = []; state.contexts = [];
      state.invocationCallOrder = []; state.settledResults = [];
    };
    state.clear = reset;
    var members = ["calls", "results", "instances", "contexts", "invocationCallOrder", "settledResults"];
    for (var i = 0; i < members.length; i++) {
      (function (key) { _defineProperty(mock, key, { get: function () { return state[key]; }, enumerable: true }); })(members[i]);
    }
    _defineProperty(mock, "lastCall", {
      get: function () { return state.calls.length ? state.calls[state.calls.length - 1] : undefined; }, enumerable: true
    });
    var f = function () {
      var args = _slice(arguments);
      var result = { type: "incomplete", value: undefined };
      _push(state.calls, args);
      _push(state.results, result);
      _push(state.contexts, this);
      _push(state.invocationCallOrder, ++callOrder);
      var impl = state.once.length ? state.once.shift() : state.impl !== undefined ? state.impl : state.original;
      var settled = { type: "incomplete", value: undefined };
      _push(state.settledResults, settled);
      try {
        if (new.target) {
          var made = typeof impl === "function" ? _construct(impl, args, new.target) : this;
          _push(state.instances, made);
          result.value = made;
        } else {
          _push(state.instances, undefined);
          result.value = typeof impl === "function" ? _apply(impl, this, args) : undefined;
        }
        result.type = "return";
      } catch (e) {
        result.type = "throw";
        result.value = e;
        settled.type = "rejected";
        settled.value = e;
        throw e;
      }
      if (isThenable(result.value)) {
        try {
          _then(result.value, function (v) { settled.type = "fulfilled"; settled.value = v; },
                function (e) { settled.type = "rejected"; settled.value = e; });
        } catch (e) {}
      } else {
        settled.type = "fulfilled";
        settled.value = result.value;
      }
      return result.value;
    };
    // As many parameters as the implementation, and its name: code that
    // reads a callback's arity (a hook that takes a `done`) treats it alike,
    // and a message names it as written.
    try {
      _defineProperty(f, "length", { value: typeof original === "function" ? original.length : 0, configurable: true });
      _defineProperty(f, "name", { value: name, configurable: true });
    } catch (e) {}
    f.mock = mock;
    var self = function (value) { return function () { return value; }; };
    f.mockImplementation = function (impl) { state.impl = impl; return f; };
    f.mockImplementationOnce = function (impl) { _push(state.once, impl); return f; };
    f.mockReturnValue = function (v) { state.impl = self(v); return f; };
    f.mockReturnValueOnce = function (v) { _push(state.once, self(v)); return f; };
    f.mockResolvedValue = function (v) { state.impl = function () { return _Promise.resolve(v); }; return f; };
    f.mockResolvedValueOnce = function (v) { _push(state.once, function () { return _Promise.resolve(v); }); return f; };
    f.mockRejectedValue = function (v) { state.impl = function () { return _Promise.reject(v); }; return f; };
    f.mockRejectedValueOnce = function (v) { _push(state.once, function () { return _Promise.reject(v); }); return f; };
    f.mockReturnThis = function () { state.impl = function () { return this; }; return f; };
    f.mockName = function (n) { state.name = text(n); return f; };
    f.getMockName = function () { return state.name; };
    f.getMockImplementation = function () { return state.impl !== undefined ? state.impl : state.original; };
    f.mockClear = function () { reset(); return f; };
    f.mockReset = function () { reset(); state.impl = undefined; state.once = []; return f; };
    f.mockRestore = function () { f.mockReset(); if (state.restore) state.restore(); return f; };
    f.withImplementation = function (impl, callback) {
      var saved = state.impl;
      state.impl = impl;
      var back = function () { state.impl = saved; };
      var out;
      try { out = callback(); } catch (e) { back(); throw e; }
      if (isThenable(out)) return _then(out, function (v) { back(); return v; }, function (e) { back(); throw e; });
      back();
      return f;
    };
    _mapsSet(mocks, f, state);
    _push(allMocks, f);
    return f;
  }

  var stubbedGlobals = [];
  vi = {
    fn: function (impl) {
      return makeMock(typeof impl === "function" ? impl : undefined, typeof impl === "function" && impl.name ? impl.name : "spy");
    },
    // A method (or, with "get" or "set", an accessor) of `obj` replaced by a
    // mock that calls it; mockRestore and vi.restoreAllMocks put it back.
    spyOn: function (obj, method, access) {
      if (obj === null || (typeof obj !== "object" && typeof obj !== "function")) {
        typeFail("vi.spyOn expects an object, not " + print(obj));
      }
      var owner = obj, descriptor;
      while (owner !== null && !(descriptor = _getOwnDescriptor(owner, method))) owner = _getPrototypeOf(owner);
      if (!descriptor) typeFail(text(method) + " does not exist on " + (obj === global ? "the global object" : print(obj)));
      var own = owner === obj;
      var kind = access === "get" || access === "set" ? access : "value";
      var original = kind === "value" ? descriptor.value !== undefined ? descriptor.value : read(obj, method) : descriptor[kind];
      if (kind === "value" && mockState(original) !== undefined) return original;
      if (typeof original !== "function") typeFail("cannot spy on " + text(method) + ": it is " + print(original) + ", not a function");
      var restore = function () {
        if (own) _defineProperty(obj, method, descriptor);
        else delete obj[method];
      };
      var spy = makeMock(original, text(method), restore);
      var replaced = {};
      replaced.configurable = true;
      replaced.enumerable = descriptor.enumerable;
      if (kind === "value") {
        replaced.value = spy;
        replaced.writable = true;
      } else {
        replaced.get = kind === "get" ? spy : descriptor.get;
        replaced.set = kind === "set" ? spy : descriptor.set;
      }
      _defineProperty(obj, method, replaced);
      return spy;
    },
    isMockFunction: function (f) { return mockState(f) !== undefined; },
    mocked: function (v) { return v; },
    clearAllMocks: function () { for (var i = 0; i < allMocks.length; i++) allMocks[i].mockClear(); return vi; },
    resetAllMocks: function () { for (var i = 0; i < allMocks.length; i++) allMocks[i].mockReset(); return vi; },
    restoreAllMocks: function () {
      for (var i = 0; i < allMocks.length; i++) {
        var state = mockState(allMocks[i]);
        if (state && state.restore) { allMocks[i].mockRestore(); state.restore = null; }
      }
      return vi;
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
    hoisted: function (factory) { return factory(); },
    stubGlobal: function (name, value) {
      var had = _hasOwn(global, name);
      _push(stubbedGlobals, { name: name, had: had, descriptor: had ? _getOwnDescriptor(global, name) : undefined });
      global[name] = value;
      return vi;
    },
    unstubAllGlobals: function () {
      for (var i = stubbedGlobals.length - 1; i >= 0; i--) {
        var s = stubbedGlobals[i];
        if (s.had) _defineProperty(global, s.name, s.descriptor);
        else delete global[s.name];
      }
      stubbedGlobals = [];
      return vi;
    }
  };
  _keys(timerMembers).forEach(function (key) { vi[key] = timerMembers[key]; });
  // vi.importActual, vi.doMock, ... fail by name when used.
  vi = new _Proxy(vi, {
    get: function (target, key) {
      if (typeof key === "symbol" || key in target || key === "then") return target[key];
      var message = unsupportedText("vi." + key);
      return function () { fail(message); };
    }
  });
})(globalThis, globalThis.__vornel_report, globalThis.__vornel_random);
delete globalThis.__vornel_report;
delete globalThis.__vornel_random;
)JS";

// Stops right before the value of the update flag, which snapshot_globals_script writes as true or
// false; kSnapshotGlobalsTail begins with the semicolon that ends the statement. The store starts
// empty here, so stored snapshots have to be put into it after this script has run and before a
// test asks for them.
constexpr std::string_view kSnapshotGlobalsHead = R"JS(
globalThis.__vornel_snapshot_store = {};
globalThis.__vornel_snapshot_update = )JS";

// Keeps two numberings. __vornel_snapshot_key counts through the whole file whatever the hint: a
// snapshot with the hint "a" and then one without give "a 1" and "snapshot 2".
// __vornel_snapshot_file_key counts by test and hint: the first two unhinted ones in the test
// "math › adds" get "math › adds › snapshot 1" and "... 2".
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

// Must be evaluated after the framework prelude, whose expect it keeps as __original_expect, and
// the snapshot globals must exist before a snapshot matcher is called. It replaces the global
// expect by a function that adds the four snapshot matchers to what the original returns. That
// object is a proxy which intercepts reads alone, so the assignments reach the matchers behind it.
// A test's context reads the global expect when the test starts and so hands out the wrapped one.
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
// A snapshot that is not stored yet (or an inline one written without its
// value) is recorded as it stands, except where the run writes no new
// snapshots (in CI): there it fails, as nothing would be compared.
var __vornel_snapshot_new = function (key) {
  if (globalThis.__vornel_snapshot_write_new !== false) return;
  throw new Error(key === undefined
    ? "Inline snapshot has no value, and new snapshots are not written in CI: run the tests outside CI and write the value in the call"
    : "Snapshot '" + key + "' is not stored, and new snapshots are not written in CI: run the tests outside CI and keep the snapshot file");
};
expect = function (actual) {
  var m = __original_expect(actual);
  var counted = function (f) {
    return function () {
      if (typeof __vornel_assertion_made === "function") __vornel_assertion_made();
      return f.apply(this, arguments);
    };
  };
  // What a function throws, for the matchers of thrown errors.
  var thrown = function (what) {
    if (typeof actual !== "function") throw new TypeError(what + " expects a function");
    try { actual(); } catch (e) { return e; }
    throw new Error("Expected function to throw");
  };
  var matchSnapshot = function (actual, hint) {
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
      if (!stored && !__vornel_snapshot_update) __vornel_snapshot_new(key);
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
  m.toMatchSnapshot = counted(function (hint) { matchSnapshot(actual, hint); });
  m.toThrowErrorMatchingSnapshot = counted(function (hint) { matchSnapshot(thrown("toThrowErrorMatchingSnapshot"), hint); });
  m.toThrowErrorMatchingInlineSnapshot = counted(function (snapshot) {
    var error = thrown("toThrowErrorMatchingInlineSnapshot");
    var whole = __vornel_snapshot_text(error);
    if (snapshot === undefined) {
      __vornel_snapshot_new();
      if (!globalThis.__vornel_inline_snapshots) globalThis.__vornel_inline_snapshots = [];
      __vornel_inline_snapshots.push(whole);
    } else if (!__vornel_inline_snapshot_matches(error, snapshot)) {
      throw new Error("Inline snapshot mismatch:\n  Expected: " + snapshot + "\n  Received: " + whole);
    }
  });
  m.toMatchInlineSnapshot = counted(function (snapshot) {
    // Compared in the printed form before anything else reads the value: a
    // getter that keeps what it made in a member of its own (a memo) would
    // show that member once JSON.stringify had run it.
    var printedMatch = snapshot !== undefined && __vornel_inline_snapshot_matches(actual, snapshot);
    var text;
    try { text = JSON.stringify(actual, null, 2); } catch (e) { if (snapshot === undefined) throw e; }
    if (snapshot === undefined) {
      __vornel_snapshot_new();
      if (!globalThis.__vornel_inline_snapshots) globalThis.__vornel_inline_snapshots = [];
      __vornel_inline_snapshots.push(text);
    } else {
      // JSON that drops part of the value ({} for any Map) is no match.
      var whole = __vornel_snapshot_text(actual);
      if ((text !== snapshot || whole !== text) && !printedMatch) {
        throw new Error("Inline snapshot mismatch:\n  Expected: " + snapshot + "\n  Received: " + whole);
      }
    }
  });
  return m;
};
// expect.soft, expect.any, expect.assertions, ... as the framework has them.
Object.keys(__original_expect).forEach(function (key) { expect[key] = __original_expect[key]; });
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

// Ends where the value of "file" belongs; coverage_recorder_script puts a JavaScript literal
// there, and kCoverageTail goes on with the comma. With the literal "src/a.ts" in quotes, the
// object begins with file: "src/a.ts",.
constexpr std::string_view kCoverageHead = R"JS(
globalThis.__vornel_coverage = {
  file: )JS";

// The counters are filled on demand: recordLine(3) called twice leaves lines as {3: 2}, which
// getReport counts as one line in total and one covered. The record functions never leave a 0
// behind, so a total can exceed its covered count only when entries of 0 are put into lines,
// functions or branches by other code. The methods use "this" and have to be called on
// __vornel_coverage itself.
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

// process and process.nextTick are checked separately, so that an engine with a process object of
// its own still gets the missing nextTick, and an existing one is left alone. nextTick looks up
// queueMicrotask when it is called, which the framework prelude defines; an error in the callback
// is then reported there as uncaught. The arguments are copied before the microtask is queued,
// because inside its callback "arguments" would be that function's own.
constexpr std::string_view kNodeShim = R"JS(
if (typeof process === "undefined") {
  globalThis.process = { env: {}, argv: [], cwd: function () { return "."; }, platform: "node" };
}
// Libraries written for Node defer work with it (a test that reached it had
// failed with "process.nextTick is not a function"). It runs as a microtask:
// after the code that called it, and thrown errors are the test file's.
if (typeof process.nextTick === "undefined") {
  process.nextTick = function nextTick(fn) {
    if (typeof fn !== "function") {
      throw new TypeError("The \"callback\" argument must be of type function. Received " + typeof fn);
    }
    var args = Array.prototype.slice.call(arguments, 1);
    queueMicrotask(function () { fn.apply(undefined, args); });
  };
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

// Reads __vornel_document, so it has to come after the statement that builds the document. window
// is the global object itself: a global set by a test is visible as a member of window, and the
// other way round. The globals are assigned whether or not they exist already. MutationObserver
// accepts observe and disconnect but never calls back, and customElements.get finds nothing, also
// after define.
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

// Sets fewer globals than the jsdom text: there is no HTMLElement and no getComputedStyle, and
// location has neither pathname, search nor hash. Code that names HTMLElement gets a
// ReferenceError unless the engine has one. Like the other DOM text, it needs __vornel_document to
// exist already.
constexpr std::string_view kHappyDomGlobals = R"JS(
globalThis.document = __vornel_document;
globalThis.window = globalThis;
globalThis.navigator = { userAgent: "happy-dom", platform: "node" };
globalThis.location = { href: "http://localhost/", hostname: "localhost" };
globalThis.customElements = { define: function () {}, get: function () { return undefined; } };
globalThis.MutationObserver = function MutationObserver() { this.observe = function () {}; this.disconnect = function () {}; };
)JS";

// Joins the document builder and the globals of one DOM environment into a single script. In the
// document, getElementById walks the appended elements and their children. When the id is not
// found but markup was written into the body or an element, it throws, because the id might be in
// that markup; with no markup it returns null. For instance, after body.innerHTML = "<p id=a></p>"
// a search for "a" throws, and on an empty document it gives null.
std::string dom_shim(bool full, std::string_view globals) {
  // The leading line break separates the statement from whatever text is put before it. The result
  // is a top-level var so that the globals text, which follows in the same script, can read it.
  std::string out = "\nvar __vornel_document = (function (full) {";
  // kDomDocument is the body of a function and ends with a return statement, so it is valid
  // JavaScript only between the opening written above and the call written below.
  out += kDomDocument;
  // Closes the function and calls it at once; the literal becomes the parameter full that the
  // document text tests.
  out += full ? "})(true);\n" : "})(false);\n";
  // Comes last because these assignments read __vornel_document.
  out += globals;
  return out;
}

}  // namespace

// Returns a view of a constant that lives as long as the program, so no copy is made and the
// caller may keep it. The other scripts build on the names this text defines, the snapshot wrapper
// above all.
std::string_view test_framework_prelude() { return kPrelude; }

// Gives a script that starts the snapshot state afresh: an empty store, the counters at zero and
// the update flag. Evaluating it a second time in the same world would drop the snapshots already
// taken and begin the numbering again.
std::string snapshot_globals_script(bool update) {
  std::string out(kSnapshotGlobalsHead);
  // Written as a JavaScript literal, which gives for true "globalThis.__vornel_snapshot_update =
  // true;" once the tail has added its semicolon. With true, toMatchSnapshot overwrites stored
  // texts in place of comparing them.
  out += update ? "true" : "false";
  out += kSnapshotGlobalsTail;
  return out;
}

// Needs the framework prelude evaluated before it, since its first use of expect is to save the
// original. Evaluating it twice would wrap the wrapper, and each snapshot matcher would be defined
// once more on top. The view refers to a constant and stays valid.
std::string_view expect_snapshot_wrapper() { return kExpectWrapper; }

// Builds the script that sets up __vornel_coverage for one file. The object is assigned anew each
// time, so evaluating the script again discards the counts gathered until then.
std::string coverage_recorder_script(std::string_view file_literal) {
  std::string out(kCoverageHead);
  // Inserted as it stands, without quoting or escaping: the caller has to pass a finished
  // JavaScript literal, quotes included. A bare path such as src/a.ts would be read as an
  // expression.
  out += file_literal;
  out += kCoverageTail;
  return out;
}

// Chooses the script by the exact name of the environment. The DOM scripts and the Node script are
// alternatives, not layers: under "jsdom" and "happy-dom" neither process nor Buffer is defined by
// the script returned here.
std::string environment_shim(std::string_view environment) {
  if (environment == "happy-dom") return dom_shim(false, kHappyDomGlobals);
  if (environment == "jsdom") return dom_shim(true, kJsdomGlobals);
  // Whatever is not one of the two names ends here, an empty name and "JSDOM" in capitals
  // included, and gets no document. The text is copied because the DOM branches return strings
  // built on the spot and the function has one return type.
  return std::string(kNodeShim);
}

}  // namespace vornel::test_runner
