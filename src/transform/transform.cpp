/*
 * Sends one module's text to the transform for its kind, then treats the outcome in one place, so
 * the branches need not do it themselves. A failure passes through name_the_file, which adds the
 * file as a cause unless the error already names it. A success that carries extracted CSS has that
 * text rewritten for the project's browser targets, while `code` is left as the branch made it.
 * The entry that takes a mode name sets up a scope object and then runs the same path as a
 * development build.
 */
#include "transform/transform.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "config/config.hpp"
#include "json/json.hpp"
#include "platform/code_frame.hpp"

#include "transform/asset.hpp"
#include "transform/browserslist.hpp"
#include "transform/component.hpp"
#include "transform/data.hpp"
#include "transform/project_files.hpp"
#include "transform/script.hpp"
#include "transform/style.hpp"
#include "transform/svelte.hpp"

namespace vornel::transform {

TransformOutput plain_module_output(std::string code) {
  TransformOutput out;
  out.code = std::move(code);
  return out;
}

namespace {

// A failed transform names its file: the branches whose own messages do not
// get the file as a cause line, with the code frame where the message gives a
// position.
Error name_the_file(Error error, std::string_view source, ModuleKind kind, std::string_view path,
                    const VornelConfig& config) {
  // With no path there is nothing to name; an empty string would also be found in every message.
  if (path.empty()) return error;
  const std::string shown = code_frame::display_path(std::filesystem::path(path), config.root);
  auto mentions = [&](std::string_view t) {
    // Either spelling counts, the path as the caller gave it or the form shown to the user, so a
    // message that names the file is not given a second cause.
    return t.find(path) != std::string_view::npos || t.find(shown) != std::string_view::npos;
  };
  if (mentions(error.message()) || std::any_of(error.causes().begin(), error.causes().end(), mentions)) return error;
  if (kind == ModuleKind::json) {
    // The message is cut at `suffix` because the frame is built from the offset and shows the
    // place itself. A JSON error without a recognisable position falls through to the plain cause
    // below.
    if (auto spot = json::error_spot(error.message(), source)) {
      std::string what = error.message().substr(0, spot->suffix);
      error.caused_by(code_frame::describe(shown, source, spot->offset, spot->offset, what));
      return error;
    }
  }
  error.caused_by(fmt::format("while transforming {}", shown));
  return error;
}

Result<TransformOutput> transform_by_kind(std::string_view source, ModuleKind kind, std::string_view path,
                                          bool production, const VornelConfig& config, ProjectFiles* project) {
  // There is no default label, so a compiler that checks enum switches can point out a newly added
  // kind; the return after the switch still covers values outside the enum.
  switch (kind) {
    case ModuleKind::js:
    case ModuleKind::ts:
    case ModuleKind::jsx:
    case ModuleKind::tsx:
    case ModuleKind::worker: {
      // Shared state of Svelte components: a .svelte.js / .svelte.ts module may use runes.
      std::string_view name = path.substr(path.find_last_of("/\\") == std::string_view::npos ? 0 : path.find_last_of("/\\") + 1);
      // Both tests must hold: "counter.svelte.ts" containing `$state` is compiled for Svelte
      // first, while the same file without any "$" goes straight to the script transform. An empty
      // path gives an empty name and never matches.
      if ((name.ends_with(".svelte.js") || name.ends_with(".svelte.ts")) && source.find('$') != std::string_view::npos) {
        std::string compiled;
        if (auto error = compile_svelte_module(source, name.ends_with(".ts"), compiled)) {
          // The offset is turned into a line and column of the source as written. As the message
          // holds the displayed path, name_the_file later returns it unchanged.
          auto at = code_frame::locate(source, error->offset);
          return failf("Cannot compile {}:{}:{} for Svelte: {}", code_frame::display_path(std::filesystem::path(path), config.root),
                       at.line, at.column, error->message);
        }
        // The Svelte compiler's result is still a script, so it takes the ordinary script
        // transform under its original kind and path.
        return transform_script(compiled, kind, path, production, config, project);
      }
      return transform_script(source, kind, path, production, config, project);
    }
    case ModuleKind::css:
      return transform_style(source, kind, path, production, config, project);
    case ModuleKind::json:
      return transform_json(source);
    case ModuleKind::graphql:
      return transform_graphql(source);
    case ModuleKind::yaml:
      return transform_yaml(source);
    case ModuleKind::csv:
      return transform_csv(source);
    case ModuleKind::tsv:
      return transform_tsv(source);
    case ModuleKind::asset:
    case ModuleKind::wasm:
      return transform_asset(source, kind, path, production, config);
    case ModuleKind::vue:
    case ModuleKind::svelte:
    case ModuleKind::astro:
    case ModuleKind::mdx:
      return transform_component(source, kind, path, production, config);
    case ModuleKind::unknown:
      return plain_module_output(std::string(source));
  }
  // A value outside the eighteen kinds (a corrupted byte) is treated as unknown.
  return plain_module_output(std::string(source));
}

}  // namespace

Result<TransformOutput> transform_module_for_mode(std::string_view source, ModuleKind kind, std::string_view path,
                                                  std::string_view mode, const VornelConfig& config) {
  // The scope must be a named local: it then lives until transform_module has returned, whereas an
  // unnamed temporary would be destroyed before the call.
  ModeNameScope scope(mode);
  // No ProjectFiles is passed, so the browser targets are looked up from the root whenever there
  // is extracted CSS.
  return transform_module(source, kind, path, false, config);
}

Result<TransformOutput> transform_module(std::string_view source, ModuleKind kind, std::string_view path,
                                         bool production, const VornelConfig& config, ProjectFiles* project) {
  auto out = transform_by_kind(source, kind, path, production, config, project);
  // Moving `out` hands its error over without a copy; `out` is not used afterwards on this path.
  if (!out) return std::unexpected(name_the_file(std::move(out).error(), source, kind, path, config));
  // A component's style and the CSS taken out of scripts are stylesheets too:
  // they get the project's browser targets (an SVG asset's markup is not CSS).
  if (out->extracted && kind != ModuleKind::asset && kind != ModuleKind::wasm) {
    const std::string root = config.root.empty() ? std::string(".") : config.root.string();
    // May come back empty. A production Vue or Svelte style is minified even so, but other
    // extracted CSS then stays as it was.
    auto targets = project ? project->browser_targets() : project_browser_targets(root);
    // A component's style is written minified, as a stylesheet module is.
    if (production && (kind == ModuleKind::vue || kind == ModuleKind::svelte))
      out->extracted = minify_component_style(*out->extracted, targets);
    else if (targets)
      out->extracted = apply_browser_targets(*out->extracted, *targets);
  }
  return out;
}

}  // namespace vornel::transform
