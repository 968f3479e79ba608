#pragma once
// Room `js_engine`: the embedded JavaScript engine behind a small interface of
// our own. Uses `platform` (and the engine library, in js_engine.cpp only).
//
// The embedded JavaScript engine behind a small interface of our own.
//
// The engine library's headers are very costly to compile and define macros
// that clash with ours, so they are included only in js_engine.cpp; every
// other file sees this header alone. Its pieces:
//
// - `EngineProcess`: the process-wide start-up and shut-down of the engine.
//   Exactly one lives, as a local of `main` (or of a test program's main), so
//   that every way out of the process unwinds through it after the last
//   context is gone. Without it, `Context::create` fails with an error.
// - `Context`: one engine context with one global object holding only the
//   standard JavaScript globals (no file system, process, network, timers or
//   module loader). A context and everything in it belong to the thread that
//   created it; one context lives per thread at a time (a second `create` on
//   the same thread fails). Every script run is bounded by a wall-clock
//   watchdog and the context's garbage-collected heap by a limit (`Limits`);
//   both end in a `ScriptError`, after which the context stays usable.
// - Natives: C++ functions callable from scripts, registered as global
//   functions or as function properties of a global plain object. They see
//   their arguments already converted with the standard string conversion
//   (a conversion that throws gives the empty text), at most
//   `kNativeTextLimit` characters of them per call (the rest cut, with a
//   note saying how much), and return a string or `undefined`. A C++
//   exception never crosses into the engine: a native that throws makes the
//   call throw a JavaScript error. Time spent in a native counts against the
//   script's time limit: a call that returns after it stops the script.
// - Evaluation: a classic script (no module syntax) from UTF-8 text of any
//   content, NUL bytes included, with a file name and first line for
//   messages. `run` discards the completion value; `evaluate` converts it to
//   text. After a script, pending promise jobs are run, so promise reactions
//   settle before the call returns; `evaluate` waits for a promise completion
//   value to settle the same way and converts its fulfilment value (a
//   rejection is the script's error). `run_module` runs module text whose
//   imports a caller-given loader finds; each module runs once per context.
// - Errors: `ScriptError` with the engine's message text ("TypeError: x is not
//   a function"), the file, line and column where it was thrown, and the
//   stack; `kind` tells a thrown exception from a time-out and from running
//   out of heap.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace vornel::js_engine {

class EngineProcess {
 public:
  // Starts the engine; a failure is a fatal error of the process.
  EngineProcess();
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;
};

// Whether an `EngineProcess` is alive.
bool engine_started();

// Characters of argument text one native call receives, all arguments together.
inline constexpr std::size_t kNativeTextLimit = std::size_t(4) << 20;

struct Limits {
  // Longest wall-clock time of one `run`/`evaluate` call (jobs included).
  std::chrono::milliseconds time_limit = std::chrono::seconds(10);
  // Cap of the garbage-collected heap, in bytes.
  std::uint32_t heap_bytes = 512u * 1024 * 1024;
};

struct ScriptError {
  enum class Kind { Exception, Timeout, OutOfMemory };
  Kind kind = Kind::Exception;
  // The engine's text of the error, e.g. "SyntaxError: unexpected token: '}'".
  std::string message;
  std::string file;
  std::uint32_t line = 0;    // 0 when unknown
  std::uint32_t column = 0;  // 0 when unknown
  std::string stack;         // may be empty

  // "message (file:line:column)", the location left out when unknown.
  std::string located() const;
};

template <typename T>
using ScriptResult = std::expected<T, ScriptError>;

// Where a script comes from, for messages and stacks.
struct Origin {
  std::string file;
  std::uint32_t line = 1;
};

// A module that a loader found: `key` names it (a canonical path, say; a
// context evaluates one module per key), `source` is its module text.
struct ModuleSource {
  std::string key;
  std::string source;
};
// Finds the module that `specifier` names, imported by the module whose key is
// `referrer`; the error text becomes the importing script's error.
using ModuleLoader =
    std::function<std::expected<ModuleSource, std::string>(std::string_view specifier, std::string_view referrer)>;

// A native's return: a string, or nullopt for `undefined`.
using NativeReturn = std::optional<std::string>;
using Native = std::function<NativeReturn(std::span<const std::string> args)>;

class Context {
 public:
  static Result<Context> create(const Limits& limits = {});
  Context(Context&&) noexcept;
  Context& operator=(Context&&) noexcept;
  ~Context();

  // Defines a global function.
  Status define_function(std::string_view name, Native native);
  // Defines `object.name` as a function; `object` is created as a global plain
  // object when the global has no object of that name.
  Status define_object_function(std::string_view object, std::string_view name, Native native);

  // Runs a script; the completion value is dropped (never converted).
  ScriptResult<void> run(std::string_view source, const Origin& origin = {});
  // Runs a script and converts its completion value (a promise: its settled
  // value) with the standard string conversion; nullopt for undefined or null.
  ScriptResult<std::optional<std::string>> evaluate(std::string_view source, const Origin& origin = {});

  // Runs a module text (import/export syntax, strict) with its imports, which
  // `loader` finds; the module's key is `origin.file`. Top-level await is
  // settled through the job queue.
  ScriptResult<void> run_module(std::string_view source, const Origin& origin, const ModuleLoader& loader);

  // The longest wall-clock time of each later call (replaces the limit the
  // context was created with).
  void set_time_limit(std::chrono::milliseconds limit);

  // Runs pending promise jobs (the watchdog bounds them too).
  ScriptResult<void> drain_jobs();

  // Promise rejections that no handler took, since the last call, each as if
  // its reason had been thrown (the text, and the stack of an error).
  std::vector<ScriptError> take_unhandled_rejections();

  // Forces a full garbage collection (benchmarks, tests).
  void collect_garbage();

  struct Impl;

 private:
  explicit Context(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vornel::js_engine
