// The script branch on the JS toolchain: parse, analyse, transform,
// compress (production), print, then the text passes.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>

#include "config/config.hpp"
#include "js/semantic.hpp"
#include "json/json.hpp"
#include "js/toolchain.hpp"
#include "platform/fs.hpp"
#include "platform/code_frame.hpp"
#include "platform/deep_stack.hpp"
#include "platform/log.hpp"
#include "transform/project_files.hpp"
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

// The project's tsconfig.json, looked at once per module and only when a
// setting from it is needed: the build's reading of it when there is one.
class ProjectTsconfig {
 public:
  ProjectTsconfig(const VornelConfig& config, ProjectFiles* project) : config_(config), project_(project) {}
  const TsconfigOptions& get() {
    if (!options_) options_ = project_ ? project_->tsconfig() : project_tsconfig(config_.root);
    return *options_;
  }
  // The reading error of the project's tsconfig, once a setting was asked of it.
  const std::string* problem() const { return options_ && options_->problem ? &*options_->problem : nullptr; }
  const std::string& config_name() const { return options_->config_name; }

 private:
  const VornelConfig& config_;
  ProjectFiles* project_;
  std::optional<TsconfigOptions> options_;
};

// A project whose package.json depends on solid-js and not on react: its
// JSX is Solid's.
bool solid_project(const std::filesystem::path& root, ProjectFiles* project) {
  if (project) return project->solid_jsx();
  auto deps = package_dependencies(root, {"solid-js", "react"});
  return deps[0] && !deps[1];
}

// The named framework's JSX runtime; without one, tsconfig.json's
// jsxImportSource, else React's.
std::string jsx_source(const VornelConfig& config, ProjectTsconfig& tsconfig, ProjectFiles* project) {
  switch (config.framework) {
    case Framework::Vue: return "vue";
    case Framework::Solid: return "solid-js";
    case Framework::React: return "react";
    default: break;
  }
  if (const auto& ts = tsconfig.get().jsx_import_source; ts && !ts->empty()) return *ts;
  if (solid_project(config.root, project)) return "solid-js";
  return "react";
}

// The value of a JSX pragma written in a comment of the source
// (`/** @jsxImportSource @emotion/react */`), or empty.
std::string_view jsx_pragma(std::string_view source, std::string_view name) {
  constexpr std::size_t npos = std::string_view::npos;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '*'; };
  for (std::size_t at = source.find(name); at != npos; at = source.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if (end >= source.size() || (source[end] != ' ' && source[end] != '\t')) continue;  // @jsx, not @jsxFrag
    const std::size_t open = source.rfind("/*", at);
    const bool in_block = open != npos && source.find("*/", open) > at;
    const std::size_t line = source.rfind('\n', at) == npos ? 0 : source.rfind('\n', at) + 1;
    const bool in_line = source.substr(line, at - line).find("//") != npos;
    if (!in_block && !in_line) continue;
    std::size_t v = end;
    while (v < source.size() && (source[v] == ' ' || source[v] == '\t')) ++v;
    std::size_t e = v;
    while (e < source.size() && !blank(source[e])) ++e;
    if (e > v) return source.substr(v, e - v);
  }
  return {};
}

bool may_hold_jsx(const js::SourceType& type, std::string_view source) {
  return type.jsx && source.find('<') != std::string_view::npos;
}

// "src/App.tsx:3:14: message" and the code frame under it.
std::string located(const js::Diagnostic& d, std::string_view source, std::string_view shown_path) {
  return code_frame::describe(shown_path, source, d.span.start, d.span.end, d.message);
}

}  // namespace

Result<TransformOutput> transform_script(std::string_view source, ModuleKind kind, std::string_view path,
                                         bool production, const VornelConfig& config, ProjectFiles* project) {
  js::CompileOptions opts;
  ProjectTsconfig tsconfig(config, project);
  opts.source_type = source_type_for(path, kind);
  opts.transform.jsx_development = !production;
  // The JSX runtime is settled once the parse has met JSX: finding it may read tsconfig.json and
  // package.json, and most '<' are comparisons.
  std::optional<std::string> jsx_from;
  // A file may name its own runtime (`@jsxImportSource`); one that asks for the classic runtime with
  // a factory of its own (`@jsx h`) is not compiled as automatic JSX behind its back.
  std::string_view classic_factory;
  auto jsx_runtime = [&]() -> const std::string& {
    if (!jsx_from) {
      const bool pragmas = source.find("@jsx") != std::string_view::npos;
      std::string_view own = pragmas ? jsx_pragma(source, "@jsxImportSource") : std::string_view();
      if (pragmas && jsx_pragma(source, "@jsxRuntime") == "classic") classic_factory = jsx_pragma(source, "@jsx");
      if (pragmas && classic_factory.empty() && own.empty() && !jsx_pragma(source, "@jsx").empty())
        classic_factory = jsx_pragma(source, "@jsx");
      if (classic_factory == "React.createElement") classic_factory = {};
      jsx_from = own.empty() ? jsx_source(config, tsconfig, project) : std::string(own);
    }
    return *jsx_from;
  };
  if (may_hold_jsx(opts.source_type, source))
    opts.jsx_options = [&](js::TransformOptions& t) { t.jsx_import_source = jsx_runtime(); };
  if (source.find('@') != std::string_view::npos) {
    // Asked for once the parse has met decorators: most '@' are in documentation comments.
    opts.decorator_options = [&tsconfig](js::TransformOptions& t) {
      const TsconfigOptions& ts = tsconfig.get();
      t.legacy_decorators = ts.experimental_decorators;
      // Fields keep define semantics unless the project turns them off (or,
      // with legacy decorators, leaves the setting out, as older targets do).
      t.assign_class_fields = ts.experimental_decorators && !ts.use_define_for_class_fields.value_or(false);
    };
  }
  // verbatimModuleSyntax / preserveValueImports: an import that only appears
  // unused is then kept, so a missing module is still found.
  if (opts.source_type.typescript()) opts.transform.keep_unused_imports = tsconfig.get().keep_imports_as_written;
  // A JSON module is served as a script like every other module.
  opts.transform.drop_json_import_attributes = true;
  opts.compress = production;
  opts.minify = production;
  opts.dynamic_imports = true;
  opts.mappings = config.source_maps;
  js::CompileResult r = js::compile(source, opts);
  if (!classic_factory.empty())
    return failf("{}: the JSX pragma @jsx {} asks for the classic JSX runtime, which vornel does not compile; "
                 "write /** @jsxImportSource <package> */ (the package's automatic runtime) instead",
                 code_frame::display_path(std::filesystem::path(path), config.root), classic_factory);
  // A module that takes a setting from tsconfig.json (or jsconfig.json) cannot be compiled as the project
  // means while the file does not read (its JSX runtime or decorators would silently be the defaults).
  if (const std::string* problem = tsconfig.problem()) {
    Error e = Error::format("Failed to read {}, which {} takes its settings from", tsconfig.config_name(),
                            code_frame::display_path(std::filesystem::path(path), config.root));
    e.caused_by(*problem);
    return fail(std::move(e));
  }
  // The path as messages show it, worked out only for a module that has something to say.
  std::optional<std::string> shown_path;
  auto shown = [&]() -> const std::string& {
    if (!shown_path) shown_path = code_frame::display_path(std::filesystem::path(path), config.root);
    return *shown_path;
  };
  // Each frame locates its line from the start of the text: past the first
  // few, a module with thousands of errors on one long line took minutes.
  constexpr std::size_t kFramedDiagnostics = 20;
  for (std::size_t i = 0; i < r.parse_diagnostics.size(); ++i) {
    const js::Diagnostic& d = r.parse_diagnostics[i];
    if (i < kFramedDiagnostics)
      log::warn(kTarget, "Parse error in {}: {}\n{}", path, d.debug(), located(d, source, shown()));
    else
      log::warn(kTarget, "Parse error in {}: {}", path, d.debug());
  }
  if (r.gave_up) {
    if (r.parse_diagnostics.empty()) return failf("Failed to parse {}: unknown", path);
    const js::Diagnostic& first = r.parse_diagnostics[0];
    Error e = Error::format("Failed to parse {}: {}", path, first.message);
    e.caused_by(located(first, source, shown()));
    return fail(std::move(e));
  }
  if (!r.early_errors.empty()) {
    // Valid syntax the language still rejects: the browser would refuse the whole module.
    const js::Diagnostic& first = r.early_errors[0];
    Error e = Error::format("Failed to parse {}: {}", path, first.message);
    e.caused_by(located(first, source, shown()));
    return fail(std::move(e));
  }
  // Solid's JSX compiles to DOM templates and fine-grained effects, which its
  // own compiler makes; calls of an automatic JSX runtime would not run.
  if (r.jsx && may_hold_jsx(opts.source_type, source) &&
      (jsx_runtime() == "solid-js" || jsx_runtime().starts_with("solid-js/"))) {
    // Where the first element starts: "<" and a name or ">".
    std::size_t at = 0;
    for (std::size_t i = source.find('<'); i != std::string_view::npos; i = source.find('<', i + 1)) {
      if (i + 1 < source.size() && (std::isalpha(static_cast<unsigned char>(source[i + 1])) || source[i + 1] == '>')) {
        at = i;
        break;
      }
    }
    auto loc = code_frame::locate(source, at);
    return failf("Cannot compile the JSX of {}:{}:{} for Solid: Solid's JSX compiler is not available in vornel "
                 "(write the component without JSX, or compile it with Solid's own tooling)",
                 shown(), loc.line, loc.column);
  }
  for (const auto& d : r.transform_diagnostics)
    log::warn(kTarget, "Transform error in {}: {}\n{}", path, d.debug(), located(d, source, shown()));
  std::vector<std::string> dynamic_imports =
      r.dynamic_imports ? std::move(*r.dynamic_imports) : js::collect_dynamic_imports(source);
  return complete_script_output(std::move(r.code), source, path, production, config, std::move(dynamic_imports),
                                std::move(r.mappings), r.import_call_patterns);
}

ComponentScript compile_component_script(std::string_view text, bool typescript, bool jsx,
                                         std::string_view jsx_import_source, bool keep_unused_imports,
                                         bool mappings) {
  js::CompileOptions opts;
  opts.source_type.language = typescript ? js::Language::TypeScript : js::Language::JavaScript;
  opts.source_type.module = true;
  opts.source_type.jsx = jsx;
  opts.transform.jsx_development = false;
  if (!jsx_import_source.empty()) opts.transform.jsx_import_source = std::string(jsx_import_source);
  opts.transform.keep_unused_imports = keep_unused_imports;
  opts.mappings = mappings;
  js::CompileResult r = js::compile(text, opts);
  ComponentScript out;
  if (r.gave_up) {
    out.code = std::string(text);
    out.gave_up = true;
    out.error = r.parse_diagnostics.empty() ? "unknown" : r.parse_diagnostics[0].message;
    return out;
  }
  out.code = std::move(r.code);
  out.mappings = std::move(r.mappings);
  return out;
}

bool script_declares(std::string_view code, std::string_view name) {
  bool declares = true;
  // The parse and the scope analysis recurse as deep as the code nests.
  run_deep(code.size(), [&] {
    Arena arena(code.size() * 4 + 4096);
    js::SourceType type;
    type.jsx = true;
    js::ParseResult parsed = js::parse(arena, code, type);
    if (parsed.panicked) return;
    std::unordered_set<std::string_view> only = {name};
    js::SemanticModel m = js::analyze(parsed.program, {.resolved = false, .names = false, .only = &only});
    declares = m.top_level(name) != nullptr;
  });
  return declares;
}

}  // namespace vornel::transform
