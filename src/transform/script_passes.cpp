// The text passes as the configuration sets them up.
#include <algorithm>
#include <utility>

#include "config/config.hpp"
#include "config/env.hpp"
#include "js/minifier.hpp"
#include "js/parser.hpp"
#include "js/printer.hpp"
#include "js/toolchain.hpp"
#include "js/walk.hpp"
#include "platform/deep_stack.hpp"
#include "transform/script.hpp"
#include "transform/text_passes.hpp"

namespace vornel::transform {
namespace {

// The project's environment map for import.meta.env: prefixed process
// variables, the environment files of the mode and the built-in names.
EnvPairs load_project_env(const VornelConfig& config) {
  auto env = config::load_env(config.root.empty() ? std::filesystem::path(".") : config.root,
                              config.mode == Mode::Production, config.env_prefix);
  return EnvPairs(std::make_move_iterator(env.begin()), std::make_move_iterator(env.end()));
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

// The compressor over already printed code; the text stays as it is when it
// does not parse cleanly. With `max_depth` set, code that nests deeper is left
// to the caller: `too_deep` is set and the code comes back as it was.
std::string refold_here(std::string code, std::uint32_t max_depth = 0, bool* too_deep = nullptr) {
  for (bool module : {true, false}) {
    Arena arena(code.size() * 4 + 4096);
    js::ParseOptions parse_options;
    if (max_depth) parse_options.max_depth = max_depth;
    auto parsed = js::parse(arena, code, js::SourceType{js::Language::JavaScript, module, false}, parse_options);
    if (max_depth && (parsed.too_deep || js::nests_deeper_than(parsed.program, max_depth))) {
      *too_deep = true;
      return code;
    }
    if (parsed.panicked || !parsed.diagnostics.empty()) continue;
    js::PrintOptions popts;
    popts.minify = true;
    std::string before = js::print(parsed.program, parsed.comments, popts);
    js::compress(arena, parsed.program);
    std::string after = js::print(parsed.program, parsed.comments, popts);
    // Nothing folded: the text stays as the passes left it.
    return after == before ? code : after;
  }
  return code;
}

std::string refold_printed(std::string code) {
  // The parse, the compressor and the printer recurse as deep as the code nests.
  if (code.size() > kShallowInputBytes) {
    if (std::uint32_t depth = js::in_place_depth(code.size())) {
      bool too_deep = false;
      std::string out = refold_here(std::move(code), depth, &too_deep);
      if (!too_deep) return out;
      code = std::move(out);
    }
  }
  std::string out;
  run_deep(code.size(), [&] { out = refold_here(std::move(code)); });
  return out;
}

}  // namespace

TransformOutput complete_script_output(std::string printed, std::string_view source, std::string_view path,
                                       bool production, const VornelConfig& config,
                                       std::vector<std::string> dynamic_imports, std::vector<js::CodeMapping> mappings) {
  TextPassSettings settings = settings_from(config);
  if (production) settings.refold = refold_printed;
  // Vue's compile-time flags, as its documentation asks every build (and dev server) to define
  // them: the options API kept, the devtools hooks and hydration-mismatch details compiled out.
  if (printed.find("__VUE_") != std::string::npos) {
    for (const auto& [flag, value] : {std::pair<std::string_view, std::string_view>{"__VUE_OPTIONS_API__", "true"},
                                      {"__VUE_PROD_DEVTOOLS__", "false"},
                                      {"__VUE_PROD_HYDRATION_MISMATCH_DETAILS__", "false"}}) {
      bool set = std::any_of(settings.define.begin(), settings.define.end(),
                             [&](const auto& d) { return d.first == flag; });
      if (!set) settings.define.emplace_back(std::string(flag), std::string(value));
    }
  }
  auto passes = run_text_passes(std::move(printed), source, path, production, settings, std::move(mappings));
  TransformOutput out;
  out.code = std::move(passes.code);
  out.dynamic_imports = std::move(dynamic_imports);
  out.map = std::move(passes.map);
  out.extracted = std::move(passes.extracted);
  out.is_worker = is_worker_module(path, source);
  return out;
}

}  // namespace vornel::transform
