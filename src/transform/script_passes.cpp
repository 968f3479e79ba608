// The text passes as the configuration sets them up.
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>

#include "config/config.hpp"
#include "config/env.hpp"
#include "js/minifier.hpp"
#include "js/semantic.hpp"
#include "js/parser.hpp"
#include "js/printer.hpp"
#include "js/toolchain.hpp"
#include "js/walk.hpp"
#include "json/json.hpp"
#include "platform/deep_stack.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "transform/script.hpp"
#include "transform/source_map.hpp"
#include "transform/text_passes.hpp"

namespace vornel::transform {
namespace {

// The mode name of this thread's transforms, when a ModeNameScope sets one.
thread_local const std::string* mode_name_override = nullptr;

// The project's environment map for import.meta.env: prefixed process
// variables, the environment files of the mode and the built-in names.
EnvPairs load_project_env(const VornelConfig& config, const std::string* mode) {
  const std::filesystem::path root = config.root.empty() ? std::filesystem::path(".") : config.root;
  auto env = mode ? config::load_env_for_mode(root, *mode, config.env_prefix)
                  : config::load_env(root, config.mode == Mode::Production, config.env_prefix);
  return EnvPairs(std::make_move_iterator(env.begin()), std::make_move_iterator(env.end()));
}

TextPassSettings settings_from(const VornelConfig& config) {
  // Made once for every module: each field is made from the configuration's directly, rather than
  // from its default first (a path to split, a list to allocate).
  static const std::filesystem::path current_directory(".");
  TextPassSettings s{.root = config.root.empty() ? current_directory : config.root,
                     .env_prefix = config.env_prefix,
                     .env_inline = config.build.env_inline,
                     .define = EnvPairs(config.define.begin(), config.define.end()),
                     .framework_react = config.framework == Framework::React,
                     .source_maps = config.source_maps,
                     .source_map_mode = config.build.source_map_mode};
  if (mode_name_override) s.mode = *mode_name_override;
  // Two pointers, kept in the function's own room: the mode name outlives the module's passes (a
  // ModeNameScope around them sets it).
  s.load_env = [&config, mode = mode_name_override] { return load_project_env(config, mode); };
  return s;
}

// The compressor over already printed code; the text stays as it is when it
// does not parse cleanly. With `max_depth` set, code that nests deeper is left
// to the caller: `too_deep` is set and the code comes back as it was. With
// `mappings` (offsets into `code` and the source), the reprint's own mappings
// lead through them to the source.
std::string refold_here(std::string code, std::vector<js::CodeMapping>* mappings, std::uint32_t max_depth = 0,
                        bool* too_deep = nullptr) {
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
    std::vector<js::CodeMapping> reprinted;
    if (mappings) {
      reprinted.reserve(mappings->size() + mappings->size() / 8 + 16);
      popts.mappings = &reprinted;
    }
    std::string after = js::print(parsed.program, parsed.comments, popts);
    // Nothing folded: the text stays as the passes left it.
    if (after == before) return code;
    if (mappings) *mappings = compose_mappings(reprinted, *mappings);
    return after;
  }
  return code;
}

std::string refold_printed(std::string code, std::vector<js::CodeMapping>* mappings) {
  // The parse, the compressor and the printer recurse as deep as the code nests.
  if (code.size() > kShallowInputBytes) {
    if (std::uint32_t depth = js::in_place_depth(code.size())) {
      bool too_deep = false;
      std::string out = refold_here(std::move(code), mappings, depth, &too_deep);
      if (!too_deep) return out;
      code = std::move(out);
    }
  }
  std::string out;
  run_deep(code.size(), [&] { out = refold_here(std::move(code), mappings); });
  return out;
}

// Whether the package a bare specifier names, as found from the importing file's directory
// upwards, says in its package.json that it has no side effects ("sideEffects": false).
bool package_has_no_side_effects(std::string_view specifier, const std::filesystem::path& from) {
  std::size_t cut = specifier.find('/');
  if (specifier.starts_with('@') && cut != std::string_view::npos) cut = specifier.find('/', cut + 1);
  std::string name(specifier.substr(0, cut));
  if (name.empty() || name.starts_with('.') || name.find(':') != std::string::npos) return false;
  for (std::filesystem::path dir = from; !dir.empty(); dir = dir.parent_path()) {
    auto manifest = dir / "node_modules" / name / "package.json";
    if (auto text = fs::read_file(manifest)) {
      auto value = json::parse(*text);
      if (!value) return false;
      const json::Value* flag = value->get("sideEffects");
      return flag && flag->as_bool() && !*flag->as_bool();
    }
    if (dir == dir.parent_path()) break;
  }
  return false;
}

// What a production module no longer uses once its passes folded code away (as Vue's devtools
// hooks go once its flags are defined): top-level function declarations nothing calls, then the
// imports nothing reads when their package declares itself free of side effects, so that such a
// package is neither shipped nor loaded. Blanks keep every later position (and the source map).
std::string drop_unused_declarations(std::string code, std::string_view path, const std::filesystem::path& root) {
  if (code.find("import") == std::string::npos) return code;
  std::filesystem::path from = std::filesystem::path(std::string(path)).parent_path();
  if (from.is_relative()) from = root / from;
  std::map<std::string, bool> pure;  // specifier -> package without side effects
  for (int round = 0; round < 8; ++round) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    bool gave_up = false;
    run_deep(code.size(), [&] {
      Arena arena(code.size() * 4 + 4096);
      auto parsed = js::parse(arena, code, js::SourceType{js::Language::JavaScript, true, false});
      if (parsed.panicked || !parsed.diagnostics.empty()) {
        gave_up = true;
        return;
      }
      js::SemanticModel model = js::analyze(parsed.program, {.resolved = false, .names = false});
      auto unread = [&](const js::Node* local) {
        const js::Symbol* sym = local ? model.top_level(local->text) : nullptr;
        return sym && sym->references == 0;
      };
      for (js::Node* s : parsed.program->list) {
        if (s->kind == js::Kind::Function && s->a && s->d && unread(s->a)) {
          spans.emplace_back(s->start, s->end);
          continue;
        }
        if (s->kind != js::Kind::Import || !s->b || (!s->a && s->list.empty())) continue;
        std::string specifier = js::string_value(s->b);
        if (specifier.starts_with('.') || specifier.starts_with('/')) continue;
        bool unused = !s->a || unread(s->a);
        for (js::Node* binding : s->list) unused = unused && unread(binding->kind == js::Kind::ImportNamespace ? binding->a : binding->b);
        if (!unused) continue;
        auto known = pure.find(specifier);
        if (known == pure.end()) known = pure.emplace(specifier, package_has_no_side_effects(specifier, from)).first;
        if (known->second) spans.emplace_back(s->start, s->end);
      }
    });
    if (gave_up || spans.empty()) break;
    for (const auto& [start, end] : spans) std::fill(code.begin() + start, code.begin() + end, ' ');
  }
  return code;
}

}  // namespace

ModeNameScope::ModeNameScope(std::string_view mode) : saved_(mode_name_override), mode_(mode) {
  mode_name_override = &mode_;
}
ModeNameScope::~ModeNameScope() { mode_name_override = saved_; }

TransformOutput complete_script_output(std::string printed, std::string_view source, std::string_view path,
                                       bool production, const VornelConfig& config,
                                       std::vector<std::string> dynamic_imports, std::vector<js::CodeMapping> mappings,
                                       bool import_call_patterns) {
  TextPassSettings settings = settings_from(config);
  settings.import_call_patterns = import_call_patterns;
  if (production) settings.refold = refold_printed;
  // Asked twice (worker URLs in development, whether the module is a worker): looked for once.
  const bool worker_urls = text::contains(source, "new Worker(new URL(");
  settings.source_has_worker_urls = worker_urls;
  // Vue's compile-time flags, as its documentation asks every build (and dev server) to define
  // them: the options API kept, the devtools hooks and hydration-mismatch details compiled out.
  settings.printed_markers = find_printed_markers(printed);
  if (settings.printed_markers->vue_flag) {
    for (const auto& [flag, value] : {std::pair<std::string_view, std::string_view>{"__VUE_OPTIONS_API__", "true"},
                                      {"__VUE_PROD_DEVTOOLS__", "false"},
                                      {"__VUE_PROD_HYDRATION_MISMATCH_DETAILS__", "false"}}) {
      bool set = std::any_of(settings.define.begin(), settings.define.end(),
                             [&](const auto& d) { return d.first == flag; });
      if (set) continue;
      settings.define.emplace_back(std::string(flag), std::string(value));
      // Guards written as `typeof __FLAG__ !== 'undefined' && __FLAG__` fold as well.
      settings.define.emplace_back("typeof " + std::string(flag), "\"boolean\"");
    }
  }
  const std::size_t printed_size = printed.size();
  auto passes = run_text_passes(std::move(printed), source, path, production, settings, std::move(mappings));
  TransformOutput out;
  // Only a module the passes changed can have imports left without readers.
  if (production && passes.code.size() != printed_size)
    passes.code = drop_unused_declarations(std::move(passes.code), path, settings.root);
  out.code = std::move(passes.code);
  out.dynamic_imports = std::move(dynamic_imports);
  for (auto& d : passes.dynamic_imports) out.dynamic_imports.push_back(std::move(d));
  out.map = std::move(passes.map);
  out.extracted = std::move(passes.extracted);
  // The source was looked at above: only its path is left to tell.
  out.is_worker = worker_urls || is_worker_module(path, {});
  return out;
}

}  // namespace vornel::transform
