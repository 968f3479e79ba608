#pragma once
// The plugin host: user plugin files (JavaScript) loaded into one engine
// context. What the host knows of a plugin (name, `apply`, which hooks it
// declares) comes from a plain text search of the file; the file is also
// evaluated, so that its top-level definitions exist in the context for the
// callers' later scripts (the dev server's configureServer wrapper) and so
// that an evaluation error is reported.
//
// The host and its context belong to the thread that created it.
#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "js_engine/js_engine.hpp"
#include "platform/error.hpp"

namespace vornel::plugin_host {

inline constexpr std::string_view kLogTarget = "vidodozere_js_plugin_host";
// Longest run of one plugin script; a plugin that runs away is stopped and
// reported as an evaluation error.
inline constexpr std::chrono::seconds kScriptTimeLimit{10};
// Cap of a host context's garbage-collected heap.
inline constexpr std::uint32_t kHeapLimitBytes = 256u * 1024 * 1024;

// The eight well-known hooks, in the order of `JsPlugin`'s flags.
inline constexpr std::array<std::string_view, 8> kHookNames = {
    "resolveId", "load", "transform", "transformIndexHtml", "configureServer", "buildStart", "buildEnd",
    "generateBundle"};

struct JsPlugin {
  std::string name;
  std::string source;  // the file as read, unchanged
  std::string path;    // as the caller passed it
  std::optional<std::string> apply;
  bool has_resolve_id = false;
  bool has_load = false;
  bool has_transform = false;
  bool has_transform_index_html = false;
  bool has_configure_server = false;
  bool has_build_start = false;
  bool has_build_end = false;
  bool has_generate_bundle = false;
};

struct JsPluginHost {
  js_engine::Context context;  // `console.log` is `plugin_console_log`
  std::vector<JsPlugin> plugins;
};

js_engine::Limits default_limits();

// A fresh context with the standard globals and `console.log`. Fails only
// when the engine cannot give this thread a context (not started, or another
// context alive on this thread).
Result<JsPluginHost> create_plugin_host(const js_engine::Limits& limits = default_limits());

// Loads the files in order, appending one plugin per readable file. A missing
// path is skipped with a warning; a file that cannot be read as UTF-8 text
// ends the call with that error (earlier plugins stay loaded); an evaluation
// error is a warning and the plugin is still listed.
Status load_plugins(JsPluginHost& host, std::span<const std::string> paths);

// Logs "[plugin:{name}] buildStart" for every plugin that declares the hook.
void notify_build_start(std::span<const JsPlugin> plugins);

// Releases the context, everything in it, and the plugin list.
void drop_plugin_host(JsPluginHost host);

// The native behind `console.log`: the texts joined with one space, logged.
void plugin_console_log(std::span<const std::string> args);

// ---- The text search, on its own for callers and tests. ----

// The quoted value after the first `key:` of the text (double quotes tried
// first, then single quotes; no escapes); nullopt when there is none.
std::optional<std::string> property_value(std::string_view text, std::string_view key);
// Whether the text declares hook `name` (`name:`, `name(` or `name :`).
bool declares_hook(std::string_view text, std::string_view name);
// The plugin's name: its name property, else the path's file stem, else "anonymous".
std::string plugin_name(std::string_view text, std::string_view path);

// ---- What the dev server runs in the host. ----

struct RegisteredServerHook {
  std::string plugin;  // the plugin's name
  std::string text;    // what its configureServer hook registered
};

// The script that evaluates a plugin's code as an expression, calls its
// configureServer with a recording server object and gives the recorded
// function texts as a JSON array (or null when nothing was registered).
std::string configure_server_wrapper(std::string_view plugin_source);

// Runs the configureServer wrapper for every plugin that declares the hook,
// in list order, in the host's context; returns what they registered.
std::vector<RegisteredServerHook> run_configure_server_hooks(JsPluginHost& host);

}  // namespace vornel::plugin_host
