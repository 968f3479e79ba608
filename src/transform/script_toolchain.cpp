// The script branch on the JS toolchain: parse, analyse, transform,
// compress (production), print, then the text passes.
#include <string>

#include "config/config.hpp"
#include "js/toolchain.hpp"
#include "platform/log.hpp"
#include "transform/script.hpp"
#include "transform/tsconfig.hpp"

namespace vornel::transform {

namespace {

constexpr std::string_view kTarget = "divuduvevi_rovu::transform";

js::SourceType source_type_for(std::string_view path, ModuleKind kind) {
  auto from_path = js::source_type_from_path(path);
  if (from_path) return *from_path;
  return js::SourceType::from_kind(static_cast<std::uint8_t>(kind));
}

// The named framework's JSX runtime; without one, tsconfig.json's
// jsxImportSource, else React's.
std::string jsx_source(const VornelConfig& config) {
  switch (config.framework) {
    case Framework::Vue: return "vue";
    case Framework::Solid: return "solid-js";
    case Framework::React: return "react";
    default: break;
  }
  if (auto ts = project_tsconfig(config.root).jsx_import_source; ts && !ts->empty()) return *ts;
  return "react";
}

bool may_hold_jsx(const js::SourceType& type, std::string_view source) {
  return type.jsx && source.find('<') != std::string_view::npos;
}

}  // namespace

Result<TransformOutput> transform_script(std::string_view source, ModuleKind kind, std::string_view path,
                                         bool production, const VornelConfig& config) {
  js::CompileOptions opts;
  opts.source_type = source_type_for(path, kind);
  opts.transform.jsx_development = !production;
  if (may_hold_jsx(opts.source_type, source)) {
    opts.transform.jsx_import_source = jsx_source(config);
    // Solid's JSX compiles to DOM templates, which its own compiler makes; the
    // automatic runtime calls it has no runtime for.
    if (opts.transform.jsx_import_source == "solid-js" || opts.transform.jsx_import_source.starts_with("solid-js/"))
      return failf("Cannot compile the JSX of {} for solid-js: Solid's JSX compiler is not available in this build", path);
  }
  if (source.find('@') != std::string_view::npos) {
    auto ts = project_tsconfig(config.root);
    opts.transform.legacy_decorators = ts.experimental_decorators;
    // Fields keep define semantics unless the project turns them off (or,
    // with legacy decorators, leaves the setting out, as older targets do).
    opts.transform.assign_class_fields =
        ts.experimental_decorators && !ts.use_define_for_class_fields.value_or(false);
  }
  opts.compress = production;
  opts.minify = production;
  js::CompileResult r = js::compile(source, opts);
  for (const auto& d : r.parse_diagnostics) log::warn(kTarget, "Parse error in {}: {}", path, d.debug());
  if (r.gave_up) {
    return failf("Failed to parse {}: {}", path, r.parse_diagnostics.empty() ? "unknown" : r.parse_diagnostics[0].message);
  }
  for (const auto& d : r.transform_diagnostics) log::warn(kTarget, "Transform error in {}: {}", path, d.debug());
  return complete_script_output(std::move(r.code), source, path, production, config,
                                js::collect_dynamic_imports(source));
}

ComponentScript compile_component_script(std::string_view text, bool typescript, bool jsx,
                                         std::string_view jsx_import_source, bool keep_unused_imports) {
  js::CompileOptions opts;
  opts.source_type.language = typescript ? js::Language::TypeScript : js::Language::JavaScript;
  opts.source_type.module = true;
  opts.source_type.jsx = jsx;
  opts.transform.jsx_development = false;
  if (!jsx_import_source.empty()) opts.transform.jsx_import_source = std::string(jsx_import_source);
  opts.transform.keep_unused_imports = keep_unused_imports;
  js::CompileResult r = js::compile(text, opts);
  ComponentScript out;
  if (r.gave_up) {
    out.code = std::string(text);
    out.gave_up = true;
    out.error = r.parse_diagnostics.empty() ? "unknown" : r.parse_diagnostics[0].message;
    return out;
  }
  out.code = std::move(r.code);
  return out;
}

}  // namespace vornel::transform
