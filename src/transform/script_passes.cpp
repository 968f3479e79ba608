// The text passes as the configuration sets them up.
#include <utility>

#include "config/config.hpp"
#include "transform/script.hpp"
#include "transform/text_passes.hpp"

namespace vornel::transform {
namespace {

// The variables a module may see through import.meta.env: the prefixed
// process variables and the three built-in names of the mode.
// TODO(env files): read .env, .env.local and the mode files once the
// configuration's environment loader is part of the build.
EnvPairs load_project_env(const VornelConfig& config) {
  EnvPairs env;
  for (auto& [name, value] : process_environment()) {
    if (env_name_selected(name, config.env_prefix)) env.emplace_back(std::move(name), std::move(value));
  }
  bool production = config.mode == Mode::Production;
  env.emplace_back("VORNEL_DEV", production ? "false" : "true");
  env.emplace_back("VORNEL_PROD", production ? "true" : "false");
  env.emplace_back("VORNEL_MODE", std::string(config::mode_name(config.mode)));
  return env;
}

TextPassSettings settings_from(const VornelConfig& config) {
  TextPassSettings s;
  s.root = config.root.empty() ? std::filesystem::path(".") : config.root;
  s.env_prefix = config.env_prefix;
  s.env_inline = config.build.env_inline;
  for (const auto& [k, v] : config.define) s.define.emplace_back(k, v);
  s.framework_react = config.framework == Framework::React;
  s.source_maps = config.source_maps;
  s.source_map_mode = config.build.source_map_mode;
  s.load_env = [&config] { return load_project_env(config); };
  return s;
}

}  // namespace

TransformOutput complete_script_output(std::string printed, std::string_view source, std::string_view path,
                                       bool production, const VornelConfig& config,
                                       std::vector<std::string> dynamic_imports) {
  auto passes = run_text_passes(std::move(printed), source, path, production, settings_from(config));
  TransformOutput out;
  out.code = std::move(passes.code);
  out.dynamic_imports = std::move(dynamic_imports);
  out.map = std::move(passes.map);
  out.extracted = std::move(passes.extracted);
  out.is_worker = is_worker_module(path, source);
  return out;
}

}  // namespace vornel::transform
