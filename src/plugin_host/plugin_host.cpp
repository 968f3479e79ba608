/*
 * Loads plugin scripts into one engine context and collects what their configureServer hooks
 * register. `create_plugin_host` comes first, then `load_plugins`, which describes each file by
 * text search, runs it and appends it to the host's list; `run_configure_server_hooks` later goes
 * through that list in the same context. The text search only decides which plugins are tried, and
 * the generated script checks again that the hook is a function. A plugin whose script fails costs
 * a warning and does not stop the others.
 */
#include "plugin_host/plugin_host.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "json/json.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"

namespace vornel::plugin_host {

namespace stdfs = std::filesystem;

js_engine::Limits default_limits() {
  js_engine::Limits limits;
  limits.time_limit = kScriptTimeLimit;
  limits.heap_bytes = kHeapLimitBytes;
  return limits;
}

void plugin_console_log(std::span<const std::string> args) {
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    line += args[i];
  }
  log::info(kLogTarget, "[plugin console] {}", line);
}

Result<JsPluginHost> create_plugin_host(const js_engine::Limits& limits) {
  VORNEL_TRY(context, js_engine::Context::create(limits));
  // A refusal to define `console` leaves the host without it.
  (void)context.define_object_function("console", "log", [](std::span<const std::string> args) {
    plugin_console_log(args);
    return js_engine::NativeReturn();
  });
  return JsPluginHost{std::move(context), {}};
}

// Only the first `key:` counts: if no quoted value follows it, later ones are not tried. For
// `name: 'demo'` the pattern ends at 5, the space moves `pos` to 6, the closing quote is at 5
// within `rest`, and the 4 characters between give demo. An empty pair of quotes gives an empty
// string, not nullopt.
std::optional<std::string> property_value(std::string_view text, std::string_view key) {
  std::string pattern(key);
  pattern += ':';
  std::size_t at = text.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t pos = at + pattern.size();
  while (pos < text.size()) {
    // Decoding advances `next`; `pos` follows only once the character proves to be white space, so
    // it stops at the start of the first other character, even after multi-byte spaces.
    std::size_t next = pos;
    char32_t cp = text::next_code_point(text, next);
    if (!text::is_white_space(cp)) break;
    pos = next;
  }
  std::string_view rest = text.substr(pos);
  for (char quote : {'"', '\''}) {
    if (rest.empty() || rest.front() != quote) continue;
    std::size_t close = rest.find(quote, 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(1, close - 1));
  }
  return std::nullopt;
}

// The suffix must follow the name directly, so `transformIndexHtml(` does not count as
// `transform`. The text is not parsed: a match inside a comment or string counts too.
bool declares_hook(std::string_view text, std::string_view name) {
  for (std::string_view suffix : {":", "(", " :"}) {
    std::string pattern(name);
    pattern += suffix;
    if (text.find(pattern) != std::string_view::npos) return true;
  }
  return false;
}

// For plugins/banner.js without a name property this gives banner. A path that ends in a slash has
// no file name and falls through to the last resort, as does a stem that is not valid UTF-8.
std::string plugin_name(std::string_view text, std::string_view path) {
  if (auto name = property_value(text, "name")) return *name;
  stdfs::path p{std::string(path)};
  if (p.has_filename()) {
    std::string stem = p.stem().string();
    if (text::valid_utf8(stem)) return stem;
  }
  return "anonymous";
}

namespace {

JsPlugin describe_plugin(std::string source, std::string path) {
  JsPlugin plugin;
  plugin.name = plugin_name(source, path);
  // Matched to `kHookNames` by index alone, so both lists must keep the same order and length; a
  // new hook has to be added to both at the same place.
  bool* flags[] = {&plugin.has_resolve_id,      &plugin.has_load,           &plugin.has_transform,
                   &plugin.has_transform_index_html, &plugin.has_configure_server, &plugin.has_build_start,
                   &plugin.has_build_end,       &plugin.has_generate_bundle};
  for (std::size_t i = 0; i < kHookNames.size(); ++i) *flags[i] = declares_hook(source, kHookNames[i]);
  plugin.apply = property_value(source, "apply");
  // Moved last, because the name, the flags and `apply` are all read from this text.
  plugin.source = std::move(source);
  plugin.path = std::move(path);
  return plugin;
}

}  // namespace

Status load_plugins(JsPluginHost& host, std::span<const std::string> paths) {
  for (const std::string& path : paths) {
    std::error_code ec;
    (void)stdfs::status(stdfs::path(path), ec);
    // A path whose status cannot be obtained is skipped and the loop goes on, whereas the UTF-8
    // check further down ends the whole call.
    if (ec) {
      log::warn(kLogTarget, "Plugin file not found: {}", path);
      continue;
    }
    VORNEL_TRY(source, fs::read_file(stdfs::path(path)));
    if (!text::valid_utf8(source)) return failf("Failed to read {}: stream did not contain valid UTF-8", path);
    // `source` is moved from here on; the code below uses `plugin.source`.
    JsPlugin plugin = describe_plugin(std::move(source), path);
    log::info(kLogTarget, "Loaded JS plugin: {}", plugin.name);
    if (plugin.source.find('\0') != std::string::npos) {
      // A NUL byte has no place in a script file: report it rather than hand
      // the engine a text that other tools would read cut short.
      log::warn(kLogTarget, "Failed to evaluate plugin {}: {}", plugin.name, "the file contains a NUL byte");
    } else if (auto ran = host.context.run(plugin.source, {plugin.path, 1}); !ran) {
      log::warn(kLogTarget, "Failed to evaluate plugin {}: {}", plugin.name, ran.error().located());
    }
    // Appended even when evaluation failed, so its hooks are still announced and its
    // configureServer is still tried.
    host.plugins.push_back(std::move(plugin));
  }
  return {};
}

void notify_build_start(std::span<const JsPlugin> plugins) {
  for (const JsPlugin& plugin : plugins) {
    if (plugin.has_build_start) log::info(kLogTarget, "[plugin:{}] buildStart", plugin.name);
  }
}

// Taking the host by value does the work: the caller moves it in, and it is destroyed with the
// parameter.
void drop_plugin_host(JsPluginHost host) { (void)host; }

// The source is placed after `var __pluginModule =`, so it has to be an expression, such as an
// object literal. Otherwise the whole script fails to parse, which its own try block cannot catch
// and the caller sees as an evaluation error. An exception thrown while it runs is caught inside,
// logged through `console.log`, and yields null.
std::string configure_server_wrapper(std::string_view plugin_source) {
  std::string out;
  out.reserve(plugin_source.size() + 800);
  out += "\n(function() {\n  try {\n    var __pluginModule = ";
  out += plugin_source;
  // On a line of its own, so a line comment at the end of the code cannot swallow it.
  out += "\n;\n";
  // Functions cannot leave the engine as such, so their source text is recorded. `on('close', fn)`
  // becomes on:close: followed by that text, while `use(fn)` records the text alone; arguments
  // that are not functions are ignored.
  out +=
      "    if (__pluginModule && typeof __pluginModule.configureServer === 'function') {\n"
      "      var __registered = [];\n"
      "      var __server = {\n"
      "        use: function(fn) {\n"
      "          if (typeof fn === 'function') __registered.push(fn.toString());\n"
      "        },\n"
      "        on: function(event, fn) {\n"
      "          if (typeof fn === 'function') __registered.push('on:' + event + ':' + fn.toString());\n"
      "        }\n"
      "      };\n"
      "      __pluginModule.configureServer(__server);\n"
      "      if (__registered.length > 0) {\n"
      "        return JSON.stringify(__registered);\n"
      "      }\n"
      "    }\n"
      "  } catch(e) {\n"
      "    console.log('Plugin configureServer error: ' + e.message);\n"
      "  }\n"
      "  return null;\n"
      "})()\n";
  return out;
}

std::vector<RegisteredServerHook> run_configure_server_hooks(JsPluginHost& host) {
  std::vector<RegisteredServerHook> out;
  for (const JsPlugin& plugin : host.plugins) {
    if (!plugin.has_configure_server) continue;
    log::info(kLogTarget, "[plugin:{}] configureServer", plugin.name);
    // This evaluates the plugin's code a second time, after the run in `load_plugins`, so its
    // top-level side effects happen again.
    auto result = host.context.evaluate(configure_server_wrapper(plugin.source), {plugin.path, 1});
    if (!result) {
      log::warn(kLogTarget, "[plugin:{}] configureServer execution error: {}", plugin.name, result.error().message);
      continue;
    }
    // Null means that nothing was registered or that the script caught an exception, which it has
    // already logged.
    if (!*result) continue;
    auto parsed = json::parse(**result);
    if (!parsed || !parsed->is_array()) continue;
    const json::Array& items = *parsed->as_array();
    // All or nothing: the whole array is checked before anything is appended, so one item that is
    // not a string discards this plugin's list and leaves the others' entries alone.
    bool all_strings = true;
    for (const json::Value& item : items) all_strings = all_strings && item.is_string();
    if (!all_strings) continue;
    for (const json::Value& item : items) out.push_back({plugin.name, *item.as_string()});
  }
  return out;
}

}  // namespace vornel::plugin_host
