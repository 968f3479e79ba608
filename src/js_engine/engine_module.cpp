// The JavaScript engine itself: the one translation unit that includes the
// engine library's headers. It is built into a module of its own (see
// engine_module.hpp), which the process loads when it first needs a context.
#include "js_engine/engine_module.hpp"

#include <atomic>
#include <condition_variable>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <jsapi.h>
#include <jsfriendapi.h>
#include <js/CharacterEncoding.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/Modules.h>
#include <js/Promise.h>
#include <js/PropertyAndElement.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/String.h>
#include <mozilla/Utf8.h>

namespace vornel::js_engine::module {

namespace {

// One live context per thread: the engine refuses a second one.
thread_local bool t_context_alive = false;

// The class of the global object that `create` makes for each context. The engine's default class
// operations stand in for hooks of its own, so what a script sees beyond the standard globals is
// added later by `define_function`.
constexpr JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr,
                                  nullptr};

// Text of any string, embedded NULs and all; unpaired surrogates become U+FFFD.
bool string_text(JSContext* cx, JSString* str, std::string& out) {
  // A JavaScript string may be a rope of pieces; the encoder needs it in one run of characters.
  // Flattening can allocate, so it can fail, and then `out` is left as it was.
  JSLinearString* linear = JS_EnsureLinearString(cx, str);
  if (!linear) return false;
  // The size is measured first because UTF-8 bytes and string characters differ in number: "é" is
  // one character and two bytes. The final resize keeps just what the encoder reports as written.
  std::size_t length = JS::GetDeflatedUTF8StringLength(linear);
  out.assign(length, '\0');
  std::size_t written = JS::DeflateStringToUTF8Buffer(linear, mozilla::Span<char>(out.data(), length));
  out.resize(written);
  return true;
}

// The standard string conversion of a value; false with an exception pending
// when the conversion throws.
bool value_text(JSContext* cx, JS::HandleValue value, std::string& out) {
  // The conversion may run script code (`toString`, `valueOf`), so a caller that wants it bounded
  // in time must have armed the watchdog. It also throws for a symbol.
  JS::RootedString str(cx, JS::ToString(cx, value));
  if (!str) return false;
  return string_text(cx, str, out);
}

// Initializes the engine once per process, whichever thread asks first; the others wait for that
// call. The outcome is kept, so after a failed start later calls return false without trying
// again.
bool start() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] { started = JS_Init(); });
  return started;
}

// The engine requires that all contexts be destroyed before this, and it can't be initialized
// again afterwards.
void shut_down() { JS_ShutDown(); }

}  // namespace

// The state behind one engine context. Script runs on the thread that created it; the `watchdog`
// thread touches only the fields guarded by `mutex`, the atomic `fired`, and the engine's request
// for an interrupt. A run goes `arm`, script, `run_jobs`, `take_error` if it failed, `disarm`. The
// static callbacks find their way back here through the context's private pointer or their `data`
// argument.
struct Context {
  JSContext* cx = nullptr;
  Limits limits;
  // Persistent roots keep an object alive, and follow it when the collector moves it, outside any
  // stack frame. They must be gone before the context is destroyed, hence the pointers that the
  // destructor can reset early.
  std::unique_ptr<JS::PersistentRootedObject> global;
  JS::Realm* previous_realm = nullptr;
  // Each function object holds a raw pointer to its entry here, so entries are allocated one by
  // one and don't move when the vector grows. As a member, the vector is released after the
  // destructor's body has destroyed the context.
  std::vector<std::unique_ptr<Native>> natives;
  std::vector<std::unique_ptr<JS::PersistentRootedObject>> rejected;  // unhandled so far
  // Modules by key, and the loader of the running `run_module` call.
  std::map<std::string, std::unique_ptr<JS::PersistentRootedObject>, std::less<>> modules;
  // Points at the caller's loader and is set only while `run_module` runs; its `LoaderScope`
  // clears it on every way out, since the reference is not valid after the call.
  const ModuleLoader* loader = nullptr;
  // The loader of the last `run_module` call, kept for import() calls made
  // later by code of its modules.
  ModuleLoader dynamic_loader;

  // Watchdog: a thread that interrupts the running script at its deadline.
  std::thread watchdog;
  // Guards `armed`, `stopping` and `deadline`. `fired` is atomic instead, because the script
  // thread reads it at interrupts and around native calls without taking the lock.
  std::mutex mutex;
  std::condition_variable wake;
  bool armed = false;
  bool stopping = false;
  std::chrono::steady_clock::time_point deadline;
  std::atomic<bool> fired{false};
  // Set by the collector when a collection leaves the heap nearly full.
  bool heap_exhausted = false;

  // The order matters: the watchdog is stopped and joined first, as it uses `cx`; then the
  // persistent roots go, then the realm is left, and only then is the context destroyed. With a
  // null `cx`, as after a failed `create`, the engine part is skipped.
  ~Context() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    if (watchdog.joinable()) watchdog.join();
    if (cx) {
      rejected.clear();
      modules.clear();
      global.reset();
      JS::LeaveRealm(cx, previous_realm);
      JS_DestroyContext(cx);
      t_context_alive = false;
    }
  }

  // Body of the watchdog thread. It sleeps without a deadline while disarmed and until `deadline`
  // while armed. `disarm` does not wake it: the thread runs into the old deadline, finds `armed`
  // false and goes back to sleep.
  void watch() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (!armed) {
        wake.wait(lock);
        continue;
      }
      // A timeout alone proves little, because the script may have ended and another begun with a
      // later deadline before the lock was taken again. So `armed` and the clock are checked once
      // more under the lock.
      if (wake.wait_until(lock, deadline) == std::cv_status::timeout && armed && !stopping &&
          std::chrono::steady_clock::now() >= deadline) {
        // The flag is set before the request, so that `on_interrupt` sees it when the engine calls
        // back. Clearing `armed` makes this happen once per `arm`.
        fired.store(true);
        JS_RequestInterruptCallback(cx);
        armed = false;
      }
    }
  }

  // Starts the time limit for one run and clears what the last run left in the flags. With a limit
  // of 500 ms the deadline is 500 ms from this call. The wake-up makes the watchdog drop the wait
  // it is in and take up the new deadline.
  void arm() {
    {
      std::lock_guard lock(mutex);
      fired.store(false);
      heap_exhausted = false;
      deadline = std::chrono::steady_clock::now() + limits.time_limit;
      armed = true;
    }
    wake.notify_all();
  }

  // Must come after `take_error`, which reads `fired` to tell a timeout from other terminations.
  void disarm() {
    std::lock_guard lock(mutex);
    armed = false;
    // A request that raced with the end of the script finds the flag clear.
    fired.store(false);
  }

  // Returning false ends the script without an exception, so its `catch` blocks can't hold it up;
  // `take_error` recognizes this case by the missing exception. An interrupt with neither flag set
  // lets the script go on.
  static bool on_interrupt(JSContext* cx) {
    auto* self = static_cast<Context*>(JS_GetContextPrivate(cx));
    return !(self && (self->fired.load() || self->heap_exhausted));
  }

  // Near the heap limit the collector runs again and again before it gives
  // up with "out of memory", which can take many seconds; a collection that
  // leaves more than nine tenths of the limit in use stops the script instead.
  static void on_gc(JSContext* cx, JSGCStatus status, JS::GCReason, void* data) {
    // Only the end of a collection tells how much memory is really still in use.
    if (status != JSGC_END) return;
    auto* self = static_cast<Context*>(data);
    std::uint64_t used = JS_GetGCParameter(cx, JSGC_BYTES);
    // Dividing first avoids overflow for large limits: with 1000 bytes the threshold is 900, and
    // 901 in use stops the script. The callback can't stop it directly, so it sets the flag and
    // asks for an interrupt.
    if (used > std::uint64_t(self->limits.heap_bytes) / 10 * 9) {
      self->heap_exhausted = true;
      JS_RequestInterruptCallback(cx);
    }
  }

  // The engine reports a promise when it is rejected without a handler, and again if a handler is
  // attached later. The first call adds it to `rejected`, the second takes it out, so the list
  // holds those still unhandled.
  static void on_rejection(JSContext* cx, bool, JS::HandleObject promise, JS::PromiseRejectionHandlingState state,
                           void* data) {
    auto* self = static_cast<Context*>(data);
    if (state == JS::PromiseRejectionHandlingState::Unhandled) {
      self->rejected.push_back(std::make_unique<JS::PersistentRootedObject>(cx, promise));
      return;
    }
    std::erase_if(self->rejected, [&](const auto& p) { return p->get() == promise.get(); });
  }

  // The text of a native's argument, at most `budget` characters of it (the
  // budget shrinks by what is taken); false when the conversion was
  // interrupted. A conversion that throws gives the empty text.
  static bool argument_text(JSContext* cx, JS::HandleValue value, std::size_t& budget, std::string& out) {
    out.clear();
    JS::RootedString str(cx, JS::ToString(cx, value));
    if (!str) {
      // Failure without a pending exception means that `on_interrupt` stopped the conversion; the
      // native must then not be called at all.
      if (!JS_IsExceptionPending(cx)) return false;
      JS_ClearPendingException(cx);
      return true;
    }
    std::size_t length = JS_GetStringLength(str);
    std::size_t cut = 0;
    // Lengths count the string's 16-bit units, not bytes. With a budget of 10, a first argument of
    // 7 leaves 3; a second of 5 is cut to 3, gets a note that 2 were cut, and leaves 0 for the
    // rest.
    if (length > budget) {
      cut = length - budget;
      // Cutting before the conversion to UTF-8 keeps a huge argument from being copied out in
      // full.
      str = JS_NewDependentString(cx, str, 0, budget);
      if (!str) return false;
    }
    budget -= length - cut;
    if (!string_text(cx, str, out)) return false;
    if (cut > 0) out += " …[" + std::to_string(cut) + " more characters cut]";
    return true;
  }

  // The single entry point for all native functions: the reserved slot 0 of the called function,
  // filled by `define_on`, says which `Native` to run. Returning false with an exception pending
  // throws into the script; returning false without one stops it.
  static bool call_native(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    const JS::Value& slot = js::GetFunctionNativeReserved(&args.callee(), 0);
    auto* native = static_cast<Native*>(slot.toPrivate());
    auto* self = static_cast<Context*>(JS_GetContextPrivate(cx));
    // Past the deadline the script stops here, as at an interrupt.
    auto past_deadline = [self] { return self && self->fired.load(); };
    // C++ exceptions must not unwind through the engine's frames, so they all end here and become
    // JavaScript errors.
    try {
      std::vector<std::string> texts(args.length());
      std::size_t budget = kNativeTextLimit;
      for (unsigned i = 0; i < args.length(); ++i) {
        if (!argument_text(cx, args[i], budget, texts[i])) return false;  // interrupted: stop
      }
      // The engine polls for interrupts only while it runs script, so the deadline is checked by
      // hand: before the call, since converting arguments may have used up the time, and after it,
      // since the native may have.
      if (past_deadline()) return false;
      NativeReturn ret = (*native)(texts);
      if (past_deadline()) return false;
      // No value from the native becomes `undefined`, which differs from an empty text.
      if (!ret) {
        args.rval().setUndefined();
        return true;
      }
      JS::RootedString str(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(ret->data(), ret->size())));
      if (!str) return false;
      args.rval().setString(str);
      return true;
    } catch (const std::exception& e) {
      // The message goes in as an argument, so a percent sign in it is not read as a format.
      JS_ReportErrorUTF8(cx, "%s", e.what());
      return false;
    } catch (...) {
      JS_ReportErrorUTF8(cx, "native function failed");
      return false;
    }
  }

  // Turns the pending exception (or its absence: an interrupt) into an error.
  ScriptError take_error() {
    // Call this before `disarm`. Heap exhaustion is looked at before the timeout, so when both
    // flags are set the error is reported as out of memory.
    ScriptError err;
    if (!JS_IsExceptionPending(cx)) {
      if (heap_exhausted) {
        err.kind = ScriptError::Kind::OutOfMemory;
        err.message = "out of memory: the script's heap passed its limit of " +
                      std::to_string(limits.heap_bytes / (1024 * 1024)) + " MB";
        // Cleared before collecting, because the collection itself calls `on_gc`, which may set it
        // again.
        heap_exhausted = false;
        JS_GC(cx);
      } else if (fired.load()) {
        err.kind = ScriptError::Kind::Timeout;
        err.message = "script stopped after running longer than " + std::to_string(limits.time_limit.count()) + " ms";
      } else {
        err.message = "script was terminated";
      }
      return err;
    }
    JS::ExceptionStack stack(cx);
    // Takes the exception off the context together with the stack captured when it was thrown, so
    // `describe` can run engine calls with nothing pending.
    if (!JS::StealPendingExceptionStack(cx, &stack)) {
      err.message = "unknown error";
      return err;
    }
    describe(stack, err);
    return err;
  }

  void describe(const JS::ExceptionStack& stack, ScriptError& err) {
    JS::ErrorReportBuilder report(cx);
    // `WithSideEffects` lets the report call the thrown object's own `toString`, so script code
    // may run here.
    if (report.init(cx, stack, JS::ErrorReportBuilder::WithSideEffects)) {
      if (const char* text = report.toStringResult().c_str()) err.message = text;
      if (JSErrorReport* r = report.report()) {
        if (r->filename) err.file = r->filename;
        err.line = r->lineno;
        err.column = r->column + (r->lineno > 0 ? 1 : 0);
      }
    }
    JS_ClearPendingException(cx);
    if (err.message.empty()) err.message = "uncaught exception";
    if (stack.stack()) {
      JS::RootedObject frames(cx, stack.stack());
      JS::RootedString text(cx);
      // The stack text is an extra: if it can't be built, `err.stack` stays empty and the
      // exception this may have left is cleared.
      if (JS::BuildStackString(cx, nullptr, frames, &text) && text) string_text(cx, text, err.stack);
      JS_ClearPendingException(cx);
    }
    // Running out of heap: collect now, or the next script fails as well.
    if (err.message == "out of memory" || err.message.ends_with(": out of memory")) {
      err.kind = ScriptError::Kind::OutOfMemory;
      JS_GC(cx);
    }
  }

  // The error of a rejected promise, as if its reason had been thrown.
  ScriptError rejection_error(JS::HandleObject promise) {
    JS::RootedValue reason(cx, JS::GetPromiseResult(promise));
    JS::RootedObject frames(cx);
    // An error object carries the stack of where it was made. A reason such as the number in
    // `Promise.reject(5)` has none, so the place where the promise was settled is used.
    if (reason.isObject()) {
      JS::RootedObject obj(cx, &reason.toObject());
      frames = JS::ExceptionStackOrNull(obj);
    }
    if (!frames) frames = JS::GetPromiseResolutionSite(promise);
    JS::ExceptionStack stack(cx, reason, frames);
    ScriptError err;
    describe(stack, err);
    return err;
  }

  // Compiles a module text under `key` (once per key) and remembers it.
  JSObject* compile_module(std::string_view key, std::string_view source) {
    // A known key returns the module compiled earlier, and `source` is not looked at. This gives
    // modules that import each other, or share an import, one and the same instance.
    if (auto it = modules.find(key); it != modules.end()) return it->second->get();
    std::string file(key);
    JS::CompileOptions options(cx);
    options.setFileAndLine(file.c_str(), 1);
    JS::SourceText<mozilla::Utf8Unit> text;
    if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed)) return nullptr;
    JS::RootedObject module(cx, JS::CompileModule(cx, options, text));
    if (!module) return nullptr;
    JS::RootedString name(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(file.data(), file.size())));
    if (!name) return nullptr;
    // The key is stored on the module as its private value. The engine hands it back as `referrer`
    // in `on_resolve` and as `private_value` in `on_metadata`, which is how relative imports know
    // where they come from.
    JS::SetModulePrivate(module, JS::StringValue(name));
    modules.emplace(file, std::make_unique<JS::PersistentRootedObject>(cx, module));
    return module;
  }

  // import.meta of a module: `url`, a file URL for a module named by its
  // absolute path, otherwise the module's name itself.
  static bool on_metadata(JSContext* cx, JS::HandleValue private_value, JS::HandleObject meta) {
    std::string key;
    if (private_value.isString()) {
      JS::RootedString s(cx, private_value.toString());
      if (!string_text(cx, s, key)) return false;
    }
    std::string url = key;
    if (key.starts_with('/')) {
      url = "file://";
      static constexpr char kHex[] = "0123456789ABCDEF";
      for (unsigned char c : key) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~' || c >= 0x80) {
          url += static_cast<char>(c);
        } else {
          url += '%';
          url += kHex[c >> 4];
          url += kHex[c & 15];
        }
      }
    }
    JS::RootedString text(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(url.data(), url.size())));
    if (!text) return false;
    JS::RootedValue value(cx, JS::StringValue(text));
    return JS_DefineProperty(cx, meta, "url", value, JSPROP_ENUMERATE);
  }

  // import(): the module is loaded, linked and evaluated like a static
  // import, with the loader of the last run; its evaluation settles the
  // caller's promise.
  static bool on_dynamic_import(JSContext* cx, JS::HandleValue referrer, JS::HandleObject request,
                                JS::HandleObject promise) {
    auto* self = static_cast<Context*>(JS_GetContextPrivate(cx));
    JS::RootedValue result(cx);
    bool ok = false;
    if (self && self->dynamic_loader) {
      JS::RootedObject module(cx, on_resolve(cx, referrer, request));
      // The steps stop at the first failure, which leaves its exception pending for the branch
      // below.
      ok = module && JS::ModuleInstantiate(cx, module) && JS::ModuleEvaluate(cx, module, &result);
    } else {
      JS_ReportErrorUTF8(cx, "import() is not available here: no module loader");
    }
    JS::RootedObject evaluation(cx);
    if (ok) {
      if (result.isObject()) evaluation = &result.toObject();
      // The engine needs a promise to finish the import. When evaluation gave none, an already
      // resolved one stands in.
      if (evaluation && !JS::IsPromiseObject(evaluation)) evaluation = nullptr;
      if (!evaluation) {
        evaluation = JS::CallOriginalPromiseResolve(cx, JS::UndefinedHandleValue);
      }
    } else {
      JS::RootedValue error(cx);
      // A failed import rejects the caller's promise rather than throwing. With no exception
      // pending the script was interrupted, and false passes that on.
      if (!JS_GetPendingException(cx, &error)) return false;
      JS_ClearPendingException(cx);
      evaluation = JS::CallOriginalPromiseReject(cx, error);
    }
    if (!evaluation) return false;
    return JS::FinishDynamicModuleImport(cx, evaluation, referrer, request, promise);
  }

  // Called by the engine for each import it has to link, and by `on_dynamic_import`. The loader
  // maps the specifier and the importing module's key to a key and source; `compile_module` then
  // gives the module, compiled or remembered. Null means failure, with the error reported to the
  // engine.
  static JSObject* on_resolve(JSContext* cx, JS::HandleValue referrer, JS::HandleObject request) {
    auto* self = static_cast<Context*>(JS_GetContextPrivate(cx));
    try {
      JS::RootedString spec_string(cx, JS::GetModuleRequestSpecifier(cx, request));
      std::string specifier, from;
      if (!spec_string || !string_text(cx, spec_string, specifier)) return nullptr;
      if (referrer.isString()) {
        JS::RootedString r(cx, referrer.toString());
        if (!string_text(cx, r, from)) return nullptr;
      }
      // Outside a run (an import() settling in a later job), the last run's loader.
      const ModuleLoader* loader = !self ? nullptr : self->loader ? self->loader
                                   : self->dynamic_loader         ? &self->dynamic_loader
                                                                  : nullptr;
      if (!loader) {
        JS_ReportErrorUTF8(cx, "cannot import '%s': no module loader", specifier.c_str());
        return nullptr;
      }
      auto found = (*loader)(specifier, from);
      if (!found) {
        JS_ReportErrorUTF8(cx, "%s", found.error().c_str());
        return nullptr;
      }
      return self->compile_module(found->key, found->source);
    } catch (const std::exception& e) {
      JS_ReportErrorUTF8(cx, "%s", e.what());
      return nullptr;
    }
  }

  bool run_jobs() {
    js::RunJobs(cx);
    // A job stopped by the watchdog leaves the rest of the queue for later.
    return !fired.load();
  }

  // Runs a classic script and then its queued jobs under one deadline. If the script's value is a
  // promise, `out` receives what it was fulfilled with, and a rejection becomes the error. The
  // caller must pass a rooted handle, as collections happen in between.
  ScriptResult<void> evaluate(std::string_view source, const Origin& origin, JS::MutableHandleValue out) {
    JS::CompileOptions options(cx);
    options.setFileAndLine(origin.file.c_str(), origin.line == 0 ? 1 : origin.line);
    JS::SourceText<mozilla::Utf8Unit> text;
    if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed)) return std::unexpected(take_error());
    arm();
    bool ok = JS::Evaluate(cx, options, text, out);
    if (!ok) {
      // `take_error` comes before `disarm`, which would clear the flag that marks a timeout.
      ScriptError err = take_error();
      disarm();
      return std::unexpected(std::move(err));
    }
    bool jobs_ok = run_jobs();
    if (!jobs_ok) {
      ScriptError err = take_error();
      disarm();
      return std::unexpected(std::move(err));
    }
    if (out.isObject()) {
      JS::RootedObject obj(cx, &out.toObject());
      if (JS::IsPromiseObject(obj)) {
        switch (JS::GetPromiseState(obj)) {
          case JS::PromiseState::Fulfilled:
            out.set(JS::GetPromiseResult(obj));
            break;
          case JS::PromiseState::Rejected: {
            // The rejection is reported through this result, so it is marked handled and dropped
            // from `rejected`; otherwise `take_unhandled_rejections` would give it a second time.
            JS::SetSettledPromiseIsHandled(cx, obj);
            std::erase_if(rejected, [&](const auto& p) { return p->get() == obj.get(); });
            ScriptError err = rejection_error(obj);
            disarm();
            return std::unexpected(std::move(err));
          }
          case JS::PromiseState::Pending: {
            // The job queue has already been run, so a promise still pending here has nothing left
            // in this call that could settle it.
            disarm();
            ScriptError err;
            err.message = "the script's promise never settled";
            err.file = origin.file;
            return std::unexpected(std::move(err));
          }
        }
      }
    }
    disarm();
    return {};
  }
};

namespace {

// Builds a context on the calling thread, or returns null with `error` filled in. Each failure
// after `JS_NewContext` destroys the context and nulls `impl->cx`, so that the destructor of
// `impl` doesn't do it again.
Context* create(const Limits& limits, std::string* error) {
  if (t_context_alive) {
    *error = "a JavaScript context is already alive on this thread";
    return nullptr;
  }
  auto impl = std::make_unique<Context>();
  impl->limits = limits;
  impl->cx = JS_NewContext(limits.heap_bytes);
  if (!impl->cx) {
    *error = "the JavaScript engine could not create a context";
    return nullptr;
  }
  t_context_alive = true;
  JSContext* cx = impl->cx;
  // Set before any script can run, since the interrupt, native and module callbacks read it to
  // find their `Context`.
  JS_SetContextPrivate(cx, impl.get());
  // Zero removes the engine's minimum wait between last-ditch collections, so an allocation
  // failing soon after another one still gets its collection.
  JS_SetGCParameter(cx, JSGC_MIN_LAST_DITCH_GC_PERIOD, 0);
  if (!js::UseInternalJobQueues(cx) || !JS::InitSelfHostedCode(cx)) {
    JS_DestroyContext(cx);
    impl->cx = nullptr;
    t_context_alive = false;
    *error = "the JavaScript engine could not start its self-hosted code";
    return nullptr;
  }
  JS_AddInterruptCallback(cx, &Context::on_interrupt);
  JS_SetGCCallback(cx, &Context::on_gc, impl.get());
  JS::SetPromiseRejectionTrackerCallback(cx, &Context::on_rejection, impl.get());
  JS::SetModuleResolveHook(JS_GetRuntime(cx), &Context::on_resolve);
  JS::SetModuleMetadataHook(JS_GetRuntime(cx), &Context::on_metadata);
  JS::SetModuleDynamicImportHook(JS_GetRuntime(cx), &Context::on_dynamic_import);

  JS::RealmOptions options;
  JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
  if (!global) {
    JS_DestroyContext(cx);
    impl->cx = nullptr;
    t_context_alive = false;
    *error = "the JavaScript engine could not create a global object";
    return nullptr;
  }
  impl->global = std::make_unique<JS::PersistentRootedObject>(cx, global);
  impl->previous_realm = JS::EnterRealm(cx, global);
  Context* raw = impl.get();
  // Started last, when no failure path remains that would destroy `cx` under the running thread.
  // It sleeps until the first `arm`.
  impl->watchdog = std::thread([raw] { raw->watch(); });
  return impl.release();
}

// Call this on the thread that created the context: the engine ties a context to its thread, and
// `t_context_alive` is cleared for the calling thread only.
void destroy(Context* context) { delete context; }

bool define_on(JSContext* cx, JS::HandleObject target, std::string_view name, Native* native, std::string* error) {
  std::string cname(name);
  JSFunction* fn =
      js::DefineFunctionWithReserved(cx, target, cname.c_str(), &Context::call_native, 0, JSPROP_ENUMERATE);
  if (!fn) {
    JS_ClearPendingException(cx);
    *error = "could not define the native function " + cname;
    return false;
  }
  // Stores the raw pointer that `call_native` reads back; `native` must therefore outlive the
  // function object.
  js::SetFunctionNativeReserved(JS_GetFunctionObject(fn), 0, JS::PrivateValue(native));
  return true;
}

// Defines a native on the global object, or on a global named `object`. Defining `log` and then
// `warn` on "console" makes the object the first time and finds it the second, so both end up on
// it.
bool define_function(Context* m, std::string_view object, std::string_view name, Native native,
                     std::string* error) {
  JSContext* cx = m->cx;
  if (object.empty()) {
    m->natives.push_back(std::make_unique<Native>(std::move(native)));
    return define_on(cx, *m->global, name, m->natives.back().get(), error);
  }
  std::string cobject(object);
  JS::RootedValue existing(cx);
  JS::RootedObject target(cx);
  bool found = false;
  if (!JS_HasProperty(cx, *m->global, cobject.c_str(), &found)) {
    JS_ClearPendingException(cx);
    *error = "could not look up the global " + cobject;
    return false;
  }
  // A global of that name which isn't an object, such as a number, can't hold the function and is
  // replaced by a new plain object.
  if (found && JS_GetProperty(cx, *m->global, cobject.c_str(), &existing) && existing.isObject()) {
    target = &existing.toObject();
  } else {
    JS_ClearPendingException(cx);
    target = JS_NewPlainObject(cx);
    if (!target || !JS_DefineProperty(cx, *m->global, cobject.c_str(), target, JSPROP_ENUMERATE)) {
      JS_ClearPendingException(cx);
      *error = "could not define the global object " + cobject;
      return false;
    }
  }
  m->natives.push_back(std::make_unique<Native>(std::move(native)));
  return define_on(cx, target, name, m->natives.back().get(), error);
}

ScriptResult<void> run(Context* m, std::string_view source, const Origin& origin) {
  JS::RootedValue value(m->cx);
  return m->evaluate(source, origin, &value);
}

ScriptResult<std::optional<std::string>> evaluate(Context* m, std::string_view source, const Origin& origin) {
  JSContext* cx = m->cx;
  JS::RootedValue value(cx);
  if (auto ok = m->evaluate(source, origin, &value); !ok) return std::unexpected(std::move(ok).error());
  // Both `null` and `undefined` give an empty optional, so a caller can tell them from the text
  // "null".
  if (value.isNullOrUndefined()) return std::optional<std::string>();
  // The conversion to text may run the value's own `toString`, so it gets a time limit of its own,
  // counted afresh from here.
  m->arm();
  std::string text;
  bool converted = value_text(cx, value, text);
  if (!converted) {
    ScriptError err = m->take_error();
    m->disarm();
    return std::unexpected(std::move(err));
  }
  m->disarm();
  return std::optional<std::string>(std::move(text));
}

ScriptResult<void> run_module(Context* context, std::string_view source, const Origin& origin,
                              const ModuleLoader& loader) {
  Context& m = *context;
  JSContext* cx = m.cx;
  struct LoaderScope {
    Context& m;
    ~LoaderScope() { m.loader = nullptr; }
  } scope{m};
  m.loader = &loader;
  // A copy, unlike `loader`, because an import() may run in a later job, after this call has
  // returned and the caller's loader is gone.
  m.dynamic_loader = loader;
  m.arm();
  auto failed = [&]() -> ScriptResult<void> {
    ScriptError err = m.take_error();
    m.disarm();
    return std::unexpected(std::move(err));
  };
  JS::RootedObject module(cx, m.compile_module(origin.file, source));
  if (!module) return failed();
  // Linking loads the static imports, at any depth, through `on_resolve`.
  if (!JS::ModuleInstantiate(cx, module)) {
    // A failed link leaves the module unusable: forget it, so a later run compiles afresh.
    m.modules.erase(origin.file);
    return failed();
  }
  JS::RootedValue result(cx);
  if (!JS::ModuleEvaluate(cx, module, &result)) return failed();
  // Jobs run before the result is examined, because a module with top-level await settles its
  // promise only through them.
  if (!m.run_jobs()) return failed();
  if (result.isObject()) {
    JS::RootedObject promise(cx, &result.toObject());
    if (JS::IsPromiseObject(promise)) {
      if (JS::GetPromiseState(promise) == JS::PromiseState::Rejected) {
        JS::SetSettledPromiseIsHandled(cx, promise);
        std::erase_if(m.rejected, [&](const auto& p) { return p->get() == promise.get(); });
        ScriptError err = m.rejection_error(promise);
        m.disarm();
        return std::unexpected(std::move(err));
      }
      if (JS::GetPromiseState(promise) == JS::PromiseState::Pending) {
        m.disarm();
        ScriptError err;
        err.message = "the module's top-level await never settled";
        err.file = origin.file;
        return std::unexpected(std::move(err));
      }
    }
  }
  m.disarm();
  return {};
}

// One deadline covers the whole queue, including jobs that other jobs add.
ScriptResult<void> drain_jobs(Context* m) {
  m->arm();
  bool ok = m->run_jobs();
  if (!ok) {
    ScriptError err = m->take_error();
    m->disarm();
    return std::unexpected(std::move(err));
  }
  m->disarm();
  return {};
}

std::vector<ScriptError> take_unhandled_rejections(Context* m) {
  JSContext* cx = m->cx;
  std::vector<ScriptError> out;
  // The list is moved out first: describing an error may run script code, and `on_rejection` could
  // then change the list during the loop. Each rejection is thus handed out once.
  auto rejected = std::move(m->rejected);
  m->rejected.clear();
  for (const auto& p : rejected) {
    JS::RootedObject promise(cx, p->get());
    out.push_back(m->rejection_error(promise));
  }
  return out;
}

void collect_garbage(Context* m) { JS_GC(m->cx); }

// Read by `arm`, so a new limit counts from the next run and doesn't move a deadline already set.
void set_time_limit(Context* m, std::chrono::milliseconds limit) { m->limits.time_limit = limit; }

// The entries are matched to the fields of `Table` by position, so their order here must follow
// its declaration.
constexpr Table kTable = {kAbi,       &start,    &shut_down,  &create,     &destroy,
                          &define_function,      &run,        &evaluate,   &run_module,
                          &drain_jobs, &set_time_limit, &take_unhandled_rejections, &collect_garbage};

}  // namespace

}  // namespace vornel::js_engine::module

// C linkage keeps the name unmangled and the default visibility exports it, so the loading process
// can look it up by name. The table is static data and is valid for as long as the module stays
// loaded.
extern "C" __attribute__((visibility("default"))) const vornel::js_engine::module::Table* vornel_js_engine_entry() {
  return &vornel::js_engine::module::kTable;
}
