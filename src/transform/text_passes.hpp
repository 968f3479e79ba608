#pragma once
// The text passes that turn a script's printed code into its final module
// text: environment values, constant-condition folding, glob imports,
// defines, the Fast Refresh footer, worker URLs, CSS-in-JS extraction and the
// source map. They work on plain text; each first tests for its marker.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "js/toolchain.hpp"

namespace vornel::transform {

class EditTrail;

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// The markers the passes look for in the printed text, found in one scan: `import` followed by
// `.meta.env`, `.meta.glob` or `(`; `process.env`; `if (false)` or `if (true)`; `__VUE_`.
struct PrintedMarkers {
  bool meta_env = false, meta_glob = false, call = false;
  bool process_env = false;
  bool constant_condition = false;
  bool vue_flag = false;
};
PrintedMarkers find_printed_markers(std::string_view text);

// What the passes read of the configuration, plus the two outside sources
// (environment files and process environment) as callbacks so that they are
// read only when a pass needs them.
struct TextPassSettings {
  std::filesystem::path root = ".";
  std::vector<std::string> env_prefix = {"VORNEL_"};
  bool env_inline = true;
  EnvPairs define;
  bool framework_react = false;
  bool source_maps = false;
  std::string source_map_mode = "external";
  // The project's environment map (files and prefixed process variables,
  // with VORNEL_DEV, VORNEL_PROD and VORNEL_MODE). Called only for a module
  // whose text mentions import.meta.env.
  std::function<EnvPairs()> load_env;
  // Production: folds constant conditions and drops dead branches of the
  // substituted text (the compressor over the code again). Called only when
  // environment values or defines changed the text. With `mappings` given
  // (offsets into the code it gets and the source), they come back as
  // offsets into the code it returns.
  std::function<std::string(std::string, std::vector<js::CodeMapping>* mappings)> refold;
  // The mode name when it is neither development nor production (the
  // environment map then comes with it): process.env.NODE_ENV reads as it.
  std::optional<std::string> mode;
  // The process environment; unset means the real one.
  std::function<EnvPairs()> process_env;
  // Whether the source holds `new Worker(new URL(`, when the caller has looked already.
  std::optional<bool> source_has_worker_urls;
  // False when the caller knows that every import() call of the text takes one string literal
  // and nothing else: the import patterns then have nothing to expand, unless a pass before
  // (import.meta.glob) wrote calls of its own.
  bool import_call_patterns = true;
  // The markers of the text given to run_text_passes, when the caller has looked already.
  std::optional<PrintedMarkers> printed_markers;
};

struct TextPassResult {
  std::string code;
  std::optional<std::string> map;
  std::optional<std::string> extracted;
  // The relative dynamic imports that expanding import() patterns added.
  std::vector<std::string> dynamic_imports;
};

// Runs passes 1 to 9 on `printed` and returns the completed fields.
// `mappings` are the printer's (offsets into `printed` and `source`); the
// map gets their segments.
TextPassResult run_text_passes(std::string printed, std::string_view source, std::string_view path,
                               bool production, const TextPassSettings& settings,
                               std::vector<js::CodeMapping> mappings = {});

// The variables of the running process, in the order it lists them.
EnvPairs process_environment();

// A web worker: the path contains ".worker." or the source creates one with
// new Worker(new URL(...)).
bool is_worker_module(std::string_view path, std::string_view source);

// ---- the single passes, in order ----
// Each records what it replaces in `trail` when one is given.

// Pass 1: import.meta.env.* from the environment map.
std::string replace_import_meta_env(std::string text, const EnvPairs& env, const std::vector<std::string>& prefixes,
                                    EditTrail* trail = nullptr);
// Pass 2: process.env.NODE_ENV and the prefixed process variables.
// NODE_ENV reads as "production" or "development", or as `mode` when given.
// In production the rest of process.env reads as an empty object, unless the
// module writes into process.env.
std::string replace_process_env(std::string text, bool production, const EnvPairs& process_env,
                                const std::vector<std::string>& prefixes, EditTrail* trail = nullptr,
                                std::string_view mode = {});
// Pass 3: folds "if (false) {…}" and "if (true) {…}" statements.
std::string fold_constant_conditions(std::string text, EditTrail* trail = nullptr);
// Pass 5: the configured defines.
std::string apply_defines(std::string text, const EnvPairs& define, EditTrail* trail = nullptr);
// Pass 6: the test on `source` and the footer.
bool looks_like_jsx_component(std::string_view source);
// A component of the module's top level, for React's refresh runtime: its
// name and the signature of the hooks it calls.
struct RefreshComponent {
  std::string name;
  std::string hooks;
  bool operator==(const RefreshComponent&) const = default;
};
// The components the printed module declares at its top level: functions and
// function-valued bindings whose names begin with an upper-case letter.
std::vector<RefreshComponent> refresh_components(std::string_view text);
// Their registration with the page's refresh runtime and the accept of the
// module's new versions, which the runtime refreshes in place; empty without
// components (such a module does not accept: its importers take the update).
std::string fast_refresh_footer(const std::vector<RefreshComponent>& components, std::string_view path);
// Pass 7 (development only): new Worker(new URL("…", import.meta.url)) with
// the URL the dev server serves the worker module under.
std::string rewrite_worker_urls(std::string text, std::string_view path, const std::filesystem::path& root,
                                EditTrail* trail = nullptr);

// The literal a configured or environment value becomes in code: true, false
// and JavaScript number literals bare, everything else a string literal.
std::string scalar_literal(std::string_view value);

}  // namespace vornel::transform
