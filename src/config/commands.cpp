/*
 * Builds and prints the configuration report, and writes the type declarations for environment
 * variables. The report is put together as one string: the file found in the directory is turned
 * into a JSON value and validated, then the already loaded record is summarised. A file that does
 * not parse becomes a warning inside the report, while a read failure is returned as an error. The
 * two command functions add only the terminal output around the functions that do the work.
 */
#include "config/commands.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "config/discovery.hpp"
#include "config/env.hpp"
#include "config/validate.hpp"
#include "json/json.hpp"
#include "platform/fs.hpp"

namespace vornel::config {

namespace stdfs = std::filesystem;

namespace {

// ["a", "b"]: quotes, backslashes and control characters escaped.
std::string list_form(const std::vector<std::string>& items) {
  // The prefix `string ` is seven characters long, so cutting at 7 turns `string "a"` into `"a"`.
  // An empty list gives `[]`.
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    // describe gives: string "..."
    out += json::describe_unexpected_string(items[i]).substr(7);
  }
  out += "]";
  return out;
}

std::string_view display_framework(Framework f) {
  switch (f) {
    case Framework::React: return "React";
    case Framework::Vue: return "Vue";
    case Framework::Svelte: return "Svelte";
    case Framework::Solid: return "Solid";
    default: return "Auto";
  }
}

std::string_view on_off(bool b) { return b ? "enabled" : "disabled"; }

// The value a found configuration file is validated as, if any.
std::optional<json::Value> value_to_validate(const stdfs::path& file, const std::string& text) {
  // JSON is validated as parsed, without going through VornelConfig first, so the validator sees
  // the user's own keys and values.
  if (file.extension() == ".json") {
    auto v = json::parse(text);
    if (!v) return std::nullopt;
    return std::move(*v);
  }
  // A script must load as a configuration before its literal is looked at; if it does not, there
  // is nothing to validate.
  auto config = load_config_from_script(text);
  if (!config) return std::nullopt;
  // The object literal with the keys as the user wrote them.
  if (auto obj = script_object_json(text)) {
    if (auto v = json::parse(*obj)) return std::move(*v);
  }
  // Fallback when the literal's text cannot be parsed on its own: the loaded record is converted
  // back to a value.
  return config_to_value(*config);
}

}  // namespace

Result<std::string> config_command_output(const VornelConfig& loaded, const stdfs::path& dir) {
  std::string out = "\n  \x1b[36mvornel config\x1b[0m \xe2\x80\x94 validating configuration\n\n";
  // The file is looked up again here, independently of how `loaded` was obtained; the summary
  // below comes from `loaded` alone.
  if (auto file = find_config_file(dir)) {
    VORNEL_TRY(text, read_text_file(*file));
    auto value = value_to_validate(*file, text);
    // A file that does not parse does not end the report; the summary still follows.
    if (!value) {
      out += "  \x1b[33m\xe2\x9a\xa0\x1b[0m Could not parse config for validation \xe2\x80\x94 check syntax\n\n";
    } else {
      auto issues = validate_config(*value);
      if (issues.empty()) {
        out += "  \x1b[32m\xe2\x9c\x93\x1b[0m Config is valid \xe2\x80\x94 no issues found\n\n";
      } else {
        out += fmt::format("  \x1b[33m{} validation issue(s) found:\x1b[0m\n\n", issues.size());
        out += format_config_issues(issues);
      }
    }
  } else {
    out += "  \x1b[33m\xe2\x9a\xa0\x1b[0m No config file found \xe2\x80\x94 using defaults\n\n";
    out += "  \x1b[90mRun `vornel init` to generate a config file\x1b[0m\n\n";
  }
  out += "  \x1b[1mCurrent configuration:\x1b[0m\n\n";
  out += fmt::format("    Entry:          {}\n", list_form(loaded.entry));
  out += fmt::format("    Framework:      {}\n", display_framework(loaded.framework));
  out += fmt::format("    Out dir:        {}\n", loaded.out_dir.string());
  out += fmt::format("    Dev server:     {}:{}\n", loaded.dev_server.host, loaded.dev_server.port);
  out += fmt::format("    HMR:            {}\n", on_off(loaded.dev_server.hmr));
  out += fmt::format("    Source maps:    {}\n", on_off(loaded.source_maps));
  out += fmt::format("    Cache:          {} ({})\n", on_off(loaded.cache.enabled), loaded.cache.dir.string());
  out += fmt::format("    Env prefix:     {}\n", list_form(loaded.env_prefix));
  out += fmt::format("    Plugins:        {} configured\n", loaded.plugins.size());
  if (loaded.edge_target) out += fmt::format("    Edge target:    {}\n", *loaded.edge_target);
  out += "\n";
  return out;
}

Status run_config_command(const VornelConfig& loaded) {
  // The report is complete before anything is printed, so a failed read leaves stdout untouched.
  VORNEL_TRY(out, config_command_output(loaded, "."));
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return {};
}

Result<stdfs::path> write_env_types(const VornelConfig& config) {
  VORNEL_TRY(env, load_env_checked(config.root, config.mode == Mode::Production, config.env_prefix));
  std::string text = render_env_dts(env, config.env_prefix);
  stdfs::path target = config.root / "vornel-env.d.ts";
  // The atomic write keeps a reader from seeing a half-written declaration file.
  VORNEL_CHECK(fs::write_file_atomic(target, text));
  return target;
}

Status run_generate_env_types_command(const VornelConfig& config) {
  // Flushed before the work starts, so the heading is shown even when writing fails.
  std::fputs("\n  \x1b[36mvornel generate-env-types\x1b[0m \xe2\x80\x94 generating .d.ts for import.meta.env\n\n", stdout);
  std::fflush(stdout);
  VORNEL_TRY(path, write_env_types(config));
  std::fputs(fmt::format("  \x1b[32m\xe2\x9c\x93\x1b[0m Generated {}\n\n", path.string()).c_str(), stdout);
  std::fflush(stdout);
  return {};
}

}  // namespace vornel::config
