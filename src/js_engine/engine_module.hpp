#pragma once
// The interface between the process and the JavaScript engine module.
//
// The engine library is large (tens of megabytes, most of the process's load
// time relocations), so it lives in a shared module of its own next to the
// executable, which the process loads with dlopen the first time it creates a
// context; commands that run no JavaScript never load it. The module is built
// with the executable by the same compiler, so the table below passes our own
// C++ types; its `abi` number tells a module of another build apart.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "js_engine/js_engine.hpp"

namespace vornel::js_engine::module {

struct Context;  // one engine context, owned by the module

struct Table {
  std::uint32_t abi;
  // Starts the engine; false when it could not. Once per process: later calls
  // return the first answer.
  bool (*start)();
  // Shuts the engine down after the last context is gone.
  void (*shut_down)();
  // A context on the calling thread; null with the reason in *error.
  Context* (*create)(const Limits& limits, std::string* error);
  void (*destroy)(Context* context);
  // Defines a global function (`object` empty) or a function property of the
  // global plain object `object`; false with the reason in *error.
  bool (*define_function)(Context* context, std::string_view object, std::string_view name, Native native,
                          std::string* error);
  ScriptResult<void> (*run)(Context* context, std::string_view source, const Origin& origin);
  ScriptResult<std::optional<std::string>> (*evaluate)(Context* context, std::string_view source,
                                                        const Origin& origin);
  ScriptResult<void> (*run_module)(Context* context, std::string_view source, const Origin& origin,
                                   const ModuleLoader& loader);
  ScriptResult<void> (*drain_jobs)(Context* context);
  void (*set_time_limit)(Context* context, std::chrono::milliseconds limit);
  std::vector<ScriptError> (*take_unhandled_rejections)(Context* context);
  void (*collect_garbage)(Context* context);
};

inline constexpr std::uint32_t kAbi = 3;
inline constexpr const char* kEntry = "vornel_js_engine_entry";
inline constexpr const char* kFile = "libvornel-js.so";

}  // namespace vornel::js_engine::module

namespace vornel::js_engine {

// Where the process looks for the module, in order: next to the running
// executable, then where this build put it.
std::vector<std::string> engine_module_candidates();
// Loads the module at `path` and checks that it is of this build; a clear
// error when it is missing, broken or of another build.
Result<const module::Table*> open_engine_module(const std::string& path);

}  // namespace vornel::js_engine

// The module's one exported symbol.
extern "C" const vornel::js_engine::module::Table* vornel_js_engine_entry();
