// The script branch on the JS toolchain: parse, analyse, transform,
// compress (production), print, then the text passes.
#include <filesystem>
#include <string>

#include "config/config.hpp"
#include "js/toolchain.hpp"
#include "platform/code_frame.hpp"
#include "platform/log.hpp"
#include "transform/script.hpp"

namespace vornel::transform {

namespace {

constexpr std::string_view kTarget = "divuduvevi_rovu::transform";

js::SourceType source_type_for(std::string_view path, ModuleKind kind) {
  auto from_path = js::source_type_from_path(path);
  if (from_path) return *from_path;
  return js::SourceType::from_kind(static_cast<std::uint8_t>(kind));
}

std::string jsx_source(const VornelConfig& config) {
  switch (config.framework) {
    case Framework::Vue: return "vue";
    case Framework::Solid: return "solid-js";
    default: return "react";
  }
}

// "src/App.tsx:3:14: message" and the code frame under it.
std::string located(const js::Diagnostic& d, std::string_view source, std::string_view shown_path) {
  return code_frame::describe(shown_path, source, d.span.start, d.span.end, d.message);
}

}  // namespace

Result<TransformOutput> transform_script(std::string_view source, ModuleKind kind, std::string_view path,
                                         bool production, const VornelConfig& config) {
  js::CompileOptions opts;
  opts.source_type = source_type_for(path, kind);
  opts.transform.jsx_development = !production;
  opts.transform.jsx_import_source = jsx_source(config);
  opts.compress = production;
  opts.minify = production;
  js::CompileResult r = js::compile(source, opts);
  const std::string shown = code_frame::display_path(std::filesystem::path(path), config.root);
  for (const auto& d : r.parse_diagnostics)
    log::warn(kTarget, "Parse error in {}: {}\n{}", path, d.debug(), located(d, source, shown));
  if (r.gave_up) {
    if (r.parse_diagnostics.empty()) return failf("Failed to parse {}: unknown", path);
    const js::Diagnostic& first = r.parse_diagnostics[0];
    Error e = Error::format("Failed to parse {}: {}", path, first.message);
    e.caused_by(located(first, source, shown));
    return fail(std::move(e));
  }
  for (const auto& d : r.transform_diagnostics)
    log::warn(kTarget, "Transform error in {}: {}\n{}", path, d.debug(), located(d, source, shown));
  return complete_script_output(std::move(r.code), source, path, production, config,
                                js::collect_dynamic_imports(source));
}

}  // namespace vornel::transform
